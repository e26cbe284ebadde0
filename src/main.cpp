// The program: one client of the library's entry point (include/heatloom.h).
// It writes the warnings as they come, then the picture to standard output,
// or the failure's text to standard error with exit status 1.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "heatloom.h"

namespace {

bool limited(int resource) {
  rlimit limit{};
  return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void write_text(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

void write_warning(const char* text, void*) { write_text(text); }

// Frees the result however main returns.
struct result_t {
  heatloom_result held{};
  ~result_t() { heatloom_result_free(&held); }
};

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
  heatloom_options options;
  heatloom_options_init(&options);
  options.warning = write_warning;
  options.program = argc > 0 ? argv[0] : "";
  result_t result;
  const int words = argc > 0 ? argc - 1 : 0;
  if (heatloom_draw(nullptr, words, argc > 0 ? argv + 1 : argv, &options, &result.held) != HEATLOOM_OK) {
    write_text(result.held.message);
    return 1;
  }
  // A failed run has written nothing: the picture goes out whole or not at all.
  const size_t size = result.held.png_size;
  if (fwrite(result.held.png, 1, size, stdout) != size || fflush(stdout) != 0 || ferror(stdout)) {
    write_text("FATAL: Failed to write the PNG image to standard output.\n");
    return 1;
  }
  return 0;
}
