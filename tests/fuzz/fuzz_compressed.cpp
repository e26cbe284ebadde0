// Compresses arbitrary text in one of several forms (gzip, gzip in members,
// zstd in frames, xz, bzip2) and reads it through the table stream on 1, 2,
// 3 and 8 threads, with blocks of 1, 7 and 64 bytes, and for gzip also with
// zlib inflating: any difference from the plain text read on one thread
// (matrix bit for bit, names, failure text) is a crash. The input may also go
// in as it is, as damaged compressed data: then the result must only be the
// same in every way of reading it, with either inflater, as the data is
// decoded to its checks wherever the reader stops. The first byte picks the
// reader's options as in the reader's targets, the second the form.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "compress_forms.h"
#include "foundation/threads.h"
#include "foundation/utils.h"
#include "input/decompress.h"
#include "input/rdb-matrix.h"
#include "input/sniff.h"
#include "record_text.h"

namespace {

using fuzz_forms::record_text;

FILE* memory_stream(const std::string& bytes) {
  return bytes.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

struct Options {
  BOOLEAN_T format_line;
  int colstoread;
  int startrow;
  int startcol;
};

Options options_of(uint8_t options) {
  return {static_cast<BOOLEAN_T>(options & 1), (options >> 1) & 3 ? (options >> 1) & 3 : -1, (options >> 3) & 3,
          (options >> 5) & 3};
}

// What the table stream reads from bytes: the record (corner, names, values
// bit for bit) or the failure's text.
std::string stream_outcome(Options o, const std::string& bytes) {
  FILE* stream = memory_stream(bytes);
  if (stream == nullptr) return "no stream";
  std::string out;
  try {
    table_stream_ptr table(open_table_stream(stream, "-"));
    rdb_matrix_ptr rdb(read_table_stream(o.format_line, table.get(), -1, o.colstoread, o.startrow, o.startcol));
    out = record_text(rdb.get());
  } catch (const fatal_error& error) {
    out = error.what();
  }
  fclose(stream);
  return out;
}

// What the stream should give for text compressed as format: what the
// reader reads from the text itself, or, when the text is no table and the
// reader fails on it, that message.
std::string text_outcome(Options o, const std::string& text, const char* format) {
  FILE* stream = memory_stream(text);
  if (stream == nullptr) return "no stream";
  std::string out;
  try {
    rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(o.format_line, stream, -1, o.colstoread, o.startrow, o.startcol));
    out = record_text(rdb.get());
  } catch (const fatal_error& error) {
    out = error.what();
    const char* kind = decompress::binary_kind(reinterpret_cast<const unsigned char*>(text.data()),
                                               std::min(text.size(), decompress::kHeadBytes));
    if (kind != nullptr && error.kind != failure_kind::memory)
      out = format_text("FATAL: The %s data of standard input does not hold a tab-delimited table: it looks like %s.\n",
                        format, kind);
  }
  fclose(stream);
  return out;
}

using fuzz_forms::bzip2;
using fuzz_forms::gzip;
using fuzz_forms::xz;
using fuzz_forms::zstd;

const char* const kFormats[] = {"gzip", "gzip", "zstd", "zstd", "xz", "bzip2", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Options o = options_of(data[0]);
  uint8_t form = data[1];
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string bytes;
  switch (form % 7) {
    case 0:
      bytes = gzip(input, input.size() + 1);
      break;
    case 1:
      bytes = gzip(input, 1 + form / 7);  // many members
      break;
    case 2:
      bytes = zstd(input, input.size() + 1);
      break;
    case 3:
      bytes = zstd(input, 1 + form / 7);  // many frames
      break;
    case 4:
      bytes = xz(input);
      break;
    case 5:
      bytes = bzip2(input);
      break;
    default:
      bytes = input;  // as it is: plain text, or damaged compressed data
      break;
  }
  const bool as_is = form % 7 == 6;

  set_thread_count(1);
  set_rdb_block_size(0);
  const std::string expected = as_is ? stream_outcome(o, bytes) : text_outcome(o, input, kFormats[form % 7]);
  if (!as_is && stream_outcome(o, bytes) != expected) {
    fprintf(stderr, "the compressed text reads differently on one thread\n");
    __builtin_trap();
  }
  for (int threads : {2, 3, 8}) {
    for (size_t block : {1, 7, 64}) {
      set_thread_count(threads);
      set_rdb_block_size(block);
      if (stream_outcome(o, bytes) != expected) {
        fprintf(stderr, "different result at %d threads with blocks of %zu bytes\n", threads, block);
        __builtin_trap();
      }
    }
  }
  // zlib inflates gzip data alike where ISA-L would, damaged data included.
  if (form % 7 <= 1 || as_is) {
    set_isal_inflate(false);
    for (int threads : {1, 3}) {
      set_thread_count(threads);
      set_rdb_block_size(threads == 1 ? 0 : 7);
      const std::string actual = stream_outcome(o, bytes);
      if (actual != expected) {
        fprintf(stderr, "zlib inflates differently at %d threads:\n  ISA-L: %.200s\n  zlib:  %.200s\n", threads,
                expected.c_str(), actual.c_str());
        __builtin_trap();
      }
    }
    set_isal_inflate(true);
  }
  set_thread_count(0);
  set_rdb_block_size(0);
  return 0;
}
