/*
 * Pins down how a colour scale bar is measured, checked, drawn and labelled, both for a continuous
 * ramp and for a discrete map. Each test builds a small palette canvas and a minimal matrix
 * description, calls one function, then compares returned sizes, fatal messages or pixel indices
 * with exact figures. Palette indices 0 to 4 are the fixed entries, so ramp colours start at 5;
 * with a discrete map, 5 is the default colour and the map's entries start at 6. Label figures
 * rest on gd's small font, whose characters are 6 pixels wide and 13 high.
 */
#include "image/colorscalebar.h"

#include <gdfonts.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "colour/colordiscrete.h"
#include "support/image_support.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// A canvas with the five fixed palette entries and `extra` more (ramp
// colours, or the discrete default and entries).
image_ptr canvas(int width, int height, int extra, int bg = 255) {
  // Red equals k, so the extra colours differ from one another, and a mix-up between neighbouring
  // entries shows in the image as well as in the index.
  return palette_canvas(width, height, {bg, bg, bg}, extra, [](int k) { return test_rgb_t{k, 10, 200 - k / 2}; });
}

// A discrete map with only what the scale bar reads.
struct FakeMap {
  // Value-initialised, so the fields the constructor does not set are zero. The string list inside
  // belongs to this object: a copy would share the pointer and free it twice, so the tests pass
  // the address of map instead.
  discretemap_t map{};
  FakeMap(const std::vector<std::string>& labels, bool defaultUsed, const char* defaultLabel = "Other") {
    map.labels = new_string_list();
    for (const auto& label : labels) add_string(label.c_str(), map.labels);
    map.count = static_cast<int>(labels.size());
    map.default_used = defaultUsed ? TRUE : FALSE;
    // Bounded by the size of the label array, so a longer default label would be cut rather than
    // overrun it.
    snprintf(map.defaultlabel, sizeof map.defaultlabel, "%s", defaultLabel);
  }
  ~FakeMap() { free_string_list(map.labels); }
};

// The map is borrowed and must outlive the result; a null one selects the continuous ramp.
// numColors stays 64 even where a canvas holds 10 or 200 ramp colours, and the block lengths
// expected there follow the canvas's palette.
MATRIXINFO_T info(double minval, double maxval, discretemap_t* dmap = nullptr) {
  MATRIXINFO_T mi{};
  mi.minval = minval;
  mi.maxval = maxval;
  mi.discreteMap = dmap;
  mi.numColors = 64;
  return mi;
}

// Flat end labels are centred on the ends of the bar, so half of each sticks out: "0" adds 3 and
// "10" adds 6, giving 3 + 150 + 6 = 159. The height is 13 for the font, a gap of 3, the bar's 8
// and a margin of 3, which makes 27. Turned or vertical labels instead add the full width of the
// longest one, so a middle "0.5" (18 pixels) can widen the result beyond "0" and "1".
TEST(GetTotalScaleBarDims, EveryOrientationAndOption) {
  FakeMap eleven({"a", "0123456789"}, false, "a much longer");  // width figure 11
  // Same labels, but the default is in use, so its 13 characters set the width: 13 * 6 = 78,
  // against 11 * 6 = 66 when it is unused.
  FakeMap longDefault({"a", "0123456789"}, true, "a much longer");
  const struct {
    const char* name;
    BOOLEAN_T labels, mid, vertical, turned;
    double minval, maxval;
    discretemap_t* dmap;
    int width, height, widthoffset, heightoffset;
  } cases[] = {
      // Labels "0" and "10" (and the middle "5"): 150 x 8 bar.
      {"horizontal", TRUE, FALSE, FALSE, FALSE, 0, 10, nullptr, 159, 27, 3, 16},
      {"horizontal, middle ignored", TRUE, TRUE, FALSE, FALSE, 0, 10, nullptr, 159, 27, 3, 16},
      {"horizontal, wide labels", TRUE, FALSE, FALSE, FALSE, -2.5, 1234, nullptr, 12 + 150 + 21, 27, 12, 16},
      {"horizontal turned", TRUE, FALSE, FALSE, TRUE, 0, 10, nullptr, 150, 12 + 8 + 9, 3, 12 + 6},
      {"horizontal turned, middle 0.5", TRUE, TRUE, FALSE, TRUE, 0, 1, nullptr, 150, 18 + 17, 3, 18 + 6},
      {"horizontal unlabelled", FALSE, FALSE, FALSE, FALSE, 0, 10, nullptr, 156, 14, 3, 3},
      {"vertical", TRUE, FALSE, TRUE, FALSE, 0, 10, nullptr, 12 + 8 + 6, 156, 3, 3},
      {"vertical, middle 0.5", TRUE, TRUE, TRUE, FALSE, 0, 1, nullptr, 18 + 8 + 6, 156, 3, 3},
      // The ends' sum exceeds the doubles, their middle 9.5e+307 does not.
      {"vertical, middle of vast ends", TRUE, TRUE, TRUE, FALSE, 9e307, 1e308, nullptr, 48 + 8 + 6, 156, 3, 3},
      {"vertical unlabelled", FALSE, TRUE, TRUE, TRUE, 0, 10, nullptr, 14, 156, 3, 3},
      {"discrete vertical", TRUE, FALSE, TRUE, FALSE, 0, 10, &eleven.map, 66 + 14, 156, 3, 3},
      {"discrete, default label counts", TRUE, FALSE, TRUE, FALSE, 0, 10, &longDefault.map, 78 + 14, 156, 3, 3},
      {"discrete horizontal", TRUE, FALSE, FALSE, FALSE, 0, 10, &eleven.map, 150, 66 + 17, 3, 66 + 6},
  };
  for (const auto& c : cases) {
    MATRIXINFO_T mi = info(c.minval, c.maxval, c.dmap);
    // No case expects -1, so an output that is left unwritten fails the comparison.
    int width = -1, height = -1, widthoffset = -1, heightoffset = -1;
    getTotalScaleBarDims(c.labels, c.mid, c.vertical, c.turned, 150, 8, &mi, &width, &height, &widthoffset,
                         &heightoffset);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    EXPECT_EQ(widthoffset, c.widthoffset) << c.name;
    EXPECT_EQ(heightoffset, c.heightoffset) << c.name;
  }
}

// Several rows break more than one rule, and the expected message shows which check wins. The
// first row also has zero thickness, yet reports the colours; the row at x = 100 also has a length
// of 1 for two values, yet reports the bounds. That same row shows that a start equal to the
// canvas width passes the "outside" check and fails only once the length is added. With 3 extra
// entries, one is the default slot, which leaves the 2 values in the "too narrow" text.
TEST(CheckScaleBarDims, FiveChecksInOrder) {
  const struct {
    const char* name;
    int extra;  // palette entries beyond the fixed five
    BOOLEAN_T vertical;
    int x, y, thickness, length;
    std::string message;
  } cases[] = {
      {"only the default slot", 1, FALSE, 0, 0, 0, 0, "Attempt to draw scalebar with no colors allocated\n\n"},
      {"no thickness", 3, FALSE, 0, 0, 0, 10, "Attempt to draw scalebar with insufficient thickness or length\n\n"},
      {"negative length", 3, TRUE, 0, 0, 5, -1, "Attempt to draw scalebar with insufficient thickness or length\n\n"},
      {"left of the canvas", 3, FALSE, -1, 0, 5, 1, "Attempt to draw scalebar outside of image\n\n"},
      {"below the canvas", 3, FALSE, 0, 51, 5, 1, "Attempt to draw scalebar outside of image\n\n"},
      {"one pixel too long", 3, FALSE, 51, 0, 5, 50, "Scalebar will exceed image bounds\n\n"},
      {"too thick", 3, TRUE, 95, 0, 6, 10, "Scalebar will exceed image bounds\n\n"},
      {"on the far edge", 3, FALSE, 100, 0, 5, 1, "Scalebar will exceed image bounds\n\n"},
      {"shorter than the colours", 3, FALSE, 0, 0, 5, 1, "Scalebar is too narrow (1) to show all 2 values\n\n"},
      {"exactly fits", 3, FALSE, 50, 45, 5, 50, ""},
      {"vertical fits", 3, TRUE, 95, 0, 5, 50, ""},
  };
  for (const auto& c : cases) {
    auto img = canvas(100, 50, c.extra);
    // An empty message stands for a bar that passes all the checks, for which fatal_text is
    // expected to return an empty string.
    const std::string message = c.message.empty() ? "" : "FATAL: " + c.message;
    EXPECT_EQ(fatal_text([&] { checkScaleBarDims(img.get(), c.vertical, c.x, c.y, c.thickness, c.length); }), message)
        << c.name;
  }
}

// The palette indices along one row (or column) of the canvas.
std::vector<int> run(gdImagePtr img, bool vertical, int at, int from, int to) {
  // The range is half open: the pixel at `to` is not read, so the result holds to - from entries.
  std::vector<int> indices;
  for (int p = from; p < to; ++p)
    indices.push_back(vertical ? gdImageGetPixel(img, at, p) : gdImageGetPixel(img, p, at));
  return indices;
}

TEST(DrawScaleBar, RampRunsInPaletteOrderInsideItsOutline) {
  auto img = canvas(200, 40, 64);
  MATRIXINFO_T mi = info(0, 10);
  double blockLength = 0;
  drawScaleBar(img.get(), FALSE, 3, 16, 8, 150, &blockLength, &mi);
  // The length is divided by one more than the number of ramp colours, 64 + 1, so the blocks end
  // short of the requested 150 pixels.
  EXPECT_DOUBLE_EQ(blockLength, 150.0 / 65);
  // 64 blocks end 147.7 pixels in: the outline's right side is at 3 + 147.
  std::vector<int> colours = run(img.get(), false, 20, 3, 150);
  // Every ramp colour shows, in palette order, for 2 or 3 pixels.
  std::vector<int> widths(69, 0);
  for (size_t i = 0; i < colours.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(colours[i], colours[i - 1]) << i;
    }
    // These two must be ASSERTs: they end the test before an index outside 5 to 68 is used to
    // address widths, which has 69 slots.
    ASSERT_GE(colours[i], 5);
    ASSERT_LE(colours[i], 68);
    widths[colours[i]]++;
  }
  for (int k = 5; k <= 68; ++k) EXPECT_TRUE(widths[k] == 2 || widths[k] == 3) << k << ": " << widths[k];
  // Block edges are cut to whole pixels: 2.3, 4.6 and 6.9 become 2, 4 and 6, so colours 5 and 6
  // get two pixels each and 7 begins at the fifth.
  EXPECT_EQ(std::vector<int>(colours.begin(), colours.begin() + 5), (std::vector<int>{5, 5, 6, 6, 7}));
  // The outline lies one pixel outside the bar, whose rows are 16 to 23, so its corners are at
  // rows 15 and 24. Column 151 must still be background.
  for (int y = 15; y <= 24; ++y) {
    EXPECT_EQ(gdImageGetPixel(img.get(), 2, y), 2) << y;
    EXPECT_EQ(gdImageGetPixel(img.get(), 150, y), 2) << y;
    EXPECT_EQ(gdImageGetPixel(img.get(), 151, y), 0) << y;
  }
  EXPECT_EQ(run(img.get(), false, 15, 2, 151), std::vector<int>(149, 2));
  EXPECT_EQ(run(img.get(), false, 24, 2, 151), std::vector<int>(149, 2));
  for (int y = 16; y < 24; ++y) EXPECT_EQ(gdImageGetPixel(img.get(), 3, y), 5);
}

// 200 colours over 200 pixels would give 200 / 201, just under one pixel. The length is raised to
// exactly 1, so each colour keeps a pixel and the bar fills columns 4 to 203, with the outline at
// 204.
TEST(DrawScaleBar, BlocksAreNeverShorterThanOnePixel) {
  auto img = canvas(210, 20, 200);
  MATRIXINFO_T mi = info(0, 1);
  double blockLength = 0;
  drawScaleBar(img.get(), FALSE, 4, 5, 8, 200, &blockLength, &mi);
  EXPECT_EQ(blockLength, 1.0);
  std::vector<int> expected;
  for (int k = 0; k < 200; ++k) expected.push_back(5 + k);
  EXPECT_EQ(run(img.get(), false, 9, 4, 204), expected);
  EXPECT_EQ(gdImageGetPixel(img.get(), 204, 9), 2);
}

TEST(DrawScaleBar, VerticalRampHasItsHighestColourOnTop) {
  auto img = canvas(30, 100, 10);  // colorsTotal 15
  MATRIXINFO_T mi = info(0, 1);
  double blockLength = 0;
  drawScaleBar(img.get(), TRUE, 3, 3, 8, 88, &blockLength, &mi);
  // Ten colours over 88 pixels: 88 / 11 = 8.
  EXPECT_DOUBLE_EQ(blockLength, 8.0);
  // Samples the middle of each block, away from its edges. Index 14 is the last palette entry and
  // comes first from the top.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(gdImageGetPixel(img.get(), 6, 3 + 8 * k + 4), 14 - k) << k;
  EXPECT_EQ(gdImageGetPixel(img.get(), 6, 3 + 80), 2);  // outline hugs the ten blocks
  EXPECT_EQ(gdImageGetPixel(img.get(), 11, 40), 2);
  EXPECT_EQ(gdImageGetPixel(img.get(), 2, 40), 2);
}

// Unlike a ramp, a discrete bar divides its length by the exact number of blocks, and a vertical
// one starts with the first map entry at the top. The default colour, index 5, takes a block only
// when it is in use, and then follows the mapped ones although its palette index is lower.
TEST(DrawScaleBar, DiscreteBlocksInMapOrderAndTheDefaultLast) {
  const struct {
    const char* name;
    bool defaultUsed;
    BOOLEAN_T vertical;
    std::vector<int> colours;
  } cases[] = {
      {"all values mapped", false, TRUE, {6, 7, 8}},
      {"a value falls back", true, TRUE, {6, 7, 8, 5}},
      {"horizontal", true, FALSE, {6, 7, 8, 5}},
      {"horizontal, all mapped", false, FALSE, {6, 7, 8}},
  };
  for (const auto& c : cases) {
    FakeMap dmap({"1", "2", "3"}, c.defaultUsed);
    MATRIXINFO_T mi = info(0, 0, &dmap.map);
    auto img = canvas(70, 70, 4);  // default + three entries
    // Sized so that each block comes to 14 pixels: 42 / 3 without the default, 56 / 4 with it.
    const int length = static_cast<int>(c.colours.size()) * 14;
    double blockLength = 0;
    drawScaleBar(img.get(), c.vertical, 3, 3, 8, length, &blockLength, &mi);
    EXPECT_DOUBLE_EQ(blockLength, 14.0) << c.name;
    // Swaps the coordinates for vertical bars, so the same checks along and across the bar serve
    // both directions.
    auto at = [&](int along, int across) {
      return c.vertical ? gdImageGetPixel(img.get(), across, along) : gdImageGetPixel(img.get(), along, across);
    };
    for (size_t k = 0; k < c.colours.size(); ++k) {
      const int start = 3 + 14 * static_cast<int>(k);
      // Each block shows 14 pixels: its far edge is the next block's start.
      EXPECT_EQ(at(start, 5), c.colours[k]) << c.name << " block " << k;
      EXPECT_EQ(at(start + 13, 5), c.colours[k]) << c.name << " block " << k;
    }
    EXPECT_EQ(at(3 + length, 5), 2) << c.name;
    EXPECT_EQ(at(2, 5), 2) << c.name;
    EXPECT_EQ(at(4 + length, 5), 0) << c.name;
  }
}

// One expected text: where it is drawn, and whether it runs upwards instead of left to right.
struct Label {
  int x, y;
  std::string text;
  bool up;
};

// Flat labels on a horizontal ramp are centred on their point and sit one font height above the
// bar: "10" at 20 + 150 - 6, y = 16 - 13. On a vertical ramp they stand 3 pixels right of the
// 8-pixel bar, the minimum at the bottom. Discrete labels step by the block size and ignore the
// middle and turned flags: they run upwards on a horizontal bar and flat beside a vertical one.
TEST(LabelScaleBar, PositionsOfEveryForm) {
  FakeMap three({"one", "two", "three"}, false);
  FakeMap withDefault({"one", "two", "three"}, true, "rest");
  const struct {
    const char* name;
    BOOLEAN_T mid, vertical, turned;
    double minval, maxval;
    discretemap_t* dmap;
    int xs, ys, length;
    double blocksize;
    std::vector<Label> labels;
  } cases[] = {
      {"horizontal",
       TRUE,
       FALSE,
       FALSE,
       0,
       10,
       nullptr,
       20,
       16,
       150,
       2.3,
       {{20 - 3, 3, "0", false}, {20 + 150 - 6, 3, "10", false}, {20 + 75 - 3, 3, "5", false}}},
      {"horizontal, exponent",
       FALSE,
       FALSE,
       FALSE,
       -2.5,
       1234,
       nullptr,
       20,
       16,
       150,
       2.3,
       {{20 - 12, 3, "-2.5", false}, {20 + 150 - 21, 3, "1.2e+03", false}}},
      {"horizontal turned",
       TRUE,
       FALSE,
       TRUE,
       0,
       10,
       nullptr,
       20,
       30,
       150,
       2.3,
       {{20, 30 - 7, "0", true}, {20 + 150 - 13, 30 - 7, "10", true}, {20 + 75 - 6, 30 - 7, "5", true}}},
      {"vertical ramp",
       TRUE,
       TRUE,
       FALSE,
       0,
       10,
       nullptr,
       3,
       3,
       150,
       2.3,
       {{3 + 11, 3 + 150 - 13, "0", false}, {3 + 11, 3, "10", false}, {3 + 11, 3 + 75 - 13, "5", false}}},
      {"vertical, middle of vast ends",
       TRUE,
       TRUE,
       FALSE,
       9e307,
       1e308,
       nullptr,
       3,
       3,
       150,
       2.3,
       {{3 + 11, 3 + 150 - 13, "9e+307", false},
        {3 + 11, 3, "1e+308", false},
        {3 + 11, 3 + 75 - 13, "9.5e+307", false}}},
      {"discrete",
       FALSE,
       TRUE,
       FALSE,
       0,
       0,
       &three.map,
       3,
       3,
       42,
       14,
       {{14, 1, "one", false}, {14, 15, "two", false}, {14, 29, "three", false}}},
      {"discrete with default",
       TRUE,
       TRUE,
       TRUE,
       0,
       0,
       &withDefault.map,
       3,
       3,
       56,
       14,
       {{14, 1, "one", false}, {14, 15, "two", false}, {14, 29, "three", false}, {14, 3 + 56 - 13, "rest", false}}},
      {"discrete horizontal",
       FALSE,
       FALSE,
       FALSE,
       0,
       0,
       &withDefault.map,
       3,
       40,
       56,
       14,
       {{3, 37, "one", true}, {17, 37, "two", true}, {31, 37, "three", true}, {45, 37, "rest", true}}},
  };
  for (const auto& c : cases) {
    // Both backgrounds are tried because the label colour depends on them: index 2 on the light
    // canvas and index 1 on the dark one.
    for (int bg : {255, 0}) {
      MATRIXINFO_T mi = info(c.minval, c.maxval, c.dmap);
      auto img = canvas(200, 200, 4, bg);
      auto expected = canvas(200, 200, 4, bg);
      labelScaleBar(img.get(), c.mid, c.vertical, c.turned, c.xs, c.ys, 8, c.length, c.blocksize, &mi);
      const int ink = bg == 255 ? 2 : 1;
      // The expected image is drawn with the same font on an identical canvas, so the comparison
      // covers the whole picture and also catches stray marks beyond the listed labels.
      for (const Label& l : c.labels) draw_text(expected.get(), gdFontGetSmall(), l.x, l.y, l.text, ink, l.up);
      EXPECT_EQ(first_difference(img.get(), expected.get()), "") << c.name << " on " << bg;
      // Labelling must reuse existing palette entries: 5 fixed plus 4 extra is still 9. An added
      // entry would count as one more ramp colour, since the bar's colours are counted from the
      // palette.
      EXPECT_EQ(gdImageColorsTotal(img.get()), 9);
    }
  }
}

// The bar would fit the 50 by 50 canvas, so the lone default slot is the only reason to stop.
// Labelling and drawing both have to report it themselves, as neither relies on the caller having
// run the check.
TEST(LabelScaleBar, ChecksTheBarFirst) {
  auto img = canvas(50, 50, 1);
  MATRIXINFO_T mi = info(0, 1);
  EXPECT_EQ(fatal_text([&] { labelScaleBar(img.get(), FALSE, FALSE, FALSE, 3, 3, 8, 40, 1.0, &mi); }),
            "FATAL: Attempt to draw scalebar with no colors allocated\n\n");
  double blockLength = 0;
  EXPECT_EQ(fatal_text([&] { drawScaleBar(img.get(), FALSE, 3, 3, 8, 40, &blockLength, &mi); }),
            "FATAL: Attempt to draw scalebar with no colors allocated\n\n");
}

}  // namespace
