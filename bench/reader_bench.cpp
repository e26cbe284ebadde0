#include <benchmark/benchmark.h>

#include <cstdio>

#include "input/rdb-matrix.h"
#include "matrix_text.h"

namespace {

// Reads a generated rows x 200 matrix from a temporary file per iteration.
void BM_ReadMatrix(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int cols = 200;
  FILE* file = tmpfile();
  long bytes = write_matrix_text(rows, cols, file);
  for (auto _ : state) {
    rewind(file);
    rdb_matrix_ptr matrix(read_rdb_matrix_wmissing(FALSE, file, -1, -1, -1, -1));
    benchmark::DoNotOptimize(matrix.get());
  }
  fclose(file);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(rows) * cols, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadMatrix)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
