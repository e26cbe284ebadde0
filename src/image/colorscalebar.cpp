/*
 * Sizes, checks, paints and labels a colour scale bar on a palette image. The ramp's label texts
 * come from one helper, so the space measured for them and the text later written agree. Drawing
 * and labelling each run the same bounds check first, which ends the program on a bad bar. Drawing
 * must come before labelling, since it yields the block length that places discrete labels, and
 * the palette must be filled before either. A discrete map, when present, takes precedence over
 * the ramp throughout.
 */
#include "image/colorscalebar.h"

#include <gdfonts.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "colour/colordiscrete.h"
#include "colour/colors.h"
#include "image/locations.h"

namespace {

// Palette entries the checks do not count as colours: the five fixed ones
// and the discrete default colour.
constexpr int kFixedEntries = kFirstDiscreteIndex;

// Two significant digits keep labels short: 0.1234 becomes 0.12 and 1234 becomes 1.2e+03.
std::string value_label(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.2g", value);
  return text;
}

struct RampLabels {
  std::string min, max, mid;
};

// The middle of two finite ends, whose sum may exceed the doubles where
// their halves do not.
double middle(double min, double max) {
  const double mid = (min + max) / 2;
  // For 1e308 and 1.5e308 the sum overflows to infinity, while the halves add up to 1.25e308. An
  // end that is itself infinite keeps the plain result.
  return std::isinf(mid) && std::isfinite(min) && std::isfinite(max) ? min / 2 + max / 2 : mid;
}

RampLabels ramp_labels(const MATRIXINFO_T* matrixInfo) {
  return {value_label(matrixInfo->minval), value_label(matrixInfo->maxval),
          value_label(middle(matrixInfo->minval, matrixInfo->maxval))};
}

int len(const std::string& text) { return static_cast<int>(text.size()); }

// The longest label the bar writes.
int longest_label(const MATRIXINFO_T* matrixInfo, BOOLEAN_T includeMidVal) {
  const DISCRETEMAP_T* dmap = matrixInfo->discreteMap;
  if (dmap != nullptr) {
    int longest = max_string_length(dmap->labels);
    // The default label takes room only when its block is drawn.
    if (dmap->default_used) longest = std::max(longest, static_cast<int>(strlen(dmap->defaultlabel)));
    return longest;
  }
  const RampLabels labels = ramp_labels(matrixInfo);
  int longest = std::max(len(labels.min), len(labels.max));
  if (includeMidVal) longest = std::max(longest, len(labels.mid));
  return longest;
}

// gd wants a mutable unsigned char pointer; it stays valid only while the string lives and is not
// resized.
unsigned char* gd_text(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

void getTotalScaleBarDims(BOOLEAN_T addLabels, BOOLEAN_T includeMidVal, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                          int barLength, int barThickness, MATRIXINFO_T* matrixInfo, int* width, int* height,
                          int* widthoffset, int* heightoffset) {
  const gdFontPtr font = gdFontGetSmall();
  // Sums and products are formed in 64 bits, so a long label or bar cannot overflow before
  // checkedPixels sees the result.
  const int64_t w = font->w;
  const int64_t h = font->h;
  const int64_t B = barLength;
  const int64_t T = barThickness;
  int64_t across = 0, down = 0, xoff = 3, yoff = 3;
  if (!addLabels) {
    across = vertical ? T + 6 : B + 6;
    down = vertical ? B + 6 : T + 6;
  } else if (vertical) {
    // Three pixels each go to the left margin, the gap between bar and text, and the right margin.
    across = w * longest_label(matrixInfo, includeMidVal) + T + 6;
    down = B + 6;
  } else if (rotatelabels || matrixInfo->discreteMap != nullptr) {
    const int64_t M = longest_label(matrixInfo, includeMidVal);
    across = B;
    down = w * M + T + 9;
    // Turned text needs its length as height: with a font 6 wide, 4 characters take 24 pixels, so
    // the bar starts at 30, leaving 3 above the text and 3 below it.
    yoff = w * M + 6;
  } else {
    const RampLabels labels = ramp_labels(matrixInfo);
    // End labels are centred on the bar's ends, so half of each sticks out. With a font 6 wide,
    // "-1.2" puts the bar 12 pixels in.
    xoff = w * len(labels.min) / 2;
    across = xoff + B + w * len(labels.max) / 2;
    down = T + h + 6;
    yoff = h + 3;
  }
  *width = checkedPixels(across, "a scale bar");
  *height = checkedPixels(down, "a scale bar");
  *widthoffset = checkedPixels(xoff, "a scale bar");
  *heightoffset = checkedPixels(yoff, "a scale bar");
}

void checkScaleBarDims(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length) {
  const int numColors = gdImageColorsTotal(img) - kFixedEntries;
  // The 64-bit extents keep the sums below from overflowing for a large start or length.
  const int64_t extentWidth = vertical ? thickness : length;
  const int64_t extentHeight = vertical ? length : thickness;
  if (numColors <= 0) die("Attempt to draw scalebar with no colors allocated\n");
  if (extentWidth <= 0 || extentHeight <= 0) die("Attempt to draw scalebar with insufficient thickness or length\n");
  if (xStart < 0 || yStart < 0 || xStart > gdImageSX(img) || yStart > gdImageSY(img))
    die("Attempt to draw scalebar outside of image\n");
  if (xStart + extentWidth > gdImageSX(img) || yStart + extentHeight > gdImageSY(img))
    die("Scalebar will exceed image bounds\n");
  // One pixel per counted colour is the minimum: a palette of 26 entries has 20 beyond the first
  // six, so a length of 19 is fatal.
  if (length < numColors) die("Scalebar is too narrow (%d) to show all %d values\n", length, numColors);
}

void drawScaleBar(gdImagePtr img, BOOLEAN_T vertical, int xStart, int yStart, int thickness, int length,
                  double* blockLength, MATRIXINFO_T* matrixInfo) {
  const DISCRETEMAP_T* dmap = matrixInfo->discreteMap;
  const bool skipDefault = dmap != nullptr && !dmap->default_used;
  const int n = dmap != nullptr ? dmap->count : gdImageColorsTotal(img) - kFirstRampIndex;
  checkScaleBarDims(img, vertical, xStart, yStart, thickness, length);

  // A ramp divides by n + 1 as well: its blocks leave one block's worth of
  // the bar empty at the far end.
  const int divisor = std::max(1, skipDefault ? n : n + 1);
  // Length 100 with 3 discrete entries gives blocks of 25 when the default is used, and of 33.33
  // when it is not.
  double block = static_cast<double>(length) / divisor;
  // The check can pass a length slightly below the divisor: 26 palette entries make 21 ramp blocks
  // and a divisor of 22, yet length 20 is accepted.
  if (block < 1.0) block = 1.0;
  *blockLength = block;

  // Positions along the bar accumulate in double precision and are
  // truncated per corner, so blocks of fractional length tile the bar.
  double along = vertical ? yStart : xStart;
  auto draw_block = [&](int color) {
    const int from = trunc_to_int(along);
    const int to = trunc_to_int(along + block);
    if (vertical)
      gdImageFilledRectangle(img, xStart, from, xStart + thickness, to, color);
    else
      gdImageFilledRectangle(img, from, yStart, to, yStart + thickness, color);
    along += block;
  };
  for (int k = 0; k < n; ++k) {
    int color = 0;
    if (dmap != nullptr)
      color = kFirstDiscreteIndex + k;
    else if (vertical)
      color = gdImageColorsTotal(img) - 1 - k;  // highest value at the top
    else
      color = kFirstRampIndex + k;
    draw_block(color);
  }
  if (dmap != nullptr && dmap->default_used) draw_block(kDiscreteDefaultIndex);

  // The position now stands at the end of the last block, so a ramp's empty remainder stays
  // outside the outline. The outline comes last because its far sides lie on pixels the blocks
  // have filled.
  const int end = trunc_to_int(along);
  if (vertical)
    gdImageRectangle(img, xStart - 1, yStart - 1, xStart + thickness, end, kBlackIndex);
  else
    gdImageRectangle(img, xStart - 1, yStart - 1, end, yStart + thickness, kBlackIndex);
}

void labelScaleBar(gdImagePtr img, BOOLEAN_T includemiddleval, BOOLEAN_T vertical, BOOLEAN_T rotatelabels,
                   int scaleBarxStart, int scaleBaryStart, int scaleBarthickness, int scaleBarlength, double blocksize,
                   MATRIXINFO_T* matrixInfo) {
  checkScaleBarDims(img, vertical, scaleBarxStart, scaleBaryStart, scaleBarthickness, scaleBarlength);
  const gdFontPtr font = gdFontGetSmall();
  const int w = font->w;
  const int h = font->h;
  const int color = contrastingEntry(img);
  const int xs = scaleBarxStart;
  const int ys = scaleBaryStart;
  const int L = scaleBarlength;
  const int T = scaleBarthickness;
  // The text is taken by value because gd_text needs a modifiable string that lives through the
  // call.
  auto write = [&](int x, int y, std::string text) { gdImageString(img, font, x, y, gd_text(text), color); };
  auto write_up = [&](int x, int y, std::string text) { gdImageStringUp(img, font, x, y, gd_text(text), color); };

  DISCRETEMAP_T* dmap = matrixInfo->discreteMap;
  if (dmap != nullptr) {
    // A map with fewer labels than entries leaves the remaining blocks unlabelled instead of
    // asking for a label past the end.
    const int count = std::min(dmap->count, get_num_strings(dmap->labels));
    if (vertical) {
      for (int k = 0; k < count; ++k)
        write(xs + T + 3, trunc_to_int(k * blocksize + ys - 2.0), get_nth_string(k, dmap->labels));
      if (dmap->default_used) write(xs + T + 3, ys + L - h, dmap->defaultlabel);
    } else {
      // Each label stands on the bar at the left edge of its block; the
      // default block comes last, as in the vertical form.
      for (int k = 0; k < count; ++k)
        write_up(trunc_to_int(xs + k * blocksize), ys - 3, get_nth_string(k, dmap->labels));
      // Uses the map's full count, not the label count, since a block was drawn for every entry:
      // with 3 entries of 25 pixels from x = 10, the default label stands at 85.
      if (dmap->default_used) write_up(trunc_to_int(xs + dmap->count * blocksize), ys - 3, dmap->defaultlabel);
    }
    return;
  }

  const RampLabels labels = ramp_labels(matrixInfo);
  if (vertical) {
    // The minimum belongs at the bottom because a vertical ramp is painted from the last palette
    // index downwards.
    write(xs + T + 3, ys + L - h, labels.min);
    write(xs + T + 3, ys, labels.max);
    if (includemiddleval) write(xs + T + 3, ys + L / 2 - h, labels.mid);
  } else if (rotatelabels) {
    write_up(xs, ys - h + 6, labels.min);
    // Turned text is h pixels wide, so starting h before the end keeps it flush with the bar.
    write_up(xs + L - h, ys - h + 6, labels.max);
    if (includemiddleval) write_up(xs + L / 2 - h / 2, ys - h + 6, labels.mid);
  } else {
    // Moving left by half the text width centres it on the bar's end, the same half width
    // getTotalScaleBarDims reserves as the width offset.
    write(xs - w * len(labels.min) / 2, ys - h, labels.min);
    write(xs + L - w * len(labels.max) / 2, ys - h, labels.max);
    if (includemiddleval) write(xs + L / 2 - w * len(labels.mid) / 2, ys - h, labels.mid);
  }
}
