// The labelled matrix record, its writers and its readers' entry points. The
// reading itself is in rdb-read.cpp (lines, header, fields, data lines),
// rdb-plain.cpp (the plain loop) and rdb-parallel.cpp (the batch reader).
#include "input/rdb-matrix.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/threads.h"
#include "input/rdb-read.h"

using rdb_read::convert_field;
using rdb_read::count_line;
using rdb_read::die_bad_field;
using rdb_read::Field;
using rdb_read::is_blank;
using rdb_read::LineParser;
using rdb_read::LineReader;
using rdb_read::read_header;
using rdb_read::strip_newline;
using rdb_read::TabRuns;

namespace {

// Every accessor and setter calls this before its first dereference and goes straight on
// afterwards, so the check relies on die not returning.
void check_null_rdb_matrix(const RDB_MATRIX_T* rdb_matrix) {
  if (rdb_matrix == nullptr) die("Attempted to access null matrix.");
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

RDB_MATRIX_T* allocate_rdb_matrix(int num_rows, int num_cols, MATRIX_T* matrix) {
  // Each part sits in an owning pointer until the record exists, so an exception on the way
  // releases what was already made. After the release() calls below, the record is the only owner.
  matrix_ptr values(matrix != nullptr ? matrix : allocate_matrix(num_rows, num_cols));
  string_list_ptr row_names(new_string_list());
  string_list_ptr col_names(new_string_list());
  auto* rdb_matrix = static_cast<RDB_MATRIX_T*>(mycalloc(1, sizeof(RDB_MATRIX_T)));
  rdb_matrix->corner_string = nullptr;
  rdb_matrix->row_names = row_names.release();
  rdb_matrix->col_names = col_names.release();
  rdb_matrix->matrix = values.release();
  return rdb_matrix;
}

STRING_LIST_T* get_row_names(RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  return rdb_matrix->row_names;
}

STRING_LIST_T* get_col_names(RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  return rdb_matrix->col_names;
}

MATRIX_T* get_raw_matrix(RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  return rdb_matrix->matrix;
}

// The pointer stays valid only until the next set_corner_string or free_rdb_matrix, as both free
// the text it points to.
char* get_corner_string(RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  return rdb_matrix->corner_string;
}

void set_row_names(STRING_LIST_T* row_names, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  int num_names = get_num_strings(row_names);
  int num_rows = get_num_rows(rdb_matrix->matrix);
  // Only the list passed in is counted, not the names already held. Since the names are appended,
  // the record's own list must be empty beforehand for name i to belong to row i.
  if (num_names != num_rows) die("Adding %d row names to a matrix with %d rows.", num_names, num_rows);
  add_strings(row_names, rdb_matrix->row_names);
}

void set_col_names(STRING_LIST_T* col_names, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  int num_names = get_num_strings(col_names);
  int num_cols = get_num_cols(rdb_matrix->matrix);
  if (num_names != num_cols) die("Adding %d column names to a matrix with %d columns.", num_names, num_cols);
  add_strings(col_names, rdb_matrix->col_names);
}

void set_corner_string(const char* corner_string, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  // Copy before releasing: the text may be the corner string itself.
  char* copy = nullptr;
  // A null argument leaves copy null, so it removes the corner string, and print_rdb_matrix then
  // refuses the record.
  if (corner_string != nullptr) copy_string(&copy, corner_string);
  free(rdb_matrix->corner_string);
  rdb_matrix->corner_string = copy;
}

void set_raw_matrix(MATRIX_T* matrix, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  // Setting the matrix already held must do nothing: freeing it first would leave the record
  // pointing at released memory.
  if (matrix == rdb_matrix->matrix) return;
  // The name lists are left as they are. A replacement with other dimensions needs its names
  // brought into line by the caller, because print_rdb_matrix takes its counts from the matrix and
  // looks the names up by index.
  free_matrix(rdb_matrix->matrix);
  rdb_matrix->matrix = matrix;
}

// Unlike set_row_names, this does not compare with the matrix's size, so a name can be added
// before its row exists.
void add_row_name(const char* row_name, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  add_string(row_name, rdb_matrix->row_names);
}

void add_col_name(const char* col_name, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  add_string(col_name, rdb_matrix->col_names);
}

void print_rdb_matrix(RDB_MATRIX_T* rdb_matrix, BOOLEAN_T format_line, int width, int precision, FILE* outfile) {
  check_null_rdb_matrix(rdb_matrix);
  // Tested before the first write, so a refused record leaves nothing in outfile.
  if (rdb_matrix->corner_string == nullptr) die("Attempted to write a matrix without a corner string.");
  MATRIX_T* matrix = rdb_matrix->matrix;
  int num_rows = get_num_rows(matrix);
  int num_cols = get_num_cols(matrix);

  fputs(rdb_matrix->corner_string, outfile);
  for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%s", get_nth_string(col, rdb_matrix->col_names));
  fputc('\n', outfile);
  if (format_line) {
    fputs("10S", outfile);
    // With width 8 and two columns the whole line reads 10S, 8N, 8N, separated by tabs; the 10
    // does not follow the length of the row names.
    for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%dN", width);
    fputc('\n', outfile);
  }
  for (int row = 0; row < num_rows; ++row) {
    fputs(get_nth_string(row, rdb_matrix->row_names), outfile);
    const double* items = get_matrix_row(row, matrix)->items;
    // The precision counts significant digits and the width pads on the left: width 8 and
    // precision 3 write 0.123456 as three blanks and 0.123.
    for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%*.*g", width, precision, items[col]);
    fputc('\n', outfile);
  }
}

void print_rdb_array(STRING_LIST_T* names, const char* label1, const char* label2, ARRAY_T* array, int width,
                     int precision, FILE* outfile) {
  fprintf(outfile, "%s\t%s\n", label1, label2);
  fputs("5S\t5N\n", outfile);
  int num_items = get_array_length(array);
  // The array's length drives the loop, so surplus names are ignored.
  for (int i = 0; i < num_items; ++i)
    fprintf(outfile, "%s\t%*.*g\n", get_nth_string(i, names), width, precision, array->items[i]);
}

void free_rdb_matrix(RDB_MATRIX_T* rdb_matrix) {
  if (rdb_matrix == nullptr) return;
  // The parts go before the record, whose fields are the way to reach them. A matrix handed to
  // allocate_rdb_matrix or set_raw_matrix is released here too, so its former owner must not free
  // it.
  free(rdb_matrix->corner_string);
  free_string_list(rdb_matrix->row_names);
  free_string_list(rdb_matrix->col_names);
  free_matrix(rdb_matrix->matrix);
  free(rdb_matrix);
}

// ---------------------------------------------------------------------------
// The readers

RDB_MATRIX_T* read_rdb_matrix_wmissing(BOOLEAN_T format_line, FILE* infile, int rowstoread, int colstoread,
                                       int startrow, int startcol) {
  (void)rowstoread;  // every line from startrow on is read; the caller limits what it draws
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  LineReader lines(infile);
  rdb_matrix_ptr record = read_header(lines, colstoread, startcol);
  int num_cols = get_num_cols(record->matrix);
  if (format_line) lines.next();

  LineParser parser{num_cols, colstoread, startcol};
  long long num_missing = 0;
  // Without columns nothing can be drawn: the first row from startrow on
  // tells why, and the rest are only checked.
  const bool first_row_only = num_cols == 0;
  // The choice affects speed, not the result. For example, input that the line reader already
  // holds to its end, with less than 1 MiB unread, takes the plain loop unless a test has set a
  // block size.
  if (thread_count() == 1 || first_row_only || !parallel_reading_pays(lines)) {
    read_lines_plain(lines, parser, startrow, 0, first_row_only, record.get(), &num_missing);
  } else {
    read_lines_parallel(lines, parser, startrow, record.get(), &num_missing);
  }
  if (verbosity > 2) warn("%lld missing values\n", num_missing);
  return record.release();
}

RDB_MATRIX_T* read_rdb_matrix(BOOLEAN_T format_line, FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  LineReader lines(infile);
  rdb_matrix_ptr record = read_header(lines, 0, 0);
  int num_cols = get_num_cols(record->matrix);
  // One scratch row serves all lines. Each of its cells is overwritten before grow_matrix gets it,
  // so no value carries over from the line before.
  array_ptr one_row(allocate_array(num_cols));
  if (format_line) lines.next();

  for (int line_number = 0;; count_line(&line_number)) {
    std::string& line = lines.next();
    // An empty string means an empty line or the end of the stream. The test must come before the
    // newline is appended, after which no line is empty.
    if (line.empty()) break;
    // Split like the header: the last field keeps the newline.
    line += '\n';
    // The fields are views into line, so the splitting starts only after the append, which may
    // move the text.
    TabRuns fields(line);
    std::string_view field;
    fields.next(&field);
    // Like the corner string, a name not ended by a tab keeps the newline
    // (carriage returns are gone already).
    add_string(std::string(field).c_str(), record->row_names);
    for (int col = 0; col < num_cols; ++col) {
      // With three columns, a line holding a name, 1 and 2 runs out of fields and fails here at
      // column 2. If a tab follows the 2, the third field is just the newline, and the blank test
      // below reports it instead.
      if (!fields.next(&field)) die("No entry found at (%d,%d).", line_number, col);
      if (is_blank(field)) die("Premature end-of-file at (%d,%d).", line_number, col);
      // The same bytes as field, reached through line to get a writable pointer without casting
      // away const.
      char* text = line.data() + (field.data() - line.data());
      double value = 0.0;
      Field kind = convert_field(text, text + field.size(), &value);
      // An infinite value stops the read; the newline is stripped so that it does not end up in
      // the message. Any other kind except kNumber falls through and is stored as NaN.
      if (kind == Field::kInfinite) {
        strip_newline(&field);
        die_bad_field(kind, line_number, col, field);
      }
      one_row->items[col] = kind == Field::kNumber ? value : NaN();
    }
    // A blank remainder (the newline after a trailing tab) holds no data.
    if (fields.next(&field) && !is_blank(field))
      die("Data unexpectedly found past end of headings: (%d,%d). Check that all columns in the file have a "
          "heading, including the 'corner'.\n",
          line_number, num_cols);
    // The row joins the matrix only after the whole line has passed its checks. Its name was added
    // earlier, so names and rows match again from here.
    grow_matrix(one_row.get(), record->matrix);
  }
  return record.release();
}
