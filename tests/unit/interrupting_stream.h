// A stream whose reads come the way a pipe's do while signals arrive: each
// read hands out at most a piece of the text, and every so often a read fails
// before any byte came with EINTR (a handler installed without SA_RESTART
// ran); from a given read on, every read may fail with another error.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

struct interrupting_source_t {
  std::string text;
  size_t piece = 4096;  // bytes a read hands out at most
  int every = 2;        // every every-th read is interrupted (0: none)
  int error = EIO;      // the errno of the failures from fail_from on
  int fail_from = 0;    // above 0: that read and every one after it fail
  size_t at = 0;
  int reads = 0;
  int interruptions = 0;  // the reads that failed with EINTR
};

inline ssize_t interrupting_read(void* cookie, char* buffer, size_t size) {
  auto* source = static_cast<interrupting_source_t*>(cookie);
  ++source->reads;
  if (source->fail_from > 0 && source->reads >= source->fail_from) {
    errno = source->error;
    return -1;
  }
  if (source->every > 0 && source->reads % source->every == 0) {
    ++source->interruptions;
    errno = EINTR;
    return -1;
  }
  size_t n = std::min({size, source->piece, source->text.size() - source->at});
  memcpy(buffer, source->text.data() + source->at, n);
  source->at += n;
  return static_cast<ssize_t>(n);
}

// A stream over the source, which must outlive it; unbuffered, every read
// of the caller's reaches the source. The caller closes it.
inline FILE* open_interrupting(interrupting_source_t* source, bool buffered = true) {
  cookie_io_functions_t functions{interrupting_read, nullptr, nullptr, nullptr};
  FILE* file = fopencookie(source, "r", functions);
  if (file != nullptr && !buffered) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}
