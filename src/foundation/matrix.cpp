#include "foundation/matrix.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/parallel.h"
#include "foundation/threads.h"

namespace {

// normalize_matrix gives up after this many passes; some matrices (or a
// tolerance of 0) never settle exactly.
constexpr int kMaxNormalizePasses = 10000;

// Same number of rows and columns, else fatal naming the operation.
void check_same_shape(const char* operation, MATRIX_T* matrix1, MATRIX_T* matrix2) {
  // Callers index both matrices with the bounds of the first, so a difference in either dimension
  // must stop here.
  if (matrix1->num_rows != matrix2->num_rows || matrix1->num_cols != matrix2->num_cols)
    die("Attempted to %s matrices with different dimensions (%d x %d != %d x %d).", operation, matrix1->num_rows,
        matrix1->num_cols, matrix2->num_rows, matrix2->num_cols);
}

void check_square(MATRIX_T* matrix) {
  if (matrix->num_rows != matrix->num_cols) die("The given matrix is not square.");
}

// Below these sizes the transforms run as plain loops on the calling
// thread. Each is about 0.2 ms of work on one thread (bench_grid: logarithms
// and centring 13 ns a value, scaling as cheap as a scan), several times what
// starting the threads costs on an idle machine.
constexpr size_t kParallelLogValues = size_t{1} << 15;
constexpr size_t kParallelRowValues = size_t{1} << 18;

// The product is formed in size_t because two int dimensions can multiply past the int range. A
// negative width counts as 0 instead of turning into a huge unsigned number.
size_t value_count(MATRIX_T* matrix) {
  return static_cast<size_t>(matrix->num_rows) * static_cast<size_t>(std::max(matrix->num_cols, 0));
}

// transform(row) on every row, in row order with one thread; rows are
// independent, so any number of threads gives the same values.
template <class Transform>
void for_each_row(MATRIX_T* matrix, int threads, Transform&& transform) {
  // The row count is clamped before the conversion, since a negative int would become an enormous
  // range.
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end; ++i) transform(matrix->rows[i]);
  });
}

// Whether some row has no present value (the row statistics are fatal for
// it). Read only, so it may run on any number of threads.
bool some_row_is_missing(MATRIX_T* matrix, int threads) {
  // Relaxed stores are enough: the flag only ever goes from false to true and no other data is
  // published through it.
  std::atomic<bool> found{false};  // any worker may set it; read after the team
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
    // A row of width 0 has no present value either, so it counts as missing here.
    for (size_t i = begin; i < end; ++i)
      if (get_array_length_m(matrix->rows[i]) == 0) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

// Half the spacing of the doubles at the largest one: a shift by less keeps
// every finite value finite.
constexpr double kShiftThatFits = 0x1p970;

// Scales a row by the power of two that brings its largest present magnitude
// below 1, where no mean, shift or sum of squares of a row of int's length
// can overflow. A row's z-scores do not change when it is scaled, and the
// scaling is exact but for values far below the largest one, which no such
// row can tell apart from 0.
void scale_below_one(ARRAY_T* row) {
  double largest = 0.0;
  for (int i = 0; i < row->num_items; ++i)
    if (!std::isnan(row->items[i])) largest = std::max(largest, std::fabs(row->items[i]));
  if (largest > 0.0) scalar_mult(std::ldexp(1.0, -(std::ilogb(largest) + 1)), row);
}

// sum_to_zero, except for a row whose mean, or the distance of a value from
// it, lies beyond the doubles: that row is scaled below 1 first (the
// variance step makes it the same row).
void zero_mean_row(ARRAY_T* row) {
  double mean = ave_array(row);
  double* items = row->items;
  const int n = row->num_items;
  if (!(std::fabs(mean) < kShiftThatFits)) {
    bool fits = std::isfinite(mean);
    for (int i = 0; fits && i < n; ++i) fits = std::isnan(items[i]) || std::isfinite(items[i] - mean);
    if (!fits) {
      scale_below_one(row);
      mean = ave_array(row);
    }
  }
  for (int i = 0; i < n; ++i)
    if (!std::isnan(items[i])) incr_array_item(i, -mean, row);
}

// scale_to_variance_one, except for a row whose sum of squares lies beyond
// the doubles: that row is scaled below 1 first.
bool unit_variance_row(ARRAY_T* row) {
  double variance = array_variance(row);
  if (std::isinf(variance)) {
    scale_below_one(row);
    variance = array_variance(row);
  }
  if (variance == 0.0) return false;
  // A NaN variance (one present value) deliberately turns the row into NaN.
  scalar_mult(1.0 / std::sqrt(variance), row);
  return true;
}

}  // namespace

MATRIX_T* allocate_matrix(int num_rows, int num_cols) {
  if (num_rows < 0 || num_cols < 0) die("Cannot allocate a matrix of %d x %d values.", num_rows, num_cols);
  auto* record = static_cast<MATRIX_T*>(mymalloc(sizeof(MATRIX_T)));
  record->num_rows = 0;
  record->num_cols = num_cols;
  record->rows = nullptr;
  record->capacity = 0;
  matrix_ptr matrix(record);
  // Rows are counted in as they are made, so a failure frees what exists.
  matrix->rows = static_cast<ARRAY_T**>(mycalloc(static_cast<size_t>(num_rows), sizeof(ARRAY_T*)));
  matrix->capacity = num_rows;
  for (int i = 0; i < num_rows; ++i) {
    // Zeroing a large matrix takes long enough to be worth stopping.
    if (i % 64 == 0) check_cancel();
    matrix->rows[i] = allocate_array(num_cols);
    matrix->num_rows = i + 1;
  }
  return matrix.release();
}

// Appends a copy, so one_row stays with the caller and can be refilled for the next row, as
// read_matrix does. The width is checked here because append_matrix_row takes a row as it is.
void grow_matrix(ARRAY_T* one_row, MATRIX_T* matrix) {
  if (one_row->num_items != matrix->num_cols)
    die("Adding row of length %d to matrix of width %d.\n", one_row->num_items, matrix->num_cols);
  array_ptr row(allocate_array(matrix->num_cols));
  copy_array(one_row, row.get());
  append_matrix_row(std::move(row), matrix);
}

// Takes over the row itself without copying its values. The row must already have num_cols items:
// nothing here compares the two. Growth may move the pointer table, so a saved copy of
// matrix->rows can go stale, while the row records stay where they are.
void append_matrix_row(array_ptr row, MATRIX_T* matrix) {
  if (matrix->num_rows >= matrix->capacity) {
    // At INT_MAX rows no larger int capacity exists; below that, the growth step always gains at
    // least one slot.
    if (matrix->capacity == INT_MAX) die("Cannot add a row to a matrix of %d rows.", matrix->num_rows);
    // Growing by half keeps appending amortised constant time per row and
    // leaves at most a third of the table spare.
    int capacity = matrix->capacity > INT_MAX / 3 * 2 ? INT_MAX : matrix->capacity + matrix->capacity / 2;
    // Half of 0 or 1 adds nothing, so small tables jump to 16 slots. An empty matrix grows through
    // capacities 16, 24, 36 and 54.
    if (capacity < 16) capacity = 16;
    size_t bytes = checked_mul(static_cast<size_t>(capacity), sizeof(ARRAY_T*));
    matrix->rows = static_cast<ARRAY_T**>(myrealloc(matrix->rows, bytes));
    matrix->capacity = capacity;
  }
  // The row is released from its owner only once a slot is there for it, so a failed growth leaves
  // it owned by the parameter.
  matrix->rows[matrix->num_rows] = row.release();
  ++matrix->num_rows;
}

// Releases the rows first, since the table holding their pointers must still exist. The loop ends
// at num_rows and not at capacity, because slots added by growth hold no set pointers.
void free_matrix(MATRIX_T* matrix) {
  if (matrix == nullptr) return;
  if (matrix->rows != nullptr)
    for (int i = 0; i < matrix->num_rows; ++i) free_array(matrix->rows[i]);
  free(matrix->rows);
  free(matrix);
}

void check_null_matrix(MATRIX_T*) {}
void matrix_row_check(int, MATRIX_T*) {}

int get_num_rows(MATRIX_T* matrix) { return matrix->num_rows; }

int get_num_cols(MATRIX_T* matrix) { return matrix->num_cols; }

ARRAY_T* get_matrix_row(int row, MATRIX_T* matrix) { return matrix->rows[row]; }

void log_matrix(MATRIX_T* matrix) {
  // Works in two stages when threads pay off: a read-only scan for values that have no logarithm,
  // then the transform. With one thread the scan is skipped, as the plain loop checks each value
  // on its way.
  const int threads = threads_for(value_count(matrix), kParallelLogValues);
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  std::atomic<bool> plain{threads == 1};  // any worker may set it; read after the team
  if (!plain) {
    // A value <= 0 is fatal after every value before it was transformed:
    // the plain loop gives that state and the message.
    parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) {
        const ARRAY_T* row = matrix->rows[i];
        // NaN compares false with 0, so missing values do not force the plain loop; their
        // logarithm is NaN again.
        for (int j = 0; j < row->num_items; ++j)
          if (row->items[j] <= 0.0) plain.store(true, std::memory_order_relaxed);
      }
    });
  }
  if (!plain) {
    // No value is checked here: the scan has shown that none is zero or negative. Each worker
    // writes only the rows of its own range.
    parallel_for_ranges(rows, 16, threads, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) {
        ARRAY_T* row = matrix->rows[i];
        for (int j = 0; j < row->num_items; ++j) row->items[j] = std::log(row->items[j]);
      }
    });
    return;
  }
  for (int i = 0; i < matrix->num_rows; ++i) {
    ARRAY_T* row = matrix->rows[i];
    for (int j = 0; j < row->num_items; ++j) {
      double value = row->items[j];
      // Indices in the message count from 0. Rows above i, and the cells before j in row i,
      // already hold logarithms when this is reached.
      if (value <= 0.0) die("Can't take the log of a non-positive value at row %d, column %d", i, j);
      row->items[j] = std::log(value);
    }
  }
}

void scalar_mult_matrix(double value, MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelRowValues);
  for_each_row(matrix, threads, [&](ARRAY_T* row) { scalar_mult(value, row); });
}

// Rows share out when no row is fatal; otherwise the plain loop reaches the
// first such row with every row before it done, as the message expects.
void zero_mean_matrix_rows(MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelRowValues);
  for_each_row(matrix, threads > 1 && !some_row_is_missing(matrix, threads) ? threads : 1,
               [](ARRAY_T* row) { zero_mean_row(row); });
}

void variance_one_matrix_rows(MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelRowValues);
  if (threads > 1 && !some_row_is_missing(matrix, threads)) {
    // variance_one_array on every row, with the warnings written afterwards
    // in row order.
    const size_t rows = static_cast<size_t>(matrix->num_rows);
    std::vector<char> zero(rows, 0);  // entry i written by the worker given row i
    parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) zero[i] = unit_variance_row(matrix->rows[i]) ? 0 : 1;
    });
    for (char z : zero)
      if (z) warn_zero_variance();
    return;
  }
  for (int i = 0; i < matrix->num_rows; ++i)
    if (!unit_variance_row(matrix->rows[i])) warn_zero_variance();
}

double get_matrix_cell_defcheck(int row, int col, MATRIX_T* matrix) { return matrix->rows[row]->items[col]; }

void set_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix) {
  matrix->rows[row]->items[col] = value;
}

void incr_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix) {
  matrix->rows[row]->items[col] += value;
}

// The column is a copy owned by the caller. Changes to it reach the matrix only through
// set_matrix_column, the pair the column operations below are built on. i_col is not checked.
ARRAY_T* get_matrix_column(int i_col, MATRIX_T* matrix) {
  ARRAY_T* column = allocate_array(matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) column->items[i] = matrix->rows[i]->items[i_col];
  return column;
}

void set_matrix_column(ARRAY_T* column, int i_col, MATRIX_T* matrix) {
  if (column->num_items != matrix->num_rows)
    die("Setting a column of length %d in a matrix of %d rows.", column->num_items, matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) matrix->rows[i]->items[i_col] = column->items[i];
}

// Gives a 1 x n matrix when one_row is TRUE and an n x 1 matrix otherwise. The values are copied,
// so the array remains the caller's.
MATRIX_T* array_to_matrix(BOOLEAN_T one_row, ARRAY_T* array) {
  int n = array->num_items;
  if (one_row) {
    MATRIX_T* matrix = allocate_matrix(1, n);
    copy_array(array, matrix->rows[0]);
    return matrix;
  }
  MATRIX_T* matrix = allocate_matrix(n, 1);
  for (int i = 0; i < n; ++i) matrix->rows[i]->items[0] = array->items[i];
  return matrix;
}

void copy_matrix(MATRIX_T* source_matrix, MATRIX_T* target_matrix) {
  // Only the row counts are compared here; the widths are left to copy_array, row by row.
  if (source_matrix->num_rows != target_matrix->num_rows)
    die("Attempted to copy matrices with different numbers of rows (%d != %d)\n", source_matrix->num_rows,
        target_matrix->num_rows);
  for (int i = 0; i < source_matrix->num_rows; ++i) copy_array(source_matrix->rows[i], target_matrix->rows[i]);
}

void init_matrix(double value, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) init_array(value, matrix->rows[i]);
}

// The raw values lie column by column, while the matrix is stored by rows. In a 2 x 3 matrix, cell
// (1, 2) is read from raw_matrix[2 * 2 + 1], the sixth and last value. The buffer must hold
// num_rows * num_cols values.
void fill_matrix(const double* raw_matrix, MATRIX_T* matrix) {
  size_t num_rows = static_cast<size_t>(matrix->num_rows);
  for (size_t r = 0; r < num_rows; ++r)
    for (size_t c = 0; c < static_cast<size_t>(matrix->num_cols); ++c)
      matrix->rows[r]->items[c] = raw_matrix[c * num_rows + r];
}

// Adds matrix1 into matrix2. Row widths are checked by sum_array as each row is reached, so a
// mismatch there is fatal after the rows before it were added.
void sum_matrices(MATRIX_T* matrix1, MATRIX_T* matrix2) {
  if (matrix1->num_rows != matrix2->num_rows)
    die("Attempted to add matrices with different dimensions (%d != %d).", matrix1->num_rows, matrix2->num_rows);
  for (int i = 0; i < matrix1->num_rows; ++i) sum_array(matrix1->rows[i], matrix2->rows[i]);
}

void mult_matrix(MATRIX_T* matrix1, MATRIX_T* matrix2) {
  // matrix1 sets the region, so matrix2 may be larger but not smaller.
  if (matrix2->num_rows < matrix1->num_rows || matrix2->num_cols < matrix1->num_cols)
    die("Attempted to multiply matrices with different dimensions (%d x %d != %d x %d).", matrix1->num_rows,
        matrix1->num_cols, matrix2->num_rows, matrix2->num_cols);
  // Cells of matrix2 outside the region of matrix1 keep their values.
  for (int i = 0; i < matrix1->num_rows; ++i)
    for (int j = 0; j < matrix1->num_cols; ++j) matrix2->rows[i]->items[j] *= matrix1->rows[i]->items[j];
}

// The second matrix is the divisor and is overwritten by the quotient: 6 in matrix1 over 3 in
// matrix2 leaves 2 in matrix2. A zero divisor is not caught and follows floating-point rules,
// giving an infinity or NaN.
void div_matrix(MATRIX_T* matrix1, MATRIX_T* matrix2) {
  check_same_shape("divide", matrix1, matrix2);
  for (int i = 0; i < matrix1->num_rows; ++i)
    for (int j = 0; j < matrix1->num_cols; ++j)
      matrix2->rows[i]->items[j] = matrix1->rows[i]->items[j] / matrix2->rows[i]->items[j];
}

void mix_log_matrices(float mixing, MATRIX_T* matrix1, MATRIX_T* matrix2) {
  // Row widths are checked, with their own message, by mix_log_arrays.
  if (matrix1->num_rows != matrix2->num_rows)
    die("Attempted to mix matrices with different numbers of rows (%d != %d).", matrix1->num_rows, matrix2->num_rows);
  for (int i = 0; i < matrix1->num_rows; ++i) mix_log_arrays(mixing, matrix1->rows[i], matrix2->rows[i]);
}

void scalar_add_matrix(double value, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) scalar_add(value, matrix->rows[i]);
}

void randomize_matrix(double max_value, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) randomize_array(max_value, matrix->rows[i]);
}

ARRAY_T* extract_diagonal(MATRIX_T* matrix) {
  check_square(matrix);
  ARRAY_T* diagonal = allocate_array(matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) diagonal->items[i] = matrix->rows[i]->items[i];
  return diagonal;
}

void add_to_diagonal(double value, MATRIX_T* matrix) {
  if (matrix->num_rows != matrix->num_cols)
    warn("Can't reflect a non-square matrix (%d != %d).\n", matrix->num_rows, matrix->num_cols);
  // Every row needs its (i, i) cell.
  if (matrix->num_cols < matrix->num_rows)
    die("Can't add to the diagonal of a matrix with fewer columns than rows (%d < %d).", matrix->num_cols,
        matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) matrix->rows[i]->items[i] += value;
}

BOOLEAN_T is_symmetric(BOOLEAN_T verbose, double slop, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) {
    // A row below the last column has no mirror cells: not symmetric.
    if (i > 0 && i >= matrix->num_cols) return FALSE;
    for (int j = 0; j < i; ++j) {
      double lower = matrix->rows[i]->items[j];
      double upper = matrix->rows[j]->items[i];
      if (!almost_equal(lower, upper, slop)) {
        if (verbose) warn("matrix[%d][%d]=%g matrix[%d][%d]=%g diff=%g\n", i, j, lower, j, i, upper, lower - upper);
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Cell (i, j) on or below the diagonal averages matrix1[i][j] with matrix2[j][i], and the result
// goes to both (i, j) and (j, i), which makes the new matrix symmetric. With matrix1[1][0] = 2 and
// matrix2[0][1] = 4, both mirror cells become 3. The caller owns the result.
MATRIX_T* average_across_diagonal(MATRIX_T* matrix1, MATRIX_T* matrix2) {
  check_square(matrix1);
  check_same_shape("average", matrix1, matrix2);
  int n = matrix1->num_rows;
  MATRIX_T* average = allocate_matrix(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double value = (matrix1->rows[i]->items[j] + matrix2->rows[j]->items[i]) / 2.0;
      average->rows[i]->items[j] = value;
      average->rows[j]->items[i] = value;
    }
  }
  return average;
}

BOOLEAN_T equal_matrices(double close_enough, MATRIX_T* matrix1, MATRIX_T* matrix2) {
  if (matrix1->num_rows != matrix2->num_rows)
    die("Attempted to compare matrices with different numbers of rows (%d != %d)\n", matrix1->num_rows,
        matrix2->num_rows);
  for (int i = 0; i < matrix1->num_rows; ++i) {
    if (!equal_arrays(close_enough, matrix1->rows[i], matrix2->rows[i])) {
      warn("Matrices differ in row %d.\n", i);
      return FALSE;
    }
  }
  return TRUE;
}

// Missing values are skipped by array_total, so a NaN cell does not spoil the sum; a matrix
// without present values gives 0.0.
double sum_of_matrix(MATRIX_T* matrix) {
  double sum = 0.0;
  for (int i = 0; i < matrix->num_rows; ++i) sum += array_total(matrix->rows[i]);
  return sum;
}

double sum_of_squares_matrix(MATRIX_T* matrix) {
  double sum = 0.0;
  for (int i = 0; i < matrix->num_rows; ++i) sum += sum_of_squares(matrix->rows[i]);
  return sum;
}

double sum_of_square_diff_matrices(MATRIX_T* matrix1, MATRIX_T* matrix2) {
  if (matrix1->num_rows != matrix2->num_rows)
    die("Attempted to compare matrices with different numbers of rows (%d != %d)\n", matrix1->num_rows,
        matrix2->num_rows);
  double sum = 0.0;
  for (int i = 0; i < matrix1->num_rows; ++i) sum += sum_of_square_diffs(matrix1->rows[i], matrix2->rows[i]);
  return sum;
}

// Rows whose total is within tolerance of 1 stay as they are, and a row with total 0 becomes
// uniform; both rules come from normalize.
void normalize_rows(float tolerance, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) normalize(tolerance, matrix->rows[i]);
}

void zero_mean_matrix_cols(MATRIX_T* matrix) {
  for (int j = 0; j < matrix->num_cols; ++j) {
    array_ptr column(get_matrix_column(j, matrix));
    // A column without a present value is fatal here, after the columns to its left have been
    // centred and written back.
    sum_to_zero(column.get());
    set_matrix_column(column.get(), j, matrix);
  }
}

void normalize_matrix(float tolerance, MATRIX_T* matrix) {
  if (matrix->num_rows != matrix->num_cols)
    die("Cannot normalize non-square matrix (%d != %d).", matrix->num_rows, matrix->num_cols);
  int passes = 0;
  bool converged = false;
  while (!converged && passes < kMaxNormalizePasses) {
    // One pass: every row to total 1, then every column to total 1.
    normalize_rows(0.0f, matrix);
    for (int j = 0; j < matrix->num_cols; ++j) {
      array_ptr column(get_matrix_column(j, matrix));
      normalize(0.0, column.get());
      set_matrix_column(column.get(), j, matrix);
    }
    converged = true;
    for (int i = 0; i < matrix->num_rows; ++i) {
      double total = array_total(matrix->rows[i]);
      if (!almost_equal(total, 1.0, tolerance)) {
        if (verbosity > 2) warn("Iteration %d: row %d has difference of %g\n", passes, i, 1.0 - total);
        converged = false;
        break;
      }
    }
    ++passes;
  }
  if (!converged) warn("Warning: normalization did not converge in %d iterations.\n", passes);
  if (verbosity > 1) warn("Performed %d iteration%s.\n", passes, passes > 1 ? "s" : "");
}

ARRAY_T* get_matrix_row_sums(MATRIX_T* matrix) {
  ARRAY_T* sums = allocate_array(matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) sums->items[i] = array_total(matrix->rows[i]);
  return sums;
}

ARRAY_T* get_matrix_col_sums(MATRIX_T* matrix) {
  ARRAY_T* sums = allocate_array(matrix->num_cols);
  for (int j = 0; j < matrix->num_cols; ++j) {
    // Copying the column lets array_total apply the same skipping of missing values as the row
    // sums have.
    array_ptr column(get_matrix_column(j, matrix));
    sums->items[j] = array_total(column.get());
  }
  return sums;
}

// The table being sorted holds pointers, so qsort passes the address of a row pointer and one more
// dereference reaches the record. NaN keys come last, as in sort_compare.
int array_compare(const void* elem1, const void* elem2) {
  const ARRAY_T* row1 = *static_cast<ARRAY_T* const*>(elem1);
  const ARRAY_T* row2 = *static_cast<ARRAY_T* const*>(elem2);
  return sort_compare(&row1->key, &row2->key);
}

// Swapping the arguments reverses the order exactly, which puts NaN keys first.
int reverse_array_compare(const void* elem1, const void* elem2) { return array_compare(elem2, elem1); }

void sort_matrix_rows(BOOLEAN_T reverse_sort, ARRAY_T* keys, MATRIX_T* matrix) {
  if (keys->num_items != matrix->num_rows)
    die("Tried to sort a matrix with %d rows using an array of %d keys.", matrix->num_rows, keys->num_items);
  // Each key travels inside its row record, so the comparators need nothing but the rows. Any key
  // set on a row before is overwritten.
  for (int i = 0; i < matrix->num_rows; ++i) set_array_key(keys->items[i], matrix->rows[i]);
  // Only the pointers move, so a row pointer taken earlier still reaches the same values, though
  // its index may have changed.
  if (matrix->num_rows > 1)
    qsort(matrix->rows, static_cast<size_t>(matrix->num_rows), sizeof(ARRAY_T*),
          reverse_sort ? reverse_array_compare : array_compare);
  // Sorting the caller's keys the same way keeps keys->items[i] the key of row i. Ascending keys
  // 3, 1, 2 put the former rows 1, 2, 0 in order and leave the keys as 1, 2, 3.
  sort_array(reverse_sort, keys);
}
