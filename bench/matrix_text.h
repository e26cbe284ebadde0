// Generated labelled matrices for the reader benchmarks.
#pragma once

#include <cstdio>

// Writes a labelled matrix of rows x cols values with two decimals (0.00 to
// 9.99, about 5 bytes per value with its tab), one value in 50 missing.
// Returns the number of bytes written.
long write_matrix_text(int rows, int cols, FILE* out);
