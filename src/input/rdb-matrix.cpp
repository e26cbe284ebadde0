#include "input/rdb-matrix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "input/numbers.h"

namespace {

void check_null_rdb_matrix(const RDB_MATRIX_T* rdb_matrix) {
  if (rdb_matrix == nullptr) die("Attempted to access null matrix.");
}

// ---------------------------------------------------------------------------
// Lines

// Characters a line may hold besides its newline; carriage returns are
// dropped before they are counted.
constexpr size_t kMaxLineLength = 499998;
constexpr size_t kLineBlockSize = size_t{1} << 16;

// Hands out the stream's lines from a block buffer of its own, so that the
// scan for line ends runs with memchr instead of one stdio call per byte.
// Whatever was read ahead is given back to a seekable stream on destruction,
// so the stream is left just after the last line taken.
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file), block_(kLineBlockSize) { line_.reserve(4096); }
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
    short_read_ = end_ < block_.size();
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
  bool short_read_ = false;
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

// ---------------------------------------------------------------------------
// Data lines

// Names are limited to 998 characters; the message quotes the size of the
// name buffer, 1000.
constexpr size_t kMaxRowNameLength = 998;
constexpr int kRowNameBufferSize = 1000;

// Why a data line failed. Kept rather than reported at once, so that the
// parallel reader can report the first failure in data order with the
// message the plain loop gives.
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
             LineFault* fault) const {
    char* line_end = text + length;
    char* tab = static_cast<char*>(memchr(text, '\t', length));
    char* name_end = tab != nullptr ? tab : line_end;
    *name_length = static_cast<size_t>(name_end - text);
    if (*name_length > kMaxRowNameLength) {
      fault->kind = Fault::kRowName;
      return false;
    }
    int stored = 0;
    long long missed = 0;
    if (tab != nullptr) {
      char* field = tab + 1;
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
            if (stored < num_cols) {
              values[stored++] = NaN();
              ++missed;
            }
          } else {
            if (stored == num_cols) {
              fault->kind = Fault::kMoreData;
              fault->count = stored;
              return false;
            }
            if (kind != Field::kNumber) {
              fault->kind = Fault::kBadField;
              fault->field = kind;
              fault->count = index;
              fault->text = shown_field(std::string_view(field, static_cast<size_t>(field_end - field)));
              return false;
            }
            values[stored++] = value;
          }
        }
        if (colstoread > 0 && stored == colstoread) break;
        if (last) break;
        field = field_end + 1;
      }
    }
    if (stored < num_cols) {
      fault->kind = Fault::kShortLine;
      fault->count = stored;
      return false;
    }
    *missing += missed;
    return true;
  }

  // Inside the line only an empty field, one space or one dash is missing;
  // the last field is missing when empty or ending in a space or a dash.
  static bool is_marker(const char* field, const char* end, bool last) {
    if (field == end) return true;
    if (last) return end[-1] == ' ' || end[-1] == '-';
    return end - field == 1 && (field[0] == ' ' || field[0] == '-');
  }

  [[noreturn]] void die_fault(const LineFault& fault, int line_number) const {
    switch (fault.kind) {
      case Fault::kTooLong:
        die("Matrix row length too long!");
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
    die("Memory exhausted.  Cannot allocate %zu bytes.", fault.bytes);
  }
};

// Adds the first length characters of text to the list.
void add_name(char* text, size_t length, STRING_LIST_T* names) {
  char saved = text[length];
  text[length] = '\0';
  add_string(text, names);
  text[length] = saved;
}

// Rows for the plain loop, carved from slabs that grow from a few rows to
// about 4 MiB (which may take large pages): no heap block per row.
class RowPool {
 public:
  explicit RowPool(int num_cols) : num_cols_(num_cols) {}
  ~RowPool() { release_array_slab(slab_, handed_); }
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // A fresh row, owned by the caller.
  array_ptr next() {
    if (handed_ == capacity_) {
      const size_t stride = sizeof(ARRAY_T) + static_cast<size_t>(num_cols_) * sizeof(double);
      const size_t count = std::max<size_t>(1, std::min(capacity_ * 2 + 8, kPoolSlabBytes / stride));
      array_slab_t* slab = try_allocate_array_slab(count, num_cols_);
      if (slab == nullptr) die("Memory exhausted.  Cannot allocate %zu rows of %d values.", count, num_cols_);
      release_array_slab(slab_, handed_);
      slab_ = slab;
      capacity_ = count;
      handed_ = 0;
    }
    return array_ptr(slab_array(handed_++, slab_));
  }

 private:
  static constexpr size_t kPoolSlabBytes = size_t{4} << 20;
  int num_cols_;
  array_slab_t* slab_ = nullptr;
  size_t capacity_ = 0;
  size_t handed_ = 0;
};

// One data line of the plain loop: parsed into a row of the pool and
// appended, or the run ends with the line's failure.
void take_line(const LineParser& parser, std::string& line, int line_number, RowPool* pool, RDB_MATRIX_T* record,
               long long* num_missing) {
  size_t name_length = 0;
  LineFault fault;
  array_ptr row = pool->next();
  bool parsed = parser.parse(line.data(), line.size(), row->items, &name_length, num_missing, &fault);
  if (fault.kind == Fault::kRowName) parser.die_fault(fault, line_number);
  add_name(line.data(), name_length, record->row_names);
  if (!parsed) parser.die_fault(fault, line_number);
  append_matrix_row(std::move(row), record->matrix);
}

// ---------------------------------------------------------------------------
// Reading data lines on every core
//
// The text after the header is read in batches of kBlocksPerRead blocks. The
// complete lines of a batch are cut into blocks of a fixed size (a line
// belongs to the block holding its first byte) and parsed in parallel, each
// block into rows of its own with its first failure; the blocks are then
// joined in file order, so the first failure in data order is the one
// reported and the matrix is the plain loop's. While one batch is parsed the
// next is read, so two batches are in memory at most.

// 128 KiB blocks, 8 MiB reads: a batch is 64 blocks, enough to keep 15
// threads evenly busy between two joins.
constexpr size_t kDefaultBlockSize = size_t{128} << 10;
constexpr size_t kBlocksPerRead = 64;
// Below 1 MiB of complete lines one thread parses the batch. Measured on 15
// cores (whole runs of a 200-column table): at 512 KiB threads took 7.0 ms
// against 5.5 ms on one, at 1 MiB 7.4 ms against 8.3 ms.
constexpr size_t kParallelBytes = size_t{1} << 20;

std::atomic<size_t> block_size_override{0};

// Newlines in text[0, length). Counted in runs of 255 bytes into one byte
// per lane, which the compiler turns into vector compares: std::count does
// one byte at a time.
size_t count_lines(const char* text, size_t length) {
  size_t total = 0;
  while (length > 0) {
    const size_t run = std::min<size_t>(length, 255);
    unsigned char count = 0;
#pragma omp simd reduction(+ : count)
    for (size_t i = 0; i < run; ++i) count = static_cast<unsigned char>(count + (text[i] == '\n'));
    total += count;
    text += run;
    length -= run;
  }
  return total;
}

constexpr size_t kUncounted = SIZE_MAX;

// Text read from the stream; the front may hold an unfinished line.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;               // bytes held
  size_t scanned = 0;            // leading bytes known to hold no newline
  size_t crs = 0;                // carriage returns among them
  size_t newlines = kUncounted;  // newlines among the bytes held, when counted
};

void reserve_text(size_t needed, TextBuffer* text) {
  if (needed <= text->capacity) return;
  size_t capacity = std::max(needed, text->capacity / 2 * 3);
  std::unique_ptr<char[]> fresh = std::make_unique_for_overwrite<char[]>(capacity);
  if (text->size > 0) memcpy(fresh.get(), text->data.get(), text->size);
  text->data = std::move(fresh);
  text->capacity = capacity;
}

struct Stream {
  FILE* file;
  bool at_end;           // the end of the stream was reached
  bool failed;           // a read failed after the bytes held
  int error;             // its errno
  bool short_of_memory;  // a buffer for reading ahead could not be had
};

// Appends up to want bytes of the stream to text (one spare byte stays).
void read_more(size_t want, Stream* stream, TextBuffer* text) {
  if (stream->at_end || stream->failed) return;
  reserve_text(checked_add(text->size, checked_add(want, 1)), text);
  size_t got = fread(text->data.get() + text->size, 1, want, stream->file);
  text->size += got;
  text->newlines = kUncounted;
  if (got < want) {
    if (ferror(stream->file)) {
      stream->failed = true;
      stream->error = errno;
    } else {
      stream->at_end = true;
    }
  }
}

size_t count_crs(const char* text, size_t length) { return static_cast<size_t>(std::count(text, text + length, '\r')); }

// Starts the next batch with the unfinished line at the end of this one and
// reads on after it; returns the bytes read. Runs beside the parse, so it
// ends nothing itself.
size_t read_next_batch(const TextBuffer& current, size_t complete, size_t want, Stream* stream, TextBuffer* next) {
  try {
    size_t carry = current.size - complete;
    next->size = 0;
    reserve_text(carry + want + 1, next);
    memcpy(next->data.get(), current.data.get() + complete, carry);
    next->size = carry;
    next->scanned = carry;
    next->crs = count_crs(next->data.get(), carry);
    read_more(want, stream, next);
    // Counted here, beside the parse, to size the next batch's rows.
    next->newlines = count_lines(next->data.get(), next->size);
    return next->size - carry;
  } catch (const std::bad_alloc&) {
    stream->short_of_memory = true;
    return 0;
  }
}

// A regular file's next batch is read by the team in pieces, beside the
// parse, with pread at the stream's position; the stream is moved past them
// afterwards, so it stands where fread would have left it. Other streams
// (pipes, decompressing streams) are read by one worker.
constexpr size_t kReadPiece = size_t{1} << 20;

struct PieceRead {
  size_t wanted = 0;    // bytes asked for
  size_t got = 0;       // bytes read
  int error = 0;        // errno of a failed read
  size_t newlines = 0;  // newlines among them
};

struct SplitRead {
  int fd = -1;                    // the stream's descriptor, -1 when it is no regular file
  off_t position = 0;             // the stream's position where the next batch starts
  size_t carry = 0;               // bytes of the unfinished line that open the next batch
  std::vector<PieceRead> pieces;  // the pieces of this batch's read-ahead
};

int regular_file_descriptor(FILE* file) {
  int fd = fileno(file);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return fd;
}

// Starts the next batch with the unfinished line and cuts the read after it
// into pieces; false (with the stream marked) when memory is short.
bool plan_split_read(const TextBuffer& current, size_t complete, size_t want, Stream* stream, SplitRead* split,
                     TextBuffer* next) {
  split->pieces.clear();
  off_t position = ftello(stream->file);
  if (position < 0) return false;
  try {
    size_t carry = current.size - complete;
    next->size = 0;
    reserve_text(carry + want + 1, next);
    memcpy(next->data.get(), current.data.get() + complete, carry);
    next->size = carry;
    next->scanned = carry;
    next->crs = count_crs(next->data.get(), carry);
    split->carry = carry;
    for (size_t offset = 0; offset < want; offset += kReadPiece)
      split->pieces.push_back({std::min(kReadPiece, want - offset)});
  } catch (const std::bad_alloc&) {
    stream->short_of_memory = true;
  }
  split->position = position;
  return true;
}

// Reads piece k of the plan into the next batch.
void read_piece(const SplitRead& split, size_t k, TextBuffer* next, PieceRead* piece) {
  const size_t offset = k * kReadPiece;
  char* target = next->data.get() + split.carry + offset;
  while (piece->got < piece->wanted) {
    ssize_t got = pread(split.fd, target + piece->got, piece->wanted - piece->got,
                        split.position + static_cast<off_t>(offset + piece->got));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) piece->error = errno;
    if (got <= 0) break;
    piece->got += static_cast<size_t>(got);
  }
  piece->newlines = count_lines(target, piece->got);
}

// Joins the pieces as one read would have given them: up to the first that
// failed or fell short (the end of the file). Returns the bytes read.
size_t finish_split_read(const SplitRead& split, Stream* stream, TextBuffer* next) {
  size_t got = 0;
  size_t newlines = 0;
  for (const PieceRead& piece : split.pieces) {
    got += piece.got;
    newlines += piece.newlines;
    if (piece.error != 0) {
      stream->failed = true;
      stream->error = piece.error;
      break;
    }
    if (piece.got < piece.wanted) {
      stream->at_end = true;
      break;
    }
  }
  next->size = split.carry + got;
  next->newlines = newlines;
  fseeko(stream->file, split.position + static_cast<off_t>(got), SEEK_SET);
  return got;
}

// The rows of one block: a range of the batch's slab, or, when that could
// not be had, a slab of the block's own. Either way the parsing threads take
// the heap's lock once a batch or a block rather than once a row. Rows not
// yet given to the matrix are released with the block.
class BlockRows {
 public:
  BlockRows() = default;
  ~BlockRows() { reset(); }
  BlockRows(BlockRows&& other) noexcept
      : slab_(std::exchange(other.slab_, nullptr)),
        own_(std::exchange(other.own_, false)),
        base_(std::exchange(other.base_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        first_(std::exchange(other.first_, nullptr)),
        handed_(std::exchange(other.handed_, 0)),
        kept_(std::exchange(other.kept_, 0)) {}
  BlockRows& operator=(BlockRows&&) = delete;
  BlockRows(const BlockRows&) = delete;
  BlockRows& operator=(const BlockRows&) = delete;

  // Arrays base .. base + count - 1 of a slab shared out by its creator,
  // who counts them all as handed out.
  void share(array_slab_t* slab, size_t base, size_t count) {
    reset();
    slab_ = slab;
    base_ = base;
    capacity_ = count;
  }
  // A slab of its own with room for count rows; false when memory is short.
  bool reserve(size_t count, int num_cols) {
    reset();
    slab_ = try_allocate_array_slab(count, num_cols);
    own_ = slab_ != nullptr;
    capacity_ = own_ ? count : 0;
    return own_;
  }
  // The next row, whose values the caller fills; kept by keep().
  ARRAY_T* next() { return slab_array(base_ + handed_++, slab_); }
  // Keeps the row just taken (rows are kept in order, without gaps).
  void keep(ARRAY_T* row) {
    if (kept_++ == 0) first_ = row;
  }
  // Releases the row just taken when its line failed.
  static void drop(ARRAY_T* row) { free_array(row); }
  size_t kept() const { return kept_; }
  // The first kept row, given away to the caller.
  array_ptr take() {
    ARRAY_T* row = first_;
    first_ = --kept_ > 0 ? next_slab_array(row) : nullptr;
    return array_ptr(row);
  }
  void reset() {
    while (kept_ > 0) take();
    if (own_) {
      release_array_slab(slab_, handed_);
    } else if (slab_ != nullptr) {
      forgo_slab_arrays(capacity_ - handed_, slab_);
    }
    slab_ = nullptr;
    own_ = false;
    base_ = capacity_ = handed_ = 0;
  }

 private:
  array_slab_t* slab_ = nullptr;
  bool own_ = false;          // the slab is the block's own
  size_t base_ = 0;           // the block's first array in the slab
  size_t capacity_ = 0;       // arrays of the slab for the block
  ARRAY_T* first_ = nullptr;  // the first kept row not yet taken
  size_t handed_ = 0;         // rows of the range handed out
  size_t kept_ = 0;           // kept rows not yet taken
};

// The lines of one block, parsed.
struct Block {
  BlockRows rows;            // the lines parsed, in order
  std::string names;         // their row names, each ended by a terminator
  bool failed_name = false;  // one more name follows: that of the failed line
  long long missing = 0;     // missing values in the rows
  LineFault fault;           // the failure of the line after the rows
  bool ended = false;        // an empty line after the rows ends the data
  size_t end = 0;            // the offset just after that empty line
  std::string stripped;      // a line without its carriage returns
};

// Appends a row name and its terminator. A name holding a terminator is
// stored up to it, as add_string would store it.
void append_name(const char* text, size_t length, std::string* names) {
  const void* terminator = memchr(text, '\0', length);
  if (terminator != nullptr) length = static_cast<size_t>(static_cast<const char*>(terminator) - text);
  names->append(text, length);
  *names += '\0';
}

// The rows of a batch, in one slab mapped so that it can be backed by large
// pages, with room for as many rows as the batch has lines. Each block
// claims a range for its lines as it starts; without the memory, or should
// a claim not fit, a block takes a slab of its own.
class BatchRows {
 public:
  BatchRows(size_t lines, int num_cols) : lines_(lines), num_cols_(num_cols) {
    slab_ = try_allocate_array_slab(lines, num_cols);
  }
  // The blocks forgo what they claimed and did not hand out; the rest is
  // forgone here.
  ~BatchRows() { release_array_slab(slab_, std::min(claimed_.load(), lines_)); }
  BatchRows(const BatchRows&) = delete;
  BatchRows& operator=(const BatchRows&) = delete;

  // Rows for the lines of a block; false when memory is short.
  bool claim(size_t lines, BlockRows* rows) {
    if (slab_ != nullptr) {
      const size_t base = claimed_.fetch_add(lines, std::memory_order_relaxed);
      if (base <= lines_ && lines <= lines_ - base) {
        rows->share(slab_, base, lines);
        return true;
      }
    }
    return rows->reserve(lines, num_cols_);
  }

 private:
  size_t lines_;                    // rows the slab has room for
  int num_cols_;                    // values per row
  array_slab_t* slab_ = nullptr;    // null when it could not be had
  std::atomic<size_t> claimed_{0};  // rows claimed by the blocks so far
};

// Parses the lines that start in text[begin, end) up to the first failure or
// the first empty line; text[0, complete) ends with a newline, and so does
// text[begin, end). Only those lines are read and (for a moment, at field
// ends) written.
void parse_block(const LineParser& parser, char* text, size_t complete, size_t begin, size_t end, BatchRows* batch,
                 Block* block) {
  block->names.clear();
  block->failed_name = false;
  block->missing = 0;
  block->fault = LineFault();
  block->ended = false;
  // Every line of the block is at most one row.
  const size_t lines = count_lines(text + begin, end - begin);
  if (!batch->claim(lines, &block->rows)) {
    block->fault.kind = Fault::kMemory;
    block->fault.bytes = checked_mul(lines, sizeof(ARRAY_T) + static_cast<size_t>(parser.num_cols) * sizeof(double));
    return;
  }
  size_t start = begin;
  try {
    while (start < end) {
      char* line = text + start;
      size_t length = static_cast<size_t>(static_cast<char*>(memchr(line, '\n', complete - start)) - line);
      size_t after = start + length + 1;
      if (memchr(line, '\r', length) != nullptr) {
        std::string& copy = block->stripped;
        copy.clear();
        for (size_t i = 0; i < length; ++i)
          if (line[i] != '\r') copy += line[i];
        line = copy.data();
        length = copy.size();
      }
      if (length == 0) {
        block->ended = true;
        block->end = after;
        return;
      }
      if (length > kMaxLineLength) {
        block->fault.kind = Fault::kTooLong;
        return;
      }
      ARRAY_T* row = block->rows.next();
      size_t name_length = 0;
      bool parsed = parser.parse(line, length, row->items, &name_length, &block->missing, &block->fault);
      if (!parsed) BlockRows::drop(row);
      if (block->fault.kind == Fault::kRowName) return;
      append_name(line, name_length, &block->names);
      if (!parsed) {
        block->failed_name = true;
        return;
      }
      block->rows.keep(row);
      start = after;
    }
  } catch (const std::bad_alloc&) {
    block->fault = LineFault();
    block->fault.kind = Fault::kMemory;
  }
}

// Joins a block in the plain loop's order: name, row and line count for each
// line, then the block's failure. Returns false when the block ends the data.
bool join_block(const LineParser& parser, Block* block, RDB_MATRIX_T* record, int* line_number,
                long long* num_missing) {
  const char* name = block->names.data();
  while (block->rows.kept() > 0) {
    add_string(name, record->row_names);
    name += strlen(name) + 1;
    append_matrix_row(block->rows.take(), record->matrix);
    count_line(line_number);
  }
  block->rows.reset();
  *num_missing += block->missing;
  if (block->fault.kind != Fault::kNone) {
    if (block->failed_name) add_string(name, record->row_names);
    parser.die_fault(block->fault, *line_number);
  }
  return !block->ended;
}

// Reads the data lines from the reader's position on, the first of them
// counted as line_number, with as many threads as the text is worth.
void read_lines_parallel(LineReader& lines, const LineParser& parser, int line_number, RDB_MATRIX_T* record,
                         long long* num_missing) {
  size_t override = block_size_override.load(std::memory_order_relaxed);
  size_t block_size = override > 0 ? override : kDefaultBlockSize;
  size_t threshold = override > 0 ? 0 : kParallelBytes;
  size_t batch = checked_mul(block_size, kBlocksPerRead);

  Stream stream{lines.file(), lines.at_end(), false, 0, false};
  TextBuffer current;
  TextBuffer next;
  std::string_view unread = lines.unread();
  reserve_text(checked_add(unread.size(), checked_add(batch, 1)), &current);
  if (!unread.empty()) memcpy(current.data.get(), unread.data(), unread.size());
  current.size = unread.size();
  lines.forget_unread();
  read_more(batch, &stream, &current);

  std::vector<Block> blocks;
  std::vector<size_t> starts;
  SplitRead split_read;
  split_read.fd = regular_file_descriptor(stream.file);
  for (;;) {
    bool last_batch = stream.at_end || stream.failed;
    size_t held = current.size;  // bytes of the stream, without the newline added below
    size_t complete = 0;
    if (stream.at_end) {
      // A last line without a newline is complete; one is added for the parse.
      complete = held;
      if (complete > 0 && current.data[complete - 1] != '\n') current.data[complete++] = '\n';
    } else {
      char* text = current.data.get();
      const void* newline = memrchr(text + current.scanned, '\n', held - current.scanned);
      complete = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) + 1 : 0;
    }
    if (complete == 0 && !last_batch) {
      // One unfinished line so far: its length is checked as it grows, and
      // its carriage returns go when they would fill the buffer.
      current.crs += count_crs(current.data.get() + current.scanned, held - current.scanned);
      current.scanned = held;
      if (current.scanned - current.crs > kMaxLineLength) die("Matrix row length too long!");
      if (current.crs > kMaxLineLength) {
        char* text = current.data.get();
        current.size = static_cast<size_t>(std::remove(text, text + held, '\r') - text);
        current.scanned = current.size;
        current.crs = 0;
      }
      read_more(batch, &stream, &current);
      continue;
    }

    // A line belongs to the block holding its first byte; blocks that hold
    // no line start are left out. The starts are found before the parse,
    // which puts terminators at field ends.
    char* text = current.data.get();
    starts.assign(1, 0);
    for (size_t from = block_size; from < complete; from += block_size) {
      if (starts.back() >= from) continue;
      const char* newline = static_cast<const char*>(memchr(text + from - 1, '\n', complete - (from - 1)));
      size_t start = static_cast<size_t>(newline - text) + 1;
      if (start == complete) break;
      if (start != starts.back()) starts.push_back(start);
    }
    starts.push_back(complete);
    size_t count = starts.size() - 1;
    if (blocks.size() < count) blocks.resize(count);
    // One thread below the threshold, otherwise all of them: a full read of
    // 8 MiB gives each of 15 threads several blocks.
    int threads = complete < threshold ? 1 : thread_count();
    size_t read_ahead = 0;
    // Every line of the batch (the newline added above included) is at most
    // one row.
    size_t batch_lines = current.newlines != kUncounted ? current.newlines : count_lines(text, held);
    if (complete > held) ++batch_lines;
    BatchRows rows(batch_lines, parser.num_cols);
    // A regular file's next batch is read in pieces by the team, before it
    // parses; any other stream's by worker 0, while the others parse.
    bool split = !last_batch && threads > 1 && split_read.fd >= 0 &&
                 plan_split_read(current, complete, batch, &stream, &split_read, &next);
    const size_t reads = split ? split_read.pieces.size() : 0;
    std::atomic<size_t> next_task{0};
    run_team(threads, [&](int worker) {
      if (worker == 0 && !last_batch && !split) read_ahead = read_next_batch(current, complete, batch, &stream, &next);
      for (size_t task = next_task.fetch_add(1, std::memory_order_relaxed); task < reads + count;
           task = next_task.fetch_add(1, std::memory_order_relaxed)) {
        if (task < reads) {
          read_piece(split_read, task, &next, &split_read.pieces[task]);
        } else {
          const size_t i = task - reads;
          parse_block(parser, text, complete, starts[i], starts[i + 1], &rows, &blocks[i]);
        }
      }
    });
    if (split) read_ahead = finish_split_read(split_read, &stream, &next);

    for (size_t i = 0; i < count; ++i) {
      if (join_block(parser, &blocks[i], record, &line_number, num_missing)) continue;
      // Give back what was read after the empty line.
      size_t ahead = held - std::min(blocks[i].end, held) + read_ahead;
      if (ahead > 0) fseek(stream.file, -static_cast<long>(ahead), SEEK_CUR);
      return;
    }
    if (stream.short_of_memory) die("Memory exhausted.  Cannot allocate %zu bytes.", batch);
    if (last_batch) {
      if (stream.failed) {
        // The unfinished line before the failure is checked first, as the
        // plain loop does.
        size_t partial = held - complete;
        if (partial - count_crs(text + complete, partial) > kMaxLineLength) die("Matrix row length too long!");
        die("Error while reading the matrix: %s.", strerror(stream.error));
      }
      return;
    }
    std::swap(current, next);
  }
}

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

void set_rdb_block_size(size_t bytes) { block_size_override.store(bytes, std::memory_order_relaxed); }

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
  bool small = lines.holds_the_rest() && lines.unread().size() < kParallelBytes &&
               block_size_override.load(std::memory_order_relaxed) == 0;
  // Without columns nothing can be drawn: the first row from startrow on
  // tells whether there is a row at all, and the rest are not read.
  const bool first_row_only = num_cols == 0;
  if (thread_count() == 1 || small || first_row_only) {
    RowPool pool(num_cols);
    for (int line_number = 0;; count_line(&line_number)) {
      std::string& line = lines.next();
      if (line.empty()) break;
      if (startrow > 0 && line_number < startrow) continue;
      take_line(parser, line, line_number, &pool, record.get(), &num_missing);
      if (first_row_only) break;
    }
  } else {
    // The lines before startrow are dropped unseen, by the plain loop.
    int line_number = 0;
    bool ended = false;
    for (; startrow > 0 && line_number < startrow; count_line(&line_number)) {
      ended = lines.next().empty();
      if (ended) break;
    }
    if (!ended) read_lines_parallel(lines, parser, line_number, record.get(), &num_missing);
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
