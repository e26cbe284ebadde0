// Work shared out over a team of threads that the run keeps for its whole
// length. A thread the system refuses to start (a process or pids limit)
// only makes the team smaller: the same work runs on the threads there are,
// down to the calling thread, and gives the same bytes. The OpenMP runtimes
// end the process instead, so the run does not use one.
//
// The rule for tasks: a task never ends the process, writes no message and
// sets no per-run state. A task that fails raises fatal_error (or lets
// std::bad_alloc through) like any other code; the team records the failure
// of the lowest index in data order and rethrows it on the calling thread
// after the region, as the plain loop would have raised it. What a task has
// to warn about is recorded and warned after the region, in data order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "foundation/failure.h"

// Runs task(worker) once on each worker of a team of at most `threads`
// (fewer when threads cannot be started): the calling thread is worker 0,
// the others are 1, 2, ... Returns when every worker has finished. An
// exception from a task is rethrown here after the others finished (that of
// the lowest worker when several threw). A task that starts a team of its
// own runs it on its own thread alone.
void run_team(int threads, const std::function<void(int worker)>& task);

// Workers the system has let the run start, the calling thread included.
int started_workers();

// The first failure of a loop in data order: each index that fails records
// its exception; after the loop, rethrow() raises the one of the lowest index,
// which is the failure the plain loop, stopping at it, would have raised.
struct first_failure {
  std::mutex lock;                        // guards index and error
  size_t index = SIZE_MAX;                // lowest failed index so far
  std::exception_ptr error;               // its exception
  std::atomic<size_t> horizon{SIZE_MAX};  // indexes from here on need not start
};
// Keeps error when index is the lowest failed index so far.
void record_failure(first_failure* failure, size_t index, std::exception_ptr error);
// Rethrows the recorded exception, if any.
void rethrow_failure(first_failure* failure);

// body(i, worker) for every i in [0, count), handed out one at a time in order
// of i to a team of at most `threads`. With one thread (or count below 2) it is
// the plain loop on the calling thread. An index that throws stops the indexes
// above it from starting; after the loop the exception of the lowest index
// that threw is rethrown, as the plain loop would have raised it.
// Every index first looks at the run's cancel flag (foundation/failure.h).
template <class Body>
void parallel_for(size_t count, int threads, Body&& body) {
  if (threads <= 1 || count < 2) {
    for (size_t i = 0; i < count; ++i) {
      check_cancel();
      body(i, 0);
    }
    return;
  }
  std::atomic<size_t> next{0};
  first_failure failure;
  run_team(threads < static_cast<int64_t>(count) ? threads : static_cast<int>(count), [&](int worker) {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || i >= failure.horizon.load(std::memory_order_relaxed)) return;
      try {
        check_cancel();
        body(i, worker);
      } catch (...) {
        record_failure(&failure, i, std::current_exception());
      }
    }
  });
  rethrow_failure(&failure);
}

// body(begin, end, worker) over [0, count) cut into ranges of `grain` indexes
// (the last one shorter), handed out in order as parallel_for does. For loops
// whose indexes are too cheap to hand out one at a time.
template <class Body>
void parallel_for_ranges(size_t count, size_t grain, int threads, Body&& body) {
  if (grain == 0) grain = 1;
  const size_t ranges = count / grain + (count % grain != 0 ? 1 : 0);
  parallel_for(ranges, threads, [&](size_t r, int worker) {
    const size_t begin = r * grain;
    body(begin, count - begin < grain ? count : begin + grain, worker);
  });
}

// A grain that gives each of `threads` workers several ranges of [0, count).
inline size_t grain_for(size_t count, int threads) {
  const size_t ranges = static_cast<size_t>(threads > 1 ? threads : 1) * 8;
  return count / ranges + 1;
}
