#include "input/rdb-matrix.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check_null_rdb_matrix(const RDB_MATRIX_T* rdb_matrix) {
  if (rdb_matrix == nullptr) die("Attempted to access null matrix.");
}

// ---------------------------------------------------------------------------
// Lines

// Characters a line may hold besides its newline; carriage returns are
// dropped before they are counted.
constexpr size_t kMaxLineLength = 499998;
constexpr size_t kBlockSize = size_t{1} << 16;

// Hands out the stream's lines from a block buffer of its own, so that the
// scan for line ends runs with memchr instead of one stdio call per byte.
// Whatever was read ahead is given back to a seekable stream on destruction,
// so the stream is left just after the last line taken.
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file), block_(kBlockSize) { line_.reserve(4096); }
  ~LineReader() {
    if (end_ > pos_) fseek(file_, -static_cast<long>(end_ - pos_), SEEK_CUR);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its newline and without any carriage return; the
  // end of the stream reads as an empty line. The text may be changed by the
  // caller and stays valid until the next call.
  std::string& next() {
    line_.clear();
    for (;;) {
      if (pos_ == end_ && !refill()) return line_;
      const char* start = block_.data() + pos_;
      size_t available = end_ - pos_;
      const char* newline = static_cast<const char*>(memchr(start, '\n', available));
      size_t taken = newline != nullptr ? static_cast<size_t>(newline - start) : available;
      append(start, taken);
      pos_ += taken;
      if (newline != nullptr) {
        ++pos_;
        return line_;
      }
    }
  }

 private:
  void append(const char* text, size_t length) {
    while (length > 0) {
      const char* cr = static_cast<const char*>(memchr(text, '\r', length));
      size_t piece = cr != nullptr ? static_cast<size_t>(cr - text) : length;
      if (piece > kMaxLineLength - line_.size()) die("Matrix row length too long!");
      line_.append(text, piece);
      if (cr == nullptr) break;
      text += piece + 1;
      length -= piece + 1;
    }
  }

  bool refill() {
    if (at_end_) return false;
    pos_ = 0;
    end_ = fread(block_.data(), 1, block_.size(), file_);
    if (end_ > 0) return true;
    // A failed read must not pass for the end of the data.
    if (ferror(file_)) die("Error while reading the matrix: %s.", strerror(errno));
    at_end_ = true;
    return false;
  }

  FILE* file_;
  std::vector<char> block_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  std::string line_;
};

// Only spaces may stand before the number sign of a comment.
bool is_comment(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i < line.size() && line[i] == '#';
}

// Fields separated by runs of tabs, leading tabs skipped: the header's rule
// and the older reader's rule for data lines.
class TabRuns {
 public:
  explicit TabRuns(std::string_view text) : text_(text) {}
  // The next field, or false at the end of the text.
  bool next(std::string_view* field) {
    while (pos_ < text_.size() && text_[pos_] == '\t') ++pos_;
    if (pos_ == text_.size()) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '\t') ++pos_;
    *field = text_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Carriage returns are gone already; only the newline the header and the
// older reader's lines keep can end a field.
void strip_newline(std::string_view* text) {
  if (!text->empty() && text->back() == '\n') text->remove_suffix(1);
}

// Skips the comment lines and reads the header into a new record: the corner
// string, the column names and a matrix of their width without rows. The
// header keeps its newline, so a header without a tab is a corner string
// ending in a newline and no columns.
rdb_matrix_ptr read_header(LineReader& lines, int colstoread, int startcol) {
  std::string* line = &lines.next();
  while (is_comment(*line)) line = &lines.next();
  std::string text = *line + '\n';

  rdb_matrix_ptr record(allocate_rdb_matrix(0, 0, nullptr));
  TabRuns fields(text);
  std::string_view field;
  fields.next(&field);  // always there: the text holds at least the newline
  set_corner_string(std::string(field).c_str(), record.get());
  STRING_LIST_T* col_names = record->col_names;
  for (int index = 0; fields.next(&field); ++index) {
    if (startcol > 0 && index < startcol) continue;
    strip_newline(&field);
    if (!field.empty()) add_string(std::string(field).c_str(), col_names);
    if (colstoread > 0 && get_num_strings(col_names) == colstoread) break;
  }
  set_raw_matrix(allocate_matrix(0, get_num_strings(col_names)), record.get());
  return record;
}

// The data-line counter is an int in every message; no real file comes near.
void count_line(int* line_number) {
  if (*line_number == INT_MAX) die("Too many data lines (maximum is %d).", INT_MAX);
  ++*line_number;
}

// ---------------------------------------------------------------------------
// Numbers

enum class Field { kNumber, kMissing, kInfinite, kNotANumber };

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// Plain decimals (optional sign, at most 15 digits, at most one point) are
// converted without strtod: the digits form an integer below 2^53 and one
// division by an exact power of ten rounds correctly, so the result is the
// same double strtod gives.
bool convert_plain_decimal(const char* text, size_t length, double* value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  bool negative = false;
  if (length > 0 && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  bool point = false;
  for (; i < length; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  double result = static_cast<double>(mantissa) / kPowers[decimals];
  *value = negative ? -result : result;
  return true;
}

// Converts the field [text, end) by the %lf rule (leading white space
// skipped, the longest leading number counts). NaN and the text NA are
// missing values. *end is set to a terminator for the duration of the call
// so that the conversion cannot run into the next field.
Field convert_field(char* text, char* end, double* value) {
  size_t length = static_cast<size_t>(end - text);
  if (convert_plain_decimal(text, length, value)) return Field::kNumber;
  char saved = *end;
  *end = '\0';
  char* stop = nullptr;
  *value = strtod(text, &stop);
  *end = saved;
  if (stop == text) return std::string_view(text, length) == "NA" ? Field::kMissing : Field::kNotANumber;
  if (std::isnan(*value)) return Field::kMissing;
  if (std::isinf(*value)) return Field::kInfinite;
  return Field::kNumber;
}

[[noreturn]] void die_bad_field(Field kind, int line_number, int column, std::string_view text) {
  // A field may be as long as a line; a long one is shortened in the message.
  constexpr size_t kShownLength = 100;
  std::string shown(text.substr(0, kShownLength));
  if (text.size() > kShownLength) shown += "...";
  if (kind == Field::kInfinite)
    die("Line %d, column %d: \"%s\" is not a finite number.", line_number, column, shown.c_str());
  die("Line %d, column %d: \"%s\" is not a number or a missing value.", line_number, column, shown.c_str());
}

// Names are limited to 998 characters; the message quotes the size of the
// name buffer, 1000.
constexpr size_t kMaxRowNameLength = 998;
constexpr int kRowNameBufferSize = 1000;

// Reads one data line into values (num_cols slots) and its name into
// row_names; returns the number of missing values stored.
struct LineParser {
  int num_cols;
  int colstoread;
  int startcol;
  double* values;
  STRING_LIST_T* row_names;

  long long parse(std::string& line, int line_number) const {
    char* text = line.data();
    char* line_end = text + line.size();
    char* tab = static_cast<char*>(memchr(text, '\t', line.size()));
    char* name_end = tab != nullptr ? tab : line_end;
    if (static_cast<size_t>(name_end - text) > kMaxRowNameLength)
      die("Row name too long (maximum is %d)\n", kRowNameBufferSize);
    if (tab != nullptr) *tab = '\0';
    add_string(text, row_names);
    if (tab != nullptr) *tab = '\t';

    int stored = 0;
    long long missing = 0;
    if (tab != nullptr) {
      char* field = tab + 1;
      for (int index = 0;; ++index) {
        char* field_end = static_cast<char*>(memchr(field, '\t', static_cast<size_t>(line_end - field)));
        bool last = field_end == nullptr;
        if (last) field_end = line_end;
        if (startcol <= 0 || index >= startcol) {
          double value = 0.0;
          Field kind = is_marker(field, field_end, last) ? Field::kMissing : convert_field(field, field_end, &value);
          if (kind == Field::kMissing) {
            // Markers past the last column are ignored.
            if (stored < num_cols) {
              values[stored++] = NaN();
              ++missing;
            }
          } else {
            if (stored == num_cols)
              die("More data than column headings: Check data file format for correct header including 'corner "
                  "string' (Expected %d columns based on header, read %d).",
                  num_cols, stored);
            if (kind != Field::kNumber)
              die_bad_field(kind, line_number, index, std::string_view(field, static_cast<size_t>(field_end - field)));
            values[stored++] = value;
          }
        }
        if (colstoread > 0 && stored == colstoread) break;
        if (last) break;
        field = field_end + 1;
      }
    }
    if (stored < num_cols)
      die("Line %d didn't have enough fields in it. Expected %d based on header, found only %d. If missing values "
          "were intended, it must be properly indicated (see documentation).",
          line_number, colstoread > 0 ? colstoread : num_cols, stored);
    return missing;
  }

  // Inside the line only an empty field, one space or one dash is missing;
  // the last field is missing when empty or ending in a space or a dash.
  static bool is_marker(const char* field, const char* end, bool last) {
    if (field == end) return true;
    if (last) return end[-1] == ' ' || end[-1] == '-';
    return end - field == 1 && (field[0] == ' ' || field[0] == '-');
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The record

RDB_MATRIX_T* allocate_rdb_matrix(int num_rows, int num_cols, MATRIX_T* matrix) {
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

char* get_corner_string(RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  return rdb_matrix->corner_string;
}

void set_row_names(STRING_LIST_T* row_names, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  int num_names = get_num_strings(row_names);
  int num_rows = get_num_rows(rdb_matrix->matrix);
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
  if (corner_string != nullptr) copy_string(&copy, corner_string);
  free(rdb_matrix->corner_string);
  rdb_matrix->corner_string = copy;
}

void set_raw_matrix(MATRIX_T* matrix, RDB_MATRIX_T* rdb_matrix) {
  check_null_rdb_matrix(rdb_matrix);
  if (matrix == rdb_matrix->matrix) return;
  free_matrix(rdb_matrix->matrix);
  rdb_matrix->matrix = matrix;
}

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
  if (rdb_matrix->corner_string == nullptr) die("Attempted to write a matrix without a corner string.");
  MATRIX_T* matrix = rdb_matrix->matrix;
  int num_rows = get_num_rows(matrix);
  int num_cols = get_num_cols(matrix);

  fputs(rdb_matrix->corner_string, outfile);
  for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%s", get_nth_string(col, rdb_matrix->col_names));
  fputc('\n', outfile);
  if (format_line) {
    fputs("10S", outfile);
    for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%dN", width);
    fputc('\n', outfile);
  }
  for (int row = 0; row < num_rows; ++row) {
    fputs(get_nth_string(row, rdb_matrix->row_names), outfile);
    const double* items = get_matrix_row(row, matrix)->items;
    for (int col = 0; col < num_cols; ++col) fprintf(outfile, "\t%*.*g", width, precision, items[col]);
    fputc('\n', outfile);
  }
}

void print_rdb_array(STRING_LIST_T* names, const char* label1, const char* label2, ARRAY_T* array, int width,
                     int precision, FILE* outfile) {
  fprintf(outfile, "%s\t%s\n", label1, label2);
  fputs("5S\t5N\n", outfile);
  int num_items = get_array_length(array);
  for (int i = 0; i < num_items; ++i)
    fprintf(outfile, "%s\t%*.*g\n", get_nth_string(i, names), width, precision, array->items[i]);
}

void free_rdb_matrix(RDB_MATRIX_T* rdb_matrix) {
  if (rdb_matrix == nullptr) return;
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
  array_ptr one_row(allocate_array(num_cols));
  if (format_line) lines.next();

  LineParser parser{num_cols, colstoread, startcol, one_row->items, record->row_names};
  long long num_missing = 0;
  for (int line_number = 0;; count_line(&line_number)) {
    std::string& line = lines.next();
    if (line.empty()) break;
    if (startrow > 0 && line_number < startrow) continue;
    num_missing += parser.parse(line, line_number);
    grow_matrix(one_row.get(), record->matrix);
  }
  if (verbosity > 2) fprintf(stderr, "%lld missing values\n", num_missing);
  return record.release();
}

RDB_MATRIX_T* read_rdb_matrix(BOOLEAN_T format_line, FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  LineReader lines(infile);
  rdb_matrix_ptr record = read_header(lines, 0, 0);
  int num_cols = get_num_cols(record->matrix);
  array_ptr one_row(allocate_array(num_cols));
  if (format_line) lines.next();

  for (int line_number = 0;; count_line(&line_number)) {
    std::string& line = lines.next();
    if (line.empty()) break;
    // Split like the header: the last field keeps the newline.
    line += '\n';
    TabRuns fields(line);
    std::string_view field;
    fields.next(&field);
    // Like the corner string, a name not ended by a tab keeps the newline
    // (carriage returns are gone already).
    add_string(std::string(field).c_str(), record->row_names);
    for (int col = 0; col < num_cols; ++col) {
      if (!fields.next(&field)) die("No entry found at (%d,%d).", line_number, col);
      if (is_blank(field)) die("Premature end-of-file at (%d,%d).", line_number, col);
      char* text = line.data() + (field.data() - line.data());
      double value = 0.0;
      Field kind = convert_field(text, text + field.size(), &value);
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
    grow_matrix(one_row.get(), record->matrix);
  }
  return record.release();
}
