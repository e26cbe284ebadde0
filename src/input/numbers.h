// Decimal text to double without strtod for the forms data files use.
#pragma once

#include <cstddef>

// Converts text[0, length) when all of it is a decimal number: an optional
// minus sign, digits with at most one point (at least one digit), and an
// optional exponent (e or E, optional sign, digits). Stores the double strtod
// gives for the same text and returns true. Returns false and leaves *value
// alone for anything else (a plus sign, blanks, hexadecimal, inf, nan, text
// after the number) and for results that overflow or underflow: the caller
// leaves those to strtod.
bool convert_decimal(const char* text, size_t length, double* value);
