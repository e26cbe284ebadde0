/*
 * Checks what labels, titles, scale bars and highlights draw, often by comparing a whole canvas
 * with one drawn from stated coordinates. A test builds a Picture, calls the code on its image and
 * its MATRIXINFO_T, and expects first_difference to return an empty string. The grid corners in
 * the info follow the grid when it is shifted, while the used region grows as features are added.
 * Later features are placed against that region, so the order of calls decides the layout.
 */
#include "image/addextras.h"

#include <gdfontl.h>
#include <gdfonts.h>
#include <gdfontt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "colour/colordiscrete.h"
#include "colour/colors.h"
#include "foundation/matrix.h"
#include "support/image_support.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using list_ptr = owned<STRING_LIST_T, free_string_list>;
using region_ptr = owned_plain<USED_T>;

// The five fixed palette entries and `ramp` ramp colours.
image_ptr canvas(int width, int height, int ramp = 3, int bg = 255) {
  // Entry 5 + k gets the colour (k, 20, 250 - k), so a pixel's red or blue tells which ramp step
  // it is. Entry 6, for example, is (1, 20, 249).
  return palette_canvas(width, height, {bg, bg, bg}, ramp, [](int k) { return test_rgb_t{k, 20, 250 - k}; });
}

list_ptr strings(const std::vector<std::string>& texts) {
  list_ptr list(new_string_list());
  for (const auto& text : texts) add_string(text.c_str(), list.get());
  return list;
}

// A grid of cols x rows cells already drawn (in palette entry 5) and placed
// at the canvas's centre, as the renderer leaves it.
struct Picture {
  image_ptr img;
  region_ptr used{initUsedRegion()};
  MATRIXINFO_T info{};
  // A divider adds one pixel to each cell in both directions, so 3 rows of 7 make 24 pixels.
  Picture(int cols, int rows, int xblock, int yblock, bool dividers = false, int ramp = 3, int bg = 255) {
    const int d = dividers ? 1 : 0;
    const int width = cols * (xblock + d);
    const int height = rows * (yblock + d);
    img = canvas(width, height, ramp, bg);
    gdImageFilledRectangle(img.get(), 0, 0, width - 1, height - 1, 5);
    int x, y, xoffset, yoffset;
    placeFeature(img.get(), "center", FALSE, &x, &y, used.get(), width, height, &xoffset, &yoffset);
    info.numrows = info.rowsToUse = rows;
    info.numcols = info.colsToUse = cols;
    info.xblocksize = xblock;
    info.yblocksize = yblock;
    info.dividers = dividers ? TRUE : FALSE;
    info.numColors = ramp;
    info.usedRegion = used.get();
    info.ulx = info.uly = 0;
    // The lower right corner is exclusive: a grid 20 wide has lrx 20 and its last column of pixels
    // at 19.
    info.lrx = width;
    info.lry = height;
  }
  gdImagePtr get() const { return img.get(); }
  // The canvas as it should look: the grid at (gx, gy) on a canvas of w x h.
  image_ptr expected(int w, int h, int gx, int gy) const {
    // Ramp length and background come from the live image, but the grid's place comes from the
    // caller. Only the grid's size is read from info, so a wrongly shifted corner cannot slip into
    // the expectation.
    image_ptr e = canvas(w, h, gdImageColorsTotal(img.get()) - 5, gdImageRed(img.get(), 0));
    gdImageFilledRectangle(e.get(), gx, gy, gx + info.lrx - info.ulx - 1, gy + info.lry - info.uly - 1, 5);
    return e;
  }
};

void expect_grid_at(const MATRIXINFO_T& info, int ulx, int uly, int width, int height) {
  EXPECT_EQ(info.ulx, ulx);
  EXPECT_EQ(info.uly, uly);
  EXPECT_EQ(info.lrx, ulx + width);
  EXPECT_EQ(info.lry, uly + height);
}

TEST(LabelFont, LargestFontThatFitsThePitch) {
  // A pitch is the font's height plus the line spacing left over: 12 is 8 + 4, 15 is 13 + 2 and 40
  // is 16 + 24. The pairs 12 and 13, 15 and 16 sit on either side of a font change.
  const struct {
    int pitch;
    gdFontPtr font;
    int linespacing;
  } cases[] = {
      {8, gdFontGetTiny(), 0},   {12, gdFontGetTiny(), 4},  {13, gdFontGetSmall(), 0},
      {15, gdFontGetSmall(), 2}, {16, gdFontGetLarge(), 0}, {40, gdFontGetLarge(), 24},
  };
  for (const auto& c : cases) {
    gdFontPtr font = nullptr;
    int linespacing = -1;
    chooseLabelFont(c.pitch, TRUE, &font, &linespacing);
    EXPECT_EQ(font, c.font) << c.pitch;
    EXPECT_EQ(linespacing, c.linespacing) << c.pitch;
  }
}

TEST(LabelFont, PitchBelowEightIsFatalBeforeAnythingIsDrawn) {
  Picture rows(2, 3, 10, 7);
  auto names = strings({"a", "b", "c"});
  EXPECT_EQ(fatal_text([&] { addRowLabels(rows.get(), names.get(), &rows.info); }),
            "FATAL: Can't fit the row label text with this block size (must be at least 8)\n");
  // The canvas still has its first size, 2 * 10 by 3 * 7, so no space was made for labels.
  EXPECT_EQ(first_difference(rows.get(), rows.expected(20, 21, 0, 0).get()), "");
  Picture cols(3, 2, 7, 10);
  EXPECT_EQ(fatal_text([&] { addColLabels(cols.get(), names.get(), &cols.info); }),
            "FATAL: Can't fit the column label text with this block size (must be at least 8)\n");
  // The divider pixel makes a pitch of 8: the tiny font with no spacing.
  Picture divided(2, 3, 10, 7, true);
  // TRUE asks for the row pitch, 7 + 1, and FALSE for the column pitch, 10 + 1.
  EXPECT_EQ(labelPitch(&divided.info, TRUE), 8);
  EXPECT_EQ(labelPitch(&divided.info, FALSE), 11);
  EXPECT_EQ(fatal_text([&] { addRowLabels(divided.get(), names.get(), &divided.info); }), "");
  auto expected = divided.expected(22 + 5 * 2 + 2, 24, 0, 0);
  // The grid is 2 * 11 = 22 wide and the margin 2, so text starts at x 24. The names reserve two
  // tiny characters of 5 pixels, because the width figure is the longest length plus one.
  for (int i = 0; i < 3; ++i) draw_text(expected.get(), gdFontGetTiny(), 24, 8 * i, names->strings[i]);
  EXPECT_EQ(first_difference(divided.get(), expected.get()), "");
}

TEST(RowLabels, OneLinePerRowRightOfTheGrid) {
  Picture p(2, 3, 20, 20);
  auto names = strings({"0123456789", "b", "c"});  // width figure 11
  addRowLabels(p.get(), names.get(), &p.info);
  // 8 * 11 = 88 wide text and the 2-pixel margin.
  auto expected = p.expected(40 + 90, 60, 0, 0);
  for (int i = 0; i < 3; ++i) draw_text(expected.get(), gdFontGetLarge(), 42, 20 * i, names->strings[i]);
  EXPECT_EQ(first_difference(p.get(), expected.get()), "");
  expect_grid_at(p.info, 0, 0, 40, 60);
  EXPECT_EQ(p.used->lrx, 130);
  EXPECT_EQ(p.used->lry, 60);
}

TEST(RowLabels, DescriptionsFollowTheNamesFromTheTop) {
  Picture p(2, 3, 13, 13);
  auto names = strings({"ab", "cd", "ef", "never drawn"});
  auto descriptions = strings({"first line", "second"});  // fewer lines than rows
  p.info.rowsToUse = 3;
  addRowLabels(p.get(), names.get(), &p.info);
  // The names list's width figure is 12, though only three names are drawn.
  const int namesRight = 26 + 6 * 12 + 2;
  // The first call moved the used region's right edge to 26 + 72 + 2 = 100, so this second column
  // of text starts at 102 instead of covering the names.
  addRowLabels(p.get(), descriptions.get(), &p.info);
  auto expected = p.expected(namesRight + 6 * 11 + 2, 39, 0, 0);
  for (int i = 0; i < 3; ++i) draw_text(expected.get(), gdFontGetSmall(), 28, 13 * i, names->strings[i]);
  for (int i = 0; i < 2; ++i)
    draw_text(expected.get(), gdFontGetSmall(), namesRight + 2, 13 * i, descriptions->strings[i]);
  EXPECT_EQ(first_difference(p.get(), expected.get()), "");
  expect_grid_at(p.info, 0, 0, 26, 39);
}

TEST(ColLabels, VerticalTextOnTopMovesTheGridDown) {
  Picture p(3, 2, 10, 10);
  auto names = strings({"abc", "de", "f", "g"});  // width figure 4; only numcols drawn
  addColLabels(p.get(), names.get(), &p.info);
  // Four characters of 5 pixels plus 4 make 24. Vertical text runs upwards from its start, so it
  // begins at 22, two pixels above the grid's new top.
  const int labelHeight = 5 * 4 + 4;
  auto expected = p.expected(30, 20 + labelHeight, 0, labelHeight);
  for (int i = 0; i < 3; ++i)
    draw_text(expected.get(), gdFontGetTiny(), 10 * i, labelHeight - 2, names->strings[i], 2, true);
  EXPECT_EQ(first_difference(p.get(), expected.get()), "");
  expect_grid_at(p.info, 0, labelHeight, 30, 20);
  EXPECT_EQ(p.used->uly, 0);
}

TEST(Title, CentredOverEverythingInTheContrastingColour) {
  // A title's feature is 8 * length + 4 wide and 20 high. Over the 100-wide grid "abc" takes 28
  // and starts at (100 - 28) / 2 = 36. Fifteen characters need 124, so the canvas grows and the
  // grid is centred at 12 instead. An empty title is still 4 wide, hence 48.
  const struct {
    const char* name;
    std::string title;
    int bg;
    int canvasWidth, titleX, gridX;
  } cases[] = {
      {"3 characters: 28 x 20", "abc", 255, 100, 36, 0},
      {"white on black", "abc", 0, 100, 36, 0},
      {"wider than the picture: 124 wide", "fifteen letters", 255, 124, 0, 12},
      {"empty", "", 255, 100, 48, 0},
  };
  for (const auto& c : cases) {
    Picture p(10, 2, 10, 10, false, 3, c.bg);
    addTitle(p.get(), &p.info, c.title.c_str());
    auto expected = p.expected(c.canvasWidth, 40, c.gridX, 20);
    draw_text(expected.get(), gdFontGetLarge(), c.titleX, 0, c.title, c.bg == 255 ? 2 : 1);
    EXPECT_EQ(first_difference(p.get(), expected.get()), "") << c.name;
    expect_grid_at(p.info, c.gridX, 20, 100, 20);
    // Five fixed entries and three ramp colours: the title must reuse a fixed colour, not allocate
    // one.
    EXPECT_EQ(gdImageColorsTotal(p.get()), 8) << c.name;
  }
  Picture untitled(10, 2, 10, 10);
  // A null title adds nothing, whereas the empty one above still takes its 20 rows.
  addTitle(untitled.get(), &untitled.info, nullptr);
  EXPECT_EQ(first_difference(untitled.get(), untitled.expected(100, 20, 0, 0).get()), "");
}

TEST(Title, OverRowLabelsAndGridTogether) {
  Picture p(2, 2, 20, 20);
  auto names = strings({"0123456789"});  // 90 wide with the margin
  addRowLabels(p.get(), names.get(), &p.info);
  addTitle(p.get(), &p.info, "ab");
  // 20 wide over a used region 130 wide: (130 - 20) / 2 = 55.
  auto expected = p.expected(130, 60, 0, 20);
  draw_text(expected.get(), gdFontGetLarge(), 42, 20, names->strings[0]);
  draw_text(expected.get(), gdFontGetLarge(), 55, 0, "ab");
  EXPECT_EQ(first_difference(p.get(), expected.get()), "");
}

TEST(ScaleBar, ContinuousKeyAboveTheGrid) {
  Picture p(20, 2, 10, 10, false, 64);
  p.info.minval = 0;
  p.info.maxval = 10;
  // The labels come from minval and maxval. The key is narrower than the 200-wide grid, so only
  // the height grows, and the grid moves down by the key's 27 rows.
  addScaleBar(p.get(), &p.info);
  // A 162 x 27 feature; the bar at (3, 16) inside it.
  EXPECT_EQ(gdImageSX(p.get()), 200);
  EXPECT_EQ(gdImageSY(p.get()), 20 + 27);
  expect_grid_at(p.info, 0, 27, 200, 20);
  EXPECT_EQ(gdImageGetPixel(p.get(), 3, 16), 5);
  EXPECT_EQ(gdImageGetPixel(p.get(), 149, 23), 68);
  EXPECT_EQ(gdImageGetPixel(p.get(), 150, 20), 2);  // outline hugs the 64 blocks
  EXPECT_EQ(gdImageGetPixel(p.get(), 2, 15), 2);
  EXPECT_EQ(gdImageGetPixel(p.get(), 151, 20), 0);
  // "0" centred over the bar's start, "10" over its nominal end.
  auto labels = canvas(200, 13, 64);
  // Row 0 of this separate canvas matches row 3 of the picture. "10" is 12 wide, so it starts 6
  // left of the nominal end at 3 + 150.
  draw_text(labels.get(), gdFontGetSmall(), 0, 3 - 3, "0");
  draw_text(labels.get(), gdFontGetSmall(), 3 + 150 - 6, 0, "10");
  for (int y = 3; y < 15; ++y)  // the outline's top row is 15
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(gdImageGetPixel(p.get(), x, y), gdImageGetPixel(labels.get(), x, y - 3)) << x << ", " << y;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(gdImageGetPixel(p.get(), x, y), 0) << x << ", " << y;
}

TEST(ScaleBar, ManyColoursLengthenTheBar) {
  Picture p(10, 2, 10, 10, false, 200);
  p.info.minval = -1;
  p.info.maxval = 1;
  // With more colours than the nominal 150 pixels, a block still gets one pixel and the bar grows
  // to 200. The wider first label, "-1", moves the bar's start from 3 to 6.
  addScaleBar(p.get(), &p.info);
  // 200 blocks of 1 pixel; labels "-1" and "1": 6 + 200 + 3 wide, offset 6.
  EXPECT_EQ(gdImageSX(p.get()), 6 + 6 + 200 + 3);
  EXPECT_EQ(gdImageGetPixel(p.get(), 6, 20), 5);
  EXPECT_EQ(gdImageGetPixel(p.get(), 6 + 199, 20), 204);
  EXPECT_EQ(gdImageGetPixel(p.get(), 6 + 200, 20), 2);
}

using map_ptr = owned<DISCRETEMAP_T, freeDiscreteMap>;

// The stream is closed before the map is used, so the map must not depend on it. The first line is
// a header and gives no entry.
map_ptr read_map(const std::string& text) {
  FILE* stream = text_stream(text);
  map_ptr dmap(readDiscreteMap(stream));
  fclose(stream);
  return dmap;
}

// One row of values under a three-entry map; the palette has the default
// colour and one colour per entry after the fixed five.
struct DiscretePicture : Picture {
  map_ptr dmap = read_map("value\tcolour\tlabel\n1\tred\n2\tblue\tlow\n3\tgreen\n");
  owned<MATRIX_T, free_matrix> matrix;
  explicit DiscretePicture(const std::vector<double>& values)
      : Picture(static_cast<int>(values.size()), 1, 10, 10, false, 4),
        matrix(allocate_matrix(1, static_cast<int>(values.size()))) {
    for (size_t i = 0; i < values.size(); ++i) matrix->rows[0]->items[i] = values[i];
    info.discreteMap = dmap.get();
    info.matrix = matrix.get();
    // Replaces the 4 set by the base, which also counts the default colour at entry 5; the map's
    // own colours are 6 to 8.
    info.numColors = dmap->count;
  }
};

TEST(ScaleBar, DiscreteKeyIsVerticalWithTheDefaultWhenUsed) {
  // 3.9 falls under entry 3 and NaN does not call for the default, so the first case has three
  // blocks. 7 matches no entry, which adds colour 5 and the text "Other" at the bottom.
  const struct {
    const char* name;
    std::vector<double> values;
    std::vector<int> blocks;
    int width;  // 6 x the longest label + 8 + 6, and the offset 3
  } cases[] = {
      {"every value mapped", {1, 2, 3.9, NaN()}, {6, 7, 8}, 6 * 4 + 17},
      {"one value falls back", {1, 7, 2}, {6, 7, 8, 5}, 6 * 5 + 17},
  };
  for (const auto& c : cases) {
    DiscretePicture p(c.values);
    const int cols = static_cast<int>(c.values.size());
    addScaleBar(p.get(), &p.info);
    const int length = 14 * static_cast<int>(c.blocks.size());
    EXPECT_EQ(gdImageSX(p.get()), std::max(10 * cols, c.width)) << c.name;
    EXPECT_EQ(gdImageSY(p.get()), 10 + length + 6) << c.name;
    expect_grid_at(p.info, 0, length + 6, 10 * cols, 10);
    for (size_t k = 0; k < c.blocks.size(); ++k)
      EXPECT_EQ(gdImageGetPixel(p.get(), 5, 3 + 14 * static_cast<int>(k) + 7), c.blocks[k]) << c.name << k;
    EXPECT_EQ(gdImageGetPixel(p.get(), 5, 3 + length), 2) << c.name;
    // Labels start 3 pixels right of the bar, 2 above each block's top.
    auto labels = canvas(60, length + 6, 0);
    const char* texts[] = {"1", "low", "3"};
    for (int k = 0; k < 3; ++k) draw_text(labels.get(), gdFontGetSmall(), 14, 3 + 14 * k - 2, texts[k]);
    // The default's text is placed from the bar's bottom, 3 + 56 - 13 = 46, not 2 above its
    // block's top, which would be 43.
    if (c.blocks.size() == 4) draw_text(labels.get(), gdFontGetSmall(), 14, 3 + length - 13, "Other");
    // Starts at x 12 to leave the bar out, and compares drawn against background pixels rather
    // than exact palette entries.
    for (int y = 0; y < length + 6; ++y)
      for (int x = 12; x < gdImageSX(p.get()); ++x)
        ASSERT_EQ(gdImageGetPixel(p.get(), x, y) != 0, gdImageGetPixel(labels.get(), x, y) != 0)
            << c.name << " at " << x << ", " << y;
  }
}

TEST(ScaleBar, MapWithoutEntriesHasNoColoursToShow) {
  Picture p(2, 2, 10, 10, false, 1);  // just the default colour
  map_ptr dmap = read_map("header only\n");
  owned<MATRIX_T, free_matrix> matrix(allocate_matrix(2, 2));
  p.info.discreteMap = dmap.get();
  p.info.matrix = matrix.get();
  p.info.numColors = 0;
  EXPECT_EQ(fatal_text([&] { addScaleBar(p.get(), &p.info); }),
            "FATAL: Attempt to draw scalebar with no colors allocated\n\n");
}

TEST(Highlight, LightensOutlinesAndRestores) {
  Picture p(3, 2, 10, 10);
  gdImageFilledRectangle(p.get(), 10, 0, 19, 19, 6);
  int before[30][20];
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) before[x][y] = gdImageGetPixel(p.get(), x, y);
  REGION_T region{};
  // Columns 1 to 2 and rows 0 to 1 name one cell, as the stop is exclusive. The region runs from
  // (10, 1) to (19, 10), and the copy holds 19 - 10 = 9 pixels each way.
  image_ptr copy(addHighlight(p.get(), &p.info, 1, 2, 0, 1, &region));
  EXPECT_EQ(region.ulx, 10);
  EXPECT_EQ(region.uly, 1);
  EXPECT_EQ(region.lrx, 19);
  EXPECT_EQ(region.lry, 10);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(gdImageSX(copy.get()), 9);
  EXPECT_EQ(gdImageSY(copy.get()), 9);
  EXPECT_EQ(gdImageGetPixel(p.get(), 10, 1), 2);  // outline in black on white
  EXPECT_EQ(gdImageGetPixel(p.get(), 19, 10), 2);
  const int lit = gdImageGetPixel(p.get(), 14, 5);
  // Lightening averages a channel with 255: entry 6 has red 1 and blue 249, giving 128 and 252.
  EXPECT_EQ(gdImageRed(p.get(), lit), (255 + 1) / 2);
  EXPECT_EQ(gdImageBlue(p.get(), lit), (255 + 249) / 2);
  EXPECT_EQ(gdImageGetPixel(p.get(), 5, 5), before[5][5]);

  restoreRegion(p.get(), copy.get(), &region);
  for (int x = 10; x < 19; ++x)
    for (int y = 1; y < 10; ++y) {
      // Compared by colour, not by palette entry, so an equal colour under another entry passes.
      // Green is 20 throughout the ramp, so red and blue suffice.
      const int now = gdImageGetPixel(p.get(), x, y);
      ASSERT_EQ(gdImageRed(p.get(), now), gdImageRed(p.get(), before[x][y])) << x << ", " << y;
      ASSERT_EQ(gdImageBlue(p.get(), now), gdImageBlue(p.get(), before[x][y])) << x << ", " << y;
    }
}

TEST(Highlight, RangesWithoutPixelsAndNullPointersAreFatal) {
  Picture p(1, 2, 10, 10);
  REGION_T region{};
  // The image_ptr frees the copy should the call return one. Column 5 lies beyond the single
  // column; the next case has its ends reversed.
  EXPECT_EQ(fatal_text([&] { image_ptr(addHighlight(p.get(), &p.info, 0, 5, 0, 1, &region)); }),
            "FATAL: Can't highlight columns 0 to 5 and rows 0 to 1: the range covers no pixels\n");
  EXPECT_EQ(fatal_text([&] { image_ptr(addHighlight(p.get(), &p.info, 1, 0, 0, 1, &region)); }),
            "FATAL: Can't highlight columns 1 to 0 and rows 0 to 1: the range covers no pixels\n");
  image_ptr copy(addHighlight(p.get(), &p.info, 0, 0, 1, 1, &region));  // equal ends widen by one
  EXPECT_EQ(gdImageSX(copy.get()), 9);
  EXPECT_EQ(gdImageSY(copy.get()), 9);
  EXPECT_EQ(fatal_text([&] { restoreRegion(nullptr, copy.get(), &region); }), "FATAL: Can't restore: null pointer\n");
  EXPECT_EQ(fatal_text([&] { restoreRegion(p.get(), nullptr, &region); }), "FATAL: Can't restore: null pointer\n");
}

}  // namespace
