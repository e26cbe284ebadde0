#include "image/cellgrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "colour/colordiscrete.h"
#include "colour/colormap.h"
#include "foundation/hash.h"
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

// The pixels gdImageFilledRectangle sets on a palette image, written a row at
// a time: corners inclusive, clipped to the clipping rectangle (the whole
// canvas here). Filling cell by cell through libgd costs a call per pixel.
void fill_block(gdImagePtr img, int x1, int y1, int x2, int y2, int color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, img->cx1);
  y1 = std::max(y1, img->cy1);
  x2 = std::min(x2, std::min(img->cx2, img->sx - 1));
  y2 = std::min(y2, std::min(img->cy2, img->sy - 1));
  if (x1 > x2 || y1 > y2) return;
  for (int y = y1; y <= y2; ++y) memset(img->pixels[y] + x1, color, static_cast<size_t>(x2 - x1) + 1);
}

int divider_color(gdImagePtr img) {
  const colorV_T greyValue{grey, {-1, -1, -1}};
  int r, g, b;
  color2rgb(&greyValue, &r, &g, &b);
  return gdImageColorClosest(img, r, g, b);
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
  if (gridW > INT_MAX || gridH > INT_MAX || gridW * gridH > INT_MAX) {
    die("Image of %lld x %lld pixels is too large.", gridW, gridH);
  }
  image_ptr img(gdImageCreate(static_cast<int>(gridW), static_cast<int>(gridH)));
  if (img == nullptr) die("Image of %lld x %lld pixels is too large.", gridW, gridH);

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
    die("The value range %g to %g cannot be drawn: it is not finite.", min, max);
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
  for (int r = 0; r < rowsToUse; ++r) {
    const int T = Y0 + r * H;
    int y = T;
    if (includeDividers && r > 0) {
      gdImageLine(img.get(), X0, T, X0 + gridWidth, T, dividerColor);
      y = T + 1;
    }
    const int bottom = y + H - d;
    const int cy = y + H / 2 - d;
    const double* row = matrix[r];
    for (int c = 0; c < colsToUse; ++c) {
      const int X = X0 + c * W;
      const double v = row[c];
      int k;
      if (std::isnan(v)) {
        k = kMissingIndex;
      } else if (discrete) {
        k = discrete_index(v, matrixInfo->discreteMap);
      } else {
        k = ramp_index(v, min, max, stepSize, clamp, lastIndex);
      }
      if (!matrixInfo->circles) {
        fill_block(img.get(), X, y, X + W, bottom, k);
      } else {
        const int cx = X + W / 2 - d;
        gdImageArc(img.get(), cx, cy, W, H, 0, 360, k);
        gdImageFill(img.get(), cx, cy, k);
      }
      if (includeDividers) gdImageLine(img.get(), X + W - 1, y - 1, X + W - 1, y + H - 1, dividerColor);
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
