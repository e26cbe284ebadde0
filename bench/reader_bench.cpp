#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/threads.h"
#include "input/rdb-matrix.h"
#include "matrix_text.h"

namespace {

// HEATLOOM_BENCH_ONE_ARENA=1 gives the heap the one arena the program uses
// under an address-space limit, so that both modes can be compared.
const bool one_arena = [] {
  const char* value = getenv("HEATLOOM_BENCH_ONE_ARENA");
  bool set = value != nullptr && value[0] == '1';
  if (set) mallopt(M_ARENA_MAX, 1);
  return set;
}();

// The generated table with every value written with an exponent (7.15 as
// 7.15e-3), so that no field takes the short-decimal path.
long write_exponent_text(int rows, int cols, FILE* out) {
  FILE* plain = tmpfile();
  write_matrix_text(rows, cols, plain);
  rewind(plain);
  std::string text;
  for (int c; (c = fgetc(plain)) != EOF;) {
    text += static_cast<char>(c);
    // A value is d.dd after a tab; the row names hold no point.
    size_t n = text.size();
    if (n >= 5 && text[n - 3] == '.' && text[n - 4] >= '0' && text[n - 4] <= '9' && text[n - 5] == '\t') text += "e-3";
  }
  fclose(plain);
  return static_cast<long>(fwrite(text.data(), 1, text.size(), out));
}

// Reads a generated rows x 200 matrix from a temporary file per iteration,
// on range(1) threads (0: every core).
void read_matrix(benchmark::State& state, long (*write)(int, int, FILE*)) {
  const int rows = static_cast<int>(state.range(0));
  const int cols = 200;
  set_thread_count(static_cast<int>(state.range(1)));
  FILE* file = tmpfile();
  long bytes = write(rows, cols, file);
  for (auto _ : state) {
    rewind(file);
    rdb_matrix_ptr matrix(read_rdb_matrix_wmissing(FALSE, file, -1, -1, -1, -1));
    benchmark::DoNotOptimize(matrix.get());
  }
  fclose(file);
  set_thread_count(0);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(rows) * cols, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadMatrix(benchmark::State& state) { read_matrix(state, write_matrix_text); }
void BM_ReadMatrixExponents(benchmark::State& state) { read_matrix(state, write_exponent_text); }

BENCHMARK(BM_ReadMatrix)
    ->ArgNames({"rows", "threads"})
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMatrixExponents)
    ->ArgNames({"rows", "threads"})
    ->ArgsProduct({{10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
