// Compresses arbitrary text in one of several forms (gzip, gzip in members,
// zstd in frames, xz, bzip2) and reads it through the table stream on 1, 2,
// 3 and 8 threads, with blocks of 1, 7 and 64 bytes, and for gzip also with
// zlib inflating: any difference from the plain text read on one thread
// (matrix bit for bit, names, fatal text) is a crash. The input may also go
// in as it is, as damaged compressed data: then the result must only be the
// same in every way of reading it. The first byte picks the reader's options
// as in the reader's targets, the second the form.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/threads.h"
#include "foundation/utils.h"
#include "input/decompress.h"
#include "input/rdb-matrix.h"

namespace {

void add_strings_of(STRING_LIST_T* list, std::string* out) {
  for (int i = 0; i < get_num_strings(list); ++i) {
    *out += get_nth_string(i, list);
    *out += '\0';
  }
  *out += '|';
}

std::string outcome_of(uint8_t options, FILE* text) {
  std::string out;
  try {
    rdb_matrix_ptr rdb(read_rdb_matrix_wmissing(options & 1, text, -1, (options >> 1) & 3 ? (options >> 1) & 3 : -1,
                                                (options >> 3) & 3, (options >> 5) & 3));
    out = get_corner_string(rdb.get());
    out += '|';
    add_strings_of(get_col_names(rdb.get()), &out);
    add_strings_of(get_row_names(rdb.get()), &out);
    MATRIX_T* matrix = get_raw_matrix(rdb.get());
    for (int r = 0; r < get_num_rows(matrix); ++r)
      out.append(reinterpret_cast<const char*>(get_matrix_row(r, matrix)->items),
                 sizeof(double) * static_cast<size_t>(get_num_cols(matrix)));
  } catch (const fatal_error& error) {
    out = error.what();
  }
  return out;
}

FILE* memory_stream(const std::string& bytes) {
  return bytes.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

std::string plain_outcome(uint8_t options, const std::string& text) {
  FILE* stream = memory_stream(text);
  if (stream == nullptr) return "no stream";
  std::string out = outcome_of(options, stream);
  fclose(stream);
  return out;
}

// Through the table stream, and through the driver's reading of it.
std::string compressed_outcome(uint8_t options, const std::string& bytes) {
  FILE* stream = memory_stream(bytes);
  if (stream == nullptr) return "no stream";
  std::string out;
  try {
    table_stream_ptr table(open_table_stream(stream, "-"));
    out = outcome_of(options, table->text);
  } catch (const fatal_error& error) {
    out = error.what();
  }
  fclose(stream);
  return out;
}

std::string gzip(const std::string& text, size_t member) {
  std::string out;
  size_t at = 0;
  do {
    size_t piece = std::min(member, text.size() - at);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) __builtin_trap();
    std::string part(deflateBound(&z, piece) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    z.avail_in = static_cast<uInt>(piece);
    z.next_out = reinterpret_cast<Bytef*>(part.data());
    z.avail_out = static_cast<uInt>(part.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
    part.resize(z.total_out);
    deflateEnd(&z);
    out += part;
    at += piece;
  } while (at < text.size());
  return out;
}

std::string zstd(const std::string& text, size_t frame) {
  std::string out;
  size_t at = 0;
  do {
    size_t piece = std::min(frame, text.size() - at);
    std::string part(ZSTD_compressBound(piece), '\0');
    size_t size = ZSTD_compress(part.data(), part.size(), text.data() + at, piece, 3);
    if (ZSTD_isError(size)) __builtin_trap();
    part.resize(size);
    out += part;
    at += piece;
  } while (at < text.size());
  return out;
}

std::string xz(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t size = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
    __builtin_trap();
  out.resize(size);
  return out;
}

std::string bzip2(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 1,
                               0, 0) != BZ_OK)
    __builtin_trap();
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t options = data[0];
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
  const std::string expected = as_is ? compressed_outcome(options, bytes) : plain_outcome(options, input);
  if (!as_is && compressed_outcome(options, bytes) != expected) {
    fprintf(stderr, "the compressed text reads differently on one thread\n");
    __builtin_trap();
  }
  for (int threads : {2, 3, 8}) {
    for (size_t block : {1, 7, 64}) {
      set_thread_count(threads);
      set_rdb_block_size(block);
      if (compressed_outcome(options, bytes) != expected) {
        fprintf(stderr, "different result at %d threads with blocks of %zu bytes\n", threads, block);
        __builtin_trap();
      }
    }
  }
  // zlib inflates gzip data alike where ISA-L would. Damaged data is the
  // exception: ISA-L decodes some blocks that zlib refuses (it takes code
  // tables zlib finds incomplete) and finds the damage only at the member's
  // checksum, which a reader that stops early (a blank line ends the table)
  // never reaches; so where either of them finds damage, the two may differ.
  static const std::string kReadFailure = "FATAL: Error while reading the matrix: ";
  auto damage_found = [](const std::string& outcome) { return outcome.rfind(kReadFailure, 0) == 0; };
  if (form % 7 <= 1 || as_is) {
    set_isal_inflate(false);
    for (int threads : {1, 3}) {
      set_thread_count(threads);
      set_rdb_block_size(threads == 1 ? 0 : 7);
      const std::string actual = compressed_outcome(options, bytes);
      if (as_is && (damage_found(expected) || damage_found(actual))) continue;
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
