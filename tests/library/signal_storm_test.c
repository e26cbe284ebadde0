/* Draws whose every input comes through a pipe while a signal arrives every
 * millisecond, its handler installed without SA_RESTART (as Python installs
 * its handlers): each read that the signal interrupts must be taken up again,
 * and the picture must be the one drawn from files without signals.
 *
 *   signal_storm_test SOURCE-DIR
 *
 * The table comes through a pipe (-data /dev/fd/N), plain and in each
 * compressed form; the discrete map through a FIFO that its writer opens
 * late, so that the draw waits in the open; the row descriptions through a
 * pipe. A writer thread feeds them in pieces with pauses between, so that
 * the reads block, at 1 and 8 threads. HEATLOOM_STRESS_ROUNDS (1 by default)
 * repeats these with other piece sizes, for a longer campaign. A call whose
 * cancel flag the handler sets while a read waits stops at the next signal. */
#define _GNU_SOURCE
#include <bzlib.h>
#include <errno.h>
#include <fcntl.h>
#include <heatloom.h>
#include <lzma.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

static int failed_checks;
static int passed_checks;

static void check(int ok, const char* what, const char* detail) {
  if (ok) {
    ++passed_checks;
    return;
  }
  ++failed_checks;
  fprintf(stderr, "FAILED: %s%s%s\n", what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
}

static void* must(void* p) {
  if (p == NULL) {
    fputs("out of memory\n", stderr);
    exit(2);
  }
  return p;
}

typedef struct {
  unsigned char* data;
  size_t size;
} bytes_t;

static bytes_t read_file(const char* path) {
  bytes_t b = {NULL, 0};
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fseek(file, 0, SEEK_END);
  b.size = (size_t)ftell(file);
  rewind(file);
  b.data = must(malloc(b.size + 1));
  if (fread(b.data, 1, b.size, file) != b.size) exit(2);
  fclose(file);
  return b;
}

static void write_file(const char* path, const bytes_t* b) {
  FILE* file = fopen(path, "wb");
  if (file == NULL || fwrite(b->data, 1, b->size, file) != b->size || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* ------------------------------------------------------------------------
 * The compressed forms: gzip in members and zstd in frames (the reader
 * restarts its codec at each), xz and bzip2. */

static bytes_t gzip_members(const bytes_t* text, size_t member) {
  bytes_t out = {must(malloc(text->size + text->size / 100 + 64 * (text->size / member + 1) + 1024)), 0};
  for (size_t at = 0; at < text->size; at += member) {
    size_t piece = text->size - at < member ? text->size - at : member;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) exit(2);
    z.next_in = text->data + at;
    z.avail_in = (uInt)piece;
    z.next_out = out.data + out.size;
    z.avail_out = (uInt)deflateBound(&z, piece);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) exit(2);
    out.size += z.total_out;
    deflateEnd(&z);
  }
  return out;
}

static bytes_t zstd_frames(const bytes_t* text, size_t frame) {
  bytes_t out = {must(malloc(ZSTD_compressBound(text->size) + 64 * (text->size / frame + 1))), 0};
  for (size_t at = 0; at < text->size; at += frame) {
    size_t piece = text->size - at < frame ? text->size - at : frame;
    size_t size = ZSTD_compress(out.data + out.size, ZSTD_compressBound(piece), text->data + at, piece, 3);
    if (ZSTD_isError(size)) exit(2);
    out.size += size;
  }
  return out;
}

static bytes_t xz_form(const bytes_t* text) {
  size_t bound = lzma_stream_buffer_bound(text->size);
  bytes_t out = {must(malloc(bound)), 0};
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, NULL, text->data, text->size, out.data, &out.size, bound) != LZMA_OK)
    exit(2);
  return out;
}

static bytes_t bzip2_form(const bytes_t* text) {
  unsigned size = (unsigned)(text->size + text->size / 100 + 700);
  bytes_t out = {must(malloc(size)), 0};
  if (BZ2_bzBuffToBuffCompress((char*)out.data, &size, (char*)text->data, (unsigned)text->size, 1, 0, 0) != BZ_OK)
    exit(2);
  out.size = size;
  return out;
}

/* ------------------------------------------------------------------------
 * The signals */

static volatile sig_atomic_t signals_caught;
/* The signals after which the handler sets the caller's cancel flag (0:
 * never), as a caller may set it from a handler. */
static volatile sig_atomic_t cancel_countdown;
static atomic_int cancel_flag;

static void on_alarm(int signal_number) {
  (void)signal_number;
  signals_caught = signals_caught + 1;
  if (cancel_countdown > 0) {
    cancel_countdown = cancel_countdown - 1;
    if (cancel_countdown == 0) atomic_store(&cancel_flag, 1);
  }
}

static void set_timer(long microseconds) {
  struct itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = microseconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, NULL);
}

static void nap(long nanoseconds) {
  struct timespec left = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* ------------------------------------------------------------------------
 * The writer: the inputs of a draw in turn, in pieces, each followed by a
 * pause. It runs with the signal blocked, so that the signals go to the
 * drawing threads. A write that fails (the draw stopped reading) ends it.
 * An input may stop short, held open so that the draw waits in its read (or
 * a FIFO never opened, so that the draw waits in its open) until the draw
 * returns, or for 10 seconds at most. */

typedef struct {
  const bytes_t* bytes;
  int fd;           /* the pipe's write end, or -1 for the FIFO */
  const char* fifo; /* the FIFO opened when the input's turn comes, or NULL */
  size_t piece;
  size_t stop_at; /* the bytes written, when fewer than all */
} feed_t;

typedef struct {
  feed_t feeds[3];
  int count;
  atomic_int stop; /* the draw has returned */
} writer_t;

static const long kPause = 250000; /* nanoseconds after each piece */

static void hold(const writer_t* w) {
  for (int waited = 0; !atomic_load(&w->stop) && waited < 10000; ++waited) nap(1000000);
}

static int open_fifo(const writer_t* w, const char* path) {
  nap(4000000); /* the draw waits in its open meanwhile */
  for (;;) {
    int fd = open(path, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || atomic_load(&w->stop)) return -1;
    nap(100000);
  }
}

static void* write_feeds(void* argument) {
  writer_t* w = argument;
  int broken = 0;
  for (int i = 0; i < w->count && !broken; ++i) {
    feed_t* f = &w->feeds[i];
    const size_t end = f->stop_at < f->bytes->size ? f->stop_at : f->bytes->size;
    if (f->fifo != NULL) {
      if (end == 0) {
        hold(w);
        /* Past the deadline the draw gets an empty map rather than a wait
         * without end. */
        const int fd = atomic_load(&w->stop) ? -1 : open(f->fifo, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        break;
      }
      f->fd = open_fifo(w, f->fifo);
    }
    for (size_t at = 0; f->fd >= 0 && at < end;) {
      size_t n = end - at < f->piece ? end - at : f->piece;
      ssize_t put = write(f->fd, f->bytes->data + at, n);
      if (put <= 0) {
        broken = 1;
        break;
      }
      at += (size_t)put;
      nap(kPause);
    }
    if (!broken && end < f->bytes->size) hold(w);
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
  }
  for (int i = 0; i < w->count; ++i) {
    if (w->feeds[i].fd >= 0) close(w->feeds[i].fd);
  }
  return NULL;
}

/* ------------------------------------------------------------------------
 * The draws */

typedef struct {
  const char* words[16];
  int count;
} words_t;

static void add_word(words_t* w, const char* word) { w->words[w->count++] = word; }

static heatloom_options with_threads(int threads) {
  heatloom_options options;
  heatloom_options_init(&options);
  options.threads = threads;
  return options;
}

typedef struct {
  const char* name;
  const bytes_t* table;
  const bytes_t* map;  /* or NULL */
  const bytes_t* desc; /* or NULL */
  const char* options[8];
} case_t;

static const size_t kAll = (size_t)-1;

static char folder[] = "/tmp/heatloom_storm_XXXXXX";

/* The picture drawn from files, without signals. */
static heatloom_kind draw_from_files(const case_t* c, int threads, heatloom_result* result) {
  char data_path[64], map_path[64], desc_path[64];
  snprintf(data_path, sizeof data_path, "%s/data", folder);
  snprintf(map_path, sizeof map_path, "%s/map", folder);
  snprintf(desc_path, sizeof desc_path, "%s/desc", folder);
  words_t w = {{0}, 0};
  add_word(&w, "-data");
  add_word(&w, data_path);
  write_file(data_path, c->table);
  if (c->map != NULL) {
    write_file(map_path, c->map);
    add_word(&w, "-dmap");
    add_word(&w, map_path);
  }
  if (c->desc != NULL) {
    write_file(desc_path, c->desc);
    add_word(&w, "-desctext");
    add_word(&w, desc_path);
  }
  for (int i = 0; c->options[i] != NULL; ++i) add_word(&w, c->options[i]);
  const heatloom_options options = with_threads(threads);
  return heatloom_draw(NULL, w.count, w.words, &options, result);
}

/* The picture drawn from pipes in the storm: the table, the map and the
 * descriptions written up to stop_at bytes each. With a countdown, the
 * handler sets the cancel flag after that many signals, and the table is
 * named apart from the words (heatloom_draw_file, which takes the flag). */
static heatloom_kind draw_in_storm(const case_t* c, const size_t stop_at[3], int threads, size_t pieces, int countdown,
                                   heatloom_result* result) {
  char data_path[32], fifo_path[64], desc_path[32];
  int data_pipe[2], desc_pipe[2] = {-1, -1};
  if (pipe(data_pipe) != 0) exit(2);
  writer_t writer;
  memset(&writer, 0, sizeof writer);
  atomic_init(&writer.stop, 0);
  words_t w = {{0}, 0};
  snprintf(data_path, sizeof data_path, "/dev/fd/%d", data_pipe[0]);
  if (countdown == 0) {
    add_word(&w, "-data");
    add_word(&w, data_path);
  }
  writer.feeds[writer.count++] = (feed_t){c->table, data_pipe[1], NULL, c->table->size / pieces + 1, stop_at[0]};
  if (c->map != NULL) {
    snprintf(fifo_path, sizeof fifo_path, "%s/fifo", folder);
    add_word(&w, "-dmap");
    add_word(&w, fifo_path);
    writer.feeds[writer.count++] = (feed_t){c->map, -1, fifo_path, c->map->size / pieces + 1, stop_at[1]};
  }
  if (c->desc != NULL) {
    if (pipe(desc_pipe) != 0) exit(2);
    snprintf(desc_path, sizeof desc_path, "/dev/fd/%d", desc_pipe[0]);
    add_word(&w, "-desctext");
    add_word(&w, desc_path);
    writer.feeds[writer.count++] = (feed_t){c->desc, desc_pipe[1], NULL, c->desc->size / pieces + 1, stop_at[2]};
  }
  for (int i = 0; c->options[i] != NULL; ++i) add_word(&w, c->options[i]);

  sigset_t alarm_only, before;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, &before);
  pthread_t thread;
  if (pthread_create(&thread, NULL, write_feeds, &writer) != 0) exit(2);
  pthread_sigmask(SIG_SETMASK, &before, NULL);

  const heatloom_options options = with_threads(threads);
  atomic_store(&cancel_flag, 0);
  cancel_countdown = countdown;
  set_timer(1000);
  heatloom_kind kind = countdown == 0 ? heatloom_draw(NULL, w.count, w.words, &options, result)
                                      : heatloom_draw_file(data_path, w.count, w.words, &options,
                                                           (const volatile int*)&cancel_flag, result);
  set_timer(0);
  cancel_countdown = 0;

  /* A draw that stopped early leaves the writer a pipe without a reader. */
  atomic_store(&writer.stop, 1);
  close(data_pipe[0]);
  if (desc_pipe[0] >= 0) close(desc_pipe[0]);
  pthread_join(thread, NULL);
  return kind;
}

static long stress_rounds(void) {
  const char* text = getenv("HEATLOOM_STRESS_ROUNDS");
  long rounds = text != NULL ? strtol(text, NULL, 10) : 1;
  return rounds > 0 ? rounds : 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOURCE-DIR\n", argv[0]);
    return 2;
  }
  if (chdir(argv[1]) != 0 || mkdtemp(folder) == NULL) return 2;
  char fifo_path[64];
  snprintf(fifo_path, sizeof fifo_path, "%s/fifo", folder);
  if (mkfifo(fifo_path, 0600) != 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; /* no SA_RESTART: a blocked read fails with EINTR */
  sigaction(SIGALRM, &action, NULL);

  bytes_t wide = read_file("examples/tissue_gene_expression_189x500.txt");
  bytes_t genotypes = read_file("examples/listeria_genotypes_133x120.txt");
  bytes_t map = read_file("examples/listeria.map");
  bytes_t desc = {must(malloc(133 * 64)), 0};
  for (int r = 1; r <= 133; ++r)
    desc.size += (size_t)sprintf((char*)desc.data + desc.size, "marker %d%s\n", r, r % 9 == 0 ? " of note" : "");
  const char* const form_names[] = {"plain", "gzip", "zstd", "xz", "bzip2"};
  bytes_t forms[2][5];
  const bytes_t* texts[2] = {&wide, &genotypes};
  for (int t = 0; t < 2; ++t) {
    forms[t][0] = *texts[t];
    forms[t][1] = gzip_members(texts[t], texts[t]->size / 3 + 1);
    forms[t][2] = zstd_frames(texts[t], texts[t]->size / 3 + 1);
    forms[t][3] = xz_form(texts[t]);
    forms[t][4] = bzip2_form(texts[t]);
  }

  const long rounds = stress_rounds();
  long draws = 0;
  for (long round = 0; round < rounds; ++round) {
    const size_t pieces = 24 + (size_t)(round % 5) * 13;
    for (int t = 0; t < 2; ++t) {
      for (int f = 0; f < 5; ++f) {
        const case_t c = t == 0 ? (case_t){"gene expression", &forms[t][f], NULL, NULL, {"-size", "1:1", "-s", NULL}}
                                : (case_t){"genotypes with map and descriptions",
                                           &forms[t][f],
                                           &map,
                                           &desc,
                                           {"-missingcolor", "220:220:220", "-size", "8:8", "-r", "-s", NULL}};
        for (int threads = 1; threads <= 8; threads += 7) {
          char what[200];
          snprintf(what, sizeof what, "%s, %s, %d threads, %zu pieces", c.name, form_names[f], threads, pieces);
          heatloom_result expected, got;
          heatloom_kind expected_kind = draw_from_files(&c, threads, &expected);
          check(expected_kind == HEATLOOM_OK, what, expected.message);
          const size_t all[3] = {kAll, kAll, kAll};
          heatloom_kind kind = draw_in_storm(&c, all, threads, pieces, 0, &got);
          ++draws;
          check(kind == HEATLOOM_OK, what, got.message);
          check(kind != HEATLOOM_OK ||
                    (got.png_size == expected.png_size && memcmp(got.png, expected.png, got.png_size) == 0),
                what, "the picture differs from the one drawn from files");
          heatloom_result_free(&expected);
          heatloom_result_free(&got);
        }
      }
    }
  }

  /* A cancelled call stops at the next interruption of a read that waits
   * (the flag is set after 20 signals): the first data, in the middle of a
   * gzip table, the map's FIFO without a writer, the descriptions. */
  const struct {
    case_t c;
    size_t stop_at[3];
  } waits[] = {
      {{"waiting for the table", &genotypes, NULL, NULL, {"-s", NULL}}, {0, kAll, kAll}},
      {{"waiting in gzip data", &forms[0][1], NULL, NULL, {"-s", NULL}}, {forms[0][1].size / 2, kAll, kAll}},
      {{"waiting to open the map", &genotypes, &map, NULL, {"-s", NULL}}, {kAll, 0, kAll}},
      {{"waiting for the descriptions", &genotypes, &map, &desc, {"-size", "8:8", NULL}}, {kAll, kAll, 0}},
  };
  for (size_t i = 0; i < sizeof waits / sizeof waits[0]; ++i) {
    for (int threads = 1; threads <= 8; threads += 7) {
      char what[200];
      snprintf(what, sizeof what, "cancelled %s, %d threads", waits[i].c.name, threads);
      heatloom_result got;
      const double start = seconds();
      heatloom_kind kind = draw_in_storm(&waits[i].c, waits[i].stop_at, threads, 24, 20, &got);
      const double took = seconds() - start;
      check(kind == HEATLOOM_CANCELLED && got.png == NULL && got.message != NULL &&
                strcmp(got.message, "FATAL: Drawing cancelled.\n") == 0,
            what, got.message);
      char detail[100];
      snprintf(detail, sizeof detail, "returned after %.2f s", took);
      check(took < 5, what, detail);
      heatloom_result_free(&got);
    }
  }

  for (int t = 0; t < 2; ++t) {
    for (int f = 0; f < 5; ++f) free(forms[t][f].data);
  }
  free(map.data);
  free(desc.data);
  unlink(fifo_path);
  char path[64];
  const char* const names[] = {"data", "map", "desc"};
  for (int i = 0; i < 3; ++i) {
    snprintf(path, sizeof path, "%s/%s", folder, names[i]);
    unlink(path);
  }
  rmdir(folder);
  printf("signal storm: %ld rounds, %ld draws, %ld signals caught\n", rounds, draws, (long)signals_caught);
  printf("%d passed, %d failed\n", passed_checks, failed_checks);
  return failed_checks == 0 ? 0 : 1;
}
