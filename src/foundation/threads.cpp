#include "foundation/threads.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "foundation/utils.h"

namespace {

std::atomic<int> override_count{0};
// The run's own count on this thread; 0 for none.
HEATLOOM_THREAD_LOCAL int run_count = 0;
// The run's expected need of address space on this thread; 0 for none.
HEATLOOM_THREAD_LOCAL size_t run_need = 0;

int affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int cores = CPU_COUNT(&set);
    if (cores > 0) return cores < kMaxThreads ? cores : kMaxThreads;
  }
  return 1;
}

// More threads than cores never make a run faster, and each one costs
// stack and address space.
int environment_count() {
  const char* text = getenv("HEATLOOM_THREADS");
  const int cores = affinity_cores();
  if (text == nullptr) return cores;
  const int asked = parse_thread_count(text);
  return asked < cores ? asked : cores;
}

}  // namespace

// Stricter than the command line's lenient numbers on purpose: the whole
// word must be the number, so that a typo is an error rather than 0 or 1.
int parse_thread_count(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool digits = *p >= '0' && *p <= '9';
  errno = 0;
  char* end = nullptr;
  long value = digits ? strtol(p, &end, 10) : 0;
  if (digits) {
    while (*end == ' ' || *end == '\t') ++end;
  }
  if (!digits || *end != '\0' || errno == ERANGE || value < 1 || value > kMaxThreads) {
    die_usage("HEATLOOM_THREADS must be a whole number from 1 to %d (the number of threads to use), not \"%s\".",
              kMaxThreads, text);
  }
  return static_cast<int>(value);
}

int thread_count() {
  int forced = override_count.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  if (run_count > 0) {
    static const int cores = affinity_cores();
    return run_count < cores ? run_count : cores;
  }
  static const int count = environment_count();
  return count;
}

void set_run_thread_count(int count) { run_count = count > 0 && count <= kMaxThreads ? count : 0; }

int run_thread_count() { return run_count; }

void set_thread_count(int count) { override_count.store(count > 0 ? count : 0, std::memory_order_relaxed); }

void set_run_address_need(size_t bytes) { run_need = bytes; }
size_t run_address_need() { return run_need; }
