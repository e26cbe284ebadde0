/* heatloom: colour-coded PNG heatmaps of labelled tables of numbers.
 *
 * The library draws exactly what the heatloom program draws: the same
 * options, the same PNG bytes, the same messages. It never exits the process
 * and never writes to standard output or standard error; a failure comes back
 * in the result with the text the program would print. It keeps no state
 * between calls that could change a later picture, and it may be called from
 * several threads at once. It changes nothing the process owns (signal
 * handlers, malloc's settings): under a limit on the address space
 * (RLIMIT_AS) a call starts a worker thread only while what is left keeps
 * room for the run and for the worker's own malloc heap and stack, so that
 * more room never makes a call fail where less let it draw. Reads that a
 * signal interrupts are taken up again.
 *
 * Link with -lheatloom (pkg-config: heatloom). */
#ifndef HEATLOOM_H
#define HEATLOOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised when this interface changes incompatibly (the soname follows it). */
#define HEATLOOM_API_VERSION 1

/* How a call ended. */
typedef enum heatloom_kind {
  HEATLOOM_OK = 0,       /* the picture is in the result */
  HEATLOOM_USAGE = 1,    /* an unknown option, a missing or bad option value */
  HEATLOOM_INPUT = 2,    /* the table, or a file an option names, could not be read or used */
  HEATLOOM_MEMORY = 3,   /* memory exhausted (an allocation failed, or a size overflowed) */
  HEATLOOM_OUTPUT = 4,   /* the picture could not be encoded or written */
  HEATLOOM_CANCELLED = 5 /* the caller's cancel flag stopped the call (heatloom_draw_table, heatloom_draw_file) */
} heatloom_kind;

/* A table held by the caller. It is only read, and only during the call.
 * Each value is read within the table's bounds, whatever the values are: a
 * caller that changes the values while a call runs (another thread writing
 * to them) may get a picture that mixes old and new values, or a failure
 * about a value that was infinite when it was read, but never a read outside
 * the table. */
typedef struct heatloom_table {
  size_t rows;
  size_t columns;
  const double* values;            /* rows * columns values, row after row; NaN marks a missing value */
  const char* const* row_names;    /* rows names, or NULL for "row1", "row2", ... */
  const char* const* column_names; /* columns names, or NULL for "col1", "col2", ... */
  const char* corner;              /* the header's first word, or NULL for "corner" */
} heatloom_table;

/* Receives each warning and report (-verbose) as the program writes it to
 * standard error, one complete text (ending in a newline) at a time, from the
 * calling thread. */
typedef void (*heatloom_warning_fn)(const char* text, void* context);

typedef struct heatloom_options {
  int threads;                 /* 1 to 1024; 0 as the program: HEATLOOM_THREADS, else every core it may use */
  heatloom_warning_fn warning; /* NULL: warnings are collected in heatloom_result.warnings */
  void* warning_context;       /* passed to warning */
  const char* program;         /* the program name the usage text shows; NULL for "heatloom" */
} heatloom_options;

typedef struct heatloom_result {
  heatloom_kind kind;
  unsigned char* png; /* the PNG file's bytes (HEATLOOM_OK), else NULL */
  size_t png_size;
  char* message;    /* on failure, the program's complete standard-error text; else NULL */
  int error_number; /* the errno of the failure where there is one, else 0 */
  char* warnings;   /* the warnings, when no callback was given; NULL when there were none */
} heatloom_result;

/* Sets the defaults: threads 0, no callback, program NULL. */
void heatloom_options_init(heatloom_options* options);

/* Draws one picture. argv holds argc option words as the program takes them
 * after its name ("-size", "4:4", "-s"). With a table, the table is the data
 * and -data is refused as the usage text; with table NULL, the words must
 * name the data file with -data, as for the program ("-" is standard input).
 * options may be NULL for the defaults. Returns result->kind; the result
 * must be released with heatloom_result_free whatever the outcome. */
heatloom_kind heatloom_draw(const heatloom_table* table, int argc, const char* const* argv,
                            const heatloom_options* options, heatloom_result* result);

/* As heatloom_draw, with the data given apart from the words, and a way to
 * stop the call early.
 *
 * heatloom_draw_table draws table (not NULL); heatloom_draw_file draws the
 * table file at path (not NULL; "-" is standard input), read as the program
 * reads -data, compressed forms included. With either, -data among the words
 * is refused with the usage text: the data is the table or the path.
 *
 * cancel is NULL, or a flag the caller owns, 0 when the call starts. Setting
 * it to nonzero while the call runs (from another thread with an atomic
 * store, or from a signal handler, as a volatile sig_atomic_t would be) makes
 * the call stop within a fraction of a second and return
 * HEATLOOM_CANCELLED, with the text "FATAL: Drawing cancelled.\n" and no
 * picture. A read that blocks (a pipe, a terminal) stops when a signal whose
 * handler was installed without SA_RESTART interrupts it after the flag was
 * set; any other interrupted read is taken up again. The flag is only read. */
heatloom_kind heatloom_draw_table(const heatloom_table* table, int argc, const char* const* argv,
                                  const heatloom_options* options, const volatile int* cancel, heatloom_result* result);
heatloom_kind heatloom_draw_file(const char* path, int argc, const char* const* argv, const heatloom_options* options,
                                 const volatile int* cancel, heatloom_result* result);

/* Releases what a result holds and clears it; a cleared result may be freed again. */
void heatloom_result_free(heatloom_result* result);

/* The library's version, as the program's usage text prints it ("1.0.6"). */
const char* heatloom_version(void);

#ifdef __cplusplus
}
#endif

#endif /* HEATLOOM_H */
