// The labelled matrix: numbers with row names, column names and the corner
// string, its tab-delimited readers and writers.
#pragma once

#include <cstdio>

#include "foundation/matrix.h"
#include "foundation/string-list.h"
#include "foundation/utils.h"

struct rdb_matrix_t {
  char* corner_string;       // the header's first field, or null
  STRING_LIST_T* row_names;  // one per row
  STRING_LIST_T* col_names;  // one per column
  MATRIX_T* matrix;          // the values
};
using RDB_MATRIX_T = rdb_matrix_t;

// New record owned by the caller; takes ownership of matrix when not null,
// otherwise allocates a zero num_rows x num_cols matrix.
RDB_MATRIX_T* allocate_rdb_matrix(int num_rows, int num_cols, MATRIX_T* matrix);
STRING_LIST_T* get_row_names(RDB_MATRIX_T* rdb_matrix);
STRING_LIST_T* get_col_names(RDB_MATRIX_T* rdb_matrix);
MATRIX_T* get_raw_matrix(RDB_MATRIX_T* rdb_matrix);
char* get_corner_string(RDB_MATRIX_T* rdb_matrix);
void set_row_names(STRING_LIST_T* row_names, RDB_MATRIX_T* rdb_matrix);
void set_col_names(STRING_LIST_T* col_names, RDB_MATRIX_T* rdb_matrix);
void set_corner_string(const char* corner_string, RDB_MATRIX_T* rdb_matrix);
void set_raw_matrix(MATRIX_T* matrix, RDB_MATRIX_T* rdb_matrix);
void add_row_name(const char* row_name, RDB_MATRIX_T* rdb_matrix);
void add_col_name(const char* col_name, RDB_MATRIX_T* rdb_matrix);
void print_rdb_matrix(RDB_MATRIX_T* rdb_matrix, BOOLEAN_T format_line, int width, int precision, FILE* outfile);
void print_rdb_array(STRING_LIST_T* names, const char* label1, const char* label2, ARRAY_T* array, int width,
                     int precision, FILE* outfile);
// Null is ignored.
void free_rdb_matrix(RDB_MATRIX_T* rdb_matrix);

// Reads a labelled matrix with missing values (as NaN) from the open stream;
// the caller owns the result and closes the stream.
RDB_MATRIX_T* read_rdb_matrix_wmissing(BOOLEAN_T format_line, FILE* infile, int rowstoread, int colstoread,
                                       int startrow, int startcol);
// The older reader without missing-value markers.
RDB_MATRIX_T* read_rdb_matrix(BOOLEAN_T format_line, FILE* infile);
