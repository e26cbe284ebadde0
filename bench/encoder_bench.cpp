// PNG encoding: libgd's writer against ours on one thread and on every
// thread, for the picture of a 100,000 x 200 table at 2 x 2 cells
// (400 x 200,000 pixels), for a small one, and for the picture of a
// 10,000 x 1,000 table at one pixel per cell (1,000 x 10,000 pixels), where
// zlib's default strategy (libgd's) is at its slowest.
#include <benchmark/benchmark.h>
#include <gd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "foundation/threads.h"
#include "image/pngwrite.h"

namespace {

struct image_deleter {
  void operator()(gdImagePtr img) const { gdImageDestroy(img); }
};
using image_ptr = std::unique_ptr<gdImage, image_deleter>;

// 69 entries (the five fixed ones and 64 ramp colours); cells of cell x cell
// pixels of random ramp entries, as a table of noisy values draws.
image_ptr heatmap(int width, int height, int cell = 2) {
  image_ptr img(gdImageCreate(width, height));
  for (int i = 0; i < 5; ++i) gdImageColorAllocate(img.get(), 255 - 60 * i, 255 - 60 * i, 255 - 60 * i);
  for (int i = 0; i < 64; ++i) gdImageColorAllocate(img.get(), 4 * i, 0, 255 - 4 * i);
  std::mt19937 random(42);
  for (int y = 0; y < height; y += cell)
    for (int x = 0; x < width; x += cell) {
      unsigned char entry = static_cast<unsigned char>(5 + random() % 64);
      // At one pixel per cell, the colours of bench_gen_table's values: most
      // fall on eight ramp entries, 1 % are missing.
      const unsigned draw = static_cast<unsigned>(random() % 100);
      if (cell == 1 && draw < 1) entry = 4;
      if (cell == 1 && draw >= 25) entry = static_cast<unsigned char>(33 + std::min(random() % 8, random() % 8));
      for (int dy = 0; dy < cell && y + dy < height; ++dy)
        for (int dx = 0; dx < cell && x + dx < width; ++dx) img->pixels[y + dy][x + dx] = entry;
    }
  return img;
}

// The picture of one pixel per cell is asked for by this height.
constexpr int64_t kOnePixelCells = 10000;

// 400 pixels wide (48 for the small picture, 1,000 at one pixel per cell) and
// `height` high; built once.
gdImagePtr picture(int64_t height) {
  static std::map<int64_t, image_ptr> pictures;
  image_ptr& img = pictures[height];
  if (img == nullptr)
    img = height == kOnePixelCells ? heatmap(1000, static_cast<int>(height), 1)
                                   : heatmap(height == 48 ? 48 : 400, static_cast<int>(height));
  return img.get();
}

void BM_Libgd(benchmark::State& state) {
  gdImagePtr img = picture(state.range(0));
  int size = 0;
  for (auto _ : state) {
    void* png = gdImagePngPtr(img, &size);
    benchmark::DoNotOptimize(png);
    gdFree(png);
  }
  state.counters["bytes"] = size;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img->sx) * img->sy);
}

// Ours, into a null stream: state.range(1) threads, 0 for every thread.
void BM_Ours(benchmark::State& state) {
  gdImagePtr img = picture(state.range(0));
  set_thread_count(static_cast<int>(state.range(1)));
  FILE* sink = fopen("/dev/null", "w");
  for (auto _ : state) {
    if (!writePng(img, sink)) state.SkipWithError("encoding failed");
  }
  long size = 0;
  {
    FILE* counted = tmpfile();
    writePng(img, counted);
    size = ftell(counted);
    fclose(counted);
  }
  fclose(sink);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["threads"] = thread_count();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img->sx) * img->sy);
  set_thread_count(0);
}

BENCHMARK(BM_Libgd)->Arg(200000)->Arg(48)->Arg(kOnePixelCells)->Unit(benchmark::kMillisecond);
// Where threads start to pay: pictures of 2, 4, 8 and 16 pieces (327 rows of
// 401 stream bytes make a piece).
BENCHMARK(BM_Ours)
    ->Args({654, 1})
    ->Args({654, 0})
    ->Args({1308, 1})
    ->Args({1308, 0})
    ->Args({2616, 1})
    ->Args({2616, 0})
    ->Args({5232, 1})
    ->Args({5232, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)
    ->Args({200000, 1})
    ->Args({200000, 2})
    ->Args({200000, 4})
    ->Args({200000, 0})
    ->Args({48, 1})
    ->Args({48, 0})
    ->Unit(benchmark::kMillisecond);
// One pixel per cell: pieces take Z_RLE, which their samples show to be
// smaller there, at a tenth of the default strategy's time.
BENCHMARK(BM_Ours)
    ->Args({kOnePixelCells, 1})
    ->Args({kOnePixelCells, 2})
    ->Args({kOnePixelCells, 4})
    ->Args({kOnePixelCells, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
