// What the first bytes of the data tell: the compressed format they begin,
// or, for text, whether it is text at all. Private to the input module.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace decompress {

enum class Format { kPlain, kGzip, kZstd, kXz, kBzip2 };

// "gzip", "zstd", "xz" or "bzip2"; null for plain text.
const char* format_name(Format format);

// Bytes looked at to tell the format and whether the text is text: every
// magic number below fits, and so does a tar header.
constexpr size_t kHeadBytes = 4096;

// The format the bytes begin with; kPlain when they begin none.
Format recognise(const unsigned char* bytes, size_t size);

// What the first bytes of a text are when they are no table ("a PNG
// image"), or null.
const char* binary_kind(const unsigned char* bytes, size_t size);

// The first bytes of a source. A file is looked at without being read, so
// that plain text goes to the reader as the stream it is; a pipe's first
// bytes are taken, to be handed out again.
struct head_t {
  std::vector<unsigned char> bytes;  // on the heap: a run may have a main stack of only a few pages
  size_t got = 0;                    // bytes looked at
  bool taken = false;                // read from the stream, not looked at in place
  int error = 0;                     // errno of a failed read, else 0
};
head_t look_at_head(FILE* source);

}  // namespace decompress
