// The parallel reader: the data lines are read in batches, and each batch is
// cut into blocks that the team parses at once, each block into rows of its
// own; the blocks are joined in file order, so the record and the first
// failure are the plain loop's (rdb-plain.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "input/rdb-read.h"

namespace rdb_read {

// The text after the header is read in batches of kBlocksPerRead blocks. The
// complete lines of a batch are cut into blocks of a fixed size (a line
// belongs to the block holding its first byte) and parsed in parallel, each
// block into rows of its own with its first failure; the blocks are then
// joined in file order, so the first failure in data order is the one
// reported and the matrix is the plain loop's. While one batch is parsed the
// next is read, so two batches are in memory at most.

namespace {

// A block size set by tests and fuzzers; 0 for the default.
std::atomic<size_t> block_size_override{0};

// 128 KiB blocks, 8 MiB reads: a batch is 64 blocks, enough to keep 15
// threads evenly busy between two joins.
constexpr size_t kDefaultBlockSize = size_t{128} << 10;
constexpr size_t kBlocksPerRead = 64;
// Below 1 MiB of complete lines one thread parses the batch. Measured on 15
// cores (whole runs of a 200-column table): at 512 KiB threads took 7.0 ms
// against 5.5 ms on one, at 1 MiB 7.4 ms against 8.3 ms.
constexpr size_t kParallelBytes = size_t{1} << 20;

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

// Starts the next batch with the unfinished line at the end of this one,
// with room for want more bytes; returns the bytes carried.
size_t carry_unfinished_line(const TextBuffer& current, size_t complete, size_t want, TextBuffer* next) {
  const size_t carry = current.size - complete;
  next->size = 0;
  reserve_text(carry + want + 1, next);
  memcpy(next->data.get(), current.data.get() + complete, carry);
  next->size = carry;
  next->scanned = carry;
  next->crs = count_crs(next->data.get(), carry);
  return carry;
}

// Starts the next batch with the unfinished line at the end of this one and
// reads on after it; returns the bytes read. Runs beside the parse, so it
// ends nothing itself.
size_t read_next_batch(const TextBuffer& current, size_t complete, size_t want, Stream* stream, TextBuffer* next) {
  try {
    const size_t carry = carry_unfinished_line(current, complete, want, next);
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
    const size_t carry = carry_unfinished_line(current, complete, want, next);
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
  // The carried text holds newlines only at the start of the data.
  next->newlines = newlines + count_lines(next->data.get(), split.carry);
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
      bool named = false;
      bool parsed = parse_named_line(parser, line, length, row->items, &block->missing, &block->fault,
                                     [&](const char* name, size_t name_length) {
                                       append_name(name, name_length, &block->names);
                                       named = true;
                                     });
      if (!parsed) {
        BlockRows::drop(row);
        block->failed_name = named;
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

// The state of the batch loop: the stream, the batch being parsed and the
// next one, and the blocks. Written by the calling thread between batches;
// during a batch, worker k writes only its own blocks and read pieces, and
// worker 0 alone reads the next batch from a stream that is no regular file.
struct BatchLoop {
  const LineParser& parser;
  size_t block_size;     // bytes of text per block
  size_t threshold;      // complete bytes below which one thread parses
  size_t batch;          // bytes read per batch
  Stream stream;         // the stream and how its reading ended
  TextBuffer current;    // the batch being parsed
  TextBuffer next;       // the batch read meanwhile
  SplitRead split_read;  // how a regular file's next batch is read
  std::vector<Block> blocks;
  std::vector<size_t> starts;  // block starts, then the end of the complete lines
};

// The end of the batch's complete lines; 0 when it holds only an unfinished
// line. A last line without a newline is complete: one is added for the
// parse.
size_t complete_lines(BatchLoop* loop) {
  TextBuffer& current = loop->current;
  const size_t held = current.size;
  if (loop->stream.at_end) {
    size_t complete = held;
    if (complete > 0 && current.data[complete - 1] != '\n') current.data[complete++] = '\n';
    return complete;
  }
  char* text = current.data.get();
  const void* newline = memrchr(text + current.scanned, '\n', held - current.scanned);
  return newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) + 1 : 0;
}

// Completes the carried line: one unfinished line so far, whose length is
// checked as it grows and whose carriage returns go when they would fill
// the buffer; reads on.
void complete_carried_line(BatchLoop* loop) {
  TextBuffer& current = loop->current;
  const size_t held = current.size;
  current.crs += count_crs(current.data.get() + current.scanned, held - current.scanned);
  current.scanned = held;
  if (current.scanned - current.crs > kMaxLineLength) die_line_too_long();
  if (current.crs > kMaxLineLength) {
    char* text = current.data.get();
    current.size = static_cast<size_t>(std::remove(text, text + held, '\r') - text);
    current.scanned = current.size;
    current.crs = 0;
  }
  read_more(loop->batch, &loop->stream, &current);
}

// Cuts text[0, complete) into blocks: a line belongs to the block holding its
// first byte, and blocks that hold no line start are left out. The starts
// are found before the parse, which puts terminators at field ends.
void cut_blocks(const char* text, size_t complete, size_t block_size, std::vector<size_t>* starts) {
  starts->assign(1, 0);
  for (size_t from = block_size; from < complete; from += block_size) {
    if (starts->back() >= from) continue;
    const char* newline = static_cast<const char*>(memchr(text + from - 1, '\n', complete - (from - 1)));
    size_t start = static_cast<size_t>(newline - text) + 1;
    if (start == complete) break;
    if (start != starts->back()) starts->push_back(start);
  }
  starts->push_back(complete);
}

// Parses the batch's blocks on the team while the next batch is read: a
// regular file's in pieces by the team, before it parses; any other stream's
// by worker 0, while the others parse. Returns the bytes read ahead.
size_t parse_batch(BatchLoop* loop, size_t complete, int threads, BatchRows* rows) {
  const bool last_batch = loop->stream.at_end || loop->stream.failed;
  const size_t count = loop->starts.size() - 1;
  if (loop->blocks.size() < count) loop->blocks.resize(count);
  char* text = loop->current.data.get();
  const bool split =
      !last_batch && threads > 1 && loop->split_read.fd >= 0 &&
      plan_split_read(loop->current, complete, loop->batch, &loop->stream, &loop->split_read, &loop->next);
  const size_t reads = split ? loop->split_read.pieces.size() : 0;
  size_t read_ahead = 0;
  std::atomic<size_t> next_task{0};
  run_team(threads, [&](int worker) {
    if (worker == 0 && !last_batch && !split)
      read_ahead = read_next_batch(loop->current, complete, loop->batch, &loop->stream, &loop->next);
    for (size_t task = next_task.fetch_add(1, std::memory_order_relaxed); task < reads + count;
         task = next_task.fetch_add(1, std::memory_order_relaxed)) {
      if (task < reads) {
        read_piece(loop->split_read, task, &loop->next, &loop->split_read.pieces[task]);
      } else {
        const size_t i = task - reads;
        parse_block(loop->parser, text, complete, loop->starts[i], loop->starts[i + 1], rows, &loop->blocks[i]);
      }
    }
  });
  if (split) read_ahead = finish_split_read(loop->split_read, &loop->stream, &loop->next);
  return read_ahead;
}

// Joins the batch's blocks in file order. Returns the block that ends the
// data, or null when the data goes on.
const Block* join_batch(BatchLoop* loop, RDB_MATRIX_T* record, int* line_number, long long* num_missing) {
  const size_t count = loop->starts.size() - 1;
  for (size_t i = 0; i < count; ++i)
    if (!join_block(loop->parser, &loop->blocks[i], record, line_number, num_missing)) return &loop->blocks[i];
  return nullptr;
}

// After the last batch: a failed read is fatal, after the unfinished line
// before the failure, which the plain loop checks first.
void finish_stream(const BatchLoop& loop, size_t complete) {
  if (!loop.stream.failed) return;
  const size_t held = loop.current.size;
  size_t partial = held > complete ? held - complete : 0;
  if (partial - count_crs(loop.current.data.get() + complete, partial) > kMaxLineLength) die_line_too_long();
  die("Error while reading the matrix: %s.", strerror(loop.stream.error));
}

// Starts the first batch with what the line reader holds and reads on: a
// regular file in pieces on the team, any other stream on this thread.
void read_first_batch(LineReader& lines, BatchLoop* loop) {
  std::string_view unread = lines.unread();
  TextBuffer held;
  reserve_text(checked_add(unread.size(), 1), &held);
  if (!unread.empty()) memcpy(held.data.get(), unread.data(), unread.size());
  held.size = unread.size();
  lines.forget_unread();
  loop->split_read.fd = regular_file_descriptor(loop->stream.file);
  const int threads = thread_count();
  if (loop->split_read.fd >= 0 && threads > 1 && !loop->stream.at_end &&
      plan_split_read(held, 0, loop->batch, &loop->stream, &loop->split_read, &loop->current)) {
    if (loop->stream.short_of_memory) die_memory("Memory exhausted.  Cannot allocate %zu bytes.", loop->batch);
    parallel_for(loop->split_read.pieces.size(), threads,
                 [&](size_t k, int) { read_piece(loop->split_read, k, &loop->current, &loop->split_read.pieces[k]); });
    finish_split_read(loop->split_read, &loop->stream, &loop->current);
    return;
  }
  reserve_text(checked_add(held.size, checked_add(loop->batch, 1)), &loop->current);
  if (held.size > 0) memcpy(loop->current.data.get(), held.data.get(), held.size);
  loop->current.size = held.size;
  read_more(loop->batch, &loop->stream, &loop->current);
}

}  // namespace

bool parallel_reading_pays(const LineReader& lines) {
  return !lines.holds_the_rest() || lines.unread().size() >= kParallelBytes ||
         block_size_override.load(std::memory_order_relaxed) != 0;
}

void read_lines_parallel(LineReader& lines, const LineParser& parser, int startrow, RDB_MATRIX_T* record,
                         long long* num_missing) {
  // The lines before startrow are dropped unseen, by the plain loop.
  int line_number = 0;
  for (; startrow > 0 && line_number < startrow; count_line(&line_number))
    if (lines.next().empty()) return;

  const size_t override = block_size_override.load(std::memory_order_relaxed);
  const size_t block_size = override > 0 ? override : kDefaultBlockSize;
  BatchLoop loop{parser,
                 block_size,
                 override > 0 ? 0 : kParallelBytes,
                 checked_mul(block_size, kBlocksPerRead),
                 Stream{lines.file(), lines.at_end(), false, 0, false},
                 {},
                 {},
                 {},
                 {},
                 {}};
  read_first_batch(lines, &loop);

  for (;;) {
    const bool last_batch = loop.stream.at_end || loop.stream.failed;
    const size_t held = loop.current.size;  // bytes of the stream, without a newline added for the parse
    const size_t complete = complete_lines(&loop);
    if (complete == 0 && !last_batch) {
      complete_carried_line(&loop);
      continue;
    }
    cut_blocks(loop.current.data.get(), complete, block_size, &loop.starts);
    // One thread below the threshold, otherwise all of them: a full read of
    // 8 MiB gives each of 15 threads several blocks.
    const int threads = complete < loop.threshold ? 1 : thread_count();
    // Every line of the batch (a newline added for the parse included) is at
    // most one row.
    size_t lines_held =
        loop.current.newlines != kUncounted ? loop.current.newlines : count_lines(loop.current.data.get(), held);
    if (complete > held) ++lines_held;
    BatchRows rows(lines_held, parser.num_cols);
    const size_t read_ahead = parse_batch(&loop, complete, threads, &rows);
    if (const Block* end = join_batch(&loop, record, &line_number, num_missing); end != nullptr) {
      // Give back what was read after the empty line.
      size_t ahead = held - std::min(end->end, held) + read_ahead;
      if (ahead > 0) fseek(loop.stream.file, -static_cast<long>(ahead), SEEK_CUR);
      return;
    }
    if (loop.stream.short_of_memory) die_memory("Memory exhausted.  Cannot allocate %zu bytes.", loop.batch);
    if (last_batch) {
      finish_stream(loop, complete);
      return;
    }
    std::swap(loop.current, loop.next);
  }
}

}  // namespace rdb_read

void set_rdb_block_size(size_t bytes) { rdb_read::block_size_override.store(bytes, std::memory_order_relaxed); }
