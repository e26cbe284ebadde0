/*
 * Tests convert_decimal, a number parser that may refuse a text but must agree with strtod to the
 * last bit when it accepts one. The shared helper expect_as_strtod checks that agreement and
 * passes a refusal as long as the output is untouched. Hand-picked hard cases and random decimals
 * go through the helper alone; a separate table fixes which forms have to be accepted or refused.
 */
#include "input/numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// convert_decimal must give strtod's double bit for bit whenever it takes
// the text; it must take the plain forms and leave the rest to strtod.
void expect_as_strtod(const std::string& text) {
  // A marker value: a refusal must leave it as it is, so that a caller can fall back to strtod
  // without cleaning up.
  double value = 12345.0;
  if (!convert_decimal(text.data(), text.size(), &value)) {
    EXPECT_EQ(value, 12345.0) << "refused text changed the value: " << text;
    return;
  }
  char* end = nullptr;
  double expected = strtod(text.c_str(), &end);
  // Accepting text that strtod would read only in part would turn malformed fields into numbers.
  EXPECT_EQ(static_cast<size_t>(end - text.c_str()), text.size()) << "strtod stops early in " << text;
  // Compares bytes because == treats 0.0 and -0.0 as equal, which would hide a lost sign.
  EXPECT_EQ(memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " vs " << expected;
}

TEST(ConvertDecimal, HardCasesMatchStrtod) {
  // Chosen around rounding borders. 9007199254740993 lies midway between ...992 and ...994 and
  // goes to the even ...992, while the same number with a tiny fraction added must go up to
  // ...994. Likewise 2.4703282292062327e-324 is just under half the smallest double and gives 0,
  // whereas ...328e-324 gives that smallest double.
  const std::string cases[] = {"0",
                               "-0",
                               "0.0",
                               "-0.0",
                               "00000000000000012.5",
                               ".5",
                               "5.",
                               "-.5",
                               "1e5",
                               "1E5",
                               "1e+5",
                               "1e-5",
                               "-1.5e-3",
                               "123456789012345",
                               "1234567890123456",
                               "12345678901234567890123456789",
                               "9007199254740992",
                               "9007199254740993",  // halfway between two doubles: ties to even
                               "9007199254740993.000000000000000000001",
                               "2.2250738585072014e-308",
                               "2.2250738585072011e-308",
                               "4.9406564584124654e-324",
                               "2.4703282292062327e-324",
                               "2.4703282292062328e-324",
                               "1e-320",
                               "1.7976931348623157e308",
                               "1.7976931348623158e308",
                               "0.1000000000000000055511151231257827021181583404541015625",  // 0.1 exactly
                               "0.30000000000000001665334536938156",
                               "7.2057594037927933e16",
                               "3.0517578125e-05",
                               "1e23",
                               "8.589973e9",
                               "0.000000000000000000000000000000000000000000001e45",
                               "1" + std::string(400, '0') + "e-400",
                               "1e0000000000000000000000000000000001",
                               "-123.456e-78"};
  for (const std::string& text : cases) expect_as_strtod(text);
}

// Refused does not mean invalid: strtod reads "+1", "0x10" and "inf", and those are left to it. So
// are results out of range, such as 1e999 and 1e-999.
TEST(ConvertDecimal, TakesPlainFormsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"1", true},
      {"-0", true},
      {".5", true},
      {"5.", true},
      {"-1.25e-3", true},
      {"1E300", true},
      {std::string(30, '9') + ".5", true},
      {"+1", false},
      {"+.5e-3", false},
      {" 1", false},
      {"1 ", false},
      {"1x", false},
      {"1e", false},
      {"1e+", false},
      {"1e-", false},
      {"1.2.3", false},
      {".", false},
      {"-", false},
      {"", false},
      {"-.", false},
      {"e5", false},
      {"0x10", false},
      {"0x1p3", false},
      {"inf", false},
      {"-inf", false},
      {"infinity", false},
      {"nan", false},
      {"-nan", false},
      {"NaN", false},
      {"1e999", false},
      {"-1e999", false},
      {"1e-999", false},
      {"1\t2", false},
      {"--1", false},
      {"1e5.5", false},
      {"1,5", false},
  };
  for (const Case& c : cases) {
    double value = 0.0;
    EXPECT_EQ(convert_decimal(c.text.data(), c.text.size(), &value), c.taken) << c.text;
    // The table settles only whether a text is taken; this adds that a taken one has the right
    // value and a refused one leaves the output alone.
    expect_as_strtod(c.text);
  }
}

TEST(ConvertDecimal, RandomDecimalsMatchStrtod) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  auto digits = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    std::string mantissa = digits(1 + random() % 25);
    // Ranges from 0 to size + 1, where the last value means no point at all. For "123", 0 gives
    // ".123", 3 gives "123." and 4 leaves "123".
    size_t point = random() % (mantissa.size() + 2);
    if (point <= mantissa.size()) mantissa.insert(point, ".");
    text += mantissa;
    if (random() % 2) {
      text += random() % 2 ? "e" : "E";
      int sign = static_cast<int>(random() % 3);
      if (sign == 1) text += "-";
      if (sign == 2) text += "+";
      // Exponents reach 339 in both directions, past the range of a double, so overflow and
      // results near or at zero turn up too.
      text += std::to_string(random() % 340);
    }
    // Refusals pass here, as some of these texts are out of range.
    expect_as_strtod(text);
  }
}

}  // namespace
