// The compressed forms of a text, made with the libraries for the fuzz
// targets that read compressed tables: gzip in members of a given size,
// zstd in frames, xz and bzip2. A library's failure is a crash.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace fuzz_forms {

// Cuts text into pieces of member bytes, one gzip member each: 10 bytes at member 4 become 4, 4
// and 2. member must be above zero, or at never advances on non-empty text.
inline std::string gzip(const std::string& text, size_t member) {
  std::string out;
  size_t at = 0;
  // Testing at the end lets empty text still yield one complete, empty member.
  do {
    size_t piece = std::min(member, text.size() - at);
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer.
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

// Each ZSTD_compress call writes one whole frame, empty text included; frame must be above zero
// here too.
inline std::string zstd(const std::string& text, size_t frame) {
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

inline std::string xz(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // The encoder writes from this offset and advances it, so it starts at 0 and ends as the length.
  size_t size = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
    __builtin_trap();
  out.resize(size);
  return out;
}

inline std::string bzip2(const std::string& text) {
  // Incompressible text can grow by 1% plus 600 bytes; 100 bytes get 801 here.
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  // Passes the capacity in and brings the compressed length back.
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 1,
                               0, 0) != BZ_OK)
    __builtin_trap();
  out.resize(size);
  return out;
}

}  // namespace fuzz_forms
