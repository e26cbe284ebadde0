#include "image/cellgrid.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "colour/colordiscrete.h"
#include "colour/colormap.h"
#include "foundation/hash.h"
#include "foundation/parallel.h"
#include "foundation/threads.h"
#include "image/ellipse.h"
#include "image/floodfill.h"
#include "image/locations.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// Every palette this program builds has its fixed slots first, so a ramp
// index never goes below the first ramp colour.
int ramp_index(double value, double min, double max, double stepSize, bool clamp, int lastIndex) {
  if (clamp) {
    if (value > max) value = max;
    if (value < min) value = min;
  }
  double k = (value - min) / stepSize + kFirstRampIndex;
  // Only a vanishing step (0 / 0) gives no number here; that cell sits at min.
  if (std::isnan(k)) return kFirstRampIndex;
  int index = trunc_to_int(k);
  if (index > lastIndex) index = lastIndex;
  if (index < kFirstRampIndex) index = kFirstRampIndex;
  return index;
}

int discrete_index(double value, const DISCRETEMAP_T* dmap) {
  char key[16];
  snprintf(key, sizeof key, "%d", trunc_to_int(value));
  const int* entry = static_cast<const int*>(find(dmap->mapping, key));
  return entry == nullptr ? kDiscreteDefaultIndex : kFirstDiscreteIndex + *entry;
}

// Pixel rows a drawing step may write: the whole canvas for the plain loop,
// one block row's own rows when block rows are drawn side by side.
struct row_band {
  int top;     // first row
  int bottom;  // last row, inclusive
};

// The pixels gdImageFilledRectangle sets on a palette image, written a row at
// a time: corners inclusive, clipped to the clipping rectangle (the whole
// canvas here) and to the band. Filling cell by cell through libgd costs a
// call per pixel.
void fill_block(gdImagePtr img, row_band band, int x1, int y1, int x2, int y2, int color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, img->cx1);
  y1 = std::max({y1, img->cy1, band.top});
  x2 = std::min({x2, img->cx2, img->sx - 1});
  y2 = std::min({y2, img->cy2, img->sy - 1, band.bottom});
  if (x1 > x2 || y1 > y2) return;
  for (int y = y1; y <= y2; ++y) memset(img->pixels[y] + x1, color, static_cast<size_t>(x2 - x1) + 1);
}

// The pixels of a horizontal or vertical gdImageLine of thickness 1 (the
// dividers): the segment clipped to the clipping rectangle, here also to the
// band.
void divider_line(gdImagePtr img, row_band band, int x1, int y1, int x2, int y2, int color) {
  fill_block(img, band, x1, y1, x2, y2, color);
}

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

// Threads that allocate a canvas's rows: one for each 16 MiB, at most four.
constexpr long long kCanvasBytesPerThread = 16LL << 20;
constexpr int kCanvasThreads = 4;

// Everything a block row needs that is the same for the whole grid.
struct grid_drawing {
  double** matrix;               // row pointers
  const DISCRETEMAP_T* dmap;     // the discrete map, or null
  bool discrete;                 // discrete lookup instead of the ramp
  bool circles;                  // ellipses instead of rectangles
  bool dividers;                 // dividers between the cells
  int dividerColor;              // palette index of the dividers
  int X0, Y0;                    // grid origin
  int W, H;                      // block size, dividers included
  int colsToUse;                 // cells per row
  int gridWidth;                 // grid width in pixels
  double min, max, stepSize;     // the value range and one colour's share
  bool clamp;                    // values may lie outside min .. max
  int lastIndex;                 // the last palette index
  const ellipse_shape* ellipse;  // the cells' ellipse (ellipses only)
  long long fillLimit;           // fill_segment_limit of the canvas
};

// The palette index of a cell's value.
int cell_index(const grid_drawing& g, double v) {
  if (std::isnan(v)) return kMissingIndex;
  if (g.discrete) return discrete_index(v, g.dmap);
  return ramp_index(v, g.min, g.max, g.stepSize, g.clamp, g.lastIndex);
}

// Block row r: its horizontal divider, then its cells left to right, each
// with its vertical divider. Writes only inside band.
void draw_block_row(gdImagePtr img, const grid_drawing& drawing, int r, row_band band) {
  // A copy the pixel writes cannot alias, so the loop keeps it in registers.
  const grid_drawing g = drawing;
  const int d = g.dividers ? 1 : 0;
  const int W = g.W, H = g.H;
  const int T = g.Y0 + r * H;
  int y = T;
  if (g.dividers && r > 0) {
    divider_line(img, band, g.X0, T, g.X0 + g.gridWidth, T, g.dividerColor);
    y = T + 1;
  }
  const int bottom = y + H - d;
  const int cy = y + H / 2 - d;
  const double* row = g.matrix[r];
  if (!g.circles && !g.dividers) {
    // Plain rectangles: every pixel row of the block row is the same, so
    // the first is painted and copied. Each cell's block reaches a pixel
    // into the next, which the next cell paints over: the pixel row holds
    // cell c over [X0 + c W, X0 + (c + 1) W) and the last cell one pixel
    // more, all clipped as fill_block clips.
    const int ylo = std::max({y, img->cy1, band.top});
    const int yhi = std::min({bottom, img->cy2, img->sy - 1, band.bottom});
    const int xlo = std::max(g.X0, img->cx1);
    const int xhi = std::min({g.X0 + g.colsToUse * W, img->cx2, img->sx - 1});
    if (ylo > yhi || xlo > xhi) return;
    unsigned char* first = img->pixels[ylo];
    for (int c = 0; c < g.colsToUse; ++c) {
      const double v = row[c];
      const int k = cell_index(g, v);
      const int a = std::max(g.X0 + c * W, xlo);
      const int b = std::min(g.X0 + c * W + (c + 1 == g.colsToUse ? W : W - 1), xhi);
      if (a <= b) memset(first + a, k, static_cast<size_t>(b - a) + 1);
    }
    for (int yy = ylo + 1; yy <= yhi; ++yy)
      memcpy(img->pixels[yy] + xlo, first + xlo, static_cast<size_t>(xhi - xlo) + 1);
    return;
  }
  for (int c = 0; c < g.colsToUse; ++c) {
    const int X = g.X0 + c * W;
    const double v = row[c];
    const int k = cell_index(g, v);
    if (!g.circles) {
      fill_block(img, band, X, y, X + W, bottom, k);
    } else {
      const int cx = X + W / 2 - d;
      draw_ellipse(img, *g.ellipse, cx, cy, W, H, k, g.fillLimit);
    }
    if (g.dividers) divider_line(img, band, X + W - 1, y - 1, X + W - 1, y + H - 1, g.dividerColor);
  }
}

// The ellipses of the block rows after the first, each class of cells placed
// alike towards the canvas's edges sharing one shape: the first, a middle and
// the last column, in a middle and in the last block row.
struct ellipse_bands {
  enum { kFirst, kMiddle, kLast };
  std::vector<std::pair<ellipse_edges, placed_ellipse>> shapes;  // one per placement
  const placed_ellipse* cell[2][3];                              // by row class, column class
  ellipse_edges edges[2][3];                                     // the placement of each class
  bool spills;  // a middle row's outlines reach one pixel row into the next block row
};

int column_class(int c, int colsToUse) {
  return c == 0 ? ellipse_bands::kFirst : c == colsToUse - 1 ? ellipse_bands::kLast : ellipse_bands::kMiddle;
}

// Centre of cell (r, c); block rows after the first begin with their divider.
int centre_x(const grid_drawing& g, int c) { return g.X0 + c * g.W + g.W / 2 - (g.dividers ? 1 : 0); }
int centre_y(const grid_drawing& g, int r) {
  const int d = g.dividers ? 1 : 0;
  return g.Y0 + r * g.H + (d != 0 && r > 0 ? 1 : 0) + g.H / 2 - d;
}

// The shapes for block rows 1 .. rowsToUse - 1, or false when one of them
// does not tell what its fill covers (too large, or a fill that leaves the
// outline), so that these rows must keep the plain loop.
bool plan_ellipse_bands(gdImagePtr img, const grid_drawing& g, int rowsToUse, ellipse_bands* plan) {
  if (img->cx1 != 0 || img->cy1 != 0 || img->cx2 != img->sx - 1 || img->cy2 != img->sy - 1) return false;
  const long long limit = g.fillLimit;
  if (limit == 0) return false;
  const int rows[2] = {std::min(1, rowsToUse - 1), rowsToUse - 1};
  const int columns[3] = {0, std::min(1, g.colsToUse - 1), g.colsToUse - 1};
  for (int rc = 0; rc < 2; ++rc) {
    for (int cc = 0; cc < 3; ++cc) {
      const ellipse_edges e = edges_of(img, centre_x(g, columns[cc]), centre_y(g, rows[rc]), g.W, g.H);
      plan->edges[rc][cc] = e;
      auto found =
          std::find_if(plan->shapes.begin(), plan->shapes.end(), [&](const auto& entry) { return entry.first == e; });
      if (found == plan->shapes.end()) {
        plan->shapes.emplace_back(e, place_ellipse(g.W, g.H, e.left, e.right, e.top, e.bottom));
        const placed_ellipse& shape = plan->shapes.back().second;
        if (!shape.known) return false;
        if (!shape.centreOnOutline) {
          // The fill of a cell right of whose ellipse lies the canvas's edge
          // runs on along the edge when it starts on the background; such a
          // cell is found while drawing.
          const bool edgeOnRight = e.right != kNotClipped;
          if (!shape.onColour.closed || static_cast<long long>(shape.onColour.deepest) > limit) return false;
          if (!edgeOnRight &&
              (!shape.onBackground.closed || static_cast<long long>(shape.onBackground.deepest) > limit))
            return false;
        }
      }
    }
  }
  // Pointers only once the list has stopped growing.
  for (int rc = 0; rc < 2; ++rc) {
    for (int cc = 0; cc < 3; ++cc) {
      const ellipse_edges& e = plan->edges[rc][cc];
      plan->cell[rc][cc] = &std::find_if(plan->shapes.begin(), plan->shapes.end(), [&](const auto& entry) {
                              return entry.first == e;
                            })->second;
    }
  }
  // Without dividers an even height reaches the next block row's first pixel
  // row; with dividers that row is the next block row's divider, drawn over
  // whole.
  plan->spills = !g.dividers && g.H % 2 == 0;
  return true;
}

// Block row r (r > 0) of ellipses inside its own band, as the plain loop
// draws it after the rows above. Before it the plain loop has left in the
// band what the first block row put there (drawn first, alone) and the row
// above's outlines in the band's first pixel row, which are drawn again here
// since that row draws only inside its own band. Every fill comes from its
// cell's shape and reads nothing beyond the band; false when a cell's fill
// cannot (the plain loop would have left it to flood_fill).
bool draw_ellipse_band(gdImagePtr img, const grid_drawing& drawing, const ellipse_bands& plan, int r, int rowsToUse) {
  const grid_drawing g = drawing;
  const int d = g.dividers ? 1 : 0;
  const int T = g.Y0 + r * g.H;
  const row_band band{T, T + g.H - 1};
  const int y = T + d;
  const int cy = centre_y(g, r);
  const int rowClass = r == rowsToUse - 1 ? 1 : 0;
  if (g.dividers) {
    divider_line(img, band, g.X0, T, g.X0 + g.gridWidth, T, g.dividerColor);
  } else if (plan.spills && r >= 2) {
    const double* above = g.matrix[r - 1];
    const int cyAbove = centre_y(g, r - 1);
    for (int c = 0; c < g.colsToUse; ++c) {
      const placed_ellipse& shape = *plan.cell[0][column_class(c, g.colsToUse)];
      draw_outline_rows(img, shape, centre_x(g, c), cyAbove, cell_index(g, above[c]), T, T);
    }
  }
  const double* row = g.matrix[r];
  for (int c = 0; c < g.colsToUse; ++c) {
    const int X = g.X0 + c * g.W;
    const int k = cell_index(g, row[c]);
    const int cx = X + g.W / 2 - d;
    const int columnClass = column_class(c, g.colsToUse);
    if (!(edges_of(img, cx, cy, g.W, g.H) == plan.edges[rowClass][columnClass])) return false;
    const placed_ellipse& shape = *plan.cell[rowClass][columnClass];
    if (!paint_ellipse(img, shape, cx, cy, k, g.fillLimit, band.top, band.bottom)) return false;
    if (g.dividers) divider_line(img, band, X + g.W - 1, y - 1, X + g.W - 1, y + g.H - 1, g.dividerColor);
  }
  return true;
}

// Ellipses on several threads. The first block row is drawn first, alone, as
// the plain loop draws it: its fills may run out of their cells (a clipped
// outline, a fill of the background along the canvas's right edge) and
// cover anything below. The rows after it are then drawn side by side, each
// inside its band, when every cell's fill is known from its shape and reads
// only its own band; when one is not, the canvas is cleared and the plain
// loop draws it all.
void draw_ellipses(gdImagePtr img, const grid_drawing& g, int rowsToUse, int threads) {
  const row_band canvas{0, img->sy - 1};
  draw_block_row(img, g, 0, canvas);
  if (rowsToUse == 1) return;
  ellipse_bands plan{};
  if (!plan_ellipse_bands(img, g, rowsToUse, &plan)) {
    for (int r = 1; r < rowsToUse; ++r) draw_block_row(img, g, r, canvas);
    return;
  }
  std::atomic<bool> failed{false};
  parallel_for_ranges(static_cast<size_t>(rowsToUse - 1), 8, threads, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
      if (!draw_ellipse_band(img, g, plan, static_cast<int>(i) + 1, rowsToUse)) failed.store(true);
    }
  });
  if (!failed.load()) return;
  for (int y = 0; y < img->sy; ++y) memset(img->pixels[y], 0, static_cast<size_t>(img->sx));
  for (int r = 0; r < rowsToUse; ++r) draw_block_row(img, g, r, canvas);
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

gdImagePtr matrix2img(MATRIX_T* matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                      BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                      const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                      int colorMap, MATRIXINFO_T* matrixInfo, double** rawmatrix) {
  if (rawmatrix != nullptr) die("Attempt to pass raw matrix to matrix2img with  non-NULL value\n");
  const int numrows = matrixInfo->numrows;
  if (numrows > get_num_rows(matrix) || matrixInfo->numcols > get_num_cols(matrix)) {
    die("The image record's %d x %d values exceed the matrix of %d x %d.", numrows, matrixInfo->numcols,
        get_num_rows(matrix), get_num_cols(matrix));
  }
  // Row pointers into the matrix's own storage; no value is copied.
  std::vector<double*> rows(static_cast<size_t>(numrows > 0 ? numrows : 0));
  for (int i = 0; i < numrows; ++i) rows[static_cast<size_t>(i)] = get_matrix_row(i, matrix)->items;
  return rawmatrix2img(rows.data(), contrast, useDataRange, includeDividers, passThroughBlack, minVal, maxVal, minColor,
                       maxColor, backgroundColor, missingColor, colorMap, matrixInfo);
}

gdImagePtr rawmatrix2img(double** matrix, double contrast, BOOLEAN_T useDataRange, BOOLEAN_T includeDividers,
                         BOOLEAN_T passThroughBlack, double minVal, double maxVal, const colorV_T* minColor,
                         const colorV_T* maxColor, const colorV_T* backgroundColor, const colorV_T* missingColor,
                         int colorMap, MATRIXINFO_T* matrixInfo) {
  const int rowsToUse = matrixInfo->rowsToUse;
  const int colsToUse = matrixInfo->colsToUse;
  if (rowsToUse <= 0) die("No rows to draw");
  if (colsToUse <= 0) die("No columns to draw");
  if (rowsToUse > matrixInfo->numrows || colsToUse > matrixInfo->numcols) {
    die("Cannot draw %d x %d cells of a matrix of %d x %d.", rowsToUse, colsToUse, matrixInfo->numrows,
        matrixInfo->numcols);
  }
  if (matrixInfo->xblocksize <= 0 || matrixInfo->yblocksize <= 0) {
    die("Cells of %d x %d pixels cannot be drawn.", matrixInfo->xblocksize, matrixInfo->yblocksize);
  }

  // Block and grid sizes in 64 bits: the product of two ints overflows long
  // before the picture could be allocated. libgd itself refuses images of
  // more than INT_MAX pixels.
  const int d = includeDividers ? 1 : 0;
  const long long blockW = static_cast<long long>(matrixInfo->xblocksize) + d;
  const long long blockH = static_cast<long long>(matrixInfo->yblocksize) + d;
  const long long gridW = blockW * colsToUse;
  const long long gridH = blockH * rowsToUse;
  checkPictureSize(gridW, gridH);
  // On several threads the rows are allocated by a team, which so faults
  // their pages in side by side, not by one thread as gdImageCreate does.
  const int threads = threads_for(static_cast<size_t>(gridW * gridH), parallelGridPixels);
  image_ptr img(threads == 1 ? gdImageCreate(static_cast<int>(gridW), static_cast<int>(gridH))
                             : create_canvas(static_cast<int>(gridW), static_cast<int>(gridH)));
  // The size is one libgd takes, so a null image is want of memory.
  if (img == nullptr) throw std::bad_alloc();

  const bool discrete = colorMap == 0 && matrixInfo->discreteMap != nullptr;
  if (colorMap != 0) {
    allocateColorMap(img.get(), backgroundColor, missingColor, colorMap, matrixInfo);
  } else if (discrete) {
    allocateColorsDiscrete(img.get(), matrixInfo->discreteMap, backgroundColor, missingColor);
  } else {
    allocateColors(img.get(), backgroundColor, minColor, maxColor, missingColor, passThroughBlack,
                   matrixInfo->numColors);
  }
  const int dividerColor = includeDividers ? divider_color(img.get()) : 0;

  int X0 = 0, Y0 = 0, xoffset = 0, yoffset = 0;
  placeFeature(img.get(), "center", FALSE, &X0, &Y0, matrixInfo->usedRegion, static_cast<int>(gridW),
               static_cast<int>(gridH), &xoffset, &yoffset);

  double min, max;
  if (useDataRange) {
    find_rawmatrix_min_and_max(matrix, matrixInfo->numrows, matrixInfo->numcols, matrixInfo->outliers, &min, &max);
    min = min / contrast;
    max = max / contrast;
  } else {
    min = minVal;
    max = maxVal;
  }
  double range = max - min;
  // A contrast of 0, an infinite value or a difference beyond the double
  // range leaves no scale to map the cells onto. Discrete cells are looked
  // up by value and do not need one.
  if (!discrete && (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(range))) {
    die("The value range %g to %g cannot be drawn: it is not finite (check -range and -con).", min, max);
  }
  if (range == 0.0) {
    if (verbosity > 2) fprintf(stderr, "Warning: range of values in data is zero.\n");
    range = 1.0;
  }
  const double stepSize = range / matrixInfo->numColors;  // after the palette: a preset map may raise numColors
  // With the untrimmed data range as it is, every value already lies inside.
  const bool clamp = !(useDataRange && contrast == 1.0 && matrixInfo->outliers == 0.0);
  const int lastIndex = gdImageColorsTotal(img.get()) - 1;

  const int W = static_cast<int>(blockW);
  const int H = static_cast<int>(blockH);
  const int gridWidth = static_cast<int>(gridW);
  const ellipse_shape ellipse = matrixInfo->circles ? make_ellipse(W, H) : ellipse_shape{};
  const grid_drawing g{.matrix = matrix,
                       .dmap = matrixInfo->discreteMap,
                       .discrete = discrete,
                       .circles = matrixInfo->circles != FALSE,
                       .dividers = includeDividers != FALSE,
                       .dividerColor = dividerColor,
                       .X0 = X0,
                       .Y0 = Y0,
                       .W = W,
                       .H = H,
                       .colsToUse = colsToUse,
                       .gridWidth = gridWidth,
                       .min = min,
                       .max = max,
                       .stepSize = stepSize,
                       .clamp = clamp,
                       .lastIndex = lastIndex,
                       .ellipse = &ellipse,
                       .fillLimit = fill_segment_limit(img.get())};
  const row_band canvas{0, img->sy - 1};
  gdImagePtr target = img.get();
  if (threads == 1) {
    for (int r = 0; r < rowsToUse; ++r) draw_block_row(target, g, r, canvas);
  } else {
    // The pages are faulted in by a few threads side by side: more only wait
    // for each other, as each heap growth (mprotect) holds the lock that
    // every page fault takes. 400 x 200,000 (80 MB) on a busy machine:
    // gdImageCreate 105 ms, 2 threads 85, 4 threads 60-90, 8 threads 72-140,
    // 15 threads 83-180 (bench_grid, BM_Canvas, one iteration a process).
    const int allocating =
        std::min({threads, kCanvasThreads, std::max(1, static_cast<int>(gridW * gridH / kCanvasBytesPerThread))});
    parallel_for_ranges(static_cast<size_t>(target->sy), 64, allocating, [&](size_t begin, size_t end, int) {
      allocate_canvas_rows(target, static_cast<int>(begin), static_cast<int>(end) - 1);
    });
    if (g.circles) {
      draw_ellipses(target, g, rowsToUse, threads);
    } else {
      // A block row drawn alone writes one row into the next block's band;
      // the next block row covers that row completely, so each block row
      // keeps to its own band and the picture is the same.
      parallel_for_ranges(static_cast<size_t>(rowsToUse), 8, threads, [&](size_t begin, size_t end, int) {
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
          const int top = Y0 + r * H;
          draw_block_row(target, g, r, row_band{top, top + H - 1});
        }
      });
    }
  }

  matrixInfo->minval = min;
  matrixInfo->maxval = max;
  matrixInfo->ulx = xoffset;
  matrixInfo->uly = yoffset;
  matrixInfo->lrx = xoffset + gridWidth;
  matrixInfo->lry = yoffset + static_cast<int>(gridH);
  matrixInfo->dividers = includeDividers;
  return img.release();
}
