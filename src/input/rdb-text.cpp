// Reading the parallel reader's batches of text ahead of the parse.
#include "input/rdb-text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/utils.h"
#include "input/rdb-read.h"

namespace rdb_read {

// Counted in runs of 255 bytes into one byte per lane, which the compiler
// turns into vector compares: std::count does one byte at a time.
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

size_t count_crs(const char* text, size_t length) { return static_cast<size_t>(std::count(text, text + length, '\r')); }

void reserve_text(size_t needed, TextBuffer* text) {
  if (needed <= text->capacity) return;
  size_t capacity = std::max(needed, text->capacity / 2 * 3);
  if (allocation_refused(capacity)) throw std::bad_alloc();
  std::unique_ptr<char[]> fresh = std::make_unique_for_overwrite<char[]>(capacity);
  if (text->size > 0) memcpy(fresh.get(), text->data.get(), text->size);
  text->data = std::move(fresh);
  text->capacity = capacity;
}

void read_more(size_t want, Stream* stream, TextBuffer* text) {
  if (stream->at_end || stream->failed) return;
  reserve_text(checked_add(text->size, checked_add(want, 1)), text);
  size_t got = read_fully(text->data.get() + text->size, want, stream->file);
  text->size += got;
  if (got < want) {
    if (ferror(stream->file)) {
      stream->failed = true;
      stream->error = errno;
    } else {
      stream->at_end = true;
    }
  }
}

namespace {

// Starts the next batch with text[complete, size) of current, with room for
// want more bytes; returns the bytes carried. After complete lines the
// carried text is one unfinished line; carried from the start (complete 0),
// it is known to hold no newline only as far as current was scanned.
size_t carry_unfinished_line(const TextBuffer& current, size_t complete, size_t want, TextBuffer* next) {
  const size_t carry = current.size - complete;
  next->size = 0;
  reserve_text(checked_add(carry, checked_add(want, 1)), next);
  memcpy(next->data.get(), current.data.get() + complete, carry);
  next->size = carry;
  next->scanned = complete > 0 ? carry : std::min(current.scanned, carry);
  next->crs = count_crs(next->data.get(), next->scanned);
  return carry;
}

}  // namespace

size_t read_next_batch(const TextBuffer& current, size_t complete, size_t want, Stream* stream, TextBuffer* next) {
  try {
    const size_t carry = carry_unfinished_line(current, complete, want, next);
    read_more(want, stream, next);
    return next->size - carry;
  } catch (const std::bad_alloc&) {
    stream->short_of_memory = true;
    next->size = 0;
    return 0;
  }
}

int regular_file_descriptor(FILE* file) {
  int fd = fileno(file);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return fd;
}

bool plan_split_read(const TextBuffer& current, size_t complete, size_t want, Stream* stream, SplitRead* split,
                     TextBuffer* next) {
  split->pieces.clear();
  split->carry = 0;
  off_t position = ftello(stream->file);
  if (position < 0) return false;
  const size_t piece = reader_read_piece();
  split->piece_size = piece;
  try {
    split->pieces.reserve(want / piece + 1);
    split->carry = carry_unfinished_line(current, complete, want, next);
    for (size_t offset = 0; offset < want; offset += piece) split->pieces.push_back({std::min(piece, want - offset)});
  } catch (const std::bad_alloc&) {
    // Nothing is read: the batch loop reports the memory after the lines
    // before it, as the plain loop would meet them.
    stream->short_of_memory = true;
    split->pieces.clear();
    split->carry = 0;
    next->size = 0;
    return false;
  }
  split->position = position;
  return true;
}

void read_piece(const SplitRead& split, size_t k, TextBuffer* next, PieceRead* piece) {
  const size_t offset = k * split.piece_size;
  char* target = next->data.get() + split.carry + offset;
  while (piece->got < piece->wanted) {
    ssize_t got = pread(split.fd, target + piece->got, piece->wanted - piece->got,
                        split.position + static_cast<off_t>(offset + piece->got));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) piece->error = errno;
    if (got <= 0) break;
    piece->got += static_cast<size_t>(got);
  }
}

size_t finish_split_read(const SplitRead& split, Stream* stream, TextBuffer* next) {
  size_t got = 0;
  for (const PieceRead& piece : split.pieces) {
    got += piece.got;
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
  fseeko(stream->file, split.position + static_cast<off_t>(got), SEEK_SET);
  return got;
}

}  // namespace rdb_read
