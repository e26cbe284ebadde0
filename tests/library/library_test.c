/* The C interface (heatloom.h) against the program, compiled as C and linked
 * with the shared library as a user links it.
 *
 *   library_test PROGRAM SOURCE-DIR exact|failures|threads|loop
 *
 * exact: every table of examples/ and tests/fixtures/data over many option
 * sets, drawn from the file (-data) and from the values this test parses
 * out of it, gives the program's bytes and warnings. failures: each failure
 * comes back with its kind and the program's text. threads: pictures drawn
 * side by side equal those drawn one after the other. loop: many draws,
 * failed and not, hold memory steady (and leak nothing under LeakSanitizer). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <heatloom.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checks.h"

/* Compares two ways to one picture: run_program forks the command-line program and keeps its exit
   status, output and error text, while draw passes the same words to the library inside this
   process. compare then holds a library result against a captured run. parse_table supplies tables
   in memory, so that a draw from values can be checked against the program reading the file. main
   stores this path and then enters the source folder, so the path must be absolute or relative to
   that folder, and the other modes' relative example paths depend on that step too. */
static const char* program;

/* ------------------------------------------------------------------------
 * Bytes */

typedef struct {
  char* data;
  size_t size;
} bytes_t;

/* Rewinds first, because a child that wrote through an inherited descriptor shares its file offset
   and leaves it at the end. The terminating zero is not counted in size, so the data serve both as
   bytes and as a C string. */
static bytes_t read_fd(int fd) {
  bytes_t b = {NULL, 0};
  size_t capacity = 0;
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    /* Keeps room for one whole read plus the terminator. The first pass allocates (0 + 65537) * 2
       = 131074 bytes, and the next growth comes once size exceeds 65537. */
    if (b.size + 65536 + 1 > capacity) {
      capacity = (b.size + 65536 + 1) * 2;
      b.data = must(realloc(b.data, capacity));
    }
    ssize_t got = read(fd, b.data + b.size, 65536);
    /* End of file and a read error both end the loop; what was read so far is returned. */
    if (got <= 0) break;
    b.size += (size_t)got;
  }
  b.data[b.size] = '\0';
  return b;
}

static int same_bytes(const void* a, size_t a_size, const void* b, size_t b_size) {
  /* The size test comes before memcmp, so two empty buffers compare equal without their pointers,
     which may be NULL, being passed on. */
  return a_size == b_size && (a_size == 0 || memcmp(a, b, a_size) == 0);
}

/* NULL counts as empty text: a result without warnings has a NULL pointer, while a run that
   printed nothing has an empty string. */
static int same_text(const char* a, const char* b) { return strcmp(a != NULL ? a : "", b != NULL ? b : "") == 0; }

/* ------------------------------------------------------------------------
 * The program */

typedef struct {
  /* The exit code, or -1 when the program did not exit by itself, as after a signal; 127 means
     that execv failed. */
  int status;
  bytes_t out;
  bytes_t err;
} run_t;

/* Runs the program with words (after its name), standard output to out_path
 * when given, else captured. */
static run_t run_program(const char* const* words, int count, const char* out_path) {
  run_t r = {-1, {NULL, 0}, {NULL, 0}};
  /* Files, not pipes: the parent reads only after waitpid, and a child filling a pipe that nobody
     reads would block for good. */
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    /* Two slots beyond the words: the program's name in front and the NULL that execv needs at the
       end, which calloc has already set. */
    const char** argv = must(calloc((size_t)count + 2, sizeof *argv));
    argv[0] = program;
    for (int i = 0; i < count; ++i) argv[i + 1] = words[i];
    /* With an out_path the temporary file stays unwritten, so the run's out comes back empty. */
    int out_fd = out_path != NULL ? open(out_path, O_WRONLY) : fileno(out);
    dup2(out_fd, 1);
    dup2(fileno(err), 2);
    execv(program, (char* const*)argv);
    /* Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
       unflushed, so that pending output is not printed twice. */
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_fd(fileno(out));
  r.err = read_fd(fileno(err));
  fclose(out);
  fclose(err);
  return r;
}

static void free_run(run_t* r) {
  free(r->out.data);
  free(r->err.data);
}

/* ------------------------------------------------------------------------
 * Tables as the program reads them: comment lines, a header whose runs of
 * tabs are one separator, then data lines of single tabs, up to the first
 * empty line; a field that is empty, one blank or one dash, the last field
 * ending in a blank or a dash, NA and NaN are missing. */

typedef struct {
  /* What draw receives. Its pointers borrow the arrays below, which own the memory, so the table
     is valid only until free_parsed. */
  heatloom_table table;
  double* values;
  char** row_names;
  char** column_names;
  char* corner;
} parsed_t;

/* Takes the number of names to free from the table's rows and columns, so parse_table must set
   both before it calls this, on failure too. The column and row arrays may be NULL when their
   count is 0. */
static void free_parsed(parsed_t* p) {
  for (size_t i = 0; i < p->table.rows; ++i) free(p->row_names[i]);
  for (size_t i = 0; i < p->table.columns; ++i) free(p->column_names[i]);
  free(p->row_names);
  free(p->column_names);
  free(p->values);
  free(p->corner);
}

/* Removes carriage returns and newlines wherever they stand in the line, not just at its end. The
   copy works in place because the writing pointer never passes the reading one. */
static void drop_returns(char* line) {
  char* to = line;
  for (char* from = line; *from != '\0'; ++from)
    if (*from != '\r' && *from != '\n') *to++ = *from;
  *to = '\0';
}

/* Skips blanks but not tabs: "  # note" is a comment, a line starting with a tab and then # is
   not. */
static int is_comment(const char* line) {
  while (*line == ' ') ++line;
  return *line == '#';
}

/* The value of one field; 0 when the program would refuse it. */
static int parse_field(char* field, int last, double* value) {
  /* The empty case is tested first, since the test of the last character needs a length of at
     least 1. The position matters: "3 " is missing as the last field but reads as 3 before it,
     because strtod stops at the blank. */
  size_t length = strlen(field);
  if (length == 0 || (!last && (strcmp(field, " ") == 0 || strcmp(field, "-") == 0)) ||
      (last && (field[length - 1] == ' ' || field[length - 1] == '-')) || strcmp(field, "NA") == 0) {
    *value = NAN;
    return 1;
  }
  /* Only a field that yields no number at all is refused; text after a number is ignored, so "3x"
     gives 3. */
  char* stop = NULL;
  *value = strtod(field, &stop);
  /* Catches written infinities and also numbers too large for a double: strtod turns "1e999" into
     infinity. */
  if (stop == field || isinf(*value)) return 0;
  /* Replaces whatever NaN strtod built, for instance from "-nan", by the same NAN that marks the
     other missing fields. */
  if (isnan(*value)) *value = NAN;
  return 1;
}

/* The table of a file; 0 when the program would not read it. */
static int parse_table(const char* path, parsed_t* p) {
  /* The zeros let free_parsed work after an early failure, and the NULL corner tells the header
     loop below that no field has been taken yet. */
  memset(p, 0, sizeof *p);
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  char* line = NULL;
  size_t capacity = 0;
  int ok = 1;
  /* Stops with the first line that is not a comment in the buffer; that line is the header.
     Comments are skipped only here, so a later line starting with # is read as a data row. */
  while (getline(&line, &capacity, file) >= 0 && is_comment(line)) {
  }
  drop_returns(line);
  size_t names = 0;
  /* strtok also skips leading tabs, so the first name found becomes the corner: a header of tab,
     x, tab, y gives the corner x and the single column y. */
  for (char* field = strtok(line, "\t"); field != NULL; field = strtok(NULL, "\t")) {
    if (p->corner == NULL) {
      p->corner = must(strdup(field));
      continue;
    }
    p->column_names = must(realloc(p->column_names, (names + 1) * sizeof(char*)));
    p->column_names[names++] = must(strdup(field));
  }
  p->table.columns = names;
  size_t rows = 0;
  while (ok && getline(&line, &capacity, file) >= 0) {
    drop_returns(line);
    if (line[0] == '\0') break;
    p->row_names = must(realloc(p->row_names, (rows + 1) * sizeof(char*)));
    /* Each row takes exactly as many values as the header has names, which keeps the array row
       after row without gaps. A table without columns still asks for one value per row, since a
       size of 0 could make realloc return NULL and must would end the test. */
    p->values = must(realloc(p->values, (rows + 1) * (names > 0 ? names : 1) * sizeof(double)));
    char* tab = strchr(line, '\t');
    if (tab != NULL) *tab = '\0';
    p->row_names[rows] = must(strdup(line));
    size_t stored = 0;
    for (char* field = tab != NULL ? tab + 1 : NULL; field != NULL && ok;) {
      /* strchr, unlike the strtok of the header, keeps empty fields: after the row's name, "1",
         nothing and "3" give 1, NaN and 3. */
      char* end = strchr(field, '\t');
      if (end != NULL) *end = '\0';
      double value = 0;
      if (!parse_field(field, end == NULL, &value)) ok = 0;
      /* Fields beyond the header's columns are dropped when missing and refuse the table when they
         hold a number. With two columns, a row of 1, 2 and a closing tab passes, since its third
         field is empty; a row of 1, 2, 3 does not. */
      if (stored < names) {
        p->values[rows * names + stored++] = value;
      } else if (!isnan(value)) {
        ok = 0;
      }
      field = end != NULL ? end + 1 : NULL;
    }
    if (stored < names) ok = 0;
    /* Counted even when the row was refused, because its name is already stored and free_parsed
       must release it. */
    ++rows;
  }
  p->table.rows = rows;
  p->table.values = p->values;
  p->table.row_names = (const char* const*)p->row_names;
  p->table.column_names = (const char* const*)p->column_names;
  p->table.corner = p->corner;
  free(line);
  fclose(file);
  /* A refused table is released here, so callers call free_parsed only after a return of 1. */
  if (!ok) free_parsed(p);
  return ok;
}

/* ------------------------------------------------------------------------
 * Drawing */

typedef struct {
  char* words[40];
  int count;
} words_t;

/* Splits at blanks, with no quoting, so a path or title containing a blank cannot be given this
   way; words past the fortieth are left out. The caller releases the copies with free_words. */
static words_t split_words(const char* text) {
  words_t w;
  memset(&w, 0, sizeof w);
  char* copy = must(strdup(text));
  /* strtok keeps its position in one state shared by the process, so words are split before any
     drawing threads start. */
  for (char* word = strtok(copy, " "); word != NULL && w.count < 40; word = strtok(NULL, " "))
    w.words[w.count++] = must(strdup(word));
  free(copy);
  return w;
}

static void free_words(words_t* w) {
  for (int i = 0; i < w->count; ++i) free(w->words[i]);
}

/* Starts from the library's defaults and changes two of them. The program's name is the one
   run_program passes as argv[0], so both sides work under the same name. */
static heatloom_kind draw(const heatloom_table* table, const words_t* w, int threads, heatloom_result* result) {
  heatloom_options options;
  heatloom_options_init(&options);
  options.threads = threads;
  options.program = program;
  return heatloom_draw(table, w->count, (const char* const*)w->words, &options, result);
}

/* The option sets drawn from every table (the table's -data comes first). */
static const char* const kOptionSets[] = {
    "",
    "-s",
    "-size 1:1",
    "-size 4:4 -r -c -s -title Compared",
    "-size 8:8 -d -r -c -s",
    "-size 12:12 -e -d -s",
    "-map 7 -range -1:1 -s",
    "-map -11 -trim 1 -s",
    "-b -mincolor green -maxcolor red -z -s",
    "-l -s",
    "-l -z -r -c -size 9:9",
    "-discrete -s",
    "-dmap examples/listeria.map -missingcolor 220:220:220 -size 4:4 -s",
    "-startrow 3 -numr 5 -startcol 2 -numc 4 -size 10:10 -r -c -s",
    "-startrow 2 -startcol 7 -z -size 3:3",
    "-startcol 40 -numc 3 -r -c -size 10:10",
    "-numr 0",
    "-startrow 100000 -numr 3",
    "-numcolors 250 -con 2 -s -verbose 5",
    "-minsize 800:600 -bkgcolor black -s",
    "-r -desctext examples/harman74_groups.txt -size 10:10 -s",
    "-size 3:7 -trim 50 -s -verbose 3",
    "-range 5",
    "-size 0:0",
};

/* The tables of a folder, as the comparison script takes them. */
static int list_tables(const char* folder, char** paths, int room) {
  DIR* dir = opendir(folder);
  int count = 0;
  if (dir == NULL) return 0;
  /* Stops at room, so the caller's array is not overrun. readdir promises no order, so the tables
     may come in a different order elsewhere. */
  for (struct dirent* entry; (entry = readdir(dir)) != NULL && count < room;) {
    const char* name = entry->d_name;
    size_t length = strlen(name);
    /* A length of at least 5 asks for one character before ".txt" and keeps the pointer name +
       length - 4 inside the name. */
    if (length < 5 || strcmp(name + length - 4, ".txt") != 0) continue;
    if (strstr(name, "README") != NULL || strstr(name, "gallery") != NULL || strstr(name, "groups") != NULL) continue;
    /* The two extra bytes hold the slash and the terminator. The caller frees each path. */
    paths[count] = must(malloc(strlen(folder) + length + 2));
    sprintf(paths[count], "%s/%s", folder, name);
    ++count;
  }
  closedir(dir);
  return count;
}

/* A draw compared with the program's run: status, bytes, then text. */
static void compare(const char* what, heatloom_kind kind, const heatloom_result* result, const run_t* run,
                    int compare_warnings) {
  if (run->status == 0) {
    check(kind == HEATLOOM_OK, "%s: the program draws, the library fails: %s", what,
          result->message != NULL ? result->message : "");
    check(same_bytes(result->png, result->png_size, run->out.data, run->out.size), "%s: other PNG bytes", what);
    if (compare_warnings)
      check(same_text(result->warnings, run->err.data), "%s: warnings\n%s\ninstead of\n%s", what,
            result->warnings != NULL ? result->warnings : "", run->err.data);
  } else {
    check(kind != HEATLOOM_OK && result->png == NULL, "%s: the program fails, the library draws", what);
    if (compare_warnings) {
      /* The warnings come before the failure's text on standard error. */
      size_t warned = result->warnings != NULL ? strlen(result->warnings) : 0;
      size_t told = result->message != NULL ? strlen(result->message) : 0;
      /* The length test comes first and keeps both memcmp calls inside the captured text. With 10
         bytes of warnings and a message of 20, standard error must hold 30 bytes: the warnings at
         0 to 9, the message at 10 to 29. */
      int same = warned + told == run->err.size &&
                 (warned == 0 || memcmp(run->err.data, result->warnings, warned) == 0) &&
                 (told == 0 || memcmp(run->err.data + warned, result->message, told) == 0);
      check(same, "%s: failure text\n%s%s\ninstead of\n%s", what, result->warnings != NULL ? result->warnings : "",
            result->message != NULL ? result->message : "", run->err.data);
    }
  }
}

static void test_exact(const char* source) {
  char* tables[64];
  char folder[4096];
  snprintf(folder, sizeof folder, "%s/examples", source);
  int count = list_tables(folder, tables, 64);
  snprintf(folder, sizeof folder, "%s/tests/fixtures/data", source);
  count += list_tables(folder, tables + count, 64 - count);
  /* Guards against a test that passes because it found nothing: list_tables returns 0 for a folder
     it cannot open. */
  check(count >= 8, "only %d tables found", count);
  int from_memory = 0;
  for (int t = 0; t < count; ++t) {
    parsed_t parsed;
    /* A table that parse_table refuses is still drawn from its file; only the draws from memory
       are left out for it. */
    const int parsed_ok = parse_table(tables[t], &parsed);
    /* The caller's values are only read, whatever the options do to them. */
    double* before = NULL;
    const size_t value_bytes = parsed_ok ? parsed.table.rows * parsed.table.columns * sizeof(double) : 0;
    /* The extra byte keeps the request above zero for a table without values, where malloc may
       return NULL and must would end the test. */
    if (parsed_ok) before = must(malloc(value_bytes + 1));
    if (value_bytes > 0) memcpy(before, parsed.values, value_bytes);
    for (size_t o = 0; o < sizeof kOptionSets / sizeof kOptionSets[0]; ++o) {
      char text[1024];
      snprintf(text, sizeof text, "-data %s %s", tables[t], kOptionSets[o]);
      words_t with_data = split_words(text);
      words_t options = split_words(kOptionSets[o]);
      /* One run of the program is the reference for both thread counts and both sources, so the
         picture may depend on neither. */
      run_t run = run_program((const char* const*)with_data.words, with_data.count, NULL);
      char what[1200];
      for (int threads = 1; threads <= 4; threads += 3) {
        heatloom_result result;
        snprintf(what, sizeof what, "%s, %d threads", text, threads);
        heatloom_kind kind = draw(NULL, &with_data, threads, &result);
        compare(what, kind, &result, &run, 1);
        heatloom_result_free(&result);
        /* Draws from memory are compared only where the program succeeds; failing draws of tables
           in memory belong to test_failures. */
        if (parsed_ok && run.status == 0) {
          snprintf(what, sizeof what, "%s from memory, %d threads", text, threads);
          kind = draw(&parsed.table, &options, threads, &result);
          compare(what, kind, &result, &run, 1);
          heatloom_result_free(&result);
          ++from_memory;
        }
      }
      free_run(&run);
      free_words(&with_data);
      free_words(&options);
    }
    if (parsed_ok) {
      /* Compares bytes, not numbers, because a NaN is unequal to itself and a change from 0 to -0
         would go unseen. */
      check(value_bytes == 0 || memcmp(before, parsed.values, value_bytes) == 0, "%s: the caller's values changed",
            tables[t]);
      free_parsed(&parsed);
    }
    free(before);
    free(tables[t]);
  }
  /* A table gives at most 24 option sets * 2 thread counts = 48 draws from memory, so passing 200
     takes at least five tables that were parsed. */
  check(from_memory > 200, "only %d draws from memory", from_memory);
}

/* ------------------------------------------------------------------------
 * Failures */

static const char* write_table_file(const heatloom_table* table, const char* path) {
  /* Writes made-up row and column names whatever names the table carries, so it suits the nameless
     tables of test_failures. The path is returned so that the call can stand inside strdup. */
  FILE* file = fopen(path, "w");
  fputs(table->corner != NULL ? table->corner : "corner", file);
  for (size_t c = 0; c < table->columns; ++c) fprintf(file, "\tcol%zu", c + 1);
  fputc('\n', file);
  for (size_t r = 0; r < table->rows; ++r) {
    fprintf(file, "row%zu", r + 1);
    for (size_t c = 0; c < table->columns; ++c) {
      double v = table->values[r * table->columns + c];
      /* A missing value becomes an empty field, which the program reads as missing, also at the
         end of a line. */
      if (isnan(v)) {
        fputc('\t', file);
      } else {
        /* Seventeen significant digits are enough for a double to be read back as exactly the same
           value. */
        fprintf(file, "\t%.17g", v);
      }
    }
    fputc('\n', file);
  }
  fclose(file);
  return path;
}

/* The usage text, as the program prints it for a word it does not know. */
static const char kUsage[] = "usage";

/* One call that must fail. The text and table fields together choose where the expected message
   comes from; test_failures resolves them in that order. */
typedef struct {
  const char* words;  /* the option words */
  int table;          /* which small table, 0 for -data from the words */
  heatloom_kind kind; /* the kind expected */
  const char* text;   /* the text expected; NULL: the program's on the table's file */
  int error_number;   /* the errno expected */
} failure_case_t;

static void test_failures(void) {
  /* 1: has a zero (no -l); 2: a row without values (no -z); 3: an infinite value. */
  static const double zero[] = {1, 2, 3, 0, 5, 6};
  static const double empty_row[] = {1, 2, 3, NAN, NAN, NAN};
  /* The infinity is element 4 of rows of 3: row 4 / 3 + 1 = 2 and column 4 % 3 + 1 = 2, the cell
     that the expected messages name. */
  static const double infinite[] = {1, 2, 3, 4, -INFINITY, 6};
  /* Entry 0 is a placeholder, so that a case's table number is its index here; for number 0 the
     draw gets NULL instead. */
  const heatloom_table tables[] = {
      {0, 0, NULL, NULL, NULL, NULL},
      {2, 3, zero, NULL, NULL, NULL},
      {2, 3, empty_row, NULL, NULL, NULL},
      {2, 3, infinite, NULL, NULL, NULL},
  };
  const failure_case_t cases[] = {
      {"-bogus", 1, HEATLOOM_USAGE, NULL, 0},
      {"-size", 1, HEATLOOM_USAGE, NULL, 0},
      {"-numcolors 1", 1, HEATLOOM_USAGE, NULL, 0},
      {"-range 2:1", 1, HEATLOOM_USAGE, NULL, 0},
      {"-mincolor nocolour", 1, HEATLOOM_USAGE, NULL, 0},
      {"-map 16", 1, HEATLOOM_USAGE, NULL, 0},
      {"-l", 1, HEATLOOM_INPUT, NULL, 0},
      {"-z", 2, HEATLOOM_INPUT, NULL, 0},
      {"-r -size 2:2", 1, HEATLOOM_INPUT, NULL, 0},
      {"-dmap /nonexistent/map", 1, HEATLOOM_INPUT, NULL, ENOENT},
      {"-desctext /nonexistent/descriptions", 1, HEATLOOM_INPUT, NULL, ENOENT},
      {"-numc 0", 1, HEATLOOM_INPUT, NULL, 0},
      {"-startrow 3", 1, HEATLOOM_INPUT, NULL, 0},
      {"-startrow 3 -numr 0", 1, HEATLOOM_INPUT, NULL, 0},
      {"-startcol 4", 1, HEATLOOM_INPUT, NULL, 0},
      {"-startcol 4 -numc 0", 1, HEATLOOM_INPUT, NULL, 0},
      {"", 3, HEATLOOM_INPUT, "FATAL: Row 2, column 2: \"-inf\" is not a finite number.\n", 0},
      {"-startrow 2 -startcol 2 -s", 3, HEATLOOM_INPUT, "FATAL: Row 2, column 2: \"-inf\" is not a finite number.\n",
       0},
      {"-data x", 1, HEATLOOM_USAGE, kUsage, 0},
      {"-data /nonexistent/table", 0, HEATLOOM_INPUT, "Error opening file /nonexistent/table.\n", ENOENT},
      {"-s", 0, HEATLOOM_USAGE, NULL, 0},
      {"", 0, HEATLOOM_USAGE, NULL, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const failure_case_t* c = &cases[i];
    words_t w = split_words(c->words);
    heatloom_result result;
    heatloom_kind kind = draw(c->table > 0 ? &tables[c->table] : NULL, &w, 0, &result);
    char expected_text[8192] = "";
    /* Compares the pointer, not the characters: kUsage is a marker. Its case needs the usage text
       although the program itself accepts -data, so the text is fetched with a word that the
       program refuses. */
    if (c->text == kUsage) {
      const char* bogus[] = {"-bogus"};
      run_t run = run_program(bogus, 1, NULL);
      snprintf(expected_text, sizeof expected_text, "%s", run.err.data);
      free_run(&run);
    } else if (c->text == NULL && c->table == 0) {
      /* Without a table the words are complete as they stand, so the program gets them unchanged. */
      run_t run = run_program((const char* const*)w.words, w.count, NULL);
      snprintf(expected_text, sizeof expected_text, "%s", run.err.data);
      free_run(&run);
    } else if (c->text != NULL) {
      snprintf(expected_text, sizeof expected_text, "%s", c->text);
    } else {
      /* The program's text, for the table written as a file (or for the
       * words alone, when -data is among them). */
      char path[] = "/tmp/heatloom-library-test-XXXXXX";
      /* mkstemp creates the file and fixes a unique name; the descriptor is closed at once because
         write_table_file opens the file again by that name. */
      int fd = mkstemp(path);
      close(fd);
      words_t run_words;
      memset(&run_words, 0, sizeof run_words);
      /* The library gets the table as a pointer, the program as a file, so -data and the path go
         in front of the case's own words. */
      run_words.words[run_words.count++] = must(strdup("-data"));
      run_words.words[run_words.count++] = must(strdup(write_table_file(&tables[c->table], path)));
      for (int k = 0; k < w.count; ++k) run_words.words[run_words.count++] = must(strdup(w.words[k]));
      run_t run = run_program((const char* const*)run_words.words, run_words.count, NULL);
      /* Makes sure that the reference is an ordinary failure: a crash gives -1 and a failed execv
         127. */
      check(run.status == 1, "%s: the program exits with %d", c->words, run.status);
      snprintf(expected_text, sizeof expected_text, "%s", run.err.data);
      free_run(&run);
      free_words(&run_words);
      unlink(path);
    }
    check(kind == c->kind, "%s: kind %d, not %d", c->words, (int)kind, (int)c->kind);
    check(result.png == NULL && result.png_size == 0, "%s: a picture with the failure", c->words);
    check(same_text(result.message, expected_text), "%s: message\n%s\ninstead of\n%s", c->words,
          result.message != NULL ? result.message : "(none)", expected_text);
    check(result.error_number == c->error_number, "%s: errno %d, not %d", c->words, result.error_number,
          c->error_number);
    heatloom_result_free(&result);
    heatloom_result_free(&result); /* a cleared result may be freed again */
    free_words(&w);
  }

  /* Threads outside 0 .. 1024 are a usage failure of the call. */
  for (int threads = -1; threads <= 1025; threads += 1026) {
    /* The step of 1026 gives two rounds, -1 and 1025, the values just outside each end of the
       allowed range. */
    words_t none;
    memset(&none, 0, sizeof none);
    heatloom_result result;
    heatloom_kind kind = draw(&tables[1], &none, threads, &result);
    char expected[200];
    snprintf(expected, sizeof expected,
             "FATAL: The number of threads must be from 1 to 1024 (0 for the program's count), not %d.\n", threads);
    check(kind == HEATLOOM_USAGE && same_text(result.message, expected), "threads %d: %s", threads,
          result.message != NULL ? result.message : "(none)");
    heatloom_result_free(&result);
  }

  /* The program's failure to write its picture, and the callback that
   * receives warnings instead of the result. */
  {
    const char* words[] = {"-data", "examples/volcano_87x61.txt"};
    /* Writes to /dev/full fail with "no space left", so the program draws its picture but cannot
       deliver it. */
    run_t run = run_program(words, 2, "/dev/full");
    check(run.status == 1 && same_text(run.err.data, "FATAL: Failed to write the PNG image to standard output.\n"),
          "/dev/full: status %d, %s", run.status, run.err.data);
    free_run(&run);
  }
  /* Memory exhausted: the call returns (in a child, under a limit on its
   * address space, which the sanitizers' runtimes cannot work within). */
  if (!HEATLOOM_TEST_SANITIZED) {
    pid_t pid = fork();
    if (pid == 0) {
      /* 512 << 20 is 536,870,912 bytes, as both soft and hard limit. It is set in the child
         because it would otherwise bind the rest of the test. */
      struct rlimit limit = {(rlim_t)512 << 20, (rlim_t)512 << 20};
      setrlimit(RLIMIT_AS, &limit);
      /* Static, since 8,000,000 bytes could overflow the stack, and already mapped when the limit
         is set; the values are all zero. */
      static double values[1000 * 1000];
      const heatloom_table big = {1000, 1000, values, NULL, NULL, NULL};
      const char* words[] = {"-size", "25:25"};
      heatloom_result result;
      heatloom_kind kind = heatloom_draw(&big, 2, words, NULL, &result);
      int ok = kind == HEATLOOM_MEMORY && result.message != NULL &&
               strncmp(result.message, "FATAL: Memory exhausted.", 24) == 0 && result.png == NULL;
      if (!ok) fprintf(stderr, "kind %d: %s", (int)kind, result.message != NULL ? result.message : "(none)\n");
      heatloom_result_free(&result);
      /* The verdict travels as the exit status: counters raised in the child would be lost to the
         parent. */
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    /* A child ended by a signal fails the check as well, so running out of memory must not abort
       the process. */
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "memory exhausted under a limit");
  }
  check(strcmp(heatloom_version(), HEATLOOM_TEST_VERSION) == 0, "version %s", heatloom_version());
  {
    heatloom_result result;
    /* NULL options ask for the defaults, and no words at all are enough when a table is given. */
    check(heatloom_draw(&tables[1], 0, NULL, NULL, &result) == HEATLOOM_OK && result.png != NULL,
          "default options draw: %s", result.message != NULL ? result.message : "");
    heatloom_result_free(&result);
  }
}

/* ------------------------------------------------------------------------
 * Side by side */

typedef struct {
  /* A job belongs to one thread while the threads run. The expected result is complete before they
     start, and mismatches is read after they are joined, so no lock is needed. */
  const heatloom_table* table; /* NULL: from the words' -data */
  words_t words;
  int threads;
  heatloom_result expected;
  int mismatches;
} job_t;

/* Counts differences in the job instead of calling check, whose counters are plain integers shared
   by the whole test. Failures are compared like pictures, by kind and text. */
static void* draw_job(void* argument) {
  job_t* job = argument;
  for (int round = 0; round < 3; ++round) {
    heatloom_result result;
    draw(job->table, &job->words, job->threads, &result);
    if (result.kind != job->expected.kind ||
        !same_bytes(result.png, result.png_size, job->expected.png, job->expected.png_size) ||
        !same_text(result.message, job->expected.message) || !same_text(result.warnings, job->expected.warnings))
      ++job->mismatches;
    heatloom_result_free(&result);
  }
  return NULL;
}

/* The context must point to a size_t. Lengths are added up, so the text may arrive in one call or
   in several. */
static void warning_counter(const char* text, void* context) { *(size_t*)context += strlen(text); }

static void test_threads(const char* source) {
  (void)source;
  /* The jobs point into these tables, so they are released only after every thread has been
     joined. */
  parsed_t volcano, listeria;
  check(parse_table("examples/volcano_87x61.txt", &volcano), "volcano parsed");
  check(parse_table("examples/listeria_genotypes_133x120.txt", &listeria), "listeria parsed");
  /* Large enough that every stage shares its work out on a team. */
  enum { kRows = 3000, kColumns = 400 };
  double* generated = must(malloc(sizeof(double) * kRows * kColumns));
  /* Puts NaN at index 0 and every 97th after it, and elsewhere values from 0 to 999 / 7, about
     142.7: index 1 gives 919 / 7, about 131.3. The product reaches about 9.5e9, more than 32 bits
     hold, so the index is a size_t. */
  for (size_t i = 0; i < (size_t)kRows * kColumns; ++i)
    generated[i] = i % 97 == 0 ? NAN : (double)((i * 7919) % 1000) / 7;
  const heatloom_table large = {kRows, kColumns, generated, NULL, NULL, NULL};
  /* The letter picks the table: g the generated one, v volcano, l listeria, f none, where the
     words name a file. The set includes words that must fail, such as -numcolors 1, so failures
     also run beside pictures. */
  static const char* const kJobs[][2] = {
      {"g", "-size 1:1 -s"},
      {"g", "-l -z -size 2:1 -trim 1"},
      {"g", "-discrete -d -size 3:3 -startrow 100"},
      {"v", "-size 4:4 -s -verbose 3"},
      {"v", "-l -z -size 2:3 -d"},
      {"l", "-dmap examples/listeria.map -size 3:3 -s"},
      {"l", "-e -size 6:6 -trim 2"},
      {"f", "-data examples/tissue_gene_expression_189x500.txt -size 1:1 -s"},
      {"f", "-data examples/yeast_cellcycle_spellman1998_NA-as-empty.txt -z -size 1:2"},
      {"v", "-numcolors 1"},
      {"l", "-startrow 50 -numr 20 -r -c -size 10:10"},
  };
  enum { kCount = sizeof kJobs / sizeof kJobs[0] };
  job_t jobs[kCount];
  for (int i = 0; i < kCount; ++i) {
    const char which = kJobs[i][0][0];
    jobs[i].table = which == 'v' ? &volcano.table : which == 'l' ? &listeria.table : which == 'g' ? &large : NULL;
    jobs[i].words = split_words(kJobs[i][1]);
    /* The first three jobs, on the large table, get teams of 4; the others get 1 + i % 4, so job 4
       draws on one thread and job 7 on four. */
    jobs[i].threads = i < 3 ? 4 : 1 + i % 4;
    jobs[i].mismatches = 0;
    /* The reference draws run one at a time here, before the first thread is created; started
       later, they would themselves be draws side by side. */
    draw(jobs[i].table, &jobs[i].words, jobs[i].threads, &jobs[i].expected);
  }
  pthread_t threads[kCount];
  for (int i = 0; i < kCount; ++i) pthread_create(&threads[i], NULL, draw_job, &jobs[i]);
  for (int i = 0; i < kCount; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < kCount; ++i) {
    check(jobs[i].mismatches == 0, "%s: %d of 3 draws side by side differ", kJobs[i][1], jobs[i].mismatches);
    heatloom_result_free(&jobs[i].expected);
    free_words(&jobs[i].words);
  }

  /* A callback receives the warnings on the calling thread; the result
   * then holds none. */
  heatloom_options options;
  heatloom_options_init(&options);
  size_t warned = 0;
  options.warning = warning_counter;
  options.warning_context = &warned;
  const char* words[] = {"-verbose", "3", "-s"};
  heatloom_result result;
  heatloom_draw(&volcano.table, 3, words, &options, &result);
  /* warned > 0 shows that there were warnings to deliver; without it, a silent draw would pass
     too. */
  check(result.kind == HEATLOOM_OK && result.warnings == NULL && warned > 0, "callback: %zu bytes of warnings", warned);
  heatloom_result_free(&result);
  free_parsed(&volcano);
  free_parsed(&listeria);
  free(generated);
}

/* ------------------------------------------------------------------------
 * Many draws */

static long resident_kib(void) {
  /* Takes the VmRSS line of Linux's /proc, given in KiB; -1 means that the figure could not be
     read. */
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (status != NULL && fgets(line, sizeof line, status) != NULL)
    if (sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  if (status != NULL) fclose(status);
  return kib;
}

static void test_loop(void) {
  parsed_t volcano;
  check(parse_table("examples/volcano_87x61.txt", &volcano), "volcano parsed");
  /* The first two sets draw and the other three fail: too few colours, a start row beyond the
     table's 87, and -data beside a table. */
  static const char* const kWords[] = {"-size 8:8 -r -c -s -title Loop", "-l -z -d", "-numcolors 1", "-startrow 200",
                                       "-data examples/volcano_87x61.txt"};
  long after_warm_up = 0;
  for (int i = 0; i < 1000; ++i) {
    words_t w = split_words(kWords[i % 5]);
    heatloom_result result;
    /* Five word sets and 1 to 3 threads repeat together every 15 draws, so each pairing occurs
       several times before the memory is first measured. */
    draw(&volcano.table, &w, 1 + i % 3, &result);
    check(i % 5 < 2 ? result.kind == HEATLOOM_OK : result.kind != HEATLOOM_OK, "draw %d: kind %d", i, (int)result.kind);
    heatloom_result_free(&result);
    free_words(&w);
    /* Measured after 100 draws, so that memory taken once and kept for reuse is not counted as
       growth. */
    if (i == 99) after_warm_up = resident_kib();
  }
  /* The sanitizers' runtimes hold freed memory back on purpose. */
  const long growth = resident_kib() - after_warm_up;
  /* 8192 KiB over 900 draws is about 9.1 KiB each: a steady loss of 10 KiB per draw would come to
     9000 KiB and fail. */
  check(HEATLOOM_TEST_SANITIZED || growth < 8192, "900 draws grew the resident memory by %ld KiB", growth);
  free_parsed(&volcano);
}

/* Exits with 0 when every check passed, 1 when one failed, and 2 when the arguments, the folder or
   the mode are wrong, so that a mistaken call is not taken for a failed test. */
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROGRAM SOURCE-DIR exact|failures|threads|loop\n", argv[0]);
    return 2;
  }
  program = argv[1];
  if (chdir(argv[2]) != 0) return 2;
  const char* mode = argv[3];
  if (strcmp(mode, "exact") == 0) {
    /* The source folder is the current one by now, so it is passed as a dot; a relative argv[2]
       would be looked up a second time. */
    test_exact(".");
  } else if (strcmp(mode, "failures") == 0) {
    test_failures();
  } else if (strcmp(mode, "threads") == 0) {
    test_threads(".");
  } else if (strcmp(mode, "loop") == 0) {
    test_loop();
  } else {
    return 2;
  }
  printf("%d passed, %d failed\n", passed_checks, failed_checks);
  return failed_checks == 0 ? 0 : 1;
}
