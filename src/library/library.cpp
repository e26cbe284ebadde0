// The C interface of include/heatloom.h. Each call is one run on the calling
// thread: its failure, warnings, verbosity and thread count belong to it
// alone, and nothing it sets outlives it.

// The interface is all the shared library exports (the rest is hidden).
#pragma GCC visibility push(default)
#include "heatloom.h"
#pragma GCC visibility pop
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/heatloom.h"
#include "foundation/threads.h"
#include "input/decompress.h"
#include "library/memory-table.h"

#ifndef HEATLOOM_VERSION
#error "HEATLOOM_VERSION must be defined by the build"
#endif

namespace {

using image_ptr = owned<gdImage, gdImageDestroy>;

// The text of a failure when not even its copy can be had; never released.
const char kNoMemoryText[] = "FATAL: Memory exhausted.\n";

void collect_warning(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

// A copy the caller releases with heatloom_result_free; null when memory is short.
char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The thread count of the run, for as long as the run lasts.
struct run_threads_t {
  explicit run_threads_t(int count) : previous(run_thread_count()), previous_need(run_address_need()) {
    set_run_thread_count(count);
    set_run_address_need(0);
  }
  ~run_threads_t() {
    set_run_thread_count(previous);
    set_run_address_need(previous_need);
  }
  run_threads_t(const run_threads_t&) = delete;
  run_threads_t& operator=(const run_threads_t&) = delete;
  int previous;
  size_t previous_need;
};

// What a run may need of a limited address space beyond what the process
// holds, for the teams to leave it room (threads.h): the values' copy and
// the trimming's lists, the canvas and the PNG growing in memory (about
// three bytes a pixel), a margin for the labels, plus 15 % and 32 MiB. The
// table is `values` values in `rows` rows; a table file of `text` bytes
// holds at most one value in two of them.
size_t address_need(const RUN_SETTINGS_T& s, double rows, double values) {
  const double cell = static_cast<double>(s.xpixSize) * static_cast<double>(s.ypixSize);
  double bytes = 3.0 * (values * cell + 512.0 * (rows * s.ypixSize + 512.0)) + 64.0 * rows;
  if (s.logTransform || s.normalize) bytes += 8.0 * values;
  if (s.outliers != 0.0) bytes += 16.0 * values;
  bytes = bytes * 1.15 + static_cast<double>(size_t{32} << 20);
  return bytes < static_cast<double>(SIZE_MAX / 2) ? static_cast<size_t>(bytes) : SIZE_MAX / 2;
}

// The need of a run on a table file: a regular file of text gives its
// size; for standard input, a pipe or a compressed file (by its first
// bytes, as the reader tells) there is no figure (0).
size_t file_address_need(const RUN_SETTINGS_T& s) {
  if (s.dataFilename == nullptr || strcmp(s.dataFilename, "-") == 0) return 0;
  struct stat status {};
  if (stat(s.dataFilename, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  if (file_is_compressed(s.dataFilename)) return 0;
  const double values = static_cast<double>(status.st_size) / 2.0;
  // Values as dense as the text allows are kept as 8 bytes apiece besides.
  return address_need(s, values, values) + static_cast<size_t>(4 * status.st_size);
}

// Where a call's data comes from.
struct data_source_t {
  enum kind_t { from_words, from_table, from_path } given;  // the words name the data, or the caller gives it
  const heatloom_table* table;                              // the caller's table
  const char* path;                                         // a file named apart from the words
};

// The run: options, table, picture, PNG into the result.
void run(data_source_t data_source, int argc, const char* const* argv, const heatloom_options& options,
         heatloom_result* result) {
  const char* program = options.program != nullptr ? options.program : "heatloom";
  if (argc < 0) die_usage("The number of option words is negative (%d).", argc);
  if (argc > 0 && argv == nullptr) die_usage("%d option words were announced, but none given.", argc);
  std::vector<const char*> words;
  words.reserve(static_cast<size_t>(argc) + 2);
  words.push_back(program);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) die_usage("Option word %d is NULL.", i + 1);
    words.push_back(argv[i]);
  }
  words.push_back(nullptr);
  const int count = static_cast<int>(words.size()) - 1;

  if (options.threads < 0 || options.threads > kMaxThreads)
    die_usage("The number of threads must be from 1 to %d (0 for the program's count), not %d.", kMaxThreads,
              options.threads);
  run_threads_t threads(options.threads);

  RUN_SETTINGS_T settings;
  image_ptr img;
  {
    // The table goes before the picture is encoded: the values and the
    // compressed file are never held at once.
    table_read_t data;
    if (data_source.given == data_source_t::from_table) {
      if (data_source.table == nullptr) die_usage("No table was given.");
      parse_table_options(count, words.data(), &settings);
      // A bad HEATLOOM_THREADS is reported before any work starts.
      thread_count();
      const heatloom_table& given = *data_source.table;
      set_run_address_need(address_need(settings, static_cast<double>(given.rows),
                                        static_cast<double>(given.rows) * static_cast<double>(given.columns)));
      data = memory_table(given, settings);
    } else if (data_source.given == data_source_t::from_path) {
      if (data_source.path == nullptr) die_usage("No data file was named.");
      parse_table_options(count, words.data(), &settings);
      settings.dataFilename = data_source.path;
      thread_count();
      set_run_address_need(file_address_need(settings));
      data = read_table_file(settings);
    } else {
      parse_command_line(count, words.data(), &settings);
      thread_count();
      set_run_address_need(file_address_need(settings));
      data = read_table_file(settings);
    }
    img.reset(draw_table(&settings, &data));
  }
  result->png = encode_picture(img.get(), &result->png_size);
}

heatloom_kind draw_call(data_source_t data_source, int argc, const char* const* argv, const heatloom_options* options,
                        const volatile int* cancel, heatloom_result* result) {
  if (result == nullptr) return HEATLOOM_USAGE;
  *result = heatloom_result{};
  heatloom_options defaults;
  heatloom_options_init(&defaults);
  const heatloom_options& chosen = options != nullptr ? *options : defaults;

  std::string collected;
  warning_sink_t sink{chosen.warning, chosen.warning_context};
  if (sink.write == nullptr) sink = warning_sink_t{collect_warning, &collected};
  try {
    run_scope_t scope(sink);
    set_run_cancel_flag(cancel);
    check_cancel();
    run(data_source, argc, argv, chosen, result);
    // A flag set as the picture was finished still stops the call: the
    // caller has given up on it.
    check_cancel();
    result->kind = HEATLOOM_OK;
  } catch (...) {
    free(result->png);
    result->png = nullptr;
    result->png_size = 0;
    // Memory exhausted, unless the failure and its text can be had: anything
    // else the standard library throws stands for a size it cannot take
    // (length_error) or a resource it cannot get.
    result->kind = HEATLOOM_MEMORY;
    result->message = const_cast<char*>(kNoMemoryText);
    try {
      const fatal_error failure = current_failure();
      char* text = copy_text(failure.what());
      if (text != nullptr) {
        result->kind = static_cast<heatloom_kind>(failure.kind);
        result->error_number = failure.error_number;
        result->message = text;
      }
    } catch (...) {
    }
  }
  if (!collected.empty()) result->warnings = copy_text(collected);
  return result->kind;
}

}  // namespace

extern "C" {

void heatloom_options_init(heatloom_options* options) {
  if (options == nullptr) return;
  options->threads = 0;
  options->warning = nullptr;
  options->warning_context = nullptr;
  options->program = nullptr;
}

heatloom_kind heatloom_draw(const heatloom_table* table, int argc, const char* const* argv,
                            const heatloom_options* options, heatloom_result* result) {
  const data_source_t source{table != nullptr ? data_source_t::from_table : data_source_t::from_words, table, nullptr};
  return draw_call(source, argc, argv, options, nullptr, result);
}

heatloom_kind heatloom_draw_table(const heatloom_table* table, int argc, const char* const* argv,
                                  const heatloom_options* options, const volatile int* cancel,
                                  heatloom_result* result) {
  return draw_call(data_source_t{data_source_t::from_table, table, nullptr}, argc, argv, options, cancel, result);
}

heatloom_kind heatloom_draw_file(const char* path, int argc, const char* const* argv, const heatloom_options* options,
                                 const volatile int* cancel, heatloom_result* result) {
  return draw_call(data_source_t{data_source_t::from_path, nullptr, path}, argc, argv, options, cancel, result);
}

void heatloom_result_free(heatloom_result* result) {
  if (result == nullptr) return;
  free(result->png);
  if (result->message != kNoMemoryText) free(result->message);
  free(result->warnings);
  *result = heatloom_result{};
}

const char* heatloom_version(void) { return HEATLOOM_VERSION; }

}  // extern "C"
