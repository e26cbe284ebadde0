/*
 * Tests how a block of text lines is measured and drawn with the gd library's built-in fonts. Font
 * lookup and measuring are checked against tables of expected values. Drawing is checked by
 * comparing two canvases: stringlist2image paints one, and draw_text fills the other at
 * coordinates worked out by hand. Canvases and string lists sit in owning pointers that release
 * them at the end of the scope. The global verbosity outlives a test, so a test that changes it
 * saves the old value and puts it back.
 */
#include "image/textblock.h"

#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_support.h"
#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using list_ptr = owned<STRING_LIST_T, free_string_list>;

// A canvas with the five fixed palette entries: background, white, black,
// grey, missing grey.
image_ptr canvas(int width, int height, int bg_r = 255, int bg_g = 255, int bg_b = 255) {
  return palette_canvas(width, height, {bg_r, bg_g, bg_b});
}

// The list has to keep the order of texts, as the drawing tests rely on it: the first string is
// the top line, or the leftmost column when vertical.
list_ptr strings(const std::vector<std::string>& texts) {
  list_ptr list(new_string_list());
  for (const auto& text : texts) add_string(text.c_str(), list.get());
  return list;
}

// Lookup is case-sensitive and neither trims nor completes: "Tiny", "large " and "smal" must find
// nothing, and an empty or null name gives null too.
TEST(ChooseFont, ExactNamesOnly) {
  const struct {
    const char* name;
    gdFontPtr font;
  } cases[] = {
      {"tiny", gdFontGetTiny()},   {"small", gdFontGetSmall()}, {"medium", gdFontGetMediumBold()},
      {"large", gdFontGetLarge()}, {"giant", gdFontGetGiant()}, {"Tiny", nullptr},
      {"smal", nullptr},           {"large ", nullptr},         {"", nullptr},
      {nullptr, nullptr},
  };
  // Streaming a null char pointer is undefined, so the message puts a word in its place.
  for (const auto& c : cases) EXPECT_EQ(chooseFont(c.name), c.font) << (c.name ? c.name : "null");
}

// Along the text a side is figure * character width + 2 * padding; across it, lines * (character
// height + linespacing) + 2 * padding. With the small font's 6 by 13 cells the first case gives 4
// * 6 + 4 = 28 and 3 * (13 + 1) + 4 = 46. Vertical text swaps the two sides.
TEST(CalcTextDimensions, MeasuresWithTheListsWidthFigure) {
  const struct {
    std::vector<std::string> texts;
    // Held to the range of the list: 10 on three strings measures three lines, and -1 measures
    // none, which leaves just the padding, 2 * 2 = 4.
    int numtodo;
    BOOLEAN_T vertical;
    gdFontPtr font;
    int padding, linespacing, width, height;
  } cases[] = {
      // Lengths 1, 2, 3 give the width figure 4.
      {{"a", "bb", "ccc"}, 3, FALSE, gdFontGetSmall(), 2, 1, 28, 46},
      {{"a", "bb", "ccc"}, 3, TRUE, gdFontGetSmall(), 2, 1, 46, 28},
      // Fewer lines than strings: the width still covers the whole list.
      {{"a", "bb", "ccc"}, 1, FALSE, gdFontGetSmall(), 2, 1, 28, 18},
      {{"a", "bb", "ccc"}, 10, FALSE, gdFontGetSmall(), 2, 1, 28, 46},
      {{"a", "bb", "ccc"}, -1, FALSE, gdFontGetSmall(), 2, 1, 28, 4},
      // An empty list has the width figure 2 and no lines.
      {{}, 5, FALSE, gdFontGetLarge(), 3, 7, 22, 6},
      // A tab counts as one character of the figure.
      {{"a\t\tb"}, 1, FALSE, gdFontGetTiny(), 0, 4, 25, 12},
  };
  for (const auto& c : cases) {
    auto list = strings(c.texts);
    // No case expects -1, so an output that is left unwritten shows up as a failure.
    int width = -1, height = -1;
    calcTextDimensions(list.get(), c.numtodo, c.vertical, c.padding, c.linespacing, c.font, &width, &height);
    EXPECT_EQ(width, c.width) << c.texts.size() << " strings, numtodo " << c.numtodo;
    EXPECT_EQ(height, c.height) << c.texts.size() << " strings, numtodo " << c.numtodo;
  }
}

TEST(CalcTextDimensions, WarnsAboveFortyThousandPixelsFromVerbosityTwo) {
  const std::string warning =
      "Warning: Image is larger than 40000 pixels wide and/or high. It may not display properly in some web "
      "browsers\n";
  // One line of the tiny font, whose cells are 5 by 8, takes 8 + linespacing pixels: 8 + 39993 =
  // 40001 is the smallest size that warns.
  auto list = strings({"x"});
  const int saved = verbosity;
  const struct {
    int verbosity, linespacing, padding;
    std::string expected;
  } cases[] = {
      {2, 40001 - 8, 0, warning},  // one pixel too high
      {1, 40001 - 8, 0, ""},       // ... but quiet
      {2, 40000 - 8, 0, ""},       // exactly the limit
      {3, 0, 19996, warning},      // 2 * 5 + 2 * 19996 = 40002 wide (and high)
  };
  for (const auto& c : cases) {
    verbosity = c.verbosity;
    int width = 0, height = 0;
    // The whole of stderr is compared, so an empty expected text also proves that nothing was
    // printed.
    EXPECT_EQ(capture_stderr([&] {
                calcTextDimensions(list.get(), 1, TRUE, c.padding, c.linespacing, gdFontGetTiny(), &width, &height);
              }),
              c.expected)
        << "verbosity " << c.verbosity << ", linespacing " << c.linespacing;
  }
  verbosity = saved;
}

TEST(CalcTextDimensions, SideBeyondTheIntRangeIsFatal) {
  auto list = strings({"x", "y"});
  int width = 0, height = 0;
  const int saved = verbosity;
  // Keeps the size warning out of the captured text. The side is 2 * (16 + 2147483000) =
  // 4294966032, above the int limit of 2147483647, so it must be summed in a wider type for the
  // message to show it correctly.
  verbosity = 0;
  EXPECT_EQ(
      fatal_text([&] { calcTextDimensions(list.get(), 2, FALSE, 0, 2147483000, gdFontGetLarge(), &width, &height); }),
      "FATAL: Memory exhausted.  Cannot make a text block 4294966032 pixels long.\n");
  verbosity = saved;
}

TEST(StringList2Image, HorizontalLinesAndTabGaps) {
  gdFontPtr small = gdFontGetSmall();
  auto list = strings({"a\t\tb", "\tcd\t", "e"});
  auto img = canvas(60, 60);
  stringlist2image(img.get(), list.get(), 2, FALSE, 2, 3, 0, 5, small);
  // A run of tabs is a one-character gap: b starts at 2 + 2 * 6 = 14.
  // Leading and trailing tabs give no gap; the third line is not drawn.
  auto expected = canvas(60, 60);
  draw_text(expected.get(), small, 2, 5, "a", 2);
  draw_text(expected.get(), small, 14, 5, "b", 2);
  // Lines are 13 + 3 = 16 pixels apart. Padding moves the text along its reading direction alone:
  // x starts at 0 + 2, while y starts at 5 exactly.
  draw_text(expected.get(), small, 2, 5 + 16, "cd", 2);
  EXPECT_EQ(first_difference(img.get(), expected.get()), "");
  EXPECT_EQ(gdImageColorsTotal(img.get()), 5);
}

TEST(StringList2Image, VerticalColumnsShareTheirBottomLine) {
  gdFontPtr tiny = gdFontGetTiny();
  auto list = strings({"abc", "d\te"});  // width figure 4: block height 5 * 4 + 2 * 2 = 24
  auto img = canvas(50, 50);
  stringlist2image(img.get(), list.get(), 5, TRUE, 2, 3, 10, 4, tiny);
  auto expected = canvas(50, 50);
  // Vertical text runs upwards, so it starts at the block's lower edge less the padding: y = 26.
  const int bottom = 4 + 24 - 2;
  draw_text(expected.get(), tiny, 10, bottom, "abc", 2, true);
  draw_text(expected.get(), tiny, 10 + 11, bottom, "d", 2, true);
  // Columns are 8 + 3 = 11 pixels apart. "e" stands two cells above the bottom, one for "d" and
  // one for the tab gap: 2 * 5 = 10.
  draw_text(expected.get(), tiny, 10 + 11, bottom - 10, "e", 2, true);
  EXPECT_EQ(first_difference(img.get(), expected.get()), "");
}

TEST(StringList2Image, TextContrastsWithTheBackgroundWithoutAllocating) {
  const struct {
    // Palette index of the expected text colour: 1 is white, 2 is black. The choice turns on the
    // sum of the three components, so 325 already gets black text.
    int r, g, b, ink;
  } cases[] = {
      {255, 255, 255, 2},  // black on white
      {0, 0, 0, 1},        // white on black (the first exact white)
      {108, 108, 108, 1},  // sum 324 is still dark
      {108, 108, 109, 2},
  };
  for (const auto& c : cases) {
    auto img = canvas(20, 20, c.r, c.g, c.b);
    auto list = strings({"W"});
    stringlist2image(img.get(), list.get(), 1, FALSE, 0, 0, 0, 0, gdFontGetLarge());
    int inked = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const int pixel = gdImageGetPixel(img.get(), x, y);
        // Index 0 is the background entry, so whatever else is found was drawn as text.
        if (pixel != 0) {
          EXPECT_EQ(pixel, c.ink);
          ++inked;
        }
      }
    // Without this the colour check above would pass on a canvas where nothing was drawn.
    EXPECT_GT(inked, 10) << c.r << ":" << c.g << ":" << c.b;
    EXPECT_EQ(gdImageColorsTotal(img.get()), 5);
  }
}

TEST(StringList2Image, EmptyListAndTextOffTheCanvasDrawNothingHarmful) {
  auto empty = strings({});
  auto img = canvas(10, 10);
  stringlist2image(img.get(), empty.get(), 3, FALSE, 2, 0, 0, 0, gdFontGetSmall());
  auto blank = canvas(10, 10);
  EXPECT_EQ(first_difference(img.get(), blank.get()), "");
  // libgd clips what falls outside.
  auto list = strings({"far away", "and more"});
  stringlist2image(img.get(), list.get(), 2, TRUE, 2, 0, -2147483000, 2147483000, gdFontGetSmall());
  // The second line would sit at 2147483640 + 13, which an int cannot hold; it must still leave
  // the canvas blank.
  stringlist2image(img.get(), list.get(), 2, FALSE, 2, 0, 2147483000, 2147483640, gdFontGetSmall());
  EXPECT_EQ(first_difference(img.get(), blank.get()), "");
}

}  // namespace
