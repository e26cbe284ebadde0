// The value range of a matrix: the smallest and largest value, or the
// bounds left after trimming outliers from each end.
#pragma once

struct matrix_t;
using MATRIX_T = matrix_t;

// Value range over a table of row pointers, with outliers percent (0..50,
// else fatal) trimmed from each end when outliers is above 0. Without
// trimming and without a present value the result is +/-3.40282e38;
// trimming without a present value is fatal.
void find_rawmatrix_min_and_max(double** matrix, int num_rows, int num_cols, double outliers, double* min, double* max);

// Helpers the run never calls.
// qsort comparator over doubles: 1, -1 or 0.
int simple_compare(const void* a, const void* b);
// Smallest / largest present value; the start value when there is none.
double find_matrix_min(MATRIX_T* matrix);
double find_matrix_max(MATRIX_T* matrix);
// Both extremes with the position of their first occurrence.
void find_matrix_min_and_max(MATRIX_T* matrix, double* min, double* max, int* maxrow, int* maxcol, int* minrow,
                             int* mincol);
