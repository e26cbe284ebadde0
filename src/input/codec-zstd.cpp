// zstd frames one after another; skippable frames are passed over. A frame
// whose window is larger than the bound is refused before it is decoded.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <new>

#include "input/codec.h"

namespace decompress {

struct zstd_codec_t {
  ZSTD_DStream* stream = nullptr;  // reads on from frame to frame
  uint64_t window = 0;             // the window the current frame asks for, when its header told
};

namespace {

// The window a frame header asks for (the content size of a single-segment
// frame), or 0 when the bytes hold no complete frame header.
uint64_t frame_window(const unsigned char* bytes, size_t size) {
  if (size < 5 || bytes[0] != 0x28 || bytes[1] != 0xb5 || bytes[2] != 0x2f || bytes[3] != 0xfd) return 0;
  const unsigned descriptor = bytes[4];
  const bool single_segment = (descriptor & 0x20) != 0;
  if (!single_segment) {
    if (size < 6) return 0;
    const unsigned exponent = bytes[5] >> 3;
    const unsigned mantissa = bytes[5] & 7;
    const uint64_t base = uint64_t{1} << (10 + exponent);
    return base + base / 8 * mantissa;
  }
  static const size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  static const size_t kContentSizeBytes[] = {1, 2, 4, 8};
  const size_t at = 5 + kDictionaryIdBytes[descriptor & 3];
  const size_t length = kContentSizeBytes[descriptor >> 6];
  if (size < at + length) return 0;
  uint64_t content = 0;
  for (size_t i = length; i-- > 0;) content = content << 8 | bytes[at + i];
  return length == 2 ? content + 256 : content;
}

}  // namespace

zstd_codec_t* new_zstd_codec() {
  auto* codec = new (std::nothrow) zstd_codec_t;
  if (codec == nullptr) return nullptr;
  codec->stream = ZSTD_createDStream();
  if (codec->stream == nullptr) {
    delete codec;
    return nullptr;
  }
  ZSTD_DCtx_setParameter(codec->stream, ZSTD_d_windowLogMax, kMaxZstdWindowLog);
  return codec;
}

void free_codec(zstd_codec_t* codec) {
  if (codec == nullptr) return;
  ZSTD_freeDStream(codec->stream);
  delete codec;
}

// The stream starts each frame by itself; the header is looked at here to
// learn what memory the frame asks for. No decoder takes a window over
// 2 GiB, so a header that asks for one is damaged.
Step codec_next_member(zstd_codec_t* codec, codec_io_t* io) {
  constexpr int kLargestWindowLog = 31;
  codec->window = frame_window(io->in, io->in_size);
  io->memory_needed = codec->window;
  if (codec->window > uint64_t{1} << kLargestWindowLog) return Step::kCorrupt;
  return codec->window > uint64_t{1} << kMaxZstdWindowLog ? Step::kTooLarge : Step::kGoing;
}

Step codec_step(zstd_codec_t* codec, codec_io_t* io) {
  ZSTD_inBuffer in{io->in, io->in_size, 0};
  ZSTD_outBuffer out{io->out, io->out_size, 0};
  const size_t result = ZSTD_decompressStream(codec->stream, &out, &in);
  io->consumed = in.pos;
  io->produced = out.pos;
  if (ZSTD_isError(result)) {
    io->memory_needed = codec->window;
    switch (ZSTD_getErrorCode(result)) {
      case ZSTD_error_memory_allocation:
        return Step::kMemory;
      case ZSTD_error_frameParameter_windowTooLarge:
        return Step::kTooLarge;
      default:
        return Step::kCorrupt;
    }
  }
  // 0: the frame is complete, its checksum (when it has one) checked.
  return result == 0 ? Step::kMemberEnd : Step::kGoing;
}

}  // namespace decompress
