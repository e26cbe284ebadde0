#include "image/pngwrite.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "foundation/utils.h"

namespace {

// Each piece is primed with this much of the stream before it, all that
// deflate can refer back to.
constexpr size_t kWindowSize = size_t{32} << 10;
// libgd's writer cuts IDAT at its 8 KiB zlib buffer; the same cut keeps a
// one-piece file byte for byte the same as libgd's.
constexpr size_t kIdatSize = 8192;
// One piece is one task: a stream of one piece is deflated on the calling
// thread. A 128 KiB piece of a 69-colour picture deflates in about 2.2 ms;
// two pieces take 4.5 ms on one thread and 2.3 ms on two (bench_encoder).
// Each piece adds a block header and a flush marker (20 to 60 bytes), so a
// piece should deflate to at least this much...
constexpr uint64_t kMinDeflatedPiece = uint64_t{16} << 10;
// ...but pieces grow no larger than this: even a blank picture deflates at
// about 1000:1, and a larger piece would leave threads idle.
constexpr uint64_t kMaxPieceSize = uint64_t{8} << 20;
// Pieces of pictures that deflate poorly shrink down to this, so that small
// pictures still share out their pieces: a 2,000 x 50 table's picture (400
// KiB of stream) deflates in 15 ms on one thread.
constexpr uint64_t kMinPieceSize = uint64_t{32} << 10;
// Enough pieces to keep every thread busy, few enough that priming each one
// with the window before it costs little (see choosePieceSize).
constexpr uint64_t kMostPieces = 256;
// Pieces deflated together (8 MiB of stream at the smallest piece size; larger
// pieces deflate to about as little); two batches are held, one
// being sent while the next is deflated. With 15 threads a batch takes five
// rounds of pieces, four of them full.
constexpr uint64_t kBatchPieces = 64;
constexpr uint64_t kBatchBytes = kBatchPieces * kPngPieceSize;
// Pixels from which the palette check is shared out. It runs at about ten
// pixels a nanosecond (0.3 % of encoding on one thread), so below 4 Mpx
// (0.4 ms) it is done before threads could help.
constexpr size_t kParallelCheckPixels = size_t{1} << 22;
// libpng refuses a wider or taller image (its default limits).
constexpr int kMaxDimension = 1000000;

// Adam7 passes: first column, column step, first row, row step.
constexpr int kAdam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                              {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// The lines of one interlace pass (or of the whole image) in the stream.
struct scan_pass_t {
  uint64_t begin;  // stream offset of the first line
  size_t line;     // bytes per line: filter byte and packed samples
  int firstCol;    // image column of the first sample
  int colStep;     // image columns between samples
  int firstRow;    // image row of the first line
  int rowStep;     // image rows between lines
  int columns;     // samples per line
  int rows;        // lines
};

// Everything libgd's writer decides about an image, and where each line
// sits in the stream of filtered scanlines.
struct png_layout_t {
  int width = 0;                  // pixels
  int height = 0;                 // pixels
  int depth = 8;                  // bits per sample: 1, 2, 4 or 8
  int colors = 0;                 // palette entries written
  uint8_t sample[256] = {};       // sample written for each pixel value, already masked to depth
  bool identity = false;          // every pixel value is written as itself at 8 bits
  uint8_t palette[256 * 3] = {};  // PLTE entries
  uint8_t alpha[256] = {};        // tRNS entries
  int alphaCount = 0;             // tRNS entries; 0 for no tRNS
  uint32_t resolution[2] = {};    // pHYs, pixels per metre
  bool interlaced = false;        // Adam7
  scan_pass_t passes[7] = {};     // non-empty passes in stream order
  int passCount = 0;              // passes used
  uint64_t total = 0;             // stream bytes
  int windowBits = 15;            // deflate window
  uint64_t pieceSize = 0;         // stream bytes deflated as one piece
};

// The PNG sample libpng packs from an 8-bit value: at one bit any value but
// 0 is 1, at two and four bits the low bits are kept.
uint8_t packedSample(int value, int depth) {
  if (depth == 1) return value != 0 ? 1 : 0;
  if (depth == 8) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(value & ((1 << depth) - 1));
}

// libgd's pixels per metre for a resolution in dots per inch; false when the
// value does not fit in 32 bits.
bool pixelsPerMetre(unsigned int dpi, uint32_t* out) {
  double value = dpi / 0.0254 + 0.5;
  if (!(value < 4294967296.0)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// libpng shrinks the window of a stream of at most 16 KiB that fits in a
// smaller one.
int streamWindowBits(uint64_t total) {
  int bits = 15;
  if (total <= 16384) {
    uint64_t half = uint64_t{1} << 14;
    while (total + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return bits;
}

// The zlib header as libpng writes it: deflate's header for the window and
// the default level, then the window size lowered to the smallest that holds
// a stream of at most 16 KiB.
void zlibHeader(uint64_t total, int windowBits, uint8_t header[2]) {
  unsigned value = ((0x08u | static_cast<unsigned>(windowBits - 8) << 4) << 8) | (2u << 6);
  value += 31 - value % 31;
  unsigned cmf = value >> 8;
  unsigned flg = value & 0xff;
  if (total <= 16384) {
    unsigned cinfo = cmf >> 4;
    uint64_t half = uint64_t{1} << (cinfo + 7);
    if (total <= half) {
      do {
        half >>= 1;
        --cinfo;
      } while (cinfo > 0 && total <= half);
      cmf = (cinfo << 4) | 8;
      flg &= 0xe0;
      flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
    }
  }
  header[0] = static_cast<uint8_t>(cmf);
  header[1] = static_cast<uint8_t>(flg);
}

// Fills the layout as libgd's writer would encode img; false when libgd
// refuses the image or our encoder leaves it to libgd.
bool planImage(gdImagePtr img, png_layout_t* layout) {
  png_layout_t& L = *layout;
  if (img->trueColor || img->sx <= 0 || img->sy <= 0 || img->sx > kMaxDimension || img->sy > kMaxDimension)
    return false;
  if (img->colorsTotal < 0 || img->colorsTotal > gdMaxColors) return false;
  if (!pixelsPerMetre(img->res_x, &L.resolution[0]) || !pixelsPerMetre(img->res_y, &L.resolution[1])) return false;
  L.width = img->sx;
  L.height = img->sy;

  // Deallocated entries are left out and the rest close up; entries that
  // are not opaque come first (for a short tRNS), the opaque ones fill the
  // palette from its end backwards.
  const int total = img->colorsTotal;
  int mapping[gdMaxColors];
  std::fill(std::begin(mapping), std::end(mapping), -1);
  int colors = 0;
  for (int i = 0; i < total; ++i)
    if (!img->open[i]) mapping[i] = colors++;
  if (colors == 0) return false;
  bool remap = colors < total;
  int translucent = 0;
  for (int i = 0; i < total; ++i)
    if (!img->open[i] && img->alpha[i] != gdAlphaOpaque) ++translucent;
  if (translucent > 0) {
    remap = true;
    int low = 0, high = colors - 1;
    for (int i = 0; i < total; ++i) {
      if (img->open[i]) continue;
      if (img->alpha[i] != gdAlphaOpaque) {
        // 7-bit alpha (127 transparent) to 8-bit opacity; unsigned, for any
        // stored value.
        uint32_t a = static_cast<uint32_t>(img->alpha[i]);
        L.alpha[low] = static_cast<uint8_t>(255u - ((a << 1) + (static_cast<uint32_t>(img->alpha[i] >> 6))));
        mapping[i] = low++;
      } else {
        mapping[i] = high--;
      }
    }
    L.alphaCount = translucent;
  }
  for (int i = 0; i < total; ++i) {
    if (mapping[i] < 0) continue;
    uint8_t* entry = L.palette + size_t{3} * static_cast<size_t>(mapping[i]);
    entry[0] = static_cast<uint8_t>(img->red[i]);
    entry[1] = static_cast<uint8_t>(img->green[i]);
    entry[2] = static_cast<uint8_t>(img->blue[i]);
  }
  L.colors = colors;
  L.depth = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
  // A remapped pixel of a value without an entry is written as 255.
  for (int v = 0; v < 256; ++v) L.sample[v] = packedSample(remap ? (mapping[v] < 0 ? 255 : mapping[v]) : v, L.depth);
  L.identity = !remap && L.depth == 8;

  L.interlaced = img->interlace != 0;
  static const int kWhole[4] = {0, 1, 0, 1};
  uint64_t offset = 0;
  for (int p = 0; p < (L.interlaced ? 7 : 1); ++p) {
    const int* adam = L.interlaced ? kAdam7[p] : kWhole;
    const int columns = L.width > adam[0] ? (L.width - adam[0] + adam[1] - 1) / adam[1] : 0;
    const int rows = L.height > adam[2] ? (L.height - adam[2] + adam[3] - 1) / adam[3] : 0;
    if (columns == 0 || rows == 0) continue;
    const size_t line = 1 + (static_cast<size_t>(columns) * static_cast<size_t>(L.depth) + 7) / 8;
    L.passes[L.passCount++] = {offset, line, adam[0], adam[1], adam[2], adam[3], columns, rows};
    offset += static_cast<uint64_t>(line) * static_cast<uint64_t>(rows);
  }
  L.total = offset;
  L.windowBits = streamWindowBits(L.total);
  return true;
}

// Whether pixel rows [begin, end) hold a value whose sample is not a
// palette entry.
bool rowsOutsidePalette(gdImagePtr img, const png_layout_t& L, const bool* bad, int begin, int end) {
  if (L.identity) {
    // Only values from the entry count up are bad: a maximum vectorises.
    unsigned char highest = 0;
    for (int y = begin; y < end; ++y) {
      const unsigned char* row = img->pixels[y];
#pragma omp simd reduction(max : highest)
      for (int x = 0; x < L.width; ++x) highest = row[x] > highest ? row[x] : highest;
    }
    return highest >= L.colors;
  }
  bool found = false;
  for (int y = begin; y < end && !found; ++y) {
    const unsigned char* row = img->pixels[y];
    for (int x = 0; x < L.width; ++x) found |= bad[row[x]];
  }
  return found;
}

// Whether a pixel would be written as a sample outside the palette. libgd
// refuses some such images and writes others, by rules of its own; they are
// left to it.
bool samplesOutsidePalette(gdImagePtr img, const png_layout_t& L) {
  bool bad[256];
  bool any = false;
  for (int v = 0; v < 256; ++v) {
    bad[v] = L.sample[v] >= L.colors;
    any |= bad[v];
  }
  if (!any) return false;
  const int threads = threads_for(static_cast<size_t>(L.width) * static_cast<size_t>(L.height), kParallelCheckPixels);
  if (threads == 1) return rowsOutsidePalette(img, L, bad, 0, L.height);
  std::atomic<bool> found{false};
  // Blocks of 64 rows; the answer is one flag, whatever the order.
  const size_t blocks = static_cast<size_t>(L.height + 63) / 64;
  parallel_for(blocks, threads, [&](size_t b, int) {
    const int first = static_cast<int>(b) * 64;
    if (!found.load(std::memory_order_relaxed) &&
        rowsOutsidePalette(img, L, bad, first, std::min(L.height, first + 64)))
      found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

// Writes one line of a pass (filter byte 0, then the packed samples of image
// row y) to dst.
void packLine(gdImagePtr img, const png_layout_t& L, const scan_pass_t& pass, int index, uint8_t* dst) {
  const unsigned char* src = img->pixels[pass.firstRow + index * pass.rowStep] + pass.firstCol;
  const size_t step = static_cast<size_t>(pass.colStep);
  const int n = pass.columns;
  *dst++ = 0;
  if (L.depth == 8) {
    if (L.identity && step == 1) {
      memcpy(dst, src, static_cast<size_t>(n));
      return;
    }
    for (int i = 0; i < n; ++i) dst[i] = L.sample[src[i * step]];
    return;
  }
  const int perByte = 8 / L.depth;
  unsigned bits = 0;
  int held = 0;
  for (int i = 0; i < n; ++i) {
    bits = (bits << L.depth) | L.sample[src[i * step]];
    if (++held == perByte) {
      *dst++ = static_cast<uint8_t>(bits);
      bits = 0;
      held = 0;
    }
  }
  if (held > 0) *dst = static_cast<uint8_t>(bits << (L.depth * (perByte - held)));
}

// Writes stream bytes [begin, end) to out, straight from the pixels; scratch
// holds a line cut by either end.
void fillStream(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, uint8_t* out,
                std::vector<uint8_t>* scratch) {
  int p = 0;
  while (begin < end) {
    while (L.passes[p].begin + static_cast<uint64_t>(L.passes[p].line) * L.passes[p].rows <= begin) ++p;
    const scan_pass_t& pass = L.passes[p];
    const uint64_t index = (begin - pass.begin) / pass.line;
    const size_t skip = static_cast<size_t>(begin - (pass.begin + index * pass.line));
    const size_t take = static_cast<size_t>(std::min<uint64_t>(pass.line - skip, end - begin));
    if (take == pass.line) {
      packLine(img, L, pass, static_cast<int>(index), out);
    } else {
      scratch->resize(pass.line);
      packLine(img, L, pass, static_cast<int>(index), scratch->data());
      memcpy(out, scratch->data() + skip, take);
    }
    out += take;
    begin += take;
  }
}

enum piece_status_T { piece_done, piece_skipped, piece_zlib_failed, piece_no_memory };

// A deflated piece waiting for its turn to be written.
struct piece_out_t {
  std::vector<uint8_t> bytes;             // deflate output; `size` bytes used
  size_t size = 0;                        // bytes used
  uLong adler = 1;                        // of the piece's stream bytes
  size_t length = 0;                      // the piece's stream bytes
  piece_status_T status = piece_skipped;  // how deflating it went
};

// One thread's deflate stream and input buffers, reused from piece to piece.
struct piece_coder_t {
  z_stream zs{};
  bool open = false;
  std::vector<uint8_t> input;    // the window before the piece, then the piece
  std::vector<uint8_t> scratch;  // a line cut by the piece's ends
  ~piece_coder_t() {
    if (open) deflateEnd(&zs);
  }
};

// Deflates piece k of the stream into out: raw deflate primed with the
// 32 KiB before it, ended with a sync flush (the last piece finishes the
// stream), so that the pieces join into one stream.
piece_status_T deflatePiece(gdImagePtr img, const png_layout_t& L, uint64_t k, piece_coder_t* coder, piece_out_t* out) {
  const uint64_t begin = k * L.pieceSize;
  const uint64_t end = std::min<uint64_t>(begin + L.pieceSize, L.total);
  const bool last = end == L.total;
  const size_t primed = static_cast<size_t>(std::min<uint64_t>(begin, kWindowSize));
  out->length = static_cast<size_t>(end - begin);

  z_stream& zs = coder->zs;
  if (!coder->open) {
    int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -L.windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) return piece_no_memory;
    if (rc != Z_OK) return piece_zlib_failed;
    coder->open = true;
  } else if (deflateReset(&zs) != Z_OK) {
    return piece_zlib_failed;
  }
  if (primed > 0) {
    coder->input.resize(primed);
    fillStream(img, L, begin - primed, begin, coder->input.data(), &coder->scratch);
    if (deflateSetDictionary(&zs, coder->input.data(), static_cast<uInt>(primed)) != Z_OK) return piece_zlib_failed;
  }

  // The piece goes in a slice at a time, so that a large piece needs no
  // buffer of its size; deflate's output does not depend on the slicing. The
  // output buffer starts at a guess and doubles as needed.
  out->adler = 1;
  const size_t guess = std::min<size_t>(out->length + 1024, size_t{64} << 10);
  if (out->bytes.size() < guess) out->bytes.resize(guess);
  zs.next_out = out->bytes.data();
  zs.avail_out = static_cast<uInt>(out->bytes.size());
  for (uint64_t at = begin; at < end;) {
    const uint64_t next = std::min<uint64_t>(at + kPngPieceSize, end);
    const size_t n = static_cast<size_t>(next - at);
    coder->input.resize(n);
    fillStream(img, L, at, next, coder->input.data(), &coder->scratch);
    out->adler = adler32(out->adler, coder->input.data(), static_cast<uInt>(n));
    zs.next_in = coder->input.data();
    zs.avail_in = static_cast<uInt>(n);
    const bool final = next == end;
    const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return piece_zlib_failed;
      if (final ? (last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0) : zs.avail_in == 0) break;
      if (zs.avail_out > 0) return piece_zlib_failed;
      size_t used = out->bytes.size();
      out->bytes.resize(used * 2);
      zs.next_out = out->bytes.data() + used;
      zs.avail_out = static_cast<uInt>(out->bytes.size() - used);
    }
    at = next;
  }
  out->size = out->bytes.size() - zs.avail_out;
  return piece_done;
}

// deflatePiece with memory exhaustion as a status, for threads.
piece_status_T deflatePieceCaught(gdImagePtr img, const png_layout_t& L, uint64_t k, piece_coder_t* coder,
                                  piece_out_t* out) {
  try {
    return deflatePiece(img, L, k, coder, out);
  } catch (const std::bad_alloc&) {
    return piece_no_memory;
  }
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The file as it goes out: whole chunks, IDAT cut every kIdatSize bytes.
struct png_sink_t {
  FILE* out = nullptr;        // where the file goes
  bool failed = false;        // a write fell short; nothing more is written
  std::vector<uint8_t> idat;  // length, type, up to kIdatSize bytes of data, CRC
  size_t held = 0;            // data bytes in idat
  uLong adler = 1;            // of the stream so far
};

void putBytes(png_sink_t* sink, const uint8_t* data, size_t size) {
  if (sink->failed) return;
  if (fwrite(data, 1, size, sink->out) != size) sink->failed = true;
}

// Appends a chunk of the given type and data to bytes.
void appendChunk(std::vector<uint8_t>* bytes, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8];
  putU32(head, static_cast<uint32_t>(size));
  memcpy(head + 4, type, 4);
  // crc32 with no data gives its initial value, not the running one.
  uLong crc = crc32(0, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  uint8_t tail[4];
  putU32(tail, static_cast<uint32_t>(crc));
  bytes->insert(bytes->end(), head, head + 8);
  bytes->insert(bytes->end(), data, data + size);
  bytes->insert(bytes->end(), tail, tail + 4);
}

void flushIdat(png_sink_t* sink) {
  if (sink->held == 0) return;
  uint8_t* chunk = sink->idat.data();
  putU32(chunk, static_cast<uint32_t>(sink->held));
  static constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
  memcpy(chunk + 4, kIdat, sizeof kIdat);
  putU32(chunk + 8 + sink->held, static_cast<uint32_t>(crc32(0, chunk + 4, static_cast<uInt>(4 + sink->held))));
  putBytes(sink, chunk, 12 + sink->held);
  sink->held = 0;
}

void putIdat(png_sink_t* sink, const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t take = std::min(size, kIdatSize - sink->held);
    memcpy(sink->idat.data() + 8 + sink->held, data, take);
    sink->held += take;
    data += take;
    size -= take;
    if (sink->held == kIdatSize) flushIdat(sink);
  }
}

// Sends a deflated piece after those before it.
void emitPiece(png_sink_t* sink, const piece_out_t& piece) {
  putIdat(sink, piece.bytes.data(), piece.size);
  sink->adler = adler32_combine(sink->adler, piece.adler, static_cast<z_off_t>(piece.length));
}

// Deflates and sends every piece in order; returns the first failure in
// stream order, or piece_done.
piece_status_T sendPieces(gdImagePtr img, const png_layout_t& L, png_sink_t* sink) {
  const uint64_t pieces = (L.total + L.pieceSize - 1) / L.pieceSize;
  const int threads = pieces < 2 ? 1 : threads_for(pieces, 1);
  if (threads == 1) {
    piece_coder_t coder;
    piece_out_t piece;
    for (uint64_t k = 0; k < pieces && !sink->failed; ++k) {
      piece_status_T status = deflatePiece(img, L, k, &coder, &piece);
      if (status != piece_done) return status;
      emitPiece(sink, piece);
    }
    return piece_done;
  }

  // Batches of pieces are deflated in parallel, each into its own buffer;
  // one thread sends batch b while the others deflate batch b + 1, and the
  // barrier after each batch frees the buffers of the one sent. A piece is
  // only skipped after an earlier one has stopped the run.
  // A whole number of rounds of pieces for the threads, so that no batch
  // ends with most of them waiting at its barrier.
  const uint64_t wanted = std::max<uint64_t>(kBatchPieces, kBatchBytes / L.pieceSize);
  const uint64_t rounds = (wanted + static_cast<uint64_t>(threads) - 1) / static_cast<uint64_t>(threads);
  const uint64_t batch = std::min<uint64_t>(rounds * static_cast<uint64_t>(threads), pieces);
  const uint64_t batches = (pieces + batch - 1) / batch;
  std::vector<piece_out_t> outs(2 * batch);
  std::vector<piece_coder_t> coders(static_cast<size_t>(threads));
  std::atomic<bool> stop{false};
  piece_status_T failure = piece_done;
  // Round b: worker 0 first sends batch b - 1 (only it touches the sink and
  // failure), while every worker deflates batch b into the other half of the
  // ring. The round ends when all of them are done, so batch b's buffers are
  // complete before round b + 1 sends them, and batch b - 1's are free before
  // round b + 1 deflates into them.
  for (uint64_t b = 0; b <= batches; ++b) {
    const uint64_t first = b * batch;
    const uint64_t last = b < batches ? std::min(first + batch, pieces) : first;
    std::atomic<uint64_t> next{first};
    run_team(b < batches ? threads : 1, [&](int worker) {
      if (worker == 0 && b > 0) {
        const uint64_t sent = (b - 1) * batch;
        for (uint64_t k = sent; k < std::min(sent + batch, pieces) && failure == piece_done && !sink->failed; ++k) {
          const piece_out_t& out = outs[k % (2 * batch)];
          if (out.status == piece_done) {
            emitPiece(sink, out);
          } else {
            failure = out.status;
          }
        }
        if (failure != piece_done || sink->failed) stop.store(true, std::memory_order_relaxed);
      }
      for (uint64_t k = next.fetch_add(1, std::memory_order_relaxed); k < last;
           k = next.fetch_add(1, std::memory_order_relaxed)) {
        piece_out_t* out = &outs[k % (2 * batch)];
        out->status = stop.load(std::memory_order_relaxed)
                          ? piece_skipped
                          : deflatePieceCaught(img, L, k, &coders[static_cast<size_t>(worker)], out);
      }
    });
  }
  return failure;
}

// A rough, deterministic guess of the deflated size of some rows. Where a
// row repeats the one above for 3 pixels or more, deflate sends a match: two
// bytes for every 258 pixels (its longest match). Elsewhere it costs about a
// byte for each run of one colour. It only has to be right within a factor
// of two or so.
uint64_t rowsCost(gdImagePtr img, int width, int first, int last) {
  constexpr int kMinMatch = 3;
  constexpr int kMaxMatch = 258;
  uint64_t cost = 0;
  for (int y = first; y < last; ++y) {
    const unsigned char* row = img->pixels[y];
    const unsigned char* above = y > 0 ? img->pixels[y - 1] : nullptr;
    int x = 0;
    while (x < width) {
      int same = x;
      if (above != nullptr)
        while (same < width && row[same] == above[same]) ++same;
      if (same - x >= kMinMatch) {
        cost += 2 * static_cast<uint64_t>((same - x + kMaxMatch - 1) / kMaxMatch);
        x = same;
        continue;
      }
      // A run of one colour, up to where the row starts repeating the one
      // above again.
      ++cost;
      const unsigned char colour = row[x];
      ++x;
      while (x < width && row[x] == colour &&
             (above == nullptr || x + kMinMatch > width || memcmp(row + x, above + x, kMinMatch) != 0))
        ++x;
    }
  }
  return cost;
}

// One block of kSampleRows rows in kSampleEvery is costed, and the sum scaled
// up: the guess needs no more, and costing every row of a large picture
// takes as long as a tenth of its deflating on one thread.
constexpr int kSampleRows = 16;
constexpr int kSampleEvery = 4;

uint64_t estimatedDeflatedBytes(gdImagePtr img, const png_layout_t& L) {
  const int blocks = (L.height + kSampleRows - 1) / kSampleRows;
  const int step = blocks >= 4 * kSampleEvery ? kSampleEvery : 1;
  const int sampled = (blocks + step - 1) / step;
  const size_t pixels = static_cast<size_t>(L.width) * static_cast<size_t>(L.height) / static_cast<size_t>(step);
  const int threads = threads_for(pixels, kParallelCheckPixels);
  std::vector<uint64_t> costs(static_cast<size_t>(sampled), 0);
  parallel_for(costs.size(), threads, [&](size_t i, int) {
    const int first = static_cast<int>(i) * step * kSampleRows;
    costs[i] = rowsCost(img, L.width, first, std::min(L.height, first + kSampleRows));
  });
  uint64_t cost = 0;
  for (uint64_t c : costs) cost += c;
  return cost * static_cast<uint64_t>(step);
}

// The smallest power-of-two multiple of kMinPieceSize whose pieces are
// expected to deflate to kMinDeflatedPiece, at most kMaxPieceSize; a stream
// of at most kPngPieceSize, or one shorter than the size found, is one piece.
uint64_t choosePieceSize(gdImagePtr img, const png_layout_t& L) {
  if (L.total <= kPngPieceSize) return L.total;
  const uint64_t estimate = std::max<uint64_t>(1, estimatedDeflatedBytes(img, L));
  // At most about kMostPieces pieces: each piece primes deflate with the
  // 32 KiB before it, work that a large picture need not repeat so often.
  uint64_t size = kMinPieceSize;
  while (size < kMaxPieceSize && L.total / size > kMostPieces) size *= 2;
  // estimate * size / total < kMinDeflatedPiece, without overflow
  while (size < kMaxPieceSize && static_cast<double>(estimate) * static_cast<double>(size) <
                                     static_cast<double>(kMinDeflatedPiece) * static_cast<double>(L.total))
    size *= 2;
  return std::min(size, L.total);
}

png_result_T writeThroughLibgd(gdImagePtr img, FILE* out) {
  int size = 0;
  std::unique_ptr<void, free_with<gdFree>> png(gdImagePngPtr(img, &size));
  if (png == nullptr || size <= 0) return png_encode_failed;
  size_t length = static_cast<size_t>(size);
  return fwrite(png.get(), 1, length, out) == length ? png_written : png_write_failed;
}

}  // namespace

png_result_T writePng(gdImagePtr img, FILE* out) {
  png_layout_t L;
  if (!planImage(img, &L) || samplesOutsidePalette(img, L)) return writeThroughLibgd(img, out);

  // Signature, IHDR, PLTE, tRNS and pHYs, in libgd's order.
  std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t ihdr[13];
  putU32(ihdr, static_cast<uint32_t>(L.width));
  putU32(ihdr + 4, static_cast<uint32_t>(L.height));
  ihdr[8] = static_cast<uint8_t>(L.depth);
  ihdr[9] = 3;  // palette
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = L.interlaced ? 1 : 0;
  appendChunk(&head, "IHDR", ihdr, sizeof ihdr);
  appendChunk(&head, "PLTE", L.palette, static_cast<size_t>(L.colors) * 3);
  if (L.alphaCount > 0) appendChunk(&head, "tRNS", L.alpha, static_cast<size_t>(L.alphaCount));
  uint8_t phys[9];
  putU32(phys, L.resolution[0]);
  putU32(phys + 4, L.resolution[1]);
  phys[8] = 1;  // per metre
  appendChunk(&head, "pHYs", phys, sizeof phys);

  L.pieceSize = choosePieceSize(img, L);

  png_sink_t sink;
  sink.out = out;
  sink.idat.resize(12 + kIdatSize);
  putBytes(&sink, head.data(), head.size());
  uint8_t zlib[2];
  zlibHeader(L.total, L.windowBits, zlib);
  putIdat(&sink, zlib, sizeof zlib);

  piece_status_T status = sendPieces(img, L, &sink);
  if (status == piece_no_memory) throw std::bad_alloc();
  if (status != piece_done) return png_encode_failed;
  uint8_t trailer[4];
  putU32(trailer, static_cast<uint32_t>(sink.adler));
  putIdat(&sink, trailer, sizeof trailer);
  flushIdat(&sink);
  std::vector<uint8_t> end;
  appendChunk(&end, "IEND", nullptr, 0);
  putBytes(&sink, end.data(), end.size());
  return sink.failed ? png_write_failed : png_written;
}
