/* library_bench PROGRAM ROWS COLUMNS ROUNDS SCRATCH-FILE
 *
 * heatloom_draw of a table in memory against the program on the same
 * table's file, one pixel per value (-size 1:1), side by side in one run:
 * the rounds alternate, and the medians and their ratio are printed, at
 * every core and at one thread. Then the peak memory of a draw beyond the
 * caller's array, against the pixels and the PNG plus 64 MiB.
 *
 * The values are written with 4 significant digits and read back with
 * strtod, so the program parses from the file exactly the values drawn from
 * memory (the PNG bytes are compared too). */
#define _GNU_SOURCE
#include <heatloom.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static uint64_t state = 88172645463325252ull;
static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* The table's values, and its file when path is given. */
static double* make_table(size_t rows, size_t cols, const char* path) {
  double* values = malloc(rows * cols * sizeof(double));
  FILE* file = path != NULL ? fopen(path, "w") : NULL;
  if (values == NULL || (path != NULL && file == NULL)) exit(2);
  if (file != NULL) {
    fputs("corner", file);
    for (size_t c = 0; c < cols; ++c) fprintf(file, "\tcol%zu", c + 1);
    fputc('\n', file);
  }
  char text[32];
  for (size_t r = 0; r < rows; ++r) {
    if (file != NULL) fprintf(file, "row%zu", r + 1);
    for (size_t c = 0; c < cols; ++c) {
      snprintf(text, sizeof text, "%.4g", (double)(next() >> 11) / 9007199254740992.0 * 20.0 - 10.0);
      values[r * cols + c] = strtod(text, NULL);
      if (file != NULL) fprintf(file, "\t%s", text);
    }
    if (file != NULL) fputc('\n', file);
  }
  if (file != NULL) fclose(file);
  return values;
}

static int compare_doubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* times, int count) {
  qsort(times, (size_t)count, sizeof *times, compare_doubles);
  return count % 2 ? times[count / 2] : (times[count / 2 - 1] + times[count / 2]) / 2;
}

/* One run of the program, its picture into out_path; returns its time. */
static double run_program(const char* program, const char* table, const char* threads, const char* out_path) {
  fflush(stdout);
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (threads != NULL) setenv("HEATLOOM_THREADS", threads, 1);
    if (freopen(out_path, "w", stdout) == NULL) _exit(127);
    execl(program, program, "-data", table, "-size", "1:1", (char*)NULL);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "the program failed\n");
    exit(1);
  }
  return now() - start;
}

static heatloom_result draw(const heatloom_table* table, int threads, double* seconds) {
  const char* words[] = {"-size", "1:1"};
  heatloom_options options;
  heatloom_options_init(&options);
  options.threads = threads;
  heatloom_result result;
  double start = now();
  if (heatloom_draw(table, 2, words, &options, &result) != HEATLOOM_OK) {
    fprintf(stderr, "%s", result.message);
    exit(1);
  }
  *seconds = now() - start;
  return result;
}

/* A fresh process (this program again) that makes the array and, when
 * drawing, draws it once; returns its peak resident memory. */
static long peak_kib_of_child(size_t rows, size_t cols, int drawing, size_t* png_size) {
  int channel[2];
  if (pipe(channel) != 0) exit(2);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    char size_text[3][32];
    snprintf(size_text[0], sizeof size_text[0], "%zu", rows);
    snprintf(size_text[1], sizeof size_text[1], "%zu", cols);
    snprintf(size_text[2], sizeof size_text[2], "%d", drawing);
    dup2(channel[1], 1);
    execl("/proc/self/exe", "library_bench", "--peak", size_text[0], size_text[1], size_text[2], (char*)NULL);
    _exit(127);
  }
  close(channel[1]);
  char text[64] = "";
  ssize_t got = read(channel[0], text, sizeof text - 1);
  text[got > 0 ? got : 0] = '\0';
  *png_size = strtoull(text, NULL, 10);
  close(channel[0]);
  struct rusage usage;
  int status = 0;
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

static int peak_child(size_t rows, size_t cols, int drawing) {
  double* values = make_table(rows, cols, NULL);
  heatloom_table table = {rows, cols, values, NULL, NULL, NULL};
  size_t size = 0;
  if (drawing) {
    double seconds = 0;
    heatloom_result result = draw(&table, 0, &seconds);
    size = result.png_size;
    heatloom_result_free(&result);
  }
  printf("%zu\n", size);
  free(values);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--peak") == 0)
    return peak_child(strtoull(argv[2], NULL, 10), strtoull(argv[3], NULL, 10), atoi(argv[4]));
  if (argc != 6) {
    fprintf(stderr, "usage: %s PROGRAM ROWS COLUMNS ROUNDS SCRATCH-FILE\n", argv[0]);
    return 2;
  }
  const char* program = argv[1];
  const size_t rows = strtoull(argv[2], NULL, 10), cols = strtoull(argv[3], NULL, 10);
  const int rounds = atoi(argv[4]);
  const char* table_path = argv[5];
  char png_path[4096];
  snprintf(png_path, sizeof png_path, "%s.png", table_path);

  double* values = make_table(rows, cols, table_path);
  heatloom_table table = {rows, cols, values, NULL, NULL, NULL};
  printf("%zu x %zu, -size 1:1, %d rounds, %s %s\n", rows, cols, rounds, program, heatloom_version());

  const char* counts[] = {NULL, "1"};
  for (int k = 0; k < 2; ++k) {
    double* program_times = calloc((size_t)rounds, sizeof(double));
    double* library_times = calloc((size_t)rounds, sizeof(double));
    int same = 1;
    for (int i = 0; i < rounds; ++i) {
      program_times[i] = run_program(program, table_path, counts[k], png_path);
      heatloom_result result = draw(&table, counts[k] != NULL ? 1 : 0, &library_times[i]);
      FILE* png = fopen(png_path, "rb");
      char* bytes = malloc(result.png_size + 1);
      size_t got = fread(bytes, 1, result.png_size + 1, png);
      same &= got == result.png_size && memcmp(bytes, result.png, got) == 0;
      fclose(png);
      free(bytes);
      heatloom_result_free(&result);
    }
    double p = median(program_times, rounds), l = median(library_times, rounds);
    printf("%s: program on the file %.3f s, heatloom_draw from memory %.3f s: %.2f x faster; same PNG: %s\n",
           counts[k] != NULL ? "1 thread" : "every core", p, l, p / l, same ? "yes" : "NO");
    free(program_times);
    free(library_times);
  }
  free(values);
  unlink(png_path);

  size_t png_size = 0, none = 0;
  long array_only = peak_kib_of_child(rows, cols, 0, &none);
  long with_draw = peak_kib_of_child(rows, cols, 1, &png_size);
  double pixels_mib = (double)rows * (double)cols / 1048576.0;
  printf("peak memory beyond the array: %.1f MiB; pixels %.1f MiB + PNG %.1f MiB + 64 MiB = %.1f MiB allowed\n",
         (double)(with_draw - array_only) / 1024.0, pixels_mib, (double)png_size / 1048576.0,
         pixels_mib + (double)png_size / 1048576.0 + 64.0);
  return 0;
}
