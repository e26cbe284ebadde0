// Named locations, placing features next to what is already drawn, and
// growing the canvas in place.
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
  char* description;     // the location's name, owned
  looseloc_T looseloc;   // its value
  double xf;             // horizontal fraction in [0, 1]
  double yf;             // vertical fraction in [0, 1]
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

LOCATION_T* defineLocation(const char* desc, looseloc_T a_looseloc, double xf, double yf);
void freeLocation(LOCATION_T* location);
// Array of the nine standard locations, indexed by looseloc - 1.
LOCATION_T** defineStandardLocations();
void freeStandardLocs(LOCATION_T** standardlocs);
void string2looseloc(const char* string, looseloc_T* loc);
// New empty region (std::free releases it).
USED_T* initUsedRegion();
void updateUsedRegion(USED_T* usedRegion, int newulx, int newuly, int newlrx, int newlry);
void findLocationCoords(const LOCATION_T* location, const USED_T* usedRegion, int featureWidth, int featureHeight,
                        int* x, int* y);
void align(const char* locationAsString, int* desiredupperLeftX, int* desiredupperLeftY, int featureWidth,
           const USED_T* usedRegion);
void placeFeature(gdImagePtr img, const char* locationAsString, BOOLEAN_T alignWithExisting, int* x, int* y,
                  USED_T* usedRegion, int featureWidth, int featureHeight, int* xoffset, int* yoffset);
// Grows the canvas in place, the old picture's corner at (Xplace, Yplace).
void enlargeCanvas(gdImagePtr img, int newXSize, int newYSize, int Xplace, int Yplace);
