// Tables whose values are all finite but lie further apart than the largest
// double, through the real binary: each cell takes the colour its value takes
// on a range of the same shape that fits (+-DBL_MAX that of -1 .. 1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// A table of one row holding the values given, as text.
std::string one_row(const std::string& name, const std::vector<std::string>& values) {
  std::string header = "corner", row = "r";
  for (size_t c = 0; c < values.size(); ++c) {
    header += "\tc" + std::to_string(c + 1);
    row += "\t" + values[c];
  }
  return write_temp_file(name, header + "\n" + row + "\n");
}

std::vector<int> first_row(const Png& png) {
  std::vector<int> indices;
  for (int x = 0; x < png.width; ++x) indices.push_back(png.at(x, 0));
  return indices;
}

Args with(Args args, const Args& extra) {
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(WideRanges, CellsTakeTheColoursOfARangeThatFits) {
  struct Case {
    const char* what;
    std::vector<std::string> wide, fitting;  // the same cells on the two ranges
    Args wideArgs, fittingArgs;
    std::vector<int> want;  // 64 ramp colours: indices 5 to 68
  };
  const Case cases[] = {
      {"data range of +-DBL_MAX",
       {"1.7976931348623157e308", "-1.7976931348623157e308", "0", "8.988465674311579e307", "-8.988465674311579e307",
        "-"},
       {"1", "-1", "0", "0.5", "-0.5", "-"},
       {},
       {},
       {68, 5, 37, 53, 21, 4}},
      {"-range -1e308:1e308, the largest doubles clamped",
       {"1.7976931348623157e308", "-1.7976931348623157e308", "0", "6e307", "-1e308", "1e308"},
       {"2", "-2", "0", "0.6", "-1", "1"},
       {"-range", "-1e308:1e308"},
       {"-range", "-1:1"},
       {68, 5, 37, 56, 5, 68}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const Args base = {"-size", "1:1"};
    RunResult wide =
        run_heatloom(with(with({"-data", one_row("wide_" + std::to_string(n) + ".txt", c.wide)}, base), c.wideArgs));
    RunResult fitting = run_heatloom(
        with(with({"-data", one_row("fitting_" + std::to_string(n) + ".txt", c.fitting)}, base), c.fittingArgs));
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.err, "");
    const Png png = decode_png(wide.out);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.palette.size(), 69u);
    EXPECT_EQ(first_row(png), c.want);
    EXPECT_EQ(png_difference(wide.out, fitting.out), "");
  }
}

// -z on rows whose mean, distances from it or sum of squares exceed the
// doubles: the picture of the rows scaled by 2^-1000, whose z-scores are the
// same. A row of equal values keeps its warning.
TEST(WideRanges, RowsOfVastValuesNormalise) {
  const std::vector<std::vector<std::string>> rows = {
      {"sum", "1.7e308", "1.7e308", "1.6e308"},
      {"squares", "1e308", "-1e308", "0"},
      {"distances", "1.7e308", "-1.7e308", "-1.7e308"},
      {"equal", "1.5e308", "1.5e308", "1.5e308"},
      {"plain", "1", "2", "3"},
  };
  const std::vector<std::vector<std::string>> scaledRows = {
      {"sum", "15865481.51455472", "15865481.51455472", "14932217.896051502"},
      {"squares", "9332636.185032189", "-9332636.185032189", "0"},
      {"distances", "15865481.51455472", "-15865481.51455472", "-15865481.51455472"},
      {"equal", "13998954.277548283", "13998954.277548283", "13998954.277548283"},
      {"plain", "1", "2", "3"},
  };
  auto table = [](const std::string& name, const std::vector<std::vector<std::string>>& lines) {
    std::string text = "corner\ta\tb\tc\n";
    for (const auto& line : lines) {
      for (size_t f = 0; f < line.size(); ++f) text += (f == 0 ? "" : "\t") + line[f];
      text += "\n";
    }
    return write_temp_file(name, text);
  };
  const std::string vast = table("vast_rows.txt", rows);
  const std::string scaled = table("vast_rows_scaled.txt", scaledRows);
  RunResult drawn = run_heatloom({"-data", vast, "-z", "-size", "1:1"});
  RunResult want = run_heatloom({"-data", scaled, "-z", "-size", "1:1"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "Warning: variance of zero.\n");
  EXPECT_EQ(drawn.err, want.err);
  EXPECT_EQ(png_difference(drawn.out, want.out), "");
  const Png png = decode_png(drawn.out);
  ASSERT_TRUE(png.ok) << png.error;
  for (int y = 0; y < png.height; ++y)
    for (int x = 0; x < png.width; ++x) EXPECT_NE(png.at(x, y), 4) << "missing cell at (" << x << ", " << y << ")";
}

// The key's labels and the range reported: the ends as they are, no
// infinity; a contrast that takes the ends themselves beyond the doubles is
// still refused.
TEST(WideRanges, KeyReportAndEndsBeyondTheDoubles) {
  const std::string data = one_row("wide_key.txt", {"1.7976931348623157e308", "-1.7976931348623157e308", "0", "1e300"});
  RunResult keyed = run_heatloom({"-data", data, "-size", "8:8", "-s", "-verbose", "3"});
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  EXPECT_TRUE(decode_png(keyed.out).ok);
  EXPECT_EQ(keyed.err.find("inf"), std::string::npos) << keyed.err;
  EXPECT_NE(keyed.err.find("Minimum value is -179769313486231570"), std::string::npos) << keyed.err;

  RunResult refused = run_heatloom({"-data", data, "-con", "0.5"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "FATAL: The value range -inf to inf cannot be drawn: it is not finite (check -range and -con).\n");
}

}  // namespace
