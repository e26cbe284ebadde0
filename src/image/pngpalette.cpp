#include "image/pngpalette.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>

#include "foundation/parallel.h"
#include "foundation/threads.h"

namespace {

// Pixels from which the palette check is shared out. It runs at about ten
// pixels a nanosecond (0.3 % of encoding on one thread), so below 4 Mpx
// (0.4 ms) it is done before threads could help.
constexpr size_t kParallelCheckPixels = size_t{1} << 22;

// The PNG sample libpng packs from an 8-bit value: at one bit any value but
// 0 is 1, at two and four bits the low bits are kept.
uint8_t packedSample(int value, int depth) {
  if (depth == 1) return value != 0 ? 1 : 0;
  if (depth == 8) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(value & ((1 << depth) - 1));
}

// Whether pixel rows [begin, end) hold a value whose sample is not a
// palette entry.
bool rowsOutsidePalette(gdImagePtr img, const png_palette_t& P, const bool* bad, int begin, int end) {
  const int width = img->sx;
  if (P.identity) {
    // Only values from the entry count up are bad: a maximum vectorises.
    unsigned char highest = 0;
    for (int y = begin; y < end; ++y) {
      const unsigned char* row = img->pixels[y];
#pragma omp simd reduction(max : highest)
      for (int x = 0; x < width; ++x) highest = row[x] > highest ? row[x] : highest;
    }
    return highest >= P.colors;
  }
  bool found = false;
  for (int y = begin; y < end && !found; ++y) {
    const unsigned char* row = img->pixels[y];
    for (int x = 0; x < width; ++x) found |= bad[row[x]];
  }
  return found;
}

}  // namespace

bool planPalette(gdImagePtr img, png_palette_t* palette) {
  png_palette_t& P = *palette;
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
        P.alpha[low] = static_cast<uint8_t>(255u - ((a << 1) + (static_cast<uint32_t>(img->alpha[i] >> 6))));
        mapping[i] = low++;
      } else {
        mapping[i] = high--;
      }
    }
    P.alphaCount = translucent;
  }
  for (int i = 0; i < total; ++i) {
    if (mapping[i] < 0) continue;
    uint8_t* entry = P.entries + size_t{3} * static_cast<size_t>(mapping[i]);
    entry[0] = static_cast<uint8_t>(img->red[i]);
    entry[1] = static_cast<uint8_t>(img->green[i]);
    entry[2] = static_cast<uint8_t>(img->blue[i]);
  }
  P.colors = colors;
  P.depth = colors <= 2 ? 1 : colors <= 4 ? 2 : colors <= 16 ? 4 : 8;
  // A remapped pixel of a value without an entry is written as 255.
  for (int v = 0; v < 256; ++v) P.sample[v] = packedSample(remap ? (mapping[v] < 0 ? 255 : mapping[v]) : v, P.depth);
  P.identity = !remap && P.depth == 8;
  return true;
}

bool samplesOutsidePalette(gdImagePtr img, const png_palette_t& P) {
  bool bad[256];
  bool any = false;
  for (int v = 0; v < 256; ++v) {
    bad[v] = P.sample[v] >= P.colors;
    any |= bad[v];
  }
  if (!any) return false;
  const int threads = threads_for(static_cast<size_t>(img->sx) * static_cast<size_t>(img->sy), kParallelCheckPixels);
  if (threads == 1) return rowsOutsidePalette(img, P, bad, 0, img->sy);
  std::atomic<bool> found{false};
  // Blocks of 64 rows; the answer is one flag, whatever the order.
  const size_t blocks = static_cast<size_t>(img->sy + 63) / 64;
  parallel_for(blocks, threads, [&](size_t b, int) {
    const int first = static_cast<int>(b) * 64;
    if (!found.load(std::memory_order_relaxed) && rowsOutsidePalette(img, P, bad, first, std::min(img->sy, first + 64)))
      found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}
