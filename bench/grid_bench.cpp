// The value range (with and without trimming), the transforms and the cell
// grid, at one thread and at every core (the last argument: 1 or 0 = all).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "colour/colors.h"
#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "image/cellgrid.h"
#include "image/locations.h"
#include "image/matrixinfo.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// rows x cols values 0.00 to 9.99 as the generated tables hold them, one in
// 50 missing.
matrix_ptr make_matrix(int rows, int cols) {
  matrix_ptr matrix(allocate_matrix(rows, cols));
  std::mt19937 rng(42);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const unsigned r = rng();
      matrix->rows[i]->items[j] = r % 50 == 0 ? std::nan("") : static_cast<double>(r / 50 % 1000) / 100.0;
    }
  }
  return matrix;
}

std::vector<double*> row_pointers(MATRIX_T* matrix) {
  std::vector<double*> rows;
  for (int i = 0; i < matrix->num_rows; ++i) rows.push_back(matrix->rows[i]->items);
  return rows;
}

// Arguments: rows, columns, trimming percentage, threads.
void BM_Range(benchmark::State& state) {
  matrix_ptr matrix = make_matrix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<double*> rows = row_pointers(matrix.get());
  set_thread_count(static_cast<int>(state.range(3)));
  for (auto _ : state) {
    double min, max;
    find_rawmatrix_min_and_max(rows.data(), matrix->num_rows, matrix->num_cols, static_cast<double>(state.range(2)),
                               &min, &max);
    benchmark::DoNotOptimize(min);
    benchmark::DoNotOptimize(max);
  }
  set_thread_count(0);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Range)
    ->ArgsProduct({{1000, 100000}, {200}, {0, 5}, {1, 0}})
    ->Args({100, 200, 0, 0})
    ->Args({300, 200, 0, 0})
    ->Args({1000, 200, 0, 0})
    ->Args({100, 200, 0, 1})
    ->Args({300, 200, 0, 1})
    ->Unit(benchmark::kMillisecond);

// Arguments: rows, columns, threads. The logarithm of fresh positive values
// each time (the copy is not timed).
void BM_Log(benchmark::State& state) {
  matrix_ptr source = make_matrix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  matrix_ptr matrix = make_matrix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (int i = 0; i < source->num_rows; ++i)
    for (int j = 0; j < source->num_cols; ++j) source->rows[i]->items[j] += 1.0;
  set_thread_count(static_cast<int>(state.range(2)));
  for (auto _ : state) {
    state.PauseTiming();
    copy_matrix(source.get(), matrix.get());
    state.ResumeTiming();
    log_matrix(matrix.get());
    zero_mean_matrix_rows(matrix.get());
  }
  set_thread_count(0);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Log)->ArgsProduct({{50, 150, 500, 100000}, {200}, {1, 0}})->Unit(benchmark::kMillisecond);

// Arguments: rows, columns, cell size (square), ellipses, dividers, threads.
void BM_Grid(benchmark::State& state) {
  matrix_ptr matrix = make_matrix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  owned_plain<colorV_T> minColor(initColorVByName(blue)), maxColor(initColorVByName(red));
  owned_plain<colorV_T> background(initColorVByName(white)), missing(initColorVByName(grey));
  set_thread_count(static_cast<int>(state.range(5)));
  for (auto _ : state) {
    owned_plain<USED_T> region(initUsedRegion());
    owned_plain<MATRIXINFO_T> info(newMatrixInfo());
    info->numrows = info->rowsToUse = matrix->num_rows;
    info->numcols = info->colsToUse = matrix->num_cols;
    info->xblocksize = info->yblocksize = static_cast<int>(state.range(2));
    info->circles = state.range(3) != 0 ? TRUE : FALSE;
    info->matrix = matrix.get();
    info->usedRegion = region.get();
    image_ptr img(matrix2img(matrix.get(), 1.0, TRUE, state.range(4) != 0 ? TRUE : FALSE, FALSE, 0, 0, minColor.get(),
                             maxColor.get(), background.get(), missing.get(), 0, info.get(), nullptr));
    benchmark::DoNotOptimize(img.get());
  }
  set_thread_count(0);
}
BENCHMARK(BM_Grid)
    ->ArgsProduct({{400}, {400}, {10}, {0, 1}, {0, 1}, {1, 0}})
    ->ArgsProduct({{2000}, {50}, {4}, {0, 1}, {0}, {1, 0}})
    ->ArgsProduct({{10000}, {200}, {2}, {0}, {0, 1}, {1, 0}})
    ->ArgsProduct({{16, 32, 64}, {32}, {2}, {0}, {0}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// Arguments: width, height, how (0: gdImageCreate on the calling thread, 1:
// create_canvas with the rows allocated on a team), threads (0 = all). Only
// the first iteration of a process faults fresh pages in; later ones reuse
// what the previous image gave back, so run it alone with one iteration
// (--benchmark_filter=BM_Canvas/400/200000/1/0) to time a real run's canvas.
void BM_Canvas(benchmark::State& state) {
  const int sx = static_cast<int>(state.range(0)), sy = static_cast<int>(state.range(1));
  set_thread_count(static_cast<int>(state.range(3)));
  const int threads = thread_count();
  for (auto _ : state) {
    image_ptr img;
    if (state.range(2) == 0) {
      img.reset(gdImageCreate(sx, sy));
    } else {
      img.reset(create_canvas(sx, sy));
      gdImagePtr target = img.get();
      parallel_for_ranges(static_cast<size_t>(sy), 64, threads, [&](size_t begin, size_t end, int) {
        allocate_canvas_rows(target, static_cast<int>(begin), static_cast<int>(end) - 1);
      });
    }
    benchmark::DoNotOptimize(img->pixels[sy - 1][sx - 1]);
    state.PauseTiming();
    img.reset();
    state.ResumeTiming();
  }
  set_thread_count(0);
}
BENCHMARK(BM_Canvas)
    ->ArgsProduct({{400}, {200000}, {0, 1}, {1, 2, 4, 8, 0}})
    ->ArgsProduct({{4000}, {4000}, {0, 1}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
