// Feeds arbitrary bytes to the description file reader and checks the list
// against the file split at its newlines: one entry per line, without the
// newline (a carriage return stays), a last line without one a whole entry,
// each entry's text up to its first NUL (a list holds C strings), and the
// width figure: 2, raised to L + 1 by every entry longer than it. An empty
// file is fatal with its message; any other fatal text is a crash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/string-list.h"
#include "foundation/utils.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "fuzz_desctext: %s\n", what.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> expected;
  int width = 2;
  for (size_t begin = 0; begin < size;) {
    const void* newline = memchr(data + begin, '\n', size - begin);
    const size_t end = newline == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(newline) - data);
    const std::string line(reinterpret_cast<const char*>(data) + begin, end - begin);
    expected.emplace_back(line.c_str());
    const int length = static_cast<int>(expected.back().size());
    if (length > width) width = length + 1;
    begin = end + 1;
  }

  // Lines longer than a line of the data file may be refused; the fuzzer's
  // inputs stay far below that.
  for (const std::string& line : expected)
    if (line.size() > 49998) return 0;

  FILE* stream = size == 0 ? fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return 0;
  std::string fatal_text;
  string_list_ptr list;
  try {
    list.reset(read_string_list(stream));
  } catch (const fatal_error& error) {
    fatal_text = error.what();
  }
  fclose(stream);

  if (size == 0) {
    if (fatal_text != "FATAL: Couldn't read a single name from the given file.\n")
      fail("empty file: \"" + fatal_text + "\"");
    return 0;
  }
  if (!fatal_text.empty()) fail("unexpected fatal: " + fatal_text);
  if (get_num_strings(list.get()) != static_cast<int>(expected.size()))
    fail(std::to_string(get_num_strings(list.get())) + " entries for " + std::to_string(expected.size()) + " lines");
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != get_nth_string(static_cast<int>(i), list.get())) fail("entry " + std::to_string(i) + " differs");
  if (max_string_length(list.get()) != width)
    fail("width figure " + std::to_string(max_string_length(list.get())) + " for " + std::to_string(width));
  return 0;
}
