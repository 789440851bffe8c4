// Worker threads for rasterisation: started on first use, kept for the process's lifetime.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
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
// not join, so a slow wake-up never holds a draw back.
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
    {
      std::lock_guard<std::mutex> lk(m_);
      fn_ = fn, arg_ = arg, n_ = n, seats_ = seats, open_ = true;
      next_ = 0, done_ = 0;
      generation_.fetch_add(1);
    }
    // Threads still spinning from the last draw see the new generation by themselves.
    if (sleepers_.load() > 0) wake_.notify_all();
    Work();
    // The last items may still be running elsewhere: a short spin, then sleep.
    for (int spin = 0; spin < 4000 && done_.load() != n; ++spin) Pause();
    std::unique_lock<std::mutex> lk(m_);
    finished_.wait(lk, [&] { return done_.load() == n; });
    open_ = false;
    left_.wait(lk, [&] { return joined_ == 0; });
  }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  void Work() {
    for (int i; (i = next_.fetch_add(1)) < n_;) {
      fn_(arg_, i, n_);
      if (done_.fetch_add(1) + 1 == n_) {
        std::lock_guard<std::mutex> lk(m_);
        finished_.notify_all();
      }
    }
  }

  void Loop() {
    unsigned seen = generation_.load();
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      // Draws come in quick succession (one per subset of a mesh, a few per frame), with the
      // serial part of the next draw in between: a thread that went to sleep would wake up too
      // late to help. So it spins a little, then yields its core for a few milliseconds while
      // it keeps watching, and only then sleeps.
      lk.unlock();
      for (int spin = 0; spin < 2000 && generation_.load(std::memory_order_relaxed) == seen; ++spin) Pause();
      if (generation_.load(std::memory_order_relaxed) == seen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (generation_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      }
      lk.lock();
      if (generation_.load() == seen) {
        sleepers_.fetch_add(1);
        wake_.wait(lk, [&] { return generation_.load() != seen; });
        sleepers_.fetch_sub(1);
      }
      seen = generation_.load();
      if (!open_ || joined_ >= seats_) continue;
      ++joined_;
      lk.unlock();
      Work();
      lk.lock();
      if (--joined_ == 0) left_.notify_all();
    }
  }

  std::mutex run_, m_;
  std::condition_variable wake_, finished_, left_;
  void (*fn_)(void*, int, int) = nullptr;
  void* arg_ = nullptr;
  int n_ = 0;
  int seats_ = 0;   // pool threads this draw may use
  int joined_ = 0;  // pool threads working on it
  bool open_ = false;
  std::atomic<int> next_{0}, done_{0};
  std::atomic<unsigned> generation_{0};
  std::atomic<int> sleepers_{0};  // threads waiting on wake_ (changed under m_)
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
