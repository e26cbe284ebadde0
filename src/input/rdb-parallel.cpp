// The parallel reader: the data lines are read in batches, and each batch is
// cut into blocks that the team parses at once, each block into rows of its
// own; the blocks are joined in file order, so the record and the first
// failure are the plain loop's (rdb-plain.cpp).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/array-slab.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "input/rdb-read.h"
#include "input/rdb-text.h"

namespace rdb_read {

// The text after the header is read in batches of kBlocksPerRead blocks. The
// complete lines of a batch are cut into blocks of a fixed size (a line
// belongs to the block holding its first byte) and parsed in parallel, each
// block into rows of its own with its first failure; the blocks are then
// joined in file order, so the first failure in data order is the one
// reported and the matrix is the plain loop's. While one batch is parsed the
// next is read, so two batches are in memory at most. Every check made
// before the join knows where the data ends: a block stops at the empty line
// that ends it, and what follows is never judged.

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
// A block's first slab of rows: about this much, at least one row.
constexpr size_t kFirstRowsBytes = size_t{64} << 10;

// The rows of one block, carved from slabs of its own that grow with the
// rows parsed (the first about 64 KiB, each next one as large as all before
// it), never past the block's lines. A line that fails thus costs at most
// the slab it opened, close to what the plain loop takes for it, whatever
// the table's width. Rows not yet given to the matrix go with the block.
class BlockRows {
 public:
  BlockRows() = default;
  ~BlockRows() { reset(); }
  BlockRows(BlockRows&& other) noexcept
      : kept_(std::move(other.kept_)),
        taken_(std::exchange(other.taken_, 0)),
        slab_(std::exchange(other.slab_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        handed_(std::exchange(other.handed_, 0)),
        lines_left_(std::exchange(other.lines_left_, 0)),
        num_cols_(other.num_cols_) {}
  BlockRows& operator=(BlockRows&&) = delete;
  BlockRows(const BlockRows&) = delete;
  BlockRows& operator=(const BlockRows&) = delete;

  // Rows for at most lines lines of num_cols values.
  void start(size_t lines, int num_cols) {
    reset();
    lines_left_ = lines;
    num_cols_ = num_cols;
  }
  // The next row, whose values the caller fills; null when memory is short,
  // with *bytes the slab that could not be had.
  ARRAY_T* next(size_t* bytes) {
    if (handed_ == capacity_ && !open_slab(bytes)) return nullptr;
    --lines_left_;
    return slab_array(handed_++, slab_);
  }
  // Keeps the row just taken (rows are kept in order, without gaps).
  void keep(ARRAY_T* row) { kept_.push_back(row); }
  // Releases the row just taken when its line failed.
  static void drop(ARRAY_T* row) { free_array(row); }
  // Gives back the room not used once the block is parsed.
  void finish() {
    release_array_slab(slab_, handed_);
    slab_ = nullptr;
    capacity_ = handed_ = 0;
  }
  size_t kept() const { return kept_.size() - taken_; }
  // The first kept row not yet taken, given away to the caller.
  array_ptr take() { return array_ptr(kept_[taken_++]); }
  void reset() {
    while (kept() > 0) take();
    kept_.clear();
    taken_ = 0;
    finish();
  }

 private:
  bool open_slab(size_t* bytes) {
    finish();
    const size_t stride = sizeof(ARRAY_T) + static_cast<size_t>(num_cols_) * sizeof(double);
    const size_t count =
        std::min(lines_left_, std::max({size_t{1}, at_reader_scale(kFirstRowsBytes) / stride, kept_.size()}));
    *bytes = checked_mul(count, stride);
    if (allocation_refused(*bytes)) return false;
    try {
      kept_.reserve(kept_.size() + count);  // keep() never allocates
    } catch (const std::bad_alloc&) {
      return false;
    }
    slab_ = try_allocate_array_slab(count, num_cols_);
    if (slab_ == nullptr) return false;
    capacity_ = count;
    return true;
  }

  std::vector<ARRAY_T*> kept_;    // the rows kept, in order
  size_t taken_ = 0;              // kept rows given away
  array_slab_t* slab_ = nullptr;  // the slab rows are carved from now
  size_t capacity_ = 0;           // its rows
  size_t handed_ = 0;             // its rows handed out
  size_t lines_left_ = 0;         // lines of the block not yet given a row
  int num_cols_ = 0;              // values per row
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

// The line at text + start without its carriage returns (copied into the
// block when it has any); *after is the offset after its newline.
std::string_view block_line(char* text, size_t complete, size_t start, Block* block, size_t* after) {
  char* line = text + start;
  size_t length = static_cast<size_t>(static_cast<char*>(memchr(line, '\n', complete - start)) - line);
  *after = start + length + 1;
  if (memchr(line, '\r', length) == nullptr) return {line, length};
  std::string& copy = block->stripped;
  copy.clear();
  for (size_t i = 0; i < length; ++i)
    if (line[i] != '\r') copy += line[i];
  return copy;
}

// Parses the block's lines up to the first failure or the first empty line.
void parse_block_lines(const LineParser& parser, char* text, size_t complete, size_t begin, size_t end, Block* block) {
  const size_t max_length = max_line_length();
  for (size_t start = begin, after = 0; start < end; start = after) {
    std::string_view view = block_line(text, complete, start, block, &after);
    char* line = const_cast<char*>(view.data());
    if (view.empty()) {
      block->ended = true;
      block->end = after;
      return;
    }
    if (view.size() > max_length) {
      block->fault.kind = Fault::kTooLong;
      return;
    }
    ARRAY_T* row = block->rows.next(&block->fault.bytes);
    if (row == nullptr) {
      block->fault.kind = Fault::kMemory;
      return;
    }
    bool named = false;
    bool parsed = parse_named_line(parser, line, view.size(), row->items, &block->missing, &block->fault,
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
  }
}

// Parses the lines that start in text[begin, end); text[0, complete) ends
// with a newline, and so does text[begin, end). Only those lines are read
// and (for a moment, at field ends) written.
void parse_block(const LineParser& parser, char* text, size_t complete, size_t begin, size_t end, Block* block) {
  block->names.clear();
  block->failed_name = false;
  block->missing = 0;
  block->fault = LineFault();
  block->ended = false;
  // Every line of the block is at most one row.
  block->rows.start(count_lines(text + begin, end - begin), parser.num_cols);
  try {
    parse_block_lines(parser, text, complete, begin, end, block);
  } catch (const std::bad_alloc&) {
    block->fault = LineFault();
    block->fault.kind = Fault::kMemory;
  }
  block->rows.finish();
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

// Completes the carried line: every line before it is joined, so it is a
// data line, one unfinished line so far, whose length is checked as it
// grows and whose carriage returns go when they would fill the buffer;
// reads on.
void complete_carried_line(BatchLoop* loop) {
  TextBuffer& current = loop->current;
  const size_t held = current.size;
  const size_t max_length = max_line_length();
  current.crs += count_crs(current.data.get() + current.scanned, held - current.scanned);
  current.scanned = held;
  if (current.scanned - current.crs > max_length) die_line_too_long();
  if (current.crs > max_length) {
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
size_t parse_batch(BatchLoop* loop, size_t complete, int threads) {
  // Between batches nothing is in flight: the place to stop a run.
  check_cancel();
  Stream* stream = &loop->stream;
  const bool last_batch = stream->at_end || stream->failed;
  const size_t count = loop->starts.size() - 1;
  if (loop->blocks.size() < count) loop->blocks.resize(count);
  char* text = loop->current.data.get();
  const bool split = !last_batch && threads > 1 && loop->split_read.fd >= 0 &&
                     plan_split_read(loop->current, complete, loop->batch, stream, &loop->split_read, &loop->next);
  // Without the memory for the next batch nothing is read ahead.
  const bool read_on = !last_batch && !split && !stream->short_of_memory;
  const size_t reads = split ? loop->split_read.pieces.size() : 0;
  size_t read_ahead = 0;
  std::atomic<size_t> next_task{0};
  run_team(threads, [&](int worker) {
    if (worker == 0 && read_on) read_ahead = read_next_batch(loop->current, complete, loop->batch, stream, &loop->next);
    for (size_t task = next_task.fetch_add(1, std::memory_order_relaxed); task < reads + count;
         task = next_task.fetch_add(1, std::memory_order_relaxed)) {
      if (task < reads) {
        read_piece(loop->split_read, task, &loop->next, &loop->split_read.pieces[task]);
      } else {
        const size_t i = task - reads;
        parse_block(loop->parser, text, complete, loop->starts[i], loop->starts[i + 1], &loop->blocks[i]);
      }
    }
  });
  if (split) read_ahead = finish_split_read(loop->split_read, stream, &loop->next);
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
  check_cancel();
  const size_t held = loop.current.size;
  size_t partial = held > complete ? held - complete : 0;
  if (partial - count_crs(loop.current.data.get() + complete, partial) > max_line_length()) die_line_too_long();
  const int error = loop.stream.error;
  die_as(failure_kind::input, error != 0 ? error : EIO, "Error while reading the matrix: %s.", strerror(error));
}

// Starts the first batch with what the line reader holds and reads on: a
// regular file in pieces on the team, any other stream on this thread.
// False, with the line reader as it was, when the memory for a batch cannot
// be had: the plain loop then reads on, as it would on one thread.
bool read_first_batch(LineReader& lines, BatchLoop* loop) {
  std::string_view unread = lines.unread();
  TextBuffer held;
  try {
    reserve_text(checked_add(unread.size(), checked_add(loop->batch, 1)), &loop->current);
    reserve_text(checked_add(unread.size(), 1), &held);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!unread.empty()) memcpy(held.data.get(), unread.data(), unread.size());
  held.size = unread.size();
  loop->split_read.fd = regular_file_descriptor(loop->stream.file);
  const int threads = thread_count();
  if (loop->split_read.fd >= 0 && threads > 1 && !loop->stream.at_end &&
      plan_split_read(held, 0, loop->batch, &loop->stream, &loop->split_read, &loop->current)) {
    lines.forget_unread();
    parallel_for(loop->split_read.pieces.size(), threads,
                 [&](size_t k, int) { read_piece(loop->split_read, k, &loop->current, &loop->split_read.pieces[k]); });
    finish_split_read(loop->split_read, &loop->stream, &loop->current);
    return true;
  }
  if (loop->stream.short_of_memory) return false;
  lines.forget_unread();
  if (held.size > 0) memcpy(loop->current.data.get(), held.data.get(), held.size);
  loop->current.size = held.size;
  read_more(loop->batch, &loop->stream, &loop->current);
  return true;
}

}  // namespace

bool parallel_reading_pays(const LineReader& lines) {
  return !lines.holds_the_rest() || lines.unread().size() >= at_reader_scale(kParallelBytes) ||
         block_size_override.load(std::memory_order_relaxed) != 0;
}

void read_lines_parallel(LineReader& lines, const LineParser& parser, int startrow, RDB_MATRIX_T* record,
                         long long* num_missing) {
  // The lines before startrow are dropped unseen, by the plain loop.
  int line_number = 0;
  for (; startrow > 0 && line_number < startrow; count_line(&line_number))
    if (lines.next().empty()) return;

  const size_t override = block_size_override.load(std::memory_order_relaxed);
  const size_t block_size = override > 0 ? override : at_reader_scale(kDefaultBlockSize);
  BatchLoop loop{parser,
                 block_size,
                 override > 0 ? 0 : at_reader_scale(kParallelBytes),
                 checked_mul(block_size, kBlocksPerRead),
                 Stream{lines.file(), lines.at_end(), false, 0, false},
                 {},
                 {},
                 {},
                 {},
                 {}};
  if (!read_first_batch(lines, &loop)) {
    read_lines_plain(lines, parser, startrow, line_number, false, record, num_missing);
    return;
  }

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
    const size_t read_ahead = parse_batch(&loop, complete, threads);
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
