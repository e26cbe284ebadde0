/*
 * Adds labels, a title, a colour key and a highlight to a picture that already holds the grid.
 * Each adding function measures its feature, has room for it found next to what is drawn, and then
 * draws at the corner it gets back. The matrix record is the shared state: its grid corners are
 * shifted whenever the canvas grows to the left or top. Highlighting computes its pixels from
 * those corners, so a region recorded before a later feature moves the grid no longer matches the
 * picture.
 */
#include "image/addextras.h"

#include <gdfontl.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "colour/colordiscrete.h"
#include "colour/colors.h"
#include "image/colorscalebar.h"
#include "image/textblock.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

constexpr int kScaleBarThickness = 8;
// A continuous key is this long unless the ramp has more colours.
constexpr int kScaleBarLength = 150;
// Added once to each dimension, not once per side.
constexpr int kTitleMargin = 4;

// Places a feature aligned with what is drawn and returns its corner in
// (*x, *y). A canvas grown to the left or top moved the grid with the old
// picture, so the record's grid corners follow.
void place(gdImagePtr img, const char* location, int width, int height, MATRIXINFO_T* matrixInfo, int* x, int* y) {
  // Both corners move by the same offsets, so the recorded grid keeps its size; the zeros leave it
  // in place when no shift is reported.
  int xoffset = 0, yoffset = 0;
  placeFeature(img, location, TRUE, x, y, matrixInfo->usedRegion, width, height, &xoffset, &yoffset);
  matrixInfo->ulx += xoffset;
  matrixInfo->lrx += xoffset;
  matrixInfo->uly += yoffset;
  matrixInfo->lry += yoffset;
}

}  // namespace

// Distance in pixels from one row (or column) to the next: a block of 10 with dividers gives 11.
// The sum is formed in 64 bits so that it cannot wrap before it is checked.
int labelPitch(const MATRIXINFO_T* matrixInfo, BOOLEAN_T rows) {
  const int64_t block = rows ? matrixInfo->yblocksize : matrixInfo->xblocksize;
  return checkedPixels(block + (matrixInfo->dividers ? 1 : 0), "a cell");
}

// Takes the tallest of three fonts that fits the pitch, and returns the pixels left over as line
// spacing. With the 16-pixel large font, a pitch of 20 gives a spacing of 4. A pitch below the
// minimum is fatal.
void chooseLabelFont(int pitch, BOOLEAN_T rowLabels, gdFontPtr* font, int* linespacing) {
  if (pitch < kMinLabelPitch) {
    if (rowLabels) die("Can't fit the row label text with this block size (must be at least %d)", kMinLabelPitch);
    die("Can't fit the column label text with this block size (must be at least %d)", kMinLabelPitch);
  }
  gdFontPtr large = gdFontGetLarge();
  gdFontPtr small = gdFontGetSmall();
  if (pitch >= large->h)
    *font = large;
  else if (pitch >= small->h)
    *font = small;
  else
    *font = gdFontGetTiny();
  // One line per pitch keeps line i level with row (or column) i.
  *linespacing = pitch - (*font)->h;
}

void addRowLabels(gdImagePtr img, STRING_LIST_T* rowLabels, MATRIXINFO_T* matrixInfo) {
  gdFontPtr font = nullptr;
  int linespacing = 0;
  chooseLabelFont(labelPitch(matrixInfo, TRUE), TRUE, &font, &linespacing);
  int textWidth = 0;
  int textHeight = 0;
  // Measured with the same font, line count and spacing as the drawing call below, so the reserved
  // room matches the text.
  calcTextDimensions(rowLabels, matrixInfo->rowsToUse, FALSE, 0, linespacing, font, &textWidth, &textHeight);
  // The 2 extra pixels are the margin between the block's left edge and the text.
  const int featureWidth = checkedPixels(static_cast<int64_t>(textWidth) + 2, "the row labels");
  int x = 0, y = 0;
  place(img, "rightmiddle", featureWidth, textHeight, matrixInfo, &x, &y);
  stringlist2image(img, rowLabels, matrixInfo->rowsToUse, FALSE, 2, linespacing, x, y, font);
}

// Works like the row labels with the text turned upward, so the pitch comes from the block width
// and the padding is added to the height.
void addColLabels(gdImagePtr img, STRING_LIST_T* colLabels, MATRIXINFO_T* matrixInfo) {
  gdFontPtr font = nullptr;
  int linespacing = 0;
  chooseLabelFont(labelPitch(matrixInfo, FALSE), FALSE, &font, &linespacing);
  int textWidth = 0;
  int textHeight = 0;
  calcTextDimensions(colLabels, matrixInfo->numcols, TRUE, 0, linespacing, font, &textWidth, &textHeight);
  // Room for the padding of 2 at both ends of the upward text.
  const int featureHeight = checkedPixels(static_cast<int64_t>(textHeight) + 4, "the column labels");
  int x = 0, y = 0;
  place(img, "topleft", textWidth, featureHeight, matrixInfo, &x, &y);
  stringlist2image(img, colLabels, matrixInfo->numcols, TRUE, 2, linespacing, x, y, font);
}

// A null title adds nothing. The title is measured as a single line of fixed-width characters: 10
// characters of the 8 by 16 large font reserve 84 by 20 pixels. Drawing starts at the corner
// itself, so the margin falls to the right and below.
void addTitle(gdImagePtr img, MATRIXINFO_T* matrixInfo, const char* titleText) {
  if (titleText == nullptr) return;
  gdFontPtr font = gdFontGetLarge();
  const int64_t length = static_cast<int64_t>(strlen(titleText));
  const int width = checkedPixels(font->w * length + kTitleMargin, "the title");
  const int height = font->h + kTitleMargin;
  const int textColor = contrastingEntry(img);
  int x = 0, y = 0;
  place(img, "topmiddle", width, height, matrixInfo, &x, &y);
  gdImageString(img, font, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(titleText)), textColor);
}

// The key is vertical exactly when there is a discrete map. Despite its name, barWidth is the
// length along the bar, and kScaleBarThickness is the other dimension.
void addScaleBar(gdImagePtr img, MATRIXINFO_T* matrixInfo) {
  DISCRETEMAP_T* dmap = matrixInfo->discreteMap;
  const BOOLEAN_T vertical = dmap != nullptr ? TRUE : FALSE;
  int barWidth = 0;
  // Gives every colour at least one pixel of length: 200 colours make a bar of 200, while a
  // continuous ramp of 100 stays at 150.
  if (matrixInfo->numColors > kScaleBarLength) {
    barWidth = matrixInfo->numColors;
  } else if (dmap == nullptr) {
    barWidth = kScaleBarLength;
  } else {
    checkDiscreteUsedValues(matrixInfo);
    // One block per entry (and the default's), a small-font line apart.
    const int64_t blocks = static_cast<int64_t>(dmap->count) + (dmap->default_used ? 1 : 0);
    // With the 13-pixel small font, 5 entries plus a used default need 6 * 14 = 84 pixels.
    barWidth = checkedPixels(blocks * (gdFontGetSmall()->h + 1), "the scale bar");
  }
  int width = 0, height = 0, widthoffset = 0, heightoffset = 0;
  getTotalScaleBarDims(TRUE, FALSE, vertical, FALSE, barWidth, kScaleBarThickness, matrixInfo, &width, &height,
                       &widthoffset, &heightoffset);
  int x = 0, y = 0;
  place(img, "topleft", width + widthoffset, height, matrixInfo, &x, &y);
  // The corner from place belongs to the whole feature; the offsets lead from there to the bar
  // itself.
  const int barX = x + widthoffset;
  const int barY = y + heightoffset;
  double blockLength = 0.0;
  // Drawing must come before labelling, because it fills in the blockLength that the labels are
  // spaced by.
  drawScaleBar(img, vertical, barX, barY, kScaleBarThickness, barWidth, &blockLength, matrixInfo);
  labelScaleBar(img, FALSE, vertical, FALSE, barX, barY, kScaleBarThickness, barWidth, blockLength, matrixInfo);
}

// Blends a block of cells half way to white and outlines it. Returns a copy of the pixels taken
// beforehand, which the caller owns and frees with gdImageDestroy; region receives the corners
// that restoreRegion needs.
gdImagePtr addHighlight(gdImagePtr img, MATRIXINFO_T* matrixInfo, int firstx, int lastx, int firsty, int lasty,
                        REGION_T* region) {
  if (img == nullptr || matrixInfo == nullptr || region == nullptr) die("Can't highlight: null pointer");
  int64_t x0 = firstx, x1 = lastx, y0 = firsty, y1 = lasty;
  // The last index is an exclusive bound, so equal indices are widened to one cell: 3 to 3 becomes
  // 3 to 4.
  if (x0 == x1) x1 = x0 + 1;
  if (y0 == y1) y1 = y0 + 1;
  if (x1 - x0 > matrixInfo->numcols) {
    x0 = 0;
    x1 = static_cast<int64_t>(matrixInfo->numcols) - 1;
  }
  if (y1 - y0 > matrixInfo->numrows) {
    y0 = 0;
    y1 = static_cast<int64_t>(matrixInfo->numrows) - 1;
  }
  const int64_t d = matrixInfo->dividers ? 1 : 0;
  const int64_t xpitch = matrixInfo->xblocksize + d;
  const int64_t ypitch = matrixInfo->yblocksize + d;
  // With blocks of 10, dividers and ulx 100, columns 3 to 5 give left = 100 + 33 - 1 = 132 and
  // right = 100 + 55 - 1 = 154.
  const int64_t left = matrixInfo->ulx + x0 * xpitch - d;
  const int64_t right = matrixInfo->ulx + x1 * xpitch - 1;
  const int64_t top = matrixInfo->uly + y0 * ypitch - 2 * d + 1;
  const int64_t bottom = matrixInfo->uly + y1 * ypitch - d;
  // A reversed or collapsed range would ask libgd for an image without pixels.
  if (right - left <= 0 || bottom - top <= 0)
    die("Can't highlight columns %d to %d and rows %d to %d: the range covers no pixels", firstx, lastx, firsty, lasty);
  const int width = checkedPixels(right - left, "the highlight");
  const int height = checkedPixels(bottom - top, "the highlight");
  // The results are dropped: these calls only check the corners before they are narrowed to int.
  checkedPixels(left, "the highlight");
  checkedPixels(top, "the highlight");
  checkedPixels(right, "the highlight");
  checkedPixels(bottom, "the highlight");
  *region = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom)};

  // Owned pointers, so if one creation fails the other image is freed as the error is raised.
  image_ptr copy(gdImageCreate(width, height));
  image_ptr lighten(gdImageCreate(width, height));
  if (copy == nullptr || lighten == nullptr)
    die_memory("Memory exhausted.  Cannot create a %d x %d highlight image.", width, height);
  // Must precede the merge, which overwrites these pixels in img.
  gdImageCopy(copy.get(), img, 0, 0, region->ulx, region->uly, width, height);
  gdImageColorAllocate(lighten.get(), 255, 255, 255);  // index 0: every pixel white
  // At 50 percent, a channel of 100 becomes about 177.
  gdImageCopyMerge(img, lighten.get(), region->ulx, region->uly, 0, 0, width, height, 50);
  gdImageRectangle(img, region->ulx, region->uly, region->lrx, region->lry, contrastingEntry(img));
  return copy.release();
}

// Copies the saved pixels back to the recorded corner. An empty region is silently ignored, and
// cachedImg stays the caller's to free.
void restoreRegion(gdImagePtr img, gdImagePtr cachedImg, REGION_T* regionInfo) {
  if (img == nullptr || cachedImg == nullptr || regionInfo == nullptr) die("Can't restore: null pointer");
  // Subtracted in 64 bits, since corners of opposite sign could overflow an int.
  const int64_t width = static_cast<int64_t>(regionInfo->lrx) - regionInfo->ulx;
  const int64_t height = static_cast<int64_t>(regionInfo->lry) - regionInfo->uly;
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return;
  gdImageCopy(img, cachedImg, regionInfo->ulx, regionInfo->uly, 0, 0, static_cast<int>(width),
              static_cast<int>(height));
}
