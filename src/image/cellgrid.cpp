#include "image/cellgrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "colour/colordiscrete.h"
#include "colour/colormap.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "image/cellpaint.h"
#include "image/floodfill.h"
#include "image/locations.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

int divider_color(gdImagePtr img) {
  const colorV_T greyValue{grey, {-1, -1, -1}};
  int r, g, b;
  color2rgb(&greyValue, &r, &g, &b);
  return gdImageColorClosest(img, r, g, b);
}

// Below this many pixels the grid is drawn by the calling thread alone:
// 2^18 pixels of rectangles are about 0.2 ms on one thread (bench_grid,
// BM_Grid), several times what starting the threads costs on an idle
// machine.
constexpr size_t kParallelGridPixels = size_t{1} << 18;
size_t parallelGridPixels = kParallelGridPixels;

// Threads that allocate a canvas's rows: one for each 2 MiB, at most four.
// 100,000 x 200 pixels (20 MB in 200-byte rows): 16 ms on one thread, about
// 3 ms on four.
constexpr long long kCanvasBytesPerThread = 2LL << 20;
constexpr int kCanvasThreads = 4;

// ---------------------------------------------------------------------------
// The stages of a grid, in the order the entry runs them.

// The cell counts and sizes the record asks for; anything else is fatal.
void check_cells(const MATRIXINFO_T& info) {
  const int rowsToUse = info.rowsToUse;
  const int colsToUse = info.colsToUse;
  if (rowsToUse <= 0) die("No rows to draw");
  if (colsToUse <= 0) die("No columns to draw");
  if (rowsToUse > info.numrows || colsToUse > info.numcols) {
    die("Cannot draw %d x %d cells of a matrix of %d x %d.", rowsToUse, colsToUse, info.numrows, info.numcols);
  }
  if (info.xblocksize <= 0 || info.yblocksize <= 0) {
    die("Cells of %d x %d pixels cannot be drawn.", info.xblocksize, info.yblocksize);
  }
}

// The grid's size in pixels.
struct grid_geometry {
  int rows, cols;          // cells drawn down and across
  int W, H;                // block size, the divider's pixel included
  long long gridW, gridH;  // the grid, which is also the canvas
  bool dividers;           // dividers between the cells
  bool ellipses;           // ellipses instead of rectangles
};

// Block and grid sizes in 64 bits: the product of two ints overflows long
// before the picture could be allocated. A grid larger than a picture may be
// is fatal.
grid_geometry measure_grid(const GRID_STYLE_T& style, const MATRIXINFO_T& info) {
  const int d = style.includeDividers ? 1 : 0;
  const long long blockW = static_cast<long long>(info.xblocksize) + d;
  const long long blockH = static_cast<long long>(info.yblocksize) + d;
  const long long gridW = blockW * info.colsToUse;
  const long long gridH = blockH * info.rowsToUse;
  checkPictureSize(gridW, gridH);
  return grid_geometry{.rows = info.rowsToUse,
                       .cols = info.colsToUse,
                       .W = static_cast<int>(blockW),
                       .H = static_cast<int>(blockH),
                       .gridW = gridW,
                       .gridH = gridH,
                       .dividers = style.includeDividers != FALSE,
                       .ellipses = info.circles != FALSE};
}

// A canvas of exactly the grid's size. On several threads its rows are
// allocated later by a team (draw_cells), which so faults their pages in side
// by side, not by one thread as gdImageCreate does.
image_ptr new_canvas(const grid_geometry& geometry, int threads) {
  const int sx = static_cast<int>(geometry.gridW);
  const int sy = static_cast<int>(geometry.gridH);
  image_ptr img(threads == 1 ? gdImageCreate(sx, sy) : create_canvas(sx, sy));
  // The size is one libgd takes, so a null image is want of memory.
  if (img == nullptr) throw std::bad_alloc();
  return img;
}

// What the palette holds, as the drawing needs it.
struct grid_palette {
  bool discrete;              // cells looked up in the discrete map
  const DISCRETEMAP_T* dmap;  // the discrete map, or null
  int colours;                // ramp colours: numColors once the palette is filled
  int lastIndex;              // the last palette index, where the ramp ends
  int dividerColor;           // palette index of the dividers (0 without them)
};

// Fills the palette with one of the three allocators. A preset map may raise
// the record's numColors, which is read back here, once: from here on the
// palette's own record tells how many ramp colours there are.
grid_palette fill_palette(gdImagePtr img, const GRID_STYLE_T& style, MATRIXINFO_T* matrixInfo) {
  const bool discrete = style.colorMap == 0 && matrixInfo->discreteMap != nullptr;
  if (style.colorMap != 0) {
    allocateColorMap(img, style.backgroundColor, style.missingColor, style.colorMap, matrixInfo);
  } else if (discrete) {
    allocateColorsDiscrete(img, matrixInfo->discreteMap, style.backgroundColor, style.missingColor);
  } else {
    allocateColors(img, style.backgroundColor, style.minColor, style.maxColor, style.missingColor,
                   style.passThroughBlack, matrixInfo->numColors);
  }
  return grid_palette{.discrete = discrete,
                      .dmap = matrixInfo->discreteMap,
                      .colours = matrixInfo->numColors,
                      .lastIndex = gdImageColorsTotal(img) - 1,
                      .dividerColor = style.includeDividers ? divider_color(img) : 0};
}

// Where the grid went on the canvas.
struct grid_placement {
  int X0, Y0;            // the grid's upper-left pixel
  int xoffset, yoffset;  // how far placing it moved the canvas (0 on a fresh one)
};

// The grid is the first feature: "center" on the empty used region, which
// then holds the grid's rectangle.
grid_placement place_grid(gdImagePtr img, const grid_geometry& geometry, USED_T* usedRegion) {
  grid_placement placement{};
  placeFeature(img, "center", FALSE, &placement.X0, &placement.Y0, usedRegion, static_cast<int>(geometry.gridW),
               static_cast<int>(geometry.gridH), &placement.xoffset, &placement.yoffset);
  return placement;
}

// The values the ramp spans and how a value finds its colour.
struct value_scale {
  double min, max;  // the values of the first and the last ramp colour
  double stepSize;  // one ramp colour's share of the range, halved with halves
  bool clamp;       // values may lie outside min .. max
  bool halves;      // max - min exceeds the doubles: the cells are indexed in halves
};

// The data range (over every value read, trimmed, divided by the contrast)
// or the range given. An end that is not finite is fatal unless the cells
// are looked up by value (discrete), which needs no range.
value_scale find_scale(double** matrix, const GRID_STYLE_T& style, const MATRIXINFO_T& info,
                       const grid_palette& palette) {
  double min, max;
  if (style.useDataRange) {
    find_rawmatrix_min_and_max(matrix, info.numrows, info.numcols, info.outliers, &min, &max);
    min = min / style.contrast;
    max = max / style.contrast;
  } else {
    min = style.minVal;
    max = style.maxVal;
  }
  // A contrast of 0 or an infinite value leaves no scale to map the cells
  // onto.
  if (!palette.discrete && (!std::isfinite(min) || !std::isfinite(max))) {
    die("The value range %g to %g cannot be drawn: it is not finite (check -range and -con).", min, max);
  }
  double range = max - min;
  // Finite ends of opposite signs may lie further apart than the largest
  // double. Their halves are exact and lie at most that far apart, and
  // halving every term of (v - min) / step leaves the quotient as it is: the
  // cells get the index the plain formula would give if the width fitted.
  const bool halves = !palette.discrete && !std::isfinite(range);
  if (halves) range = max / 2 - min / 2;
  if (range == 0.0) {
    if (verbosity > 2) warn("Warning: range of values in data is zero.\n");
    range = 1.0;
  }
  // With the untrimmed data range as it is, every value already lies inside.
  const bool clamp = !(style.useDataRange && style.contrast == 1.0 && info.outliers == 0.0);
  return value_scale{.min = min, .max = max, .stepSize = range / palette.colours, .clamp = clamp, .halves = halves};
}

// What the stages before the drawing found.
struct grid_plan {
  double** matrix;           // row pointers
  grid_geometry geometry;    // sizes
  grid_palette palette;      // colours
  grid_placement placement;  // where on the canvas
  value_scale scale;         // the value range
};

grid_drawing drawing_of(gdImagePtr img, const grid_plan& plan, const ellipse_shape* ellipse) {
  const grid_geometry& geometry = plan.geometry;
  return grid_drawing{.matrix = plan.matrix,
                      .dmap = plan.palette.dmap,
                      .discrete = plan.palette.discrete,
                      .circles = geometry.ellipses,
                      .dividers = geometry.dividers,
                      .dividerColor = plan.palette.dividerColor,
                      .X0 = plan.placement.X0,
                      .Y0 = plan.placement.Y0,
                      .W = geometry.W,
                      .H = geometry.H,
                      .colsToUse = geometry.cols,
                      .gridWidth = static_cast<int>(geometry.gridW),
                      .min = plan.scale.halves ? plan.scale.min / 2 : plan.scale.min,
                      .max = plan.scale.halves ? plan.scale.max / 2 : plan.scale.max,
                      .stepSize = plan.scale.stepSize,
                      .clamp = plan.scale.clamp,
                      .halves = plan.scale.halves,
                      .lastIndex = plan.palette.lastIndex,
                      .ellipse = ellipse,
                      .fillLimit = fill_segment_limit(img)};
}

// Draws every cell: the plain loop on one thread; on several, the canvas's
// rows are allocated by a team first and the block rows drawn side by side.
void draw_cells(gdImagePtr img, const grid_plan& plan, int threads) {
  const ellipse_shape ellipse =
      plan.geometry.ellipses ? make_ellipse(plan.geometry.W, plan.geometry.H) : ellipse_shape{};
  const grid_drawing g = drawing_of(img, plan, &ellipse);
  const int rowsToUse = plan.geometry.rows;
  const row_band canvas{0, img->sy - 1};
  if (threads == 1) {
    for (int r = 0; r < rowsToUse; ++r) draw_block_row(img, g, r, canvas);
    return;
  }
  // The pages are faulted in by a few threads side by side: more only wait
  // for each other, as each heap growth (mprotect) holds the lock that
  // every page fault takes. 400 x 200,000 (80 MB) on a busy machine:
  // gdImageCreate 105 ms, 2 threads 85, 4 threads 60-90, 8 threads 72-140,
  // 15 threads 83-180 (bench_grid, BM_Canvas, one iteration a process).
  const long long pixels = plan.geometry.gridW * plan.geometry.gridH;
  const int allocating =
      std::min({threads, kCanvasThreads, std::max(1, static_cast<int>(pixels / kCanvasBytesPerThread))});
  parallel_for_ranges(static_cast<size_t>(img->sy), 64, allocating, [&](size_t begin, size_t end, int) {
    allocate_canvas_rows(img, static_cast<int>(begin), static_cast<int>(end) - 1);
  });
  if (g.circles) {
    draw_ellipses(img, g, rowsToUse, threads);
    return;
  }
  // A block row drawn alone writes one row into the next block's band; the
  // next block row covers that row completely, so each block row keeps to
  // its own band and the picture is the same.
  parallel_for_ranges(static_cast<size_t>(rowsToUse), 8, threads, [&](size_t begin, size_t end, int) {
    for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
      const int top = g.Y0 + r * g.H;
      draw_block_row(img, g, r, row_band{top, top + g.H - 1});
    }
  });
}

// What the features after the grid read in the record: the grid's rectangle,
// the value range drawn and whether dividers were drawn.
void record_grid(const GRID_STYLE_T& style, const grid_plan& plan, MATRIXINFO_T* matrixInfo) {
  const grid_placement& placement = plan.placement;
  matrixInfo->minval = plan.scale.min;
  matrixInfo->maxval = plan.scale.max;
  matrixInfo->ulx = placement.xoffset;
  matrixInfo->uly = placement.yoffset;
  matrixInfo->lrx = placement.xoffset + static_cast<int>(plan.geometry.gridW);
  matrixInfo->lry = placement.yoffset + static_cast<int>(plan.geometry.gridH);
  matrixInfo->dividers = style.includeDividers;
}

}  // namespace

void set_parallel_grid_pixels(size_t pixels) { parallelGridPixels = pixels == 0 ? kParallelGridPixels : pixels; }

gdImagePtr create_canvas(int sx, int sy) {
  if (sx <= 0 || sy <= 0) return nullptr;
  // gdImageCreate of one row sets every field as for sy rows but the height
  // and the clipping rectangle's bottom.
  image_ptr img(gdImageCreate(sx, 1));
  if (img == nullptr) return nullptr;
  auto* rows = static_cast<unsigned char**>(calloc(static_cast<size_t>(sy), sizeof(unsigned char*)));
  if (rows == nullptr) return nullptr;
  free(img->pixels[0]);
  free(img->pixels);
  img->pixels = rows;
  img->sy = sy;
  img->cy2 = sy - 1;
  return img.release();
}

void allocate_canvas_rows(gdImagePtr img, int first, int last) {
  for (int y = std::max(first, 0); y <= std::min(last, img->sy - 1); ++y) {
    if (img->pixels[y] != nullptr) continue;
    img->pixels[y] = static_cast<unsigned char*>(calloc(static_cast<size_t>(img->sx), 1));
    if (img->pixels[y] == nullptr) throw std::bad_alloc();
  }
}

gdImagePtr draw_grid(MATRIX_T* matrix, const GRID_STYLE_T* style, MATRIXINFO_T* matrixInfo) {
  const int numrows = matrixInfo->numrows;
  if (numrows > get_num_rows(matrix) || matrixInfo->numcols > get_num_cols(matrix)) {
    die("The image record's %d x %d values exceed the matrix of %d x %d.", numrows, matrixInfo->numcols,
        get_num_rows(matrix), get_num_cols(matrix));
  }
  // Row pointers into the matrix's own storage; no value is copied.
  std::vector<double*> rows(static_cast<size_t>(numrows > 0 ? numrows : 0));
  for (int i = 0; i < numrows; ++i) rows[static_cast<size_t>(i)] = get_matrix_row(i, matrix)->items;
  return draw_grid_rows(rows.data(), style, matrixInfo);
}

gdImagePtr draw_grid_rows(double** matrix, const GRID_STYLE_T* style, MATRIXINFO_T* matrixInfo) {
  check_cells(*matrixInfo);
  const grid_geometry geometry = measure_grid(*style, *matrixInfo);
  const int threads = threads_for(static_cast<size_t>(geometry.gridW * geometry.gridH), parallelGridPixels);
  image_ptr img = new_canvas(geometry, threads);
  const grid_palette palette = fill_palette(img.get(), *style, matrixInfo);
  const grid_placement placement = place_grid(img.get(), geometry, matrixInfo->usedRegion);
  const grid_plan plan{matrix, geometry, palette, placement, find_scale(matrix, *style, *matrixInfo, palette)};
  draw_cells(img.get(), plan, threads);
  record_grid(*style, plan, matrixInfo);
  return img.release();
}

gdImagePtr matrix2img(MATRIX_T* matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                      BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                      const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                      int colorMap, MATRIXINFO_T* matrixInfo, double** rawmatrix) {
  if (rawmatrix != nullptr) die("Attempt to pass raw matrix to matrix2img with  non-NULL value\n");
  const GRID_STYLE_T style{contrast, useDataRange, includeDividers, passThroughBlack, minVal,  maxVal,
                           minColor, maxColor,     backgroundColor, missingColor,     colorMap};
  return draw_grid(matrix, &style, matrixInfo);
}

gdImagePtr rawmatrix2img(double** matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                         BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                         const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                         int colorMap, MATRIXINFO_T* matrixInfo) {
  const GRID_STYLE_T style{contrast, useDataRange, includeDividers, passThroughBlack, minVal,  maxVal,
                           minColor, maxColor,     backgroundColor, missingColor,     colorMap};
  return draw_grid_rows(matrix, &style, matrixInfo);
}
