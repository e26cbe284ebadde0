// How many threads the run may use, and when work is worth sharing out.
// Parallel code gives the same bytes for any count; one thread runs the plain
// loops on the calling thread.
#pragma once

#include <cstddef>

// Largest count HEATLOOM_THREADS may ask for.
constexpr int kMaxThreads = 1024;

// The count the run on this thread asked for (set_run_thread_count), at most
// the cores in the process's affinity mask; without one, HEATLOOM_THREADS
// when set (fatal unless a whole number from 1 to kMaxThreads), at most those
// cores; otherwise all of those cores. The environment is read once; later
// calls return the same count. Teams may still be smaller: see parallel.h.
int thread_count();
// The count a run asks for on this thread, 1 to kMaxThreads, or 0 for the
// environment's count; the workers of its teams count as it does.
void set_run_thread_count(int count);
int run_thread_count();
// Under a limit on the address space: the bytes of it the run on this thread
// expects to need beyond what the process holds when its teams grow (0 when
// there is no figure), set by the entry point. See grow_team in parallel.cpp.
void set_run_address_need(size_t bytes);
size_t run_address_need();
// Overrides the count of every thread, the run's included, for the rest of
// the process (tests compare thread counts); 0 goes back to the run's or the
// environment's count.
void set_thread_count(int count);
// Parses a HEATLOOM_THREADS value; fatal for anything but a whole number
// from 1 to kMaxThreads (leading and trailing blanks are allowed).
int parse_thread_count(const char* text);
// Threads for work of the given size: one for each whole grain of it (so 1
// below one grain), at most thread_count(). Threads that would get less than a
// grain cost more to start and to wait for than they save.
inline int threads_for(size_t work, size_t grain) {
  size_t wanted = grain == 0 ? work : work / grain;
  int count = thread_count();
  return wanted < 1 ? 1 : wanted < static_cast<size_t>(count) ? static_cast<int>(wanted) : count;
}
