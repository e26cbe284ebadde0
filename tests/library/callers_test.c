/* The C interface under its callers' habits, compiled as C and linked with
 * the shared library as a user links it.
 *
 *   callers_test PROGRAM SOURCE-DIR cancel|file|mutation
 *
 * (PROGRAM, the program, is not run: the arguments are those of library_test.)
 *
 * cancel: a flag set before a call, or by another thread while a large
 * drawing runs, stops it with HEATLOOM_CANCELLED and no picture; a flag left
 * at 0 changes nothing. file: heatloom_draw_file draws what -data draws and
 * refuses -data among the words. mutation: a writer thread changes the
 * values of a table while draws of it run, at 1 and 8 threads; every draw
 * gives a picture or a clean failure that names a cell of the table (under
 * AddressSanitizer, no read outside it). HEATLOOM_STRESS_ROUNDS sets the
 * draws of the mutation test (default 60). */
#define _GNU_SOURCE
#include <errno.h>
#include <float.h>
#include <heatloom.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "checks.h"

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* A table of rows x columns pseudo-random values, NaN now and then. */
static double* random_values(size_t rows, size_t columns, unsigned seed) {
  double* values = must(malloc(rows * columns * sizeof(double)));
  unsigned state = seed;
  for (size_t i = 0; i < rows * columns; ++i) {
    state = state * 1103515245u + 12345u;
    values[i] = (state >> 8) % 97 == 0 ? NAN : (double)((state >> 8) % 10007) / 100.0 - 50.0;
  }
  return values;
}

/* ------------------------------------------------------------------------
 * cancel */

typedef struct {
  atomic_int* flag;
  double delay;
} setter_t;

static void* set_later(void* argument) {
  const setter_t* setter = argument;
  struct timespec pause = {0, (long)(setter->delay * 1e9)};
  nanosleep(&pause, NULL);
  atomic_store(setter->flag, 1);
  return NULL;
}

static void test_cancel(void) {
  static const char kText[] = "FATAL: Drawing cancelled.\n";
  double small[] = {1, 2, 3, 4};
  heatloom_table table = {2, 2, small, NULL, NULL, NULL};
  const char* words[] = {"-size", "4:4"};
  heatloom_result result;

  /* Left at 0, the flag changes nothing. */
  atomic_int flag = 0;
  heatloom_result plain;
  heatloom_draw(&table, 2, words, NULL, &plain);
  heatloom_kind kind = heatloom_draw_table(&table, 2, words, NULL, (const volatile int*)&flag, &result);
  check(kind == HEATLOOM_OK && plain.kind == HEATLOOM_OK && result.png_size == plain.png_size &&
            memcmp(result.png, plain.png, plain.png_size) == 0,
        "an unset flag gives the picture heatloom_draw gives");
  heatloom_result_free(&result);
  heatloom_result_free(&plain);

  /* Set before the call, it stops the call before any work. */
  atomic_store(&flag, 1);
  kind = heatloom_draw_table(&table, 2, words, NULL, (const volatile int*)&flag, &result);
  check(kind == HEATLOOM_CANCELLED && result.kind == HEATLOOM_CANCELLED && result.png == NULL &&
            result.message != NULL && strcmp(result.message, kText) == 0,
        "a flag set before the call: kind %d, message %s", (int)kind, result.message ? result.message : "(null)");
  heatloom_result_free(&result);
  kind = heatloom_draw_file("examples/volcano_87x61.txt", 0, NULL, NULL, (const volatile int*)&flag, &result);
  check(kind == HEATLOOM_CANCELLED, "a flag set before a file's call: kind %d", (int)kind);
  heatloom_result_free(&result);

  /* Set by another thread while a drawing that takes seconds runs, on one
   * thread and on several: the call ends long before the drawing would. */
  const size_t rows = 2500, columns = 2500;
  double* values = random_values(rows, columns, 7);
  heatloom_table big = {rows, columns, values, NULL, NULL, NULL};
  const char* long_words[] = {"-size", "3:3", "-z", "-trim", "1", "-s"};
  for (int threads = 1; threads <= 4; threads += 3) {
    heatloom_options options;
    heatloom_options_init(&options);
    options.threads = threads;
    double start = seconds();
    heatloom_draw_table(&big, 6, long_words, &options, NULL, &result);
    const double whole = seconds() - start;
    check(result.kind == HEATLOOM_OK, "the long drawing on %d threads draws", threads);
    heatloom_result_free(&result);

    atomic_store(&flag, 0);
    setter_t setter = {&flag, whole / 4};
    pthread_t thread;
    pthread_create(&thread, NULL, set_later, &setter);
    start = seconds();
    kind = heatloom_draw_table(&big, 6, long_words, &options, (const volatile int*)&flag, &result);
    const double stopped = seconds() - start;
    pthread_join(thread, NULL);
    check(kind == HEATLOOM_CANCELLED && result.png == NULL && strcmp(result.message, kText) == 0,
          "cancelled on %d threads: kind %d", threads, (int)kind);
    printf("%d threads: the drawing takes %.3f s, cancelled after %.3f s it ended after %.3f s\n", threads, whole,
           whole / 4, stopped);
    heatloom_result_free(&result);
  }
  free(values);
}

/* ------------------------------------------------------------------------
 * file */

static void test_file(void) {
  const char* words[] = {"-size", "10:10", "-r", "-c", "-s"};
  const char* with_data[] = {"-data", "examples/volcano_87x61.txt", "-size", "10:10", "-r", "-c", "-s"};
  heatloom_result by_words, by_path;
  heatloom_draw(NULL, 7, with_data, NULL, &by_words);
  heatloom_draw_file("examples/volcano_87x61.txt", 5, words, NULL, NULL, &by_path);
  check(by_words.kind == HEATLOOM_OK && by_path.kind == HEATLOOM_OK && by_words.png_size == by_path.png_size &&
            memcmp(by_words.png, by_path.png, by_path.png_size) == 0,
        "a path apart from the words draws what -data draws");
  heatloom_result_free(&by_words);
  heatloom_result_free(&by_path);

  /* -data among the words is refused with the usage text, as with a table. */
  const char* again[] = {"-data", "examples/ramp_1x64.txt", "-s"};
  heatloom_result refused, usage;
  heatloom_draw_file("examples/volcano_87x61.txt", 3, again, NULL, NULL, &refused);
  const char* nothing[] = {"-s"};
  heatloom_draw(NULL, 1, nothing, NULL, &usage);
  check(refused.kind == HEATLOOM_USAGE && usage.kind == HEATLOOM_USAGE && refused.png == NULL &&
            strcmp(refused.message, usage.message) == 0 && strncmp(refused.message, "Version: ", 9) == 0,
        "-data with a path: kind %d, message %.40s", (int)refused.kind, refused.message ? refused.message : "(null)");
  heatloom_result_free(&refused);
  heatloom_result_free(&usage);

  heatloom_result missing;
  check(heatloom_draw_file(NULL, 0, NULL, NULL, NULL, &missing) == HEATLOOM_USAGE && missing.message != NULL &&
            strcmp(missing.message, "FATAL: No data file was named.\n") == 0,
        "no path: %s", missing.message ? missing.message : "(null)");
  heatloom_result_free(&missing);
  check(heatloom_draw_table(NULL, 0, NULL, NULL, NULL, &missing) == HEATLOOM_USAGE && missing.message != NULL &&
            strcmp(missing.message, "FATAL: No table was given.\n") == 0,
        "no table: %s", missing.message ? missing.message : "(null)");
  heatloom_result_free(&missing);
  heatloom_draw_file("no/such/table.txt", 0, NULL, NULL, NULL, &missing);
  check(missing.kind == HEATLOOM_INPUT && missing.error_number == ENOENT, "a missing file: kind %d", (int)missing.kind);
  heatloom_result_free(&missing);
}

/* ------------------------------------------------------------------------
 * mutation */

typedef struct {
  double* values;
  size_t count;
  atomic_int stop;
} writer_t;

/* Writes values that each stage of a drawing treats apart: NaN, the ends of
 * the doubles, zeros of both signs, ordinary numbers, and infinities that
 * last only until the next write, so that most draws see none of them when
 * they begin. */
static void* keep_writing(void* argument) {
  writer_t* w = argument;
  static const double kValues[] = {INFINITY, -INFINITY, NAN, DBL_MAX, -DBL_MAX, 0.0, -0.0, 1.0, -3.5, 1e300, 7.0};
  const size_t kinds = sizeof kValues / sizeof kValues[0];
  unsigned state = 99;
  while (!atomic_load_explicit(&w->stop, memory_order_relaxed)) {
    for (int k = 0; k < 64; ++k) {
      state = state * 1103515245u + 12345u;
      const size_t at = (state >> 4) % w->count;
      state = state * 1103515245u + 12345u;
      /* Plain stores: the race is the point of the test. */
      volatile double* cell = (volatile double*)w->values + at;
      const double kept = *cell;
      *cell = kValues[(state >> 8) % kinds];
      if (isinf(*cell)) *cell = isinf(kept) ? 2.0 : kept;
    }
  }
  return NULL;
}

/* Whether a failure's text names a cell inside rows x columns, or is one
 * of the texts a changing table may give. */
static int clean_failure(const heatloom_result* r, size_t rows, size_t columns) {
  if (r->message == NULL) return 0;
  unsigned long row = 0, column = 0;
  if (sscanf(r->message, "FATAL: Row %lu, column %lu:", &row, &column) == 2)
    return r->kind == HEATLOOM_INPUT && row >= 1 && row <= rows && column >= 1 && column <= columns;
  /* -l meets the table's own negative values. */
  if (strncmp(r->message, "FATAL: Can't take the log of a non-positive value at row ", 57) == 0) {
    if (sscanf(r->message + 57, "%lu, column %lu", &row, &column) != 2) return 0;
    return r->kind == HEATLOOM_INPUT && row < rows && column < columns;
  }
  return r->kind == HEATLOOM_INPUT && strncmp(r->message, "FATAL: The value range ", 23) == 0;
}

static void test_mutation(void) {
  const char* text = getenv("HEATLOOM_STRESS_ROUNDS");
  const int rounds = text != NULL && atoi(text) > 0 ? atoi(text) : 60;
  const size_t rows = 400, columns = 300;
  writer_t w = {random_values(rows, columns, 3), rows * columns, 0};
  heatloom_table table = {rows, columns, w.values, NULL, NULL, NULL};
  pthread_t writer;
  pthread_create(&writer, NULL, keep_writing, &w);
  static const char* const kSets[][4] = {
      {"-size", "1:1", NULL, NULL}, {"-trim", "2", NULL, NULL},      {"-z", "-trim", "1", NULL},
      {"-l", "-s", NULL, NULL},     {"-discrete", NULL, NULL, NULL}, {"-range", "-5:5", "-e", NULL},
  };
  const int sets = (int)(sizeof kSets / sizeof kSets[0]);
  int pictures = 0, failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const char* const* words = kSets[round % sets];
    int count = 0;
    while (count < 4 && words[count] != NULL) ++count;
    heatloom_options options;
    heatloom_options_init(&options);
    options.threads = round % 2 == 0 ? 1 : 8;
    heatloom_result result;
    heatloom_draw_table(&table, count, words, &options, NULL, &result);
    if (result.kind == HEATLOOM_OK) {
      ++pictures;
      check(result.png_size > 8 && memcmp(result.png, "\x89PNG", 4) == 0, "round %d: a PNG", round);
    } else {
      ++failures;
      check(clean_failure(&result, rows, columns), "round %d (%s, %d threads): %s", round, words[0], options.threads,
            result.message ? result.message : "(null)");
    }
    heatloom_result_free(&result);
  }
  atomic_store(&w.stop, 1);
  pthread_join(writer, NULL);
  printf("%d draws of a table changed while drawn: %d pictures, %d clean failures\n", rounds, pictures, failures);
  free(w.values);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROGRAM SOURCE-DIR cancel|file|mutation\n", argv[0]);
    return 2;
  }
  if (chdir(argv[2]) != 0) return 2;
  const char* mode = argv[3];
  if (strcmp(mode, "cancel") == 0) {
    test_cancel();
  } else if (strcmp(mode, "file") == 0) {
    test_file();
  } else if (strcmp(mode, "mutation") == 0) {
    test_mutation();
  } else {
    return 2;
  }
  printf("%d passed, %d failed\n", passed_checks, failed_checks);
  return failed_checks == 0 ? 0 : 1;
}
