// How a run fails and where its warnings go.
//
// A run that cannot go on raises one error, fatal_error, from whatever thread
// it is on; nothing on the way catches it for good. The program's main
// catches it (and std::bad_alloc) once, writes its text to standard error
// and exits with status 1; the library's entry points catch it and hand it
// to their caller. A task on the pool records it and the pool rethrows it
// after the region (foundation/parallel.h).
//
// Warnings and -verbose reports go through warn() to the sink of the run on
// the calling thread: standard error for the program, the caller's callback
// for the library.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

// State of the run on this thread. The library may be loaded with dlopen (the
// Python module is), where a thread_local would be allocated on its first use
// in each thread and, under a memory limit, the loader ends the process when
// that allocation fails. Initial-exec storage is set aside with each thread's
// stack instead: a thread that cannot have it is never started.
#define HEATLOOM_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))

// What failed. The values are those of heatloom_kind (include/heatloom.h).
enum class failure_kind : int {
  usage = 1,      // an unknown option, a missing or bad option value
  input = 2,      // the table, or a file an option names, could not be read or used
  memory = 3,     // an allocation failed, or a size overflowed
  output = 4,     // the picture could not be encoded or written
  cancelled = 5,  // the caller asked the run to stop
};

// The one error of a failing run. what() is its complete standard-error
// text, written as it is ("FATAL: ...\n", the usage text, "Error opening
// file x.\n").
struct fatal_error : std::runtime_error {
  fatal_error(failure_kind failed, const std::string& message, int error = 0)
      : std::runtime_error(message), kind(failed), error_number(error) {}
  failure_kind kind;  // what failed
  int error_number;   // the errno of the failure where there is one, else 0
};

// Raises fatal_error with the complete text; never returns.
[[noreturn]] void fatal(failure_kind kind, const std::string& text, int error_number = 0);

// "FATAL: ", the formatted message and a newline, raised as an input
// failure (die), a bad option value (die_usage), memory exhaustion
// (die_memory) or any kind with its errno (die_as). User text is always an
// argument, never the format.
[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_usage(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_memory(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_as(failure_kind kind, int error_number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The text of the failure std::bad_alloc stands for.
extern const char kMemoryExhaustedText[];  // "FATAL: Memory exhausted.\n"
// That failure, as a memory failure; allocates nothing.
fatal_error memory_exhausted();
// For a catch block of an entry point: the failure the exception being
// handled stands for (a fatal_error as raised, std::bad_alloc as
// memory_exhausted()), allocating nothing; any other exception is rethrown.
fatal_error current_failure();

// printf-style text into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);

// ---------------------------------------------------------------------------
// The run's messages.

using VERBOSE_T = int;
// Informational messages compare this with their own threshold (-verbose).
// It belongs to the run on this thread: 2 until the run sets it, and read
// only on the run's own thread, never inside a task.
extern HEATLOOM_THREAD_LOCAL VERBOSE_T verbosity;

// Receives each warning or report of a run, one complete text at a time.
using warning_fn = void (*)(const char* text, void* context);
struct warning_sink_t {
  warning_fn write = nullptr;  // null: standard error, flushed after each text
  void* context = nullptr;     // passed to write
};

// Formats a warning or report and hands it to the run's sink. Called on the
// run's own thread only: a task that has something to say records it, and
// the caller says it after the region, in data order.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Stopping a run early.

// The flag a library caller may set, from another thread or a signal
// handler, to stop its run: null when the run cannot be cancelled. It
// belongs to the run on this thread; the workers of its teams take it on for
// each job (foundation/parallel.h).
void set_run_cancel_flag(const volatile int* flag);
const volatile int* run_cancel_flag();
// Whether the run's flag is set; one relaxed load, cheap enough for every
// piece of work handed out.
inline bool run_cancelled() {
  const volatile int* flag = run_cancel_flag();
  return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}
// The text of a cancelled run: "FATAL: Drawing cancelled.\n".
extern const char kCancelledText[];
// Raises the cancelled failure when the run's flag is set. Long loops call
// it between pieces of work, so that a run stops soon after the flag is set.
inline void check_cancel() {
  if (run_cancelled()) fatal(failure_kind::cancelled, kCancelledText);
}

// What an entry point sets up for its run on the calling thread, given back
// when the run ends: the warning sink, the verbosity, which starts at 2, and
// the cancel flag, which starts unset.
struct run_scope_t {
  explicit run_scope_t(warning_sink_t sink = {});
  ~run_scope_t();
  run_scope_t(const run_scope_t&) = delete;
  run_scope_t& operator=(const run_scope_t&) = delete;
  warning_sink_t previous_sink;         // the sink before the run
  VERBOSE_T previous_verbosity;         // the verbosity before the run
  const volatile int* previous_cancel;  // the cancel flag before the run
};
