/*
 * Turns colour text into colour values, resolves those to red, green and blue, and fills gd
 * palettes with fixed slots followed by a ramp. gd hands out the lowest free slot, so the order of
 * the allocation calls decides what each index means. Errors in colours, ramp lengths and
 * allocations all pass through report, which does not return, so callers need no error checks. The
 * contrast functions read slot 0 as the background and therefore need a palette that is already
 * filled.
 */
#include "colour/colors.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/cmdparse.h"

namespace {

// The components are -1 in the row for rgbcolor, whose colour comes from the value's own triplet
// instead.
struct NamedColour {
  const char* name;
  color_T code;
  int r, g, b;
};

// Indexed by code; the names are also the accepted colour texts, except that
// "gray" reads as grey.
constexpr NamedColour kNamed[] = {
    {"", rgbcolor, -1, -1, -1},        {"white", white, 255, 255, 255},   {"red", red, 255, 0, 0},
    {"yellow", yellow, 255, 255, 128}, {"green", green, 0, 255, 0},       {"cyan", cyan, 0, 255, 255},
    {"blue", blue, 0, 0, 255},         {"magenta", magenta, 255, 0, 255}, {"black", black, 0, 0, 0},
    {"grey", grey, 128, 128, 128},     {"gray", grey, 128, 128, 128},     {"orange", orange, 255, 128, 0},
    {"violet", violet, 128, 0, 255},   {"darkred", darkred, 128, 0, 0},   {"darkgreen", darkgreen, 0, 128, 0},
    {"darkblue", darkblue, 0, 0, 128},
};
// This is 16, and it bounds both the name search and the codes resolves accepts. The rows must
// stay in the order of color_T, since resolves uses the code as an index.
constexpr int kNumCodes = static_cast<int>(sizeof kNamed / sizeof kNamed[0]);

// Gives the fixed part of the message; a code without a case yields empty text.
std::string piece(colorerrorcode_T code) {
  switch (code) {
    case invalid:
      return "Illegal color selected ";
    case nocolor:
      return "Could not allocate any more colors ";
    case norange:
      return "Illegal color range: min and max colors must not be the same.";
    case toofew:
      return "Illegal number of colors: too few.";
    case toomany:
      return format_text("Illegal number of colors: Value must be <= %d (one color is reserved for background) ",
                         kMaxRampColors);
    case badrgb:
      return "Invalid RGB value ";
  }
  return std::string();
}

[[noreturn]] void report(colorerrorcode_T code, const std::string& detail) {
  fatal(failure_kind::input, "Color selection error: " + piece(code) + detail + "\n");
}

// color2rgb without the fatal path: false for a code outside the table.
bool resolves(const colorV_T* colour, int rgb[3]) {
  // A triplet is returned as stored, with no range check, so a fresh value from
  // initColorVByName(rgbcolor) gives -1, -1, -1.
  int code = static_cast<int>(colour->namedcolor);
  if (code < 0 || code >= kNumCodes) return false;
  if (code == rgbcolor) {
    for (int i = 0; i < 3; ++i) rgb[i] = colour->rgb[i];
  } else {
    rgb[0] = kNamed[code].r;
    rgb[1] = kNamed[code].g;
    rgb[2] = kNamed[code].b;
  }
  return true;
}

void allocateChecked(gdImagePtr img, int r, int g, int b) { checkColor(gdImageColorAllocate(img, r, g, b)); }

}  // namespace

// The -1 components mark a triplet not yet set; checkValidRGB would refuse them.
colorV_T* initColorVByName(color_T named) {
  auto* colour = static_cast<colorV_T*>(mymalloc(sizeof(colorV_T)));
  colour->namedcolor = named;
  colour->rgb[0] = colour->rgb[1] = colour->rgb[2] = -1;
  return colour;
}

void string2color(const char* string, colorV_T* colorVal) {
  if (string == nullptr) string = "";
  // The colon is looked for before the names. "255:128:0" gives the triplet 255, 128, 0 and
  // namedcolor 0, which is stored only after the range check has passed.
  if (strchr(string, ':') != nullptr) {
    parseValueSeries(string, ":", colorVal->rgb, 3);
    checkValidRGB(colorVal);
    colorVal->namedcolor = rgbcolor;
    return;
  }
  // Starts at 1 because row 0 stands for triplets and is not a name to choose. For "gray" the
  // row's code is grey, so 9 is stored and not 10.
  for (int code = 1; code < kNumCodes; ++code) {
    if (strcmp(string, kNamed[code].name) == 0) {
      colorVal->namedcolor = kNamed[code].code;
      return;
    }
  }
  colorVal->namedcolor = rgbcolor;
  colorError(invalid, "(\"%s\" is not a valid choice)", string);
}

void color2rgb(const colorV_T* colorVal, int* r, int* g, int* b) {
  int rgb[3];
  // colorError does not return, so rgb is always filled when it is copied out.
  if (!resolves(colorVal, rgb)) colorError(invalid);
  *r = rgb[0];
  *g = rgb[1];
  *b = rgb[2];
}

void checkValidRGB(const colorV_T* color) {
  for (int value : color->rgb) {
    if (value < 0 || value > 255) colorError(badrgb, "(%d - must be a value from %d to %d)", value, 0, 255);
  }
}

void colorError(colorerrorcode_T colorerrorcode) { report(colorerrorcode, std::string()); }

void colorError(colorerrorcode_T colorerrorcode, const char* detail, ...) {
  std::string text;
  if (detail != nullptr) {
    va_list args;
    va_start(args, detail);
    text = vformat_text(detail, args);
    va_end(args);
  }
  report(colorerrorcode, text);
}

// gdImageColorAllocate returns -1 once all 256 palette slots are taken.
void checkColor(int colorReturn) {
  if (colorReturn < 0) colorError(nocolor, "(%d)", colorReturn);
}

// Both given colours are resolved before the first allocation, so one that fails leaves the
// palette untouched. The five calls must keep this order to match kBackgroundIndex to
// kMissingIndex, and need an empty palette.
void allocateFixedColors(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* missingColor) {
  int br, bg, bb, mr, mg, mb;
  color2rgb(backgroundColor, &br, &bg, &bb);
  color2rgb(missingColor, &mr, &mg, &mb);
  allocateChecked(img, br, bg, bb);
  allocateChecked(img, 255, 255, 255);
  allocateChecked(img, 0, 0, 0);
  allocateChecked(img, 128, 128, 128);
  allocateChecked(img, mr, mg, mb);
}

void allocateColors(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* minColor, const colorV_T* maxColor,
                    const colorV_T* missingColor, BOOLEAN_T passThroughBlack, int numColors) {
  // A one-sided ramp between equal colours would show no values at all. With
  // black in the middle equal ends still give two distinct halves.
  int low[3], high[3];
  // Compares components, not names, so "red" and "255:0:0" count as equal. A colour that does not
  // resolve skips this test and is reported by color2rgb below.
  if (!passThroughBlack && resolves(minColor, low) && resolves(maxColor, high) && low[0] == high[0] &&
      low[1] == high[1] && low[2] == high[2])
    colorError(norange);
  if (numColors < kMinRampColors) colorError(toofew);
  // At the limit of 250 with black in the middle the ramp has 125 + 126 = 251 colours, which with
  // the five fixed slots fills all 256.
  if (numColors > kMaxRampColors) colorError(toomany);

  // Marks all slots free, so the allocations below start again at slot 0.
  for (int i = 0; i < gdMaxColors; ++i) gdImageColorDeallocate(img, i);

  int sr, sg, sb, er, eg, eb;
  color2rgb(minColor, &sr, &sg, &sb);
  color2rgb(maxColor, &er, &eg, &eb);
  allocateFixedColors(img, backgroundColor, missingColor);

  if (!passThroughBlack) {
    makeColors(img, sr, sg, sb, getStepSize(sr, er, numColors), getStepSize(sg, eg, numColors),
               getStepSize(sb, eb, numColors), numColors);
    return;
  }
  // Both halves step at twice the one-sided rate, so an even count overshoots
  // the end colour slightly (the clamp holds it at 255).
  int half = numColors / 2;
  double span = numColors - 1;
  // The first half stops short of black and the second starts with it, hence half + 1. For 5
  // colours from red to green the step is 127.5: red runs 255, 127, then green runs 0, 127, 255.
  // For 4 colours it is 170, and the last green value, 340, is clamped to 255.
  makeColors(img, sr, sg, sb, 2.0 * (0 - sr) / span, 2.0 * (0 - sg) / span, 2.0 * (0 - sb) / span, half);
  makeColors(img, 0, 0, 0, 2.0 * er / span, 2.0 * eg / span, 2.0 * eb / span, half + 1);
}

// The running values stay fractional and are truncated only for gd: after 127.5 is stored as 127,
// the next step still starts from 127.5.
void makeColors(gdImagePtr img, double r, double g, double b, double redStepSize, double greenStepSize,
                double blueStepSize, int numColors) {
  double value[3] = {r, g, b};
  const double step[3] = {redStepSize, greenStepSize, blueStepSize};
  for (int n = 0; n < numColors; ++n) {
    // Clamps the running value itself, so later steps continue from the limit and not from beyond
    // it.
    for (double& v : value) v = std::clamp(v, 0.0, 255.0);
    allocateChecked(img, trunc_to_int(value[0]), trunc_to_int(value[1]), trunc_to_int(value[2]));
    // Repeated addition, not start + n * step: the palette depends on it.
    for (int i = 0; i < 3; ++i) value[i] += step[i];
  }
}

double getStepSize(int minColor, int maxColor, int numColors) {
  double difference = static_cast<double>(maxColor) - static_cast<double>(minColor);
  // A single colour would otherwise divide by zero. From 0 to 255 in 6 colours the step is 51.
  if (numColors == 1) return difference;
  return difference / (static_cast<double>(numColors) - 1);
}

int chooseContrastingColor(gdImagePtr img) {
  int sum = 0;
  // A true-colour image has no palette to read, so the sum stays 0 and the answer is 255. Grey 128
  // sums to 384 and gives 0; pure blue sums to 255 and gives 255.
  if (!img->trueColor) sum = img->red[0] + img->green[0] + img->blue[0];
  return sum > 324 ? 0 : 255;
}

// After allocateFixedColors the palette holds both black and white, so the closest entry is an
// exact match.
int contrastingEntry(gdImagePtr img) {
  const int t = chooseContrastingColor(img);
  return gdImageColorClosest(img, t, t, t);
}

// Colours keep their index, so a pixel value means the same colour in both images. Free slots in
// src are skipped but still count in colorsTotal.
void copyPaletteToNew(gdImagePtr dst, gdImagePtr src) {
  if (dst->colorsTotal != 0) die("Can't call copyPaletteToNew on image with allocated colors\n");
  dst->colorsTotal = src->colorsTotal;
  for (int i = 0; i < src->colorsTotal && i < gdMaxColors; ++i) {
    if (src->open[i]) continue;
    // gd treats a slot as in use only while its open flag is 0.
    dst->open[i] = 0;
    dst->red[i] = src->red[i];
    dst->green[i] = src->green[i];
    dst->blue[i] = src->blue[i];
  }
}
