// The value range of a matrix: the smallest and largest value, or the
// bounds left after trimming a percentage of the values from each end,
// found with a radix selection that picks what sorting would.
#include "foundation/valuerange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"

namespace {

// The largest finite single-precision magnitude: where the searches start.
constexpr double kSearchStart = 3.4028234663852886e38;

// Values per chunk when a pass over the matrix is shared out: whole rows
// are grouped until a chunk holds at least this many values, so the chunks
// depend on the matrix alone.
constexpr size_t kChunkValues = size_t{1} << 15;
// Below these sizes the scan and trimming run as plain loops on the calling
// thread. Each is about 0.2 ms of work on one thread (bench_grid: the scan
// 0.7 ns a value, trimming 1.9 ms for 200,000 values, most of it in the
// 2^16-bucket histograms that every thread clears and merges), several
// times what starting the threads costs on an idle machine.
constexpr size_t kParallelScanValues = size_t{1} << 18;
constexpr size_t kParallelTrimValues = size_t{1} << 20;

// Rows [begin, end) of one chunk.
struct row_chunk {
  size_t begin, end;
};

std::vector<row_chunk> row_chunks(size_t rows, size_t cols) {
  const size_t per_chunk = cols == 0 ? rows : std::max<size_t>(1, kChunkValues / cols);
  std::vector<row_chunk> chunks;
  for (size_t begin = 0; begin < rows; begin += per_chunk) chunks.push_back({begin, std::min(rows, begin + per_chunk)});
  return chunks;
}

}  // namespace

int simple_compare(const void* a, const void* b) {
  double x = *static_cast<const double*>(a);
  double y = *static_cast<const double*>(b);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

namespace {

struct value_range {
  double low, high;
};

// The first value of rows [begin, end) that compares equal to zero: the
// zero that a scan keeping the first of equal extremes ends on.
double first_zero(double** matrix, size_t begin, size_t end, size_t cols) {
  for (size_t i = begin; i < end; ++i)
    for (size_t j = 0; j < cols; ++j)
      if (matrix[i][j] == 0.0) return matrix[i][j];
  return 0.0;
}

// The scan over rows [begin, end): every value tested against both ends, so
// NaN never counts and the first of equal extremes stays. Four columns at a
// time keep four pairs of ends, so that no value waits for the one before
// it; only zeros compare equal with different bits, so an end that is zero
// is taken from the first zero in data order, as one pair would keep it.
value_range scan_rows(double** matrix, size_t begin, size_t end, size_t cols) {
  constexpr size_t kLanes = 4;
  double low[kLanes], high[kLanes];
  for (size_t k = 0; k < kLanes; ++k) {
    low[k] = kSearchStart;
    high[k] = -kSearchStart;
  }
  const size_t whole = cols - cols % kLanes;
  for (size_t i = begin; i < end; ++i) {
    const double* row = matrix[i];
    for (size_t j = 0; j < whole; j += kLanes) {
      for (size_t k = 0; k < kLanes; ++k) {
        const double value = row[j + k];
        low[k] = value < low[k] ? value : low[k];
        high[k] = value > high[k] ? value : high[k];
      }
    }
    for (size_t j = whole; j < cols; ++j) {
      const double value = row[j];
      low[0] = value < low[0] ? value : low[0];
      high[0] = value > high[0] ? value : high[0];
    }
  }
  value_range range{kSearchStart, -kSearchStart};
  for (size_t k = 0; k < kLanes; ++k) {
    if (low[k] < range.low) range.low = low[k];
    if (high[k] > range.high) range.high = high[k];
  }
  if (range.low == 0.0 || range.high == 0.0) {
    const double zero = first_zero(matrix, begin, end, cols);
    if (range.low == 0.0) range.low = zero;
    if (range.high == 0.0) range.high = zero;
  }
  return range;
}

// Trimming picks two order statistics by radix selection: a histogram of
// the top 16 bits of every present value finds the bucket holding each
// pick, only that bucket's values are gathered, and further 16-bit digits
// narrow them down until few enough are left for std::nth_element.
constexpr size_t kBuckets = size_t{1} << 16;
constexpr int kTopShift = 48;
constexpr size_t kDirectSelect = size_t{1} << 16;

// An unsigned key in the order of the values; -0.0 and 0.0 compare equal
// and share a key.
uint64_t order_key(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  if (value == 0.0) bits = 0;
  // Negative values have every bit flipped, the others only the sign bit.
  const uint64_t flip = static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63) | (uint64_t{1} << 63);
  return bits ^ flip;
}

// Present values per top digit. Counts are whole numbers, so their sum does
// not depend on how the chunks were shared out.
std::vector<size_t> top_digit_counts(double** matrix, const std::vector<row_chunk>& chunks, size_t cols, int threads) {
  // Worker w alone writes buckets [w * kBuckets, (w + 1) * kBuckets); they are
  // summed after the team has finished.
  std::vector<size_t> local(static_cast<size_t>(threads) * kBuckets, 0);
  parallel_for(chunks.size(), threads, [&](size_t c, int worker) {
    size_t* mine = local.data() + static_cast<size_t>(worker) * kBuckets;
    for (size_t i = chunks[c].begin; i < chunks[c].end; ++i) {
      for (size_t j = 0; j < cols; ++j) {
        const double value = matrix[i][j];
        if (!std::isnan(value)) ++mine[order_key(value) >> kTopShift];
      }
    }
  });
  std::vector<size_t> counts(kBuckets, 0);
  for (size_t t = 0; t < static_cast<size_t>(threads); ++t)
    for (size_t d = 0; d < kBuckets; ++d) counts[d] += local[t * kBuckets + d];
  return counts;
}

// The present values whose top digit is first or second, a list for each
// (one list when they are the same), in no particular order. One pass, each
// thread gathering into lists of its own.
std::vector<std::vector<double>> values_with_top_digits(double** matrix, const std::vector<row_chunk>& chunks,
                                                        size_t cols, int threads, uint64_t first, uint64_t second) {
  const size_t lists = first == second ? 1 : 2;
  // Worker w alone fills lists 2w and 2w + 1; they are joined afterwards.
  std::vector<std::vector<double>> local(static_cast<size_t>(threads) * 2);
  parallel_for(chunks.size(), threads, [&](size_t c, int worker) {
    std::vector<double>& mine_first = local[static_cast<size_t>(worker) * 2];
    std::vector<double>& mine_second = local[static_cast<size_t>(worker) * 2 + 1];
    for (size_t i = chunks[c].begin; i < chunks[c].end; ++i) {
      const double* row = matrix[i];
      for (size_t j = 0; j < cols; ++j) {
        const double value = row[j];
        if (std::isnan(value)) continue;
        const uint64_t digit = order_key(value) >> kTopShift;
        if (digit == first) {
          mine_first.push_back(value);
        } else if (digit == second) {
          mine_second.push_back(value);
        }
      }
    }
  });
  std::vector<std::vector<double>> values(lists);
  for (size_t d = 0; d < lists; ++d) {
    for (size_t t = 0; t < static_cast<size_t>(threads); ++t)
      values[d].insert(values[d].end(), local[t * 2 + d].begin(), local[t * 2 + d].end());
  }
  return values;
}

// The value of rank rank among values (0 the smallest), up to the sign of a
// zero, given that all of them share their top digit.
// A table in memory that its caller changes during the call may hold fewer
// such values than were counted: the pick is then one of those there are
// (NaN when there are none), never one beyond them.
double select_rank(std::vector<double>& values, size_t rank) {
  std::vector<size_t> sub(kBuckets);
  if (values.empty()) return std::nan("");
  if (rank >= values.size()) rank = values.size() - 1;
  for (int shift = kTopShift - 16; values.size() > kDirectSelect; shift -= 16) {
    if (shift < 0) return values[0];  // every bit agrees: one value
    std::fill(sub.begin(), sub.end(), 0);
    for (double value : values) ++sub[(order_key(value) >> shift) & (kBuckets - 1)];
    uint64_t next = 0;
    while (rank >= sub[next]) rank -= sub[next++];
    auto kept = std::remove_if(values.begin(), values.end(),
                               [&](double value) { return ((order_key(value) >> shift) & (kBuckets - 1)) != next; });
    values.erase(kept, values.end());
  }
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return values[rank];
}

// The value that sorting the present values with qsort and simple_compare
// leaves at index rank, given a value equal to it. Only zeros compare equal
// with different bits, and glibc's qsort is a stable merge sort: the zero at
// a rank is the one as many zeros into the data as the rank is past the
// negatives values.
double as_sorted(double picked, size_t rank, size_t negatives, double** matrix, size_t rows, size_t cols) {
  if (picked != 0.0) return picked;
  size_t zeros_before = rank - negatives;
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      if (matrix[i][j] == 0.0 && zeros_before-- == 0) return matrix[i][j];
  return picked;
}

}  // namespace

namespace {

// The smallest and largest present value, in one pass or in chunks joined in
// data order.
value_range data_range(double** matrix, size_t rows, size_t cols) {
  value_range range{kSearchStart, -kSearchStart};
  const int threads = threads_for(rows * cols, kParallelScanValues);
  if (threads == 1) {
    range = scan_rows(matrix, 0, rows, cols);
  } else {
    const std::vector<row_chunk> chunks = row_chunks(rows, cols);
    std::vector<value_range> parts(chunks.size());  // part c written by the worker given chunk c
    parallel_for(chunks.size(), threads,
                 [&](size_t c, int) { parts[c] = scan_rows(matrix, chunks[c].begin, chunks[c].end, cols); });
    // In data order with the scan's own tests: the first of equal extremes
    // (0.0 and -0.0) is kept, as in one pass.
    for (const value_range& part : parts) {
      if (part.low < range.low) range.low = part.low;
      if (part.high > range.high) range.high = part.high;
    }
  }
  if (verbosity > 2) warn("Minimum value is %.2f; maximum values is %.2f\n", range.low, range.high);
  return range;
}

// The values that sorting the present values would leave at ranks k and
// n - 1 - k, k being outliers percent of n rounded up: a histogram of the
// top 16 bits of each value's order key finds the digit of each rank, and a
// selection among the values of that digit the value itself.
value_range trimmed_range(double** matrix, size_t rows, size_t cols, double outliers) {
  const int threads = threads_for(rows * cols, kParallelTrimValues);
  const std::vector<row_chunk> chunks = row_chunks(rows, cols);
  const std::vector<size_t> counts = top_digit_counts(matrix, chunks, cols, threads);
  size_t n = 0;
  for (size_t count : counts) n += count;
  myassert(TRUE, n > 0, "No data found!!");
  // Negative values have the top digits below that of 0.0.
  size_t negatives = 0;
  for (uint64_t d = 0; d < order_key(0.0) >> kTopShift; ++d) negatives += counts[d];
  // The ranks to pick, each as its top digit and its rank among the values
  // of that digit.
  auto locate = [&counts](size_t rank) {
    uint64_t digit = 0;
    while (rank >= counts[digit]) rank -= counts[digit++];
    return std::pair<uint64_t, size_t>{digit, rank};
  };

  // k never exceeds ceil(n / 2) for a percentage up to 50, so both picks lie
  // inside the sorted values; they may cross, which is kept.
  size_t k = 0;
  if (n > 1) {
    double trim = std::ceil(static_cast<double>(n) * outliers / 100.0);
    k = trim < static_cast<double>(n) ? static_cast<size_t>(trim) : n - 1;
  }
  const size_t upper = n == 1 ? 0 : n - 1 - k;
  const auto [low_digit, low_rank] = locate(k);
  const auto [high_digit, high_rank] = locate(upper);
  std::vector<std::vector<double>> candidates =
      values_with_top_digits(matrix, chunks, cols, threads, low_digit, high_digit);
  // Selection narrows its list down: when both picks come from one list,
  // the second works on a copy.
  if (candidates.size() == 1 && upper != k) candidates.push_back(candidates[0]);
  const double low = as_sorted(select_rank(candidates[0], low_rank), k, negatives, matrix, rows, cols);
  const double high =
      upper == k ? low : as_sorted(select_rank(candidates[1], high_rank), upper, negatives, matrix, rows, cols);
  if (verbosity > 2) {
    const value_range range = scan_rows(matrix, 0, rows, cols);
    warn("Minimum value is %.2f; maximum value is %.2f; trimming outliers below %.2f and above %.2f\n",
         as_sorted(range.low, 0, negatives, matrix, rows, cols),
         as_sorted(range.high, n - 1, negatives, matrix, rows, cols), low, high);
  }
  return value_range{low, high};
}

}  // namespace

void find_rawmatrix_min_and_max(double** matrix, int num_rows, int num_cols, double outliers, double* min,
                                double* max) {
  myassert(TRUE, outliers >= 0.0 && outliers <= 50.0, "Invalid outliers value %f", outliers);
  const size_t rows = num_rows > 0 ? static_cast<size_t>(num_rows) : 0;
  const size_t cols = num_cols > 0 ? static_cast<size_t>(num_cols) : 0;
  const value_range range =
      outliers == 0.0 ? data_range(matrix, rows, cols) : trimmed_range(matrix, rows, cols, outliers);
  *min = range.low;
  *max = range.high;
}

double find_matrix_min(MATRIX_T* matrix) {
  double low = kSearchStart;
  for (int i = 0; i < matrix->num_rows; ++i)
    for (int j = 0; j < matrix->num_cols; ++j)
      if (matrix->rows[i]->items[j] < low) low = matrix->rows[i]->items[j];
  return low;
}

double find_matrix_max(MATRIX_T* matrix) {
  double high = -kSearchStart;
  for (int i = 0; i < matrix->num_rows; ++i)
    for (int j = 0; j < matrix->num_cols; ++j)
      if (matrix->rows[i]->items[j] > high) high = matrix->rows[i]->items[j];
  return high;
}

void find_matrix_min_and_max(MATRIX_T* matrix, double* min, double* max, int* maxrow, int* maxcol, int* minrow,
                             int* mincol) {
  double low = kSearchStart;
  double high = -kSearchStart;
  int low_row = 0, low_col = 0, high_row = 0, high_col = 0;
  for (int i = 0; i < matrix->num_rows; ++i) {
    for (int j = 0; j < matrix->num_cols; ++j) {
      double value = matrix->rows[i]->items[j];
      if (value < low) {
        low = value;
        low_row = i;
        low_col = j;
      }
      if (value > high) {
        high = value;
        high_row = i;
        high_col = j;
      }
    }
  }
  *min = low;
  *max = high;
  *maxrow = high_row;
  *maxcol = high_col;
  *minrow = low_row;
  *mincol = low_col;
}
