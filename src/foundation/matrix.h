// A matrix of doubles held as a table of array_t rows, with its transforms;
// the value range over it is in valuerange.h, included here.
#pragma once

#include <cstdio>

#include "foundation/array.h"
#include "foundation/utils.h"

struct matrix_t {
  int num_rows;    // number of rows
  int num_cols;    // number of values in every row
  ARRAY_T** rows;  // num_rows rows, owned
  int capacity;    // slots allocated in rows (spare room for appends)
};
using MATRIX_T = matrix_t;

// New num_rows x num_cols zero matrix owned by the caller; never null.
// Negative sizes are fatal.
MATRIX_T* allocate_matrix(int num_rows, int num_cols);
// Appends row itself, taking ownership of it (no copy); the caller makes
// sure its length is the matrix's width. The row table grows by half when full.
void append_matrix_row(array_ptr row, MATRIX_T* matrix);
// Releases every row, the table and the record; null is ignored.
void free_matrix(MATRIX_T* matrix);
using matrix_ptr = owned<MATRIX_T, free_matrix>;

int get_num_rows(MATRIX_T* matrix);
int get_num_cols(MATRIX_T* matrix);
// The stored row itself (not a copy): changes through it change the matrix.
ARRAY_T* get_matrix_row(int row, MATRIX_T* matrix);
// Natural logarithm of every value, NaN kept; a value <= 0 is fatal.
void log_matrix(MATRIX_T* matrix);
void scalar_mult_matrix(double value, MATRIX_T* matrix);
// sum_to_zero / variance_one_array on every row, in order; a row whose mean,
// shifts or sum of squares would overflow is first scaled by a power of two
// below 1, which leaves its z-scores as they are.
void zero_mean_matrix_rows(MATRIX_T* matrix);
void variance_one_matrix_rows(MATRIX_T* matrix);

// Helpers the run never calls.
// Appends a copy of one_row (the caller keeps it); its length must equal
// num_cols. The row table grows geometrically.
void grow_matrix(ARRAY_T* one_row, MATRIX_T* matrix);
// Accessors check neither the matrix nor the indexes: callers pass a valid
// matrix and indexes in range. These two check nothing and return at once.
void check_null_matrix(MATRIX_T* matrix);
void matrix_row_check(int row, MATRIX_T* matrix);

// New matrix read from a plain whitespace-separated table; the first line
// gives the number of columns. A line of more than 99,999 characters
// (newline included), a missing or a bad value is fatal; empty input gives
// 0 x 0.
MATRIX_T* read_matrix(FILE* infile);
// Reads num_rows x num_cols values, any white space separating them; a
// value that does not convert is fatal and named in the message.
MATRIX_T* read_known_matrix(int num_rows, int num_cols, FILE* infile);
// Writes the values as "%*.*f ", one row per line, with column and row
// indexes when print_titles is TRUE. Nothing for a null matrix.
void print_matrix(MATRIX_T* matrix, int width, int precision, BOOLEAN_T print_titles, FILE* outfile);

double get_matrix_cell_defcheck(int row, int col, MATRIX_T* matrix);
void set_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix);
void incr_matrix_cell_defcheck(int row, int col, double value, MATRIX_T* matrix);
// New copy of column i_col (length num_rows), owned by the caller.
ARRAY_T* get_matrix_column(int i_col, MATRIX_T* matrix);
// Writes column (of length num_rows, else fatal) into column i_col.
void set_matrix_column(ARRAY_T* column, int i_col, MATRIX_T* matrix);
// New 1 x n (one_row TRUE) or n x 1 matrix holding the array's values.
MATRIX_T* array_to_matrix(BOOLEAN_T one_row, ARRAY_T* array);
// Copies the values of source over target; the shapes must agree.
void copy_matrix(MATRIX_T* source_matrix, MATRIX_T* target_matrix);
void init_matrix(double value, MATRIX_T* matrix);
// Fills the matrix from a plain buffer read column by column (cell (r, c)
// from raw[c * num_rows + r]); raw must hold num_rows * num_cols values.
void fill_matrix(const double* raw_matrix, MATRIX_T* matrix);

// Element-wise; matrix2 receives the result. Different row counts or row
// widths are fatal, except that mult_matrix works over matrix1's shape and
// only needs matrix2 to be at least as large.
void sum_matrices(MATRIX_T* matrix1, MATRIX_T* matrix2);  // matrix2 += matrix1
void mult_matrix(MATRIX_T* matrix1, MATRIX_T* matrix2);   // matrix2 *= matrix1
void div_matrix(MATRIX_T* matrix1, MATRIX_T* matrix2);    // matrix2 = matrix1 / matrix2
// mix_log_arrays row by row.
void mix_log_matrices(float mixing, MATRIX_T* matrix1, MATRIX_T* matrix2);
void scalar_add_matrix(double value, MATRIX_T* matrix);
void randomize_matrix(double max_value, MATRIX_T* matrix);

// New array holding the diagonal; fatal for a non-square matrix.
ARRAY_T* extract_diagonal(MATRIX_T* matrix);
// Adds value to every (i, i); warns for a non-square matrix and is fatal
// when there are fewer columns than rows.
void add_to_diagonal(double value, MATRIX_T* matrix);
// Whether (i, j) and (j, i) agree within slop everywhere; the first
// difference is described as a warning when verbose. A matrix with
// more rows than columns is not symmetric.
BOOLEAN_T is_symmetric(BOOLEAN_T verbose, double slop, MATRIX_T* matrix);
// New matrix whose (i, j) and (j, i), j <= i, are both the mean of
// matrix1 (i, j) and matrix2 (j, i); both must be square of one size.
MATRIX_T* average_across_diagonal(MATRIX_T* matrix1, MATRIX_T* matrix2);
// Row by row equal_arrays; the first differing row is named on standard
// error. Different row counts are fatal.
BOOLEAN_T equal_matrices(double close_enough, MATRIX_T* matrix1, MATRIX_T* matrix2);
double sum_of_matrix(MATRIX_T* matrix);
double sum_of_squares_matrix(MATRIX_T* matrix);
// Different row counts are fatal.
double sum_of_square_diff_matrices(MATRIX_T* matrix1, MATRIX_T* matrix2);

// normalize(tolerance, row) on every row.
void normalize_rows(float tolerance, MATRIX_T* matrix);
// Shifts every column's present values to mean 0.
void zero_mean_matrix_cols(MATRIX_T* matrix);
// Alternately scales every row and then every column to total 1 until the
// row totals are within tolerance of 1 (at most 10,000 passes). Square
// matrices only, else fatal.
void normalize_matrix(float tolerance, MATRIX_T* matrix);
// New arrays of the row totals and of the column totals.
ARRAY_T* get_matrix_row_sums(MATRIX_T* matrix);
ARRAY_T* get_matrix_col_sums(MATRIX_T* matrix);
// qsort comparators over row pointers (ARRAY_T**), by key.
int array_compare(const void* elem1, const void* elem2);
int reverse_array_compare(const void* elem1, const void* elem2);
// Orders the rows by keys (one per row, else fatal), then sorts keys the
// same way.
void sort_matrix_rows(BOOLEAN_T reverse_sort, ARRAY_T* keys, MATRIX_T* matrix);

#include "foundation/valuerange.h"  // IWYU pragma: export
