// Once the scene runs, a frame allocates nothing: every heap allocation in this process (C++
// operator new and the C allocator, on every thread) is counted, and the count must not move
// over a run of frames. Where it moves, the first call stacks are printed to find the allocator.
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "bench_app.h"
#include "d3d9/ref/draw.h"
#include "win32/testing.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

constexpr int kStacks = 512, kDepth = 24;
void* stacks[kStacks][kDepth];
int stackDepth[kStacks];
std::atomic<int> stacksTaken{0};
thread_local bool inHook = false;

void Note() {
  if (!counting.load(std::memory_order_relaxed) || inHook) return;
  inHook = true;
  allocations.fetch_add(1, std::memory_order_relaxed);
  const int slot = stacksTaken.fetch_add(1);
  if (slot < kStacks) stackDepth[slot] = backtrace(stacks[slot], kDepth);
  inHook = false;
}

}  // namespace

// The C allocator: glibc lets the executable's definitions stand in for its own.
extern "C" {
void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  Note();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* aligned_alloc(size_t alignment, size_t n) {
  Note();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
  Note();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  Note();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

// operator new reaches malloc in libstdc++, but an inlined or replaced one might not: count it
// here and allocate with the C allocator underneath, uncounted.
namespace {
void* CountedNew(size_t n, size_t alignment = 0) {
  Note();
  const bool was = inHook;
  inHook = true;
  void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, n ? n : 1) : __libc_malloc(n ? n : 1);
  inHook = was;
  return p;
}
}  // namespace
void* operator new(size_t n) {
  if (void* p = CountedNew(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedNew(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedNew(n); }
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = CountedNew(n, static_cast<size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

// Whether recorded allocation `s` was made inside the function whose mangled name starts so.
bool MadeInside(int s, const char* mangledPrefix) {
  for (int i = 1; i < stackDepth[s]; ++i) {
    Dl_info info{};
    if (dladdr(stacks[s][i], &info) && info.dli_sname &&
        std::strncmp(info.dli_sname, mangledPrefix, std::strlen(mangledPrefix)) == 0)
      return true;
  }
  return false;
}

// The recorded allocations not made inside `allowedPrefix` (nullptr: all of them); -1 when more
// were made than recorded.
int CountOutside(const char* allowedPrefix) {
  if (allocations.load() > kStacks) return -1;
  int n = 0;
  for (int s = 0; s < allocations.load(); ++s) n += allowedPrefix && MadeInside(s, allowedPrefix) ? 0 : 1;
  return n;
}

// The distinct call stacks (a few frames each) of the recorded allocations outside `allowedPrefix`.
std::string RecordedStacks(const char* allowedPrefix) {
  std::string text;
  std::vector<std::string> seen;
  const int n = std::min<int>(static_cast<int>(allocations.load()), kStacks);
  for (int s = 0; s < n; ++s) {
    if (allowedPrefix && MadeInside(s, allowedPrefix)) continue;
    char** names = backtrace_symbols(stacks[s], stackDepth[s]);
    std::string stack;
    for (int i = 1; i < std::min(stackDepth[s], 9); ++i) stack += std::string("  ") + (names ? names[i] : "?") + "\n";
    std::free(names);
    if (std::find(seen.begin(), seen.end(), stack) != seen.end()) continue;
    seen.push_back(stack);
    text += "allocated at:\n" + stack;
  }
  return text;
}

void RunFrames(bench::BenchApp& app, int count) {
  for (int i = 0; i < count; ++i) {
    win32::testing::AdvanceSeconds(0.1);
    ASSERT_TRUE(SUCCEEDED(app.RenderOneFrame()));
  }
}

// Runs the scene on the reference device for a second and more of application time (so that
// every path of the steady frame, a statistics refresh too, has run), then counts what the next
// frames allocate.
class SteadyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench::EnterMediaFolder());
    win32::testing::UseFakeClocks(true, 1'000'000);
    win32::testing::UseInjectedKeyboardOnly(true);
    win32::testing::AnswerMessageBoxesWith(IDOK);
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now rather than inside the hook
  }
  void TearDown() override {
    win32::testing::ClearMessageBoxAnswerer();
    win32::testing::UseInjectedKeyboardOnly(false);
    win32::testing::RestoreClocks();
  }

  void CountFramesOfRunningScene() {
    bench::BenchApp app;
    app.onlyType = D3DDEVTYPE_REF;
    app.creationWidth = 96;  // a small back buffer keeps the test quick; the frame's calls are the same
    app.creationHeight = 72;
    ASSERT_TRUE(SUCCEEDED(app.CreateShell(GetModuleHandleA(nullptr))));
    ASSERT_EQ(app.CurrentType(), D3DDEVTYPE_REF);
    RunFrames(app, 12);
    allocations = 0;
    stacksTaken = 0;
    counting = true;
    RunFrames(app, 12);  // again more than a second: a statistics refresh falls inside
    counting = false;
    SendMessageA(app.window, WM_CLOSE, 0, 0);
  }
};

TEST_F(SteadyStateTest, FrameAllocatesNothing) {
  CountFramesOfRunningScene();
  EXPECT_EQ(allocations.load(), 0) << RecordedStacks(nullptr);
}

// Named apart, so that a failure says whether the present or the rest allocates: the scene, the
// shell, the runtime, the rasteriser and its workers, the effect and the text.
TEST_F(SteadyStateTest, FrameAllocatesNothingBesidesThePresentedImage) {
  CountFramesOfRunningScene();
  const char* presentImage = "_ZN5win324host12PresentImage";
  EXPECT_EQ(CountOutside(presentImage), 0) << RecordedStacks(presentImage);
}

}  // namespace
