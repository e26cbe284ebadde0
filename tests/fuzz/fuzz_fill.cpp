// The fill and the grid of ellipses against libgd. The first byte picks the
// half:
// - flood_fill on a small random palette canvas (narrow ones too, with or
//   without a clipping rectangle) against gdImageFill on a copy, for a few
//   fills in a row from seeds in and just around the canvas: the same pixels
//   after each;
// - a random small matrix drawn with ellipses by the renderer (cells from one
//   pixel to over a thousand, with and without dividers, every kind of
//   palette, missing values) on one thread and on several, against libgd's
//   plain loop of gdImageArc, gdImageFill and gdImageLine cell by cell: the
//   same pixels.
#include <gd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour/colordiscrete.h"
#include "colour/colors.h"
#include "foundation/matrix.h"
#include "foundation/threads.h"
#include "foundation/utils.h"
#include "image/cellgrid.h"
#include "image/floodfill.h"
#include "image/locations.h"
#include "image/matrixinfo.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// Parameters from the front of the input; zeros once it runs out.
struct byte_source {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// The rest of the input over and over; zeros when there is none.
struct cycle {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return size == 0 ? 0 : data[at++ % size]; }
};

// The first pixel where the two images differ, "" when they agree.
std::string first_difference(gdImagePtr a, gdImagePtr b) {
  if (gdImageSX(a) != gdImageSX(b) || gdImageSY(a) != gdImageSY(b)) return "size";
  for (int y = 0; y < gdImageSY(a); ++y)
    if (memcmp(a->pixels[y], b->pixels[y], static_cast<size_t>(gdImageSX(a))) != 0)
      for (int x = 0; x < gdImageSX(a); ++x)
        if (a->pixels[y][x] != b->pixels[y][x])
          return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(a->pixels[y][x]) + " vs " +
                 std::to_string(b->pixels[y][x]);
  return "";
}

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "fuzz_fill: %s\n", what.c_str());
  __builtin_trap();
}

void fuzz_flood_fill(byte_source* in, cycle* pixels) {
  const uint8_t narrow = in->next();
  const int sx = narrow < 32 ? 1 + narrow % 4 : 1 + in->next() % 64;
  const int sy = 1 + in->next() % 64;
  const int colours = 1 + in->next() % 8;
  const uint8_t density = in->next();
  const uint8_t clip = in->next();
  image_ptr a(gdImageCreate(sx, sy)), b(gdImageCreate(sx, sy));
  if (a == nullptr || b == nullptr) return;
  for (int i = 0; i < colours; ++i) {
    gdImageColorAllocate(a.get(), i * 30, 0, 0);
    gdImageColorAllocate(b.get(), i * 30, 0, 0);
  }
  for (int y = 0; y < sy; ++y) {
    for (int x = 0; x < sx; ++x) {
      const uint8_t v = pixels->next();
      const int c = v < density ? v % colours : 0;
      a->pixels[y][x] = b->pixels[y][x] = static_cast<unsigned char>(c);
    }
  }
  if (clip & 1) {
    const int x1 = in->next() % sx, y1 = in->next() % sy;
    const int x2 = x1 + in->next() % (sx - x1), y2 = y1 + in->next() % (sy - y1);
    gdImageSetClip(a.get(), x1, y1, x2, y2);
    gdImageSetClip(b.get(), x1, y1, x2, y2);
  }
  const int fills = 1 + (clip >> 1) % 4;
  for (int i = 0; i < fills; ++i) {
    const int x = in->next() % (sx + 4) - 2, y = in->next() % (sy + 4) - 2, color = in->next() % (colours + 2);
    // Outside the clipping rectangle pixels read as 0 and are never set, so
    // a fill of 0 that reaches past it never ends, in libgd as here. The
    // program never clips the canvas it fills.
    if (clip & 1 && gdImageGetPixel(b.get(), x, y) == 0) continue;
    flood_fill(a.get(), x, y, color);
    gdImageFill(b.get(), x, y, color);
    const std::string difference = first_difference(a.get(), b.get());
    if (!difference.empty())
      fail("canvas " + std::to_string(sx) + " x " + std::to_string(sy) + ", fill " + std::to_string(i) + " at (" +
           std::to_string(x) + ", " + std::to_string(y) + ") in " + std::to_string(color) + ": " + difference);
  }
}

// A cell size: mostly a few pixels, often up to 40, sometimes up to 100
// (ellipses whose 360 lines are no longer kept one by one), rarely over a
// thousand (ellipses that libgd draws whole: only when both sides are).
int cell_size(uint8_t choice, uint8_t jitter) {
  if (choice < 128) return 1 + choice % 8;
  if (choice < 240) return 1 + choice % 40;
  if (choice < 250) return 41 + (choice - 240) * 6 + jitter % 6;
  return 1020 + jitter % 80;
}

struct grid_options {
  int rows, cols, xsize, ysize;
  bool dividers, greyBackground;
  int palette;  // 0 ramp, 1 through black, 2 preset map, 3 discrete, 4 fixed range
  int numColors, colorMap;
};

// Draws the matrix as the run pipeline sets the renderer up; circles off
// and one pixel per cell gives each cell's palette index.
image_ptr render(const std::vector<std::vector<double>>& values, const grid_options& o, bool circles, int xsize,
                 int ysize, bool dividers) {
  owned<MATRIX_T, free_matrix> matrix(allocate_matrix(o.rows, o.cols));
  for (int r = 0; r < o.rows; ++r)
    for (int c = 0; c < o.cols; ++c) get_matrix_row(r, matrix.get())->items[c] = values[r][c];
  owned_plain<USED_T> region(initUsedRegion());
  owned_plain<MATRIXINFO_T> info(newMatrixInfo());
  owned_plain<colorV_T> minColor(initColorVByName(blue));
  owned_plain<colorV_T> maxColor(initColorVByName(red));
  owned_plain<colorV_T> background(initColorVByName(white));
  owned_plain<colorV_T> missing(initColorVByName(grey));
  if (o.greyBackground) string2color("128:128:128", background.get());
  owned<DISCRETEMAP_T, freeDiscreteMap> dmap;
  MATRIXINFO_T* m = info.get();
  m->numrows = m->rowsToUse = o.rows;
  m->numcols = m->colsToUse = o.cols;
  m->xblocksize = xsize;
  m->yblocksize = ysize;
  m->matrix = matrix.get();
  m->circles = circles ? TRUE : FALSE;
  m->usedRegion = region.get();
  m->numColors = o.numColors;
  if (o.palette == 3) {
    dmap.reset(readDiscreteMap(nullptr));
    m->discreteMap = dmap.get();
    m->numColors = dmap->count;
  }
  const bool fixed = o.palette == 4;
  return image_ptr(matrix2img(matrix.get(), 1.0, fixed ? FALSE : TRUE, dividers ? TRUE : FALSE,
                              o.palette == 1 ? TRUE : FALSE, 2.0, 6.0, minColor.get(), maxColor.get(), background.get(),
                              missing.get(), o.palette == 2 ? o.colorMap : 0, m, nullptr));
}

// The grid of ellipses as the renderer drew it through libgd, cell by cell,
// with the palette of `palette` and the cells' indices from `indices`.
image_ptr libgd_ellipses(gdImagePtr palette, gdImagePtr indices, const grid_options& o) {
  const int d = o.dividers ? 1 : 0, W = o.xsize + d, H = o.ysize + d;
  image_ptr img(gdImageCreate(W * o.cols, H * o.rows));
  for (int i = 0; i < gdImageColorsTotal(palette); ++i)
    gdImageColorAllocate(img.get(), palette->red[i], palette->green[i], palette->blue[i]);
  const int divider = gdImageColorClosest(img.get(), 128, 128, 128);
  for (int r = 0; r < o.rows; ++r) {
    const int T = r * H;
    int y = T;
    if (o.dividers && r > 0) {
      gdImageLine(img.get(), 0, T, W * o.cols, T, divider);
      y = T + 1;
    }
    for (int c = 0; c < o.cols; ++c) {
      const int k = indices->pixels[r][c];
      const int X = c * W, cx = X + W / 2 - d, cy = y + H / 2 - d;
      gdImageArc(img.get(), cx, cy, W, H, 0, 360, k);
      gdImageFill(img.get(), cx, cy, k);
      if (o.dividers) gdImageLine(img.get(), X + W - 1, y - 1, X + W - 1, y + H - 1, divider);
    }
  }
  return img;
}

void fuzz_ellipses(byte_source* in, cycle* cells, int threads) {
  grid_options o{};
  const uint8_t sx = in->next(), sy = in->next(), jx = in->next(), jy = in->next();
  o.xsize = cell_size(sx, jx);
  o.ysize = cell_size(sy, jy);
  // Large cells come one or two to a row or column, the largest alone.
  auto count = [](int side, uint8_t choice) { return side > 200 ? 1 : 1 + choice % (side > 40 ? 2 : 6); };
  o.rows = count(o.ysize, in->next());
  o.cols = count(o.xsize, in->next());
  const uint8_t flags = in->next();
  o.dividers = flags & 1;
  o.greyBackground = (flags & 0x0e) == 0x0e;
  o.palette = (flags >> 4) % 5;
  o.numColors = 2 + in->next() % 249;
  o.colorMap = 1 + in->next() % 15;
  const int distinct = 1 + in->next() % 12;
  std::vector<std::vector<double>> values(static_cast<size_t>(o.rows),
                                          std::vector<double>(static_cast<size_t>(o.cols)));
  for (auto& row : values) {
    for (double& v : row) {
      const uint8_t b = cells->next();
      v = b >= 240 ? std::nan("") : b % distinct;
    }
  }
  try {
    set_thread_count(1);
    image_ptr indices = render(values, o, false, 1, 1, false);
    image_ptr actual = render(values, o, true, o.xsize, o.ysize, o.dividers);
    image_ptr expected = libgd_ellipses(actual.get(), indices.get(), o);
    const std::string what = std::to_string(o.rows) + " x " + std::to_string(o.cols) + " cells of " +
                             std::to_string(o.xsize) + " x " + std::to_string(o.ysize) +
                             (o.dividers ? " with dividers" : "") + ", palette " + std::to_string(o.palette);
    std::string difference = first_difference(actual.get(), expected.get());
    if (!difference.empty()) fail(what + ": " + difference);
    set_thread_count(threads);
    image_ptr parallel = render(values, o, true, o.xsize, o.ysize, o.dividers);
    difference = first_difference(parallel.get(), expected.get());
    if (!difference.empty()) fail(what + " on " + std::to_string(threads) + " threads: " + difference);
  } catch (const fatal_error& error) {
    fail(std::string("fatal: ") + error.what());
  }
  set_thread_count(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_source in{data, size};
  const uint8_t mode = in.next();
  // The header takes what it asks for; the pixels or values use what
  // follows a fixed part of the input.
  const size_t header = std::min<size_t>(size, 16);
  cycle rest{data + header, size - header};
  if (mode & 1)
    fuzz_ellipses(&in, &rest, (mode >> 1) % 3 == 0 ? 2 : (mode >> 1) % 3 == 1 ? 3 : 8);
  else
    fuzz_flood_fill(&in, &rest);
  return 0;
}
