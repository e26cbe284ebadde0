// A matrix of doubles held as a table of array_t rows, with the value-range
// search used by the renderer.
#pragma once

#include <cstdio>

#include "foundation/array.h"
#include "foundation/utils.h"

struct matrix_t {
  int num_rows;     // number of rows
  int num_cols;     // number of values in every row
  ARRAY_T** rows;   // num_rows rows, owned
  int capacity;     // slots allocated in rows (spare room for appends)
};
using MATRIX_T = matrix_t;

// New num_rows x num_cols zero matrix owned by the caller; never null.
MATRIX_T* allocate_matrix(int num_rows, int num_cols);
// Appends a copy of one_row; its length must equal num_cols.
void grow_matrix(ARRAY_T* one_row, MATRIX_T* matrix);
int get_num_rows(MATRIX_T* matrix);
int get_num_cols(MATRIX_T* matrix);
// The stored row itself (not a copy).
ARRAY_T* get_matrix_row(int row, MATRIX_T* matrix);
void log_matrix(MATRIX_T* matrix);
void scalar_mult_matrix(double value, MATRIX_T* matrix);
void zero_mean_matrix_rows(MATRIX_T* matrix);
void variance_one_matrix_rows(MATRIX_T* matrix);
// Releases every row, the table and the record; null is ignored.
void free_matrix(MATRIX_T* matrix);

// Value range over a table of row pointers, with outliers percent trimmed
// from each end when outliers is above 0.
void find_rawmatrix_min_and_max(double** matrix, int num_rows, int num_cols, double outliers, double* min,
                                double* max);
int simple_compare(const void* a, const void* b);
double find_matrix_min(MATRIX_T* matrix);
double find_matrix_max(MATRIX_T* matrix);
void find_matrix_min_and_max(MATRIX_T* matrix, double* min, double* max, int* maxrow, int* maxcol, int* minrow,
                             int* mincol);
