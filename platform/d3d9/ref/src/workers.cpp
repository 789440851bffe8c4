// Worker threads for rasterisation: started on first use, kept for the process's lifetime.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// Futex waits on a 32-bit word: a thread blocks while the word holds `expected`; a wake releases
// up to `count` of the threads blocked on it. Both are a few hundred nanoseconds when nobody
// sleeps or is woken, so the pool can go to sleep as soon as it runs dry.
void WaitWhile(std::atomic<unsigned>& word, unsigned expected) {
#if defined(__linux__)
  while (word.load() == expected)
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
  word.wait(expected);
#endif
}

void Wake(std::atomic<unsigned>& word, int count) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
  (void)count;
  word.notify_all();
#endif
}

// How long a pool thread that ran dry keeps watching before it sleeps: long enough to catch the
// next hand-out when the caller's serial work between two is short, short enough that an idle
// pool costs nothing (20 us burnt a fifth of the pool's CPU for no faster frame). The caller,
// one thread, watches its last items a little longer: a late wake-up of the caller holds up the
// whole draw. SHADOWMAP_REF_WATCH_US and SHADOWMAP_REF_CALLER_WATCH_US (read once) set them for
// measurements.
std::chrono::microseconds MicrosecondsFrom(const char* name, long otherwise) {
  const char* v = std::getenv(name);
  char* end = nullptr;
  const long us = v && *v ? std::strtol(v, &end, 10) : -1;
  return std::chrono::microseconds(us >= 0 && us <= 100000 && *end == '\0' ? us : otherwise);
}

std::chrono::microseconds WatchTime() {
  static const std::chrono::microseconds watch = MicrosecondsFrom("SHADOWMAP_REF_WATCH_US", 5);
  return watch;
}

std::chrono::microseconds CallerWatch() {
  static const std::chrono::microseconds watch = MicrosecondsFrom("SHADOWMAP_REF_CALLER_WATCH_US", 50);
  return watch;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Watches `word` until it differs from `value` or the watch ends; true when it changed.
bool Watch(const std::atomic<unsigned>& word, unsigned value, std::chrono::microseconds watch = WatchTime()) {
  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (word.load(std::memory_order_relaxed) != value) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return word.load() != value;
  }
}

// A draw's items (tiles, bands of rows, runs of vertices) are claimed one at a time through an
// atomic counter by the caller and by as many pool threads as the draw may use. The caller
// waits for the items, not for the threads: a thread that wakes up after the work is gone does
// not join, so a slow wake-up never holds a draw back. Threads that find no work watch for the
// next hand-out for a few microseconds, then sleep on a futex; a hand-out wakes as many sleepers
// as it has seats, each thread that joins while items and sleepers are left two more (up to the
// draw's seats), and the caller sleeps too when the last items run long.
class Pool {
  static constexpr int kFanOut = 2;

 public:
  explicit Pool(int threads) {
    // Fewer threads than asked for is fine: the caller works through what is left itself.
    try {
      for (int i = 0; i < threads; ++i) std::thread([this] { Loop(); }).detach();
    } catch (...) {
    }
  }

  // Runs the items with the pool; false (nothing run) when the pool is busy with another
  // hand-out that is not a started one, and the caller then does them alone.
  bool Run(int n, int seats, void (*fn)(void*, int, int), void* arg) {
    if (Acquire()) {
      Publish(run_, n, seats, fn, arg);
      Join(run_);
      return true;
    }
    return RunBetween(n, fn, arg);
  }

  // Hands the items to the pool threads and returns at once; Finish joins them. False when the
  // pool is busy.
  bool Start(int n, int seats, void (*fn)(void*, int, int), void* arg) {
    if (!Acquire()) return false;
    Publish(started_, n, seats, fn, arg);
    return true;
  }
  void Finish() { Join(started_); }

 private:
  // The counters each on a cache line of its own: every thread of the draw changes them.
  struct Job {
    void (*fn)(void*, int, int) = nullptr;
    void* arg = nullptr;
    int n = 0;
    int seats = 0;                                  // pool threads this draw may use
    alignas(64) std::atomic<int> taken{0};          // pool threads that joined
    alignas(64) std::atomic<int> next{0};           // the next item to claim
    alignas(64) std::atomic<unsigned> done{0};      // items finished
    std::atomic<int> waiting{0};                    // the caller sleeps on `done`
  };

  // One hand-out at a time uses the pool (Run or Start .. Finish); a caller that finds it busy
  // does its items itself.
  bool Acquire() {
    bool expected = false;
    return busy_.compare_exchange_strong(expected, true);
  }

  void Publish(Job& job, int n, int seats, void (*fn)(void*, int, int), void* arg) {
    job.fn = fn, job.arg = arg, job.n = n, job.seats = seats;
    job.taken.store(0), job.next.store(0), job.done.store(0), job.waiting.store(0);
    job_.store(&job);
    generation_.fetch_add(1);
    // Sleepers are counted before they block and the generation is bumped before they are
    // counted here, so either a sleeper sees the new generation or it is woken.
    // As many as the hand-out has seats for, at once: the short ones (a few hundred vertices)
    // stay on their caller, and the rest (tiles, long runs of vertices) were held back by a
    // few rounds of wake-ups (two, then two more per thread that joined: the text's tiles took a
    // fifth longer so, for about 4% less CPU). A thread that joins while sleepers are left
    // still wakes two more, for those that fell asleep meanwhile.
    if (const int sleeping = sleepers_.load(); sleeping > 0) Wake(generation_, std::min(sleeping, seats));
  }

  void Join(Job& job) {
    const int n = job.n;
    Work(job);
    // The last items may still be running elsewhere: watch them briefly, then sleep until the
    // thread that finishes the last one wakes this one.
    for (unsigned d; int(d = job.done.load()) != n;) {
      if (Watch(job.done, d, CallerWatch())) continue;
      job.waiting.store(1);
      WaitWhile(job.done, d);
    }
    // No thread may pick the job up from here on; those that already hold it leave quickly,
    // finding no item left, and the job outlives them.
    job_.store(nullptr);
    while (holders_.load() != 0) Pause();
    busy_.store(false);
  }

  // While the pool draws a started hand-out (the shadow map's tiles while the camera pass is
  // gathered), a hand-out of the caller's (the car's vertices) is done by the caller and by the
  // pool's threads between their items, so that the caller's serial work does not become the
  // longer of the two. False when another such hand-out is on (the caller then does it alone).
  bool RunBetween(int n, void (*fn)(void*, int, int), void* arg) {
    bool expected = false;
    if (!urgentBusy_.compare_exchange_strong(expected, true)) return false;
    Job& job = urgentJob_;
    job.fn = fn, job.arg = arg, job.n = n, job.seats = 0;
    job.taken.store(0), job.next.store(0), job.done.store(0), job.waiting.store(0);
    urgent_.store(&job);
    generation_.fetch_add(1);  // threads that ran dry of the started hand-out come too
    if (const int sleeping = sleepers_.load(); sleeping > 0) Wake(generation_, std::min(sleeping, n - 1));
    Work(job);
    for (unsigned d; int(d = job.done.load()) != n;) {
      if (Watch(job.done, d, CallerWatch())) continue;
      job.waiting.store(1);
      WaitWhile(job.done, d);
    }
    urgent_.store(nullptr);
    while (urgentHolders_.load() != 0) Pause();
    urgentBusy_.store(false);
    return true;
  }

  void HelpBetween() {
    // Holding before looking, as for job_.
    urgentHolders_.fetch_add(1);
    if (Job* u = urgent_.load()) Work(*u);
    urgentHolders_.fetch_sub(1);
  }

  void Work(Job& j) {
    int finished = 0;  // counted once on the way out, not item by item
    for (int i; (i = j.next.fetch_add(1)) < j.n; ++finished) {
      j.fn(j.arg, i, j.n);
      // Between two items of a started hand-out (nothing of a tile is left in a thread's
      // batch), the caller's hand-out comes first.
      if (&j == &started_ && urgent_.load(std::memory_order_relaxed)) HelpBetween();
    }
    if (!finished) return;
    const unsigned now = j.done.fetch_add(unsigned(finished)) + unsigned(finished);
    if (int(now) == j.n && j.waiting.load()) Wake(j.done, 1);
  }

  void Loop() {
    PrepareWorkerThread();
    unsigned seen = generation_.load();
    for (;;) {
      if (!Watch(generation_, seen)) {
        sleepers_.fetch_add(1);
        WaitWhile(generation_, seen);
        sleepers_.fetch_sub(1);
      }
      seen = generation_.load();
      // Holding before looking: Run waits for holders to leave once it has withdrawn the job.
      holders_.fetch_add(1);
      if (Job* j = job_.load()) {
        if (const int seat = j->taken.fetch_add(1); seat < j->seats) {
          if (seat + 1 < j->seats && j->next.load(std::memory_order_relaxed) + 1 < j->n && sleepers_.load() > 0)
            Wake(generation_, std::min(kFanOut, j->seats - seat - 1));
          Work(*j);
        }
      }
      holders_.fetch_sub(1);
      if (urgent_.load(std::memory_order_relaxed)) HelpBetween();
    }
  }

  Job run_, started_;  // the hand-out being run, and one started (at most one is in use)
  Job urgentJob_;      // a hand-out done between a started one's items (RunBetween)
  alignas(64) std::atomic<bool> busy_{false};
  alignas(64) std::atomic<bool> urgentBusy_{false};
  alignas(64) std::atomic<Job*> urgent_{nullptr};
  alignas(64) std::atomic<int> urgentHolders_{0};  // threads that may be looking at urgent_
  alignas(64) std::atomic<Job*> job_{nullptr};
  std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};  // threads blocked (or about to block) on generation_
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

namespace {
thread_local int callerOnly = 0;  // CallerOnly scopes open on this thread
}  // namespace

CallerOnly::CallerOnly(bool on) : on_(on) { callerOnly += on_; }
CallerOnly::~CallerOnly() { callerOnly -= on_; }

void RunOnWorkers(int n, void (*fn)(void*, int, int), void* arg) {
  const int workers = WorkerCount();
  if (n <= 1 || workers <= 1 || callerOnly) {
    for (int i = 0; i < n; ++i) fn(arg, i, n);
    return;
  }
  if (!ThePool().Run(n, std::min(workers, n) - 1, fn, arg))
    for (int i = 0; i < n; ++i) fn(arg, i, n);  // the pool is busy (a started hand-out): done here
}

bool StartOnWorkers(int n, void (*fn)(void*, int, int), void* arg) {
  const int workers = WorkerCount();
  if (n > 1 && workers > 1 && ThePool().Start(n, std::min(workers, n) - 1, fn, arg)) return true;
  for (int i = 0; i < n; ++i) fn(arg, i, n);
  return false;
}

void FinishOnWorkers() { ThePool().Finish(); }

bool UseAvx2() {
#if defined(__x86_64__)
  static const bool use = __builtin_cpu_supports("avx2") && !std::getenv("SHADOWMAP_REF_NO_AVX2");
  return use;
#else
  return false;
#endif
}

}  // namespace d3d9::ref
