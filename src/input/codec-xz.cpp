// xz streams: liblzma reads concatenated streams and their padding itself,
// so the data is one member to the stream. Each block's check and the index
// are checked as they come.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "input/codec.h"

namespace decompress {

struct xz_codec_t {
  lzma_stream stream = LZMA_STREAM_INIT;  // with the memory bound
};

xz_codec_t* new_xz_codec() {
  auto* codec = new (std::nothrow) xz_codec_t;
  if (codec != nullptr && lzma_stream_decoder(&codec->stream, kMaxXzMemory, LZMA_CONCATENATED) != LZMA_OK) {
    delete codec;
    return nullptr;
  }
  return codec;
}

void free_codec(xz_codec_t* codec) {
  if (codec == nullptr) return;
  lzma_end(&codec->stream);
  delete codec;
}

Step codec_next_member(xz_codec_t* /*codec*/, codec_io_t* /*io*/) { return Step::kGoing; }

Step codec_step(xz_codec_t* codec, codec_io_t* io) {
  lzma_stream* s = &codec->stream;
  s->next_in = io->in;
  s->avail_in = io->in_size;
  s->next_out = reinterpret_cast<uint8_t*>(io->out);
  s->avail_out = io->out_size;
  // Only the end of the input ends the data: another stream may follow.
  const lzma_action action = io->input_ended ? LZMA_FINISH : LZMA_RUN;
  lzma_ret result = lzma_code(s, action);
  // A call without progress may still have moved on inside; a second one
  // tells whether any progress is possible (LZMA_BUF_ERROR when not).
  if (result == LZMA_OK && s->avail_in == io->in_size && s->avail_out == io->out_size) result = lzma_code(s, action);
  io->consumed = io->in_size - s->avail_in;
  io->produced = io->out_size - s->avail_out;
  switch (result) {
    case LZMA_OK:
    case LZMA_BUF_ERROR:
      return Step::kGoing;
    case LZMA_STREAM_END:
      return Step::kMemberEnd;
    case LZMA_MEM_ERROR:
      io->memory_needed = lzma_memusage(s);
      return Step::kMemory;
    case LZMA_MEMLIMIT_ERROR:
      io->memory_needed = lzma_memusage(s);
      return Step::kTooLarge;
    default:
      return Step::kCorrupt;
  }
}

}  // namespace decompress
