#include "image/pngwrite.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "foundation/utils.h"
#include "image/pngpalette.h"
#include "image/pngpieces.h"
#include "image/pngscan.h"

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
// Stream bytes deflated per round (64 pieces of the smallest size), and at
// least one piece for each thread; with 15 threads a batch of small pieces
// takes five rounds of pieces, four of them full.
constexpr uint64_t kBatchBytes = uint64_t{64} * kPngPieceSize;
// The most pieces of a batch (see sendPieces).
constexpr uint64_t kMostBatchPieces = 256;
// zlib refused what libgd's writer would have done.
[[noreturn]] void encodeFailed() { die_as(failure_kind::output, 0, "Failed to encode the PNG image."); }

// A deflated piece (or unit of pieces) waiting for its turn to be written.
struct piece_out_t {
  std::vector<uint8_t> bytes;  // deflate output; `size` bytes used
  size_t size = 0;             // bytes used
  uLong adler = 1;             // of the stream bytes deflated
  size_t length = 0;           // stream bytes deflated
  std::exception_ptr failure;  // why deflating it failed, on a thread of the team
};

// One thread's deflate stream and buffers, reused from piece to piece.
struct piece_coder_t {
  z_stream zs{};
  bool open = false;
  std::vector<uint8_t> input;  // the window before the piece, then the piece
  piece_out_t sample;          // a strategy sample's output
  ~piece_coder_t() {
    if (open) deflateEnd(&zs);
  }
};

// Readies the coder's raw deflate stream for the strategy, primed with
// stream bytes [begin - primed, begin).
void startDeflate(gdImagePtr img, const png_layout_t& L, int strategy, uint64_t begin, size_t primed,
                  piece_coder_t* coder) {
  z_stream& zs = coder->zs;
  if (!coder->open) {
    int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -L.windowBits, 8, strategy);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) encodeFailed();
    coder->open = true;
  } else if (deflateReset(&zs) != Z_OK || deflateParams(&zs, Z_DEFAULT_COMPRESSION, strategy) != Z_OK) {
    // After a reset nothing is pending, so the strategy changes at once.
    encodeFailed();
  }
  if (primed > 0) {
    coder->input.resize(primed);
    fillStream(img, L, begin - primed, begin, coder->input.data());
    if (deflateSetDictionary(&zs, coder->input.data(), static_cast<uInt>(primed)) != Z_OK) encodeFailed();
  }
}

// Deflates stream bytes [begin, end) with the strategy into out, primed with
// the `primed` bytes before them, ended with a sync flush (the end of the
// stream finishes it), so that spans deflated apart join into one stream.
void deflateSpan(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, int strategy, size_t primed,
                 piece_coder_t* coder, piece_out_t* out) {
  const bool last = end == L.total;
  out->length = static_cast<size_t>(end - begin);
  startDeflate(img, L, strategy, begin, primed, coder);

  // The span goes in a slice at a time, so that a large piece needs no
  // buffer of its size; deflate's output does not depend on the slicing. The
  // output buffer starts at a guess and doubles as needed.
  z_stream& zs = coder->zs;
  out->adler = 1;
  const size_t guess = std::min<size_t>(out->length + 1024, size_t{64} << 10);
  if (out->bytes.size() < guess) out->bytes.resize(guess);
  zs.next_out = out->bytes.data();
  zs.avail_out = static_cast<uInt>(out->bytes.size());
  for (uint64_t at = begin; at < end;) {
    const uint64_t next = std::min<uint64_t>(at + atPieceScale(kPngPieceSize), end);
    const size_t n = static_cast<size_t>(next - at);
    coder->input.resize(n);
    fillStream(img, L, at, next, coder->input.data());
    out->adler = adler32(out->adler, coder->input.data(), static_cast<uInt>(n));
    zs.next_in = coder->input.data();
    zs.avail_in = static_cast<uInt>(n);
    const bool final = next == end;
    const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) encodeFailed();
      if (final ? (last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0) : zs.avail_in == 0) break;
      if (zs.avail_out > 0) encodeFailed();
      size_t used = out->bytes.size();
      out->bytes.resize(used * 2);
      zs.next_out = out->bytes.data() + used;
      zs.avail_out = static_cast<uInt>(out->bytes.size() - used);
    }
    at = next;
  }
  out->size = out->bytes.size() - zs.avail_out;
}

// Deflates stream bytes [begin, end) into out, primed with the 32 KiB
// before them. A piece of a stream of several (`choose`) takes Z_RLE where a
// sample of it deflates no larger that way (a picture of one pixel per cell,
// where the default strategy searches long for matches that are not there,
// at a tenth of the speed) and Z_RLE keeps to the sample's promise on the
// whole piece; anything else, and a stream of one piece, takes zlib's default
// strategy, as libgd does.
void deflatePiece(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, bool choose,
                  piece_coder_t* coder, piece_out_t* out) {
  const size_t primed = static_cast<size_t>(std::min<uint64_t>(begin, atPieceScale(kWindowSize)));
  uint64_t sampleBegin = 0, sampleEnd = 0;
  size_t samplePrimed = 0;
  if (choose && pieceSample(begin, end, L.widestLine, &sampleBegin, &sampleEnd, &samplePrimed)) {
    deflateSpan(img, L, sampleBegin, sampleEnd, Z_DEFAULT_STRATEGY, samplePrimed, coder, &coder->sample);
    const size_t full = coder->sample.size;
    // Z_RLE looks back one byte only: priming it with more would only cost.
    deflateSpan(img, L, sampleBegin, sampleEnd, Z_RLE, 1, coder, &coder->sample);
    if (rleWins(coder->sample.size, full, sampleEnd - sampleBegin)) {
      deflateSpan(img, L, begin, end, Z_RLE, std::min<size_t>(primed, 1), coder, out);
      if (rleKept(out->size, out->length, full, sampleEnd - sampleBegin)) return;
    }
  }
  deflateSpan(img, L, begin, end, Z_DEFAULT_STRATEGY, primed, coder, out);
}

// deflatePiece on a thread of the team: a failure is kept in out, to be
// raised when the piece's turn to be written comes.
void deflatePieceCaught(gdImagePtr img, const png_layout_t& L, uint64_t begin, uint64_t end, bool choose,
                        piece_coder_t* coder, piece_out_t* out) {
  out->failure = nullptr;
  try {
    deflatePiece(img, L, begin, end, choose, coder, out);
  } catch (...) {
    out->failure = std::current_exception();
  }
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The file in memory, grown by realloc: a large block moves by remapping its
// pages, not by copying them, and nothing is cleared before it is written.
struct png_memory_t {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  std::vector<size_t> idatChunks;  // offsets of the IDAT chunks, their CRCs still to come
  ~png_memory_t() { free(data); }
};

// n more bytes at the end of the file; they stay to be written.
size_t reserveBytes(png_memory_t* memory, size_t n) {
  if (memory->capacity - memory->size < n) {
    if (n > SIZE_MAX / 2 - memory->size) throw std::bad_alloc();
    const size_t capacity = std::max({2 * memory->capacity, memory->size + n, size_t{64} << 10});
    auto* grown = static_cast<uint8_t*>(realloc(memory->data, capacity));
    if (grown == nullptr) throw std::bad_alloc();
    memory->data = grown;
    memory->capacity = capacity;
  }
  const size_t at = memory->size;
  memory->size += n;
  return at;
}

// The file as it goes out: whole chunks, IDAT cut every kIdatSize bytes,
// to a stream or into memory.
struct png_sink_t {
  FILE* out = nullptr;             // where the file goes, or null...
  png_memory_t* memory = nullptr;  // ...when it goes here
  bool failed = false;             // a write fell short; nothing more is written
  std::vector<uint8_t> idat;       // to a stream: length, type, up to kIdatSize bytes of data, CRC
  size_t held = 0;                 // data bytes of the open IDAT chunk
  size_t chunk = 0;                // into memory: the open IDAT chunk's offset
  uLong adler = 1;                 // of the stream so far
};

void putBytes(png_sink_t* sink, const uint8_t* data, size_t size) {
  if (sink->memory != nullptr) {
    if (size > 0) {
      // The offset first: reserving may move the buffer.
      const size_t at = reserveBytes(sink->memory, size);
      memcpy(sink->memory->data + at, data, size);
    }
    return;
  }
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

constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};

// Closes the open IDAT chunk. In memory its CRC is left to finishCrcs, which
// takes the chunks on several threads once the file is complete.
void flushIdat(png_sink_t* sink) {
  if (sink->held == 0) return;
  if (sink->memory != nullptr) {
    png_memory_t* memory = sink->memory;
    reserveBytes(memory, 4);
    putU32(memory->data + sink->chunk, static_cast<uint32_t>(sink->held));
    memcpy(memory->data + sink->chunk + 4, kIdat, sizeof kIdat);
    memory->idatChunks.push_back(sink->chunk);
    sink->held = 0;
    return;
  }
  uint8_t* chunk = sink->idat.data();
  putU32(chunk, static_cast<uint32_t>(sink->held));
  memcpy(chunk + 4, kIdat, sizeof kIdat);
  putU32(chunk + 8 + sink->held, static_cast<uint32_t>(crc32(0, chunk + 4, static_cast<uInt>(4 + sink->held))));
  putBytes(sink, chunk, 12 + sink->held);
  sink->held = 0;
}

void putIdat(png_sink_t* sink, const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t take = std::min(size, kIdatSize - sink->held);
    if (sink->memory != nullptr) {
      if (sink->held == 0) sink->chunk = reserveBytes(sink->memory, 8);
      const size_t at = reserveBytes(sink->memory, take);
      memcpy(sink->memory->data + at, data, take);
    } else {
      memcpy(sink->idat.data() + 8 + sink->held, data, take);
    }
    sink->held += take;
    data += take;
    size -= take;
    if (sink->held == kIdatSize) flushIdat(sink);
  }
}

// Chunks whose CRCs one thread takes: 1 MiB of data.
constexpr size_t kCrcChunksPerTask = (size_t{1} << 20) / kIdatSize;

// The CRC of every IDAT chunk in memory, each chunk on its own.
void finishCrcs(png_memory_t* memory) {
  const std::vector<size_t>& chunks = memory->idatChunks;
  const int threads = threads_for(chunks.size(), kCrcChunksPerTask);
  parallel_for_ranges(chunks.size(), kCrcChunksPerTask, threads, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end; ++i) {
      uint8_t* chunk = memory->data + chunks[i];
      const size_t length = (size_t{chunk[0]} << 24) | (size_t{chunk[1]} << 16) | (size_t{chunk[2]} << 8) | chunk[3];
      putU32(chunk + 8 + length, static_cast<uint32_t>(crc32(0, chunk + 4, static_cast<uInt>(4 + length))));
    }
  });
}

// Sends a deflated piece or unit after those before it.
void emitPiece(png_sink_t* sink, const piece_out_t& piece) {
  putIdat(sink, piece.bytes.data(), piece.size);
  sink->adler = adler32_combine(sink->adler, piece.adler, static_cast<z_off_t>(piece.length));
}

uint64_t pieceBegin(const png_layout_t& L, uint64_t k) { return k * L.pieceSize; }
uint64_t pieceEnd(const png_layout_t& L, uint64_t k) { return std::min<uint64_t>((k + 1) * L.pieceSize, L.total); }

// One unit of the file, in stream order: a piece, or pieces that deflated to
// little, joined and deflated again as one.
struct unit_t {
  uint64_t first = 0;          // first piece
  uint64_t last = 0;           // last piece
  bool joined = false;         // deflated again into `out`; else piece `first`'s own output is sent
  piece_out_t out;             // a joined unit's output
  std::exception_ptr failure;  // a piece that failed stops the file here
};

// The pieces on their way through the rounds of a team: round r deflates
// batch r and the units the plan after round r - 1 joined, while worker 0
// sends every unit finished before the round. A piece of batch r is planned
// into its unit after round r or, as the last of its batch, after round
// r + 1; sent in the round after, or in the one after that when a joined
// unit comes before it: its slot is free again for batch r + 4.
struct piece_pipeline_t {
  uint64_t pieces = 0;             // in the stream
  uint64_t batch = 0;              // pieces deflated in the next round
  std::vector<piece_out_t> slots;  // piece k's output in slot k % their count
  std::deque<unit_t> units;        // planned, not yet sent
  std::vector<unit_t*> joins;      // units of the last plan, deflated again this round
  piece_joiner_t joiner;           // the open unit
  bool planned = false;            // every piece is in a unit, or one failed
  std::exception_ptr failure;      // the first failure in stream order, met where it was to be sent
  std::atomic<bool> stop{false};   // pieces deflated from now on are not needed
};

piece_out_t& slotOf(piece_pipeline_t* pipe, uint64_t k) { return pipe->slots[k % pipe->slots.size()]; }

// Worker 0's share of a round: sends the units before the first one still
// to be joined, in order, up to the first failure.
size_t sendFinishedUnits(piece_pipeline_t* pipe, png_sink_t* sink) {
  const unit_t* waiting = pipe->joins.empty() ? nullptr : pipe->joins.front();
  size_t sent = 0;
  for (const unit_t& unit : pipe->units) {
    if (&unit == waiting || pipe->failure || sink->failed) break;
    const piece_out_t& out = unit.joined ? unit.out : slotOf(pipe, unit.first);
    pipe->failure = unit.failure ? unit.failure : out.failure;
    if (pipe->failure) break;
    emitPiece(sink, out);
    ++sent;
  }
  if (pipe->failure || sink->failed) pipe->stop.store(true, std::memory_order_relaxed);
  return sent;
}

// Appends the unit of pieces [first, last]; one of several is deflated
// again, as one, in the next round (into `joins`).
void addUnit(piece_pipeline_t* pipe, uint64_t first, uint64_t last, std::vector<unit_t*>* joins) {
  unit_t unit;
  unit.first = first;
  unit.last = last;
  unit.joined = first < last;
  pipe->units.push_back(std::move(unit));
  if (pipe->units.back().joined) joins->push_back(&pipe->units.back());
}

// The hand-off after the round that deflated pieces [first, end): they go
// into units in stream order, from what they deflated to. A unit of one
// piece is sent from its slot; a unit of several is deflated again in the
// next round. The last piece of the batch stays in the open unit until the
// next batch shows whether the unit ends after it.
void planUnits(piece_pipeline_t* pipe, uint64_t first, uint64_t end) {
  std::vector<unit_t*> joins;
  for (uint64_t k = first; k < end && !pipe->planned; ++k) {
    const piece_out_t& out = slotOf(pipe, k);
    if (out.failure) {
      unit_t failed;
      failed.failure = out.failure;
      pipe->units.push_back(std::move(failed));
      pipe->planned = true;
      break;
    }
    uint64_t unitFirst = 0;
    if (joinPiece(&pipe->joiner, k, out.length, out.size, &unitFirst)) addUnit(pipe, unitFirst, k - 1, &joins);
    if (k + 1 == pipe->pieces) {
      addUnit(pipe, lastUnit(pipe->joiner), k, &joins);
      pipe->planned = true;
    }
  }
  pipe->joins = std::move(joins);
}

// The plain loop the rounds of sendPieces share out: each unit is sent as
// soon as it closes.
void sendPiecesInOrder(gdImagePtr img, const png_layout_t& L, png_sink_t* sink, uint64_t pieces, bool choose) {
  piece_coder_t coder;
  piece_out_t held, piece, joined;  // held: the first piece of the open unit
  piece_joiner_t joiner;
  auto sendUnit = [&](uint64_t first, uint64_t last) {
    if (first == last) {
      emitPiece(sink, held);
      return;
    }
    deflatePiece(img, L, pieceBegin(L, first), pieceEnd(L, last), false, &coder, &joined);
    emitPiece(sink, joined);
  };
  for (uint64_t k = 0; k < pieces && !sink->failed; ++k) {
    check_cancel();
    deflatePiece(img, L, pieceBegin(L, k), pieceEnd(L, k), choose, &coder, &piece);
    uint64_t first = 0;
    if (joinPiece(&joiner, k, piece.length, piece.size, &first)) sendUnit(first, k - 1);
    if (lastUnit(joiner) == k) std::swap(held, piece);
  }
  if (!sink->failed) sendUnit(lastUnit(joiner), pieces - 1);
}

// One round: worker 0 first sends what earlier rounds finished, then every
// worker deflates the units joined after the last round and pieces [first,
// first + count) of the batch. Returns the units sent.
size_t runRound(gdImagePtr img, const png_layout_t& L, png_sink_t* sink, piece_pipeline_t* pipe,
                std::vector<piece_coder_t>* coders, bool choose, uint64_t first, uint64_t count) {
  // Between rounds nothing is in flight: the place to stop a run.
  check_cancel();
  const uint64_t jobs = pipe->joins.size() + count;
  std::atomic<uint64_t> next{0};
  size_t sent = 0;
  const uint64_t team = std::min<uint64_t>(coders->size(), std::max<uint64_t>(jobs, 1));
  run_team(static_cast<int>(team), [&](int worker) {
    if (worker == 0) sent = sendFinishedUnits(pipe, sink);
    piece_coder_t* coder = &(*coders)[static_cast<size_t>(worker)];
    for (uint64_t j = next.fetch_add(1, std::memory_order_relaxed); j < jobs;
         j = next.fetch_add(1, std::memory_order_relaxed)) {
      // Once the file has stopped, nothing deflated now is sent.
      if (pipe->stop.load(std::memory_order_relaxed)) continue;
      if (j < pipe->joins.size()) {
        unit_t* unit = pipe->joins[j];
        deflatePieceCaught(img, L, pieceBegin(L, unit->first), pieceEnd(L, unit->last), false, coder, &unit->out);
      } else {
        const uint64_t k = first + (j - pipe->joins.size());
        deflatePieceCaught(img, L, pieceBegin(L, k), pieceEnd(L, k), choose, coder, &slotOf(pipe, k));
      }
    }
  });
  return sent;
}

// Deflates and sends every piece in order; raises the first failure in
// stream order.
void sendPieces(gdImagePtr img, const png_layout_t& L, png_sink_t* sink) {
  const uint64_t pieces = (L.total + L.pieceSize - 1) / L.pieceSize;
  const bool choose = pieces > 1;
  const int threads = pieces < 2 ? 1 : threads_for(pieces, 1);
  if (threads == 1) {
    sendPiecesInOrder(img, L, sink, pieces, choose);
    return;
  }

  // A whole number of rounds of pieces for the threads, so that no batch
  // ends with most of them waiting at its barrier. A batch whose pieces
  // deflated to less than kBatchBytes is followed by one twice as large, up
  // to kMostBatchPieces: where pieces deflate to little they are joined, and
  // each joined unit takes one thread for as long as several pieces take;
  // more pieces in the round keep the other threads busy meanwhile. The
  // file does not depend on the batches.
  const uint64_t team = static_cast<uint64_t>(threads);
  const uint64_t batchBytes = atPieceScale(kBatchBytes);
  const uint64_t wanted = std::max<uint64_t>(team, batchBytes / L.pieceSize);
  const uint64_t base = std::min<uint64_t>((wanted + team - 1) / team * team, pieces);
  const uint64_t most = std::max(base, std::min<uint64_t>((kMostBatchPieces + team - 1) / team * team, pieces));
  piece_pipeline_t pipe;
  pipe.pieces = pieces;
  pipe.batch = base;
  // Batches of at most `most` pieces: piece k + 4 * most is at least four
  // batches after piece k.
  pipe.slots.resize(static_cast<size_t>(4 * most));
  uint64_t first = 0;
  std::vector<piece_coder_t> coders(static_cast<size_t>(threads));
  // Round r: worker 0 first sends what rounds before r finished, while every
  // worker deflates the units joined after round r - 1 and then batch r.
  // The round ends when all of them are done; between rounds the calling
  // thread plans batch r's units (the hand-off), so the round after sees
  // them complete, and a slot is refilled only after its unit was sent.
  for (;;) {
    const uint64_t end = pipe.planned ? first : std::min(first + pipe.batch, pieces);
    if (first == end && pipe.units.empty()) break;
    const size_t sent = runRound(img, L, sink, &pipe, &coders, choose, first, end - first);
    if (pipe.failure || sink->failed) break;
    pipe.units.erase(pipe.units.begin(), pipe.units.begin() + static_cast<std::ptrdiff_t>(sent));
    uint64_t deflated = 0;
    for (uint64_t k = first; k < end; ++k) deflated += slotOf(&pipe, k).size;
    planUnits(&pipe, first, end);
    pipe.batch = deflated < batchBytes ? std::min(2 * pipe.batch, most) : base;
    first = end;
  }
  if (pipe.failure) std::rethrow_exception(pipe.failure);
}

bool writeThroughLibgd(gdImagePtr img, png_sink_t* sink) {
  int size = 0;
  std::unique_ptr<void, free_with<gdFree>> png(gdImagePngPtr(img, &size));
  if (png == nullptr || size <= 0) encodeFailed();
  putBytes(sink, static_cast<const uint8_t*>(png.get()), static_cast<size_t>(size));
  return !sink->failed;
}

bool writeTo(gdImagePtr img, png_sink_t* sink) {
  png_layout_t L;
  if (!planImage(img, &L) || samplesOutsidePalette(img, L.palette)) return writeThroughLibgd(img, sink);

  // Signature, IHDR, PLTE, tRNS and pHYs, in libgd's order.
  std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t ihdr[13];
  putU32(ihdr, static_cast<uint32_t>(L.width));
  putU32(ihdr + 4, static_cast<uint32_t>(L.height));
  ihdr[8] = static_cast<uint8_t>(L.palette.depth);
  ihdr[9] = 3;  // palette
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = L.interlaced ? 1 : 0;
  appendChunk(&head, "IHDR", ihdr, sizeof ihdr);
  appendChunk(&head, "PLTE", L.palette.entries, static_cast<size_t>(L.palette.colors) * 3);
  if (L.palette.alphaCount > 0) appendChunk(&head, "tRNS", L.palette.alpha, static_cast<size_t>(L.palette.alphaCount));
  uint8_t phys[9];
  putU32(phys, L.resolution[0]);
  putU32(phys + 4, L.resolution[1]);
  phys[8] = 1;  // per metre
  appendChunk(&head, "pHYs", phys, sizeof phys);

  L.pieceSize = choosePieceSize(img, L.total);

  if (sink->memory == nullptr) sink->idat.resize(12 + kIdatSize);
  putBytes(sink, head.data(), head.size());
  uint8_t zlib[2];
  zlibHeader(L.total, L.windowBits, zlib);
  putIdat(sink, zlib, sizeof zlib);

  sendPieces(img, L, sink);
  uint8_t trailer[4];
  putU32(trailer, static_cast<uint32_t>(sink->adler));
  putIdat(sink, trailer, sizeof trailer);
  flushIdat(sink);
  std::vector<uint8_t> end;
  appendChunk(&end, "IEND", nullptr, 0);
  putBytes(sink, end.data(), end.size());
  if (sink->memory != nullptr) finishCrcs(sink->memory);
  return !sink->failed;
}

}  // namespace

bool writePng(gdImagePtr img, FILE* out) {
  png_sink_t sink;
  sink.out = out;
  return writeTo(img, &sink);
}

unsigned char* writePngToMemory(gdImagePtr img, size_t* size) {
  png_memory_t memory;
  png_sink_t sink;
  sink.memory = &memory;
  writeTo(img, &sink);
  *size = memory.size;
  unsigned char* bytes = memory.data;
  memory.data = nullptr;
  return bytes;
}
