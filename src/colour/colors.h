// Colour values (fifteen names or r:g:b), the colour error reporter, the
// palette layout with the continuous ramp, and the contrasting text colour.
#pragma once

#include <gd.h>

#include "foundation/utils.h"

enum color_T {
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

enum colorerrorcode_T { invalid = 0, nocolor = 1, norange = 2, toofew = 3, toomany = 4, badrgb = 5 };

// Palette slots shared by every allocator.
constexpr int kBackgroundIndex = 0;
constexpr int kWhiteIndex = 1;
constexpr int kBlackIndex = 2;
constexpr int kGreyIndex = 3;
constexpr int kMissingIndex = 4;
constexpr int kFirstRampIndex = 5;

// New colour value (std::free releases it); never null.
colorV_T* initColorVByName(color_T named);
// Parses colour text into colorVal; invalid text is fatal.
void string2color(const char* string, colorV_T* colorVal);
void color2rgb(const colorV_T* colorVal, int* r, int* g, int* b);
void checkValidRGB(const colorV_T* color);
// "Color selection error: ", the code's piece, the optional detail, newline;
// ends the run.
[[noreturn]] void colorError(colorerrorcode_T colorerrorcode);
[[noreturn]] void colorError(colorerrorcode_T colorerrorcode, const char* detail, ...)
    __attribute__((format(printf, 2, 3)));
void checkColor(int colorReturn);

void allocateColors(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* minColor,
                    const colorV_T* maxColor, const colorV_T* missingColor, BOOLEAN_T passThroughBlack,
                    int numColors);
void makeColors(gdImagePtr img, double r, double g, double b, double redStepSize, double greenStepSize,
                double blueStepSize, int numColors);
double getStepSize(int minColor, int maxColor, int numColors);
int chooseContrastingColor(gdImagePtr img);
void copyPaletteToNew(gdImagePtr dst, gdImagePtr src);
