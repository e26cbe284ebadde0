// The composed picture, through the real binary: where every feature lands,
// what the canvas grows to, the text colours and the colour key.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// grid_3x4.txt: 3 rows (alpha, b, gamma: width figure 6) by 4 columns (x1,
// longer, z, w: width figure 7) holding 1 to 12. descriptions.txt: two
// lines, the longer 17 characters (width figure 18).
const std::string kGrid = fixture("features/grid_3x4.txt");
const std::string kDesc = fixture("features/descriptions.txt");
const std::string kCodes = fixture("features/codes_2x3.txt");
const std::string kThreeColours = fixture("features/three_colours.map");
const std::string kNoEntries = fixture("features/no_entries.map");

// A wider title than any case's picture: 40 characters, 8 * 40 + 4 pixels.
const std::string kWideTitle = "A title wider than everything drawn here";

struct Rect {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += a + " ";
  return text;
}

// Runs a case that must succeed; on a failed expectation the picture is kept
// in the build tree for a look.
Png render(const std::vector<std::string>& args, const std::string& name) {
  RunResult r = run_heatloom(args);
  EXPECT_EQ(r.status, 0) << joined(args) << r.err;
  EXPECT_EQ(r.err, "") << joined(args);
  Png png = decode_png(r.out);
  EXPECT_TRUE(png.ok) << joined(args) << png.error;
  if (::testing::Test::HasFailure()) write_temp_file("features_" + name + ".png", r.out);
  return png;
}

// The grid's upper-left pixel holds the first cell's colour (by default the
// lowest ramp entry), its lower-right cell the last cell's (by default the
// highest), and nothing of the grid lies just outside it.
void expect_grid(const Png& png, const Rect& grid, bool dividers, const std::string& what, int first = 5,
                 int last = -1) {
  ASSERT_TRUE(grid.x >= 0 && grid.y >= 0 && grid.x + grid.w <= png.width && grid.y + grid.h <= png.height) << what;
  if (last < 0) last = static_cast<int>(png.palette.size()) - 1;
  const int right = grid.x + grid.w - 1, bottom = grid.y + grid.h - 1;
  EXPECT_EQ(png.at(grid.x, grid.y), first) << what;
  EXPECT_EQ(png.at(dividers ? right - 1 : right, bottom), last) << what;
  if (dividers) {
    EXPECT_EQ(png.at(right, bottom), 3) << what;
  }
  if (grid.x > 0) {
    EXPECT_LT(png.at(grid.x - 1, grid.y), 5) << what;
  }
  if (grid.y > 0) {
    EXPECT_LT(png.at(grid.x, grid.y - 1), 5) << what;
  }
  if (right + 1 < png.width) {
    EXPECT_LT(png.at(right + 1, bottom), 5) << what;
  }
  if (bottom + 1 < png.height) {
    EXPECT_LT(png.at(right, bottom + 1), 5) << what;
  }
}

TEST(FeatureLayout, CanvasSizeAndGridPosition) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int width, height;
    Rect grid;
    bool dividers;
  } cases[] = {
      // 16-pixel cells: a 64 x 48 grid; row names 8 * 6 + 2 wide, descriptions
      // 8 * 18 + 2, column names 8 * 7 + 4 high, the key 162 x 27 (labels 1
      // and 12), the title 8 * length + 4 by 20.
      {"nothing", {}, 64, 48, {0, 0, 64, 48}, false},
      {"row names", {"-r"}, 114, 48, {0, 0, 64, 48}, false},
      {"descriptions", {"-desctext", kDesc}, 64 + 146, 48, {0, 0, 64, 48}, false},
      {"names and descriptions", {"-r", "-desctext", kDesc}, 64 + 50 + 146, 48, {0, 0, 64, 48}, false},
      {"column names", {"-c"}, 64, 108, {0, 60, 64, 48}, false},
      {"scale bar", {"-s"}, 162, 75, {0, 27, 64, 48}, false},
      {"column names and key", {"-c", "-s"}, 162, 135, {0, 87, 64, 48}, false},
      {"title", {"-title", "Hi"}, 64, 68, {0, 20, 64, 48}, false},
      {"wide title", {"-title", kWideTitle}, 324, 68, {130, 20, 64, 48}, false},
      {"all but descriptions", {"-r", "-c", "-s", "-title", "Hi"}, 162, 155, {0, 107, 64, 48}, false},
      {"everything", {"-r", "-desctext", kDesc, "-c", "-s", "-title", "Hi"}, 260, 155, {0, 107, 64, 48}, false},
      // (260 - 324) / 2 = -32: the title sticks out 32 on both sides.
      {"everything, wide title",
       {"-r", "-desctext", kDesc, "-c", "-s", "-title", kWideTitle},
       324,
       155,
       {32, 107, 64, 48},
       false},
      // A cell size without labels needs no font.
      {"tiny cells with key and title",
       {"-size", "7:7", "-s", "-title", "x"},
       162,
       21 + 27 + 20,
       {0, 47, 28, 21},
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-data", kGrid, "-size", "16:16"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Png png = render(args, c.name);
    EXPECT_EQ(png.width, c.width) << c.name;
    EXPECT_EQ(png.height, c.height) << c.name;
    if (png.ok && png.width == c.width && png.height == c.height) expect_grid(png, c.grid, c.dividers, c.name);
  }
}

TEST(FeatureLayout, CellSizeSelectsTheLabelFont) {
  const struct {
    std::vector<std::string> args;
    int width, height;
    Rect grid;
    bool dividers;
  } cases[] = {
      // Row names: the font width * 6 + 2 right of the grid; column names: the
      // font width * 7 + 4 above it. tiny 5, small 6, large 8 pixels wide.
      {{"-size", "8:8"}, 32 + 32, 24 + 39, {0, 39, 32, 24}, false},
      {{"-size", "12:12"}, 48 + 32, 36 + 39, {0, 39, 48, 36}, false},
      {{"-size", "13:13"}, 52 + 38, 39 + 46, {0, 46, 52, 39}, false},
      {{"-size", "16:16"}, 64 + 50, 48 + 60, {0, 60, 64, 48}, false},
      {{"-size", "40:40"}, 160 + 50, 120 + 60, {0, 60, 160, 120}, false},
      // Rows follow the cell height, columns the cell width.
      {{"-size", "16:8"}, 64 + 32, 24 + 60, {0, 60, 64, 24}, false},
      // A divider adds one pixel to the pitch: 8 (tiny) and 13 (small).
      {{"-size", "7:7", "-d"}, 32 + 32, 24 + 39, {0, 39, 32, 24}, true},
      {{"-size", "12:12", "-d"}, 52 + 38, 39 + 46, {0, 46, 52, 39}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-data", kGrid, "-r", "-c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string name = joined(c.args);
    Png png = render(args, "font");
    EXPECT_EQ(png.width, c.width) << name;
    EXPECT_EQ(png.height, c.height) << name;
    if (png.ok && png.width == c.width && png.height == c.height) expect_grid(png, c.grid, c.dividers, name);
  }
}

// Every pixel outside the features is background; label and title areas
// hold only background and the text colour, and some text.
TEST(FeatureText, TextStaysInsideItsFeatureInTheContrastingColour) {
  const Rect title{71, 0, 20, 20}, key{0, 20, 162, 27}, colNames{0, 47, 64, 60}, grid{0, 107, 64, 48},
      rowNames{64, 107, 50, 48};
  const struct {
    const char* background;
    std::array<int, 3> ink;
  } cases[] = {{"white", {0, 0, 0}}, {"black", {255, 255, 255}}};
  for (const auto& c : cases) {
    Png png = render({"-data", kGrid, "-size", "16:16", "-r", "-c", "-s", "-title", "Hi", "-bkgcolor", c.background},
                     std::string("text_on_") + c.background);
    ASSERT_EQ(png.width, 162);
    ASSERT_EQ(png.height, 155);
    const std::vector<Rect> texts = {title, colNames, rowNames};
    std::vector<int> inked(texts.size(), 0);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        const int index = png.at(x, y);
        if (grid.contains(x, y) || key.contains(x, y)) continue;
        bool inText = false;
        for (size_t i = 0; i < texts.size(); ++i) {
          if (!texts[i].contains(x, y)) continue;
          inText = true;
          if (index != 0) {
            ++inked[i];
            ASSERT_EQ(png.palette[index], c.ink) << c.background << " at " << x << ", " << y;
          }
        }
        if (!inText) {
          ASSERT_EQ(index, 0) << c.background << " stray pixel at " << x << ", " << y;
        }
      }
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_GT(inked[i], 20) << c.background << " feature " << i;
    // The key's labels "1" and "12" stand above its bar, in the same colour.
    int keyInk = 0;
    for (int y = key.y + 3; y < key.y + 15; ++y)
      for (int x = 0; x < key.w; ++x)
        if (png.at(x, y) != 0) {
          ++keyInk;
          ASSERT_EQ(png.palette[png.at(x, y)], c.ink) << c.background << " key label at " << x << ", " << y;
        }
    EXPECT_GT(keyInk, 10) << c.background;
  }
}

TEST(FeatureKey, ContinuousBlocksRunInPaletteOrderInsideABlackOutline) {
  Png png = render({"-data", kGrid, "-size", "16:16", "-s"}, "continuous_key");
  ASSERT_EQ(png.width, 162);
  const int top = 16, left = 3;  // the bar's corner inside the 162 x 27 key
  std::vector<int> seen(png.palette.size(), 0);
  int previous = 5;
  for (int x = left; x < left + 147; ++x) {
    const int index = png.at(x, top + 4);
    ASSERT_GE(index, previous) << x;
    previous = index;
    seen[index]++;
  }
  for (size_t k = 5; k < png.palette.size(); ++k) EXPECT_GT(seen[k], 0) << "ramp entry " << k;
  EXPECT_EQ(png.at(left, top), 5);
  EXPECT_EQ(png.at(left + 146, top + 7), static_cast<int>(png.palette.size()) - 1);
  for (int x = left - 1; x <= left + 147; ++x) {
    EXPECT_EQ(png.at(x, top - 1), 2) << x;
    EXPECT_EQ(png.at(x, top + 8), 2) << x;
  }
  for (int y = top - 1; y <= top + 8; ++y) {
    EXPECT_EQ(png.at(left - 1, y), 2) << y;
    EXPECT_EQ(png.at(left + 147, y), 2) << y;
    EXPECT_EQ(png.at(left + 148, y), 0) << y;
  }
  EXPECT_EQ(png.palette[2], (std::array<int, 3>{0, 0, 0}));
}

TEST(FeatureKey, DiscreteKeyIsVerticalInMapOrder) {
  const struct {
    const char* name;
    std::string data;
    std::vector<std::string> map;
    std::vector<int> blocks;
    int keyWidth;
    int gridWidth, gridHeight;
    int lastCell;  // colour of the grid's lower-right cell
  } cases[] = {
      // Labels one, two, three (width figure 6): 6 * 6 + 8 + 6 + 3 wide.
      {"every value mapped", kCodes, {"-dmap", kThreeColours}, {6, 7, 8}, 53, 48, 32, 6},
      // 4 to 12 have no entry: the default block and "Other" at the bottom.
      {"values fall back", kGrid, {"-dmap", kThreeColours}, {6, 7, 8, 5}, 53, 64, 48, 5},
      // The built-in map of 11 entries; 12 falls back ("Other": 5 characters).
      {"built-in map", kGrid, {}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 5}, 47, 64, 48, 5},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-data", c.data, "-size", "16:16", "-s", "-discrete"};
    args.insert(args.end(), c.map.begin(), c.map.end());
    Png png = render(args, "discrete_key");
    const int length = 14 * static_cast<int>(c.blocks.size());
    EXPECT_EQ(png.width, std::max(c.gridWidth, c.keyWidth)) << c.name;
    ASSERT_EQ(png.height, c.gridHeight + length + 6) << c.name;
    expect_grid(png, {0, length + 6, c.gridWidth, c.gridHeight}, false, c.name, 6, c.lastCell);
    for (size_t k = 0; k < c.blocks.size(); ++k) {
      const int y = 3 + 14 * static_cast<int>(k);
      for (int dy = 0; dy < 14; ++dy) ASSERT_EQ(png.at(5, y + dy), c.blocks[k]) << c.name << " block " << k;
    }
    EXPECT_EQ(png.at(5, 2), 2) << c.name;
    EXPECT_EQ(png.at(5, 3 + length), 2) << c.name;
    EXPECT_EQ(png.at(11, 10), 2) << c.name;
    EXPECT_EQ(png.at(2, 10), 2) << c.name;
    // The first label ("one", or "1") starts 3 pixels right of the bar.
    int ink = 0;
    for (int y = 1; y < 14; ++y)
      for (int x = 12; x < 14 + 18; ++x)
        if (png.at(x, y) != 0) {
          ++ink;
          EXPECT_GE(x, 14) << c.name;
        }
    EXPECT_GT(ink, 3) << c.name;
  }
}

TEST(FeatureErrors, ReportedWithNothingOnStandardOutput) {
  const std::string rowMessage = "FATAL: Can't fit the row label text with this block size (must be at least 8)\n";
  const std::string colMessage = "FATAL: Can't fit the column label text with this block size (must be at least 8)\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-data", kGrid, "-size", "7:7", "-r"}, rowMessage},
      {{"-data", kGrid, "-size", "16:7", "-r", "-c"}, rowMessage},
      {{"-data", kGrid, "-size", "7:16", "-r", "-c"}, colMessage},
      {{"-data", kGrid, "-size", "6:6", "-d", "-c"}, colMessage},
      {{"-data", kGrid, "-size", "6:6", "-d", "-desctext", kDesc}, rowMessage},
      {{"-data", kGrid, "-discrete", "-dmap", kNoEntries, "-s"},
       "FATAL: Attempt to draw scalebar with no colors allocated\n\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_heatloom(c.args);
    EXPECT_EQ(r.status, 1) << joined(c.args);
    EXPECT_EQ(r.err, c.message) << joined(c.args);
    EXPECT_EQ(r.out, "") << joined(c.args);
  }
}

}  // namespace
