// Decimal text to double without strtod for the forms data files use.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts text[0, length) when all of it is a decimal number: an optional
// minus sign, digits with at most one point (at least one digit), and an
// optional exponent (e or E, optional sign, digits). Stores the double strtod
// gives for the same text and returns true. Returns false and leaves *value
// alone for anything else (a plus sign, blanks, hexadecimal, inf, nan, text
// after the number) and for results that overflow or underflow: the caller
// leaves those to strtod.
inline bool convert_decimal(const char* text, size_t length, double* value);

// The general case of convert_decimal: any digit count, an exponent.
bool convert_long_decimal(const char* text, size_t length, double* value);

// At most 15 digits and no exponent: the digits form an integer below 2^53
// and one division by an exact power of ten rounds correctly. Most fields
// look like this, so it is inline and quicker than the general case.
inline bool convert_short_decimal(const char* text, size_t length, double* value) {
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
    if (c >= '0' && c <= '9') {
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

inline bool convert_decimal(const char* text, size_t length, double* value) {
  return convert_short_decimal(text, length, value) || convert_long_decimal(text, length, value);
}
