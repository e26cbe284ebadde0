#include "image/ellipse.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/utils.h"
#include "image/floodfill.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// Ellipses of more scratch pixels than this are drawn through libgd cell by
// cell: the 360 lines cost little beside filling such a cell.
constexpr long long kLargestScratchArc = 1 << 20;
// Up to this size the 360 lines are also kept one by one, for the ellipses
// that the edges of the canvas clip in the plain loop.
constexpr long long kLargestLineByLine = 1 << 12;

// Scratch palette: the background, the outline, the fill, another colour.
constexpr int kScratchOutline = 1;
constexpr int kScratchFill = 2;
constexpr int kScratchOther = 3;

// The runs of one colour, row by row, relative to (cx, cy).
std::vector<pixel_run> runs_of(gdImagePtr scratch, int color, int cx, int cy) {
  std::vector<pixel_run> found;
  for (int y = 0; y < scratch->sy; ++y) {
    for (int x = 0; x < scratch->sx; ++x) {
      const int pixel = scratch->pixels[y][x];
      // -1: the outline and the fill together.
      if (color < 0 ? pixel != kScratchOutline && pixel != kScratchFill : pixel != color) continue;
      if (!found.empty() && found.back().dy == y - cy && found.back().dx + found.back().length == x - cx) {
        ++found.back().length;
      } else {
        found.push_back({x - cx, y - cy, 1});
      }
    }
  }
  return found;
}

// The fill from the centre over a scratch canvas of outline and background:
// closed when it stays inside the ellipse's box. Beyond the box on a side
// that the canvas does not clip lies background, so a fill that leaves the
// outline's hold shows there.
ellipse_fill fill_on_scratch(gdImagePtr scratch, int cx, int cy, int W, int H, int background) {
  ellipse_fill fill{false, {}, {}, 0};
  scan_line_fill(scratch, cx, cy, background, kScratchFill, SIZE_MAX, &fill.deepest);
  for (int y = 0; y < scratch->sy; ++y) {
    for (int x = 0; x < scratch->sx; ++x) {
      const bool inBox = x >= cx - W / 2 && x <= cx + W / 2 && y >= cy - H / 2 && y <= cy + H / 2;
      if (scratch->pixels[y][x] == kScratchFill && !inBox) return fill;
    }
  }
  fill.closed = true;
  fill.runs = runs_of(scratch, kScratchFill, cx, cy);
  fill.painted = runs_of(scratch, -1, cx, cy);
  return fill;
}

void paint_runs(gdImagePtr img, const std::vector<pixel_run>& runs, int cx, int cy, int color, int first, int last) {
  for (const pixel_run& run : runs) {
    const int y = cy + run.dy;
    if (y < first || y > last) continue;
    unsigned char* row = img->pixels[y] + cx + run.dx;
    for (int i = 0; i < run.length; ++i) row[i] = static_cast<unsigned char>(color);
  }
}

bool unclipped(gdImagePtr img, int cx, int cy, int W, int H) {
  return cx - W / 2 >= img->cx1 && cx + W / 2 <= img->cx2 && cy - H / 2 >= img->cy1 && cy + H / 2 <= img->cy2;
}

}  // namespace

placed_ellipse place_ellipse(int W, int H, int left, int right, int top, int bottom) {
  placed_ellipse shape{false, {}, false, {false, {}, {}, 0}, {false, {}, {}, 0}};
  // The centre as far from the scratch canvas's edges as from the real
  // canvas's where those clip, two pixels beyond the box elsewhere.
  const int cx = left != kNotClipped ? left : W / 2 + 2;
  const int cy = top != kNotClipped ? top : H / 2 + 2;
  const long long sx = static_cast<long long>(cx) + (right != kNotClipped ? right : W - W / 2 + 3);
  const long long sy = static_cast<long long>(cy) + (bottom != kNotClipped ? bottom : H - H / 2 + 3);
  if (sx <= cx || sy <= cy || sx * sy > kLargestScratchArc) return shape;
  image_ptr scratch(gdImageCreate(static_cast<int>(sx), static_cast<int>(sy)));
  if (scratch == nullptr) throw std::bad_alloc();
  for (int i = 0; i < 4; ++i) gdImageColorAllocate(scratch.get(), 0, 0, 0);
  gdImageArc(scratch.get(), cx, cy, W, H, 0, 360, kScratchOutline);
  shape.known = true;
  shape.outline = runs_of(scratch.get(), kScratchOutline, cx, cy);
  shape.centreOnOutline = scratch->pixels[cy][cx] == kScratchOutline;
  if (shape.centreOnOutline) return shape;
  shape.onBackground = fill_on_scratch(scratch.get(), cx, cy, W, H, 0);
  for (int y = 0; y < scratch->sy; ++y) {
    for (int x = 0; x < scratch->sx; ++x) {
      if (scratch->pixels[y][x] != kScratchOutline) scratch->pixels[y][x] = kScratchOther;
    }
  }
  shape.onColour = fill_on_scratch(scratch.get(), cx, cy, W, H, kScratchOther);
  return shape;
}

ellipse_edges edges_of(gdImagePtr img, int cx, int cy, int W, int H) {
  return {cx - W / 2 < 0 ? cx : kNotClipped, cx + W / 2 > img->sx - 1 ? img->sx - cx : kNotClipped,
          cy - H / 2 < 0 ? cy : kNotClipped, cy + H / 2 > img->sy - 1 ? img->sy - cy : kNotClipped};
}

bool operator==(const ellipse_edges& a, const ellipse_edges& b) {
  return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

void draw_outline_rows(gdImagePtr img, const placed_ellipse& shape, int cx, int cy, int color, int first, int last) {
  paint_runs(img, shape.outline, cx, cy, color, first, last);
}

bool paint_ellipse(gdImagePtr img, const placed_ellipse& shape, int cx, int cy, int color, long long limit, int first,
                   int last) {
  if (!shape.known) return false;
  // flood_fill's own early ends: a colour beyond the palette, a centre of
  // the fill's colour (always so when the outline crosses it).
  const int oc = gdImageGetPixel(img, cx, cy);
  if (color > img->colorsTotal - 1 || shape.centreOnOutline || oc == color) {
    paint_runs(img, shape.outline, cx, cy, color, first, last);
    return true;
  }
  const ellipse_fill& fill = oc == 0 ? shape.onBackground : shape.onColour;
  if (limit == 0 || !fill.closed || static_cast<long long>(fill.deepest) > limit) return false;
  const auto ocByte = static_cast<unsigned char>(oc);
  for (const pixel_run& run : fill.runs) {
    const unsigned char* row = img->pixels[cy + run.dy] + cx + run.dx;
    for (int i = 0; i < run.length; ++i) {
      if (row[i] != ocByte) return false;
    }
  }
  paint_runs(img, fill.painted, cx, cy, color, first, last);
  return true;
}

ellipse_shape make_ellipse(int W, int H) {
  ellipse_shape shape{place_ellipse(W, H, kNotClipped, kNotClipped, kNotClipped, kNotClipped), {}};
  if (!shape.whole.known || (static_cast<long long>(W) + 5) * (static_cast<long long>(H) + 5) > kLargestLineByLine)
    return shape;
  // Line i joins the points at i and i + 1 degrees, which gdImageArc from i
  // to i + 1 draws alone.
  const int cx = W / 2 + 2, cy = H / 2 + 2;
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
  return shape;
}

void draw_arc(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color) {
  if (shape.whole.known && unclipped(img, cx, cy, W, H)) {
    draw_outline_rows(img, shape.whole, cx, cy, color, INT_MIN, INT_MAX);
    return;
  }
  if (shape.lines.empty()) {
    gdImageArc(img, cx, cy, W, H, 0, 360, color);
    return;
  }
  const auto c = static_cast<unsigned char>(color);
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

// When the outline comes from the shape and everything inside it has the
// centre's colour, the fill takes the same steps as on the scratch canvas (it
// reads nothing beyond the outline), so it covers the shape's interior,
// provided libgd's limit on pending segments leaves it room.
void draw_ellipse(gdImagePtr img, const ellipse_shape& shape, int cx, int cy, int W, int H, int color,
                  long long limit) {
  if (unclipped(img, cx, cy, W, H) && paint_ellipse(img, shape.whole, cx, cy, color, limit, INT_MIN, INT_MAX)) return;
  draw_arc(img, shape, cx, cy, W, H, color);
  flood_fill(img, cx, cy, color);
}
