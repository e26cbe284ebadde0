// The ellipses of the grid: the pixels gdImageArc(img, cx, cy, W, H, 0, 360,
// c) sets and what gdImageFill from the centre then covers, found once per
// cell size on a scratch canvas, with the canvas's edges where they clip the
// ellipse, and drawn from there pixel for pixel as libgd draws them.
#pragma once

#include <gd.h>

#include <cstddef>
#include <vector>

// Pixels next to each other in one row, relative to the centre.
struct pixel_run {
  int dx, dy;  // the first pixel
  int length;  // pixels in the run
};

// What gdImageFill from the centre covers when all of it had the centre's
// colour: the same steps on the scratch canvas and on the real one, as long
// as the fill reads nothing but the region, the outline and what lies beyond
// the canvas.
struct ellipse_fill {
  bool closed;                     // the region stays inside the ellipse's box
  std::vector<pixel_run> runs;     // the region (closed only)
  std::vector<pixel_run> painted;  // the region and the outline, which share the colour
  size_t deepest;                  // pending segments the fill needs
};

// One ellipse of W x H pixels at a fixed distance from each canvas edge that
// clips it. Clipping moves the end points of the 360 lines gdImageArc draws,
// and so their pixels; libgd's clipping arithmetic depends on the distances
// alone (it truncates toward zero, and every coordinate it meets here is
// non-negative on both canvases), so one scratch canvas with the edges at
// those distances serves every cell placed alike.
struct placed_ellipse {
  bool known;                      // false: too large for a scratch canvas
  std::vector<pixel_run> outline;  // the arc's pixels inside the canvas
  bool centreOnOutline;            // the fill then never starts
  // The fill when the centre holds index 0: the column right of the canvas
  // reads as 0 too, so beside the right edge such a fill runs on along it.
  ellipse_fill onBackground;
  ellipse_fill onColour;  // the fill when the centre holds any other index
};

// Distance from the centre to a canvas edge (x or y of the centre for the
// left and top edges, width or height minus it for the others), or
// kNotClipped for an edge the ellipse does not reach.
constexpr int kNotClipped = -1;

// The ellipse of W x H pixels with the given edges; known only up to about
// a million scratch pixels.
placed_ellipse place_ellipse(int W, int H, int left, int right, int top, int bottom);

// The edge distances of the ellipse of W x H pixels centred at (cx, cy) on
// img: kNotClipped where it lies inside the canvas.
struct ellipse_edges {
  int left, right, top, bottom;
};
ellipse_edges edges_of(gdImagePtr img, int cx, int cy, int W, int H);
bool operator==(const ellipse_edges& a, const ellipse_edges& b);

// The outline's pixels in rows first .. last only, in colour color.
void draw_outline_rows(gdImagePtr img, const placed_ellipse& shape, int cx, int cy, int color, int first, int last);

// gdImageArc(img, cx, cy, ...) and then flood_fill(img, cx, cy, color), in
// rows first .. last only, when the shape tells what the fill covers: true
// when done, having read only the centre and the fill's region, false when
// the fill must be left to flood_fill (nothing read beyond those, nothing
// written). The region is read before the outline is drawn, which it does
// not touch. limit is fill_segment_limit(img).
bool paint_ellipse(gdImagePtr img, const placed_ellipse& shape, int cx, int cy, int color, long long limit, int first,
                   int last);

// The ellipse of one cell size for the plain loop over the cells.
struct arc_pixel {
  int dx, dy;
};
struct arc_line {
  std::vector<arc_pixel> pixels;  // the line's pixels, both end points included
  int left, right, top, bottom;   // their bounding box
};
struct ellipse_shape {
  placed_ellipse whole;         // unclipped
  std::vector<arc_line> lines;  // the 360 lines one by one; empty: too large
};
ellipse_shape make_ellipse(int W, int H);

// gdImageArc(img, cx, cy, W, H, 0, 360, color): from the shape when the
// ellipse lies inside the clipping rectangle; otherwise line by line, libgd
// drawing those that cross it.
void draw_arc(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color);

// gdImageArc and gdImageFill of the cell centred at (cx, cy), as the plain
// loop draws them.
void draw_ellipse(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color, long long limit);
