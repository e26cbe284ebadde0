#include "foundation/parallel.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "foundation/failure.h"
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

// A team's shared state. Written only under `lock`, except each worker's
// own slot of `errors`, which only that worker writes while a job runs and
// the caller reads after the job has ended.
struct pool_t;
struct worker_start_t {
  pool_t* pool;  // the team the worker belongs to
  int id;        // its number in the team
};
struct pool_t {
  std::mutex lock;                                // guards everything below but errors' slots
  std::condition_variable wake;                   // a job was posted
  std::condition_variable finished;               // the last worker of a job is done
  std::vector<pthread_t> threads;                 // workers 1 .. size
  std::vector<worker_start_t> starts;             // what each worker was started with (never moves)
  bool refused = false;                           // the system refused a thread: start no more
  uint64_t generation = 0;                        // counts posted jobs
  const std::function<void(int)>* job = nullptr;  // the job being run
  int team = 1;                                   // workers of the job, caller included
  int pending = 0;                                // workers 1 .. team - 1 not done yet
  int job_threads = 0;                            // the caller's run thread count, for its workers
  const volatile int* job_cancel = nullptr;       // the caller's run cancel flag, for its workers
  std::vector<std::exception_ptr> errors;         // per worker, of the job being run
  bool busy = false;                              // a caller runs its jobs on the team (guarded by the set's lock)
};

// Every team there is: one for each run that shares out work at the same
// time, so that runs side by side (library callers on several threads) do not
// wait for each other. Teams are kept for later runs; never destroyed, as
// their workers may still wait while the process exits.
struct pool_set_t {
  std::mutex lock;             // guards pools and each pool's busy flag
  std::vector<pool_t*> pools;  // in the order they were made
};

// Workers started so far, in every team; their heaps are counted as taken
// whether or not they have been made yet.
std::atomic<size_t> workers_started{0};

pool_set_t* new_pool_set();
pool_set_t* const shared_pools = new_pool_set();

// A child of fork has none of the workers: it starts teams of its own when
// it needs them (test programs fork for their death tests). The locks are
// held across the fork, so the child finds every team in a settled state.
// The child leaves the parent's teams alone: their condition variables still
// count the parent's waiting workers, and waking them would wait forever. A
// caller that forked inside a job of its own finishes that job alone.
pool_set_t* new_pool_set() {
  pthread_atfork(
      [] {
        shared_pools->lock.lock();
        for (pool_t* p : shared_pools->pools) p->lock.lock();
      },
      [] {
        for (pool_t* p : shared_pools->pools) p->lock.unlock();
        shared_pools->lock.unlock();
      },
      [] {
        for (pool_t* p : shared_pools->pools) {
          p->threads.clear();
          p->refused = true;
          p->job = nullptr;
          p->team = 1;
          p->pending = 0;
          p->lock.unlock();
        }
        shared_pools->pools.clear();
        workers_started.store(0, std::memory_order_relaxed);
        shared_pools->lock.unlock();
      });
  return new pool_set_t();
}

// A team no other caller uses, made when every team is busy; null when
// memory is short.
pool_t* take_pool() {
  std::lock_guard<std::mutex> held(shared_pools->lock);
  for (pool_t* p : shared_pools->pools) {
    if (!p->busy) {
      p->busy = true;
      return p;
    }
  }
  try {
    shared_pools->pools.reserve(shared_pools->pools.size() + 1);
    auto* p = new pool_t();
    p->busy = true;
    shared_pools->pools.push_back(p);
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void give_back(pool_t* p) {
  std::lock_guard<std::mutex> held(shared_pools->lock);
  p->busy = false;
}

// The caller of run_team, whose nested teams run alone.
HEATLOOM_THREAD_LOCAL bool inside_team = false;

void* worker_main(void* argument) {
  const worker_start_t start = *static_cast<const worker_start_t*>(argument);
  const int id = start.id;
  inside_team = true;
  pool_t& p = *start.pool;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    p.wake.wait(held, [&] { return p.generation != seen; });
    seen = p.generation;
    if (id >= p.team) continue;
    const std::function<void(int)>* job = p.job;
    // The worker counts threads as the run it works for does.
    set_run_thread_count(p.job_threads);
    set_run_cancel_flag(p.job_cancel);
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

// What a worker may cost of a limited address space: the malloc heap its
// first allocation makes (64 MiB reserved) and its stack.
constexpr size_t kWorkerAddressSpace = (size_t{64} << 20) + kWorkerStack + (size_t{1} << 20);

// The address space the process may still map, SIZE_MAX without a limit
// (0 when its size cannot be read).
size_t address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // Under a limit, what cannot be measured leaves no room for more workers.
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = fscanf(statm, "%llu", &pages) == 1;
  fclose(statm);
  if (!read) return 0;
  const unsigned long long held = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  return held >= limit.rlim_cur ? 0 : static_cast<size_t>(limit.rlim_cur - held);
}

// Under a limit on the address space, the workers a team may add: each
// takes its share (kWorkerAddressSpace) of what is left, so workers are
// only added while what remains still holds the run's expected need (with
// no figure for it, while the workers take at most a quarter of what is
// left). Otherwise the workers' heaps could take what the run itself needs,
// and a run given more room could fail where one given less did not.
int workers_room(int current, int wanted) {
  const size_t left = address_space_left();
  if (left == SIZE_MAX) return wanted;
  const size_t need = run_address_need();
  size_t spare = need > 0 ? (left > need ? left - need : 0) : left / 4;
  const size_t taken = workers_started.load(std::memory_order_relaxed) * kWorkerAddressSpace;
  spare = spare > taken ? spare - taken : 0;
  const size_t more = spare / kWorkerAddressSpace;
  const size_t room = static_cast<size_t>(current) + 1 + more;
  return room < static_cast<size_t>(wanted) ? static_cast<int>(room) : wanted;
}

// Starts workers until there are wanted - 1 of them or the system refuses
// one. Called under the pool's lock.
void grow_team(pool_t& p, int wanted) {
  if (p.refused) return;
  if (static_cast<int>(p.threads.size()) + 1 >= wanted) return;
  wanted = workers_room(static_cast<int>(p.threads.size()), wanted);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    p.refused = true;
    return;
  }
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  while (static_cast<int>(p.threads.size()) + 1 < wanted) {
    const int id = static_cast<int>(p.threads.size()) + 1;
    // Reserved for every worker there may be, so a slot never moves.
    p.starts.push_back(worker_start_t{&p, id});
    pthread_t thread;
    if (pthread_create(&thread, &attributes, worker_main, &p.starts.back()) != 0) {
      p.starts.pop_back();
      p.refused = true;
      break;
    }
    pthread_detach(thread);
    p.threads.push_back(thread);
    workers_started.fetch_add(1, std::memory_order_relaxed);
  }
  pthread_attr_destroy(&attributes);
}

// Runs task on the team p, the caller as worker 0.
void run_on(pool_t& p, int threads, const std::function<void(int worker)>& task) {
  int team = 1;
  {
    std::lock_guard<std::mutex> held(p.lock);
    try {
      // Reserved first, so that a started thread always finds its place.
      p.threads.reserve(static_cast<size_t>(kMaxThreads));
      p.starts.reserve(static_cast<size_t>(kMaxThreads));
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
      p.job_threads = run_thread_count();
      p.job_cancel = run_cancel_flag();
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

}  // namespace

void run_team(int threads, const std::function<void(int worker)>& task) {
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads <= 1 || inside_team) {
    task(0);
    return;
  }
  // A team of its own for this caller, given back when its job is done.
  pool_t* p = take_pool();
  if (p == nullptr) {
    task(0);
    return;
  }
  struct giving_back {
    pool_t* p;
    ~giving_back() { give_back(p); }
  } held{p};
  run_on(*p, threads, task);
}

int started_workers() {
  std::lock_guard<std::mutex> held(shared_pools->lock);
  int largest = 0;
  for (pool_t* p : shared_pools->pools) {
    std::lock_guard<std::mutex> own(p->lock);
    largest = std::max(largest, static_cast<int>(p->threads.size()));
  }
  return 1 + largest;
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
