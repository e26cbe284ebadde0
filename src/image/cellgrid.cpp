#include "image/cellgrid.h"

#include <algorithm>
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

// What gdImageGetPixel reads: index 0 outside the clipping rectangle.
inline int pixel_at(gdImagePtr img, int x, int y) {
  return x >= img->cx1 && x <= img->cx2 && y >= img->cy1 && y <= img->cy2 ? img->pixels[y][x] : 0;
}

inline void set_pixel(gdImagePtr img, int x, int y, int color) {
  if (x >= img->cx1 && x <= img->cx2 && y >= img->cy1 && y <= img->cy2)
    img->pixels[y][x] = static_cast<unsigned char>(color);
}

struct fill_segment {
  int y, xl, xr, dy;
};

// gdImageFill's scan-line fill of the region of colour oc from (x, y), step
// for step, with at most limit pending segments (a push beyond is dropped).
// deepest receives the largest number that were pending at once.
void scan_line_fill(gdImagePtr img, int x, int y, int oc, int color, size_t limit, size_t* deepest) {
  const int wx2 = img->sx;
  const int wy2 = img->sy;
  std::vector<fill_segment> stack;
  stack.reserve(64);
  auto push = [&](int sy, int xl, int xr, int dy) {
    if (stack.size() < limit && sy + dy >= 0 && sy + dy < wy2) stack.push_back({sy, xl, xr, dy});
    if (stack.size() > *deepest) *deepest = stack.size();
  };
  push(y, x, x, 1);
  push(y + 1, x, x, -1);  // popped first: the starting pixel's own row
  while (!stack.empty()) {
    const fill_segment s = stack.back();
    stack.pop_back();
    const int dy = s.dy;
    const int x1 = s.xl;
    const int x2 = s.xr;
    y = s.y + dy;
    // The column right of the canvas reads as index 0 and is never written,
    // so a fill of the background runs along it: kept as libgd does it.
    for (x = x1; x >= 0 && pixel_at(img, x, y) == oc; --x) set_pixel(img, x, y, color);
    bool skip = x >= x1;
    int l = 0;
    if (!skip) {
      l = x + 1;
      if (l < x1) push(y, l, x1 - 1, -dy);  // leak on the left
      x = x1 + 1;
    }
    do {
      if (!skip) {
        for (; x <= wx2 && pixel_at(img, x, y) == oc; ++x) set_pixel(img, x, y, color);
        push(y, l, x - 1, dy);
        if (x > x2 + 1) push(y, x2 + 1, x - 1, -dy);  // leak on the right
      }
      skip = false;
      for (++x; x <= x2 && pixel_at(img, x, y) != oc; ++x) {
      }
      l = x;
    } while (x <= x2);
  }
}

}  // namespace

void flood_fill(gdImagePtr img, int x, int y, int color) {
  const int wx2 = img->sx;
  const int wy2 = img->sy;
  if (color > img->colorsTotal - 1) return;
  const int oc = gdImageGetPixel(img, x, y);
  if (oc == color || x < 0 || x > wx2 || y < 0 || y > wy2) return;
  // Canvases narrower than 4 pixels take libgd's row-by-row path, and on
  // those of 2^29 pixels and more libgd's stack size overflows and it only
  // warns; neither allocates, so libgd does them itself.
  if (wx2 < 4 || 16 > INT_MAX / (wy2 * wx2 / 4)) {
    gdImageFill(img, x, y, color);
    return;
  }
  size_t deepest = 0;
  scan_line_fill(img, x, y, oc, color, static_cast<size_t>(wy2 * wx2 / 4), &deepest);
}

namespace {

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

// Ellipses of more pixels than this are drawn through libgd cell by cell: the
// 360 lines cost little beside filling such a cell.
constexpr long long kLargestScratchArc = 1 << 20;
// Up to this size the 360 lines are also kept one by one, for the ellipses
// that the edges of the canvas clip (one cell in every row or column).
constexpr long long kLargestLineByLine = 1 << 12;

// One pixel of an ellipse's outline, relative to its centre.
struct arc_pixel {
  int dx, dy;
};

// Pixels next to each other in one row, relative to the centre.
struct pixel_run {
  int dx, dy;  // the first pixel
  int length;  // pixels in the run
};

struct arc_line {
  std::vector<arc_pixel> pixels;  // the line's pixels, both end points included
  int left, right, top, bottom;   // their bounding box
};

// One ellipse of W x H pixels: the pixels gdImageArc(img, cx, cy, W, H, 0,
// 360, c) sets when nothing is clipped (360 short lines between points that
// depend on W and H alone, all within W / 2 and H / 2 of the centre), and
// what gdImageFill from the centre then covers when the inside is all of
// the centre's colour. Drawn once on a scratch canvas, it serves every cell.
struct ellipse_shape {
  std::vector<pixel_run> outline;   // empty: too large, drawn through libgd
  std::vector<arc_line> lines;      // the 360 lines one by one; empty: too large
  std::vector<pixel_run> interior;  // empty: the fill is left to flood_fill
  size_t deepest;                   // pending segments the fill of the interior needs
};

ellipse_shape make_ellipse(int W, int H) {
  ellipse_shape shape{{}, {}, {}, 0};
  if ((static_cast<long long>(W) + 5) * (static_cast<long long>(H) + 5) > kLargestScratchArc) return shape;
  const int cx = W / 2 + 2, cy = H / 2 + 2;
  image_ptr scratch(gdImageCreate(W + 5, H + 5));
  if (scratch == nullptr) throw std::bad_alloc();
  for (int i = 0; i < 3; ++i) gdImageColorAllocate(scratch.get(), 0, 0, 0);
  gdImageArc(scratch.get(), cx, cy, W, H, 0, 360, 1);
  auto runs_of = [&](int color) {
    std::vector<pixel_run> found;
    for (int y = 0; y < scratch->sy; ++y) {
      for (int x = 0; x < scratch->sx; ++x) {
        if (scratch->pixels[y][x] != color) continue;
        if (!found.empty() && found.back().dy == y - cy && found.back().dx + found.back().length == x - cx) {
          ++found.back().length;
        } else {
          found.push_back({x - cx, y - cy, 1});
        }
      }
    }
    return found;
  };
  shape.outline = runs_of(1);
  // Line i joins the points at i and i + 1 degrees, which gdImageArc from i
  // to i + 1 draws alone.
  if ((static_cast<long long>(W) + 5) * (static_cast<long long>(H) + 5) <= kLargestLineByLine) {
    image_ptr line(gdImageCreate(W + 5, H + 5));
    if (line == nullptr) throw std::bad_alloc();
    gdImageColorAllocate(line.get(), 0, 0, 0);
    gdImageColorAllocate(line.get(), 0, 0, 0);
    for (int degree = 0; degree < 360; ++degree) {
      for (int y = 0; y < line->sy; ++y) memset(line->pixels[y], 0, static_cast<size_t>(line->sx));
      gdImageArc(line.get(), cx, cy, W, H, degree, degree + 1, 1);
      arc_line one{{}, INT_MAX, INT_MIN, INT_MAX, INT_MIN};
      for (int y = 0; y < line->sy; ++y) {
        for (int x = 0; x < line->sx; ++x) {
          if (line->pixels[y][x] != 1) continue;
          one.pixels.push_back({x - cx, y - cy});
          one.left = std::min(one.left, x - cx);
          one.right = std::max(one.right, x - cx);
          one.top = std::min(one.top, y - cy);
          one.bottom = std::max(one.bottom, y - cy);
        }
      }
      shape.lines.push_back(std::move(one));
    }
  }
  // A centre on the outline is never filled; a fill that reaches the edge
  // of the scratch canvas is not held by the outline.
  if (scratch->pixels[cy][cx] == 1) return shape;
  scan_line_fill(scratch.get(), cx, cy, 0, 2, SIZE_MAX, &shape.deepest);
  for (int x = 0; x < scratch->sx; ++x)
    if (scratch->pixels[0][x] == 2 || scratch->pixels[scratch->sy - 1][x] == 2) return shape;
  for (int y = 0; y < scratch->sy; ++y)
    if (scratch->pixels[y][0] == 2 || scratch->pixels[y][scratch->sx - 1] == 2) return shape;
  shape.interior = runs_of(2);
  return shape;
}

bool unclipped(gdImagePtr img, int cx, int cy, int W, int H) {
  return cx - W / 2 >= img->cx1 && cx + W / 2 <= img->cx2 && cy - H / 2 >= img->cy1 && cy + H / 2 <= img->cy2;
}

// gdImageArc's pixels: from the shape when the ellipse lies inside the
// clipping rectangle; otherwise line by line, libgd drawing those that
// cross the clipping rectangle (clipping moves their end points, and so
// their pixels).
void draw_arc(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color) {
  const auto c = static_cast<unsigned char>(color);
  if (!shape.outline.empty() && unclipped(img, cx, cy, W, H)) {
    for (const pixel_run& run : shape.outline)
      memset(img->pixels[cy + run.dy] + cx + run.dx, c, static_cast<size_t>(run.length));
    return;
  }
  if (shape.lines.empty()) {
    gdImageArc(img, cx, cy, W, H, 0, 360, color);
    return;
  }
  for (int degree = 0; degree < 360; ++degree) {
    const arc_line& line = shape.lines[static_cast<size_t>(degree)];
    if (cx + line.left >= img->cx1 && cx + line.right <= img->cx2 && cy + line.top >= img->cy1 &&
        cy + line.bottom <= img->cy2) {
      for (const arc_pixel& p : line.pixels) img->pixels[cy + p.dy][cx + p.dx] = c;
    } else {
      gdImageArc(img, cx, cy, W, H, degree, degree + 1, color);
    }
  }
}

// gdImageFill at the centre after draw_arc. When the outline came from the
// shape and everything inside it has the centre's colour, the fill takes the
// same steps as on the scratch canvas (it reads nothing beyond the outline),
// so it covers the shape's interior, provided libgd's limit on pending
// segments (a quarter of the canvas) leaves it room.
void fill_ellipse(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color) {
  const long long limit = static_cast<long long>(img->sx) * img->sy / 4;
  if (shape.interior.empty() || !unclipped(img, cx, cy, W, H) || img->sx < 4 || 16 > INT_MAX / limit ||
      static_cast<long long>(shape.deepest) > limit || color > img->colorsTotal - 1) {
    flood_fill(img, cx, cy, color);
    return;
  }
  const int oc = img->pixels[cy][cx];
  if (oc == color) return;
  const auto oc_byte = static_cast<unsigned char>(oc);
  for (const pixel_run& run : shape.interior) {
    const unsigned char* row = img->pixels[cy + run.dy] + cx + run.dx;
    for (int i = 0; i < run.length; ++i) {
      if (row[i] != oc_byte) {
        flood_fill(img, cx, cy, color);
        return;
      }
    }
  }
  for (const pixel_run& run : shape.interior)
    memset(img->pixels[cy + run.dy] + cx + run.dx, color, static_cast<size_t>(run.length));
}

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
      draw_arc(img, *g.ellipse, cx, cy, W, H, k);
      fill_ellipse(img, *g.ellipse, cx, cy, W, H, k);
    }
    if (g.dividers) divider_line(img, band, X + W - 1, y - 1, X + W - 1, y + H - 1, g.dividerColor);
  }
}

}  // namespace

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
  // The size is one libgd takes, so a null image is want of memory.
  image_ptr img(gdImageCreate(static_cast<int>(gridW), static_cast<int>(gridH)));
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
  const ellipse_shape ellipse = matrixInfo->circles ? make_ellipse(W, H) : ellipse_shape{{}, {}, {}, 0};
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
                       .ellipse = &ellipse};
  const row_band canvas{0, img->sy - 1};
  // Ellipses stay in one loop: each outline reaches a pixel row into the
  // next block row, and where the canvas clips an outline libgd's fill rules
  // (the column right of the canvas reads as background) may carry a fill
  // anywhere, so what a cell covers depends on every cell before it.
  const int threads = g.circles ? 1 : threads_for(static_cast<size_t>(gridW * gridH), kParallelGridPixels);
  if (threads == 1) {
    for (int r = 0; r < rowsToUse; ++r) draw_block_row(img.get(), g, r, canvas);
  } else {
    // A block row drawn alone writes one row into the next block's band; the
    // next block row covers that row completely, so each block row keeps to
    // its own band and the picture is the same.
    gdImagePtr target = img.get();
    parallel_for_ranges(static_cast<size_t>(rowsToUse), 8, threads, [&](size_t begin, size_t end, int) {
      for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
        const int top = Y0 + r * H;
        draw_block_row(target, g, r, row_band{top, top + H - 1});
      }
    });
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
