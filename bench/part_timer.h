// The program's own frame (CAppShell::RenderOneFrame), timed per part through the profiling
// events the scene marks its parts with (D3DPERF_BeginEvent / EndEvent in CShadowMapApp::
// DrawFrame), as a performance tool sees them: a profiler attached to the runtime reads the clock
// at each event. Used by frame_bench; frame_parts_tests check that the scene marks what the
// table's rows name.
#pragma once

#include <chrono>
#include <cwchar>
#include <vector>

#include "bench_app.h"
#include "d3d9/testing.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The rows of frame_bench's table.
namespace parts {
enum Part { kFrame, kStep, kLight, kLightClear, kCamera, kCameraClear, kText, kCorner, kPresent, kPartCount };
inline const char* const kPartNames[kPartCount] = {
    "frame",       "  step",  "  light pass", "    of which clear", "  camera pass", "    of which clear",
    "  text",      "  corner quad", "  present",
};
}  // namespace parts

// The scene's events and the rows they time: an outermost event by its name, a nested one by
// its name and its outer event's.
struct MarkedPart {
  const wchar_t* outer;
  const wchar_t* inner;  // null: the outer event itself
  parts::Part part;
};
inline constexpr MarkedPart kMarkedParts[] = {
    {L"light pass", nullptr, parts::kLight},   {L"light pass", L"clear", parts::kLightClear},
    {L"camera pass", nullptr, parts::kCamera}, {L"camera pass", L"clear", parts::kCameraClear},
    {L"text", nullptr, parts::kText},          {L"corner quad", nullptr, parts::kCorner},
};

struct Samples {
  std::vector<double> ms[parts::kPartCount];
  std::vector<double> cpu;       // CPU time of the whole process per frame (every thread), ms
  std::vector<double> finished;  // whole frames of the per-part rounds (work finished at each event)
  std::vector<double> bare;      // whole frames with no profiler attached (--check)
  void Reserve(size_t n) {
    for (auto& v : ms) v.reserve(n);
    cpu.reserve(n);
    finished.reserve(n);
    bare.reserve(n);
  }
};

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Attached for its lifetime. Each Frame call runs one RenderOneFrame of the shell and notes the
// time of every event. In a frame with finishWork set, the device first finishes the work it
// has left for later (d3d9::testing::FinishPendingWork) at every event, so that the reference
// device's gathered draws and pending clears count in the part that asked for them, not in the
// part that happens to need their memory; such a frame costs more than one drawn as the
// program draws it, so its total is not the frame's time.
class PartTimer {
 public:
  explicit PartTimer(BenchApp& app) : app_(app) { d3d9::testing::AttachProfiler(&PartTimer::OnEvent, this); }
  ~PartTimer() { d3d9::testing::AttachProfiler(nullptr, nullptr); }
  PartTimer(const PartTimer&) = delete;
  PartTimer& operator=(const PartTimer&) = delete;

  // The shell's frame. Without finishWork: its time into out->ms[kFrame]; with it: its time
  // into out->finished and every other row into out->ms. E_FAIL when the frame failed or
  // drew nothing (no event was marked).
  HRESULT Frame(bool finishWork, Samples* out) {
    finishWork_ = finishWork;
    for (int p = 0; p < parts::kPartCount; ++p) begin_[p] = end_[p] = Clock::time_point{};
    seen_ = 0;
    depth_ = 0;
    haveFirst_ = false;
    const Clock::time_point start = Clock::now();
    const HRESULT hr = app_.RenderOneFrame();
    const Clock::time_point end = Clock::now();
    finishWork_ = false;
    if (FAILED(hr)) return hr;
    if (!haveFirst_) return E_FAIL;
    if (!out) return S_OK;
    if (!finishWork) {
      out->ms[parts::kFrame].push_back(Ms(start, end));
      return S_OK;
    }
    out->finished.push_back(Ms(start, end));
    out->ms[parts::kStep].push_back(Ms(start, first_));
    out->ms[parts::kPresent].push_back(Ms(last_, end));
    for (const MarkedPart& m : kMarkedParts)
      out->ms[m.part].push_back(Seen(m.part) ? Ms(begin_[m.part], end_[m.part]) : 0.0);
    return S_OK;
  }

  // The shell's frame with no profiler attached, its time into out->bare (the profiler's own
  // cost, frame_bench --check).
  HRESULT BareFrame(Samples* out) {
    d3d9::testing::AttachProfiler(nullptr, nullptr);
    const Clock::time_point start = Clock::now();
    const HRESULT hr = app_.RenderOneFrame();
    const Clock::time_point end = Clock::now();
    d3d9::testing::AttachProfiler(&PartTimer::OnEvent, this);
    if (SUCCEEDED(hr) && out) out->bare.push_back(Ms(start, end));
    return hr;
  }

  // True when the last frame marked the row's event (opened and closed it).
  bool Seen(parts::Part part) const { return (seen_ >> part) & 1; }

 private:
  static constexpr int kMaxDepth = 8;
  static constexpr int kNone = -1;

  static bool Same(const wchar_t* a, const wchar_t* b) { return a && b && std::wcscmp(a, b) == 0; }

  // The row of an event opened at `depth` (0 outermost) with `name`, kNone for another event.
  int RowOf(int depth, const wchar_t* name) const {
    for (const MarkedPart& m : kMarkedParts) {
      if (depth == 0 && !m.inner && Same(m.outer, name)) return m.part;
      if (depth == 1 && m.inner && Same(m.inner, name) && outerName_ && Same(m.outer, outerName_)) return m.part;
    }
    return kNone;
  }

  static void OnEvent(const d3d9::testing::PerfEvent& e, void* context) {
    auto* self = static_cast<PartTimer*>(context);
    if (self->finishWork_) d3d9::testing::FinishPendingWork(self->app_.device);
    self->Note(e, Clock::now());
  }

  void Note(const d3d9::testing::PerfEvent& e, Clock::time_point now) {
    using Kind = d3d9::testing::PerfEventKind;
    if (e.kind == Kind::kBegin) {
      const int row = RowOf(depth_, e.name);
      // The name is the program's for the duration of the call only: the outer event's own is
      // kept through the row table's copy of it.
      if (depth_ == 0) {
        outerName_ = nullptr;
        for (const MarkedPart& m : kMarkedParts)
          if (!m.inner && m.part == row) outerName_ = m.outer;
        if (!haveFirst_) first_ = now;
        haveFirst_ = true;
      }
      if (depth_ < kMaxDepth) open_[depth_] = row;
      if (row != kNone) begin_[row] = now;
      ++depth_;
    } else if (e.kind == Kind::kEnd && depth_ > 0) {
      --depth_;
      const int row = depth_ < kMaxDepth ? open_[depth_] : kNone;
      if (row != kNone) {
        end_[row] = now;
        seen_ |= 1u << row;
      }
      if (depth_ == 0) last_ = now;
    }
  }

  BenchApp& app_;
  bool finishWork_ = false;
  int depth_ = 0;
  int open_[kMaxDepth] = {};
  const wchar_t* outerName_ = nullptr;
  bool haveFirst_ = false;
  Clock::time_point first_, last_;
  Clock::time_point begin_[parts::kPartCount], end_[parts::kPartCount];
  unsigned seen_ = 0;
};

}  // namespace bench
