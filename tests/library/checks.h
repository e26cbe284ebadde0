/* What the C tests of the interface share: counted checks, and allocation
 * that ends the test when memory is short. */
#ifndef HEATLOOM_TESTS_LIBRARY_CHECKS_H
#define HEATLOOM_TESTS_LIBRARY_CHECKS_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static int failed_checks;
static int passed_checks;

/* Counts a check; a failed one is reported on standard error. */
static inline void check(int ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
static inline void check(int ok, const char* format, ...) {
  if (ok) {
    ++passed_checks;
    return;
  }
  ++failed_checks;
  va_list args;
  va_start(args, format);
  fputs("FAILED: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

static inline void* must(void* p) {
  if (p == NULL) {
    fputs("out of memory\n", stderr);
    exit(2);
  }
  return p;
}

#endif
