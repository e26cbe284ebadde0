#include "foundation/matrix.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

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
  for (int i = 0; i < matrix->num_rows; ++i) scalar_mult(value, matrix->rows[i]);
}

void zero_mean_matrix_rows(MATRIX_T* matrix) {
  for (int i = 0; i < matrix->num_rows; ++i) sum_to_zero(matrix->rows[i]);
}

void variance_one_matrix_rows(MATRIX_T* matrix) {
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

void find_rawmatrix_min_and_max(double** matrix, int num_rows, int num_cols, double outliers, double* min,
                                double* max) {
  myassert(TRUE, outliers >= 0.0 && outliers <= 50.0, "Invalid outliers value %f", outliers);
  size_t rows = num_rows > 0 ? static_cast<size_t>(num_rows) : 0;
  size_t cols = num_cols > 0 ? static_cast<size_t>(num_cols) : 0;

  if (outliers == 0.0) {
    double low = kSearchStart;
    double high = -kSearchStart;
    for (size_t i = 0; i < rows; ++i) {
      for (size_t j = 0; j < cols; ++j) {
        double value = matrix[i][j];
        if (value < low) low = value;
        if (value > high) high = value;
      }
    }
    if (verbosity > 2) fprintf(stderr, "Minimum value is %.2f; maximum values is %.2f\n", low, high);
    *min = low;
    *max = high;
    return;
  }

  size_t bytes = checked_mul(checked_mul(rows, cols), sizeof(double));
  owned_plain<double> values(static_cast<double*>(mymalloc(bytes)));
  size_t n = 0;
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      if (!std::isnan(matrix[i][j])) values.get()[n++] = matrix[i][j];
  myassert(TRUE, n > 0, "No data found!!");
  double* sorted = values.get();
  qsort(sorted, n, sizeof(double), simple_compare);

  double low = sorted[0];
  double high = sorted[0];
  if (n > 1) {
    // k never exceeds ceil(n / 2) for a percentage up to 50, so both picks
    // lie inside the sorted values; they may cross, which is kept.
    double trim = std::ceil(static_cast<double>(n) * outliers / 100.0);
    size_t k = trim < static_cast<double>(n) ? static_cast<size_t>(trim) : n - 1;
    low = sorted[k];
    high = sorted[n - 1 - k];
  }
  if (verbosity > 2)
    fprintf(stderr, "Minimum value is %.2f; maximum value is %.2f; trimming outliers below %.2f and above %.2f\n",
            sorted[0], sorted[n - 1], low, high);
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
