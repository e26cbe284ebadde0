#include "image/floodfill.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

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

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;

// The first x >= from, below end, whose pixel is not oc (end when none).
int run_end_right(const unsigned char* row, int from, int end, unsigned char oc) {
  const uint64_t pattern = kEveryByte * oc;
  int x = from;
  for (; x + 8 <= end; x += 8) {
    uint64_t word;
    memcpy(&word, row + x, sizeof word);
    if (const uint64_t differ = word ^ pattern; differ != 0) return x + __builtin_ctzll(differ) / 8;
  }
  while (x < end && row[x] == oc) ++x;
  return x;
}

// The first x <= from, from 0 on, whose pixel is not oc, going left (-1 when
// none).
int run_end_left(const unsigned char* row, int from, unsigned char oc) {
  const uint64_t pattern = kEveryByte * oc;
  int x = from;
  for (; x - 7 >= 0; x -= 8) {
    uint64_t word;
    memcpy(&word, row + x - 7, sizeof word);
    if (const uint64_t differ = word ^ pattern; differ != 0) return x - 7 + 7 - __builtin_clzll(differ) / 8;
  }
  while (x >= 0 && row[x] == oc) --x;
  return x;
}

// The pixel reads and writes of the fill. Where the clipping rectangle is the
// whole canvas (always so for the grid's canvas) whole runs are scanned and
// painted at once; the pixels read and set, and so every step, are those of
// the pixel-by-pixel loops, which serve any other clipping rectangle.
struct fill_canvas {
  gdImagePtr img;
  bool whole;  // the clipping rectangle is the whole canvas
  int oc, color;

  // for (x = from; x >= 0 && pixel(x) == oc; --x) set(x); returns x.
  int paint_left(int from, int y) const {
    if (!whole) {
      int x = from;
      for (; x >= 0 && pixel_at(img, x, y) == oc; --x) set_pixel(img, x, y, color);
      return x;
    }
    const int sx = img->sx;
    int x = from;
    if (x >= sx) {
      // Right of the canvas every pixel reads as 0 and none is written.
      if (oc != 0) return x;
      x = sx - 1;
    }
    unsigned char* row = img->pixels[y];
    const int end = run_end_left(row, x, static_cast<unsigned char>(oc));
    if (end < x) memset(row + end + 1, color, static_cast<size_t>(x - end));
    return end;
  }

  // for (; x <= wx2 && pixel(x) == oc; ++x) set(x); returns x.
  int paint_right(int from, int y) const {
    const int wx2 = img->sx;
    if (!whole) {
      int x = from;
      for (; x <= wx2 && pixel_at(img, x, y) == oc; ++x) set_pixel(img, x, y, color);
      return x;
    }
    int x = from;
    if (x < wx2) {
      unsigned char* row = img->pixels[y];
      x = run_end_right(row, x, wx2, static_cast<unsigned char>(oc));
      if (x > from) memset(row + from, color, static_cast<size_t>(x - from));
    }
    if (x == wx2 && oc == 0) ++x;
    return x;
  }

  // for (; x <= last && pixel(x) != oc; ++x) {} returns x.
  int skip_right(int from, int last, int y) const {
    if (!whole || from < 0) {
      int x = from;
      for (; x <= last && pixel_at(img, x, y) != oc; ++x) {
      }
      return x;
    }
    const int sx = img->sx;
    int x = from;
    if (x < sx) {
      const int end = last < sx - 1 ? last : sx - 1;
      if (x > end) return x;
      const unsigned char* row = img->pixels[y];
      const void* found = memchr(row + x, oc, static_cast<size_t>(end - x) + 1);
      if (found != nullptr) return static_cast<int>(static_cast<const unsigned char*>(found) - row);
      x = end + 1;
    }
    // Beyond the canvas every pixel reads as 0.
    if (x <= last && oc == 0) return x;
    return last + 1 > x ? last + 1 : x;
  }
};

}  // namespace

void scan_line_fill(gdImagePtr img, int x, int y, int oc, int color, size_t limit, size_t* deepest) {
  const int wy2 = img->sy;
  const fill_canvas canvas{img, img->cx1 == 0 && img->cy1 == 0 && img->cx2 == img->sx - 1 && img->cy2 == img->sy - 1,
                           oc, color};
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
    x = canvas.paint_left(x1, y);
    bool skip = x >= x1;
    int l = 0;
    if (!skip) {
      l = x + 1;
      if (l < x1) push(y, l, x1 - 1, -dy);  // leak on the left
      x = x1 + 1;
    }
    do {
      if (!skip) {
        x = canvas.paint_right(x, y);
        push(y, l, x - 1, dy);
        if (x > x2 + 1) push(y, x2 + 1, x - 1, -dy);  // leak on the right
      }
      skip = false;
      x = canvas.skip_right(x + 1, x2, y);
      l = x;
    } while (x <= x2);
  }
}

long long fill_segment_limit(gdImagePtr img) {
  const int wx2 = img->sx;
  const int wy2 = img->sy;
  if (wx2 < 4 || 16 > INT_MAX / (wy2 * wx2 / 4)) return 0;
  return static_cast<long long>(wy2) * wx2 / 4;
}

void flood_fill(gdImagePtr img, int x, int y, int color) {
  const int wx2 = img->sx;
  const int wy2 = img->sy;
  if (color > img->colorsTotal - 1) return;
  const int oc = gdImageGetPixel(img, x, y);
  if (oc == color || x < 0 || x > wx2 || y < 0 || y > wy2) return;
  const long long limit = fill_segment_limit(img);
  if (limit == 0) {
    gdImageFill(img, x, y, color);
    return;
  }
  size_t deepest = 0;
  scan_line_fill(img, x, y, oc, color, static_cast<size_t>(limit), &deepest);
}
