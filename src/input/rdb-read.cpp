// The line reader's header search, the field conversion and the data-line
// parser that both loops over the data lines use.
#include "input/rdb-read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/numbers.h"

namespace rdb_read {

void die_line_too_long() { die("Matrix row length too long!"); }

namespace {
std::atomic<int> reader_scale{0};
std::atomic<bool (*)(size_t)> refusal{nullptr};
}  // namespace

bool allocation_refused(size_t bytes) {
  bool (*refuse)(size_t) = refusal.load(std::memory_order_relaxed);
  return refuse != nullptr && refuse(bytes);
}

size_t at_reader_scale(size_t bytes) {
  return std::max<size_t>(1, bytes >> reader_scale.load(std::memory_order_relaxed));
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

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// Converts the field [text, end) by the %lf rule (leading white space
// skipped, the longest leading number counts), for a field that is not a
// short decimal. NaN and the text NA are missing values. *end is set to a
// terminator for the duration of the call so that the conversion cannot run
// into the next field.
Field convert_long_field(char* text, char* end, double* value) {
  size_t length = static_cast<size_t>(end - text);
  if (convert_long_decimal(text, length, value)) return Field::kNumber;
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

// Any field, by the same rule.
Field convert_field(char* text, char* end, double* value) {
  if (convert_short_decimal(text, static_cast<size_t>(end - text), value)) return Field::kNumber;
  return convert_long_field(text, end, value);
}

// A field may be as long as a line; a long one is shortened in the message.
std::string shown_field(std::string_view text) {
  constexpr size_t kShownLength = 100;
  std::string shown(text.substr(0, kShownLength));
  if (text.size() > kShownLength) shown += "...";
  return shown;
}

[[noreturn]] void die_bad_field(Field kind, int line_number, int column, std::string_view text) {
  std::string shown = shown_field(text);
  if (kind == Field::kInfinite)
    die("Line %d, column %d: \"%s\" is not a finite number.", line_number, column, shown.c_str());
  die("Line %d, column %d: \"%s\" is not a number or a missing value.", line_number, column, shown.c_str());
}

namespace {

// The failure of a field that is not stored: a number past the last column,
// or a field that is no number.
void field_fault(Field kind, int stored, int index, std::string_view text, LineFault* fault) {
  if (kind == Field::kNumber) {
    fault->kind = Fault::kMoreData;
    fault->count = stored;
    return;
  }
  fault->kind = Fault::kBadField;
  fault->field = kind;
  fault->count = index;
  fault->text = shown_field(text);
}

}  // namespace

// One pass over the fields that finds each field's end and converts it on
// the way: the loop every value of a table goes through.
bool LineParser::parse_fields(char* field, char* line_end, double* values, int* stored, long long* missed,
                              LineFault* fault) const {
  for (int index = 0;; ++index) {
    bool kept = startcol <= 0 || index >= startcol;
    // Most fields are short decimals, read here in the same pass that
    // finds their end; such a field is never a missing-value marker.
    double value = 0.0;
    const char* stop = kept ? scan_short_decimal(field, line_end, &value) : nullptr;
    bool number = stop != nullptr && (stop == line_end || *stop == '\t');
    char* field_end = number ? field + (stop - field)
                             : static_cast<char*>(memchr(field, '\t', static_cast<size_t>(line_end - field)));
    bool last = field_end == nullptr || field_end == line_end;
    if (field_end == nullptr) field_end = line_end;
    if (kept) {
      Field kind = number                              ? Field::kNumber
                   : is_marker(field, field_end, last) ? Field::kMissing
                                                       : convert_long_field(field, field_end, &value);
      if (kind == Field::kMissing) {
        // Markers past the last column are ignored.
        if (*stored < num_cols) {
          values[(*stored)++] = NaN();
          ++*missed;
        }
      } else if (kind != Field::kNumber || *stored == num_cols) {
        // Past the last column a number is more data, whatever it is.
        field_fault(*stored == num_cols ? Field::kNumber : kind, *stored, index,
                    std::string_view(field, static_cast<size_t>(field_end - field)), fault);
        return false;
      } else {
        values[(*stored)++] = value;
      }
    }
    if ((colstoread > 0 && *stored == colstoread) || last) return true;
    field = field_end + 1;
  }
}

bool LineParser::parse(char* text, size_t length, double* values, size_t* name_length, long long* missing,
                       LineFault* fault) const {
  char* line_end = text + length;
  char* tab = static_cast<char*>(memchr(text, '\t', length));
  *name_length = static_cast<size_t>((tab != nullptr ? tab : line_end) - text);
  if (*name_length > kMaxRowNameLength) {
    fault->kind = Fault::kRowName;
    return false;
  }
  int stored = 0;
  long long missed = 0;
  if (tab != nullptr && !parse_fields(tab + 1, line_end, values, &stored, &missed, fault)) return false;
  if (stored < num_cols) {
    fault->kind = Fault::kShortLine;
    fault->count = stored;
    return false;
  }
  *missing += missed;
  return true;
}

void LineParser::die_fault(const LineFault& fault, int line_number) const {
  switch (fault.kind) {
    case Fault::kTooLong:
      die_line_too_long();
    case Fault::kRowName:
      die("Row name too long (maximum is %d)\n", kRowNameBufferSize);
    case Fault::kMoreData:
      die("More data than column headings: Check data file format for correct header including 'corner "
          "string' (Expected %d columns based on header, read %d).",
          num_cols, fault.count);
    case Fault::kShortLine:
      die("Line %d didn't have enough fields in it. Expected %d based on header, found only %d. If missing "
          "values were intended, it must be properly indicated (see documentation).",
          line_number, colstoread > 0 ? colstoread : num_cols, fault.count);
    case Fault::kBadField:
      if (fault.field == Field::kInfinite)
        die("Line %d, column %d: \"%s\" is not a finite number.", line_number, fault.count, fault.text.c_str());
      die("Line %d, column %d: \"%s\" is not a number or a missing value.", line_number, fault.count,
          fault.text.c_str());
    case Fault::kMemory:
    case Fault::kNone:
      break;
  }
  die_memory("Memory exhausted.  Cannot allocate %zu bytes.", fault.bytes);
}

}  // namespace rdb_read

void set_rdb_scale(int shift) {
  rdb_read::reader_scale.store(std::clamp(shift, 0, kMaxRdbScale), std::memory_order_relaxed);
}

void set_rdb_allocation_refusal(bool (*refuse)(size_t bytes)) {
  rdb_read::refusal.store(refuse, std::memory_order_relaxed);
}
