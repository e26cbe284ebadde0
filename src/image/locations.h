// Named locations, placing features next to what is already drawn, and
// growing the canvas in place; the size check every feature passes.
#pragma once

#include <gd.h>

#include "foundation/utils.h"

enum looseloc_T {
  center = 1,
  topmiddle = 2,
  topleft = 3,
  topright = 4,
  bottommiddle = 5,
  bottomleft = 6,
  bottomright = 7,
  leftmiddle = 8,
  rightmiddle = 9,
};

struct location_t {
  char* description;    // the location's name, owned
  looseloc_T looseloc;  // its value
  double xf;            // horizontal fraction in [0, 1]
  double yf;            // vertical fraction in [0, 1]
};
using LOCATION_T = location_t;

struct usedspace_t {
  int ulx;  // first occupied column, -1 while nothing is placed
  int uly;  // first occupied row
  int lrx;  // one past the last occupied column
  int lry;  // one past the last occupied row
};
using USED_T = usedspace_t;

struct region_t {
  int ulx;  // left
  int uly;  // top
  int lrx;  // right
  int lry;  // bottom
};
using REGION_T = region_t;

// The longest side of a picture: PNG readers refuse wider or taller ones.
constexpr long long kMaxPictureSide = 1000000;
// Fatal ("Image of W x H pixels is too large ...") unless a width x height
// picture can be made (at most INT_MAX pixels) and read back (at most
// kMaxPictureSide a side). Sides are not negative; the product cannot
// overflow once both sides are within the int range.
void checkPictureSize(long long width, long long height);

// Returns pixels as an int; beyond the int range fatal ("Memory exhausted.
// Cannot make <what> <pixels> pixels long.").
int checkedPixels(int64_t pixels, const char* what);

// New location (caller owns; freeLocation releases it) with a copy of desc,
// cut to 50 characters. A fraction outside [0, 1] (or NaN) is fatal.
LOCATION_T* defineLocation(const char* desc, looseloc_T a_looseloc, double xf, double yf);
// Releases the record and its description; null is ignored.
void freeLocation(LOCATION_T* location);
// *loc = the location whose name equals string exactly, or 0 for none.
void string2looseloc(const char* string, looseloc_T* loc);
// New empty region, all corners -1 (caller owns; std::free releases it).
USED_T* initUsedRegion();
void updateUsedRegion(USED_T* usedRegion, int newulx, int newuly, int newlrx, int newlry);
// Raw upper-left corner of a feature at location, next to the used region;
// negative values mean the feature sticks out to the left or top.
void findLocationCoords(const LOCATION_T* location, const USED_T* usedRegion, int featureWidth, int featureHeight,
                        int* x, int* y);
// Lines the raw corner up with the used region: x for "top"/"bottom" names,
// y for the others.
void align(const char* locationAsString, int* desiredupperLeftX, int* desiredupperLeftY, int featureWidth,
           const USED_T* usedRegion);
// Finds the feature's corner (*x, *y) at the named location, grows the canvas
// when the feature does not fit, and widens the used region. *xoffset and
// *yoffset tell how far the old picture moved ("center": the corner itself).
// Unknown names, "center" after the first placement and canvases too large
// to allocate are fatal.
void placeFeature(gdImagePtr img, const char* locationAsString, BOOLEAN_T alignWithExisting, int* x, int* y,
                  USED_T* usedRegion, int featureWidth, int featureHeight, int* xoffset, int* yoffset);
// Grows the palette canvas in place to newXSize x newYSize with the old
// picture's corner at (Xplace, Yplace); new pixels are index 0 and the
// palette is untouched. Shrinking, a place off the canvas (or negative), an
// old picture that would stick out and a canvas too large are fatal.
void enlargeCanvas(gdImagePtr img, int newXSize, int newYSize, int Xplace, int Yplace);

// Helpers the run never calls.
// New array of the nine standard locations, indexed by looseloc - 1 (caller
// owns; freeStandardLocs releases it).
LOCATION_T** defineStandardLocations();
// Releases the nine records and the array; null is ignored.
void freeStandardLocs(LOCATION_T** standardlocs);
