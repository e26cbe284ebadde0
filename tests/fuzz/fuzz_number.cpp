// Whatever text the decimal conversion takes, it must give strtod's double
// bit for bit, and strtod must read all of that text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0.0;
  if (!convert_decimal(text.data(), text.size(), &value)) return 0;
  char* end = nullptr;
  double expected = strtod(text.c_str(), &end);
  if (static_cast<size_t>(end - text.c_str()) != text.size()) __builtin_trap();
  if (memcmp(&value, &expected, sizeof value) != 0) __builtin_trap();
  return 0;
}
