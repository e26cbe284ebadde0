#include "input/numbers.h"

#include <charconv>
#include <system_error>

bool convert_long_decimal(const char* text, size_t length, double* value) {
  // std::from_chars rounds correctly, as strtod does, but it also reads inf
  // and nan, which stay with strtod; it reads no plus sign, blanks or
  // hexadecimal.
  const char* end = text + length;
  const char* p = text;
  if (p < end && *p == '-') ++p;
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  double result = 0.0;
  std::from_chars_result read = std::from_chars(text, end, result, std::chars_format::general);
  if (read.ec != std::errc() || read.ptr != end) return false;
  *value = result;
  return true;
}
