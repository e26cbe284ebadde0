// The program: command line, run pipeline and feature sequence.
#pragma once

#include <cfloat>
#include <memory>
#include <string>

#include <gd.h>

#include "foundation/matrix.h"
#include "foundation/string-list.h"
#include "foundation/utils.h"
#include "image/matrixinfo.h"
#include "input/rdb-matrix.h"

// Everything the command line sets. Texts point into the argument vector.
struct run_settings_t {
  const char* dataFilename = nullptr;             // -data; "-" is standard input
  const char* descFilename = nullptr;             // -desctext
  const char* rangeInput = nullptr;               // -range min:max
  double contrast = 1.0;                          // -con
  const char* pixsizeInput = nullptr;             // -size x:y
  int numcolors = 64;                             // -numcolors; map entries under discrete mapping
  const char* minsizeInput = nullptr;             // -minsize x:y
  const char* minColorInput = nullptr;            // -mincolor
  const char* maxColorInput = nullptr;            // -maxcolor
  const char* bkgColorInput = nullptr;            // -bkgcolor
  const char* missingColorInput = nullptr;        // -missingcolor
  int colorMap = 0;                               // -map; 0 for none
  BOOLEAN_T discrete = FALSE;                     // -discrete, or implied by -dmap
  const char* discreteMappingFileName = nullptr;  // -dmap
  int numr = -1;                                  // -numr; rows drawn, -1 for all
  int numc = -1;                                  // -numc; columns read, -1 for all
  int startr = -1;                                // -startrow; 0-based after the checks
  int startc = -1;                                // -startcol; 0-based after the checks
  double outliers = 0.0;                          // -trim, percent
  const char* titleText = nullptr;                // -title
  BOOLEAN_T normalize = FALSE;                    // z
  BOOLEAN_T passThroughBlack = FALSE;             // b
  BOOLEAN_T dodividers = FALSE;                   // d
  BOOLEAN_T doscalebar = FALSE;                   // s
  BOOLEAN_T dorownames = FALSE;                   // r
  BOOLEAN_T docolnames = FALSE;                   // c
  BOOLEAN_T skipformatline = FALSE;               // f
  BOOLEAN_T ellipses = FALSE;                     // e
  BOOLEAN_T logTransform = FALSE;                 // l
  BOOLEAN_T useDataRange = TRUE;                  // cleared by -range
  double min = FLT_MAX;                           // -range; read only with it
  double max = FLT_MIN;                           // -range; read only with it (FLT_MIN is the least positive float)
  int xpixSize = 2;                               // -size
  int ypixSize = 2;                               // -size
  int xminSize = -1;                              // -minsize; -1 for no minimum
  int yminSize = -1;                              // -minsize
};
using RUN_SETTINGS_T = run_settings_t;

// The usage text for the program path as invoked.
std::string usage_text(const char* program);

// Reads argv[1..argc-1] into settings and checks them. An unknown word or a
// missing value ends the run with the usage text, a bad value with its
// message, and then a missing -data with the usage text. The
// trimming-with-discrete warning goes to the run's warnings (foundation/failure.h).
void parse_command_line(int argc, const char* const* argv, RUN_SETTINGS_T* settings);
// As parse_command_line, for a table that is not read from a file: -data is
// refused with the usage text, and none is needed.
void parse_table_options(int argc, const char* const* argv, RUN_SETTINGS_T* settings);

// The texts drawn around the grid, and which of them the run asks for.
struct features_t {
  STRING_LIST_T* rownames;  // the row names (-r)
  STRING_LIST_T* desctext;  // the row descriptions (-desctext)
  STRING_LIST_T* colnames;  // the column names (-c)
  const char* titleText;    // the title (-title), or null for none
  BOOLEAN_T dorownames;     // -r
  BOOLEAN_T dodesctext;     // -desctext was given
  BOOLEAN_T docolnames;     // -c
  BOOLEAN_T doscalebar;     // -s
};
using FEATURES_T = features_t;

// Adds the requested row names, row descriptions, column names, scale bar
// and title, in that order; may grow img in place and move the record's grid.
void add_features(gdImagePtr img, const FEATURES_T* features, MATRIXINFO_T* matrixInfo);

// The table of a run: its names and its values, as the reader gives them
// (every row from -startrow on, the columns from -startcol on, at most -numc).
struct table_read_t {
  rdb_matrix_ptr rdb;          // the corner, the names and, read from a file, the values
  MATRIX_T* values = nullptr;  // the values drawn: rdb's matrix, or a view of the caller's
  std::shared_ptr<void> view;  // holds the rows of a view
  bool borrowed = false;       // values are the caller's: copied before a transform writes them
  std::string notATable;       // why the data is no table, when its first bytes tell
  int rows = 0;                // rows read
  int cols = 0;                // columns read
};

// Reads the data file (or standard input) the settings name.
table_read_t read_table_file(const RUN_SETTINGS_T& settings);
// Draws the picture the checked settings describe from the table: grid,
// features and minimum size (caller owns; gdImageDestroy). May replace the
// table's values by its own copy. Every failure is fatal.
gdImagePtr draw_table(const RUN_SETTINGS_T* settings, table_read_t* table);
// draw_table on the data file the settings name.
gdImagePtr draw_picture(const RUN_SETTINGS_T* settings);
// The picture as a PNG file in memory (caller owns; std::free); sets *size.
// A failure to encode is fatal, memory exhaustion throws std::bad_alloc.
unsigned char* encode_picture(gdImagePtr img, size_t* size);
