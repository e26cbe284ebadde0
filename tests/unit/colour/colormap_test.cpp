/*
 * Checks how a numbered colour map becomes the palette of a gd image. run_map parses the
 * background and missing colours, calls allocateColorMap on a 1x1 image and keeps the image, the
 * colour count written back and the ramp entries. The tests compare these with worked RGB values
 * or with map colours put through text_rgb. The ramp begins at kFirstRampIndex, behind five fixed
 * slots, so palette size and ramp length differ by 5.
 */
#include "colour/colormap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "support/test_support.h"

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;
using Rgb = std::array<int, 3>;

Rgb entry(gdImagePtr img, int index) { return {img->red[index], img->green[index], img->blue[index]}; }

std::vector<Rgb> ramp_of(gdImagePtr img) {
  std::vector<Rgb> result;
  for (int i = kFirstRampIndex; i < img->colorsTotal; ++i) result.push_back(entry(img, i));
  return result;
}

Rgb text_rgb(const char* text) {
  colorv_ptr value(initColorVByName(rgbcolor));
  string2color(text, value.get());
  Rgb rgb;
  color2rgb(value.get(), &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

struct MapRun {
  image_ptr img;
  int numColors;  // after the call
  std::vector<Rgb> ramp;
};

MapRun run_map(int map, int numColors, const char* background = "white", const char* missing = "grey") {
  image_ptr img(gdImageCreate(1, 1));
  colorv_ptr bkg(initColorVByName(rgbcolor)), miss(initColorVByName(rgbcolor));
  string2color(background, bkg.get());
  string2color(missing, miss.get());
  matrixinfo_t info{};
  info.numColors = numColors;
  allocateColorMap(img.get(), bkg.get(), miss.get(), map, &info);
  // The ramp must be read before the return statement: its braces are evaluated left to right, so
  // img would already be moved from and null by the time the third member was built.
  std::vector<Rgb> ramp = ramp_of(img.get());
  return {std::move(img), info.numColors, ramp};
}

TEST(GetColorMap, NumbersOneToFifteen) {
  EXPECT_EQ(getColorMap(1), blackbody);
  EXPECT_EQ(getColorMap(5), twocolorarray);
  EXPECT_EQ(getColorMap(15), quorinseq5);
  // A negative number is refused here, although allocateColorMap accepts -1 to -15 as a request
  // for the reversed map.
  for (int number : {0, 16, -1, INT_MIN}) {
    EXPECT_EQ(fatal_text([&] { getColorMap(number); }), "Color selection error: Illegal color selected \n") << number;
  }
}

TEST(AllocateColorMap, WorkedRamps) {
  struct Case {
    int map;
    int numColors;
    size_t rampLength;
    std::vector<Rgb> first;
    std::vector<Rgb> last;
  };
  // The lengths follow (n - 1) * s + 1 for a map of n colours, with s = numColors / n rounded up.
  // Map 1 has 5 colours: at 64, s is 13 and the ramp holds 4 * 13 + 1 = 53 entries. Map 6 has 9: s
  // is 8, giving 65, one more than was asked for.
  const Case cases[] = {
      {1, 64, 53, {{0, 0, 0}, {9, 0, 0}, {19, 0, 0}}, {{255, 255, 235}, {255, 255, 245}, {255, 255, 255}}},
      {-1, 64, 53, {{255, 255, 255}, {255, 255, 245}}, {}},
      {-1, 26, 25, {{255, 255, 255}}, {}},
      {1, 26, 25, {}, {{255, 255, 254}}},
      {2, 64, 57, {{128, 0, 0}}, {{128, 0, 255}}},
      {5, 64, 45, {{0, 255, 0}}, {{255, 0, 0}}},
      {6, 64, 65, {{179, 66, 3}}, {{73, 29, 130}}},
      {1, 250, 201, {{0, 0, 0}}, {{255, 255, 254}}},
      {2, 250, 225, {}, {}},
      {15, 250, 225, {}, {}},
  };
  for (const Case& c : cases) {
    MapRun run = run_map(c.map, c.numColors);
    SCOPED_TRACE(testing::Message() << "map " << c.map << " at " << c.numColors);
    // The size check has to stop the case on failure, because std::equal below reads as many ramp
    // entries as the expected list holds.
    ASSERT_EQ(run.ramp.size(), c.rampLength);
    EXPECT_EQ(run.img->colorsTotal, static_cast<int>(c.rampLength) + 5);
    EXPECT_EQ(run.numColors, c.numColors);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), run.ramp.begin()));
    // Comparing from the back lines the list up with the end of the ramp; an empty list matches
    // without checking anything.
    EXPECT_TRUE(std::equal(c.last.rbegin(), c.last.rend(), run.ramp.rbegin()));
  }
}

TEST(AllocateColorMap, SegmentsStartExactlyOnMapColours) {
  MapRun run = run_map(1, 64);  // 13 colours per segment
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run.ramp[static_cast<size_t>(13 * i)], text_rgb(blackbody[i])) << i;
  // Map 5 passes through its pale yellow in the middle.
  EXPECT_EQ(run_map(5, 64).ramp[22], (Rgb{255, 255, 128}));
}

TEST(AllocateColorMap, NegativeMapWalksTheColoursBackwards) {
  MapRun forward = run_map(1, 64);
  MapRun backward = run_map(-1, 64);
  std::reverse(backward.ramp.begin(), backward.ramp.end());
  EXPECT_EQ(forward.ramp, backward.ramp);
  // Walking backwards is not reversing: truncation differs at the ends.
  EXPECT_EQ(run_map(1, 26).ramp.back(), (Rgb{255, 255, 254}));
  // The reversed ramp starts on the stored white itself, while the forward one reaches it by
  // adding fractional steps and is cut to 254.
  EXPECT_EQ(run_map(-1, 26).ramp.front(), (Rgb{255, 255, 255}));
}

TEST(AllocateColorMap, FewColoursAreRaisedToTheMapLength) {
  MapRun run = run_map(6, 2);
  // Two colours cannot show a nine-colour map, so the count is raised to 9 and written back; the
  // step is then 1 and the ramp is the map itself.
  EXPECT_EQ(run.numColors, 9);
  std::vector<Rgb> expected;
  for (int i = 0; quorindiv1[i] != nullptr; ++i) expected.push_back(text_rgb(quorindiv1[i]));
  EXPECT_EQ(run.ramp, expected);
}

TEST(AllocateColorMap, FixedSlotsAndRefusedNumbers) {
  MapRun run = run_map(3, 64, "10:20:30", "cyan");
  EXPECT_EQ(entry(run.img.get(), 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(entry(run.img.get(), 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(entry(run.img.get(), 2), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(run.img.get(), 3), (Rgb{128, 128, 128}));
  EXPECT_EQ(entry(run.img.get(), 4), (Rgb{0, 255, 255}));
  // INT_MIN has no positive counterpart in int, so taking its magnitude by plain negation would
  // overflow.
  for (int map : {0, -16, 16, INT_MIN}) {
    EXPECT_EQ(fatal_text([&] { run_map(map, 64); }), "Color selection error: Illegal color selected \n") << map;
  }
}

TEST(AllocateColorMap, EveryMapFitsThePaletteBothWays) {
  for (int map = 1; map <= 15; ++map) {
    for (int sign : {1, -1}) {
      MapRun run = run_map(sign * map, 250);
      const char* const* colours = getColorMap(map);
      int length = 0;
      while (colours[length] != nullptr) ++length;
      EXPECT_LE(run.img->colorsTotal, gdMaxColors) << sign * map;
      EXPECT_EQ(run.ramp.front(), text_rgb(sign > 0 ? colours[0] : colours[length - 1])) << sign * map;
    }
  }
}

}  // namespace
