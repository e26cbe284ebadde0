// The pieces of the labelled-matrix reader that its loops share: the line
// reader, the header, the field conversion and the data-line parser, with
// the two loops over the data lines: the plain one (rdb-plain.cpp, the
// reference) and the one that parses batches of blocks on every core
// (rdb-parallel.cpp). Private to the input module.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input/rdb-matrix.h"

namespace rdb_read {

// ---------------------------------------------------------------------------
// Lines

// The one message for a line over the limit, wherever it is found.
[[noreturn]] void die_line_too_long();

// Characters a line may hold besides its newline; carriage returns are
// dropped before they are counted.
constexpr size_t kMaxLineLength = 499998;
constexpr size_t kLineBlockSize = size_t{1} << 16;

// Every size and limit of the reader in bytes, at the scale tests set
// (set_rdb_scale): bytes >> shift, at least 1, so that small inputs cross
// the edges of large ones. The program's own scale is 0.
size_t at_reader_scale(size_t bytes);
// True when a test refuses an allocation of bytes (set_rdb_allocation_refusal).
bool allocation_refused(size_t bytes);
// The longest line at that scale.
inline size_t max_line_length() { return at_reader_scale(kMaxLineLength); }
// The pieces in which the team reads a regular file's batches.
constexpr size_t kReadPiece = size_t{1} << 20;
inline size_t reader_read_piece() { return at_reader_scale(kReadPiece); }

// Hands out the stream's lines from a block buffer of its own, so that the
// scan for line ends runs with memchr instead of one stdio call per byte.
// Whatever was read ahead is given back to a seekable stream on destruction,
// so the stream is left just after the last line taken.
class LineReader {
 public:
  explicit LineReader(FILE* file)
      : file_(file), block_(at_reader_scale(kLineBlockSize)), max_length_(max_line_length()) {
    line_.reserve(4096);
  }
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

  FILE* file() const { return file_; }
  // The bytes read ahead and not yet handed out.
  std::string_view unread() const { return {block_.data() + pos_, end_ - pos_}; }
  // True when unread() is all the stream still holds (or all it gives
  // before a read error).
  bool holds_the_rest() const { return at_end_ || short_read_; }
  bool at_end() const { return at_end_; }
  // For a caller that takes over unread() and reads on from the stream.
  void forget_unread() { pos_ = end_; }

 private:
  void append(const char* text, size_t length) {
    while (length > 0) {
      const char* cr = static_cast<const char*>(memchr(text, '\r', length));
      size_t piece = cr != nullptr ? static_cast<size_t>(cr - text) : length;
      if (piece > max_length_ - line_.size()) die_line_too_long();
      line_.append(text, piece);
      if (cr == nullptr) break;
      text += piece + 1;
      length -= piece + 1;
    }
  }

  bool refill() {
    if (at_end_) return false;
    // A block at a time is often enough to look whether the call was cancelled.
    check_cancel();
    pos_ = 0;
    end_ = read_fully(block_.data(), block_.size(), file_);
    short_read_ = end_ < block_.size();
    if (end_ > 0) return true;
    // A failed read must not pass for the end of the data.
    if (ferror(file_)) {
      const int error = errno;
      check_cancel();
      die_as(failure_kind::input, error != 0 ? error : EIO, "Error while reading the matrix: %s.", strerror(error));
    }
    at_end_ = true;
    return false;
  }

  FILE* file_;
  std::vector<char> block_;
  size_t max_length_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  bool short_read_ = false;
  std::string line_;
};

// Only spaces may stand before the number sign of a comment.
inline bool is_comment(std::string_view line) {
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
inline void strip_newline(std::string_view* text) {
  if (!text->empty() && text->back() == '\n') text->remove_suffix(1);
}

// Skips the comment lines and reads the header into a new record (see
// rdb-read.cpp).
rdb_matrix_ptr read_header(LineReader& lines, int colstoread, int startcol);
// Counts a data line; the counter is an int in every message.
void count_line(int* line_number);

// ---------------------------------------------------------------------------
// Fields

enum class Field { kNumber, kMissing, kInfinite, kNotANumber };

bool is_blank(std::string_view text);
// Converts the field [text, end) by the %lf rule; see rdb-read.cpp.
Field convert_long_field(char* text, char* end, double* value);
Field convert_field(char* text, char* end, double* value);
// A field shortened for a message.
std::string shown_field(std::string_view text);
[[noreturn]] void die_bad_field(Field kind, int line_number, int column, std::string_view text);

// ---------------------------------------------------------------------------
// Data lines

// Names are limited to 998 characters; the message quotes the size of the
// name buffer, 1000.
constexpr size_t kMaxRowNameLength = 998;
constexpr int kRowNameBufferSize = 1000;

// Why a data line failed: data, not a second way to fail. A parsing thread
// must not end the run, so it keeps its block's first failure here; the
// join raises the failure that comes first in data order through die_fault,
// with the message the plain loop gives.
enum class Fault : uint8_t { kNone, kTooLong, kRowName, kMoreData, kShortLine, kBadField, kMemory };

struct LineFault {
  Fault kind = Fault::kNone;     // what failed
  int count = 0;                 // values stored, or the bad field's index
  Field field = Field::kNumber;  // the bad field's kind
  std::string text;              // the bad field, shortened for the message
  size_t bytes = 0;              // the allocation that failed
};

struct LineParser {
  int num_cols;
  int colstoread;
  int startcol;

  // Parses a data line (carriage returns and newline removed; text[length]
  // must be writable) into values (num_cols slots). Sets *name_length to the
  // length of the row name and adds the line's missing values to *missing.
  // Returns false with *fault set when the line fails; a row name too long
  // is found before any field is read. The text is left as it was.
  bool parse(char* text, size_t length, double* values, size_t* name_length, long long* missing,
             LineFault* fault) const;

  // Inside the line only an empty field, one space or one dash is missing;
  // the last field is missing when empty or ending in a space or a dash.
  static bool is_marker(const char* field, const char* end, bool last) {
    if (field == end) return true;
    if (last) return end[-1] == ' ' || end[-1] == '-';
    return end - field == 1 && (field[0] == ' ' || field[0] == '-');
  }

  // The fields after the row name's tab, up to line_end: stores their
  // values from values[*stored] on and counts the missing ones. False with
  // *fault set when a field fails the line.
  bool parse_fields(char* field, char* line_end, double* values, int* stored, long long* missed,
                    LineFault* fault) const;

  // Ends the run with the fault's message for the line.
  [[noreturn]] void die_fault(const LineFault& fault, int line_number) const;
};

// Parses a data line into values and hands its row name to add_name(text,
// length) even when the line fails, as the plain loop stores it before it
// reports the failure: only a row name too long is not added. Returns
// whether the line parsed; *fault is set when it did not.
template <class AddName>
bool parse_named_line(const LineParser& parser, char* text, size_t length, double* values, long long* missing,
                      LineFault* fault, AddName&& add_name) {
  size_t name_length = 0;
  const bool parsed = parser.parse(text, length, values, &name_length, missing, fault);
  if (fault->kind != Fault::kRowName) add_name(text, name_length);
  return parsed;
}

// ---------------------------------------------------------------------------
// The loops over the data lines, from the reader's position on. Both build
// the same record and fail with the same message at the same line.

// The counter starts at first_line; lines before startrow are counted and
// dropped. With first_row_only only the first line kept becomes a row: the
// lines after it are parsed for their failures alone, so that the outcome
// is that of reading them all (a header without columns, where nothing can
// be drawn, keeps no more than the row that tells why).
void read_lines_plain(LineReader& lines, const LineParser& parser, int startrow, int first_line, bool first_row_only,
                      RDB_MATRIX_T* record, long long* num_missing);
// Whether what is left is worth the threads: false when the reader holds
// all of it and it is small (unless a block size is set for tests).
bool parallel_reading_pays(const LineReader& lines);
void read_lines_parallel(LineReader& lines, const LineParser& parser, int startrow, RDB_MATRIX_T* record,
                         long long* num_missing);

}  // namespace rdb_read
