#include <new>

#include "driver/heatloom.h"
#include "foundation/utils.h"

int main(int argc, char** argv) {
  try {
    return heatloom_main(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal("FATAL: Memory exhausted.\n");
  }
}
