// bzip2 streams one after another, as parallel compressors write them. Each
// block's CRC and the stream's are checked as they come.
#include <bzlib.h>

#include <algorithm>
#include <new>

#include "input/codec.h"

namespace decompress {

struct bzip2_codec_t {
  bz_stream stream{};   // the current stream's decoder
  bool active = false;  // set up, not yet ended
};

bzip2_codec_t* new_bzip2_codec() { return new (std::nothrow) bzip2_codec_t; }

void free_codec(bzip2_codec_t* codec) {
  if (codec == nullptr) return;
  if (codec->active) BZ2_bzDecompressEnd(&codec->stream);
  delete codec;
}

Step codec_next_member(bzip2_codec_t* codec, codec_io_t* /*io*/) {
  if (codec->active) BZ2_bzDecompressEnd(&codec->stream);
  codec->stream = bz_stream{};
  const int started = BZ2_bzDecompressInit(&codec->stream, 0, 0);
  codec->active = started == BZ_OK;
  if (started == BZ_OK) return Step::kGoing;
  return started == BZ_MEM_ERROR ? Step::kMemory : Step::kCorrupt;
}

Step codec_step(bzip2_codec_t* codec, codec_io_t* io) {
  bz_stream* s = &codec->stream;
  const size_t available = std::min(io->in_size, kMaxStep);
  s->next_in = const_cast<char*>(reinterpret_cast<const char*>(io->in));
  s->avail_in = static_cast<unsigned>(available);
  s->next_out = io->out;
  s->avail_out = static_cast<unsigned>(io->out_size);
  const int result = BZ2_bzDecompress(s);
  io->consumed = available - s->avail_in;
  io->produced = io->out_size - s->avail_out;
  switch (result) {
    case BZ_STREAM_END:
      BZ2_bzDecompressEnd(s);
      codec->active = false;
      return Step::kMemberEnd;
    case BZ_OK:
      return Step::kGoing;
    case BZ_MEM_ERROR:
      return Step::kMemory;
    default:
      return Step::kCorrupt;
  }
}

}  // namespace decompress
