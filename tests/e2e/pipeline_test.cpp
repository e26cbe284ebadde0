// The run from data file to PNG through the real binary: palettes, cell
// colours, geometry, windows, transforms, the minimum size and the failures
// on the way. Pictures are decoded with libpng and compared pixel by pixel.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "driver/heatloom.h"
#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;
using Rgb = std::array<int, 3>;
using Rows = std::vector<std::vector<int>>;  // palette index per pixel, row by row

std::string grid() { return fixture("e2e/grid_3x4.txt"); }
std::string codes() { return fixture("e2e/codes_1x8.txt"); }
// The expectations below pin what this map gives: value 1 takes palette entry 6, value 2 entry 7,
// and a value it does not list falls back to entry 5.
std::string two_entries() { return fixture("e2e/two_entries.dmap"); }

// Brackets around each argument keep empty ones and those with spaces apart in a failure message.
std::string describe(const Args& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "] ";
  return text;
}

// The first list is taken by value, so the caller's list stays as it was. The extra words go last,
// and their order on the command line is kept.
Args with(Args args, const Args& extra) {
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The run is kept beside the decoded picture because tests also look at its standard error and
// compare its raw bytes.
struct Drawn {
  RunResult run;
  Png png;
};

// The checks are EXPECT because gtest's ASSERT macros only work in functions that return void. A
// failed run therefore still returns a Drawn, possibly with ok false, and callers must check the
// picture's or palette's size before they index into it.
Drawn draw(const Args& args) {
  Drawn d{run_heatloom(args), Png()};
  EXPECT_EQ(d.run.status, 0) << describe(args) << "\n" << d.run.err;
  d.png = decode_png(d.run.out);
  EXPECT_TRUE(d.png.ok) << describe(args) << ": " << d.png.error;
  return d;
}

// Compares every pixel; on a mismatch reports the first differing pixel and
// keeps the actual picture in the build tree.
void expect_pixels(const Drawn& d, const Rows& expected, const std::string& name) {
  const Png& png = d.png;
  int height = static_cast<int>(expected.size());
  // The first row alone gives the width, so all expected rows must have the same length.
  int width = height > 0 ? static_cast<int>(expected[0].size()) : 0;
  // The sizes are settled before any pixel is read: with a wrong size neither loop starts, and no
  // index passes the end of the picture or of the expected rows. In that case no position is
  // reported, only the two sizes.
  bool same = png.ok && png.width == width && png.height == height;
  std::string where;
  for (int y = 0; same && y < height; ++y)
    for (int x = 0; same && x < width; ++x)
      if (png.at(x, y) != expected[y][x]) {
        // Clearing the flag ends both loops, so the position reported is the first one in reading
        // order.
        same = false;
        where = "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                std::to_string(png.at(x, y)) + ", want " + std::to_string(expected[y][x]);
      }
  if (same) return;
  std::string path = std::string(HEATLOOM_OUT) + "/" + name + ".actual.png";
  // What is written is the program's raw output, not a new encoding of the decoded pixels.
  std::ofstream(path, std::ios::binary) << d.run.out;
  ADD_FAILURE() << name << ": got " << png.width << " x " << png.height << ", want " << width << " x " << height << "; "
                << where << " (picture kept in " << path << ")";
}

// The ramp arithmetic: clamp the running values, truncate, add the step.
std::vector<Rgb> ramp(Rgb from, Rgb to, int n) {
  double value[3], step[3];
  for (int i = 0; i < 3; ++i) {
    value[i] = from[i];
    // A single colour has no interval to divide by, so n = 1 is kept from dividing by zero; the
    // step is then added only after the one colour is taken, and the result is just the start
    // colour.
    step[i] = n > 1 ? (to[i] - from[i]) / static_cast<double>(n - 1) : to[i] - from[i];
  }
  std::vector<Rgb> colours;
  for (int k = 0; k < n; ++k) {
    Rgb c;
    for (int i = 0; i < 3; ++i) {
      // The running value itself is clamped, not a copy, so the next step goes on from the clamped
      // value.
      if (value[i] > 255) value[i] = 255;
      if (value[i] < 0) value[i] = 0;
      c[i] = static_cast<int>(value[i]);
      // The step is added again and again instead of multiplied by k, and the rounding errors add
      // up with it. From blue to red in 64 colours the step is 255 / 63 = 4.047...; after 63
      // additions red ends just under 255 and is cut to 254. Computing from + k * step could give
      // another last colour and break the comparison.
      value[i] += step[i];
    }
    colours.push_back(c);
  }
  return colours;
}

const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kGrey{128, 128, 128}, kRed{255, 0, 0}, kBlue{0, 0, 255};

TEST(Palette, DefaultRampInFull) {
  Drawn d = draw({"-data", grid()});
  // Entry 0 is the background, 1 to 3 are white, black and grey, and 4 is the colour of missing
  // values. The colours of the map start at 5, so the default 64 make 5 + 64 = 69 entries.
  std::vector<Rgb> want = {kWhite, kWhite, kBlack, kGrey, kGrey};
  for (const Rgb& c : ramp(kBlue, kRed, 64)) want.push_back(c);
  // This has to stop the test on a wrong size, as the loops below index up to entry 68 without a
  // check.
  ASSERT_EQ(d.png.palette.size(), 69u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(d.png.palette[i], want[i]) << "entry " << i;
  // The worked ends of the 64-colour ramp.
  const std::vector<std::pair<int, Rgb>> ends = {{5, {0, 0, 255}},  {6, {4, 0, 250}},  {7, {8, 0, 246}},
                                                 {66, {246, 0, 8}}, {67, {250, 0, 4}}, {68, {254, 0, 0}}};
  // These literals do not depend on ramp(), which repeats the arithmetic under test; a mistake
  // made in both places would still show here.
  for (const auto& [index, rgb] : ends) EXPECT_EQ(d.png.palette[index], rgb) << "entry " << index;
}

TEST(Palette, SizesAndEntries) {
  struct Case {
    Args args;
    size_t size;
    std::vector<std::pair<int, Rgb>> entries;
  };
  // Each case pins the palette's size and a few telling entries. With -b the default 64 colours
  // become 65, so that black has a place of its own in the middle: 5 to 36 fade from the minimum
  // colour, 37 is black, 38 to 69 rise to the maximum colour. An odd count such as 5 needs no
  // extra one, and the palette has 5 + 5 = 10 entries.
  const std::vector<Case> cases = {
      {{"-b"}, 70, {{5, kBlue}, {36, {0, 0, 4}}, {37, kBlack}, {38, {8, 0, 0}}, {68, {250, 0, 0}}, {69, kRed}}},
      {{"-b", "-numcolors", "5", "-mincolor", "255:0:0", "-maxcolor", "0:0:255"},
       10,
       {{5, kRed}, {6, {127, 0, 0}}, {7, kBlack}, {8, {0, 0, 127}}, {9, kBlue}}},
      {{"-numcolors", "2", "-mincolor", "green", "-maxcolor", "yellow"}, 7, {{5, {0, 255, 0}}, {6, {255, 255, 128}}}},
      {{"-bkgcolor", "black", "-missingcolor", "1:2:3"}, 69, {{0, kBlack}, {1, kWhite}, {3, kGrey}, {4, {1, 2, 3}}}},
      {{"-map", "1"}, 58, {{5, kBlack}, {6, {9, 0, 0}}, {7, {19, 0, 0}}, {55, {255, 255, 235}}, {57, kWhite}}},
      {{"-map", "-1"}, 58, {{5, kWhite}, {6, {255, 255, 245}}}},
      {{"-map", "2"}, 62, {{5, {128, 0, 0}}, {61, {128, 0, 255}}}},
      {{"-map", "1", "-numcolors", "250"}, 206, {{205, {255, 255, 254}}}},
      {{"-map", "6", "-numcolors", "2"}, 14, {{5, {179, 66, 3}}, {9, {247, 247, 247}}, {13, {73, 29, 130}}}},
      {{"-map", "3", "-bkgcolor", "black"}, 58, {{0, kBlack}, {1, kWhite}}},
      {{"-map", "3", "-b"}, 58, {{5, kRed}}},  // a preset map overrides -b
      {{"-discrete"},
       17,
       {{0, kWhite},
        {4, kGrey},
        {5, kGrey},
        {6, kRed},
        {7, kBlue},
        {8, {0, 255, 0}},
        {11, {255, 255, 128}},
        {16, {0, 128, 0}}}},
      {{"-dmap", two_entries()}, 8, {{5, kBlack}, {6, kRed}, {7, kBlue}}},
      {{"-discrete", "-dmap", two_entries(), "-missingcolor", "cyan"}, 8, {{4, {0, 255, 255}}, {5, kBlack}}},
      {{"-dmap", two_entries(), "-map", "3"}, 58, {{5, kRed}}},  // the preset map wins
  };
  for (const Case& c : cases) {
    Args args = with({"-data", codes()}, c.args);
    Drawn d = draw(args);
    EXPECT_EQ(d.png.palette.size(), c.size) << describe(args);
    for (const auto& [index, rgb] : c.entries) {
      // The wrong size has been reported above; skipping the entry avoids reading past the end of
      // a short palette.
      if (static_cast<size_t>(index) >= d.png.palette.size()) continue;
      EXPECT_EQ(d.png.palette[index], rgb) << describe(args) << "entry " << index;
    }
  }
}

TEST(Palette, IgnoredColourTextsAreNotEvenRead) {
  // The minimum and maximum colours only matter for the plain ramp.
  struct Case {
    // The first list holds a colour that must not matter, the second is the same command without
    // it; both must give the same bytes.
    Args extra, plain;
  };
  const std::vector<Case> cases = {
      {{"-map", "3", "-mincolor", "green"}, {"-map", "3"}},
      {{"-map", "3", "-maxcolor", "nonsense"}, {"-map", "3"}},
      {{"-discrete", "-mincolor", "nonsense", "-maxcolor", "red"}, {"-discrete"}},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", grid()}, c.extra);
    RunResult r = run_heatloom(args);
    EXPECT_EQ(r.status, 0) << describe(args) << r.err;
    EXPECT_TRUE(r.out == run_heatloom(with({"-data", grid()}, c.plain)).out) << describe(args);
  }
  // The same text stops the run as soon as the plain ramp needs it. Without this check the cases
  // above would also pass if the program accepted any text as a colour.
  RunResult bad = run_heatloom({"-data", grid(), "-mincolor", "nonsense"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.out.empty());
}

// grid_3x4 at one pixel per cell: 0 16 32 64 / 8 - 24 40 / 4 12 20 28.
TEST(Cells, ColourIndexOfEveryCell) {
  struct Case {
    Args args;
    Rows want;
  };
  // The index is 5 plus the value's share of the range times the number of colours, cut to a whole
  // number and held at the last entry. With -range 10:20, 16 lies 6/10 of the way: 0.6 * 64 =
  // 38.4, so 5 + 38 = 43. With -trim 10 the same 16 lies 8/24 of the way from 8 to 32: 21.3, so
  // 26. Under -map 2 the scale is still that of 64 colours (16 gives 21), and only the maximum is
  // held back to that map's last entry, 61.
  const std::vector<Case> cases = {
      // data range 0..64: index = value + 5, the maximum held at the last entry
      {{}, {{5, 21, 37, 68}, {13, 4, 29, 45}, {9, 17, 25, 33}}},
      {{"-numcolors", "32"}, {{5, 13, 21, 36}, {9, 4, 17, 25}, {7, 11, 15, 19}}},
      {{"-range", "0:128"}, {{5, 13, 21, 37}, {9, 4, 17, 25}, {7, 11, 15, 19}}},
      // outside a fixed range the values are clamped
      {{"-range", "10:20"}, {{5, 43, 68, 68}, {5, 4, 68, 68}, {5, 17, 68, 68}}},
      // contrast divides both ends: 0..32, then 0..128
      {{"-con", "2"}, {{5, 37, 68, 68}, {21, 4, 53, 68}, {13, 29, 45, 61}}},
      {{"-con", "0.5"}, {{5, 13, 21, 37}, {9, 4, 17, 25}, {7, 11, 15, 19}}},
      // -range is not divided by the contrast
      {{"-con", "2", "-range", "0:128"}, {{5, 13, 21, 37}, {9, 4, 17, 25}, {7, 11, 15, 19}}},
      // 11 values, 10 %: two dropped at each end, range 8..32
      {{"-trim", "10"}, {{5, 26, 68, 68}, {5, 4, 47, 68}, {5, 15, 37, 58}}},
      {{"-b"}, {{5, 21, 37, 69}, {13, 4, 29, 45}, {9, 17, 25, 33}}},
      {{"-map", "2"}, {{5, 21, 37, 61}, {13, 4, 29, 45}, {9, 17, 25, 33}}},
  };
  for (const Case& c : cases) {
    // One pixel per cell lets the tables above be read as the grid itself, a row of indices for
    // each row of data.
    Args args = with({"-data", grid(), "-size", "1:1"}, c.args);
    expect_pixels(draw(args), c.want, "cells" + describe(c.args));
  }
}

TEST(Cells, DiscreteLookupTruncatesTowardZero) {
  // codes_1x8: 1 2 3 - 2.9 -0.5 11 0
  struct Case {
    Args args;
    Rows want;
  };
  // The value 2.9 tells truncation from rounding: it must take the entry of 2, which is 7, where
  // rounding would look up 3 and give 8 in the built-in map. A missing value takes entry 4 here
  // too, not the map's fallback.
  const std::vector<Case> cases = {
      {{"-discrete"}, {{6, 7, 8, 4, 7, 5, 16, 5}}},
      {{"-dmap", two_entries()}, {{6, 7, 5, 4, 7, 5, 5, 5}}},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", codes(), "-size", "1:1"}, c.args);
    expect_pixels(draw(args), c.want, "discrete" + describe(c.args));
  }
}

// The visible layout with dividers: each block column shows its colour and a
// divider column on its right; the first block row shows one row more, every
// later block row starts with a divider row.
Rows divided(const Rows& cells, int xb, int yb, int divider) {
  Rows out;
  for (size_t r = 0; r < cells.size(); ++r) {
    std::vector<int> line, rule;
    for (int v : cells[r]) {
      line.insert(line.end(), xb, v);
      line.push_back(divider);
    }
    // The rule is as long as a whole line with its divider columns, so the crossings are divider
    // pixels as well.
    rule.assign(line.size(), divider);
    // Either way a row of cells adds yb + 1 lines, so the picture is rows * (yb + 1) high and
    // columns * (xb + 1) wide: 2 x 2 cells of 2:2 make 6 x 6 pixels. Only the place of the
    // additional line differs between the first row and the later ones.
    if (r == 0) {
      out.insert(out.end(), yb + 1, line);
    } else {
      out.push_back(rule);
      out.insert(out.end(), yb, line);
    }
  }
  return out;
}

Rows blocks(const Rows& cells, int xb, int yb) {
  Rows out;
  for (const auto& row : cells) {
    std::vector<int> line;
    for (int v : row) line.insert(line.end(), xb, v);
    out.insert(out.end(), yb, line);
  }
  return out;
}

TEST(Geometry, BlocksAndDividers) {
  const std::string data = write_temp_file("pipeline_2x2.txt", "c\ta\tb\nr1\t0\t64\nr2\t32\t-\n");
  // The values 0, 64 and 32 span the range 0 to 64, so they take entries 5, 68 (held at the last)
  // and 37; the missing one takes 4.
  const Rows cells = {{5, 68}, {37, 4}};
  struct Case {
    Args args;
    Rows want;
  };
  // The dividers normally use entry 3, the fixed grey. When the background is that same grey,
  // entries 0 and 3 match equally well and the lower one is expected, so the last case passes 0 as
  // the divider.
  const std::vector<Case> cases = {
      {{"-size", "2:2"}, blocks(cells, 2, 2)},
      {{"-size", "3:1"}, blocks(cells, 3, 1)},
      {{"-size", "2:2", "-d"}, divided(cells, 2, 2, 3)},
      {{"-size", "3:1", "-d"}, divided(cells, 3, 1, 3)},
      {{"-size", "1:1", "-d"}, divided(cells, 1, 1, 3)},
      // a grey background is the closest entry to grey
      {{"-size", "2:3", "-d", "-bkgcolor", "128:128:128"}, divided(cells, 2, 3, 0)},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", data}, c.args);
    expect_pixels(draw(args), c.want, "geometry" + describe(c.args));
  }
}

TEST(Geometry, EllipsesLeaveTheCornersToTheBackground) {
  const std::string data = write_temp_file("pipeline_2x2e.txt", "c\ta\tb\nr1\t0\t64\nr2\t32\t-\n");
  for (const Args& extra : {Args{}, Args{"-d"}}) {
    Args args = with({"-data", data, "-size", "11:9", "-e"}, extra);
    Drawn d = draw(args);
    // With -d each cell takes one divider pixel more in both directions, 12 x 10 instead of 11 x
    // 9.
    int w = extra.empty() ? 11 : 12, h = extra.empty() ? 9 : 10;
    // The two size checks end the test before at() could read outside a smaller picture.
    ASSERT_EQ(d.png.width, 2 * w) << describe(args);
    ASSERT_EQ(d.png.height, 2 * h) << describe(args);
    const int want[2][2] = {{5, 68}, {37, 4}};
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        int x = c * w, y = r * h + (r > 0 && !extra.empty() ? 1 : 0);
        // Two pixels stand for the shape, so the test does not fix the exact outline of the
        // ellipse: one next to the centre must have the cell's colour, and the corner of the cell
        // must be background.
        EXPECT_EQ(d.png.at(x + w / 2 - 1, y + h / 2 - 1), want[r][c]) << describe(args) << r << "," << c;
        EXPECT_EQ(d.png.at(x, y), 0) << describe(args) << r << "," << c;
      }
  }
}

TEST(Windows, RowsAndColumnsDrawn) {
  struct Case {
    Args args;
    Rows want;
  };
  // The window acts on the range as well as on what is drawn. Rows before -startrow and columns
  // outside -startcol and -numc do not count, while rows after the last one drawn still do. For g2
  // alone over 4..40, the value 8 gives 4 * 64 / 36 = 7.1, so 5 + 7 = 12. For -startcol 3 the
  // range is 20..64, and 32 gives 12 * 64 / 44 = 17.5, so 22. Starts count from 1, and a negative
  // -numr draws all rows.
  const std::vector<Case> cases = {
      {{"-numr", "2"}, {{5, 21, 37, 68}, {13, 4, 29, 45}}},
      {{"-numr", "1000"}, {{5, 21, 37, 68}, {13, 4, 29, 45}, {9, 17, 25, 33}}},
      {{"-numr", "-7"}, {{5, 21, 37, 68}, {13, 4, 29, 45}, {9, 17, 25, 33}}},
      // g2 drawn alone, the range still over g2 and g3: 4..40
      {{"-startrow", "2", "-numr", "1"}, {{12, 4, 40, 68}}},
      // the reader keeps two columns, so the range is 0..16
      {{"-numc", "2"}, {{5, 68}, {37, 4}, {21, 53}}},
      {{"-startcol", "3"}, {{22, 68}, {10, 34}, {5, 16}}},
      {{"-startrow", "2", "-startcol", "2", "-numc", "2"}, {{4, 68}, {5, 47}}},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", grid(), "-size", "1:1"}, c.args);
    expect_pixels(draw(args), c.want, "window" + describe(c.args));
  }
}

TEST(Transforms, LogarithmThenNormalisation) {
  const std::string one = write_temp_file("pipeline_pow2.txt", "c\ta\tb\tc\td\nr\t1\t2\t4\t8\n");
  const std::string two = write_temp_file("pipeline_scaled.txt", "c\ta\tb\tc\td\nr1\t1\t2\t3\t6\nr2\t10\t20\t30\t60\n");
  const std::string pow = write_temp_file("pipeline_pow2x2.txt", "c\ta\tb\tc\td\nr1\t1\t2\t4\t8\nr2\t2\t4\t8\t16\n");
  struct Case {
    std::string data;
    Args args;
    Rows want;
  };
  // In the second table r2 is ten times r1. Untransformed, r1 is squeezed into the lowest entries;
  // normalised, both rows must come out the same. Shifting and scaling a row keeps each value's
  // place between its ends, so 2 in 1 2 3 6 stays 1/5 of the way up: 12.8, cut to 12, gives entry
  // 17.
  const std::vector<Case> cases = {
      {one, {}, {{5, 14, 32, 68}}},
      {one, {"-l"}, {{5, 26, 47, 68}}},  // 0 1 2 3
      {two, {}, {{5, 6, 7, 10}, {14, 25, 36, 68}}},
      {two, {"-z"}, {{5, 17, 30, 68}, {5, 17, 30, 68}}},
      // both rows become 0 1 2 3 and 1 2 3 4, then the same normalised row;
      // normalising first would leave negative values for the logarithm
      {pow, {"-z", "-l"}, {{5, 26, 47, 68}, {5, 26, 47, 68}}},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", c.data, "-size", "1:1"}, c.args);
    Drawn d = draw(args);
    // Without discrete mapping neither transform has anything to warn about.
    EXPECT_EQ(d.run.err, "") << describe(args);
    expect_pixels(d, c.want, "transform" + describe(c.args));
  }
}

TEST(Transforms, WarnWithDiscreteMappingAndGoOn) {
  const std::string data = write_temp_file("pipeline_pow2w.txt", "c\ta\tb\tc\td\nr\t1\t2\t4\t8\n");
  const std::string log_warning =
      "Warning: log transforming a file for use with discrete mapping will probably yield undesirable results\n";
  const std::string norm_warning =
      "Warning: normalizing a file for use with discrete mapping will probably yield undesirable results\n";
  struct Case {
    Args args;
    std::string err;
  };
  // The warnings follow the order in which the transforms are applied, logarithm first, even where
  // -z stands before -l on the command line.
  const std::vector<Case> cases = {
      {{"-discrete", "-l"}, log_warning},
      {{"-discrete", "-z"}, norm_warning},
      {{"-z", "-dmap", two_entries(), "-l"}, log_warning + norm_warning},
      {{"-map", "2", "-discrete", "-l"}, log_warning},  // the flag still counts
      {{"-l"}, ""},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", data}, c.args);
    Drawn d = draw(args);
    EXPECT_EQ(d.run.err, c.err) << describe(args);
  }
  // -l with discrete mapping: 0 1 2 1 look up the built-in entries.
  const std::string small = write_temp_file("pipeline_pow2d.txt", "c\ta\tb\tc\td\nr\t1\t2\t4\t2\n");
  expect_pixels(draw({"-data", small, "-size", "1:1", "-discrete", "-l"}), {{5, 6, 7, 6}}, "discrete-log");
}

TEST(MinimumSize, CentresThePicture) {
  Drawn plain = draw({"-data", grid(), "-size", "10:10"});
  // The copying loops below count on exactly 40 x 30 pixels.
  ASSERT_EQ(plain.png.width, 40);
  ASSERT_EQ(plain.png.height, 30);
  struct Case {
    std::string minsize;
    int width, height, x, y;
  };
  // Each side grows on its own, and only if it is below the minimum: 100:10 gives 100 x 30. The
  // offset is half the surplus, cut to a whole pixel, so an odd pixel goes to the right or the
  // bottom: 43 - 40 = 3 leaves 1 on the left and 2 on the right.
  const std::vector<Case> cases = {
      {"100:100", 100, 100, 30, 35}, {"41:30", 41, 30, 0, 0}, {"43:33", 43, 33, 1, 1},
      {"100:10", 100, 30, 30, 0},    {"10:10", 40, 30, 0, 0}, {"40:31", 40, 31, 0, 0},
  };
  for (const Case& c : cases) {
    // The margin is expected to be background, entry 0, so the table starts full of it and the
    // plain picture is laid over it.
    Rows want(c.height, std::vector<int>(c.width, 0));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) want[y + c.y][x + c.x] = plain.png.at(x, y);
    Drawn d = draw({"-data", grid(), "-size", "10:10", "-minsize", c.minsize});
    // Pixels are compared as palette indices, which only mean the same colours if the palettes are
    // equal too.
    EXPECT_EQ(d.png.palette, plain.png.palette) << c.minsize;
    expect_pixels(d, want, "minsize-" + c.minsize);
  }
}

TEST(Failures, MessagesInPipelineOrder) {
  const std::string empty = write_temp_file("pipeline_empty.txt", "");
  const std::string header = write_temp_file("pipeline_header.txt", "c\ta\tb\n");
  const std::string nocols = write_temp_file("pipeline_nocols.txt", "corner\nr1\n");
  struct Case {
    Args args;
    std::string err;
  };
  // Several cases hold two mistakes, and the message expected tells which is found first: opening
  // the file, then missing rows, then the map number, then the logarithm. Missing data is worded
  // in two ways: "read" when a positive -numr or -numc asked for some, "to draw" when none was
  // given or it was 0.
  const std::vector<Case> cases = {
      {{"-data", empty, "-numr", "5"}, "FATAL: No rows read\n\n"},
      {{"-data", header, "-numr", "5", "-numc", "5"}, "FATAL: No rows read\n\n"},
      {{"-data", grid(), "-startrow", "9", "-numr", "2"}, "FATAL: No rows read\n\n"},
      {{"-data", nocols, "-numc", "5"}, "FATAL: No columns read\n\n"},
      {{"-data", empty}, "FATAL: No rows to draw: the data has no rows from -startrow on, or -numr is 0.\n"},
      {{"-data", grid(), "-startrow", "4"},
       "FATAL: No rows to draw: the data has no rows from -startrow on, or -numr is 0.\n"},
      {{"-data", grid(), "-numr", "0"},
       "FATAL: No rows to draw: the data has no rows from -startrow on, or -numr is 0.\n"},
      // a header without a tab is one field
      {{"-data", nocols},
       "FATAL: No columns to draw: the header line holds no tab between its fields; the fields of a table are "
       "separated by tabs.\n"},
      {{"-data", grid(), "-numc", "0"},
       "FATAL: No columns to draw: the header names no columns from -startcol on, or -numc is 0.\n"},
      // the map number is checked after the data has been read
      {{"-data", grid(), "-map", "16"}, "FATAL: Invalid color map: only values up to 15 are defined\n"},
      {{"-data", "/no/such/file", "-map", "16"}, "Error opening file /no/such/file.\n"},
      {{"-data", empty, "-map", "16", "-numr", "1"}, "FATAL: No rows read\n\n"},
      {{"-data", grid(), "-map", "16", "-dmap", "/no/such/map"},
       "FATAL: Invalid color map: only values up to 15 are defined\n"},
      {{"-data", grid(), "-map", "1", "-dmap", "/no/such/map"}, ""},  // no map read with a preset map
      {{"-data", grid(), "-l"}, "FATAL: Can't take the log of a non-positive value at row 0, column 0\n"},
      {{"-data", grid(), "-map", "16", "-l"}, "FATAL: Invalid color map: only values up to 15 are defined\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_heatloom(c.args);
    // An empty text marks a run that must succeed, here one whose -dmap names no file.
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << describe(c.args) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << describe(c.args);
    // The whole of standard error is compared, line ends included, so a stray additional message
    // fails the test as well.
    EXPECT_EQ(r.err, c.err) << describe(c.args);
    EXPECT_TRUE(r.out.empty()) << describe(c.args);
  }
}

// The run inside this process, with a sink for its warnings: what the sink
// receives, and the failure raised (its kind, text and errno), or a kind of
// 0 when the run drew its picture.
struct InProcess {
  std::string warnings;  // what the sink received
  std::string err;       // what went to standard error meanwhile
  int kind = 0;          // the failure's kind, 0 for none
  std::string text;      // the failure's text
  int error_number = 0;  // the failure's errno
};
InProcess run_in_process(const Args& args) {
  InProcess result;
  // The parser expects the program's name as the first word, as main receives it.
  Args words = with({"heatloom"}, args);
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so that list must neither change nor go away
  // before the run is over.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A lambda without captures converts to a plain function pointer, so the string to append to has
  // to travel as the second argument; it must outlive the run.
  const warning_sink_t sink{[](const char* text, void* to) { *static_cast<std::string*>(to) += text; },
                            &result.warnings};
  result.err = capture_stderr([&] {
    // The scope is opened outside the try block, so it is still in force while a failure is caught
    // and ends before the capture does.
    run_scope_t run(sink);
    try {
      RUN_SETTINGS_T settings;
      parse_command_line(static_cast<int>(words.size()), argv.data(), &settings);
      // The caller owns the image and has to free it. Nothing is encoded here, so the comparison
      // covers failures up to the finished drawing, not those of writing the PNG.
      gdImageDestroy(draw_picture(&settings));
    } catch (const fatal_error& failure) {
      result.kind = static_cast<int>(failure.kind);
      result.text = failure.what();
      result.error_number = failure.error_number;
    }
  });
  return result;
}

// A run's warnings and -verbose reports reach the run's sink, all of them and
// in the program's order, and nothing goes to standard error; the failure
// carries the program's whole text, the kind of what failed and its errno.
TEST(Failures, OneTypedErrorAndWarningsThroughTheRunsSink) {
  // The values of r2 are equal, so its spread is zero when -z normalises it.
  const std::string flat = write_temp_file("pipeline_flat.txt", "c\ta\tb\nr1\t1\t2\nr2\t3\t3\n");
  const std::string bad_map = write_temp_file("pipeline_bad.dmap", "value\tcolor\tlabel\n1\tnocolour\tone\n");
  struct Case {
    Args args;
    int kind;  // failure_kind, 0 for a picture
    int error_number;
  };
  const int usage = static_cast<int>(failure_kind::usage), input = static_cast<int>(failure_kind::input);
  // The texts are not spelled out here, because the real program's standard error serves as the
  // reference; only the kind and the errno are given. Of these failures just the file that cannot
  // be opened carries an errno.
  const std::vector<Case> cases = {
      {{"-data", flat, "-z", "-trim", "5", "-discrete", "-verbose", "3", "-s"}, 0, 0},
      // warnings, then the failure
      {{"-data", flat, "-z", "-trim", "5", "-discrete", "-verbose", "3", "-s", "-c"}, input, 0},
      {{"-data", flat, "-l", "-discrete"}, 0, 0},
      {{"-data", flat, "-bogus"}, usage, 0},
      {{"-data", flat, "-size", "0:3"}, usage, 0},
      {{"-data", flat, "-mincolor", "nonsense"}, usage, 0},
      {{"-data", flat, "-map", "16"}, usage, 0},
      {{"-data", "/no/such/file"}, input, ENOENT},
      {{"-data", flat, "-dmap", bad_map}, input, 0},
      {{"-data", flat, "-trim", "5", "-discrete", "-numr", "0"}, input, 0},
  };
  for (const Case& c : cases) {
    const Args args = with({}, c.args);
    // The same words go through the real binary and then through this process.
    const RunResult program = run_heatloom(args, "", nullptr, "heatloom");
    const InProcess run = run_in_process(args);
    EXPECT_EQ(run.err, "") << describe(args);
    EXPECT_EQ(run.kind, c.kind) << describe(args) << run.text;
    EXPECT_EQ(run.error_number, c.error_number) << describe(args);
    // The exit status is 1 for both kinds of failure, so the kind can only be seen in process.
    EXPECT_EQ(program.status, c.kind == 0 ? 0 : 1) << describe(args);
    // The program writes the warnings, then the failure's text.
    EXPECT_EQ(run.warnings + run.text, program.err) << describe(args);
  }
}

TEST(Failures, ColoursAreParsedBeforeTheMapNumberIsChecked) {
  // Both the colour and the map number are wrong, and the colour's message must win. A preset map
  // makes -mincolor irrelevant, but the background is still read.
  RunResult r = run_heatloom({"-data", grid(), "-map", "16", "-bkgcolor", "nonsense"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Color selection error"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

TEST(Failures, UnwritableOutput) {
  // On Linux every write to /dev/full fails as if the disk were full, so the run gets through all
  // its work and fails only when it delivers the picture.
  RunResult r = run_heatloom({"-data", grid()}, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL: Failed to write the PNG image to standard output.\n");
}

TEST(Failures, PicturesTooLargeForAnImage) {
  const std::string volcano = data_file("volcano_87x61.txt");
  struct Case {
    Args args;
    std::string err;
  };
  // The data has 61 columns and 87 rows, so cells of 100000 give 6100000 x 8700000. A width of
  // 1e300 is held at 2147483647, and the divider makes it 2147483648: times 61 that is
  // 130996502528, more than 32 bits hold, beside a height of 87 * (3 + 1) = 348. The message must
  // show these sums without overflow.
  const std::vector<Case> cases = {
      {{"-size", "100000:100000"},
       "FATAL: Image of 6100000 x 8700000 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {{"-size", "1e300:3", "-d"},
       "FATAL: Image of 130996502528 x 348 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
      {{"-minsize", "100000:100000"},
       "FATAL: Image of 100000 x 100000 pixels is too large (at most 2147483647 pixels): use smaller cells (-size), "
       "fewer rows or columns (-numr, -numc) or a smaller -minsize.\n"},
  };
  for (const Case& c : cases) {
    Args args = with({"-data", volcano}, c.args);
    RunResult r = run_heatloom(args);
    EXPECT_EQ(r.status, 1) << describe(args);
    EXPECT_EQ(r.err, c.err) << describe(args);
    EXPECT_TRUE(r.out.empty()) << describe(args);
  }
}

TEST(RealData, LineEndsDoNotChangeThePicture) {
  Drawn lf = draw({"-data", data_file("harman74_correlation_24x24.txt"), "-d", "-s", "-r", "-c", "-size", "8:8"});
  Drawn crlf =
      draw({"-data", data_file("harman74_correlation_24x24_crlf.txt"), "-d", "-s", "-r", "-c", "-size", "8:8"});
  // The raw bytes are compared, so even a carriage return kept in a row or column name would show.
  EXPECT_TRUE(lf.run.out == crlf.run.out);
  Drawn grid_only = draw({"-data", data_file("harman74_correlation_24x24.txt")});
  // Without titles or names the picture is the bare grid: 24 cells of the default 2 pixels make 48
  // on each side.
  EXPECT_EQ(grid_only.png.width, 48);
  EXPECT_EQ(grid_only.png.height, 48);
  EXPECT_EQ(grid_only.png.palette.size(), 69u);
}

}  // namespace
