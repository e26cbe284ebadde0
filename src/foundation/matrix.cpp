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

// The largest finite single-precision magnitude: where the searches start.
constexpr double kSearchStart = 3.4028234663852886e38;
// read_matrix reads lines into a buffer of this many bytes (one is the
// terminator), so a line may hold at most kLineBuffer - 1 characters,
// counting its newline.
constexpr size_t kLineBuffer = 100000;
// normalize_matrix gives up after this many passes; some matrices (or a
// tolerance of 0) never settle exactly.
constexpr int kMaxNormalizePasses = 10000;

// Same number of rows and columns, else fatal naming the operation.
void check_same_shape(const char* operation, MATRIX_T* matrix1, MATRIX_T* matrix2) {
  if (matrix1->num_rows != matrix2->num_rows || matrix1->num_cols != matrix2->num_cols)
    die("Attempted to %s matrices with different dimensions (%d x %d != %d x %d).", operation, matrix1->num_rows,
        matrix1->num_cols, matrix2->num_rows, matrix2->num_cols);
}

void check_square(MATRIX_T* matrix) {
  if (matrix->num_rows != matrix->num_cols) die("The given matrix is not square.");
}

// Reads one line without its newline. Returns false at the end of the input
// when nothing was read; sets too_long when the line does not fit the
// reader's buffer and ended_in_newline when the line had one.
bool read_line(FILE* infile, std::string& line, bool& too_long, bool& ended_in_newline) {
  line.clear();
  too_long = false;
  ended_in_newline = false;
  size_t length = 0;  // characters including the newline
  int c;
  while ((c = getc(infile)) != EOF) {
    if (++length > kLineBuffer - 1) {
      too_long = true;
      return true;
    }
    if (c == '\n') {
      ended_in_newline = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return length > 0;
}

// Tokens separated by spaces and tabs.
std::vector<std::string> split_tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

// The next run of non-space characters of the stream; false at the end.
bool read_token(FILE* infile, std::string& token) {
  token.clear();
  int c;
  do {
    c = getc(infile);
  } while (c != EOF && isspace(c));
  while (c != EOF && !isspace(c)) {
    token.push_back(static_cast<char>(c));
    c = getc(infile);
  }
  return !token.empty();
}

// Values per chunk when a pass over the matrix is shared out: whole rows
// are grouped until a chunk holds at least this many values, so the chunks
// depend on the matrix alone.
constexpr size_t kChunkValues = size_t{1} << 15;
// Below these sizes the transforms, the value range and trimming run as
// plain loops on the calling thread. Each is about 0.2 ms of work on one
// thread (bench_grid: logarithms and centring 13 ns a value, the scan 0.7 ns,
// trimming 1.9 ms for 200,000 values, most of it in the 2^16-bucket
// histograms that every thread clears and merges), several times what
// starting the threads costs on an idle machine.
constexpr size_t kParallelLogValues = size_t{1} << 15;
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

size_t value_count(MATRIX_T* matrix) {
  return static_cast<size_t>(matrix->num_rows) * static_cast<size_t>(std::max(matrix->num_cols, 0));
}

// transform(row) on every row, in row order with one thread; rows are
// independent, so any number of threads gives the same values.
template <class Transform>
void for_each_row(MATRIX_T* matrix, int threads, Transform&& transform) {
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end; ++i) transform(matrix->rows[i]);
  });
}

// Whether some row has no present value (the row statistics are fatal for
// it). Read only, so it may run on any number of threads.
bool some_row_is_missing(MATRIX_T* matrix, int threads) {
  std::atomic<bool> found{false};
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end; ++i)
      if (get_array_length_m(matrix->rows[i]) == 0) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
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
    matrix->rows[i] = allocate_array(num_cols);
    matrix->num_rows = i + 1;
  }
  return matrix.release();
}

void grow_matrix(ARRAY_T* one_row, MATRIX_T* matrix) {
  if (one_row->num_items != matrix->num_cols)
    die("Adding row of length %d to matrix of width %d.\n", one_row->num_items, matrix->num_cols);
  array_ptr row(allocate_array(matrix->num_cols));
  copy_array(one_row, row.get());
  append_matrix_row(std::move(row), matrix);
}

void append_matrix_row(array_ptr row, MATRIX_T* matrix) {
  if (matrix->num_rows >= matrix->capacity) {
    if (matrix->capacity == INT_MAX) die("Cannot add a row to a matrix of %d rows.", matrix->num_rows);
    // Doubling keeps appending amortised constant time per row.
    int capacity = matrix->capacity > INT_MAX / 2 ? INT_MAX : matrix->capacity * 2;
    if (capacity < 16) capacity = 16;
    size_t bytes = checked_mul(static_cast<size_t>(capacity), sizeof(ARRAY_T*));
    matrix->rows = static_cast<ARRAY_T**>(myrealloc(matrix->rows, bytes));
    matrix->capacity = capacity;
  }
  matrix->rows[matrix->num_rows] = row.release();
  ++matrix->num_rows;
}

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
  const int threads = threads_for(value_count(matrix), kParallelLogValues);
  const size_t rows = static_cast<size_t>(std::max(matrix->num_rows, 0));
  std::atomic<bool> plain{threads == 1};
  if (!plain) {
    // A value <= 0 is fatal after every value before it was transformed:
    // the plain loop gives that state and the message.
    parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) {
        const ARRAY_T* row = matrix->rows[i];
        for (int j = 0; j < row->num_items; ++j)
          if (row->items[j] <= 0.0) plain.store(true, std::memory_order_relaxed);
      }
    });
  }
  if (!plain) {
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
      if (value <= 0.0) die("Can't take the log of a non-positive value at row %d, column %d", i, j);
      row->items[j] = std::log(value);
    }
  }
}

void scalar_mult_matrix(double value, MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelScanValues);
  for_each_row(matrix, threads, [&](ARRAY_T* row) { scalar_mult(value, row); });
}

// Rows share out when no row is fatal; otherwise the plain loop reaches the
// first such row with every row before it done, as the message expects.
void zero_mean_matrix_rows(MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelScanValues);
  for_each_row(matrix, threads > 1 && !some_row_is_missing(matrix, threads) ? threads : 1,
               [](ARRAY_T* row) { sum_to_zero(row); });
}

void variance_one_matrix_rows(MATRIX_T* matrix) {
  const int threads = threads_for(value_count(matrix), kParallelScanValues);
  if (threads > 1 && !some_row_is_missing(matrix, threads)) {
    // variance_one_array's steps, with the warnings written afterwards in
    // row order.
    const size_t rows = static_cast<size_t>(matrix->num_rows);
    std::vector<char> zero(rows, 0);
    parallel_for_ranges(rows, grain_for(rows, threads), threads, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) {
        const double variance = array_variance(matrix->rows[i]);
        if (variance == 0.0) {
          zero[i] = 1;
        } else {
          scalar_mult(1.0 / std::sqrt(variance), matrix->rows[i]);
        }
      }
    });
    for (char z : zero)
      if (z) fputs("Warning: variance of zero.\n", stderr);
    return;
  }
  for (int i = 0; i < matrix->num_rows; ++i) variance_one_array(matrix->rows[i]);
}

MATRIX_T* read_matrix(FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  std::string line;
  bool too_long = false;
  bool newline = false;
  bool have_line = read_line(infile, line, too_long, newline);
  // The first line sets the width, not counting a newline that stands alone
  // after the last separator; empty input gives an empty matrix.
  int num_cols = have_line ? static_cast<int>(split_tokens(line).size()) : 0;
  matrix_ptr matrix(allocate_matrix(0, num_cols));
  array_ptr row(allocate_array(num_cols));
  for (int i_row = 0; have_line; ++i_row) {
    if (too_long) die("Matrix lines too long.  Increase MAX_ROW.");
    std::vector<std::string> tokens = split_tokens(line);
    // In a row such a lone newline is a value that does not convert, not a
    // missing one.
    if (newline && (line.empty() || line.back() == ' ' || line.back() == '\t')) tokens.emplace_back("\n");
    for (int i_col = 0; i_col < num_cols; ++i_col) {
      if (static_cast<size_t>(i_col) >= tokens.size()) die("Error reading matrix at position (%d,%d). ", i_row, i_col);
      if (sscanf(tokens[i_col].c_str(), "%lf", &row->items[i_col]) != 1)
        die("Error reading matrix at position (%d,%d).", i_row, i_col);
    }
    grow_matrix(row.get(), matrix.get());
    have_line = read_line(infile, line, too_long, newline);
  }
  if (ferror(infile)) die("Error reading matrix from file.");

  if (verbosity > 2) fprintf(stderr, "Read %d x %d matrix.\n", matrix->num_rows, matrix->num_cols);
  return matrix.release();
}

MATRIX_T* read_known_matrix(int num_rows, int num_cols, FILE* infile) {
  if (infile == nullptr) die("Attempted to read matrix from null file.");
  matrix_ptr matrix(allocate_matrix(num_rows, num_cols));
  // Values are converted one at a time from the current token, the way a
  // stream conversion would: what a conversion leaves over is the start of
  // the next value.
  std::string pending;
  for (int i = 0; i < num_rows; ++i) {
    for (int j = 0; j < num_cols; ++j) {
      if (pending.empty() && !read_token(infile, pending))
        die("Error reading matrix at row %d, column %d (%s).\n", i, j, "end of file");
      int used = 0;
      if (sscanf(pending.c_str(), "%lf%n", &matrix->rows[i]->items[j], &used) != 1 || used <= 0)
        die("Error reading matrix at row %d, column %d (%s).\n", i, j, pending.c_str());
      pending.erase(0, static_cast<size_t>(used));
    }
  }
  if (verbosity > 2) fprintf(stderr, "Read %d x %d matrix.\n", num_rows, num_cols);
  return matrix.release();
}

void print_matrix(MATRIX_T* matrix, int width, int precision, BOOLEAN_T print_titles, FILE* outfile) {
  if (matrix == nullptr) return;
  if (print_titles) {
    fputs("   ", outfile);
    for (int j = 0; j < matrix->num_cols; ++j) fprintf(outfile, "%*d ", width, j);
    fputc('\n', outfile);
  }
  for (int i = 0; i < matrix->num_rows; ++i) {
    if (print_titles) fprintf(outfile, "%2d ", i);
    print_array(matrix->rows[i], width, precision, TRUE, outfile);
  }
}

double get_matrix_cell_defcheck(int row, int col, MATRIX_T* matrix) { return matrix->rows[row]->items[col]; }

void set_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix) {
  matrix->rows[row]->items[col] = value;
}

void incr_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix) {
  matrix->rows[row]->items[col] += value;
}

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
  if (source_matrix->num_rows != target_matrix->num_rows)
    die("Attempted to copy matrices with different numbers of rows (%d != %d)\n", source_matrix->num_rows,
        target_matrix->num_rows);
  for (int i = 0; i < source_matrix->num_rows; ++i) copy_array(source_matrix->rows[i], target_matrix->rows[i]);
}

void init_matrix(double value, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) init_array(value, matrix->rows[i]);
}

void fill_matrix(const double* raw_matrix, MATRIX_T* matrix) {
  size_t num_rows = static_cast<size_t>(matrix->num_rows);
  for (size_t r = 0; r < num_rows; ++r)
    for (size_t c = 0; c < static_cast<size_t>(matrix->num_cols); ++c)
      matrix->rows[r]->items[c] = raw_matrix[c * num_rows + r];
}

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
  for (int i = 0; i < matrix1->num_rows; ++i)
    for (int j = 0; j < matrix1->num_cols; ++j) matrix2->rows[i]->items[j] *= matrix1->rows[i]->items[j];
}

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
    fprintf(stderr, "Can't reflect a non-square matrix (%d != %d).\n", matrix->num_rows, matrix->num_cols);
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
        if (verbose)
          fprintf(stderr, "matrix[%d][%d]=%g matrix[%d][%d]=%g diff=%g\n", i, j, lower, j, i, upper, lower - upper);
        return FALSE;
      }
    }
  }
  return TRUE;
}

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
      fprintf(stderr, "Matrices differ in row %d.\n", i);
      return FALSE;
    }
  }
  return TRUE;
}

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

void normalize_rows(float tolerance, MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) normalize(tolerance, matrix->rows[i]);
}

void zero_mean_matrix_cols(MATRIX_T* matrix) {
  for (int j = 0; j < matrix->num_cols; ++j) {
    array_ptr column(get_matrix_column(j, matrix));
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
        if (verbosity > 2) fprintf(stderr, "Iteration %d: row %d has difference of %g\n", passes, i, 1.0 - total);
        converged = false;
        break;
      }
    }
    ++passes;
  }
  if (!converged) fprintf(stderr, "Warning: normalization did not converge in %d iterations.\n", passes);
  if (verbosity > 1) fprintf(stderr, "Performed %d iteration%s.\n", passes, passes > 1 ? "s" : "");
}

ARRAY_T* get_matrix_row_sums(MATRIX_T* matrix) {
  ARRAY_T* sums = allocate_array(matrix->num_rows);
  for (int i = 0; i < matrix->num_rows; ++i) sums->items[i] = array_total(matrix->rows[i]);
  return sums;
}

ARRAY_T* get_matrix_col_sums(MATRIX_T* matrix) {
  ARRAY_T* sums = allocate_array(matrix->num_cols);
  for (int j = 0; j < matrix->num_cols; ++j) {
    array_ptr column(get_matrix_column(j, matrix));
    sums->items[j] = array_total(column.get());
  }
  return sums;
}

int array_compare(const void* elem1, const void* elem2) {
  const ARRAY_T* row1 = *static_cast<ARRAY_T* const*>(elem1);
  const ARRAY_T* row2 = *static_cast<ARRAY_T* const*>(elem2);
  return sort_compare(&row1->key, &row2->key);
}

int reverse_array_compare(const void* elem1, const void* elem2) { return array_compare(elem2, elem1); }

void sort_matrix_rows(BOOLEAN_T reverse_sort, ARRAY_T* keys, MATRIX_T* matrix) {
  if (keys->num_items != matrix->num_rows)
    die("Tried to sort a matrix with %d rows using an array of %d keys.", matrix->num_rows, keys->num_items);
  for (int i = 0; i < matrix->num_rows; ++i) set_array_key(keys->items[i], matrix->rows[i]);
  if (matrix->num_rows > 1)
    qsort(matrix->rows, static_cast<size_t>(matrix->num_rows), sizeof(ARRAY_T*),
          reverse_sort ? reverse_array_compare : array_compare);
  sort_array(reverse_sort, keys);
}

// ---------------------------------------------------------------------------
// Value range.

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

// The plain scan over rows [begin, end): every value tested against both
// ends, so NaN never counts and the first of equal extremes stays.
value_range scan_rows(double** matrix, size_t begin, size_t end, size_t cols) {
  value_range range{kSearchStart, -kSearchStart};
  for (size_t i = begin; i < end; ++i) {
    for (size_t j = 0; j < cols; ++j) {
      double value = matrix[i][j];
      if (value < range.low) range.low = value;
      if (value > range.high) range.high = value;
    }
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
double select_rank(std::vector<double>& values, size_t rank) {
  std::vector<size_t> sub(kBuckets);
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

void find_rawmatrix_min_and_max(double** matrix, int num_rows, int num_cols, double outliers, double* min,
                                double* max) {
  myassert(TRUE, outliers >= 0.0 && outliers <= 50.0, "Invalid outliers value %f", outliers);
  size_t rows = num_rows > 0 ? static_cast<size_t>(num_rows) : 0;
  size_t cols = num_cols > 0 ? static_cast<size_t>(num_cols) : 0;

  if (outliers == 0.0) {
    value_range range{kSearchStart, -kSearchStart};
    const int threads = threads_for(rows * cols, kParallelScanValues);
    if (threads == 1) {
      range = scan_rows(matrix, 0, rows, cols);
    } else {
      const std::vector<row_chunk> chunks = row_chunks(rows, cols);
      std::vector<value_range> parts(chunks.size());
      parallel_for(chunks.size(), threads,
                   [&](size_t c, int) { parts[c] = scan_rows(matrix, chunks[c].begin, chunks[c].end, cols); });
      // In data order with the scan's own tests: the first of equal extremes
      // (0.0 and -0.0) is kept, as in one pass.
      for (const value_range& part : parts) {
        if (part.low < range.low) range.low = part.low;
        if (part.high > range.high) range.high = part.high;
      }
    }
    if (verbosity > 2) fprintf(stderr, "Minimum value is %.2f; maximum values is %.2f\n", range.low, range.high);
    *min = range.low;
    *max = range.high;
    return;
  }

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
    fprintf(stderr, "Minimum value is %.2f; maximum value is %.2f; trimming outliers below %.2f and above %.2f\n",
            as_sorted(range.low, 0, negatives, matrix, rows, cols),
            as_sorted(range.high, n - 1, negatives, matrix, rows, cols), low, high);
  }
  *min = low;
  *max = high;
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
