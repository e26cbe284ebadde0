// A table the library's caller holds, as the run takes a table read from a
// file: the rows from -startrow on, the columns from -startcol on (at most
// -numc), with their names. The values are not copied.
#pragma once

#include "driver/heatloom.h"
#include "heatloom.h"

// The caller's table as the reader would give it from a file holding the
// same names and values: the values stay the caller's (a view of its rows in
// the column window; the run copies them before a transform writes them),
// and the names are those the features draw. Row and column names left out
// are "row1", "row2", ... and "col1", "col2", ..., numbered in the caller's
// table. An infinite value in the window, or a table too large for the run's
// counts, is an input failure; values left out of a table with cells, a
// usage failure.
table_read_t memory_table(const heatloom_table& table, const RUN_SETTINGS_T& settings);
