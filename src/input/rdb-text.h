// The text of the parallel reader's batches (rdb-parallel.cpp): read from
// the stream while the batch before is parsed, a regular file's in pieces by
// the team with pread, any other stream's by one worker. Private to the
// input module.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace rdb_read {

// Newlines in text[0, length).
size_t count_lines(const char* text, size_t length);
// Carriage returns in text[0, length).
size_t count_crs(const char* text, size_t length);

// Text read from the stream; the front may hold an unfinished line.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;     // bytes held
  size_t scanned = 0;  // leading bytes known to hold no newline
  size_t crs = 0;      // carriage returns among them
};

// Room for needed bytes, the bytes held kept; throws std::bad_alloc.
void reserve_text(size_t needed, TextBuffer* text);

struct Stream {
  FILE* file;
  bool at_end;           // the end of the stream was reached
  bool failed;           // a read failed after the bytes held
  int error;             // its errno
  bool short_of_memory;  // a buffer for reading ahead could not be had
};

// Appends up to want bytes of the stream to text (one spare byte stays).
void read_more(size_t want, Stream* stream, TextBuffer* text);

// Starts the next batch with the unfinished line at the end of this one and
// reads on after it; returns the bytes read. Runs beside the parse, so it
// ends nothing itself: without the memory it marks the stream and reads
// nothing.
size_t read_next_batch(const TextBuffer& current, size_t complete, size_t want, Stream* stream, TextBuffer* next);

struct PieceRead {
  size_t wanted = 0;  // bytes asked for
  size_t got = 0;     // bytes read
  int error = 0;      // errno of a failed read
};

// How a regular file's next batch is read in pieces, beside the parse, with
// pread at the stream's position; the stream is moved past them afterwards,
// so it stands where fread would have left it.
struct SplitRead {
  int fd = -1;                    // the stream's descriptor, -1 when it is no regular file
  off_t position = 0;             // the stream's position where the next batch starts
  size_t carry = 0;               // bytes of current that open the next batch
  size_t piece_size = 0;          // bytes of each piece but the last
  std::vector<PieceRead> pieces;  // the pieces of this batch's read-ahead
};

// The stream's descriptor when it is a regular file, else -1.
int regular_file_descriptor(FILE* file);
// Starts the next batch with text[complete, size) of current and cuts the
// read of want bytes after it into pieces. False when the stream cannot be
// read so; when memory is short, also with the stream marked, and then
// nothing may be read into next.
bool plan_split_read(const TextBuffer& current, size_t complete, size_t want, Stream* stream, SplitRead* split,
                     TextBuffer* next);
// Reads piece k of the plan into the next batch.
void read_piece(const SplitRead& split, size_t k, TextBuffer* next, PieceRead* piece);
// Joins the pieces as one read would have given them: up to the first that
// failed or fell short (the end of the file). Returns the bytes read.
size_t finish_split_read(const SplitRead& split, Stream* stream, TextBuffer* next);

}  // namespace rdb_read
