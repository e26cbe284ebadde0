#include "library/memory-table.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"

namespace {

// Rows of the caller's table seen as a matrix: each row record points into
// the caller's values, so nothing is copied and nothing of it is released.
struct table_view_t {
  std::vector<ARRAY_T> records;  // one per row read
  std::vector<ARRAY_T*> rows;    // the matrix's row table
  MATRIX_T matrix{};             // the view itself
};

// Looking at fewer values is not worth a team.
constexpr size_t kParallelScanValues = size_t{1} << 20;

// The caller may change a value while the call runs (a mistake that may tear
// the picture): each value is read within the row's bounds, and a second
// look is never trusted to find what the first one saw. Values are taken in
// blocks, the largest magnitude of each (NaN left out) kept in four lanes so
// that no value waits for the one before; only a block that held an infinite
// value is looked at again.
constexpr size_t kScanBlock = 256;

// The first infinite value of a row: its column, SIZE_MAX when there is
// none; *negative tells its sign.
size_t first_infinite_in_row(const double* items, size_t cols, bool* negative) {
  constexpr size_t kLanes = 4;
  for (size_t start = 0; start < cols; start += kScanBlock) {
    const double* block = items + start;
    const size_t count = std::min(kScanBlock, cols - start);
    double largest[kLanes] = {0.0, 0.0, 0.0, 0.0};
    const size_t whole = count - count % kLanes;
    for (size_t c = 0; c < whole; c += kLanes) {
      for (size_t k = 0; k < kLanes; ++k) {
        const double magnitude = std::fabs(block[c + k]);
        largest[k] = magnitude > largest[k] ? magnitude : largest[k];
      }
    }
    for (size_t c = whole; c < count; ++c) {
      const double magnitude = std::fabs(block[c]);
      largest[0] = magnitude > largest[0] ? magnitude : largest[0];
    }
    if (!std::isinf(std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3])))) continue;
    for (size_t c = 0; c < count; ++c) {
      const double value = block[c];
      if (std::isinf(value)) {
        *negative = value < 0;
        return start + c;
      }
    }
  }
  return SIZE_MAX;
}

// The first infinite value of the view in data order: its row and column in
// the view and its sign; false when there is none.
struct infinite_cell_t {
  size_t row = SIZE_MAX;
  size_t column = 0;
  bool negative = false;
};
bool first_infinite(const MATRIX_T& view, infinite_cell_t* found) {
  const size_t rows = static_cast<size_t>(view.num_rows);
  const size_t cols = static_cast<size_t>(view.num_cols);
  const int threads = threads_for(rows * cols, kParallelScanValues);
  std::atomic<size_t> lowest{SIZE_MAX};  // the lowest row found so far, to stop the rows after it
  std::mutex lock;                       // guards *found
  parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
    for (size_t r = begin; r < end && r < lowest.load(std::memory_order_relaxed); ++r) {
      bool negative = false;
      const size_t column = first_infinite_in_row(view.rows[r]->items, cols, &negative);
      if (column == SIZE_MAX) continue;
      std::lock_guard<std::mutex> held(lock);
      if (r < found->row) *found = infinite_cell_t{r, column, negative};
      lowest.store(found->row, std::memory_order_relaxed);
      return;
    }
  });
  return found->row != SIZE_MAX;
}

long long count_missing(const MATRIX_T& view) {
  long long missing = 0;
  for (int r = 0; r < view.num_rows; ++r) {
    const double* items = view.rows[r]->items;
    for (int c = 0; c < view.num_cols; ++c) missing += std::isnan(items[c]) ? 1 : 0;
  }
  return missing;
}

// The given names of [first, first + count), a missing one as prefix and its
// number in the caller's table.
void add_names(const char* const* names, size_t first, size_t count, const char* prefix, STRING_LIST_T* list) {
  for (size_t i = first; i < first + count; ++i) {
    if (names != nullptr && names[i] != nullptr) {
      add_string(names[i], list);
    } else {
      add_string((prefix + std::to_string(i + 1)).c_str(), list);
    }
  }
}

}  // namespace

table_read_t memory_table(const heatloom_table& given, const RUN_SETTINGS_T& s) {
  if (given.rows > static_cast<size_t>(INT_MAX)) die("Too many rows in the table (maximum is %d).", INT_MAX);
  if (given.columns > static_cast<size_t>(INT_MAX)) die("Too many columns in the table (maximum is %d).", INT_MAX);
  if (given.values == nullptr && given.rows > 0 && given.columns > 0)
    die_usage("The table has %zu rows and %zu columns, but no values.", given.rows, given.columns);

  // The window the reader would keep: every row from -startrow on, the
  // columns from -startcol on, at most -numc of them.
  const size_t firstRow = std::min(given.rows, static_cast<size_t>(s.startr > 0 ? s.startr : 0));
  const size_t firstCol = std::min(given.columns, static_cast<size_t>(s.startc > 0 ? s.startc : 0));
  const size_t rows = given.rows - firstRow;
  size_t cols = given.columns - firstCol;
  if (s.numc > 0) cols = std::min(cols, static_cast<size_t>(s.numc));

  auto view = std::make_shared<table_view_t>();
  view->records.resize(rows);
  view->rows.resize(rows);
  for (size_t r = 0; r < rows; ++r) {
    ARRAY_T& record = view->records[r];
    record.num_items = static_cast<int>(cols);
    record.slab_offset = 0;
    record.key = 0.0;
    // The caller's values are only read through the view.
    record.items = const_cast<double*>(given.values + (firstRow + r) * given.columns + firstCol);
    view->rows[r] = &record;
  }
  view->matrix = MATRIX_T{static_cast<int>(rows), static_cast<int>(cols), view->rows.data(), static_cast<int>(rows)};

  infinite_cell_t bad;
  if (cols > 0 && first_infinite(view->matrix, &bad)) {
    die("Row %zu, column %zu: \"%s\" is not a finite number.", firstRow + bad.row + 1, firstCol + bad.column + 1,
        bad.negative ? "-inf" : "inf");
  }
  if (verbosity > 2) warn("%lld missing values\n", count_missing(view->matrix));

  table_read_t table;
  // The corner word is drawn nowhere; the record holds the names only.
  table.rdb.reset(allocate_rdb_matrix(0, 0, nullptr));
  if (s.dorownames) add_names(given.row_names, firstRow, rows, "row", get_row_names(table.rdb.get()));
  if (s.docolnames) add_names(given.column_names, firstCol, cols, "col", get_col_names(table.rdb.get()));
  table.values = &view->matrix;
  table.view = view;
  table.borrowed = true;
  table.rows = static_cast<int>(rows);
  table.cols = static_cast<int>(cols);
  return table;
}
