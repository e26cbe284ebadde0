/*
 * Raises failures as thrown fatal_error values and delivers warnings. The die functions format
 * their message, end the argument list and only then throw through fatal, differing in the kind
 * they report. The warning sink, verbosity and cancel flag are per-thread state; a run_scope_t
 * resets them for one run and puts the earlier values back when it is destroyed, also while an
 * exception unwinds.
 */
#include "foundation/failure.h"

#include <cstdio>
#include <new>

HEATLOOM_THREAD_LOCAL VERBOSE_T verbosity = 2;

namespace {
// The sink of the run on this thread; standard error when none is set.
HEATLOOM_THREAD_LOCAL warning_sink_t run_sink;
// The caller's cancel flag for the run on this thread, or null.
HEATLOOM_THREAD_LOCAL const volatile int* run_cancel = nullptr;

// "FATAL: ", the message and a newline.
std::string fatal_line(const char* format, va_list args) { return "FATAL: " + vformat_text(format, args) + "\n"; }
}  // namespace

void fatal(failure_kind kind, const std::string& text, int error_number) {
  throw fatal_error(kind, text, error_number);
}

void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = fatal_line(format, args);
  va_end(args);
  fatal(failure_kind::input, text);
}

void die_usage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = fatal_line(format, args);
  va_end(args);
  fatal(failure_kind::usage, text);
}

void die_memory(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = fatal_line(format, args);
  va_end(args);
  fatal(failure_kind::memory, text);
}

void die_as(failure_kind kind, int error_number, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = fatal_line(format, args);
  va_end(args);
  fatal(kind, text, error_number);
}

const char kMemoryExhaustedText[] = "FATAL: Memory exhausted.\n";

namespace {
// Made before any run, so that reporting memory exhaustion allocates nothing
// (copies share the text).
const fatal_error memory_failure(failure_kind::memory, kMemoryExhaustedText);
}  // namespace

fatal_error memory_exhausted() { return memory_failure; }

// Call it only while an exception is being handled: the bare throw raises that exception again to
// sort it by type, and ends the program when there is none. Other exception types pass through to
// the caller.
fatal_error current_failure() {
  try {
    throw;
  } catch (const fatal_error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return memory_exhausted();
  }
}

std::string vformat_text(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up its argument list, so measuring runs on a copy and args is left
  // for the real formatting.
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  // One extra byte for the terminator vsnprintf writes; resize then cuts it off.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  return text;
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  if (run_sink.write != nullptr) {
    run_sink.write(text.c_str(), run_sink.context);
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

const char kCancelledText[] = "FATAL: Drawing cancelled.\n";

// Keeps the pointer alone, so the flag must live as long as the run may read it.
void set_run_cancel_flag(const volatile int* flag) { run_cancel = flag; }
const volatile int* run_cancel_flag() { return run_cancel; }

run_scope_t::run_scope_t(warning_sink_t sink)
    : previous_sink(run_sink), previous_verbosity(verbosity), previous_cancel(run_cancel) {
  run_sink = sink;
  verbosity = 2;
  run_cancel = nullptr;
}

run_scope_t::~run_scope_t() {
  run_sink = previous_sink;
  verbosity = previous_verbosity;
  run_cancel = previous_cancel;
}
