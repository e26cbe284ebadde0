/*
 * Feeds short texts to parseValuePair and parseValueSeries and checks the numbers they write
 * through the caller's pointers, along with the exact fatal messages. Outputs start at sentinels
 * such as -1 or -7, so a written value can be told from an untouched one. fatal_text runs a lambda
 * and hands back the fatal message, so a test can go on to inspect what was stored before the
 * failure.
 */
#include "foundation/cmdparse.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/test_support.h"

namespace {

struct PairCase {
  const char* text;
  const char* divider;
  double first;
  double second;
};

// A piece is read as far as it makes a number: 7abc gives 7, 5e gives 5 and a gives 0. Each
// character of the divider string splits by itself, so 1x,2 with the divider x, leaves 1 and 2.
TEST(ParseValuePair, SplitsAtRunsOfDividersAndReadsLeniently) {
  const PairCase cases[] = {
      {"4:3", ":", 4, 3},        {"::4:::3::", ":", 4, 3}, {"2.9:3", ":", 2.9, 3}, {"-5:5", ":", -5, 5},
      {"1e2:7abc", ":", 100, 7}, {"4:3:99", ":", 4, 3},    {"a:b", ":", 0, 0},     {" +.5: -2.", ":", 0.5, -2},
      {"1x,2", "x,", 1, 2},      {"3 4", " ", 3, 4},       {"5e:6e+", ":", 5, 6},
  };
  for (const PairCase& c : cases) {
    double first = -1, second = -1;
    parseValuePair(c.text, c.divider, &first, &second);
    EXPECT_DOUBLE_EQ(first, c.first) << c.text;
    EXPECT_DOUBLE_EQ(second, c.second) << c.text;
  }
}

TEST(ParseValuePair, LeavesTheCallersTextAlone) {
  char text[] = "8:9";
  double first = 0, second = 0;
  parseValuePair(text, ":", &first, &second);
  EXPECT_STREQ(text, "8:9");
}

// The values are written one at a time: first is already 5 when no second piece is found, and
// second keeps its -1.
TEST(ParseValuePair, MissingSecondValueIsFatalAfterTheFirstIsWritten) {
  double first = -1, second = -1;
  EXPECT_EQ(fatal_text([&] { parseValuePair("5", ":", &first, &second); }),
            "FATAL: Command line parser: Failed to read a second value from 5.\n");
  EXPECT_DOUBLE_EQ(first, 5);
  EXPECT_DOUBLE_EQ(second, -1);
  EXPECT_EQ(fatal_text([&] { parseValuePair("::7:", ":", &first, &second); }),
            "FATAL: Command line parser: Failed to read a second value from ::7:.\n");
}

TEST(ParseValuePair, TextWithoutAnyTokenIsFatal) {
  for (const char* text : {"", ":", "::"}) {
    double first = -1, second = -1;
    EXPECT_EQ(fatal_text([&] { parseValuePair(text, ":", &first, &second); }),
              std::string("FATAL: Command line parser: Failed to read a value from ") + text + ".\n");
    EXPECT_DOUBLE_EQ(first, -1);
  }
}

// Used as a printf format, this text would make %s and %n fetch arguments nobody passed; the
// message must show them literally.
TEST(ParseValuePair, TextIsNeverAFormat) {
  double first, second;
  EXPECT_EQ(fatal_text([&] { parseValuePair("%s%n", ":", &first, &second); }),
            "FATAL: Command line parser: Failed to read a second value from %s%n.\n");
}

struct SeriesCase {
  const char* text;
  int expected[3];
};

// Reading is integer only: 2.9 stops at the point, 1e3 at the e and 0x10 at the x, giving 2, 1 and
// 0. Values beyond int are clamped to INT_MAX or INT_MIN.
TEST(ParseValueSeries, ReadsLikeAtoiAndIgnoresExtraPieces) {
  const SeriesCase cases[] = {
      {"1:2:3", {1, 2, 3}},      {"1:2:3:4", {1, 2, 3}},      {"1::2:3", {1, 2, 3}},
      {":1:2:3:", {1, 2, 3}},    {"12x:0:0", {12, 0, 0}},     {"a:b:c", {0, 0, 0}},
      {" 7: -8:+9", {7, -8, 9}}, {"2.9:1e3:0x10", {2, 1, 0}}, {"99999999999:-99999999999:0", {INT_MAX, INT_MIN, 0}},
  };
  for (const SeriesCase& c : cases) {
    int values[3] = {-7, -7, -7};
    parseValueSeries(c.text, ":", values, 3);
    EXPECT_EQ(values[0], c.expected[0]) << c.text;
    EXPECT_EQ(values[1], c.expected[1]) << c.text;
    EXPECT_EQ(values[2], c.expected[2]) << c.text;
  }
}

TEST(ParseValueSeries, CountOfOneOrLessFillsAtMostTheFirstValue) {
  int values[2] = {-7, -7};
  parseValueSeries("4", ":", values, 1);
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(values[1], -7);
  values[0] = -7;
  parseValueSeries("4:5", ":", values, 0);
  EXPECT_EQ(values[0], -7);
}

TEST(ParseValueSeries, TooFewPiecesIsFatal) {
  for (const char* text : {"10:20", "", ":::", "5"}) {
    int values[3] = {-7, -7, -7};
    EXPECT_EQ(fatal_text([&] { parseValueSeries(text, ":", values, 3); }),
              std::string("FATAL: Command line parser: Failed to read a value from ") + text + ".\n");
  }
  // Pieces found before the failure stay in the array, so only the third element keeps its -7.
  int values[3] = {-7, -7, -7};
  fatal_text([&] { parseValueSeries("10:20", ":", values, 3); });
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], 20);
  EXPECT_EQ(values[2], -7);
}

}  // namespace
