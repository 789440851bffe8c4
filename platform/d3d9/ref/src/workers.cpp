// Worker threads for rasterisation: started on first use, kept for the process's lifetime.
#include <algorithm>
#include <atomic>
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

class Pool {
 public:
  explicit Pool(int threads) {
    // Fewer threads than asked for is fine: the caller works through what is left itself.
    try {
      for (int i = 0; i < threads; ++i) std::thread([this] { Loop(); }).detach();
    } catch (...) {
    }
  }

  void Run(int n, void (*fn)(void*, int, int), void* arg) {
    std::lock_guard<std::mutex> one(run_);  // one draw at a time uses the pool
    std::unique_lock<std::mutex> lk(m_);
    fn_ = fn, arg_ = arg, n_ = n, next_ = 0, pending_ = n;
    ++generation_;
    wake_.notify_all();
    Work(lk);
    done_.wait(lk, [&] { return pending_ == 0; });
  }

 private:
  void Work(std::unique_lock<std::mutex>& lk) {
    while (next_ < n_) {
      const int i = next_++;
      lk.unlock();
      fn_(arg_, i, n_);
      lk.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }
  void Loop() {
    std::unique_lock<std::mutex> lk(m_);
    ++threads_;
    unsigned seen = generation_;
    for (;;) {
      wake_.wait(lk, [&] { return generation_ != seen; });
      seen = generation_;
      Work(lk);
    }
  }

  std::mutex run_, m_;
  std::condition_variable wake_, done_;
  void (*fn_)(void*, int, int) = nullptr;
  void* arg_ = nullptr;
  int n_ = 0, next_ = 0, pending_ = 0;
  unsigned generation_ = 0;
  int threads_ = 0;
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
  if (n <= 1) {
    fn(arg, 0, 1);
    return;
  }
  ThePool().Run(n, fn, arg);
}

}  // namespace d3d9::ref
