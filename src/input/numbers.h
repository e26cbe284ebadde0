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
// look like this, so these are inline and quicker than the general case.

// Reads an optional minus sign and at most 15 digits with at most one point
// (at least one digit) from the start of text[0, end). Returns where that
// stops (the first other character, or end) with *value the double strtod
// gives for the text read; null, with *value unchanged, when no such number
// starts there or it has more digits.
inline const char* scan_short_decimal(const char* text, const char* end, double* value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  bool point = false;
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit < 10) {
      if (++digits > 15) return nullptr;
      mantissa = mantissa * 10 + digit;
      decimals += point;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return nullptr;
  double result = static_cast<double>(mantissa) / kPowers[decimals];
  *value = negative ? -result : result;
  return p;
}

inline bool convert_short_decimal(const char* text, size_t length, double* value) {
  double result = 0.0;
  if (scan_short_decimal(text, text + length, &result) != text + length) return false;
  *value = result;
  return true;
}

inline bool convert_decimal(const char* text, size_t length, double* value) {
  return convert_short_decimal(text, length, value) || convert_long_decimal(text, length, value);
}
