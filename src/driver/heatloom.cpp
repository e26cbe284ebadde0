#include "driver/heatloom.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "colour/colordiscrete.h"
#include "colour/colors.h"
#include "foundation/cmdparse.h"
#include "foundation/matrix.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "image/addextras.h"
#include "image/cellgrid.h"
#include "image/locations.h"
#include "image/pngwrite.h"
#include "input/decompress.h"
#include "input/rdb-matrix.h"
#include "input/sniff.h"

namespace {

constexpr const char* kVersion = HEATLOOM_VERSION;  // the project version, from CMake
constexpr int kMinColors = 2;
constexpr int kMaxColors = 250;
constexpr int kLastColorMap = 15;
// Copying fewer bytes of a caller's table is not worth a team.
constexpr size_t kParallelCopyBytes = size_t{8} << 20;

constexpr const char* kUsageLines[] = {
    " -data <file> (required)\n",
    " -desctext <file>\n",
    " -range : values assigned to mincolor and maxcolor as min:max (default is data range)\n",
    " -con : contrast (default = 1.0; applies only when not using -range option)\n",
    " -size : pixel dimensions per value as x:y (default = 2:2)\n",
    " -numcolors : number of colors (default = 64)\n",
    " -minsize : minimum image size as x:y pixels\n",
    " -mincolor : color used at lowest value (name or r:g:b triplet) (default = blue)\n",
    " -maxcolor : color used at highest value (name or r:g:b triplet) (default = red)\n",
    " -bkgcolor : color used as background (name or r:g:b triplet) (default = white)\n",
    " -missingcolor : color used for missing values (name or r:g:b triplet) (default = grey)\n",
    " -map : color choices from preset maps: overrides min/max colors and -b (default = 0 (none) )\n",
    " -discrete: Use discretized mapping of values to colors; use -dmap to assign a mapping file\n",
    " -dmap <mapping file> : Discrete color mapping file to use for discrete mapping (default = preset)\n",
    " -numr : Number of rows to process starting from the top of the matrix by default\n",
    " -numc : Number of columns to process starting from the left edge of the matrix by default\n",
    " -startrow : Index of the first row to be processed; can combine with numr (default=1)\n",
    " -startcol : Index of the first column to be processed; can combine with numc (default=1)\n",
    " -trim : Trim this percent of data extremes when determining data range (only without the -range option)\n",
    " -verbose : Verbosity of the output 1|2|3|4|5 (default=2)\n",
    " -title <title>: Add a title\n",
    " -z : Row-normalize the data to mean 0 and variance 1\n",
    " -b : Middle of color range is black\n",
    " -d : Add cell dividers\n",
    " -s : Add scale bar\n",
    " -r : Add row names\n",
    " -c : Add column names\n",
    " -f : Data file has a format line\n",
    " -e : Draw ellipses instead of rectangles\n",
    " -l : Log transform the data (base 2)\n",
};

// Long options in the order they are tried. A value option matches any word
// it begins; only "-discrete" must be the whole word.
struct long_option_t {
  const char* word;
  bool takes_value;
  void (*store)(RUN_SETTINGS_T* s, const char* value);
};
const long_option_t kLongOptions[] = {
    {"-data", true, [](RUN_SETTINGS_T* s, const char* v) { s->dataFilename = v; }},
    {"-desctext", true, [](RUN_SETTINGS_T* s, const char* v) { s->descFilename = v; }},
    {"-range", true, [](RUN_SETTINGS_T* s, const char* v) { s->rangeInput = v; }},
    {"-con", true, [](RUN_SETTINGS_T* s, const char* v) { s->contrast = lenient_double(v); }},
    {"-size", true, [](RUN_SETTINGS_T* s, const char* v) { s->pixsizeInput = v; }},
    {"-numcolors", true, [](RUN_SETTINGS_T* s, const char* v) { s->numcolors = lenient_int(v); }},
    {"-minsize", true, [](RUN_SETTINGS_T* s, const char* v) { s->minsizeInput = v; }},
    {"-mincolor", true, [](RUN_SETTINGS_T* s, const char* v) { s->minColorInput = v; }},
    {"-maxcolor", true, [](RUN_SETTINGS_T* s, const char* v) { s->maxColorInput = v; }},
    {"-bkgcolor", true, [](RUN_SETTINGS_T* s, const char* v) { s->bkgColorInput = v; }},
    {"-missingcolor", true, [](RUN_SETTINGS_T* s, const char* v) { s->missingColorInput = v; }},
    {"-map", true, [](RUN_SETTINGS_T* s, const char* v) { s->colorMap = lenient_int(v); }},
    {"-discrete", false, [](RUN_SETTINGS_T* s, const char*) { s->discrete = TRUE; }},
    {"-dmap", true, [](RUN_SETTINGS_T* s, const char* v) { s->discreteMappingFileName = v; }},
    {"-numr", true, [](RUN_SETTINGS_T* s, const char* v) { s->numr = lenient_int(v); }},
    {"-numc", true, [](RUN_SETTINGS_T* s, const char* v) { s->numc = lenient_int(v); }},
    {"-startrow", true, [](RUN_SETTINGS_T* s, const char* v) { s->startr = lenient_int(v); }},
    {"-startcol", true, [](RUN_SETTINGS_T* s, const char* v) { s->startc = lenient_int(v); }},
    {"-trim", true, [](RUN_SETTINGS_T* s, const char* v) { s->outliers = lenient_double(v); }},
    {"-verbose", true, [](RUN_SETTINGS_T*, const char* v) { verbosity = lenient_int(v); }},
    {"-title", true, [](RUN_SETTINGS_T* s, const char* v) { s->titleText = v; }},
};

struct flag_letter_t {
  char letter;
  BOOLEAN_T RUN_SETTINGS_T::*setting;
};
constexpr flag_letter_t kFlagLetters[] = {
    {'z', &RUN_SETTINGS_T::normalize},      {'b', &RUN_SETTINGS_T::passThroughBlack},
    {'d', &RUN_SETTINGS_T::dodividers},     {'s', &RUN_SETTINGS_T::doscalebar},
    {'r', &RUN_SETTINGS_T::dorownames},     {'c', &RUN_SETTINGS_T::docolnames},
    {'f', &RUN_SETTINGS_T::skipformatline}, {'e', &RUN_SETTINGS_T::ellipses},
    {'l', &RUN_SETTINGS_T::logTransform},
};

const flag_letter_t* find_flag_letter(char c) {
  for (const flag_letter_t& flag : kFlagLetters)
    if (flag.letter == c) return &flag;
  return nullptr;
}

[[noreturn]] void usage(const char* const* argv) { fatal(failure_kind::usage, usage_text(argv[0])); }

// Reads the word at argv[*index]; returns false when it is not an option word
// at all. A value option without its value is a usage error.
bool parse_long_option(int argc, const char* const* argv, int* index, RUN_SETTINGS_T* settings) {
  const char* word = argv[*index];
  for (const long_option_t& option : kLongOptions) {
    size_t length = strlen(option.word);
    if (!option.takes_value) {
      if (strcmp(word, option.word) != 0) continue;
      option.store(settings, nullptr);
      return true;
    }
    if (strncmp(word, option.word, length) != 0) continue;
    if (word[length] == '\0') {
      if (*index + 1 >= argc) usage(argv);
      ++*index;
      option.store(settings, argv[*index]);
    } else {
      // An attached value follows one separator character of any kind.
      option.store(settings, word + length + 1);
    }
    return true;
  }
  return false;
}

// The first character of a flag group is not examined.
bool parse_flag_group(const char* word, RUN_SETTINGS_T* settings) {
  if (word[0] == '\0' || find_flag_letter(word[1]) == nullptr) return false;
  for (const char* p = word + 1; *p != '\0'; ++p) {
    const flag_letter_t* flag = find_flag_letter(*p);
    if (flag == nullptr) return false;
    settings->*(flag->setting) = TRUE;
  }
  return true;
}

// Reads "x:y" as two lenient reals truncated toward zero.
void read_int_pair(const char* text, int* x, int* y) {
  double first = 0.0, second = 0.0;
  parseValuePair(text, ":", &first, &second);
  *x = trunc_to_int(first);
  *y = trunc_to_int(second);
}

void check_settings(RUN_SETTINGS_T* s) {
  if (s->numcolors < kMinColors || s->numcolors > kMaxColors)
    die_usage("Illegal number of colors, must be a value from %d to %d", kMinColors, kMaxColors);

  if (s->minsizeInput != nullptr) {
    read_int_pair(s->minsizeInput, &s->xminSize, &s->yminSize);
    if (s->xminSize <= 0 || s->yminSize <= 0) die_usage("Illegal values for minimum image size");
    // A side PNG readers refuse is refused before any work.
    if (s->xminSize > kMaxPictureSide || s->yminSize > kMaxPictureSide) checkPictureSize(s->xminSize, s->yminSize);
  }

  if (s->rangeInput != nullptr) {
    parseValuePair(s->rangeInput, ":", &s->min, &s->max);
    // An infinite or undefined end would make every colour step undefined.
    if (!std::isfinite(s->min) || !std::isfinite(s->max) || s->min >= s->max)
      die_usage("Illegal values for min and max range");
    s->useDataRange = FALSE;
  }

  if (s->pixsizeInput != nullptr) {
    read_int_pair(s->pixsizeInput, &s->xpixSize, &s->ypixSize);
    if (s->xpixSize <= 0 || s->ypixSize <= 0)
      die_usage("Illegal values for x and/or y pixel sizes range %d %d", s->xpixSize, s->ypixSize);
  }

  if (s->discreteMappingFileName != nullptr) s->discrete = TRUE;

  if (s->outliers != 0.0 && s->rangeInput != nullptr)
    die_usage("Cannot specifiy outlier trimming as well as the -range option\n");
  // Written so that a value that is not a number fails as well.
  if (!(s->outliers >= 0.0 && s->outliers <= 50.0))
    die_usage("Please select an outlier trimming value that is a valid percentage value between 0 and 50.\n");
  if (s->outliers != 0.0 && s->discrete)
    warn("Warning: Specifying trimming with discrete mapping will probably yield undesirable results\n");

  if (s->startr > 0) --s->startr;
  if (s->startc > 0) --s->startc;
}

// ---------------------------------------------------------------------------
// Run pipeline.

using image_ptr = owned<gdImage, gdImageDestroy>;
using used_region_ptr = owned_plain<USED_T>;
using matrix_info_ptr = owned_plain<MATRIXINFO_T>;
void close_file(FILE* file) noexcept {
  if (file != nullptr && file != stdin) fclose(file);
}
using file_ptr = owned<FILE, close_file>;

// Opens a named input file; a failure ends the run with open_file's message.
file_ptr open_input(const char* name, const char* file_description) {
  return file_ptr(open_file_or_fail(name, "r", file_description));
}

}  // namespace

std::string usage_text(const char* program) {
  std::string text = format_text("Version: %s\nUsage:\n %s\n", kVersion, program != nullptr ? program : "");
  for (const char* line : kUsageLines) text += line;
  text += " \n";
  return text;
}

namespace {

void parse_words(int argc, const char* const* argv, RUN_SETTINGS_T* settings) {
  for (int i = 1; i < argc; ++i) {
    if (parse_long_option(argc, argv, &i, settings)) continue;
    if (!parse_flag_group(argv[i], settings)) usage(argv);
  }
  check_settings(settings);
}

}  // namespace

void parse_command_line(int argc, const char* const* argv, RUN_SETTINGS_T* settings) {
  if (argc < 2) fatal(failure_kind::usage, usage_text(argc > 0 ? argv[0] : nullptr));
  parse_words(argc, argv, settings);
  // Nothing can be drawn without data; the checks above still come first.
  if (settings->dataFilename == nullptr) usage(argv);
}

void parse_table_options(int argc, const char* const* argv, RUN_SETTINGS_T* settings) {
  parse_words(argc, argv, settings);
  // The table is the data: a data file as well is a mistake of usage.
  if (settings->dataFilename != nullptr) usage(argv);
}

void add_features(gdImagePtr img, const FEATURES_T* features, MATRIXINFO_T* matrixInfo) {
  // Each feature is placed next to everything before it, so this order
  // decides the layout.
  if (features->dorownames) addRowLabels(img, features->rownames, matrixInfo);
  if (features->dodesctext) addRowLabels(img, features->desctext, matrixInfo);
  if (features->docolnames) addColLabels(img, features->colnames, matrixInfo);
  if (features->doscalebar) addScaleBar(img, matrixInfo);
  if (features->titleText != nullptr) addTitle(img, matrixInfo, features->titleText);
}

namespace {

// Checks that something was read.
void check_table_read(const RUN_SETTINGS_T& s, const table_read_t& table) {
  // When nothing can be drawn from a file that is no text, that is why.
  bool nothingToDraw = table.rows == 0 || table.cols == 0 || s.numr == 0 || s.numc == 0;
  if (nothingToDraw && !table.notATable.empty()) die("%s", table.notATable.c_str());
  if (table.rows == 0 && s.numr > 0) die("No rows read\n");
  if (table.cols == 0 && s.numc > 0) die("No columns read\n");
}

// The values a transform may write: a copy of the caller's, row by row.
void own_values(table_read_t* table) {
  MATRIX_T* view = table->values;
  const int rows = get_num_rows(view);
  const int cols = get_num_cols(view);
  matrix_ptr copy(allocate_matrix(rows, cols));
  const size_t bytes = static_cast<size_t>(cols) * sizeof(double);
  if (bytes > 0) {
    parallel_for_ranges(static_cast<size_t>(rows), 1024, threads_for(checked_mul(rows, bytes), kParallelCopyBytes),
                        [&](size_t begin, size_t end, int) {
                          for (size_t r = begin; r < end; ++r)
                            memcpy(copy->rows[r]->items, view->rows[r]->items, bytes);
                        });
  }
  set_raw_matrix(copy.release(), table->rdb.get());
  table->values = get_raw_matrix(table->rdb.get());
  table->view.reset();
  table->borrowed = false;
}

// The four colours and the colour mapping of the run.
struct colours_t {
  colorv_ptr minColor{initColorVByName(blue)};
  colorv_ptr maxColor{initColorVByName(red)};
  colorv_ptr bkgColor{initColorVByName(white)};
  colorv_ptr missingColor{initColorVByName(grey)};
  discretemap_ptr discreteMap;  // null unless discrete mapping is on
  int numcolors = 0;            // ramp colours, or the discrete map's entries
};

// A colour the command line gives: text it cannot read is a bad option value.
void option_colour(const char* text, colorV_T* colour) {
  try {
    string2color(text, colour);
  } catch (fatal_error& failure) {
    failure.kind = failure_kind::usage;
    throw;
  }
}

colours_t prepare_colours(const RUN_SETTINGS_T& s) {
  colours_t colours;
  if (s.bkgColorInput != nullptr) option_colour(s.bkgColorInput, colours.bkgColor.get());
  if (s.missingColorInput != nullptr) option_colour(s.missingColorInput, colours.missingColor.get());
  colours.numcolors = s.numcolors;
  if (s.colorMap == 0 && s.discrete) {
    if (s.discreteMappingFileName != nullptr) {
      file_ptr mapFile = open_input(s.discreteMappingFileName, "discrete");
      colours.discreteMap.reset(readDiscreteMap(mapFile.get()));
    } else {
      colours.discreteMap.reset(readDiscreteMap(nullptr));
    }
    colours.numcolors = colours.discreteMap->count;
  } else if (s.colorMap == 0) {
    if (s.minColorInput != nullptr) option_colour(s.minColorInput, colours.minColor.get());
    if (s.maxColorInput != nullptr) option_colour(s.maxColorInput, colours.maxColor.get());
  } else if (s.colorMap > kLastColorMap) {
    die_usage("Invalid color map: only values up to %d are defined", kLastColorMap);
  }
  return colours;
}

// The base-2 logarithm first, then the rows normalised.
void transform_values(const RUN_SETTINGS_T& s, MATRIX_T* matrix) {
  if (s.logTransform) {
    if (s.discrete)
      warn("Warning: log transforming a file for use with discrete mapping will probably yield undesirable results\n");
    log_matrix(matrix);
    scalar_mult_matrix(1.0 / std::log(2.0), matrix);
  }
  if (s.normalize) {
    if (s.discrete)
      warn("Warning: normalizing a file for use with discrete mapping will probably yield undesirable results\n");
    zero_mean_matrix_rows(matrix);
    variance_one_matrix_rows(matrix);
  }
}

// The descriptions of the rows drawn, or null without -desctext.
string_list_ptr read_descriptions(const RUN_SETTINGS_T& s, int rowsDrawn) {
  if (s.descFilename == nullptr) return nullptr;
  file_ptr descFile = open_input(s.descFilename, "descriptions");
  // Every line is read for the width figure: a file that is no text (an
  // image, a device of random bytes) is refused at its first bytes, as the
  // table's is, rather than read to the end.
  head_check_t head;
  head.context = const_cast<char*>(s.descFilename);
  head.check = [](const unsigned char* bytes, size_t size, void* name) {
    const char* kind = decompress::binary_kind(bytes, size);
    if (kind != nullptr)
      die("The descriptions in %s are not lines of text: the file looks like %s.", static_cast<const char*>(name),
          kind);
  };
  return string_list_ptr(read_string_list_checked(descFile.get(), rowsDrawn, head));
}

// The image record for the renderer; it refers to the matrix, the used
// region and the discrete map, which the caller keeps.
matrix_info_ptr fill_record(const RUN_SETTINGS_T& s, const table_read_t& table, const colours_t& colours,
                            USED_T* usedRegion, int rowsDrawn, int colsDrawn) {
  matrix_info_ptr matrixInfo(newMatrixInfo());
  matrixInfo->numcols = table.cols;
  matrixInfo->numrows = table.rows;
  matrixInfo->xblocksize = s.xpixSize;
  matrixInfo->yblocksize = s.ypixSize;
  matrixInfo->matrix = table.values;
  matrixInfo->circles = s.ellipses;
  matrixInfo->xminSize = s.xminSize;
  matrixInfo->yminSize = s.yminSize;
  matrixInfo->usedRegion = usedRegion;
  matrixInfo->discreteMap = colours.discreteMap.get();
  matrixInfo->numColors = colours.numcolors;
  matrixInfo->rowsToUse = rowsDrawn;
  matrixInfo->colsToUse = colsDrawn;
  matrixInfo->outliers = s.outliers;
  return matrixInfo;
}

// How the grid is drawn: the settings and the run's colours.
GRID_STYLE_T grid_style(const RUN_SETTINGS_T& s, const colours_t& colours) {
  return GRID_STYLE_T{.contrast = s.contrast,
                      .useDataRange = s.useDataRange,
                      .includeDividers = s.dodividers,
                      .passThroughBlack = s.passThroughBlack,
                      .minVal = s.min,
                      .maxVal = s.max,
                      .minColor = colours.minColor.get(),
                      .maxColor = colours.maxColor.get(),
                      .backgroundColor = colours.bkgColor.get(),
                      .missingColor = colours.missingColor.get(),
                      .colorMap = s.colorMap};
}

// The number of commas in a text.
long count_commas(const char* text) { return static_cast<long>(std::count(text, text + strlen(text), ',')); }

// An empty grid has no canvas and no value range. A header read as one
// field (the corner, newline and all) most often means another separator:
// commas, when the first row (read as a name) holds as many as the header,
// or one more (a header without a corner).
void check_grid_not_empty(RDB_MATRIX_T* rdb, int rowsDrawn, int colsDrawn) {
  const char* corner = get_corner_string(rdb);
  if (colsDrawn == 0 && corner != nullptr && strlen(corner) > 1 && corner[strlen(corner) - 1] == '\n') {
    STRING_LIST_T* rows = get_row_names(rdb);
    const long commas = count_commas(corner);
    const long first = get_num_strings(rows) > 0 ? count_commas(get_nth_string(0, rows)) : commas;
    if (commas > 0 && (first == commas || first == commas + 1))
      die("No columns to draw: the header line holds no tab between its fields, but commas: the file looks "
          "comma-separated, and the fields of a table are separated by tabs.");
    die("No columns to draw: the header line holds no tab between its fields; the fields of a table are separated "
        "by tabs.");
  }
  if (rowsDrawn == 0) die("No rows to draw: the data has no rows from -startrow on, or -numr is 0.");
  if (colsDrawn == 0) die("No columns to draw: the header names no columns from -startcol on, or -numc is 0.");
}

// The canvas grows to the minimum size, the picture centred; an odd spare
// pixel goes to the right or the bottom.
void enforce_minimum_size(gdImagePtr img, const MATRIXINFO_T* matrixInfo) {
  int sx = gdImageSX(img);
  int sy = gdImageSY(img);
  int xminSize = matrixInfo->xminSize;
  int yminSize = matrixInfo->yminSize;
  if (xminSize <= sx && yminSize <= sy) return;
  int width = xminSize > sx ? xminSize : sx;
  int height = yminSize > sy ? yminSize : sy;
  int xplace = xminSize > sx ? (xminSize - sx) / 2 : 0;
  int yplace = yminSize > sy ? (yminSize - sy) / 2 : 0;
  enlargeCanvas(img, width, height, xplace, yplace);
}

}  // namespace

table_read_t read_table_file(const RUN_SETTINGS_T& s) {
  table_read_t table;
  {
    file_ptr data = strcmp(s.dataFilename, "-") == 0 ? file_ptr(stdin) : open_input(s.dataFilename, "data");
    // Compressed data is read through a stream that decompresses it.
    table_stream_ptr stream(open_table_stream(data.get(), s.dataFilename));
    table.rdb.reset(read_table_stream(s.skipformatline, stream.get(), s.numr, s.numc, s.startr, s.startc));
    if (stream->binary_kind != nullptr) table.notATable = not_a_table_message(stream.get());
  }
  table.values = get_raw_matrix(table.rdb.get());
  table.rows = get_num_rows(table.values);
  table.cols = get_num_cols(table.values);
  return table;
}

gdImagePtr draw_picture(const RUN_SETTINGS_T* settings) {
  // A bad HEATLOOM_THREADS is reported before any work starts.
  thread_count();
  table_read_t table = read_table_file(*settings);
  return draw_table(settings, &table);
}

gdImagePtr draw_table(const RUN_SETTINGS_T* settings, table_read_t* given) {
  const RUN_SETTINGS_T& s = *settings;
  table_read_t& table = *given;
  check_table_read(s, table);
  STRING_LIST_T* rownames = s.dorownames ? get_row_names(table.rdb.get()) : nullptr;
  STRING_LIST_T* colnames = s.docolnames ? get_col_names(table.rdb.get()) : nullptr;
  const int numr = s.numr < 0 || s.numr > table.rows ? table.rows : s.numr;
  const int numc = s.numc < 0 || s.numc > table.cols ? table.cols : s.numc;

  colours_t colours = prepare_colours(s);
  if (table.borrowed && (s.logTransform || s.normalize)) own_values(&table);
  MATRIX_T* dataMatrix = table.values;
  transform_values(s, dataMatrix);
  string_list_ptr desctext = read_descriptions(s, numr);

  used_region_ptr usedRegion(initUsedRegion());
  matrix_info_ptr matrixInfo = fill_record(s, table, colours, usedRegion.get(), numr, numc);
  check_grid_not_empty(table.rdb.get(), numr, numc);

  const GRID_STYLE_T style = grid_style(s, colours);
  image_ptr img(draw_grid(dataMatrix, &style, matrixInfo.get()));
  const FEATURES_T features{.rownames = rownames,
                            .desctext = desctext.get(),
                            .colnames = colnames,
                            .titleText = s.titleText,
                            .dorownames = s.dorownames,
                            .dodesctext = desctext != nullptr ? TRUE : FALSE,
                            .docolnames = s.docolnames,
                            .doscalebar = s.doscalebar};
  add_features(img.get(), &features, matrixInfo.get());
  enforce_minimum_size(img.get(), matrixInfo.get());
  return img.release();
}

// The whole file is encoded into memory first: a run that fails on the way
// (memory, anything but the write itself) leaves standard output empty. The
// compressed file is small beside the pixels it is made of.
unsigned char* encode_picture(gdImagePtr img, size_t* png_size) { return writePngToMemory(img, png_size); }
