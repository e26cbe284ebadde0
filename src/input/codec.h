// The decompressors behind the table stream (decompress.cpp), each a small
// record with the same three calls: new_…_codec creates it, codec_next_member
// begins a member (a gzip member, a zstd frame; xz and bzip2 streams) and
// codec_step decodes what one buffer of compressed bytes gives. The stream's
// one loop does the reading, the stall check and the member restarts; a
// codec only maps its library's results. No call here ends the run: the
// stream may run on any one thread at a time. Private to the input module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/utils.h"

namespace decompress {

// Memory a codec may take for its window or dictionary: what the data asks
// for beyond this is refused with a message that says how to read it anyway.
// zstd windows up to 2^27 bytes, as the zstd tool reads them unless told.
constexpr int kMaxZstdWindowLog = 27;
// An xz dictionary of 128 MiB and the decoder's own state.
constexpr uint64_t kMaxXzMemory = uint64_t{129} << 20;

// What a step or a member start came to.
enum class Step {
  kGoing,      // nothing ended: call again (after a refill when all input was taken)
  kMemberEnd,  // the member ended and its check held
  kCorrupt,    // the data is damaged or cut short
  kMemory,     // memory could not be had (io.memory_needed when known)
  kTooLarge,   // the data asks for more memory than the bound (io.memory_needed)
};

// The buffers of one call.
struct codec_io_t {
  const unsigned char* in;  // compressed bytes at hand
  size_t in_size;           // their number
  char* out;                // room for text
  size_t out_size;          // its size (at most kMaxStep)
  bool input_ended;         // no compressed bytes follow those at hand
  size_t consumed;          // set: compressed bytes taken
  size_t produced;          // set: text bytes written
  uint64_t memory_needed;   // set with kMemory (0: not known) and kTooLarge
};

// The libraries count their buffers in 32-bit sizes.
constexpr size_t kMaxStep = size_t{1} << 30;
// Compressed bytes the stream gathers at a member start, so that a codec can
// look at the member's header: a zstd frame header is at most 18 bytes.
constexpr size_t kMemberHeadBytes = 18;

struct zlib_codec_t;   // gzip through zlib
struct isal_codec_t;   // gzip through ISA-L, where it is installed
struct zstd_codec_t;   // zstd frames, skippable ones passed over
struct xz_codec_t;     // xz streams, concatenated or padded
struct bzip2_codec_t;  // bzip2 streams, one after another

// A new codec, or null when memory is short. The free functions accept null.
zlib_codec_t* new_zlib_codec();
void free_codec(zlib_codec_t* codec);
// Null also when ISA-L is not installed or not allowed (set_isal_inflate).
isal_codec_t* new_isal_codec();
void free_codec(isal_codec_t* codec);
zstd_codec_t* new_zstd_codec();
void free_codec(zstd_codec_t* codec);
xz_codec_t* new_xz_codec();
void free_codec(xz_codec_t* codec);
bzip2_codec_t* new_bzip2_codec();
void free_codec(bzip2_codec_t* codec);

// Begins a member whose first bytes are io->in (at least kMemberHeadBytes of
// them unless the data ends sooner); nothing is consumed. kGoing, or why the
// member cannot be decoded.
Step codec_next_member(zlib_codec_t* codec, codec_io_t* io);
Step codec_next_member(isal_codec_t* codec, codec_io_t* io);
Step codec_next_member(zstd_codec_t* codec, codec_io_t* io);
Step codec_next_member(xz_codec_t* codec, codec_io_t* io);
Step codec_next_member(bzip2_codec_t* codec, codec_io_t* io);

// Decodes from io->in into io->out and says what came of it. kGoing with
// nothing consumed or produced means the member cannot go on with the bytes
// at hand: the stream takes it for data cut short (input ended) or damaged.
Step codec_step(zlib_codec_t* codec, codec_io_t* io);
Step codec_step(isal_codec_t* codec, codec_io_t* io);
Step codec_step(zstd_codec_t* codec, codec_io_t* io);
Step codec_step(xz_codec_t* codec, codec_io_t* io);
Step codec_step(bzip2_codec_t* codec, codec_io_t* io);

template <class Codec>
using codec_ptr = std::unique_ptr<Codec, free_with<static_cast<void (*)(Codec*)>(free_codec)>>;

}  // namespace decompress
