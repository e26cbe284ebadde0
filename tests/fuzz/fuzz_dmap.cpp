// Feeds arbitrary bytes to the discrete map file reader.
#include <cstdint>
#include <cstdio>

#include "colour/colordiscrete.h"
#include "foundation/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* stream = size == 0 ? fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return 0;
  try {
    freeDiscreteMap(readDiscreteMap(stream));
  } catch (const fatal_error&) {
  }
  fclose(stream);
  return 0;
}
