// The data stream the reader reads: a table compressed with gzip (members
// concatenated as bgzip writes them), zstd, xz or bzip2 is recognised by its
// first bytes, whatever its name, and read through a stream that yields the
// decompressed text as it is asked for; plain text is read as it is. The
// first bytes of the text also tell a file that is no text at all.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/utils.h"
#include "input/rdb-matrix.h"

struct table_decoder_t;  // the state behind a decompressing stream

// Why the text of a stream ended before the data did.
enum class text_failure_t {
  kNone,      // it has not (yet)
  kSource,    // a read of the source failed
  kCorrupt,   // the compressed data is damaged or cut short
  kMemory,    // the decompressor could not get the memory it needs
  kTooLarge,  // the data asks for more memory than a decompressor may take
};

struct table_stream_t {
  FILE* text;                // what the reader reads: source itself, or a stream of this module's own
  FILE* source;              // the stream given; the caller closes it
  const char* format;        // "gzip", "zstd", "xz" or "bzip2"; null for plain text
  const char* binary_kind;   // what the text's first bytes look like when they are not text ("a PNG image"), or null
  char* name;                // the file name for messages, or "standard input"
  bool standard_input;       // the source is standard input
  table_decoder_t* decoder;  // null when text is source
};
using TABLE_STREAM_T = table_stream_t;

// A new stream over source, which stays open and owned by the caller, read
// from its current position. name is the file name, "-" for standard input.
// Only memory exhaustion is fatal here: a failure of the source or of the
// compressed data is reported by the reads, which end the text early, and
// by stream_failure.
TABLE_STREAM_T* open_table_stream(FILE* source, const char* name);
// Closes the decompressing stream (not the source); null is ignored.
void free_table_stream(TABLE_STREAM_T* stream);
using table_stream_ptr = owned<TABLE_STREAM_T, free_table_stream>;

// Why the stream's text ended early, so far.
text_failure_t stream_failure(const TABLE_STREAM_T* stream);

// read_rdb_matrix_wmissing on the stream's text. When the reader stops before
// the end of compressed data (an empty line ends the table, or the reader
// fails), the rest of the data is decoded to its checks first: damage found
// there ends the run with a message that names the format and the file, as
// does a decompressor short of memory. When the text is not text
// (binary_kind), a failure of the reader says so instead of what it found.
RDB_MATRIX_T* read_table_stream(BOOLEAN_T format_line, TABLE_STREAM_T* stream, int rowstoread, int colstoread,
                                int startrow, int startcol);

// gzip data is inflated by ISA-L where it is installed, by zlib otherwise.
// Tests set false to have zlib inflate even where ISA-L is installed; the
// text never depends on it.
void set_isal_inflate(bool allowed);
// Whether ISA-L inflates the gzip data of streams opened from now on.
bool isal_inflates();

// The message for a stream whose text is no table ("The data in x.png is not
// a tab-delimited table: it looks like a PNG image."); binary_kind must be set.
std::string not_a_table_message(const TABLE_STREAM_T* stream);

// Whether the regular file at path begins with a compressed format the
// reader inflates (its first bytes read with pread, the file left as it
// is); false when it cannot be read.
bool file_is_compressed(const char* path);
