#include "foundation/parallel.h"

#include <pthread.h>

#include <condition_variable>
#include <vector>

#include "foundation/threads.h"

namespace {

// What a worker thread runs needs little stack: the text parser, deflate and
// the grid's block rows keep their data on the heap. Small stacks keep a
// large team inside a tight address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kWorkerStack = size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kWorkerStack = size_t{8} << 20;
#else
constexpr size_t kWorkerStack = size_t{1} << 20;
#endif
#else
constexpr size_t kWorkerStack = size_t{1} << 20;
#endif

// The team's shared state. Written only under `lock`, except each worker's
// own slot of `errors`, which only that worker writes while a job runs and
// the caller reads after the job has ended.
struct pool_t {
  std::mutex lock;                                // guards everything below but errors' slots
  std::condition_variable wake;                   // a job was posted
  std::condition_variable finished;               // the last worker of a job is done
  std::vector<pthread_t> threads;                 // workers 1 .. size
  bool refused = false;                           // the system refused a thread: start no more
  uint64_t generation = 0;                        // counts posted jobs
  const std::function<void(int)>* job = nullptr;  // the job being run
  int team = 1;                                   // workers of the job, caller included
  int pending = 0;                                // workers 1 .. team - 1 not done yet
  std::vector<std::exception_ptr> errors;         // per worker, of the job being run
};

pool_t* new_pool();

// Never destroyed: workers may still wait on it while the process exits.
pool_t* const shared_pool = new_pool();

pool_t& pool() { return *shared_pool; }

// A child of fork has none of the workers: it starts a team of its own when
// it needs one (test programs fork for their death tests). The lock is held
// across the fork, so the child finds the pool in a settled state.
pool_t* new_pool() {
  pthread_atfork([] { shared_pool->lock.lock(); }, [] { shared_pool->lock.unlock(); },
                 [] {
                   pool_t& p = *shared_pool;
                   p.threads.clear();
                   p.refused = false;
                   p.job = nullptr;
                   p.team = 1;
                   p.pending = 0;
                   p.lock.unlock();
                 });
  return new pool_t();
}

// The caller of run_team, whose nested teams run alone.
thread_local bool inside_team = false;

void* worker_main(void* argument) {
  const int id = *static_cast<const int*>(argument);
  inside_team = true;
  pool_t& p = pool();
  uint64_t seen = 0;
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    p.wake.wait(held, [&] { return p.generation != seen; });
    seen = p.generation;
    if (id >= p.team) continue;
    const std::function<void(int)>* job = p.job;
    held.unlock();
    try {
      (*job)(id);
    } catch (...) {
      p.errors[static_cast<size_t>(id)] = std::current_exception();
    }
    held.lock();
    if (--p.pending == 0) p.finished.notify_one();
  }
}

// Starts workers until there are wanted - 1 of them or the system refuses
// one. Called under the pool's lock.
void grow_team(pool_t& p, int wanted) {
  if (p.refused) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    p.refused = true;
    return;
  }
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  while (static_cast<int>(p.threads.size()) + 1 < wanted) {
    // Each worker reads its number from a slot that never changes.
    static int numbers[kMaxThreads];
    const int id = static_cast<int>(p.threads.size()) + 1;
    numbers[id] = id;
    pthread_t thread;
    if (pthread_create(&thread, &attributes, worker_main, &numbers[id]) != 0) {
      p.refused = true;
      break;
    }
    pthread_detach(thread);
    p.threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

void run_team(int threads, const std::function<void(int worker)>& task) {
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads <= 1 || inside_team) {
    task(0);
    return;
  }
  pool_t& p = pool();
  // One job at a time: a second caller waits for the team.
  static std::mutex one_job;
  std::lock_guard<std::mutex> only(one_job);
  int team = 1;
  {
    std::lock_guard<std::mutex> held(p.lock);
    try {
      // Reserved first, so that a started thread always finds its place.
      p.threads.reserve(static_cast<size_t>(kMaxThreads));
      grow_team(p, threads);
      p.errors.assign(static_cast<size_t>(threads), nullptr);
    } catch (...) {
      // Out of memory for the bookkeeping: the caller's thread alone.
      p.refused = true;
    }
    team = 1 + static_cast<int>(p.threads.size());
    if (team > threads) team = threads;
    if (static_cast<int>(p.errors.size()) < team) team = 1;
    if (team > 1) {
      p.job = &task;
      p.team = team;
      p.pending = team - 1;
      ++p.generation;
    }
  }
  if (team == 1) {
    task(0);
    return;
  }
  p.wake.notify_all();
  std::exception_ptr own;
  inside_team = true;
  try {
    task(0);
  } catch (...) {
    own = std::current_exception();
  }
  inside_team = false;
  {
    std::unique_lock<std::mutex> held(p.lock);
    p.finished.wait(held, [&] { return p.pending == 0; });
    p.job = nullptr;
  }
  if (own) std::rethrow_exception(own);
  for (int w = 1; w < team; ++w) {
    if (p.errors[static_cast<size_t>(w)]) std::rethrow_exception(p.errors[static_cast<size_t>(w)]);
  }
}

int started_workers() {
  pool_t& p = pool();
  std::lock_guard<std::mutex> held(p.lock);
  return 1 + static_cast<int>(p.threads.size());
}

void record_failure(first_failure* failure, size_t index, std::exception_ptr error) {
  std::lock_guard<std::mutex> held(failure->lock);
  if (index < failure->index) {
    failure->index = index;
    failure->error = std::move(error);
    failure->horizon.store(index, std::memory_order_relaxed);
  }
}

void rethrow_failure(first_failure* failure) {
  if (failure->error) std::rethrow_exception(failure->error);
}
