// The labelled matrix: numbers with row names, column names and the corner
// string, its tab-delimited readers and writers.
#pragma once

#include <cstddef>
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

// New record owned by the caller, with two empty name lists and no corner
// string; takes ownership of matrix when not null (the counts are then
// unused), otherwise holds a zero num_rows x num_cols matrix. Never null.
RDB_MATRIX_T* allocate_rdb_matrix(int num_rows, int num_cols, MATRIX_T* matrix);

// The accessors return the held objects themselves. Every accessor and
// setter is fatal for a null record ("Attempted to access null matrix.").
STRING_LIST_T* get_row_names(RDB_MATRIX_T* rdb_matrix);
STRING_LIST_T* get_col_names(RDB_MATRIX_T* rdb_matrix);
MATRIX_T* get_raw_matrix(RDB_MATRIX_T* rdb_matrix);
// Null while no corner string has been set.
char* get_corner_string(RDB_MATRIX_T* rdb_matrix);
// Appends copies of the names (the caller keeps its list); fatal when their
// number differs from the matrix's number of rows (columns).
void set_row_names(STRING_LIST_T* row_names, RDB_MATRIX_T* rdb_matrix);
void set_col_names(STRING_LIST_T* col_names, RDB_MATRIX_T* rdb_matrix);
// Stores a copy of the text, releasing any corner string set before.
void set_corner_string(const char* corner_string, RDB_MATRIX_T* rdb_matrix);
// Releases the matrix held and takes ownership of matrix.
void set_raw_matrix(MATRIX_T* matrix, RDB_MATRIX_T* rdb_matrix);

// Helpers the run never calls: the remaining setters and the writers.
// Appends a copy of the name.
void add_row_name(const char* row_name, RDB_MATRIX_T* rdb_matrix);
void add_col_name(const char* col_name, RDB_MATRIX_T* rdb_matrix);

// Writes the labelled layout the reader takes: header (corner, tab-separated
// column names), with format_line the line "10S" + "\t<width>N" per column,
// then one line per row with "\t%*.*g" values. Fatal for a null record or a
// record without a corner string.
void print_rdb_matrix(RDB_MATRIX_T* rdb_matrix, BOOLEAN_T format_line, int width, int precision, FILE* outfile);
// Writes "label1\tlabel2", the line "5S\t5N", then one "name\t%*.*g" line
// per item; names must hold at least one string per item.
void print_rdb_array(STRING_LIST_T* names, const char* label1, const char* label2, ARRAY_T* array, int width,
                     int precision, FILE* outfile);
// Releases the record and everything it holds; null is ignored.
void free_rdb_matrix(RDB_MATRIX_T* rdb_matrix);
using rdb_matrix_ptr = owned<RDB_MATRIX_T, free_rdb_matrix>;

// Reads a labelled matrix from the stream's current position up to the first
// empty line or the end of the stream, with missing values stored as NaN.
// colstoread > 0 limits the columns; startrow/startcol > 0 drop the data
// lines and columns before these 0-based indexes; rowstoread is unused.
// The caller owns the result and closes the stream; every error is fatal.
RDB_MATRIX_T* read_rdb_matrix_wmissing(BOOLEAN_T format_line, FILE* infile, int rowstoread, int colstoread,
                                       int startrow, int startcol);
// With more than one thread the reader parses blocks of text of a fixed size
// on every core. Tests and fuzzers set a small size (any from 1 byte) so that
// lines straddle blocks; threads then start for any input. 0 restores the
// default. The result never depends on it.
void set_rdb_block_size(size_t bytes);
// For tests and fuzzers: every size and limit of the reader (the longest
// line, the blocks, batches and reads of the parallel reader, the slabs of
// rows) divided by 2^shift, 0 (the program's own) up to kMaxRdbScale, so
// that small inputs cross the edges large ones cross. Both loops read by
// the same limits, so they still agree on every input.
constexpr int kMaxRdbScale = 17;
void set_rdb_scale(int shift);
// For tests and fuzzers: the reader's buffers and slabs of rows are asked of
// refuse first (it receives the bytes and returns true to refuse them, as
// memory exhaustion would); null, the default, refuses nothing.
void set_rdb_allocation_refusal(bool (*refuse)(size_t bytes));
// The older reader: data fields separated by runs of tabs, exactly one
// value per column, no missing-value markers (a field that holds no number
// is stored as NaN). The caller owns the result; every error is fatal.
RDB_MATRIX_T* read_rdb_matrix(BOOLEAN_T format_line, FILE* infile);
