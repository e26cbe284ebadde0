// Splitting command-line values such as 4:3 at a divider character.
#pragma once

// firstVal and secondVal receive the first two tokens of command (split at
// runs of divider characters; command itself is not changed), read as lenient
// reals. Fatal without a token, or without a second one (firstVal is written).
void parseValuePair(const char* command, const char* divider, double* firstVal, double* secondVal);
// values[0 .. maxToRead-1] receive the first tokens, read as lenient
// integers (saturating at the int range); extra tokens are ignored. Fatal when
// the text holds no token or fewer than maxToRead.
void parseValueSeries(const char* command, const char* divider, int* values, int maxToRead);
