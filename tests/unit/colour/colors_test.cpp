/*
 * Checks the path from colour text to a filled gd palette, and the messages given when a step
 * refuses its input. colour parses a text into an owned colour value, resolved turns that into
 * RGB, and ramp passes four such values to allocateColors and hands back the image. The entry
 * helpers then read the palette arrays directly, so index order is part of what is tested.
 * Failures are observed through fatal_text, which yields the fatal message, or an empty string
 * when the callable finishes normally.
 */
#include "colour/colors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using Rgb = std::array<int, 3>;

image_ptr new_image() { return image_ptr(gdImageCreate(1, 1)); }

Rgb entry(gdImagePtr img, int index) { return {img->red[index], img->green[index], img->blue[index]}; }

std::vector<Rgb> entries(gdImagePtr img, int from, int to) {
  std::vector<Rgb> result;
  for (int i = from; i < to; ++i) result.push_back(entry(img, i));
  return result;
}

colorv_ptr colour(const char* text) {
  colorv_ptr value(initColorVByName(rgbcolor));
  string2color(text, value.get());
  return value;
}

Rgb resolved(const colorV_T* value) {
  Rgb rgb;
  color2rgb(value, &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

TEST(ColourText, NamesAndTriplets) {
  struct Case {
    const char* text;
    color_T code;
    Rgb rgb;
  };
  // The triplet rows pin down how lenient parsing is: a fourth number is ignored, an empty piece
  // between two colons is skipped, trailing letters after digits are dropped, and a piece without
  // digits counts as 0. Both spellings of the grey name give the code grey, and yellow is the pale
  // 255, 255, 128.
  const Case cases[] = {
      {"white", white, {255, 255, 255}},
      {"black", black, {0, 0, 0}},
      {"red", red, {255, 0, 0}},
      {"green", green, {0, 255, 0}},
      {"blue", blue, {0, 0, 255}},
      {"cyan", cyan, {0, 255, 255}},
      {"magenta", magenta, {255, 0, 255}},
      {"yellow", yellow, {255, 255, 128}},
      {"grey", grey, {128, 128, 128}},
      {"gray", grey, {128, 128, 128}},
      {"orange", orange, {255, 128, 0}},
      {"violet", violet, {128, 0, 255}},
      {"darkred", darkred, {128, 0, 0}},
      {"darkgreen", darkgreen, {0, 128, 0}},
      {"darkblue", darkblue, {0, 0, 128}},
      {"0:0:0", rgbcolor, {0, 0, 0}},
      {"1:2:3:4", rgbcolor, {1, 2, 3}},
      {"1::2:3", rgbcolor, {1, 2, 3}},
      {"12x:0:0", rgbcolor, {12, 0, 0}},
      {"a:b:c", rgbcolor, {0, 0, 0}},
      {"255:255:255", rgbcolor, {255, 255, 255}},
      {" 9: 8 :7", rgbcolor, {9, 8, 7}},
  };
  for (const Case& c : cases) {
    colorv_ptr value = colour(c.text);
    EXPECT_EQ(value->namedcolor, c.code) << c.text;
    EXPECT_EQ(resolved(value.get()), c.rgb) << c.text;
  }
}

TEST(ColourText, NameKeepsTheTripletAndCode10IsGrey) {
  colorv_ptr value = colour("1:2:3");
  // Parsing a name changes the code but leaves the old triplet in place, so rgb may hold stale
  // numbers. Readers need color2rgb, which goes by the code first.
  string2color("red", value.get());
  EXPECT_EQ(value->namedcolor, red);
  EXPECT_EQ(value->rgb[0], 1);
  EXPECT_EQ(value->rgb[2], 3);
  colorv_ptr fresh(initColorVByName(gray));
  // A value made from a name starts with -1 in its triplet, which is outside the valid range of 0
  // to 255.
  EXPECT_EQ(fresh->rgb[0], -1);
  EXPECT_EQ(resolved(fresh.get()), (Rgb{128, 128, 128}));
}

TEST(ColourText, RejectedTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Names must match exactly, including case and blanks. A text with a colon is read as a triplet
  // instead and fails differently when fewer than three numbers are found. The "%s%d" row makes
  // sure that user text is printed as data and not used as a format. With several bad numbers the
  // first is reported, and a number too large for int is reported as 2147483647.
  const Case cases[] = {
      {"Red", "Color selection error: Illegal color selected (\"Red\" is not a valid choice)\n"},
      {" red", "Color selection error: Illegal color selected (\" red\" is not a valid choice)\n"},
      {"red ", "Color selection error: Illegal color selected (\"red \" is not a valid choice)\n"},
      {"redx", "Color selection error: Illegal color selected (\"redx\" is not a valid choice)\n"},
      {"", "Color selection error: Illegal color selected (\"\" is not a valid choice)\n"},
      {"%s%d", "Color selection error: Illegal color selected (\"%s%d\" is not a valid choice)\n"},
      {"10:20", "FATAL: Command line parser: Failed to read a value from 10:20.\n"},
      {":", "FATAL: Command line parser: Failed to read a value from :.\n"},
      {"255:255:256", "Color selection error: Invalid RGB value (256 - must be a value from 0 to 255)\n"},
      {"-1:0:0", "Color selection error: Invalid RGB value (-1 - must be a value from 0 to 255)\n"},
      {"300:400:0", "Color selection error: Invalid RGB value (300 - must be a value from 0 to 255)\n"},
      {"0:999999999999:0", "Color selection error: Invalid RGB value (2147483647 - must be a value from 0 to 255)\n"},
  };
  for (const Case& c : cases) {
    colorv_ptr value(initColorVByName(red));
    EXPECT_EQ(fatal_text([&] { string2color(c.text, value.get()); }), c.message) << c.text;
  }
}

TEST(ColourError, MessagesWithAndWithoutDetail) {
  struct Case {
    std::function<void()> raise;
    const char* message;
  };
  // The optional detail is a printf-style format whose result follows the fixed text of the code.
  // A code without a fixed text, such as 7 here, leaves just the prefix and the detail. The rows
  // with checkColor, color2rgb and checkValidRGB show that these helpers report through the same
  // messages; -1 is what gd returns when no palette entry is free.
  const Case cases[] = {
      {[] { colorError(invalid); }, "Color selection error: Illegal color selected \n"},
      {[] { colorError(nocolor, "(%d)", -1); }, "Color selection error: Could not allocate any more colors (-1)\n"},
      {[] { colorError(norange); },
       "Color selection error: Illegal color range: min and max colors must not be the same.\n"},
      {[] { colorError(toofew); }, "Color selection error: Illegal number of colors: too few.\n"},
      {[] { colorError(toomany); },
       "Color selection error: Illegal number of colors: Value must be <= 250 (one color is reserved for "
       "background) \n"},
      {[] { colorError(badrgb, "(%s)", "x"); }, "Color selection error: Invalid RGB value (x)\n"},
      {[] { colorError(static_cast<colorerrorcode_T>(7), "tail"); }, "Color selection error: tail\n"},
      {[] { checkColor(-1); }, "Color selection error: Could not allocate any more colors (-1)\n"},
      {[] {
         colorv_ptr bad(initColorVByName(static_cast<color_T>(16)));
         int r, g, b;
         color2rgb(bad.get(), &r, &g, &b);
       },
       "Color selection error: Illegal color selected \n"},
      {[] {
         colorv_ptr bad(initColorVByName(rgbcolor));
         bad->rgb[0] = 0;
         bad->rgb[1] = 256;
         bad->rgb[2] = -3;
         checkValidRGB(bad.get());
       },
       "Color selection error: Invalid RGB value (256 - must be a value from 0 to 255)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fatal_text(c.raise), c.message);
  // Index 0 is a valid palette entry, so the check must reject negative values and not zero.
  EXPECT_EQ(fatal_text([] { checkColor(0); }), "");
}

TEST(GetStepSize, DividesTheDifference) {
  // n colours have n - 1 gaps between them, so 64 colours from 0 to 255 give a step of 255 / 63,
  // about 4.05.
  EXPECT_DOUBLE_EQ(getStepSize(0, 255, 64), 255.0 / 63);
  EXPECT_DOUBLE_EQ(getStepSize(255, 0, 2), -255.0);
  // One colour would mean dividing by zero gaps; the whole difference is returned instead.
  EXPECT_DOUBLE_EQ(getStepSize(10, 30, 1), 20.0);
}

// Settings for one allocateColors call. Tests override single members with designated
// initializers, which must follow the declaration order, so reordering the members breaks those
// calls.
struct Ramp {
  const char* background = "white";
  const char* low = "blue";
  const char* high = "red";
  const char* missing = "grey";
  BOOLEAN_T black = FALSE;
  int colours = 64;
};

image_ptr ramp(const Ramp& settings) {
  image_ptr img = new_image();
  colorv_ptr background = colour(settings.background), low = colour(settings.low), high = colour(settings.high),
             missing = colour(settings.missing);
  allocateColors(img.get(), background.get(), low.get(), high.get(), missing.get(), settings.black, settings.colours);
  return img;
}

TEST(AllocateColors, DefaultRampTruncatesAfterRepeatedAddition) {
  // The step is 255 / 63, about 4.048. Blue runs 255, 250.95, 246.90 and is cut to 255, 250, 246.
  // Red should end on 255, but the rounding errors of 63 additions leave it just below, hence 254
  // in the last entry.
  image_ptr img = ramp({});
  ASSERT_EQ(img->colorsTotal, 69);
  EXPECT_EQ(entries(img.get(), 0, 5),
            (std::vector<Rgb>{{255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {128, 128, 128}}));
  EXPECT_EQ(entries(img.get(), 5, 8), (std::vector<Rgb>{{0, 0, 255}, {4, 0, 250}, {8, 0, 246}}));
  EXPECT_EQ(entries(img.get(), 66, 69), (std::vector<Rgb>{{246, 0, 8}, {250, 0, 4}, {254, 0, 0}}));
}

TEST(AllocateColors, BlackInTheMiddle) {
  // An even count gains an entry: 32 colours, black, then 32 more make 65. The expected values fit
  // a step of 255 / 31.5, about 8.095, so the lower side stops at 255 - 31 * 8.095 = 4 and the
  // upper side starts at 8.
  image_ptr img = ramp({.black = TRUE});
  ASSERT_EQ(img->colorsTotal, 70);
  EXPECT_EQ(entry(img.get(), 5), (Rgb{0, 0, 255}));
  EXPECT_EQ(entry(img.get(), 36), (Rgb{0, 0, 4}));
  EXPECT_EQ(entries(img.get(), 37, 39), (std::vector<Rgb>{{0, 0, 0}, {8, 0, 0}}));
  EXPECT_EQ(entries(img.get(), 68, 70), (std::vector<Rgb>{{250, 0, 0}, {255, 0, 0}}));

  // With an odd count the black entry is the true middle: 5 colours give a step of 255 / 2 =
  // 127.5, and both ends are met exactly.
  image_ptr odd = ramp({.low = "255:0:0", .high = "0:0:255", .black = TRUE, .colours = 5});
  ASSERT_EQ(odd->colorsTotal, 10);
  EXPECT_EQ(entries(odd.get(), 5, 10),
            (std::vector<Rgb>{{255, 0, 0}, {127, 0, 0}, {0, 0, 0}, {0, 0, 127}, {0, 0, 255}}));

  // The upper side takes 32 steps of 200 / 31.5, about 6.349, and so passes the requested 200 to
  // reach 203. In the red ramp above the same overshoot, 259, is hidden by the limit of 255.
  image_ptr overshoot = ramp({.high = "200:0:0", .black = TRUE});
  EXPECT_EQ(entry(overshoot.get(), overshoot->colorsTotal - 1), (Rgb{203, 0, 0}));
}

TEST(AllocateColors, RampSizes) {
  // 250 is the largest count accepted. With the extra black entry it gives 5 + 251 = 256, which
  // fills a gd palette completely.
  EXPECT_EQ(ramp({.black = TRUE, .colours = 250})->colorsTotal, 256);
  EXPECT_EQ(ramp({.colours = 250})->colorsTotal, 255);
  image_ptr two = ramp({.low = "10:20:30", .high = "200:100:0", .colours = 2});
  ASSERT_EQ(two->colorsTotal, 7);
  EXPECT_EQ(entries(two.get(), 5, 7), (std::vector<Rgb>{{10, 20, 30}, {200, 100, 0}}));
}

TEST(AllocateColors, RefillsAUsedPaletteFromIndexZero) {
  image_ptr img = new_image();
  // The 40 grey entries stand for an earlier use of the image. If allocation went on behind them,
  // index 0 would still hold 0, 0, 0 but index 4 would be 4, 4, 4.
  for (int i = 0; i < 40; ++i) gdImageColorAllocate(img.get(), i, i, i);
  colorv_ptr background = colour("black"), low = colour("blue"), high = colour("red"), missing = colour("cyan");
  allocateColors(img.get(), background.get(), low.get(), high.get(), missing.get(), FALSE, 3);
  EXPECT_EQ(entry(img.get(), 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(img.get(), 4), (Rgb{0, 255, 255}));
  EXPECT_EQ(entry(img.get(), 6), (Rgb{127, 0, 127}));
}

TEST(AllocateColors, RefusedRampsLeaveThePaletteAlone) {
  struct Case {
    Ramp settings;
    const char* message;
  };
  // The cases keep pointers into this string, so it has to outlive them.
  const std::string norange = "Color selection error: Illegal color range: min and max colors must not be the same.\n";
  // Equal ends are judged by their resolved RGB, so a name and a triplet with the same numbers
  // clash. The last row breaks two rules at once and shows that the range is checked before the
  // count.
  const Case cases[] = {
      {{.colours = 1}, "Color selection error: Illegal number of colors: too few.\n"},
      {{.colours = -5}, "Color selection error: Illegal number of colors: too few.\n"},
      {{.colours = 251},
       "Color selection error: Illegal number of colors: Value must be <= 250 (one color is reserved for "
       "background) \n"},
      {{.low = "red", .high = "red"}, norange.c_str()},
      {{.low = "grey", .high = "128:128:128"}, norange.c_str()},
      {{.low = "gray", .high = "grey", .colours = 1}, norange.c_str()},
  };
  for (const Case& c : cases) {
    image_ptr img = new_image();
    gdImageColorAllocate(img.get(), 1, 2, 3);
    colorv_ptr background = colour(c.settings.background), low = colour(c.settings.low), high = colour(c.settings.high),
               missing = colour(c.settings.missing);
    EXPECT_EQ(fatal_text([&] {
                allocateColors(img.get(), background.get(), low.get(), high.get(), missing.get(), c.settings.black,
                               c.settings.colours);
              }),
              c.message);
    // The refusal must come before the palette is cleared, so the entry made above is still there
    // with its values.
    EXPECT_EQ(img->colorsTotal, 1);
    EXPECT_EQ(entry(img.get(), 0), (Rgb{1, 2, 3}));
  }
}

TEST(AllocateColors, EqualEndsThroughBlackMakeTwoSides) {
  // Equal ends are accepted here because black lies between them, so the step on each side is not
  // zero.
  image_ptr img = ramp({.low = "red", .high = "red", .black = TRUE, .colours = 3});
  ASSERT_EQ(img->colorsTotal, 8);
  EXPECT_EQ(entries(img.get(), 5, 8), (std::vector<Rgb>{{255, 0, 0}, {0, 0, 0}, {255, 0, 0}}));
}

TEST(MakeColors, ClampsTheRunningValue) {
  image_ptr img = new_image();
  makeColors(img.get(), 250, 5, 300, 10, -10, 0, 3);
  // Red goes 250, 260, 270 and is held at 255; green goes 5, -5, -15 and is held at 0. Blue starts
  // at 300 and is limited in the first entry already, so the start value needs no prior check.
  EXPECT_EQ(entries(img.get(), 0, 3), (std::vector<Rgb>{{250, 5, 255}, {255, 0, 255}, {255, 0, 255}}));
}

TEST(MakeColors, FullPaletteIsFatal) {
  image_ptr img = new_image();
  // This fills the 256 entries, so the next single colour finds no free one and the -1 from gd
  // becomes a fatal error.
  makeColors(img.get(), 0, 0, 0, 1, 0, 0, gdMaxColors);
  EXPECT_EQ(fatal_text([&] { makeColors(img.get(), 0, 0, 9, 0, 0, 0, 1); }),
            "Color selection error: Could not allocate any more colors (-1)\n");
}

TEST(ChooseContrastingColor, DependsOnTheBackgroundSum) {
  struct Case {
    Rgb background;
    int expected;
  };
  // The limit lies between the sums 324 and 325: three times 108 gives 255, one more gives 0. The
  // last row also sums to 325 with very uneven parts, so the channels count equally.
  const Case cases[] = {
      {{255, 255, 255}, 0}, {{108, 108, 108}, 255}, {{108, 108, 109}, 0}, {{0, 0, 0}, 255}, {{255, 70, 0}, 0}};
  for (const Case& c : cases) {
    image_ptr img = new_image();
    gdImageColorAllocate(img.get(), c.background[0], c.background[1], c.background[2]);
    // A second, white entry shows that the answer depends on entry 0, the background, and not on
    // the latest colour.
    gdImageColorAllocate(img.get(), 255, 255, 255);
    EXPECT_EQ(chooseContrastingColor(img.get()), c.expected);
  }
  // A true-colour image has no background entry allocated; it gets the same answer as a black
  // background.
  image_ptr truecolour(gdImageCreateTrueColor(1, 1));
  EXPECT_EQ(chooseContrastingColor(truecolour.get()), 255);
}

TEST(CopyPaletteToNew, CopiesUsedEntriesOnly) {
  image_ptr src = new_image();
  gdImageColorAllocate(src.get(), 1, 2, 3);
  gdImageColorAllocate(src.get(), 4, 5, 6);
  gdImageColorAllocate(src.get(), 7, 8, 9);
  // Freeing an entry in gd marks it open without lowering colorsTotal. The copy has to keep that
  // gap, or the third colour would move to index 1 and pixels using index 2 would change colour.
  gdImageColorDeallocate(src.get(), 1);
  image_ptr dst = new_image();
  copyPaletteToNew(dst.get(), src.get());
  EXPECT_EQ(dst->colorsTotal, 3);
  EXPECT_EQ(entry(dst.get(), 0), (Rgb{1, 2, 3}));
  EXPECT_EQ(entry(dst.get(), 2), (Rgb{7, 8, 9}));
  EXPECT_FALSE(dst->open[0]);
  EXPECT_TRUE(dst->open[1]);
  // The target now has colours of its own, and copying over them is refused.
  EXPECT_EQ(fatal_text([&] { copyPaletteToNew(dst.get(), src.get()); }),
            "FATAL: Can't call copyPaletteToNew on image with allocated colors\n\n");
}

}  // namespace
