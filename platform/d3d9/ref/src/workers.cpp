// Worker threads for rasterisation: started on first use, kept for the process's lifetime.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "internal.h"

namespace d3d9::ref {
namespace {

constexpr int kMaxWorkers = 64;

int MachineCores() { return std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxWorkers); }

// SHADOWMAP_REF_THREADS (read once, before any SetWorkerThreads) lets a benchmark or a user pick
// the count without code: 1 is the calling thread only, 0 or unset all cores.
int InitialRequest() {
  const char* v = std::getenv("SHADOWMAP_REF_THREADS");
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 0) return 0;
  return int(std::min<long>(n, kMaxWorkers));
}

std::atomic<int>& Requested() {
  static std::atomic<int> requested{InitialRequest()};  // 0: as many as the machine has
  return requested;
}

// A draw's items (tiles, bands of rows, runs of vertices) are claimed one at a time through an
// atomic counter by the caller and by as many pool threads as the draw may use. The caller
// waits for the items, not for the threads: a thread that wakes up after the work is gone does
// not join, so a slow wake-up never holds a draw back. Nothing here takes a lock while draws
// follow each other: a draw costs the pool a few atomic operations, not a round of mutex hand-
// overs between all its threads.
class Pool {
 public:
  explicit Pool(int threads) {
    // Fewer threads than asked for is fine: the caller works through what is left itself.
    try {
      for (int i = 0; i < threads; ++i) std::thread([this] { Loop(); }).detach();
    } catch (...) {
    }
  }

  void Run(int n, int seats, void (*fn)(void*, int, int), void* arg) {
    std::lock_guard<std::mutex> one(run_);  // one draw at a time uses the pool
    Job job;
    job.fn = fn, job.arg = arg, job.n = n, job.seats = seats;
    job_.store(&job);
    generation_.fetch_add(1);
    if (sleepers_.load() > 0) generation_.notify_all();
    Work(job);
    // The last items may still be running elsewhere: a short spin, then yield.
    for (int spin = 0; job.done.load(std::memory_order_acquire) != n;) {
      if (spin < 4000) ++spin, Pause();
      else std::this_thread::yield();
    }
    // No thread may pick the job up from here on; those that already hold it leave quickly,
    // finding no item left, and the job (on this stack) outlives them.
    job_.store(nullptr);
    while (holders_.load() != 0) Pause();
  }

 private:
  // The counters each on a cache line of its own: every thread of the draw changes them.
  struct Job {
    void (*fn)(void*, int, int) = nullptr;
    void* arg = nullptr;
    int n = 0;
    int seats = 0;                              // pool threads this draw may use
    alignas(64) std::atomic<int> taken{0};      // pool threads that joined
    alignas(64) std::atomic<int> next{0};       // the next item to claim
    alignas(64) std::atomic<int> done{0};       // items finished
  };

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  static void Work(Job& j) {
    int finished = 0;  // counted once on the way out, not item by item
    for (int i; (i = j.next.fetch_add(1)) < j.n; ++finished) j.fn(j.arg, i, j.n);
    if (finished) j.done.fetch_add(finished, std::memory_order_release);
  }

  void Loop() {
    PrepareWorkerThread();
    unsigned seen = generation_.load();
    for (;;) {
      // Draws come in quick succession (one per subset of a mesh, a few per frame), with the
      // serial part of the next draw in between: a thread that went to sleep would wake up too
      // late to help. So it spins a little, then yields its core for a few milliseconds while
      // it keeps watching, and only then sleeps.
      for (int spin = 0; spin < 2000 && generation_.load(std::memory_order_relaxed) == seen; ++spin) Pause();
      if (generation_.load(std::memory_order_relaxed) == seen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (generation_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      }
      if (generation_.load() == seen) {
        sleepers_.fetch_add(1);
        // Run bumps the generation before it looks at sleepers_, so either it sees this thread
        // counted and wakes it, or the wait below sees the new generation and does not block.
        while (generation_.load() == seen) generation_.wait(seen);
        sleepers_.fetch_sub(1);
      }
      seen = generation_.load();
      // Holding before looking: Run waits for holders to leave once it has withdrawn the job.
      holders_.fetch_add(1);
      if (Job* j = job_.load()) {
        if (j->taken.fetch_add(1) < j->seats) Work(*j);
      }
      holders_.fetch_sub(1);
    }
  }

  std::mutex run_;
  alignas(64) std::atomic<Job*> job_{nullptr};
  std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};  // threads blocked in generation_.wait
  alignas(64) std::atomic<int> holders_{0};   // threads that may be looking at job_
};

Pool& ThePool() {
  // Never destroyed: the detached threads wait on it until the process ends.
  static Pool* pool = new Pool(std::max(MachineCores(), Requested().load()) - 1);
  return *pool;
}

}  // namespace

void SetWorkerThreads(UINT count) { Requested() = int(std::min<UINT>(count, kMaxWorkers)); }

int WorkerCount() {
  const int want = Requested().load();
  return want == 0 ? MachineCores() : want;
}

void RunOnWorkers(int n, void (*fn)(void*, int, int), void* arg) {
  const int workers = WorkerCount();
  if (n <= 1 || workers <= 1) {
    for (int i = 0; i < n; ++i) fn(arg, i, n);
    return;
  }
  ThePool().Run(n, std::min(workers, n) - 1, fn, arg);
}

bool UseAvx2() {
#if defined(__x86_64__)
  static const bool use = __builtin_cpu_supports("avx2") && !std::getenv("SHADOWMAP_REF_NO_AVX2");
  return use;
#else
  return false;
#endif
}

}  // namespace d3d9::ref
