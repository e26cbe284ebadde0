#include "image/cellgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "colour/colordiscrete.h"
#include "foundation/threads.h"
#include "image/locations.h"
#include "support/image_support.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using Rows = std::vector<std::vector<double>>;

const double kNaN = std::nan("");

struct Options {
  double contrast = 1;
  BOOLEAN_T useDataRange = TRUE;
  BOOLEAN_T dividers = FALSE;
  BOOLEAN_T passThroughBlack = FALSE;
  double minVal = 0;
  double maxVal = 0;
  int colorMap = 0;
  double outliers = 0;
  bool discrete = false;  // the built-in mapping of the values 1 to 11
  bool circles = false;
  int xsize = 1;
  int ysize = 1;
  int rowsToUse = -1;  // -1: every row
  int colsToUse = -1;
};

// Everything the renderer needs, set up the way the run pipeline does it.
struct Grid {
  owned<MATRIX_T, free_matrix> matrix;
  owned_plain<USED_T> region{initUsedRegion()};
  owned_plain<MATRIXINFO_T> info{newMatrixInfo()};
  owned_plain<colorV_T> minColor{initColorVByName(blue)};
  owned_plain<colorV_T> maxColor{initColorVByName(red)};
  owned_plain<colorV_T> background{initColorVByName(white)};
  owned_plain<colorV_T> missing{initColorVByName(grey)};
  owned<DISCRETEMAP_T, freeDiscreteMap> dmap;

  explicit Grid(const Rows& rows) {
    const int numRows = static_cast<int>(rows.size());
    const int numCols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    matrix.reset(allocate_matrix(numRows, numCols));
    for (int r = 0; r < numRows; ++r) {
      for (int c = 0; c < numCols; ++c) get_matrix_row(r, matrix.get())->items[c] = rows[r][c];
    }
  }

  image_ptr render(const Options& o) {
    fill_record(o);
    return image_ptr(matrix2img(matrix.get(), o.contrast, o.useDataRange, o.dividers, o.passThroughBlack, o.minVal,
                                o.maxVal, minColor.get(), maxColor.get(), background.get(), missing.get(), o.colorMap,
                                info.get(), nullptr));
  }

  // The same grid through the entry the run calls, the style named field by
  // field.
  image_ptr render_styled(const Options& o) {
    fill_record(o);
    const GRID_STYLE_T style{.contrast = o.contrast,
                             .useDataRange = o.useDataRange,
                             .includeDividers = o.dividers,
                             .passThroughBlack = o.passThroughBlack,
                             .minVal = o.minVal,
                             .maxVal = o.maxVal,
                             .minColor = minColor.get(),
                             .maxColor = maxColor.get(),
                             .backgroundColor = background.get(),
                             .missingColor = missing.get(),
                             .colorMap = o.colorMap};
    return image_ptr(draw_grid(matrix.get(), &style, info.get()));
  }

  void fill_record(const Options& o) {
    MATRIXINFO_T* m = info.get();
    m->numrows = get_num_rows(matrix.get());
    m->numcols = get_num_cols(matrix.get());
    m->rowsToUse = o.rowsToUse < 0 ? m->numrows : o.rowsToUse;
    m->colsToUse = o.colsToUse < 0 ? m->numcols : o.colsToUse;
    m->xblocksize = o.xsize;
    m->yblocksize = o.ysize;
    m->matrix = matrix.get();
    m->circles = o.circles ? TRUE : FALSE;
    m->usedRegion = region.get();
    m->outliers = o.outliers;
    if (o.discrete) {
      dmap.reset(readDiscreteMap(nullptr));
      m->discreteMap = dmap.get();
      m->numColors = dmap->count;
    }
  }
};

// Palette indices of one pixel per cell (1 x 1 cells, no dividers).
std::vector<int> first_row(gdImagePtr img) {
  std::vector<int> indices;
  for (int x = 0; x < gdImageSX(img); ++x) indices.push_back(gdImageGetPixel(img, x, 0));
  return indices;
}

struct IndexCase {
  const char* what;
  std::vector<double> values;
  Options options;
  std::vector<int> indices;
  double minval, maxval;
};

Options fixed_range(double min, double max) {
  Options o;
  o.useDataRange = FALSE;
  o.minVal = min;
  o.maxVal = max;
  return o;
}
Options with_contrast(double contrast) {
  Options o;
  o.contrast = contrast;
  return o;
}
Options trimmed(double outliers) {
  Options o;
  o.outliers = outliers;
  return o;
}

// 64 ramp colours after the five fixed slots: indices 5 to 68.
const IndexCase kIndexCases[] = {
    {"data range: min first, max last", {0, 16, 32, 64, 63.99}, {}, {5, 21, 37, 68, 68}, 0, 64},
    {"all values equal", {3, 3, kNaN, 3}, {}, {5, 5, 4, 5}, 3, 3},
    {"fixed range clamps both ends", {15, -3, 5, 10, 0}, fixed_range(0, 10), {68, 5, 37, 68, 5}, 0, 10},
    {"contrast divides the data range", {-4, 8, 1, -1, kNaN}, with_contrast(2), {5, 68, 37, 15, 4}, -2, 4},
    {"contrast below 1 widens the range", {-4, 8, 0}, with_contrast(0.5), {15, 47, 26}, -8, 16},
    // min 2, max -4: every value is clamped to max, then up to min.
    {"negative contrast", {-4, 8, 1, kNaN}, with_contrast(-2), {5, 5, 5, 4}, 2, -4},
    {"trimmed range clamps the extremes",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     trimmed(10),
     {5, 5, 14, 23, 32, 41, 50, 59, 68, 68},
     2,
     9},
    {"missing values everywhere", {kNaN, kNaN}, {}, {4, 4}, 3.4028234663852886e38, -3.4028234663852886e38},
};

TEST(Renderer, ValueToIndex) {
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.what);
    Grid grid(Rows{c.values});
    image_ptr img = grid.render(c.options);
    EXPECT_EQ(gdImageColorsTotal(img.get()), 69);
    EXPECT_EQ(first_row(img.get()), c.indices);
    EXPECT_EQ(grid.info->minval, c.minval);
    EXPECT_EQ(grid.info->maxval, c.maxval);
  }
}

const double kMax = std::numeric_limits<double>::max();

// Finite ends further apart than the largest double: the cells get the
// indices of a range of the same shape that fits (+-DBL_MAX those of -1 .. 1).
const IndexCase kWideRangeCases[] = {
    {"data range of +-DBL_MAX", {-kMax, kMax, 0, kMax / 2, -kMax / 2, kNaN}, {}, {5, 68, 37, 53, 21, 4}, -kMax, kMax},
    {"fixed range clamps both ends",
     {kMax, -kMax, 0, 6e307, -1e308, 1e308},
     fixed_range(-1e308, 1e308),
     {68, 5, 37, 56, 5, 68},
     -1e308,
     1e308},
    // 64 / 0.75 colours per DBL_MAX: 0 at 21.3, half of it at 42.7.
    {"ends of unequal size",
     {-kMax, -kMax / 2, 0, kMax / 2, kMax},
     fixed_range(-kMax / 2, kMax),
     {5, 5, 26, 47, 68},
     -kMax / 2,
     kMax},
    // Ends at +-2/3 DBL_MAX: 96 colours per DBL_MAX, a fifth of it at 41.6.
    {"contrast leaves them too far apart",
     {-kMax, kMax, 0, kMax / 5},
     with_contrast(1.5),
     {5, 68, 37, 46},
     -kMax / 1.5,
     kMax / 1.5},
    // One value trimmed from each end: +-0.8 DBL_MAX, 40 colours per DBL_MAX.
    {"trimmed range still too wide",
     {-kMax, -0.8 * kMax, 0, 0.33 * kMax, -0.33 * kMax, 0.8 * kMax, kMax},
     trimmed(10),
     {5, 5, 37, 50, 23, 68, 68},
     -0.8 * kMax,
     0.8 * kMax},
};

TEST(Renderer, RangesWiderThanTheDoublesAreDrawn) {
  for (const IndexCase& c : kWideRangeCases) {
    SCOPED_TRACE(c.what);
    Grid grid(Rows{c.values});
    image_ptr img = grid.render(c.options);
    EXPECT_EQ(first_row(img.get()), c.indices);
    EXPECT_EQ(grid.info->minval, c.minval);
    EXPECT_EQ(grid.info->maxval, c.maxval);
  }
}

// On -2^1023 .. 2^1023 each colour spans 2^1018: the values on the colours'
// edges, where k / 32 - 1 falls on -1 .. 1, and the doubles just below them,
// which fall where theirs do on -1 .. 1.
TEST(Renderer, WideRangeEdgesFallAsOnTheUnitRange) {
  std::vector<double> wide, unit;
  for (int k = 0; k <= 64; ++k) {
    wide.push_back(std::ldexp(k - 32, 1018));
    unit.push_back((k - 32) / 32.0);
  }
  for (int k = 1; k <= 64; ++k) {
    wide.push_back(std::nextafter(wide[static_cast<size_t>(k)], -kMax));
    unit.push_back(std::nextafter(unit[static_cast<size_t>(k)], -1.0));
  }
  Grid wideGrid(Rows{wide}), unitGrid(Rows{unit});
  const double end = std::ldexp(1.0, 1023);
  const std::vector<int> drawn = first_row(wideGrid.render(fixed_range(-end, end)).get());
  EXPECT_EQ(drawn, first_row(unitGrid.render(fixed_range(-1, 1)).get()));
  for (int k = 0; k <= 64; ++k) EXPECT_EQ(drawn[static_cast<size_t>(k)], std::min(5 + k, 68)) << "edge " << k;
  EXPECT_EQ(drawn[65], 5);  // just below the second colour
}

// A table whose range is too wide for the doubles is drawn as the same table
// halved, whose range fits: every pixel, in every shape of cell, with every
// kind of range and palette, on one thread and on several.
TEST(Renderer, WideRangesDrawAsTheirHalves) {
  std::mt19937 rng(1308);
  std::uniform_real_distribution<double> unit(-1, 1);
  Rows rows(7, std::vector<double>(9));
  for (auto& row : rows)
    for (double& v : row) v = rng() % 8 == 0 ? kNaN : rng() % 8 == 1 ? 0.0 : kMax * unit(rng);
  rows[0][0] = kMax;
  rows[0][1] = -kMax;
  // The colours' edges on the uneven fixed range below and the doubles next
  // to them, where a formula that rounds otherwise gives other indices.
  const double low = -0.7 * kMax, high = 0.9 * kMax;
  const double step = (high / 2 - low / 2) / 64;
  for (int k = 0; k <= 64; ++k) {
    const double edge = 2 * (low / 2 + k * step);
    rows.push_back({std::nextafter(edge, -kMax), edge, std::nextafter(edge, kMax), std::nextafter(-edge, kMax), -edge,
                    std::nextafter(-edge, -kMax), kNaN, 0.0, edge / 3});
  }
  Rows halves = rows;
  for (auto& row : halves)
    for (double& v : row) v /= 2;
  struct Case {
    const char* what;
    Options options;
  };
  std::vector<Case> cases = {{"data range", {}},
                             {"+-DBL_MAX", fixed_range(-kMax, kMax)},
                             {"uneven fixed range", fixed_range(-0.7 * kMax, 0.9 * kMax)},
                             {"contrast", with_contrast(1.2)},
                             {"negative contrast", with_contrast(-1.1)},
                             {"trimmed", trimmed(20)}};
  Options black, preset, backwards;
  black.passThroughBlack = TRUE;
  preset.colorMap = 4;
  backwards.colorMap = -7;
  cases.push_back({"through black", black});
  cases.push_back({"preset map", preset});
  cases.push_back({"preset map backwards", backwards});
  struct Shape {
    int xsize, ysize;
    bool circles, dividers;
  };
  const Shape shapes[] = {{1, 1, false, false}, {1, 3, false, false}, {2, 1, false, false},
                          {3, 2, false, true},  {5, 5, true, false},  {6, 5, true, true}};
  for (const Case& c : cases) {
    for (const Shape& shape : shapes) {
      Options o = c.options;
      o.xsize = shape.xsize;
      o.ysize = shape.ysize;
      o.circles = shape.circles;
      o.dividers = shape.dividers ? TRUE : FALSE;
      Options halved = o;
      halved.minVal /= 2;
      halved.maxVal /= 2;
      set_thread_count(1);
      Grid half(halves);
      image_ptr expected = half.render(halved);
      set_parallel_grid_pixels(1);
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << c.what << ", cells of " << o.xsize << " x " << o.ysize
                                        << (o.circles ? ", ellipses" : "") << (o.dividers ? ", dividers" : "") << ", "
                                        << threads << " threads");
        set_thread_count(threads);
        Grid wide(rows);
        image_ptr drawn = wide.render(o);
        ASSERT_EQ(first_difference(drawn.get(), expected.get()), "");
        EXPECT_EQ(wide.info->minval, 2 * half.info->minval);
        EXPECT_EQ(wide.info->maxval, 2 * half.info->maxval);
      }
      set_parallel_grid_pixels(0);
    }
  }
  set_thread_count(0);
}

TEST(Renderer, ZeroRangeWarnsOnlyWhenVerbose) {
  const VERBOSE_T saved = verbosity;
  for (VERBOSE_T level : {2, 3}) {
    verbosity = level;
    Grid grid(Rows{{7, 7}, {7, kNaN}});
    std::string err = capture_stderr([&] { grid.render({}); });
    const std::string warning = "Warning: range of values in data is zero.\n";
    if (level > 2) {
      ASSERT_GE(err.size(), warning.size());
      EXPECT_EQ(err.substr(err.size() - warning.size()), warning);  // after the range search's own line
    } else {
      EXPECT_EQ(err, "");
    }
  }
  verbosity = saved;
}

TEST(Renderer, MissingValuesUseTheirSlotUnderEveryMapping) {
  Options ramp, black, preset, discrete, fixed = fixed_range(0, 1), ellipses;
  black.passThroughBlack = TRUE;
  preset.colorMap = 1;
  discrete.discrete = true;
  ellipses.circles = true;
  ellipses.xsize = ellipses.ysize = 5;
  for (const Options& o : {ramp, black, preset, discrete, fixed, ellipses}) {
    Grid grid(Rows{{kNaN, 1, 5}});
    image_ptr img = grid.render(o);
    const int cx = o.xsize / 2, cy = o.ysize / 2;
    EXPECT_EQ(gdImageGetPixel(img.get(), cx, cy), 4) << "map " << o.colorMap << " discrete " << o.discrete;
    // The largest value takes the last palette entry whatever its count.
    if (!o.discrete) {
      EXPECT_EQ(gdImageGetPixel(img.get(), 2 * o.xsize + cx, cy), gdImageColorsTotal(img.get()) - 1);
    }
  }
}

TEST(Renderer, DiscreteLookupTruncatesTowardZero) {
  Options o;
  o.discrete = true;
  Grid grid(Rows{{3.9, 1, 11, 12, 0, -0.5, 2.2, kNaN, 1e300, -7}});
  image_ptr img = grid.render(o);
  // Entry k of the built-in map (the value k + 1) is index 6 + k; no entry: 5.
  EXPECT_EQ(first_row(img.get()), (std::vector<int>{8, 6, 16, 5, 5, 5, 7, 4, 5, 5}));
}

TEST(Renderer, DiscreteCellsNeedNoFiniteRange) {
  Options o = with_contrast(0);
  o.discrete = true;
  Grid grid(Rows{{1, -1e308, 1e308}});
  image_ptr img = grid.render(o);
  EXPECT_EQ(first_row(img.get()), (std::vector<int>{6, 5, 5}));
}

TEST(Renderer, RangeCoversRowsThatAreNotDrawn) {
  Options o;
  o.rowsToUse = 2;
  Grid grid(Rows{{0, 1}, {2, 3}, {100, 50}});
  image_ptr img = grid.render(o);
  ASSERT_EQ(gdImageSX(img.get()), 2);
  ASSERT_EQ(gdImageSY(img.get()), 2);
  // Range 0 .. 100: 3 / (100 / 64) = 1.92 truncates to step 1.
  EXPECT_EQ(gdImageGetPixel(img.get(), 0, 0), 5);
  EXPECT_EQ(gdImageGetPixel(img.get(), 1, 1), 6);
  EXPECT_EQ(grid.info->maxval, 100);
  EXPECT_EQ(grid.info->lry, 2);
}

TEST(Renderer, OnePixelCells) {
  Rows rows(3, std::vector<double>(7));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 7; ++c) rows[r][c] = r * 7 + c;
  }
  Grid grid(rows);
  image_ptr img = grid.render(fixed_range(0, 64));
  ASSERT_EQ(gdImageSX(img.get()), 7);
  ASSERT_EQ(gdImageSY(img.get()), 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 7; ++c) EXPECT_EQ(gdImageGetPixel(img.get(), c, r), 5 + r * 7 + c);
  }
}

// Cells one pixel wide are indexed two at a time: each pixel is the index a
// cell two pixels wide takes, whatever the range (clamped or not, of vast or
// vanishing magnitudes), the contrast, the missing values and the width.
TEST(Renderer, OnePixelCellsIndexAsWiderCellsDo) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double scales[] = {1, 1e-300, 1e300, 1e15, std::numeric_limits<double>::max()};
  const Options styles[] = {Options{}, fixed_range(-0.3, 0.5), with_contrast(3), with_contrast(-2), trimmed(10)};
  for (int width : {1, 2, 3, 8, 33}) {
    for (double scale : scales) {
      Rows rows(6, std::vector<double>(static_cast<size_t>(width)));
      for (auto& row : rows)
        for (double& v : row) v = rng() % 9 == 0 ? kNaN : scale * unit(rng);
      for (Options style : styles) {
        if (!style.useDataRange) {
          style.minVal *= scale;
          style.maxVal *= scale;
        }
        SCOPED_TRACE(std::to_string(width) + " columns, scale " + std::to_string(scale));
        Grid narrow(rows), wide(rows);
        image_ptr one = narrow.render(style);
        style.xsize = 2;
        image_ptr two = wide.render(style);
        for (int y = 0; y < gdImageSY(one.get()); ++y)
          for (int c = 0; c < width; ++c)
            ASSERT_EQ(gdImageGetPixel(one.get(), c, y), gdImageGetPixel(two.get(), 2 * c, y)) << "cell " << c;
      }
    }
  }
}

// Every pixel of a 10 x 10 grid of 2 x 2 cells (3 x 3 blocks with dividers,
// 2 x 2 without): cell (r, c) holds the value r * 6 + c, drawn with index
// 5 + value on the range 0 .. 64.
void expect_block_layout(gdImagePtr img, bool dividers, int expectedDivider) {
  const int pitch = dividers ? 3 : 2;
  ASSERT_EQ(gdImageSX(img), 10 * pitch);
  ASSERT_EQ(gdImageSY(img), 10 * pitch);
  for (int y = 0; y < gdImageSY(img); ++y) {
    for (int x = 0; x < gdImageSX(img); ++x) {
      const int r = y / pitch, c = x / pitch;
      // Divider columns end every block; divider rows begin every block row
      // after the first, so the first row of blocks is one pixel taller.
      const bool divider = dividers && (x % pitch == pitch - 1 || (y % pitch == 0 && y > 0));
      const int expected = divider ? expectedDivider : 5 + r * 6 + c;
      ASSERT_EQ(gdImageGetPixel(img, x, y), expected) << "pixel (" << x << ", " << y << ")";
    }
  }
}

Rows ten_by_ten() {
  Rows rows(10, std::vector<double>(10));
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) rows[r][c] = r * 6 + c;
  }
  return rows;
}

TEST(Renderer, BlocksWithAndWithoutDividers) {
  for (bool dividers : {false, true}) {
    SCOPED_TRACE(dividers ? "dividers" : "no dividers");
    Options o = fixed_range(0, 64);
    o.xsize = o.ysize = 2;
    o.dividers = dividers ? TRUE : FALSE;
    Grid grid(ten_by_ten());
    image_ptr img = grid.render(o);
    expect_block_layout(img.get(), dividers, 3);
    EXPECT_EQ(grid.info->dividers, o.dividers);
  }
}

TEST(Renderer, GreyBackgroundMakesTheBackgroundTheDivider) {
  Options o = fixed_range(0, 64);
  o.xsize = o.ysize = 2;
  o.dividers = TRUE;
  Grid grid(ten_by_ten());
  string2color("128:128:128", grid.background.get());
  image_ptr img = grid.render(o);
  expect_block_layout(img.get(), true, 0);
}

TEST(Renderer, UnevenBlocksWithDividers) {
  Options o = fixed_range(0, 64);
  o.xsize = 3;
  o.ysize = 2;
  o.dividers = TRUE;
  Grid grid(Rows{{0, 1}, {2, 3}});
  image_ptr img = grid.render(o);
  // Blocks of 4 x 3: colour, colour, colour, divider across; rows 0-2 of
  // colour, then a divider row and two rows of colour.
  const char* expected[] = {
      "aaa|bbb|", "aaa|bbb|", "aaa|bbb|", "--------", "ccc|ddd|", "ccc|ddd|",
  };
  ASSERT_EQ(gdImageSX(img.get()), 8);
  ASSERT_EQ(gdImageSY(img.get()), 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const char cell = expected[y][x];
      const int index = cell == '|' || cell == '-' ? 3 : 5 + (cell - 'a');
      EXPECT_EQ(gdImageGetPixel(img.get(), x, y), index) << "pixel (" << x << ", " << y << ")";
    }
  }
}

TEST(Renderer, EllipsesFillTheirCentre) {
  for (bool dividers : {false, true}) {
    Options o = fixed_range(0, 64);
    o.circles = true;
    o.xsize = o.ysize = 7;
    o.dividers = dividers ? TRUE : FALSE;
    Grid grid(Rows{{10, 20}});
    image_ptr img = grid.render(o);
    const int pitch = dividers ? 8 : 7;
    const int shift = dividers ? 1 : 0;
    for (int c = 0; c < 2; ++c) {
      const int cx = c * pitch + pitch / 2 - shift, cy = pitch / 2 - shift;
      EXPECT_EQ(gdImageGetPixel(img.get(), cx, cy), 15 + 10 * c) << dividers;
      EXPECT_EQ(gdImageGetPixel(img.get(), c * pitch, 0), 0) << dividers;  // outside the ellipse
    }
    if (dividers) {
      // The second ellipse reaches over the first divider; the last stays.
      EXPECT_EQ(gdImageGetPixel(img.get(), 7, 3), 25);
      EXPECT_EQ(gdImageGetPixel(img.get(), 15, 3), 3);
    }
  }
}

TEST(Renderer, RecordAndRegionWrittenBack) {
  Options o = fixed_range(-1, 1);
  o.xsize = 4;
  o.ysize = 3;
  o.dividers = TRUE;
  Grid grid(Rows{{0, 0, 0}, {0, 0, 0}});
  image_ptr img = grid.render(o);
  const MATRIXINFO_T* m = grid.info.get();
  EXPECT_EQ(m->ulx, 0);
  EXPECT_EQ(m->uly, 0);
  EXPECT_EQ(m->lrx, 15);
  EXPECT_EQ(m->lry, 8);
  EXPECT_EQ(m->minval, -1);
  EXPECT_EQ(m->maxval, 1);
  EXPECT_EQ(m->dividers, TRUE);
  EXPECT_EQ(gdImageSX(img.get()), 15);
  EXPECT_EQ(gdImageSY(img.get()), 8);
  EXPECT_EQ(grid.region->ulx, 0);
  EXPECT_EQ(grid.region->uly, 0);
  EXPECT_EQ(grid.region->lrx, 15);
  EXPECT_EQ(grid.region->lry, 8);
}

TEST(Renderer, FatalCases) {
  struct Case {
    const char* what;
    Rows rows;
    Options options;
    const char* fatal;
  } cases[] = {
      {"no rows", {}, {}, "FATAL: No rows to draw\n"},
      {"no columns", {{}, {}}, {}, "FATAL: No columns to draw\n"},
      {"zero columns asked for",
       {{1, 2}},
       [] {
         Options o;
         o.colsToUse = 0;
         return o;
       }(),
       "FATAL: No columns to draw\n"},
      {"grid wider than an int",
       {{1, 2}},
       [] {
         Options o;
         o.xsize = 2000000000;
         return o;
       }(),
       "FATAL: Image of 4000000000 x 1 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {"dividers push the width past an int",
       {{1}},
       [] {
         Options o;
         o.xsize = INT_MAX;
         o.dividers = TRUE;
         return o;
       }(),
       "FATAL: Image of 2147483648 x 2 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {"too many pixels",
       {{1, 2}},
       [] {
         Options o;
         o.xsize = 50000;
         o.ysize = 50000;
         return o;
       }(),
       "FATAL: Image of 100000 x 50000 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {"contrast 0",
       {{1, 2}},
       with_contrast(0),
       "FATAL: The value range inf to inf cannot be drawn: it is not finite (check -range and -con).\n"},
      {"contrast 0 across zero",
       {{-1, 0, 2}},
       with_contrast(0),
       "FATAL: The value range -inf to inf cannot be drawn: it is not finite (check -range and -con).\n"},
      {"contrast below 1 takes the ends beyond the doubles",
       {{-1e308, 1e308}},
       with_contrast(0.5),
       "FATAL: The value range -inf to inf cannot be drawn: it is not finite (check -range and -con).\n"},
      {"infinite end of a fixed range",
       {{1}},
       fixed_range(0, INFINITY),
       "FATAL: The value range 0 to inf cannot be drawn: it is not finite (check -range and -con).\n"},
  };
  for (const Case& c : cases) {
    Grid grid(c.rows);
    EXPECT_EQ(fatal_text([&] { grid.render(c.options); }), c.fatal) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Ellipses and threads.

// The grid of ellipses as libgd draws it: gdImageArc, gdImageFill and
// gdImageLine cell by cell, with the palette indices k[r][c].
image_ptr libgd_ellipses(gdImagePtr palette, const std::vector<std::vector<int>>& k, int xsize, int ysize,
                         bool dividers) {
  const int d = dividers ? 1 : 0, W = xsize + d, H = ysize + d;
  const int rows = static_cast<int>(k.size()), cols = static_cast<int>(k[0].size());
  image_ptr img(gdImageCreate(W * cols, H * rows));
  for (int i = 0; i < gdImageColorsTotal(palette); ++i)
    gdImageColorAllocate(img.get(), palette->red[i], palette->green[i], palette->blue[i]);
  const int divider = gdImageColorClosest(img.get(), 128, 128, 128);
  for (int r = 0; r < rows; ++r) {
    const int T = r * H;
    int y = T;
    if (dividers && r > 0) {
      gdImageLine(img.get(), 0, T, W * cols, T, divider);
      y = T + 1;
    }
    for (int c = 0; c < cols; ++c) {
      const int X = c * W, cx = X + W / 2 - d, cy = y + H / 2 - d;
      gdImageArc(img.get(), cx, cy, W, H, 0, 360, k[r][c]);
      gdImageFill(img.get(), cx, cy, k[r][c]);
      if (dividers) gdImageLine(img.get(), X + W - 1, y - 1, X + W - 1, y + H - 1, divider);
    }
  }
  return img;
}

// Palette index of every cell: the same grid drawn as one pixel per cell.
std::vector<std::vector<int>> cell_indices(const Rows& rows, Options o) {
  o.circles = false;
  o.dividers = FALSE;
  o.xsize = o.ysize = 1;
  Grid grid(rows);
  image_ptr img = grid.render(o);
  std::vector<std::vector<int>> k(rows.size(), std::vector<int>(rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[0].size(); ++c)
      k[r][c] = gdImageGetPixel(img.get(), static_cast<int>(c), static_cast<int>(r));
  }
  return k;
}

// Random grids of ellipses against libgd's own drawing: cells of 1 to 40
// pixels each way (small ones often: their outlines have gaps and their
// fills run into the neighbours), dividers on and off, every kind of
// palette, missing values, and even widths whose last ellipse is clipped at
// the right edge, so that its fill of the background runs down the canvas.
TEST(Ellipses, SamePixelsAsLibgdArcAndFill) {
  std::mt19937 rng(20240611);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 400; ++iteration) {
    const int numRows = uniform(1, 6), numCols = uniform(1, 6);
    Options o;
    o.circles = true;
    o.xsize = uniform(0, 1) ? uniform(1, 6) : uniform(1, 40);
    o.ysize = uniform(0, 1) ? uniform(1, 6) : uniform(1, 40);
    o.dividers = uniform(0, 1) ? TRUE : FALSE;
    const int palette = uniform(0, 4);
    if (palette == 1) o.passThroughBlack = TRUE;
    if (palette == 2) o.colorMap = uniform(1, 15);
    if (palette == 3) o.discrete = true;
    if (palette == 4) {
      o.useDataRange = FALSE;
      o.minVal = 2;
      o.maxVal = 6;
    }
    Rows rows(numRows, std::vector<double>(numCols));
    const int distinct = uniform(1, 12);  // few distinct values: equal neighbours
    for (auto& row : rows) {
      for (double& v : row) v = uniform(0, 9) == 0 ? kNaN : uniform(0, distinct);
    }
    const bool greyBackground = uniform(0, 3) == 0;
    SCOPED_TRACE(testing::Message() << "iteration " << iteration << ": " << numRows << " x " << numCols << " cells of "
                                    << o.xsize << " x " << o.ysize << (o.dividers ? " with dividers" : "")
                                    << ", palette " << palette << (greyBackground ? ", grey background" : ""));
    Grid grid(rows);
    if (greyBackground) string2color("128:128:128", grid.background.get());
    image_ptr actual = grid.render(o);
    const auto k = cell_indices(rows, o);
    image_ptr expected = libgd_ellipses(actual.get(), k, o.xsize, o.ysize, o.dividers);
    ASSERT_EQ(first_difference(actual.get(), expected.get()), "");
  }
}

// Random grids of ellipses drawn at 1, 2, 3 and 8 threads, with the size
// below which one thread draws alone lowered so that these small grids take
// the threaded path: the same pixels as the one-thread loop and as libgd's
// own calls. Cells of 1 to 12 pixels each way put every kind of cell into
// small grids: outlines with gaps, outlines clipped at each edge, fills of
// the background that run along the right edge and down the canvas,
// narrow canvases whose fills hit libgd's limit on pending segments, tall
// one-column and wide one-row grids.
TEST(Ellipses, ThreadedGridMatchesOneThreadAndLibgd) {
  std::mt19937 rng(20251221);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 1500; ++iteration) {
    const int shape = uniform(0, 5);
    const int numRows = shape == 0 ? uniform(10, 40) : uniform(1, 8);
    const int numCols = shape == 0 ? 1 : shape == 1 ? uniform(10, 40) : uniform(1, 8);
    Options o;
    o.circles = true;
    o.xsize = uniform(1, 12);
    o.ysize = uniform(1, 12);
    o.dividers = uniform(0, 1) ? TRUE : FALSE;
    const int palette = uniform(0, 3);
    if (palette == 1) o.colorMap = uniform(1, 15);
    if (palette == 2) o.discrete = true;
    if (palette == 3) {
      o.useDataRange = FALSE;
      o.minVal = 2;
      o.maxVal = 6;
    }
    Rows rows(numRows, std::vector<double>(numCols));
    const int distinct = uniform(1, 6);  // equal neighbours, and cells of the first row's colours
    for (auto& row : rows) {
      for (double& v : row) v = uniform(0, 9) == 0 ? kNaN : uniform(0, distinct);
    }
    const bool greyBackground = uniform(0, 3) == 0;
    SCOPED_TRACE(testing::Message() << "iteration " << iteration << ": " << numRows << " x " << numCols << " cells of "
                                    << o.xsize << " x " << o.ysize << (o.dividers ? " with dividers" : "")
                                    << ", palette " << palette << (greyBackground ? ", grey background" : ""));
    set_thread_count(1);
    Grid reference(rows);
    if (greyBackground) string2color("128:128:128", reference.background.get());
    image_ptr oneThread = reference.render(o);
    image_ptr libgd = libgd_ellipses(oneThread.get(), cell_indices(rows, o), o.xsize, o.ysize, o.dividers);
    ASSERT_EQ(first_difference(oneThread.get(), libgd.get()), "");
    set_parallel_grid_pixels(1);
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      set_thread_count(threads);
      Grid grid(rows);
      if (greyBackground) string2color("128:128:128", grid.background.get());
      image_ptr actual = grid.render(o);
      ASSERT_EQ(first_difference(actual.get(), oneThread.get()), "");
      ASSERT_EQ(first_difference(actual.get(), libgd.get()), "");
    }
    set_parallel_grid_pixels(0);
  }
  set_thread_count(0);
}

// flood_fill against gdImageFill on blotchy canvases of two or three
// colours, from seeds anywhere in and just around the canvas, including
// narrow canvases, fills that overflow libgd's segment limit and clipping
// rectangles.
TEST(Ellipses, FloodFillMatchesGdImageFill) {
  std::mt19937 rng(7);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 4000; ++iteration) {
    const int sx = uniform(1, 40), sy = uniform(1, 40), colours = uniform(2, 3);
    image_ptr a(gdImageCreate(sx, sy)), b(gdImageCreate(sx, sy));
    for (int i = 0; i < 4; ++i) {
      gdImageColorAllocate(a.get(), i * 60, 0, 0);
      gdImageColorAllocate(b.get(), i * 60, 0, 0);
    }
    const int density = uniform(1, 6);
    for (int y = 0; y < sy; ++y) {
      for (int x = 0; x < sx; ++x) {
        const int c = uniform(0, density) == 0 ? uniform(1, colours - 1) : 0;
        gdImageSetPixel(a.get(), x, y, c);
        gdImageSetPixel(b.get(), x, y, c);
      }
    }
    const int x = uniform(-1, sx + 1), y = uniform(-1, sy + 1), color = uniform(0, 4);
    // A clipping rectangle short of the canvas takes the pixel-by-pixel path.
    // Pixels beyond it read as index 0 and are never written, so a fill of
    // index 0 that reaches them can run for ever in libgd as here: those are
    // left out.
    bool clipped = uniform(0, 3) == 0;
    if (clipped) {
      const int x1 = uniform(0, sx - 1), y1 = uniform(0, sy - 1);
      const int x2 = uniform(x1, sx - 1), y2 = uniform(y1, sy - 1);
      gdImageSetClip(a.get(), x1, y1, x2, y2);
      gdImageSetClip(b.get(), x1, y1, x2, y2);
      if (gdImageGetPixel(a.get(), x, y) == 0) {
        clipped = false;
        gdImageSetClip(a.get(), 0, 0, sx - 1, sy - 1);
        gdImageSetClip(b.get(), 0, 0, sx - 1, sy - 1);
      }
    }
    SCOPED_TRACE(testing::Message() << "canvas " << sx << " x " << sy << ", seed (" << x << ", " << y << "), colour "
                                    << color << (clipped ? ", clipped" : ""));
    flood_fill(a.get(), x, y, color);
    gdImageFill(b.get(), x, y, color);
    ASSERT_EQ(first_difference(a.get(), b.get()), "");
  }
}

// Whole grids drawn at 1, 2, 3 and 8 threads: the same pixels, palette and
// record. The grids have more pixels than the size below which one thread
// draws alone.
TEST(Threads, GridIsTheSameAtEveryThreadCount) {
  Rows rows(300, std::vector<double>(130));
  std::mt19937 rng(3);
  for (auto& row : rows) {
    for (double& v : row) v = rng() % 13 == 0 ? kNaN : static_cast<double>(rng() % 1000) / 37.0 - 5.0;
  }
  struct Case {
    const char* what;
    Options options;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    Options o;
    o.xsize = o.ysize = 3;
    change(o);
    cases.push_back({what, o});
  };
  add("rectangles", [](Options&) {});
  add("rectangles with dividers", [](Options& o) { o.dividers = TRUE; });
  add("uneven blocks with dividers", [](Options& o) {
    o.xsize = 3;
    o.ysize = 1;
    o.dividers = TRUE;
  });
  add("ellipses", [](Options& o) { o.circles = true, o.xsize = o.ysize = 6; });
  add("ellipses with dividers", [](Options& o) { o.circles = true, o.xsize = 5, o.ysize = 6, o.dividers = TRUE; });
  add("discrete map", [](Options& o) { o.discrete = true; });
  add("preset map with dividers", [](Options& o) { o.colorMap = 4, o.dividers = TRUE; });
  add("fixed range clamps", [](Options& o) {
    o.useDataRange = FALSE;
    o.minVal = 0;
    o.maxVal = 10;
  });
  add("contrast", [](Options& o) { o.contrast = 3; });
  add("trimmed range", [](Options& o) { o.outliers = 7.5; });
  add("black in the middle, rows and columns left out", [](Options& o) {
    o.passThroughBlack = TRUE;
    o.rowsToUse = 291;
    o.colsToUse = 111;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_thread_count(1);
    Grid reference(rows);
    image_ptr expected = reference.render(c.options);
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      set_thread_count(threads);
      Grid grid(rows);
      image_ptr actual = grid.render(c.options);
      ASSERT_EQ(first_difference(actual.get(), expected.get()), "");
      ASSERT_EQ(gdImageColorsTotal(actual.get()), gdImageColorsTotal(expected.get()));
      for (int i = 0; i < gdImageColorsTotal(actual.get()); ++i) {
        ASSERT_EQ(gdImageRed(actual.get(), i), gdImageRed(expected.get(), i));
        ASSERT_EQ(gdImageGreen(actual.get(), i), gdImageGreen(expected.get(), i));
        ASSERT_EQ(gdImageBlue(actual.get(), i), gdImageBlue(expected.get(), i));
      }
      EXPECT_EQ(grid.info->minval, reference.info->minval);
      EXPECT_EQ(grid.info->maxval, reference.info->maxval);
    }
  }
  set_thread_count(0);
}

// The canvas whose rows the drawing threads allocate is gdImageCreate's image
// in every field, its rows all index 0, and libgd destroys it whole, with
// some rows still missing, and after canvas growth.
TEST(Canvas, SameImageAsGdImageCreate) {
  for (auto [sx, sy] : {std::pair{1, 1}, {7, 3}, {400, 1000}}) {
    image_ptr expected(gdImageCreate(sx, sy));
    image_ptr actual(create_canvas(sx, sy));
    ASSERT_NE(actual, nullptr);
    gdImage a = *actual, e = *expected;
    a.pixels = e.pixels = nullptr;
    EXPECT_EQ(memcmp(&a, &e, sizeof a), 0) << sx << " x " << sy;
    for (int y = 0; y < sy; ++y) EXPECT_EQ(actual->pixels[y], nullptr);
    allocate_canvas_rows(actual.get(), 0, sy / 2);
    allocate_canvas_rows(actual.get(), sy / 2, sy - 1);
    ASSERT_EQ(first_difference(actual.get(), expected.get()), "");
  }
  EXPECT_EQ(create_canvas(0, 5), nullptr);
  image_ptr partial(create_canvas(50, 20));
  allocate_canvas_rows(partial.get(), 3, 7);
  partial.reset();  // gdImageDestroy frees the rows there are
  image_ptr grown(create_canvas(30, 20));
  allocate_canvas_rows(grown.get(), 0, 19);
  gdImageColorAllocate(grown.get(), 0, 0, 0);
  gdImageColorAllocate(grown.get(), 255, 0, 0);
  gdImageFilledRectangle(grown.get(), 0, 0, 29, 19, 1);
  enlargeCanvas(grown.get(), 60, 45, 10, 5);
  EXPECT_EQ(gdImageGetPixel(grown.get(), 9, 5), 0);
  EXPECT_EQ(gdImageGetPixel(grown.get(), 10, 5), 1);
  EXPECT_EQ(gdImageGetPixel(grown.get(), 39, 24), 1);
  EXPECT_EQ(gdImageGetPixel(grown.get(), 40, 44), 0);
}

TEST(ImageRecord, DefaultsAndDump) {
  owned_plain<MATRIXINFO_T> info(newMatrixInfo());
  EXPECT_EQ(info->numColors, 64);
  EXPECT_EQ(info->discreteMap, nullptr);
  EXPECT_EQ(info->usedRegion, nullptr);
  EXPECT_EQ(info->xminSize, -1);
  EXPECT_EQ(info->yminSize, -1);
  info->numrows = 3;
  info->numcols = 4;
  EXPECT_EQ(capture_stderr([&] { dumpMatrixInfo(info.get()); }), "Rows: 3   Columns: 4\nColors: 64\n");
}

// matrix2img hands its arguments on as the style: every setting must reach
// the field of its name, which a swapped pair (the two range ends, two
// colours) would not.
TEST(Renderer, StyleEntryDrawsWhatMatrix2imgDraws) {
  const Rows rows{{-3, 0.5, 2, kNaN}, {7, 1, -1, 4}, {2.5, 9, 3, 0}};
  struct StyleCase {
    const char* what;
    Options options;
  };
  Options range = fixed_range(-2, 6);
  range.passThroughBlack = TRUE;
  range.dividers = TRUE;
  Options contrast = with_contrast(2);
  contrast.circles = true;
  contrast.xsize = contrast.ysize = 9;
  Options map = trimmed(10);
  map.colorMap = -4;
  Options discrete;
  discrete.discrete = true;
  discrete.dividers = TRUE;
  const StyleCase cases[] = {{"fixed range through black, dividers", range},
                             {"contrast, ellipses", contrast},
                             {"preset map backwards, trimmed", map},
                             {"discrete mapping", discrete}};
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Grid positional(rows), styled(rows);
    for (Grid* grid : {&positional, &styled}) {
      string2color("10:200:30", grid->minColor.get());
      string2color("250:240:5", grid->maxColor.get());
      string2color("90:0:90", grid->background.get());
      string2color("0:0:255", grid->missing.get());
    }
    image_ptr expected = positional.render(c.options);
    image_ptr actual = styled.render_styled(c.options);
    EXPECT_EQ(first_difference(actual.get(), expected.get()), "");
    ASSERT_EQ(gdImageColorsTotal(actual.get()), gdImageColorsTotal(expected.get()));
    for (int i = 0; i < gdImageColorsTotal(expected.get()); ++i) {
      EXPECT_EQ(gdImageRed(actual.get(), i), gdImageRed(expected.get(), i)) << "entry " << i;
      EXPECT_EQ(gdImageGreen(actual.get(), i), gdImageGreen(expected.get(), i)) << "entry " << i;
      EXPECT_EQ(gdImageBlue(actual.get(), i), gdImageBlue(expected.get(), i)) << "entry " << i;
    }
    const MATRIXINFO_T& a = *styled.info;
    const MATRIXINFO_T& e = *positional.info;
    EXPECT_EQ(a.minval, e.minval);
    EXPECT_EQ(a.maxval, e.maxval);
    EXPECT_EQ(a.numColors, e.numColors);
    EXPECT_EQ(a.dividers, e.dividers);
    EXPECT_EQ(std::vector<int>({a.ulx, a.uly, a.lrx, a.lry}), std::vector<int>({e.ulx, e.uly, e.lrx, e.lry}));
  }
}

TEST(Renderer, RawMatrixArgumentMustBeNull) {
  Grid grid(Rows{{1}});
  double value = 1;
  double* rows[] = {&value};
  EXPECT_EQ(fatal_text([&] {
              matrix2img(grid.matrix.get(), 1, TRUE, FALSE, FALSE, 0, 0, grid.minColor.get(), grid.maxColor.get(),
                         grid.background.get(), grid.missing.get(), 0, grid.info.get(), rows);
            }),
            "FATAL: Attempt to pass raw matrix to matrix2img with  non-NULL value\n\n");
}

}  // namespace
