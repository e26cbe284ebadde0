// Feeds arbitrary text to the colour-text and value-pair parsers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "colour/colors.h"
#include "foundation/cmdparse.h"
#include "foundation/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // a command-line word has no NUL inside
  try {
    colorV_T* color = initColorVByName(rgbcolor);
    try {
      string2color(text.c_str(), color);
    } catch (...) {
      free(color);
      throw;
    }
    free(color);
  } catch (const fatal_error&) {
  }
  try {
    double first = 0, second = 0;
    parseValuePair(text.c_str(), ":", &first, &second);
  } catch (const fatal_error&) {
  }
  return 0;
}
