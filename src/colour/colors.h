// Colour values (fifteen names or r:g:b), the colour error reporter, the
// palette layout with the continuous ramp, and the contrasting text colour.
#pragma once

#include <gd.h>

#include "foundation/utils.h"

enum color_T : int32_t {
  rgbcolor = 0,  // the colour is given by its triplet
  white = 1,
  red = 2,
  yellow = 3,
  green = 4,
  cyan = 5,
  blue = 6,
  magenta = 7,
  black = 8,
  grey = 9,
  gray = 10,
  orange = 11,
  violet = 12,
  darkred = 13,
  darkgreen = 14,
  darkblue = 15,
};

struct colorv_t {
  color_T namedcolor;  // named colour, or 0 for the triplet
  int rgb[3];          // red, green, blue when namedcolor is 0
};
using colorV_T = colorv_t;
using colorv_ptr = owned_plain<colorV_T>;

enum colorerrorcode_T { invalid = 0, nocolor = 1, norange = 2, toofew = 3, toomany = 4, badrgb = 5 };

// Palette slots shared by every allocator.
constexpr int kBackgroundIndex = 0;
constexpr int kWhiteIndex = 1;
constexpr int kBlackIndex = 2;
constexpr int kGreyIndex = 3;
constexpr int kMissingIndex = 4;
constexpr int kFirstRampIndex = 5;

// Ramp lengths the continuous ramp accepts.
constexpr int kMinRampColors = 2;
constexpr int kMaxRampColors = 250;

// New colour value with the given name and rgb (-1, -1, -1); std::free (or
// colorv_ptr) releases it. Never null.
colorV_T* initColorVByName(color_T named);
// Parses colour text into colorVal: any colon makes it an r:g:b triplet
// (namedcolor 0), otherwise it must be one of the fifteen names exactly
// ("gray" stores grey). Bad text or a component outside 0..255 is fatal.
void string2color(const char* string, colorV_T* colorVal);
// Writes the colour's components (0..255); a code outside 0..15 is fatal.
void color2rgb(const colorV_T* colorVal, int* r, int* g, int* b);
// Fatal (badrgb) for the first of red, green, blue outside 0..255.
void checkValidRGB(const colorV_T* color);
// "Color selection error: ", the code's piece, the optional detail, newline;
// ends the run.
[[noreturn]] void colorError(colorerrorcode_T colorerrorcode);
[[noreturn]] void colorError(colorerrorcode_T colorerrorcode, const char* detail, ...)
    __attribute__((format(printf, 2, 3)));
// Fatal (nocolor) for a negative palette allocation result.
void checkColor(int colorReturn);
// Appends slots 0-4 (background, white, black, grey, missing) to the palette.
// Fatal when a colour does not resolve or the palette is full.
void allocateFixedColors(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* missingColor);

// Fills the whole palette: slots 0-4 (background, white, black, grey,
// missing), then the ramp of numColors colours (numColors/2 * 2 + 1 with black
// in the middle). Fatal for equal ends without black in the middle, for
// numColors outside 2..250 and for colours that do not resolve.
void allocateColors(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* minColor, const colorV_T* maxColor,
                    const colorV_T* missingColor, BOOLEAN_T passThroughBlack, int numColors);
// Appends numColors entries from (r, g, b), adding the steps after each one;
// components are clamped to 0..255 and truncated. Fatal when the palette is full.
void makeColors(gdImagePtr img, double r, double g, double b, double redStepSize, double greenStepSize,
                double blueStepSize, int numColors);
// (maxColor - minColor) / (numColors - 1); the plain difference for 1 colour.
double getStepSize(int minColor, int maxColor, int numColors);
// 0 (dark text) when the background's components sum above 324, else 255;
// 255 for a true-colour image.
int chooseContrastingColor(gdImagePtr img);
// The palette entry closest to the grey of chooseContrastingColor; text and
// outlines are drawn in it, nothing is allocated.
int contrastingEntry(gdImagePtr img);

// Helpers the run never calls.
// Copies src's palette into dst, which must have no colours yet (else fatal).
void copyPaletteToNew(gdImagePtr dst, gdImagePtr src);
