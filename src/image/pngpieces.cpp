#include "image/pngpieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"

namespace {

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
// Sampled pixels for each thread that shares out the guess (see
// estimatedDeflatedBytes): 2^18 take about 0.4 ms on one thread, and the
// guess of a 20-megapixel picture 30 ms.
constexpr size_t kParallelGuessPixels = size_t{1} << 18;

// One block of kSampleRows rows in kSampleEvery is costed, and the sum scaled
// up: the guess needs no more, and costing every row of a large picture
// takes as long as a tenth of its deflating on one thread.
constexpr int kSampleRows = 16;
constexpr int kSampleEvery = 4;

// A piece's strategy sample: two lines of the stream and a little more, at
// the middle of the piece, primed with the line before them, so that the
// default strategy finds a row that repeats the one above (cells two pixels
// high or more) as it would in the piece. About 3 % of a 64 KiB piece of a
// picture 1,000 pixels wide; wider lines than kMaxSampledLine are not
// sampled (their pictures take the default strategy)...
constexpr uint64_t kSampleMargin = 512;
constexpr size_t kMaxSampledLine = size_t{8} << 10;
// ...nor pieces shorter than this many samples.
constexpr uint64_t kSamplesPerPiece = 8;
// A piece is dense when it deflates to at least 1 / kDenseRatio of its
// stream: heatmaps deflate at 2:1 to 10:1, a blank canvas at 1000:1.
constexpr uint64_t kDenseRatio = 32;
// A piece is blank when it deflates to at most 1 / kBlankRatio of its
// stream.
constexpr uint64_t kBlankRatio = 512;
// How much smaller Z_RLE's sample must be: on pictures of one pixel per cell
// it is 5 to 17 % smaller.
constexpr double kRleMargin = 0.97;
// A sample deflates poorly when the default strategy leaves at least
// 1 / kPoorRatio of it: pictures of one pixel per cell leave a half or more,
// those of larger cells a tenth or less.
constexpr uint64_t kPoorRatio = 4;
// How much less well than its sample a piece may deflate with Z_RLE and
// keep it: a sample of a one-pixel-per-cell picture deflates to within 20 %
// of the piece's share either way, a blank one to a fiftieth of what the
// cells beside it take.
constexpr double kRleTolerance = 2.0;

// A rough, deterministic guess of the deflated size of some rows. Where a
// row repeats the one above for 3 pixels or more, deflate sends a match: two
// bytes for every 258 pixels (its longest match). Elsewhere it costs about a
// byte for each run of one colour. It only has to be right within a factor
// of two or so: pieces that deflate to less than it says are joined again.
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

uint64_t estimatedDeflatedBytes(gdImagePtr img) {
  const int width = img->sx, height = img->sy;
  const int blocks = (height + kSampleRows - 1) / kSampleRows;
  const int step = blocks >= 4 * kSampleEvery ? kSampleEvery : 1;
  const int sampled = (blocks + step - 1) / step;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height) / static_cast<size_t>(step);
  const int threads = threads_for(pixels, kParallelGuessPixels);
  std::vector<uint64_t> costs(static_cast<size_t>(sampled), 0);
  parallel_for(costs.size(), threads, [&](size_t i, int) {
    const int first = static_cast<int>(i) * step * kSampleRows;
    costs[i] = rowsCost(img, width, first, std::min(height, first + kSampleRows));
  });
  uint64_t cost = 0;
  for (uint64_t c : costs) cost += c;
  return cost * static_cast<uint64_t>(step);
}

// Set by tests only, before a picture is written.
std::atomic<int> pieceScale{0};

}  // namespace

void set_png_piece_scale(int shift) {
  pieceScale.store(std::clamp(shift, 0, kMaxPieceScale), std::memory_order_relaxed);
}

uint64_t atPieceScale(uint64_t bytes) {
  return std::max<uint64_t>(1, bytes >> pieceScale.load(std::memory_order_relaxed));
}

// The smallest power-of-two multiple of kMinPieceSize whose pieces are
// expected to deflate to kMinDeflatedPiece, at most kMaxPieceSize; a stream
// of at most kPngPieceSize, or one shorter than the size found, is one piece.
uint64_t choosePieceSize(gdImagePtr img, uint64_t total) {
  if (total <= atPieceScale(kPngPieceSize)) return total;
  const uint64_t estimate = std::max<uint64_t>(1, estimatedDeflatedBytes(img));
  const uint64_t largest = atPieceScale(kMaxPieceSize);
  const uint64_t enough = atPieceScale(kMinDeflatedPiece);
  // At most about kMostPieces pieces: each piece primes deflate with the
  // 32 KiB before it, work that a large picture need not repeat so often.
  uint64_t size = atPieceScale(kMinPieceSize);
  while (size < largest && total / size > kMostPieces) size *= 2;
  // estimate * size / total < enough, without overflow
  while (size < largest && static_cast<double>(estimate) * static_cast<double>(size) <
                               static_cast<double>(enough) * static_cast<double>(total))
    size *= 2;
  return std::min(size, total);
}

bool joinPiece(piece_joiner_t* joiner, uint64_t k, uint64_t length, uint64_t bytes, uint64_t* first) {
  const bool dense = bytes * kDenseRatio >= length;
  const bool blank = bytes * kBlankRatio <= length;
  const bool ends = joiner->open && ((joiner->bytes >= atPieceScale(kPngUnitBytes) && joiner->lastDense && dense) ||
                                     (joiner->length >= atPieceScale(kPngBlankUnit) && joiner->lastBlank && blank) ||
                                     joiner->length + length > atPieceScale(kPngUnitStream));
  if (ends) *first = joiner->first;
  if (ends || !joiner->open) *joiner = {k, 0, 0, false, false, true};
  joiner->bytes += bytes;
  joiner->length += length;
  joiner->lastDense = dense;
  joiner->lastBlank = blank;
  return ends;
}

uint64_t lastUnit(const piece_joiner_t& joiner) { return joiner.first; }

bool pieceSample(uint64_t begin, uint64_t end, size_t line, uint64_t* sampleBegin, uint64_t* sampleEnd,
                 size_t* primed) {
  if (line > kMaxSampledLine) return false;
  const uint64_t margin = atPieceScale(kSampleMargin);
  const uint64_t length = 2 * static_cast<uint64_t>(line) + margin;
  if (end - begin < kSamplesPerPiece * length) return false;
  *sampleBegin = begin + (end - begin - length) / 2;
  *sampleEnd = *sampleBegin + length;
  *primed = static_cast<size_t>(std::min<uint64_t>(*sampleBegin, line + margin));
  return true;
}

bool rleWins(size_t rle, size_t full, uint64_t sampled) {
  return static_cast<double>(rle) <= kRleMargin * static_cast<double>(full) && full * kPoorRatio >= sampled;
}

bool rleKept(uint64_t rle, uint64_t length, uint64_t full, uint64_t sampled) {
  // rle / length <= kRleTolerance * full / sampled, in floating point: the
  // products of sizes may pass 64 bits.
  return static_cast<double>(rle) * static_cast<double>(sampled) <=
         kRleTolerance * static_cast<double>(full) * static_cast<double>(length);
}
