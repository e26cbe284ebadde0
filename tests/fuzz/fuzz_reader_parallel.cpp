// Reads arbitrary bytes with the plain loop (one thread) and then on 2, 3
// and 8 threads with blocks of 1, 7 and 64 bytes, so that lines straddle
// blocks and reads. Any difference in the matrix (bit for bit), the names,
// the fatal text or where the stream is left is a crash. The first byte
// picks the options as in the reader's own target.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/threads.h"
#include "foundation/utils.h"
#include "input/rdb-matrix.h"

namespace {

void add_strings_of(STRING_LIST_T* list, std::string* out) {
  for (int i = 0; i < get_num_strings(list); ++i) {
    *out += get_nth_string(i, list);
    *out += '\0';
  }
  *out += '|';
}

std::string outcome(uint8_t options, const uint8_t* data, size_t size) {
  FILE* stream = size == 0 ? fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return "no stream";
  std::string out;
  try {
    rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(options & 1, stream, -1, (options >> 1) & 3 ? (options >> 1) & 3 : -1,
                                                (options >> 3) & 3, (options >> 5) & 3));
    out = get_corner_string(rdb.get());
    out += '|';
    add_strings_of(get_col_names(rdb.get()), &out);
    add_strings_of(get_row_names(rdb.get()), &out);
    MATRIX_T* matrix = get_raw_matrix(rdb.get());
    for (int r = 0; r < get_num_rows(matrix); ++r)
      out.append(reinterpret_cast<const char*>(get_matrix_row(r, matrix)->items),
                 sizeof(double) * static_cast<size_t>(get_num_cols(matrix)));
    out += "|at " + std::to_string(ftell(stream));
  } catch (const fatal_error& error) {
    out = error.what();
  }
  fclose(stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t options = data[0];
  ++data;
  --size;
  set_thread_count(1);
  set_rdb_block_size(0);
  const std::string expected = outcome(options, data, size);
  for (int threads : {2, 3, 8}) {
    for (size_t block : {1, 7, 64}) {
      set_thread_count(threads);
      set_rdb_block_size(block);
      if (outcome(options, data, size) != expected) {
        fprintf(stderr, "different result at %d threads with blocks of %zu bytes\n", threads, block);
        __builtin_trap();
      }
    }
  }
  set_thread_count(0);
  set_rdb_block_size(0);
  return 0;
}
