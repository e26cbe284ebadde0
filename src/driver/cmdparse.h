// Splitting command-line values such as 4:3 at a divider character.
#pragma once

// firstVal and secondVal receive the first two tokens of command (split at
// runs of divider characters), read as lenient reals. Fatal without them.
void parseValuePair(const char* command, const char* divider, double* firstVal, double* secondVal);
// values[0 .. maxToRead-1] receive the first tokens, read as lenient
// integers. Fatal when a token is missing.
void parseValueSeries(const char* command, const char* divider, int* values, int maxToRead);
