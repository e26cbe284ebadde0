// The C interface of include/heatloom.h. Each call is one run on the calling
// thread: its failure, warnings, verbosity and thread count belong to it
// alone, and nothing it sets outlives it.

// The interface is all the shared library exports (the rest is hidden).
#pragma GCC visibility push(default)
#include "heatloom.h"
#pragma GCC visibility pop
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/heatloom.h"
#include "foundation/threads.h"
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
  explicit run_threads_t(int count) : previous(run_thread_count()) { set_run_thread_count(count); }
  ~run_threads_t() { set_run_thread_count(previous); }
  run_threads_t(const run_threads_t&) = delete;
  run_threads_t& operator=(const run_threads_t&) = delete;
  int previous;
};

// The run: options, table, picture, PNG into the result.
void run(const heatloom_table* table, int argc, const char* const* argv, const heatloom_options& options,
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
    if (table != nullptr) {
      parse_table_options(count, words.data(), &settings);
      // A bad HEATLOOM_THREADS is reported before any work starts.
      thread_count();
      data = memory_table(*table, settings);
    } else {
      parse_command_line(count, words.data(), &settings);
      thread_count();
      data = read_table_file(settings);
    }
    img.reset(draw_table(&settings, &data));
  }
  result->png = encode_picture(img.get(), &result->png_size);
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
    run(table, argc, argv, chosen, result);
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

void heatloom_result_free(heatloom_result* result) {
  if (result == nullptr) return;
  free(result->png);
  if (result->message != kNoMemoryText) free(result->message);
  free(result->warnings);
  *result = heatloom_result{};
}

const char* heatloom_version(void) { return HEATLOOM_VERSION; }

}  // extern "C"
