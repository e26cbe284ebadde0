#include "image/locations.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kDescriptionLength = 50;
constexpr int kNumStandardLocations = 9;

struct StandardLocation {
  const char* name;
  looseloc_T looseloc;
  double xf;
  double yf;
};

constexpr StandardLocation kStandardLocations[kNumStandardLocations] = {
    {"center", center, 0.5, 0.5},
    {"topmiddle", topmiddle, 0.5, 0.0},
    {"topleft", topleft, 0.0, 0.0},
    {"topright", topright, 1.0, 0.0},
    {"bottommiddle", bottommiddle, 0.5, 1.0},
    {"bottomleft", bottomleft, 0.0, 1.0},
    {"bottomright", bottomright, 1.0, 1.0},
    {"leftmiddle", leftmiddle, 0.0, 0.5},
    {"rightmiddle", rightmiddle, 1.0, 0.5},
};

using standard_locations_ptr = owned<LOCATION_T*, freeStandardLocs>;

bool contains(const char* text, const char* word) { return strstr(text, word) != nullptr; }

// Results of the alignment arithmetic are done in 64 bits; they land in the
// int range for any region inside a canvas, and are held there otherwise.
int clamp_to_int(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

// One axis of a placement: the canvas side grows by what the feature at
// *pos sticks out at either end. The old picture moves by what sticks out
// before 0 and no more, so a region off the origin is never shifted under the
// feature. False when the feature fits as it is.
bool fit_axis(long long* pos, long long extent, long long* side, long long* move) {
  const long long start = *pos;
  const long long current = *side;
  if (start >= 0 && start + extent <= current) return false;
  if (start < 0) {
    *side -= start;
    *move = -start;
    *pos = 0;
  }
  if (start + extent > current) *side += start + extent - current;
  return true;
}

// A feature at "center" on the naive canvas, which holds nothing yet and so
// stays at the origin; in a direction that grows the feature fills the
// canvas exactly. The region then holds the feature alone.
void place_centred(gdImagePtr img, USED_T* usedRegion, int featureWidth, int featureHeight, int* x, int* y) {
  const long long width = featureWidth;
  const long long height = featureHeight;
  const long long newwidth = std::max<long long>(img->sx, width);
  const long long newheight = std::max<long long>(img->sy, height);
  if (newwidth > img->sx || newheight > img->sy) {
    enlargeCanvas(img, static_cast<int>(newwidth), static_cast<int>(newheight), 0, 0);
  }
  *x = static_cast<int>((newwidth - width) / 2);
  *y = static_cast<int>((newheight - height) / 2);
  updateUsedRegion(usedRegion, *x, *y, *x + featureWidth, *y + featureHeight);
}

}  // namespace

void checkPictureSize(long long width, long long height) {
  if (width > INT_MAX || height > INT_MAX || width * height > INT_MAX) {
    die("Image of %lld x %lld pixels is too large (at most %d pixels): use smaller cells (-size), fewer rows or "
        "columns (-numr, -numc) or a smaller -minsize.",
        width, height, INT_MAX);
  }
  if (width > kMaxPictureSide || height > kMaxPictureSide) {
    die("Image of %lld x %lld pixels is too large (at most %lld pixels a side, which PNG readers accept): use "
        "smaller cells (-size), fewer rows or columns (-numr, -numc) or a smaller -minsize.",
        width, height, kMaxPictureSide);
  }
}

int checkedPixels(int64_t pixels, const char* what) {
  if (pixels > INT_MAX || pixels < INT_MIN)
    die_memory("Memory exhausted.  Cannot make %s %lld pixels long.", what, static_cast<long long>(pixels));
  return static_cast<int>(pixels);
}

LOCATION_T* defineLocation(const char* desc, looseloc_T a_looseloc, double xf, double yf) {
  // Written as negated ranges so that a NaN fraction is refused too.
  if (!(xf >= 0.0 && xf <= 1.0)) die("Illegal fractional x location\n");
  if (!(yf >= 0.0 && yf <= 1.0)) die("Illegal fractional y location\n");
  owned_plain<char> description(static_cast<char*>(mycalloc(kDescriptionLength + 1, 1)));
  strncpy(description.get(), desc, kDescriptionLength);
  auto* location = static_cast<LOCATION_T*>(mymalloc(sizeof(LOCATION_T)));
  location->description = description.release();
  location->looseloc = a_looseloc;
  location->xf = xf;
  location->yf = yf;
  return location;
}

void freeLocation(LOCATION_T* location) {
  if (location == nullptr) return;
  free(location->description);
  free(location);
}

LOCATION_T** defineStandardLocations() {
  auto** locations = static_cast<LOCATION_T**>(mycalloc(kNumStandardLocations, sizeof(LOCATION_T*)));
  standard_locations_ptr guard(locations);  // the slots start null, so a partial array frees cleanly
  for (int i = 0; i < kNumStandardLocations; ++i) {
    const StandardLocation& s = kStandardLocations[i];
    locations[i] = defineLocation(s.name, s.looseloc, s.xf, s.yf);
  }
  return guard.release();
}

void freeStandardLocs(LOCATION_T** standardlocs) {
  if (standardlocs == nullptr) return;
  for (int i = 0; i < kNumStandardLocations; ++i) freeLocation(standardlocs[i]);
  free(standardlocs);
}

void string2looseloc(const char* string, looseloc_T* loc) {
  *loc = static_cast<looseloc_T>(0);
  for (const StandardLocation& s : kStandardLocations) {
    if (strcmp(string, s.name) == 0) {
      *loc = s.looseloc;
      return;
    }
  }
}

USED_T* initUsedRegion() {
  auto* region = static_cast<USED_T*>(mymalloc(sizeof(USED_T)));
  updateUsedRegion(region, -1, -1, -1, -1);
  return region;
}

void updateUsedRegion(USED_T* usedRegion, int newulx, int newuly, int newlrx, int newlry) {
  usedRegion->ulx = newulx;
  usedRegion->uly = newuly;
  usedRegion->lrx = newlrx;
  usedRegion->lry = newlry;
}

void findLocationCoords(const LOCATION_T* location, const USED_T* usedRegion, int featureWidth, int featureHeight,
                        int* x, int* y) {
  const char* name = location->description;
  if (contains(name, "right")) {
    *x = trunc_to_int(usedRegion->lrx * location->xf);
  } else {
    *x = trunc_to_int(usedRegion->ulx * location->xf - featureWidth);
  }
  if (contains(name, "bottom")) {
    *y = trunc_to_int(usedRegion->lry * location->yf);
  } else {
    *y = trunc_to_int(usedRegion->uly * location->yf - featureHeight);
  }
}

void align(const char* locationAsString, int* desiredupperLeftX, int* desiredupperLeftY, int featureWidth,
           const USED_T* usedRegion) {
  const long long ulx = usedRegion->ulx;
  const long long lrx = usedRegion->lrx;
  if (contains(locationAsString, "top") || contains(locationAsString, "bottom")) {
    if (contains(locationAsString, "right")) {
      *desiredupperLeftX = clamp_to_int(lrx - featureWidth);
    } else if (contains(locationAsString, "left")) {
      *desiredupperLeftX = clamp_to_int(ulx);
    } else {
      // The two forms differ by one for some odd negative differences; each
      // is kept for its own case so that layouts stay pixel-identical.
      const long long width = lrx - ulx;
      if (width < featureWidth) {
        *desiredupperLeftX = clamp_to_int((ulx + lrx - featureWidth) / 2);
      } else {
        *desiredupperLeftX = clamp_to_int(ulx + (width - featureWidth) / 2);
      }
    }
  } else {
    *desiredupperLeftY = usedRegion->uly;
  }
}

void placeFeature(gdImagePtr img, const char* locationAsString, BOOLEAN_T alignWithExisting, int* x, int* y,
                  USED_T* usedRegion, int featureWidth, int featureHeight, int* xoffset, int* yoffset) {
  looseloc_T loc;
  string2looseloc(locationAsString, &loc);
  if (loc == 0) die("Illegal location %s\n", locationAsString);
  if (featureWidth < 0 || featureHeight < 0) die("Illegal feature size %d x %d", featureWidth, featureHeight);
  const StandardLocation& named = kStandardLocations[loc - 1];
  owned<LOCATION_T, freeLocation> location(defineLocation(named.name, named.looseloc, named.xf, named.yf));

  const long long width = featureWidth;
  const long long height = featureHeight;
  const long long currentXSize = img->sx;
  const long long currentYSize = img->sy;
  const bool naive = usedRegion->ulx < 0;

  if (loc == center) {
    if (!naive) die("Cannot use center on non-naive image");
    place_centred(img, usedRegion, featureWidth, featureHeight, x, y);
    *xoffset = *x;
    *yoffset = *y;
    return;
  }

  // Nothing placed yet: the whole (empty) canvas stands in for the region, so
  // the formulas never work from the -1 corners.
  USED_T region = *usedRegion;
  if (naive) region = USED_T{0, 0, img->sx, img->sy};

  int rawX = 0;
  int rawY = 0;
  findLocationCoords(location.get(), &region, featureWidth, featureHeight, &rawX, &rawY);
  if (alignWithExisting) align(locationAsString, &rawX, &rawY, featureWidth, &region);

  // 64-bit throughout: a corner plus a feature size can pass the int range.
  long long fx = rawX;
  long long fy = rawY;
  long long newwidth = currentXSize;
  long long newheight = currentYSize;
  long long moveX = 0;  // how far the old picture moves right
  long long moveY = 0;
  const bool growX = fit_axis(&fx, width, &newwidth, &moveX);
  const bool growY = fit_axis(&fy, height, &newheight, &moveY);
  if (growX || growY) {
    checkPictureSize(newwidth, newheight);
    enlargeCanvas(img, static_cast<int>(newwidth), static_cast<int>(newheight), static_cast<int>(moveX),
                  static_cast<int>(moveY));
  }
  *xoffset = static_cast<int>(moveX);
  *yoffset = static_cast<int>(moveY);
  *x = static_cast<int>(fx);
  *y = static_cast<int>(fy);

  // The region moves with the old picture, then takes in the new feature.
  const long long ulx = std::min(region.ulx + moveX, fx);
  const long long uly = std::min(region.uly + moveY, fy);
  const long long lrx = std::max(region.lrx + moveX, fx + width);
  const long long lry = std::max(region.lry + moveY, fy + height);
  updateUsedRegion(usedRegion, clamp_to_int(ulx), clamp_to_int(uly), clamp_to_int(lrx), clamp_to_int(lry));
}

void enlargeCanvas(gdImagePtr img, int newXSize, int newYSize, int Xplace, int Yplace) {
  const int oldXSize = img->sx;
  const int oldYSize = img->sy;
  if (newXSize < oldXSize || newYSize < oldYSize) die("enlargeCanvas: Can't make image smaller");
  if (Xplace < 0 || Yplace < 0 || Xplace > newXSize || Yplace > newYSize) {
    die("enlargeCanvas: Can't place old image in resized version at given coordinates - off the canvas");
  }
  if (static_cast<long long>(Xplace) + oldXSize > newXSize || static_cast<long long>(Yplace) + oldYSize > newYSize) {
    die("enlargeCanvas: New image (%d x %d) isn't going to be big enough to place old image at (%d, %d): current "
        "size is %d x %d.",
        newXSize, newYSize, Xplace, Yplace, oldXSize, oldYSize);
  }
  // The limits of a new grid, so that every canvas can grow to any size a
  // grid could have had.
  checkPictureSize(newXSize, newYSize);
  if (img->trueColor) die("enlargeCanvas: Only palette images can be enlarged");

  // libgd releases the rows and the row table with free(), so they are kept
  // in storage from the my*alloc family. sy follows every new row, so that a
  // failure half-way leaves an image libgd can still destroy.
  if (newYSize > oldYSize) {
    img->pixels = static_cast<unsigned char**>(
        myrealloc(img->pixels, checked_mul(static_cast<size_t>(newYSize), sizeof(unsigned char*))));
    for (int row = oldYSize; row < newYSize; ++row) {
      img->pixels[row] = static_cast<unsigned char*>(mycalloc(static_cast<size_t>(newXSize), 1));
      img->sy = row + 1;
    }
  }
  if (newXSize > oldXSize) {
    for (int row = 0; row < oldYSize; ++row) {
      img->pixels[row] = static_cast<unsigned char*>(myrealloc(img->pixels[row], static_cast<size_t>(newXSize)));
    }
    img->sx = newXSize;
  }
  gdImageSetClip(img, 0, 0, newXSize, newYSize);

  if (Xplace > 0 || newXSize > oldXSize) {
    const size_t place = static_cast<size_t>(Xplace);
    const size_t oldWidth = static_cast<size_t>(oldXSize);
    const size_t newWidth = static_cast<size_t>(newXSize);
    for (int row = 0; row < oldYSize; ++row) {
      unsigned char* pixels = img->pixels[row];
      if (place > 0) {
        memmove(pixels + place, pixels, oldWidth);
        memset(pixels, 0, place);
      }
      if (place + oldWidth < newWidth) memset(pixels + place + oldWidth, 0, newWidth - place - oldWidth);
    }
  }
  // The last Yplace rows are always new blank rows; bringing them to the top
  // moves the old picture down without copying a pixel.
  if (Yplace > 0) std::rotate(img->pixels, img->pixels + (newYSize - Yplace), img->pixels + newYSize);
}
