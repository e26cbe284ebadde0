// A labelled matrix as one text (corner, names, the values' bytes), so that
// the fuzz targets compare two reads of a table bit for bit.
#pragma once

#include <string>

#include "input/rdb-matrix.h"

namespace fuzz_forms {

inline void add_strings_of(STRING_LIST_T* list, std::string* out) {
  for (int i = 0; i < get_num_strings(list); ++i) {
    *out += get_nth_string(i, list);
    *out += '\0';
  }
  *out += '|';
}

inline std::string record_text(RDB_MATRIX_T* rdb) {
  std::string out = get_corner_string(rdb);
  out += '|';
  add_strings_of(get_col_names(rdb), &out);
  add_strings_of(get_row_names(rdb), &out);
  MATRIX_T* matrix = get_raw_matrix(rdb);
  for (int r = 0; r < get_num_rows(matrix); ++r)
    out.append(reinterpret_cast<const char*>(get_matrix_row(r, matrix)->items),
               sizeof(double) * static_cast<size_t>(get_num_cols(matrix)));
  return out;
}

}  // namespace fuzz_forms
