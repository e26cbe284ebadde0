// gzip members, inflated by ISA-L where it is installed and by zlib
// otherwise. Both check each member's CRC and size; the text never depends
// on which of them inflates.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "input/codec.h"
#include "input/decompress.h"

#if HEATLOOM_HAVE_ISAL
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>
#endif

namespace decompress {

struct zlib_codec_t {
  z_stream z{};  // set up for gzip members: 32 KiB window, header and trailer checked
};

zlib_codec_t* new_zlib_codec() {
  auto* codec = new (std::nothrow) zlib_codec_t;
  if (codec != nullptr && inflateInit2(&codec->z, 15 + 16) != Z_OK) {
    delete codec;
    return nullptr;
  }
  return codec;
}

void free_codec(zlib_codec_t* codec) {
  if (codec == nullptr) return;
  inflateEnd(&codec->z);
  delete codec;
}

Step codec_next_member(zlib_codec_t* codec, codec_io_t* /*io*/) {
  inflateReset(&codec->z);
  return Step::kGoing;
}

Step codec_step(zlib_codec_t* codec, codec_io_t* io) {
  z_stream* z = &codec->z;
  z->next_in = const_cast<Bytef*>(io->in);
  z->avail_in = static_cast<uInt>(std::min(io->in_size, kMaxStep));
  z->next_out = reinterpret_cast<Bytef*>(io->out);
  z->avail_out = static_cast<uInt>(io->out_size);
  const size_t available = z->avail_in;
  int result = inflate(z, Z_NO_FLUSH);
  io->consumed = available - z->avail_in;
  io->produced = io->out_size - z->avail_out;
  switch (result) {
    case Z_STREAM_END:
      return Step::kMemberEnd;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible: the stream judges
      return Step::kGoing;
    case Z_MEM_ERROR:
      return Step::kMemory;
    default:
      return Step::kCorrupt;
  }
}

}  // namespace decompress

namespace {

// ISA-L inflates gzip data three times as fast as zlib. It is loaded when
// gzip data turns up, not linked: loading it costs a quarter of a
// millisecond, as much as a tenth of a small table's run. Without it, zlib
// inflates.
struct isal_api_t {
#if HEATLOOM_HAVE_ISAL
  void (*init)(inflate_state*) = nullptr;
  void (*reset)(inflate_state*) = nullptr;
  int (*inflate)(inflate_state*) = nullptr;
#endif
  bool loaded = false;
};

std::atomic<bool> isal_allowed{true};

const isal_api_t& isal_api() {
  static const isal_api_t api = [] {
    isal_api_t loaded;
#if HEATLOOM_HAVE_ISAL
    void* library = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return loaded;
    loaded.init = reinterpret_cast<void (*)(inflate_state*)>(dlsym(library, "isal_inflate_init"));
    loaded.reset = reinterpret_cast<void (*)(inflate_state*)>(dlsym(library, "isal_inflate_reset"));
    loaded.inflate = reinterpret_cast<int (*)(inflate_state*)>(dlsym(library, "isal_inflate"));
    loaded.loaded = loaded.init != nullptr && loaded.reset != nullptr && loaded.inflate != nullptr;
#endif
    return loaded;
  }();
  return api;
}

}  // namespace

void set_isal_inflate(bool allowed) { isal_allowed.store(allowed, std::memory_order_relaxed); }

bool isal_inflates() { return isal_allowed.load(std::memory_order_relaxed) && isal_api().loaded; }

namespace decompress {

#if HEATLOOM_HAVE_ISAL

struct isal_codec_t {
  inflate_state state;  // with the gzip header and trailer checked
};

isal_codec_t* new_isal_codec() {
  if (!isal_inflates()) return nullptr;
  auto* codec = new (std::nothrow) isal_codec_t;
  if (codec != nullptr) {
    isal_api().init(&codec->state);
    codec->state.crc_flag = ISAL_GZIP;
  }
  return codec;
}

void free_codec(isal_codec_t* codec) { delete codec; }

// ISA-L passes over the reserved flags of a member's header, which zlib and
// the gzip tool refuse: refused here too, so that both inflaters agree.
Step codec_next_member(isal_codec_t* codec, codec_io_t* io) {
  constexpr unsigned char kReservedFlags = 0xe0;
  const isal_api_t& api = isal_api();
  if (api.reset == nullptr || (io->in_size > 3 && (io->in[3] & kReservedFlags) != 0)) return Step::kCorrupt;
  api.reset(&codec->state);
  codec->state.crc_flag = ISAL_GZIP;
  return Step::kGoing;
}

Step codec_step(isal_codec_t* codec, codec_io_t* io) {
  inflate_state* s = &codec->state;
  s->next_in = const_cast<uint8_t*>(io->in);
  s->avail_in = static_cast<uint32_t>(std::min(io->in_size, kMaxStep));
  s->next_out = reinterpret_cast<uint8_t*>(io->out);
  s->avail_out = static_cast<uint32_t>(io->out_size);
  const size_t available = s->avail_in;
  const isal_api_t& api = isal_api();
  if (api.inflate == nullptr) return Step::kCorrupt;  // a codec exists only where ISA-L is loaded
  int result = api.inflate(s);
  io->consumed = available - s->avail_in;
  io->produced = io->out_size - s->avail_out;
  if (result < 0 || result == ISAL_NEED_DICT) return Step::kCorrupt;
  return s->block_state == ISAL_BLOCK_FINISH ? Step::kMemberEnd : Step::kGoing;
}

#else

struct isal_codec_t {};
isal_codec_t* new_isal_codec() { return nullptr; }
void free_codec(isal_codec_t* codec) { delete codec; }
Step codec_next_member(isal_codec_t* /*codec*/, codec_io_t* /*io*/) { return Step::kCorrupt; }
Step codec_step(isal_codec_t* /*codec*/, codec_io_t* /*io*/) { return Step::kCorrupt; }

#endif

}  // namespace decompress
