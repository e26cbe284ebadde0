/*
 * Checks how a feature such as a grid or a legend finds its place on a palette picture, from a
 * location's name down to the pixels after the canvas has grown. The tests go from the bottom up:
 * locations and their fractions, the used region, the raw coordinates, the alignment, then
 * placeFeature and enlargeCanvas on real canvases. Most are tables of cases whose expected numbers
 * are written out by hand, so a changed rounding or order of checks fails under the name of its
 * case. The canvas tests share a patterned picture and compare the whole grown canvas with it,
 * pixel by pixel. Where a fatal text is expected, the empty string stands for a call that must go
 * through.
 */
#include "image/locations.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using used_ptr = owned_plain<USED_T>;

// A palette canvas whose pixel (x, y) holds 1 + (x + 3 * y) % 7, so that any
// misplaced or lost pixel shows.
image_ptr patterned_canvas(int width, int height) {
  image_ptr img(gdImageCreate(width, height));
  // The eight entries get indexes 0 to 7. The pattern uses 1 to 7, which leaves index 0, the value
  // of a fresh canvas, to mark area that holds no old pixel.
  for (int i = 0; i < 8; ++i) gdImageColorAllocate(img.get(), 10 * i, 20 * i, 30 * i);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) gdImageSetPixel(img.get(), x, y, 1 + (x + 3 * y) % 7);
  }
  return img;
}

// Must stay the same formula as in patterned_canvas, since it gives the expected values for what
// that function drew. At (4, 2) it is 1 + 10 % 7 = 4. A step right adds 1 and a step down adds 3,
// modulo 7, so a shift by one pixel changes all values. A shift by (1, 2) adds 7 and keeps them,
// but is still caught by the zeros expected around the picture.
int pattern_at(int x, int y) { return 1 + (x + 3 * y) % 7; }

// Every pixel of the grown canvas: the old pattern at (dx, dy), 0 elsewhere.
void expect_moved_pattern(gdImagePtr img, int oldWidth, int oldHeight, int dx, int dy) {
  // The loops run over the size the canvas has now, so a wrong size is not noticed here and
  // callers compare it themselves.
  for (int y = 0; y < gdImageSY(img); ++y) {
    for (int x = 0; x < gdImageSX(img); ++x) {
      // The old picture covers dx up to but not including dx + oldWidth, and likewise for y.
      bool inside = x >= dx && x < dx + oldWidth && y >= dy && y < dy + oldHeight;
      int expected = inside ? pattern_at(x - dx, y - dy) : 0;
      // ASSERT_EQ ends this helper at the first wrong pixel, which avoids thousands of messages
      // for one shift. It does not end the calling test, which goes on with its next statement.
      ASSERT_EQ(gdImageGetPixel(img, x, y), expected) << "pixel (" << x << ", " << y << ")";
    }
  }
}

// A comparable and printable copy of a USED_T's corners. The lower right corner lies one past the
// last pixel: a 40 x 30 feature at the origin gives {0, 0, 40, 30}. All four at -1 mean that
// nothing has been placed yet.
struct Rect {
  int ulx, uly, lrx, lry;
};
bool operator==(const Rect& a, const Rect& b) {
  return a.ulx == b.ulx && a.uly == b.uly && a.lrx == b.lrx && a.lry == b.lry;
}
// Lets googletest print the four corners when a comparison fails, instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.ulx << ", " << r.uly << ", " << r.lrx << ", " << r.lry << ")";
}
Rect rect_of(const USED_T* region) { return {region->ulx, region->uly, region->lrx, region->lry}; }

TEST(DefineLocation, FractionBoundsAreCheckedXFirst) {
  // Both ends of the range 0 to 1 are accepted. With (2.0, 2.0) both fractions are wrong and the x
  // message must win, which fixes the order of the checks. NaN compares false with everything, so
  // a test written as "below 0 or above 1" would let it through; the range check has to reject it
  // as well.
  struct Case {
    double xf, yf;
    const char* fatal;
  } cases[] = {
      {0.0, 0.0, ""},
      {1.0, 1.0, ""},
      {-0.01, 0.5, "FATAL: Illegal fractional x location\n\n"},
      {1.01, 0.5, "FATAL: Illegal fractional x location\n\n"},
      {0.5, -0.01, "FATAL: Illegal fractional y location\n\n"},
      {0.5, 1.01, "FATAL: Illegal fractional y location\n\n"},
      {2.0, 2.0, "FATAL: Illegal fractional x location\n\n"},
      {NaN(), 0.5, "FATAL: Illegal fractional x location\n\n"},
  };
  for (const Case& c : cases) {
    // The location is freed within the call, so the accepted cases leave nothing behind.
    EXPECT_EQ(fatal_text([&] { freeLocation(defineLocation("topleft", topleft, c.xf, c.yf)); }), c.fatal)
        << c.xf << ", " << c.yf;
  }
}

TEST(DefineLocation, CopiesAtMostFiftyCharacters) {
  // Ten characters longer than the description may hold, so both the cut at 50 and the terminating
  // zero after it are checked.
  std::string name(60, 'r');
  owned<LOCATION_T, freeLocation> location(defineLocation(name.c_str(), rightmiddle, 1, 0.5));
  EXPECT_EQ(std::string(location->description), std::string(50, 'r'));
  // Null must be accepted; getting past this call is the whole check.
  freeLocation(nullptr);
}

TEST(StandardLocations, NamesValuesAndFractions) {
  // The rows stand in the order of the table that defineStandardLocations returns, as they are
  // compared index by index.
  struct Expected {
    const char* name;
    looseloc_T loc;
    double xf, yf;
  } expected[] = {
      {"center", center, 0.5, 0.5},       {"topmiddle", topmiddle, 0.5, 0},       {"topleft", topleft, 0, 0},
      {"topright", topright, 1, 0},       {"bottommiddle", bottommiddle, 0.5, 1}, {"bottomleft", bottomleft, 0, 1},
      {"bottomright", bottomright, 1, 1}, {"leftmiddle", leftmiddle, 0, 0.5},     {"rightmiddle", rightmiddle, 1, 0.5},
  };
  owned<LOCATION_T*, freeStandardLocs> locations(defineStandardLocations());
  for (int i = 0; i < 9; ++i) {
    const LOCATION_T* l = locations.get()[i];
    EXPECT_STREQ(l->description, expected[i].name);
    EXPECT_EQ(l->looseloc, expected[i].loc);
    // The values run from 1 to 9 in table order, so a location's entry is found at its value minus
    // 1, as the test of findLocationCoords does. That leaves 0 free for an unknown name.
    EXPECT_EQ(l->looseloc, i + 1);
    // Exact comparison is fine here: 0, 0.5 and 1 have exact binary representations.
    EXPECT_EQ(l->xf, expected[i].xf);
    EXPECT_EQ(l->yf, expected[i].yf);
    looseloc_T found;
    string2looseloc(expected[i].name, &found);
    EXPECT_EQ(found, expected[i].loc);
  }
  freeStandardLocs(nullptr);
}

TEST(StandardLocations, LookupIsExact) {
  for (const char* name : {"Center", "CENTER", "top left", "topleft ", " topleft", "", "top", "middle", "centre"}) {
    // Starts as a valid, nonzero location, so the test passes only if the lookup itself writes 0
    // for an unknown name.
    looseloc_T found = center;
    string2looseloc(name, &found);
    EXPECT_EQ(found, 0) << "'" << name << "'";
  }
}

TEST(UsedRegion, StartsNaiveAndIsOverwritten) {
  used_ptr region(initUsedRegion());
  EXPECT_EQ(rect_of(region.get()), (Rect{-1, -1, -1, -1}));
  // The new corners replace the old ones and are not merged with them: a union with the naive
  // region would keep -1 as its upper left corner.
  updateUsedRegion(region.get(), 1, 2, 3, 4);
  EXPECT_EQ(rect_of(region.get()), (Rect{1, 2, 3, 4}));
}

TEST(FindLocationCoords, ProductsTruncateTowardZero) {
  // x and y are the corner before any alignment, and negative values mean that the canvas has to
  // grow to the left or upwards. For "bottomleft" the region starts at x = 3, giving 3 * 0 - 10 =
  // -10, while y is the lower edge, 60 * 1 = 60. Features to the right or below start at the
  // region's far edge without subtracting their own size.
  struct Case {
    const char* name;
    Rect region;
    int w, h;
    int x, y;
  } cases[] = {
      // 5 * 0.5 - 10 = -7.5 and 5 * 0 - 4: a "top"/"middle" feature ends at
      // the canvas's top edge; truncation goes toward zero, not down.
      {"topmiddle", {5, 5, 100, 60}, 10, 4, -7, -4},
      {"rightmiddle", {5, 5, 100, 60}, 10, 4, 100, -1},  // 5 * 0.5 - 4 = -1.5
      {"bottomright", {0, 0, 101, 61}, 10, 4, 101, 61},
      {"bottomleft", {3, 0, 100, 60}, 10, 4, -10, 60},
      {"leftmiddle", {0, 7, 100, 60}, 20, 4, -20, -0},  // 3.5 - 4 = -0.5
  };
  owned<LOCATION_T*, freeStandardLocs> locations(defineStandardLocations());
  for (const Case& c : cases) {
    looseloc_T loc;
    string2looseloc(c.name, &loc);
    USED_T region{c.region.ulx, c.region.uly, c.region.lrx, c.region.lry};
    int x = 0, y = 0;
    // The lookup's value counts from 1 and the table from 0.
    findLocationCoords(locations.get()[loc - 1], &region, c.w, c.h, &x, &y);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
}

TEST(Align, OneCoordinateLinesUpWithTheRegion) {
  // Locations above and below the region get a new x, the side ones and "center" a new y. Right
  // alignment subtracts the width from the right edge: 100 - 30 = 70, or 100 - 130 = -30 for a
  // feature wider than the region. Centring 121 on 100 gives -21 / 2 = -10, as integer division
  // truncates toward zero, where rounding down would give -11.
  struct Case {
    const char* name;
    Rect region;
    int w;
    int x, y;  // expected, starting from (-1000, -1000)
  } cases[] = {
      {"topright", {0, 0, 100, 60}, 30, 70, -1000},
      {"bottomright", {0, 0, 100, 60}, 130, -30, -1000},
      {"topleft", {10, 5, 100, 60}, 30, 10, -1000},
      {"bottomleft", {10, 5, 100, 60}, 30, 10, -1000},
      // Narrower region: (10 + 15 - 20) / 2 = 2, where 10 + (5 - 20) / 2 = 3.
      {"topmiddle", {10, 0, 15, 60}, 20, 2, -1000},
      {"bottommiddle", {0, 0, 100, 60}, 121, -10, -1000},
      // Wider region: 10 + (100 - 21) / 2 = 49.
      {"bottommiddle", {10, 0, 110, 60}, 21, 49, -1000},
      {"rightmiddle", {10, 5, 100, 60}, 30, -1000, 5},
      {"leftmiddle", {10, 5, 100, 60}, 30, -1000, 5},
      {"center", {10, 7, 100, 60}, 30, -1000, 7},
  };
  for (const Case& c : cases) {
    USED_T region{c.region.ulx, c.region.uly, c.region.lrx, c.region.lry};
    // A value no alignment here produces, so the coordinate that must stay untouched can be told
    // from one that was computed.
    int x = -1000, y = -1000;
    align(c.name, &x, &y, c.w, &region);
    EXPECT_EQ(x, c.x) << c.name << " " << c.region;
    EXPECT_EQ(y, c.y) << c.name << " " << c.region;
  }
}

// One placement on a patterned canvas: where the feature goes, how far the
// old picture moved, the canvas and the region afterwards, and the pixels.
struct PlaceCase {
  const char* what;
  int canvasW, canvasH;
  Rect region;  // {-1, -1, -1, -1} for a naive canvas
  const char* location;
  BOOLEAN_T alignWithExisting;
  int featureW, featureH;
  // x and y are the feature's corner on the canvas after growth, not relative to the old picture.
  int x, y, xoffset, yoffset;
  int newW, newH;
  // The union of the feature and the old region, after that region has moved with the picture. For
  // "topleft over a region off the origin", {10, 5, 90, 45} moves down 10 to {10, 15, 90, 55};
  // with the feature at {10, 0, 110, 10} this gives {10, 0, 110, 55}.
  Rect newRegion;
  // Kept apart from xoffset and yoffset because "center" reports the feature's corner in those
  // while the old pixels stay where they were. In the other cases the two pairs agree.
  int movedX, movedY;  // where the old picture ends up
};

// Values follow the field order of PlaceCase. To derive a row, take "topmiddle wider than the
// region": centring gives (0 + 100 - 121) / 2 = -10, so the picture moves right by 10 and the
// feature lands at 0. It would have reached from -10 to 111, hence the new width of 121, and its
// height of 10 moves the picture down and makes the canvas 70 high.
const PlaceCase kPlaceCases[] = {
    {"center, feature fills the canvas",
     40,
     30,
     {-1, -1, -1, -1},
     "center",
     FALSE,
     40,
     30,
     0,
     0,
     0,
     0,
     40,
     30,
     {0, 0, 40, 30},
     0,
     0},
    {"center, smaller feature: offsets report the corner",
     100,
     50,
     {-1, -1, -1, -1},
     "center",
     TRUE,
     80,
     40,
     10,
     5,
     10,
     5,
     100,
     50,
     {10, 5, 90, 45},
     0,
     0},
    {"center, larger feature in both directions",
     40,
     30,
     {-1, -1, -1, -1},
     "center",
     FALSE,
     61,
     50,
     0,
     0,
     0,
     0,
     61,
     50,
     {0, 0, 61, 50},
     0,
     0},
    {"center, wider but lower feature",
     100,
     50,
     {-1, -1, -1, -1},
     "center",
     FALSE,
     80,
     60,
     10,
     0,
     10,
     0,
     100,
     60,
     {10, 0, 90, 60},
     0,
     0},
    {"rightmiddle next to the grid",
     100,
     60,
     {0, 0, 100, 60},
     "rightmiddle",
     TRUE,
     30,
     60,
     100,
     0,
     0,
     0,
     130,
     60,
     {0, 0, 130, 60},
     0,
     0},
    {"topleft above: the picture moves down",
     130,
     60,
     {0, 0, 130, 60},
     "topleft",
     TRUE,
     130,
     20,
     0,
     0,
     0,
     20,
     130,
     80,
     {0, 0, 130, 80},
     0,
     20},
    {"topmiddle wider than the region grows both sides",
     100,
     60,
     {0, 0, 100, 60},
     "topmiddle",
     TRUE,
     121,
     10,
     0,
     0,
     10,
     10,
     121,
     70,
     {0, 0, 121, 70},
     10,
     10},
    {"topmiddle narrower than the region",
     100,
     60,
     {0, 0, 100, 60},
     "topmiddle",
     TRUE,
     21,
     10,
     39,
     0,
     0,
     10,
     100,
     70,
     {0, 0, 100, 70},
     0,
     10},
    {"leftmiddle moves the picture right",
     100,
     60,
     {0, 0, 100, 60},
     "leftmiddle",
     TRUE,
     20,
     30,
     0,
     0,
     20,
     0,
     120,
     60,
     {0, 0, 120, 60},
     20,
     0},
    {"bottomright below, right edges flush",
     100,
     60,
     {0, 0, 100, 60},
     "bottomright",
     TRUE,
     30,
     10,
     70,
     60,
     0,
     0,
     100,
     70,
     {0, 0, 100, 70},
     0,
     0},
    {"bottommiddle sticking out both sides is exactly as wide",
     100,
     60,
     {0, 0, 100, 60},
     "bottommiddle",
     TRUE,
     120,
     10,
     0,
     60,
     10,
     0,
     120,
     70,
     {0, 0, 120, 70},
     10,
     0},
    {"topright without alignment starts right of the region",
     100,
     60,
     {0, 0, 100, 60},
     "topright",
     FALSE,
     30,
     10,
     100,
     0,
     0,
     10,
     130,
     70,
     {0, 0, 130, 70},
     0,
     10},
    {"a feature inside the canvas changes nothing",
     100,
     60,
     {0, 0, 50, 60},
     "rightmiddle",
     TRUE,
     30,
     60,
     50,
     0,
     0,
     0,
     100,
     60,
     {0, 0, 80, 60},
     0,
     0},
    // The grid centred on a larger canvas leaves the region off the origin;
    // growing upwards moves the old picture by the growth alone.
    {"topleft over a region off the origin",
     100,
     50,
     {10, 5, 90, 45},
     "topleft",
     TRUE,
     100,
     10,
     10,
     0,
     0,
     10,
     110,
     60,
     {10, 0, 110, 55},
     0,
     10},
    // Growing only to the right leaves the old picture in place, even with
    // the region off the origin: the feature must not cover the grid.
    {"rightmiddle beside a region off the origin",
     100,
     40,
     {10, 0, 90, 40},
     "rightmiddle",
     TRUE,
     30,
     40,
     90,
     0,
     0,
     0,
     120,
     40,
     {10, 0, 120, 40},
     0,
     0},
    // Nothing placed yet: the empty canvas stands in for the region.
    {"rightmiddle on a naive canvas",
     50,
     40,
     {-1, -1, -1, -1},
     "rightmiddle",
     TRUE,
     20,
     40,
     50,
     0,
     0,
     0,
     70,
     40,
     {0, 0, 70, 40},
     0,
     0},
    {"topleft on a naive canvas",
     50,
     40,
     {-1, -1, -1, -1},
     "topleft",
     TRUE,
     20,
     10,
     0,
     0,
     0,
     10,
     50,
     50,
     {0, 0, 50, 50},
     0,
     10},
    {"leftmiddle on a naive canvas without alignment",
     50,
     40,
     {-1, -1, -1, -1},
     "leftmiddle",
     FALSE,
     20,
     10,
     0,
     0,
     20,
     10,
     70,
     50,
     {0, 0, 70, 50},
     20,
     10},
};

TEST(PlaceFeature, Placements) {
  for (const PlaceCase& c : kPlaceCases) {
    SCOPED_TRACE(c.what);
    image_ptr img = patterned_canvas(c.canvasW, c.canvasH);
    // Taken before the call, since growing the canvas must neither add nor drop palette entries.
    int colorsTotal = gdImageColorsTotal(img.get());
    USED_T region{c.region.ulx, c.region.uly, c.region.lrx, c.region.lry};
    // No case expects -99, so an output that placeFeature leaves unwritten shows up as a failure.
    int x = -99, y = -99, xoffset = -99, yoffset = -99;
    placeFeature(img.get(), c.location, c.alignWithExisting, &x, &y, &region, c.featureW, c.featureH, &xoffset,
                 &yoffset);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(xoffset, c.xoffset);
    EXPECT_EQ(yoffset, c.yoffset);
    EXPECT_EQ(gdImageSX(img.get()), c.newW);
    EXPECT_EQ(gdImageSY(img.get()), c.newH);
    EXPECT_EQ(rect_of(&region), c.newRegion);
    EXPECT_EQ(gdImageColorsTotal(img.get()), colorsTotal);
    // placeFeature reserves room but draws nothing, so the feature's new area must still read 0.
    expect_moved_pattern(img.get(), c.canvasW, c.canvasH, c.movedX, c.movedY);
  }
}

TEST(PlaceFeature, FatalCases) {
  // Names are matched exactly, and the text must repeat them unchanged: "%s%n" has to come out
  // literally, so it must not be used as a format. "center" is a valid name but needs a naive
  // region, and its message ends in one newline where the others end in two.
  struct Case {
    const char* location;
    Rect region;
    const char* fatal;
  } cases[] = {
      {"Center", {-1, -1, -1, -1}, "FATAL: Illegal location Center\n\n"},
      {"top left", {0, 0, 10, 10}, "FATAL: Illegal location top left\n\n"},
      {"", {0, 0, 10, 10}, "FATAL: Illegal location \n\n"},
      {"%s%n", {0, 0, 10, 10}, "FATAL: Illegal location %s%n\n\n"},
      {"center", {0, 0, 10, 10}, "FATAL: Cannot use center on non-naive image\n"},
  };
  for (const Case& c : cases) {
    image_ptr img = patterned_canvas(10, 10);
    USED_T region{c.region.ulx, c.region.uly, c.region.lrx, c.region.lry};
    // Left unset because each case is expected to end in a fatal error and the outputs are not
    // read afterwards.
    int x, y, xoffset, yoffset;
    EXPECT_EQ(fatal_text([&] { placeFeature(img.get(), c.location, TRUE, &x, &y, &region, 5, 5, &xoffset, &yoffset); }),
              c.fatal);
  }
}

TEST(PlaceFeature, SecondCenterIsFatal) {
  image_ptr img(gdImageCreate(40, 30));
  used_ptr region(initUsedRegion());
  int x, y, xoffset, yoffset;
  // The first call turns the naive region into {0, 0, 40, 30}. That alone makes the second
  // "center" fatal, although the canvas has kept its size.
  placeFeature(img.get(), "center", FALSE, &x, &y, region.get(), 40, 30, &xoffset, &yoffset);
  EXPECT_EQ(
      fatal_text([&] { placeFeature(img.get(), "center", FALSE, &x, &y, region.get(), 10, 10, &xoffset, &yoffset); }),
      "FATAL: Cannot use center on non-naive image\n");
}

TEST(PlaceFeature, CanvasBeyondTheIntRangeIsFatal) {
  image_ptr img(gdImageCreate(10, 10));
  USED_T region{0, 0, 10, 10};
  int x, y, xoffset, yoffset;
  // 10 + INT_MAX does not fit an int: reported, not wrapped around.
  EXPECT_EQ(fatal_text([&] {
              placeFeature(img.get(), "rightmiddle", TRUE, &x, &y, &region, INT_MAX, 10, &xoffset, &yoffset);
            }),
            "FATAL: Image of 2147483657 x 10 pixels is too large (at most 2147483647 pixels): use smaller cells "
            "(-size), fewer rows or columns (-numr, -numc) or a smaller -minsize.\n");
  // Uses the same canvas again. The width of 10 in this message also shows that the failed call
  // before it did not widen the picture.
  EXPECT_EQ(
      fatal_text([&] { placeFeature(img.get(), "topleft", TRUE, &x, &y, &region, 10, INT_MAX, &xoffset, &yoffset); }),
      "FATAL: Image of 10 x 2147483657 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
      "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n");
  // Both failures must come before the canvas is touched.
  EXPECT_EQ(gdImageSX(img.get()), 10);
  EXPECT_EQ(gdImageSY(img.get()), 10);
}

TEST(EnlargeCanvas, Checks) {
  // The old picture is 10 x 8. The cases fix the order of the checks: smaller, off the canvas,
  // sticking out, then too large. A place 3 to the right in a width of 12 fails as 3 + 10 = 13,
  // while (2, 2) in 12 x 9 fits across but not down, as 2 + 8 = 10. INT_MAX - 10 plus the width of
  // 10 is exactly INT_MAX, so that case passes the earlier checks and reaches the size limit.
  // 70000 x 70000 fails by its area of 4900000000, though each side fits an int.
  struct Case {
    int newW, newH, xplace, yplace;
    const char* fatal;
  } cases[] = {
      {10, 8, 0, 0, ""},
      {9, 8, 0, 0, "FATAL: enlargeCanvas: Can't make image smaller\n"},
      {20, 7, 0, 0, "FATAL: enlargeCanvas: Can't make image smaller\n"},
      // Smaller is reported before a place off the canvas.
      {9, 8, 50, 0, "FATAL: enlargeCanvas: Can't make image smaller\n"},
      {20, 20, 21, 0,
       "FATAL: enlargeCanvas: Can't place old image in resized version at given coordinates - off the canvas\n"},
      {20, 20, 0, 21,
       "FATAL: enlargeCanvas: Can't place old image in resized version at given coordinates - off the canvas\n"},
      {20, 20, -1, 0,
       "FATAL: enlargeCanvas: Can't place old image in resized version at given coordinates - off the canvas\n"},
      {12, 8, 3, 0,
       "FATAL: enlargeCanvas: New image (12 x 8) isn't going to be big enough to place old image at (3, 0): current "
       "size is 10 x 8.\n"},
      {12, 9, 2, 2,
       "FATAL: enlargeCanvas: New image (12 x 9) isn't going to be big enough to place old image at (2, 2): current "
       "size is 10 x 8.\n"},
      // Off the canvas is reported before sticking out.
      {12, 9, 13, 9,
       "FATAL: enlargeCanvas: Can't place old image in resized version at given coordinates - off the canvas\n"},
      {INT_MAX, INT_MAX, INT_MAX - 10, 0,
       "FATAL: Image of 2147483647 x 2147483647 pixels is too large (at most 2147483647 pixels): use smaller cells "
       "(-size), fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {70000, 70000, 0, 0,
       "FATAL: Image of 70000 x 70000 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
  };
  for (const Case& c : cases) {
    image_ptr img = patterned_canvas(10, 8);
    EXPECT_EQ(fatal_text([&] { enlargeCanvas(img.get(), c.newW, c.newH, c.xplace, c.yplace); }), c.fatal)
        << c.newW << " x " << c.newH << " at " << c.xplace << ", " << c.yplace;
    // Holds for the accepted case too, which asks for the size the picture already has. After a
    // refusal the old size and pixels must be intact.
    EXPECT_EQ(gdImageSX(img.get()), 10);
    EXPECT_EQ(gdImageSY(img.get()), 8);
    expect_moved_pattern(img.get(), 10, 8, 0, 0);
  }
}

TEST(EnlargeCanvas, GrowsInPlaceAndKeepsThePalette) {
  // The places cover each corner, a margin on all sides and growth in one direction alone. At (4,
  // 3) in 7 x 5 the 3 x 2 picture ends exactly at the far edges, 4 + 3 = 7 and 3 + 2 = 5.
  struct Case {
    int newW, newH, xplace, yplace;
  } cases[] = {
      {7, 5, 0, 0},  {7, 5, 4, 0},     {7, 5, 0, 3},     {7, 5, 4, 3},
      {12, 9, 2, 1}, {7, 9, 0, 9 - 5}, {7, 5, 7 - 7, 0}, {1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.newW << " x " << c.newH << " at " << c.xplace << ", " << c.yplace);
    // The old picture is 3 x 2, except in the 1 x 1 case, where it must be 1 x 1 because a canvas
    // cannot shrink.
    const int oldW = c.newW == 1 ? 1 : 3, oldH = c.newH == 1 ? 1 : 2;
    image_ptr img = patterned_canvas(oldW, oldH);
    gdImageColorTransparent(img.get(), 3);
    // The image has to grow behind the same pointer, as its owner here keeps using the one it was
    // created with.
    gdImagePtr before = img.get();
    std::vector<int> palette;
    for (int i = 0; i < gdImageColorsTotal(img.get()); ++i) {
      // Packs red, green and blue into one number for a single comparison per entry: entry 1 is
      // (10, 20, 30), or 0x0A141E.
      palette.push_back(gdImageRed(img.get(), i) << 16 | gdImageGreen(img.get(), i) << 8 | gdImageBlue(img.get(), i));
    }
    enlargeCanvas(img.get(), c.newW, c.newH, c.xplace, c.yplace);
    EXPECT_EQ(img.get(), before);
    ASSERT_EQ(gdImageSX(img.get()), c.newW);
    ASSERT_EQ(gdImageSY(img.get()), c.newH);
    expect_moved_pattern(img.get(), oldW, oldH, c.xplace, c.yplace);
    // An assertion, not an expectation, because the loop below indexes the saved palette by the
    // current number of entries.
    ASSERT_EQ(gdImageColorsTotal(img.get()), static_cast<int>(palette.size()));
    for (int i = 0; i < gdImageColorsTotal(img.get()); ++i) {
      EXPECT_EQ(gdImageRed(img.get(), i) << 16 | gdImageGreen(img.get(), i) << 8 | gdImageBlue(img.get(), i),
                palette[i]);
    }
    EXPECT_EQ(gdImageGetTransparent(img.get()), 3);
    int x1, y1, x2, y2;
    // The clip bounds are inclusive, hence the minus 1. gd silently drops pixels drawn outside
    // them, so a clip left at the old size would make the new area impossible to draw on.
    gdImageGetClip(img.get(), &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, c.newW - 1);
    EXPECT_EQ(y2, c.newH - 1);
    // The new area can be drawn on up to the far corner.
    gdImageSetPixel(img.get(), c.newW - 1, c.newH - 1, 7);
    EXPECT_EQ(gdImageGetPixel(img.get(), c.newW - 1, c.newH - 1), 7);
  }
}

TEST(EnlargeCanvas, RepeatedGrowthKeepsEveryPixel) {
  image_ptr img = patterned_canvas(5, 4);
  enlargeCanvas(img.get(), 8, 4, 3, 0);
  enlargeCanvas(img.get(), 8, 9, 0, 5);
  enlargeCanvas(img.get(), 10, 11, 1, 1);
  // The moves add up: (3, 0), (0, 5) and (1, 1) put the first picture at (4, 6), while the canvas
  // goes from 5 x 4 over 8 x 4 and 8 x 9 to 10 x 11. Area added by an earlier step must be carried
  // along as 0.
  expect_moved_pattern(img.get(), 5, 4, 4, 6);
}

}  // namespace
