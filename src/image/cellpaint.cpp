#include "image/cellpaint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "colour/colors.h"
#include "foundation/hash.h"
#include "foundation/parallel.h"
#include "image/floodfill.h"

namespace {

// Every palette this program builds has its fixed slots first, so a ramp
// index never goes below the first ramp colour.
int ramp_index(double value, double min, double max, double stepSize, bool clamp, int lastIndex) {
  if (clamp) {
    if (value > max) value = max;
    if (value < min) value = min;
  }
  const double k = (value - min) / stepSize + kFirstRampIndex;
  // Truncating after capping at the last index gives what truncating and
  // then capping gives, and below the first index both give the first: so
  // no value outside int's range is converted. Only a vanishing step (0 / 0)
  // gives no number here; that cell sits at min.
  const double top = static_cast<double>(lastIndex);
  const double capped = k >= top ? top : k;
  if (!(capped >= kFirstRampIndex)) return kFirstRampIndex;
  return static_cast<int>(capped);
}

int discrete_index(double value, const DISCRETEMAP_T* dmap) {
  char key[16];
  snprintf(key, sizeof key, "%d", trunc_to_int(value));
  const int* entry = static_cast<const int*>(find(dmap->mapping, key));
  return entry == nullptr ? kDiscreteDefaultIndex : kFirstDiscreteIndex + *entry;
}

// Two corners, both included, in any order.
struct pixel_box {
  int x1, y1, x2, y2;
};

// The pixels gdImageFilledRectangle sets on a palette image, written a row at
// a time: corners inclusive, clipped to the clipping rectangle (the whole
// canvas here) and to the band. Filling cell by cell through libgd costs a
// call per pixel.
void fill_block(gdImagePtr img, row_band band, pixel_box box, int color) {
  int x1 = box.x1, y1 = box.y1, x2 = box.x2, y2 = box.y2;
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
void divider_line(gdImagePtr img, row_band band, pixel_box line, int color) { fill_block(img, band, line, color); }

// The palette index of a cell's value; inlined, as it runs once a cell.
[[gnu::always_inline]] inline int cell_index(const grid_drawing& g, double v) {
  if (std::isnan(v)) return kMissingIndex;
  if (g.discrete) return discrete_index(v, g.dmap);
  return ramp_index(v, g.min, g.max, g.stepSize, g.clamp, g.lastIndex);
}

// cell_index of values [0, count) of a row of the ramp into out, two at a
// time: one division serves both, and each lane takes the same steps in the
// same order as cell_index, so every index is the same.
void ramp_indices(const grid_drawing& g, const double* values, int count, unsigned char* out) {
  using pair_t = double __attribute__((vector_size(16)));
  const pair_t low = {g.min, g.min};
  const pair_t high = {g.max, g.max};
  const pair_t step = {g.stepSize, g.stepSize};
  const pair_t first = {kFirstRampIndex, kFirstRampIndex};
  const pair_t top = {static_cast<double>(g.lastIndex), static_cast<double>(g.lastIndex)};
  int c = 0;
  for (; c + 2 <= count; c += 2) {
    pair_t v;
    memcpy(&v, values + c, sizeof v);
    const bool missing0 = std::isnan(v[0]);
    const bool missing1 = std::isnan(v[1]);
    if (g.clamp) {
      v = v > high ? high : v;
      v = v < low ? low : v;
    }
    const pair_t k = (v - low) / step + first;
    const pair_t capped = k >= top ? top : k;
    // Lanes below the first index (or no number) take it: what is converted
    // lies in int's range.
    const pair_t index = capped >= first ? capped : first;
    out[c] = static_cast<unsigned char>(missing0 ? kMissingIndex : static_cast<int>(index[0]));
    out[c + 1] = static_cast<unsigned char>(missing1 ? kMissingIndex : static_cast<int>(index[1]));
  }
  for (; c < count; ++c) out[c] = static_cast<unsigned char>(cell_index(g, values[c]));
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
    divider_line(img, band, {g.X0, T, g.X0 + g.gridWidth, T}, g.dividerColor);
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
    if (g.dividers) divider_line(img, band, {X + g.W - 1, y - 1, X + g.W - 1, y + g.H - 1}, g.dividerColor);
  }
  return true;
}

// The cells of a plain block row in its first pixel row, clipped to [xlo,
// xhi]: cell c over [X0 + c W, X0 + (c + 1) W), the last one a pixel more.
void paint_cells(const grid_drawing& g, const double* row, int xlo, int xhi, unsigned char* first) {
  const int W = g.W;
  for (int c = 0; c < g.colsToUse; ++c) {
    const double v = row[c];
    const int k = cell_index(g, v);
    const int a = std::max(g.X0 + c * W, xlo);
    const int b = std::min(g.X0 + c * W + (c + 1 == g.colsToUse ? W : W - 1), xhi);
    if (a == b) {
      first[a] = static_cast<unsigned char>(k);
    } else if (a < b) {
      memset(first + a, k, static_cast<size_t>(b - a) + 1);
    }
  }
}

// draw_block_row for a grid whose range is indexed in halves: each value is
// halved too, and every cell drawn by the plain loop, which paints what the
// faster forms of the ordinary grid paint. Kept apart, so that the ordinary
// grid's code is compiled as if it did not exist.
[[gnu::cold, gnu::noinline]] void block_row_in_halves(gdImagePtr img, const grid_drawing& drawing, int r,
                                                      row_band band) {
  const grid_drawing g = drawing;
  const int d = g.dividers ? 1 : 0;
  const int W = g.W, H = g.H;
  const int T = g.Y0 + r * H;
  int y = T;
  if (g.dividers && r > 0) {
    divider_line(img, band, {g.X0, T, g.X0 + g.gridWidth, T}, g.dividerColor);
    y = T + 1;
  }
  const int bottom = y + H - d;
  const int cy = y + H / 2 - d;
  const double* row = g.matrix[r];
  for (int c = 0; c < g.colsToUse; ++c) {
    const int X = g.X0 + c * W;
    const double v = row[c];
    // Halving is exact but for the last bit of a subnormal value, which no
    // range this wide tells apart from 0. Such a grid is never discrete.
    const int k = std::isnan(v) ? kMissingIndex : ramp_index(v / 2, g.min, g.max, g.stepSize, g.clamp, g.lastIndex);
    if (!g.circles) {
      fill_block(img, band, {X, y, X + W, bottom}, k);
    } else {
      draw_ellipse(img, *g.ellipse, X + W / 2 - d, cy, W, H, k, g.fillLimit);
    }
    if (g.dividers) divider_line(img, band, {X + W - 1, y - 1, X + W - 1, y + H - 1}, g.dividerColor);
  }
}

}  // namespace

void draw_block_row(gdImagePtr img, const grid_drawing& drawing, int r, row_band band) {
  if (drawing.halves) {
    block_row_in_halves(img, drawing, r, band);
    return;
  }
  // A copy the pixel writes cannot alias, so the loop keeps it in registers.
  const grid_drawing g = drawing;
  const int d = g.dividers ? 1 : 0;
  const int W = g.W, H = g.H;
  const int T = g.Y0 + r * H;
  int y = T;
  if (g.dividers && r > 0) {
    divider_line(img, band, {g.X0, T, g.X0 + g.gridWidth, T}, g.dividerColor);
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
    if (W == 1 && !g.discrete) {
      // One pixel a cell, the last one two: the cells from the first
      // unclipped pixel to the last, then the last cell's second pixel.
      const int from = xlo - g.X0;
      const int to = std::min(g.colsToUse, xhi - g.X0 + 1);
      if (from < to) ramp_indices(g, row + from, to - from, first + xlo);
      const int extra = g.X0 + g.colsToUse;
      if (g.colsToUse > 0 && extra >= xlo && extra <= xhi)
        first[extra] = static_cast<unsigned char>(cell_index(g, row[g.colsToUse - 1]));
    } else {
      paint_cells(g, row, xlo, xhi, first);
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
      fill_block(img, band, {X, y, X + W, bottom}, k);
    } else {
      const int cx = X + W / 2 - d;
      draw_ellipse(img, *g.ellipse, cx, cy, W, H, k, g.fillLimit);
    }
    if (g.dividers) divider_line(img, band, {X + W - 1, y - 1, X + W - 1, y + H - 1}, g.dividerColor);
  }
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
  // A grid in halves keeps the plain loop: the bands index as the ordinary
  // grid does.
  if (g.halves || !plan_ellipse_bands(img, g, rowsToUse, &plan)) {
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
