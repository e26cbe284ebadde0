#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/heatloom.h"
#include "foundation/utils.h"

namespace {

bool limited(int resource) {
  rlimit limit{};
  return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Writes a failure's text to standard error, flushed.
void report(const char* text) {
  fwrite(text, 1, strlen(text), stderr);
  fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Under a limit on the address space, every thread that allocates would
  // get a malloc arena of its own, reserving 64 MiB of it apiece, and a team
  // of 15 could not draw what one thread draws. One heap for all of them
  // costs time (the parsing threads wait for its lock: reading a
  // 100,000 x 200 table took 0.93 s on 15 cores against 0.20 s), so it is
  // only taken when such a limit is set.
  // The heap grows a few MiB at a time: every growth takes the lock that the
  // threads faulting in fresh rows and canvas wait for.
  mallopt(M_TOP_PAD, 8 << 20);
  if (limited(RLIMIT_AS) || limited(RLIMIT_DATA)) {
    mallopt(M_ARENA_MAX, 1);
    // The one heap keeps what was freed at its top, so that threads wait for
    // the system less often; it grows by less, to stay within the limit.
    mallopt(M_TOP_PAD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
  // The one place the program's failures are caught: whatever failed, on
  // whichever thread, arrives here as fatal_error (or std::bad_alloc) with
  // its complete text.
  try {
    return heatloom_main(argc, argv);
  } catch (const fatal_error& failure) {
    report(failure.what());
  } catch (const std::bad_alloc&) {
    report(kMemoryExhaustedText);
  }
  return 1;
}
