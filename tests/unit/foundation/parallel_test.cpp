#include "foundation/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/failure.h"
#include "foundation/threads.h"

namespace {

TEST(Parallel, EveryIndexRunsOnceAtEveryTeamSize) {
  for (int threads : {1, 2, 3, 8, 64}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<int> highest_worker{0};
      parallel_for(count, threads, [&](size_t i, int worker) {
        runs[i].fetch_add(1);
        int seen = highest_worker.load();
        // Keeps a maximum without a lock: a failed exchange reloads seen, so the loop ends once
        // this worker's number is stored or one at least as high is there.
        while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
        }
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, index " << i;
      // Worker numbers count from 0, so a team of 3 may report 2 at most. With a count of 0 the
      // initial 0 still passes.
      EXPECT_LT(highest_worker.load(), threads);
    }
  }
}

TEST(Parallel, RangesCoverTheCountInOrder) {
  for (size_t grain : {size_t{1}, size_t{3}, size_t{16}, size_t{1000}}) {
    std::vector<std::atomic<int>> covered(100);
    parallel_for_ranges(covered.size(), grain, 4, [&](size_t begin, size_t end, int) {
      EXPECT_LE(end - begin, grain);
      for (size_t i = begin; i < end; ++i) covered[i].fetch_add(1);
    });
    for (size_t i = 0; i < covered.size(); ++i) EXPECT_EQ(covered[i].load(), 1) << grain << ", " << i;
  }
}

// The failure raised is that of the lowest index, as the plain loop would
// raise it, whichever thread met it first: the run's own error (die on a
// worker) as well as any other exception, and never the end of the process.
TEST(Parallel, TheFirstFailureInDataOrderIsRaised) {
  for (int threads : {1, 2, 4, 16}) {
    for (int repeat = 0; repeat < 20; ++repeat) {
      std::string raised;
      try {
        parallel_for(200, threads, [&](size_t i, int) {
          if (i == 37 || i == 38 || i == 150) throw std::runtime_error("index " + std::to_string(i));
        });
      } catch (const std::runtime_error& e) {
        raised = e.what();
      }
      EXPECT_EQ(raised, "index 37") << threads << " threads";

      fatal_error failure(failure_kind::input, "none");
      try {
        parallel_for(200, threads, [&](size_t i, int) {
          if (i == 38) throw std::bad_alloc();
          if (i == 37 || i == 150) die_usage("index %zu", i);
        });
      } catch (const fatal_error& e) {
        failure = e;
      }
      EXPECT_STREQ(failure.what(), "FATAL: index 37\n") << threads << " threads";
      EXPECT_EQ(failure.kind, failure_kind::usage);
    }
  }
}

TEST(Parallel, AFailureStopsTheIndexesAboveItFromStarting) {
  std::atomic<size_t> started{0};
  EXPECT_THROW(parallel_for(10000, 4,
                            [&](size_t i, int) {
                              if (i == 0) throw std::bad_alloc();
                              started.fetch_add(1);
                              // The pause keeps the other workers busy, so few indexes are handed
                              // out before the failure at index 0 takes effect.
                              std::this_thread::sleep_for(std::chrono::microseconds(200));
                            }),
               std::bad_alloc);
  // Indexes already handed out when index 0 failed finish; no more start.
  EXPECT_LT(started.load(), size_t{100});
}

TEST(Parallel, ATeamInsideATeamRunsOnItsOwnThread) {
  std::atomic<int> inner_runs{0};
  run_team(4, [&](int) {
    run_team(4, [&](int worker) {
      EXPECT_EQ(worker, 0);
      inner_runs.fetch_add(1);
    });
  });
  // The bounds expect one inner run per outer worker and leave room for an outer team smaller than
  // the 4 asked for.
  EXPECT_GE(inner_runs.load(), 1);
  EXPECT_LE(inner_runs.load(), 4);
}

TEST(Parallel, ExceptionsOfWorkersReachTheCaller) {
  EXPECT_THROW(run_team(3,
                        [](int worker) {
                          if (worker == 1) throw std::runtime_error("worker 1");
                        }),
               std::runtime_error);
}

// Library callers draw side by side: a second caller's team runs while the
// first one's is still busy, rather than waiting for it. Each caller's
// worker 0 waits (a bounded time) until the other caller's team runs too.
TEST(Parallel, TwoCallersRunTheirTeamsSideBySide) {
  std::atomic<int> callers_inside{0};
  std::atomic<int> met{0};
  auto caller = [&] {
    std::vector<std::atomic<int>> runs(4);
    run_team(4, [&](int worker) {
      runs[static_cast<size_t>(worker)].fetch_add(1);
      if (worker != 0) return;
      callers_inside.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (callers_inside.load() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (callers_inside.load() == 2) met.fetch_add(1);
    });
    for (std::atomic<int>& r : runs) EXPECT_LE(r.load(), 1);
    EXPECT_EQ(runs[0].load(), 1);
  };
  std::thread first(caller);
  std::thread second(caller);
  first.join();
  second.join();
  EXPECT_EQ(met.load(), 2);
}

// A worker counts threads as the run it works for: the run's count, not
// the environment's.
TEST(Parallel, WorkersCountThreadsAsTheirRunDoes) {
  set_run_thread_count(3);
  std::vector<int> seen(3, 0);
  run_team(3, [&](int worker) { seen[static_cast<size_t>(worker)] = run_thread_count(); });
  set_run_thread_count(0);
  for (int count : seen) EXPECT_TRUE(count == 3 || count == 0);  // 0: a worker the system refused
  EXPECT_EQ(seen[0], 3);
}

}  // namespace
