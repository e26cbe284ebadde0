#include "input/numbers.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At most 15 digits and no exponent: the digits form an integer below 2^53
// and one division by an exact power of ten rounds correctly. Short decimals
// are most fields, and this is quicker than the general conversion.
bool convert_short_decimal(const char* text, size_t length, double* value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  bool negative = length > 0 && text[0] == '-';
  if (negative) i = 1;
  uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  bool point = false;
  for (; i < length; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      decimals += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  double result = static_cast<double>(mantissa) / kPowers[decimals];
  *value = negative ? -result : result;
  return true;
}

}  // namespace

bool convert_decimal(const char* text, size_t length, double* value) {
  if (convert_short_decimal(text, length, value)) return true;
  // std::from_chars rounds correctly, as strtod does, but it also reads inf
  // and nan, which stay with strtod; it reads no plus sign, blanks or
  // hexadecimal.
  const char* end = text + length;
  const char* p = text;
  if (p < end && *p == '-') ++p;
  if (p == end || !(is_digit(*p) || *p == '.')) return false;
  double result = 0.0;
  std::from_chars_result read = std::from_chars(text, end, result, std::chars_format::general);
  if (read.ec != std::errc() || read.ptr != end) return false;
  *value = result;
  return true;
}
