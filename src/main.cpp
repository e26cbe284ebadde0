#include <cstdlib>
#include <new>

#include "driver/heatloom.h"
#include "foundation/utils.h"

// The few parallel stages of a run are separated by work on one thread;
// threads waiting for the next stage should sleep rather than spin, which
// takes cores from other programs and, on a busy machine, from the run's own
// threads. The OpenMP runtime reads this when it starts: the build links it
// into the executable after this file, so this runs first. A user's own
// setting stands.
__attribute__((constructor)) static void sleep_between_stages() { setenv("OMP_WAIT_POLICY", "passive", 0); }

int main(int argc, char** argv) {
  try {
    return heatloom_main(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal("FATAL: Memory exhausted.\n");
  }
}
