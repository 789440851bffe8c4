// The profiling events (D3DPERF_*): a count of open events for the whole process, and the
// profiler a test or benchmark attaches (d3d9/testing.h), which sees each event as it happens.
#include <atomic>
#include <mutex>

#include "d3d9.h"
#include "d3d9/ref/draw.h"
#include "d3d9/testing.h"
#include "device.h"
#include "objects.h"

namespace {

std::atomic<int> openEvents{0};
std::atomic<DWORD> options{0};  // bit 0: the program asks not to be profiled

std::mutex profilerMutex;
d3d9::testing::Profiler profiler = nullptr;
void* profilerContext = nullptr;

bool ProfilingAllowed() { return (options.load(std::memory_order_relaxed) & 1) == 0; }

void Tell(d3d9::testing::PerfEventKind kind, int level, D3DCOLOR color, LPCWSTR name) {
  if (!ProfilingAllowed()) return;
  d3d9::testing::Profiler p;
  void* context;
  {
    std::lock_guard<std::mutex> lock(profilerMutex);
    p = profiler;
    context = profilerContext;
  }
  // Called outside the lock: the profiler may itself make calls that mark events.
  if (p) p(d3d9::testing::PerfEvent{kind, level, color, name}, context);
}

}  // namespace

int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName) {
  const int level = openEvents.fetch_add(1, std::memory_order_relaxed);
  Tell(d3d9::testing::PerfEventKind::kBegin, level, col, wszName);
  return level;
}

int WINAPI D3DPERF_EndEvent(void) {
  int open = openEvents.load(std::memory_order_relaxed);
  do {
    if (open <= 0) return -1;  // nothing to close
  } while (!openEvents.compare_exchange_weak(open, open - 1, std::memory_order_relaxed));
  Tell(d3d9::testing::PerfEventKind::kEnd, open - 1, 0, nullptr);
  return open - 1;
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName) {
  Tell(d3d9::testing::PerfEventKind::kMarker, openEvents.load(std::memory_order_relaxed), col, wszName);
}

void WINAPI D3DPERF_SetRegion(D3DCOLOR, LPCWSTR) {}

BOOL WINAPI D3DPERF_QueryRepeatFrame(void) { return FALSE; }

void WINAPI D3DPERF_SetOptions(DWORD dwOptions) { options.store(dwOptions, std::memory_order_relaxed); }

DWORD WINAPI D3DPERF_GetStatus(void) {
  if (!ProfilingAllowed()) return 0;
  std::lock_guard<std::mutex> lock(profilerMutex);
  return profiler ? 1 : 0;
}

namespace d3d9::testing {

void AttachProfiler(Profiler p, void* context) {
  std::lock_guard<std::mutex> lock(profilerMutex);
  profiler = p;
  profilerContext = p ? context : nullptr;
}

void FinishPendingWork(IDirect3DDevice9* device) {
  if (!dynamic_cast<Device*>(device)) return;
  // Draws first: finishing a clear flushes them too, but the targets may have none pending.
  ref::FlushDraws();
  auto finish = [](IDirect3DSurface9* surface) {
    if (!surface) return;
    if (Surface* s = dynamic_cast<Surface*>(surface)) ref::FinishClear(s->plane().bits);
    surface->Release();
  };
  for (DWORD i = 0; i < 4; ++i) {
    IDirect3DSurface9* target = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(i, &target))) finish(target);
  }
  IDirect3DSurface9* depth = nullptr;
  if (SUCCEEDED(device->GetDepthStencilSurface(&depth))) finish(depth);
}

}  // namespace d3d9::testing
