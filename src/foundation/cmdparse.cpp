/*
 * Turns a command-line value such as 4:3 into numbers. The text is split into all its tokens
 * first; the entry points then convert them in order straight into the caller's variables, so a
 * value already written stays when a later token turns out to be missing.
 */
#include "foundation/cmdparse.h"

#include <string>
#include <string_view>
#include <vector>

#include "foundation/utils.h"

namespace {

// The tokens of text between runs of divider characters; leading, trailing
// and repeated dividers give no empty tokens.
std::vector<std::string> tokens(const char* text, const char* divider) {
  token_cursor_t cursor{text != nullptr ? text : ""};
  const std::string_view cuts = divider != nullptr ? divider : "";
  std::vector<std::string> result;
  std::string_view token;
  while (next_token(&cursor, cuts, &token)) result.emplace_back(token);
  return result;
}

// Keeps a null command out of %s, where printing it would be undefined.
const char* shown(const char* command) { return command != nullptr ? command : ""; }

}  // namespace

void parseValuePair(const char* command, const char* divider, double* firstVal, double* secondVal) {
  std::vector<std::string> parts = tokens(command, divider);
  if (parts.empty()) die_usage("Command line parser: Failed to read a value from %s.", shown(command));
  *firstVal = lenient_double(parts[0].c_str());
  if (parts.size() < 2) die_usage("Command line parser: Failed to read a second value from %s.", shown(command));
  *secondVal = lenient_double(parts[1].c_str());
}

void parseValueSeries(const char* command, const char* divider, int* values, int maxToRead) {
  std::vector<std::string> parts = tokens(command, divider);
  if (parts.empty()) die_usage("Command line parser: Failed to read a value from %s.", shown(command));
  // A count below 1 leaves the caller's array alone: it may hold nothing.
  if (maxToRead < 1) return;
  values[0] = lenient_int(parts[0].c_str());
  for (int index = 1; index < maxToRead; ++index) {
    // Checked one token at a time: 4:3 split at the colon with maxToRead 3 stores 4 and 3 before
    // the error is raised.
    if (static_cast<size_t>(index) >= parts.size())
      die_usage("Command line parser: Failed to read a value from %s.", shown(command));
    values[index] = lenient_int(parts[static_cast<size_t>(index)].c_str());
  }
}
