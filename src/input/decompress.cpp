#include "input/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if HEATLOOM_HAVE_ISAL
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

enum class Format { kPlain, kGzip, kZstd, kXz, kBzip2 };

const char* format_name(Format format) {
  switch (format) {
    case Format::kGzip:
      return "gzip";
    case Format::kZstd:
      return "zstd";
    case Format::kXz:
      return "xz";
    case Format::kBzip2:
      return "bzip2";
    case Format::kPlain:
      break;
  }
  return nullptr;
}

// Bytes looked at to tell the format and whether the text is text: every
// magic number below fits, and so does a tar header.
constexpr size_t kHeadBytes = 4096;
// Compressed bytes read from the source at a time.
constexpr size_t kInputChunk = size_t{1} << 20;
// The libraries count their buffers in 32-bit sizes.
constexpr size_t kMaxStep = size_t{1} << 30;

enum class Failure { kNone, kSource, kCorrupt, kMemory };

// The errno a read of the text reports for damaged data and for memory.
constexpr int kCorruptErrno = EBADMSG;

bool starts_with(const unsigned char* bytes, size_t size, std::string_view magic) {
  return size >= magic.size() && memcmp(bytes, magic.data(), magic.size()) == 0;
}

Format recognise(const unsigned char* bytes, size_t size) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, size, "\x1f\x8b\x08"sv)) return Format::kGzip;
  if (starts_with(bytes, size, "\x28\xb5\x2f\xfd"sv)) return Format::kZstd;
  // A skippable frame (magic 0x184D2A50 to 0x184D2A5F) may come first.
  if (size >= 4 && (bytes[0] & 0xf0) == 0x50 && starts_with(bytes + 1, size - 1, "\x2a\x4d\x18"sv))
    return Format::kZstd;
  if (starts_with(bytes, size,
                  "\xfd"
                  "7zXZ\0"sv))
    return Format::kXz;
  // "BZh" and the block size, then the end of an empty stream, or a first
  // block: its magic, a check and the start of a pointer below 2^20, which
  // puts a byte of 0 to 7 (the top bit apart) where text never has one.
  // Text could begin with the first ten bytes alone.
  if (size >= 10 && starts_with(bytes, size, "BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9') {
    if (starts_with(bytes + 4, size - 4, "\x17\x72\x45\x38\x50\x90"sv)) return Format::kBzip2;
    if (size >= 15 && starts_with(bytes + 4, size - 4, "\x31\x41\x59\x26\x53\x59"sv) && (bytes[14] & 0x78) == 0)
      return Format::kBzip2;
  }
  return Format::kPlain;
}

// What the first bytes of the text are when they are no table, or null.
const char* binary_kind(const unsigned char* bytes, size_t size) {
  using namespace std::string_view_literals;
  struct Magic {
    size_t offset;
    std::string_view bytes;
    const char* kind;
  };
  static const Magic kMagics[] = {
      {0, "\x89PNG\r\n\x1a\n"sv, "a PNG image"},
      {0, "\xff\xd8\xff"sv, "a JPEG image"},
      {0, "GIF87a"sv, "a GIF image"},
      {0, "GIF89a"sv, "a GIF image"},
      {0, "II*\0"sv, "a TIFF image"},
      {0, "MM\0*"sv, "a TIFF image"},
      {0, "%PDF-"sv, "a PDF document"},
      {0, "PK\x03\x04"sv, "a zip archive (a workbook such as .xlsx is one: save the sheet as tab-delimited text)"},
      {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv,
       "an old-style Office document such as .xls (save the sheet as "
       "tab-delimited text)"},
      {0, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {0,
       "\x7f"
       "ELF"sv,
       "a program"},
      {0, "SQLite format 3\0"sv, "an SQLite database"},
      {0, "PAR1"sv, "a Parquet file"},
      {0, "ARROW1"sv, "an Arrow file"},
      {0, "\x93NUMPY"sv, "a NumPy array"},
      {0, "BAM\x01"sv, "a BAM alignment file"},
      {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
      {0, "Rar!\x1a\x07"sv, "a RAR archive"},
      {0, "\x04\x22\x4d\x18"sv, "LZ4 data (decompress it first)"},
      {0, "\x1f\x9d"sv, "compress (.Z) data (decompress it first)"},
      {0, "LZIP"sv, "lzip data (decompress it first)"},
      {257, "ustar"sv, "a tar archive"},
      {0, "\xff\xfe"sv, "UTF-16 text (save the table as UTF-8 text)"},
      {0, "\xfe\xff"sv, "UTF-16 text (save the table as UTF-8 text)"},
  };
  for (const Magic& magic : kMagics) {
    if (size > magic.offset && starts_with(bytes + magic.offset, size - magic.offset, magic.bytes)) return magic.kind;
  }
  if (memchr(bytes, '\0', size) != nullptr) return "binary data (it holds NUL bytes)";
  return nullptr;
}

}  // namespace

struct table_decoder_t {
  FILE* source = nullptr;
  std::vector<unsigned char> input;  // compressed bytes, [in_pos, in_end) not yet decoded
  size_t in_pos = 0;
  size_t in_end = 0;
  std::vector<char> head;  // text taken before the reader asked for it, served first
  size_t head_pos = 0;
#if HEATLOOM_HAVE_ISAL
  std::unique_ptr<inflate_state> isal;  // when ISA-L inflates
#endif
  std::unique_ptr<z_stream> zlib;  // otherwise
  ZSTD_DStream* zstd = nullptr;
  lzma_stream xz = LZMA_STREAM_INIT;
  bz_stream bz{};
  Format format = Format::kPlain;
  Failure failure = Failure::kNone;
  int source_error = 0;  // errno of a failed read of the source, once it has ended
  int error = 0;         // the errno the failed read reports
  bool source_ended = false;
  bool text_ended = false;
  bool zstd_frame_done = false;  // the last frame decoded so far is complete
  bool xz_active = false;
  bool bz_active = false;
  bool zlib_active = false;
  bool member_ended = false;  // zlib has finished a gzip member
};

namespace {

void fail(Failure failure, int error, table_decoder_t* d) {
  d->failure = failure;
  d->error = error;
}

// True when compressed bytes wait to be decoded; reads more when none do.
bool refill(table_decoder_t* d) {
  if (d->in_pos < d->in_end) return true;
  if (d->source_ended) return false;
  d->in_pos = 0;
  d->in_end = fread(d->input.data(), 1, d->input.size(), d->source);
  if (d->in_end < d->input.size()) {
    d->source_ended = true;
    if (ferror(d->source)) d->source_error = errno != 0 ? errno : EIO;
  }
  return d->in_end > 0;
}

// The compressed bytes have all been taken: complete tells whether the data
// ended where a stream may end. A failed read of the source stays what it is.
void end_of_input(bool complete, table_decoder_t* d) {
  if (d->source_error != 0)
    fail(Failure::kSource, d->source_error, d);
  else if (complete)
    d->text_ended = true;
  else
    fail(Failure::kCorrupt, kCorruptErrno, d);
}

size_t decode_plain(char* out, size_t size, table_decoder_t* d) {
  size_t got = fread(out, 1, size, d->source);
  if (got < size) {
    if (ferror(d->source))
      fail(Failure::kSource, errno != 0 ? errno : EIO, d);
    else
      d->text_ended = true;
  }
  return got;
}

[[noreturn]] void memory_for(const char* format) {
  die_memory("Memory exhausted.  Cannot set up the %s decompressor.", format);
}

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

void start_gzip(table_decoder_t* d) {
#if HEATLOOM_HAVE_ISAL
  if (isal_allowed.load(std::memory_order_relaxed) && isal_api().loaded) {
    d->isal = std::make_unique<inflate_state>();
    isal_api().init(d->isal.get());
    d->isal->crc_flag = ISAL_GZIP;
    return;
  }
#endif
  d->zlib = std::make_unique<z_stream>();
  *d->zlib = z_stream{};
  if (inflateInit2(d->zlib.get(), 15 + 16) != Z_OK) memory_for("gzip");
  d->zlib_active = true;
}

// A step that moved no byte either way: the data ended before its end, or
// it is damaged.
void stalled(bool have_input, table_decoder_t* d) {
  if (!have_input)
    end_of_input(false, d);
  else
    fail(Failure::kCorrupt, kCorruptErrno, d);
}

#if HEATLOOM_HAVE_ISAL
size_t inflate_isal(char* out, size_t size, table_decoder_t* d) {
  const isal_api_t& isal = isal_api();
  inflate_state* s = d->isal.get();
  size_t done = 0;
  while (done < size) {
    if (s->block_state == ISAL_BLOCK_FINISH) {
      // One member has ended; another may follow, as bgzip writes them.
      if (!refill(d)) {
        end_of_input(true, d);
        break;
      }
      isal.reset(s);
      s->crc_flag = ISAL_GZIP;
    }
    bool have_input = refill(d);
    size_t available = d->in_end - d->in_pos;
    s->next_in = d->input.data() + d->in_pos;
    s->avail_in = static_cast<uint32_t>(available);
    s->next_out = reinterpret_cast<uint8_t*>(out + done);
    s->avail_out = static_cast<uint32_t>(std::min(size - done, kMaxStep));
    size_t room = s->avail_out;
    int result = isal.inflate(s);
    size_t produced = room - s->avail_out;
    size_t consumed = available - s->avail_in;
    done += produced;
    d->in_pos += consumed;
    if (result < 0 || result == ISAL_NEED_DICT) {
      fail(Failure::kCorrupt, kCorruptErrno, d);
      break;
    }
    if (s->block_state == ISAL_BLOCK_FINISH || produced > 0 || consumed > 0) continue;
    // No progress: the member is cut short.
    stalled(have_input, d);
    break;
  }
  return done;
}
#endif

size_t inflate_zlib(char* out, size_t size, table_decoder_t* d) {
  z_stream* z = d->zlib.get();
  size_t done = 0;
  while (done < size) {
    if (d->member_ended) {
      // Another member may follow, as bgzip writes them.
      if (!refill(d)) {
        end_of_input(true, d);
        break;
      }
      inflateReset(z);
      d->member_ended = false;
    }
    bool have_input = refill(d);
    size_t available = d->in_end - d->in_pos;
    z->next_in = d->input.data() + d->in_pos;
    z->avail_in = static_cast<uInt>(available);
    z->next_out = reinterpret_cast<Bytef*>(out + done);
    z->avail_out = static_cast<uInt>(std::min(size - done, kMaxStep));
    size_t room = z->avail_out;
    int result = inflate(z, Z_NO_FLUSH);
    size_t produced = room - z->avail_out;
    size_t consumed = available - z->avail_in;
    done += produced;
    d->in_pos += consumed;
    if (result == Z_STREAM_END) {
      d->member_ended = true;
      continue;
    }
    if (result == Z_MEM_ERROR) {
      fail(Failure::kMemory, ENOMEM, d);
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      fail(Failure::kCorrupt, kCorruptErrno, d);
      break;
    }
    if (produced > 0 || consumed > 0) continue;
    stalled(have_input, d);
    break;
  }
  return done;
}

size_t decode_gzip(char* out, size_t size, table_decoder_t* d) {
#if HEATLOOM_HAVE_ISAL
  if (d->isal) return inflate_isal(out, size, d);
#endif
  return inflate_zlib(out, size, d);
}

size_t decode_zstd(char* out, size_t size, table_decoder_t* d) {
  size_t done = 0;
  while (done < size) {
    bool have_input = refill(d);
    ZSTD_inBuffer in{d->input.data() + d->in_pos, d->in_end - d->in_pos, 0};
    ZSTD_outBuffer output{out + done, size - done, 0};
    size_t result = ZSTD_decompressStream(d->zstd, &output, &in);
    d->in_pos += in.pos;
    done += output.pos;
    if (ZSTD_isError(result)) {
      if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation)
        fail(Failure::kMemory, ENOMEM, d);
      else
        fail(Failure::kCorrupt, kCorruptErrno, d);
      break;
    }
    if (in.pos > 0 || output.pos > 0) {
      d->zstd_frame_done = result == 0;
      continue;
    }
    // Frames follow one another (skippable ones are passed over); the data
    // may end after any complete frame.
    end_of_input(!have_input && d->zstd_frame_done, d);
    if (have_input && d->failure == Failure::kNone) fail(Failure::kCorrupt, kCorruptErrno, d);
    break;
  }
  return done;
}

size_t decode_xz(char* out, size_t size, table_decoder_t* d) {
  size_t done = 0;
  while (done < size) {
    bool have_input = refill(d);
    d->xz.next_in = d->input.data() + d->in_pos;
    d->xz.avail_in = d->in_end - d->in_pos;
    d->xz.next_out = reinterpret_cast<uint8_t*>(out + done);
    d->xz.avail_out = size - done;
    size_t available = d->xz.avail_in;
    size_t room = d->xz.avail_out;
    // Streams may be concatenated; only the end of the input ends them.
    lzma_ret result = lzma_code(&d->xz, have_input ? LZMA_RUN : LZMA_FINISH);
    d->in_pos += available - d->xz.avail_in;
    done += room - d->xz.avail_out;
    if (result == LZMA_OK) continue;
    if (result == LZMA_STREAM_END)
      end_of_input(true, d);
    else if (result == LZMA_MEM_ERROR)
      fail(Failure::kMemory, ENOMEM, d);
    else if (result == LZMA_BUF_ERROR)
      end_of_input(false, d);
    else
      fail(Failure::kCorrupt, kCorruptErrno, d);
    break;
  }
  return done;
}

size_t decode_bzip2(char* out, size_t size, table_decoder_t* d) {
  size_t done = 0;
  while (done < size) {
    if (!d->bz_active) {
      // A stream has ended; another may follow, as parallel compressors write them.
      if (!refill(d)) {
        end_of_input(true, d);
        break;
      }
      d->bz = bz_stream{};
      int started = BZ2_bzDecompressInit(&d->bz, 0, 0);
      if (started != BZ_OK) {
        fail(started == BZ_MEM_ERROR ? Failure::kMemory : Failure::kCorrupt,
             started == BZ_MEM_ERROR ? ENOMEM : kCorruptErrno, d);
        break;
      }
      d->bz_active = true;
    }
    bool have_input = refill(d);
    size_t available = std::min(d->in_end - d->in_pos, kMaxStep);
    d->bz.next_in = reinterpret_cast<char*>(d->input.data() + d->in_pos);
    d->bz.avail_in = static_cast<unsigned>(available);
    d->bz.next_out = out + done;
    d->bz.avail_out = static_cast<unsigned>(std::min(size - done, kMaxStep));
    size_t room = d->bz.avail_out;
    int result = BZ2_bzDecompress(&d->bz);
    size_t consumed = available - d->bz.avail_in;
    size_t produced = room - d->bz.avail_out;
    d->in_pos += consumed;
    done += produced;
    if (result == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&d->bz);
      d->bz_active = false;
      continue;
    }
    if (result != BZ_OK) {
      fail(result == BZ_MEM_ERROR ? Failure::kMemory : Failure::kCorrupt,
           result == BZ_MEM_ERROR ? ENOMEM : kCorruptErrno, d);
      break;
    }
    if (produced > 0 || consumed > 0) continue;
    stalled(have_input, d);
    break;
  }
  return done;
}

// Text into out until it is full, the text ends or the data fails.
size_t decode(char* out, size_t size, table_decoder_t* d) {
  size_t done = 0;
  while (done < size && d->failure == Failure::kNone && !d->text_ended) {
    char* at = out + done;
    size_t room = size - done;
    switch (d->format) {
      case Format::kPlain:
        done += decode_plain(at, room, d);
        break;
      case Format::kGzip:
        done += decode_gzip(at, room, d);
        break;
      case Format::kZstd:
        done += decode_zstd(at, room, d);
        break;
      case Format::kXz:
        done += decode_xz(at, room, d);
        break;
      case Format::kBzip2:
        done += decode_bzip2(at, room, d);
        break;
    }
  }
  return done;
}

// The stream's read function. Text decoded before a failure is handed out
// first; the failure is the next read's. It may run on any one thread at a
// time, so it ends nothing itself.
ssize_t read_text(void* cookie, char* buffer, size_t size) {
  auto* d = static_cast<table_decoder_t*>(cookie);
  size = std::min(size, static_cast<size_t>(SSIZE_MAX));
  size_t done = 0;
  if (d->head_pos < d->head.size()) {
    done = std::min(size, d->head.size() - d->head_pos);
    memcpy(buffer, d->head.data() + d->head_pos, done);
    d->head_pos += done;
  }
  done += decode(buffer + done, size - done, d);
  if (done > 0 || d->failure == Failure::kNone) return static_cast<ssize_t>(done);
  errno = d->error;
  return -1;
}

void release_decoder(table_decoder_t* d) {
  if (d == nullptr) return;
  ZSTD_freeDStream(d->zstd);
  if (d->xz_active) lzma_end(&d->xz);
  if (d->bz_active) BZ2_bzDecompressEnd(&d->bz);
  if (d->zlib_active) inflateEnd(d->zlib.get());
  delete d;
}
using decoder_ptr = owned<table_decoder_t, release_decoder>;

void start_decoder(table_decoder_t* d) {
  d->input.resize(kInputChunk);
  switch (d->format) {
    case Format::kGzip:
      start_gzip(d);
      break;
    case Format::kZstd:
      d->zstd = ZSTD_createDStream();
      if (d->zstd == nullptr) memory_for("zstd");
      // Frames written with the longest window (zstd --long=31) are read too.
      ZSTD_DCtx_setParameter(d->zstd, ZSTD_d_windowLogMax, 31);
      break;
    case Format::kXz: {
      lzma_ret result = lzma_stream_decoder(&d->xz, UINT64_MAX, LZMA_CONCATENATED);
      if (result != LZMA_OK) memory_for("xz");
      d->xz_active = true;
      break;
    }
    case Format::kBzip2:
    case Format::kPlain:
      break;  // started when the data is read
  }
}

}  // namespace

namespace {

// The first bytes of the source. A file is looked at without being read, so
// that plain text goes to the reader as the stream it is; a pipe's first
// bytes are taken, to be handed out again.
struct head_t {
  std::vector<unsigned char> bytes;  // on the heap: a run may have a main stack of only a few pages
  size_t got = 0;                    // bytes looked at
  bool taken = false;                // read from the stream, not looked at in place
  int error = 0;                     // errno of a failed read, else 0
};

head_t look_at_head(FILE* source) {
  head_t head;
  head.bytes.resize(kHeadBytes);
  int fd = fileno(source);
  off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  ssize_t peeked = at >= 0 ? pread(fd, head.bytes.data(), kHeadBytes, at) : -1;
  if (peeked >= 0) {
    head.got = static_cast<size_t>(peeked);
  } else {
    head.got = fread(head.bytes.data(), 1, kHeadBytes, source);
    head.taken = true;
    if (head.got < kHeadBytes && ferror(source)) head.error = errno != 0 ? errno : EIO;
  }
  return head;
}

// The decoder for the source, or null for plain text looked at in place;
// *kind is what the text's first bytes look like when they are no text.
decoder_ptr make_decoder(FILE* source, const head_t& head, const char** kind) {
  const unsigned char* first = head.bytes.data();
  decoder_ptr d(new table_decoder_t);
  d->format = recognise(first, head.got);
  d->source = source;
  if (d->format == Format::kPlain) {
    *kind = binary_kind(first, head.got);
    if (!head.taken) return nullptr;
    d->head.assign(first, first + head.got);
  } else {
    start_decoder(d.get());
    if (head.taken) {
      memcpy(d->input.data(), first, head.got);
      d->in_end = head.got;
    }
    // The text's first bytes tell whether it is text.
    d->head.resize(kHeadBytes);
    d->head.resize(decode(d->head.data(), d->head.size(), d.get()));
    *kind = binary_kind(reinterpret_cast<const unsigned char*>(d->head.data()), d->head.size());
  }
  if (head.error != 0) {
    d->source_ended = true;
    d->source_error = head.error;
  }
  return d;
}

}  // namespace

TABLE_STREAM_T* open_table_stream(FILE* source, const char* name) {
  if (source == nullptr) die("Attempted to read matrix from null file.");
  char* name_copy = nullptr;
  copy_string(&name_copy, strcmp(name, "-") == 0 ? "standard input" : name);
  owned_plain<char> owned_name(name_copy);

  const char* kind = nullptr;
  decoder_ptr d = make_decoder(source, look_at_head(source), &kind);

  auto* stream = static_cast<TABLE_STREAM_T*>(mycalloc(1, sizeof(TABLE_STREAM_T)));
  stream->source = source;
  stream->text = source;
  stream->format = format_name(d != nullptr ? d->format : Format::kPlain);
  stream->binary_kind = kind;
  stream->name = owned_name.release();
  if (d != nullptr) {
    // No seek function: the stream is not seekable, so the reader does not
    // try to give back what it read after the end of the data.
    cookie_io_functions_t functions{read_text, nullptr, nullptr, nullptr};
    FILE* text = fopencookie(d.get(), "r", functions);
    if (text == nullptr) {
      free_table_stream(stream);
      die_memory("Memory exhausted.  Cannot open a stream for the data.");
    }
    stream->text = text;
    stream->decoder = d.release();
  }
  return stream;
}

void set_isal_inflate(bool allowed) { isal_allowed.store(allowed, std::memory_order_relaxed); }

bool isal_inflates() { return isal_allowed.load(std::memory_order_relaxed) && isal_api().loaded; }

void free_table_stream(TABLE_STREAM_T* stream) {
  if (stream == nullptr) return;
  if (stream->text != nullptr && stream->text != stream->source) fclose(stream->text);
  release_decoder(stream->decoder);
  free(stream->name);
  free(stream);
}

std::string not_a_table_message(const TABLE_STREAM_T* stream) {
  if (stream->format != nullptr)
    return format_text("The %s data of %s does not hold a tab-delimited table: it looks like %s.", stream->format,
                       stream->name, stream->binary_kind);
  return format_text("The data in %s is not a tab-delimited table: it looks like %s.", stream->name,
                     stream->binary_kind);
}

RDB_MATRIX_T* read_table_stream(BOOLEAN_T format_line, TABLE_STREAM_T* stream, int rowstoread, int colstoread,
                                int startrow, int startcol) {
  // Plain text is read as it always was.
  if (stream->decoder == nullptr && stream->binary_kind == nullptr)
    return read_rdb_matrix_wmissing(format_line, stream->text, rowstoread, colstoread, startrow, startcol);

  // Otherwise the reader's failure is looked at before it is reported.
  std::string text;
  std::exception_ptr raised;
  try {
    return read_rdb_matrix_wmissing(format_line, stream->text, rowstoread, colstoread, startrow, startcol);
  } catch (const fatal_error& error) {
    text = error.what();
    raised = std::current_exception();
  }

  const table_decoder_t* d = stream->decoder;
  const std::string read_failure = "FATAL: Error while reading the matrix: ";
  if (d != nullptr && d->format != Format::kPlain &&
      (d->failure == Failure::kCorrupt || d->failure == Failure::kMemory) &&
      text == format_text("%s%s.\n", read_failure.c_str(), strerror(d->error))) {
    if (d->failure == Failure::kMemory)
      die_memory("Memory exhausted.  Cannot decompress the %s data of %s.", stream->format, stream->name);
    die("Error while reading the matrix: the %s data of %s is corrupt or truncated.", stream->format, stream->name);
  }
  // A file that is no text fails for that reason, whatever the reader found;
  // memory and a failed read are still what they are.
  if (stream->binary_kind != nullptr && text.rfind("FATAL: Memory exhausted.", 0) != 0 &&
      text.rfind(read_failure, 0) != 0)
    die("%s", not_a_table_message(stream).c_str());
  std::rethrow_exception(raised);
}
