// The profiling events (D3DPERF_*): what they return as events open and close, what a profiler
// attached to the runtime sees, and finishing a device's pending work for one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using d3d9::testing::PerfEvent;
using d3d9::testing::PerfEventKind;

// Checks the nesting level that the D3DPERF_* calls return and the events that reach an attached
// profiler, then that finishing a device's work early leaves the picture as drawn. Record is the
// profiler callback: it copies each event into a vector of Seen, which a test compares with the
// list it expects. The open events, the options and the profiler are not tied to a device and
// outlast a test, so PerfTest puts them back after each one.
struct Seen {
  PerfEventKind kind;
  int level;
  D3DCOLOR color;
  std::wstring name;
  bool operator==(const Seen& o) const {
    return kind == o.kind && level == o.level && color == o.color && name == o.name;
  }
};

// The context is the address of the test's vector, as given to AttachProfiler, so the vector must
// live as long as the profiler is attached. A null name is stored as "(null)" because a
// std::wstring cannot be built from a null pointer.
void Record(const PerfEvent& e, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back({e.kind, e.level, e.color, e.name ? e.name : L"(null)"});
}

class PerfTest : public ::testing::Test {
 protected:
  // Detached first: a test's recorder is gone by now.
  void TearDown() override {
    d3d9::testing::ResetTestingState();
    D3DPERF_SetOptions(0);
    // EndEvent returns -1 once nothing is open, which ends the loop. A test may leave events open,
    // as the one that begins "shown" does; they would raise the levels the next test sees.
    while (D3DPERF_EndEvent() >= 0) {
    }
  }
};

TEST_F(PerfTest, BeginReturnsTheLevelItOpensAtAndEndTheEventsLeftOpen) {
  // With three events open, at levels 0, 1 and 2, the next end returns 2: the level it closed, and
  // also the number still open.
  struct Call {
    bool begin;
    int returns;
  };
  const Call calls[] = {
      {false, -1},  // nothing open
      {true, 0},   {true, 1}, {true, 2}, {false, 2}, {false, 1}, {true, 1}, {false, 1}, {false, 0},
      {false, -1},  // closed one too many: the count stays at zero
      {true, 0},   {false, 0},
  };
  int i = 0;
  for (const Call& c : calls) {
    // Both kinds of call share one check, so the index is what tells which row failed.
    SCOPED_TRACE(i++);
    EXPECT_EQ(c.begin ? D3DPERF_BeginEvent(D3DCOLOR_XRGB(1, 2, 3), L"event") : D3DPERF_EndEvent(), c.returns);
  }
}

TEST_F(PerfTest, MarkersAndRegionsDoNotOpenEvents) {
  D3DPERF_SetMarker(0xFF00FF00, L"marker");
  D3DPERF_SetRegion(0xFF00FF00, L"region");
  // Level 0 shows that neither the marker nor the region counted as an open event.
  EXPECT_EQ(D3DPERF_BeginEvent(0xFF00FF00, nullptr), 0);
  EXPECT_EQ(D3DPERF_EndEvent(), 0);
  EXPECT_EQ(D3DPERF_EndEvent(), -1);
}

TEST_F(PerfTest, WithoutAToolTheProgramIsNotProfiledNorAskedToRepeatAFrame) {
  EXPECT_EQ(D3DPERF_GetStatus(), 0u);
  EXPECT_EQ(D3DPERF_QueryRepeatFrame(), FALSE);
}

TEST_F(PerfTest, AnAttachedProfilerSeesEachEventAsItHappens) {
  std::vector<Seen> seen;
  d3d9::testing::AttachProfiler(&Record, &seen);
  EXPECT_NE(D3DPERF_GetStatus(), 0u);
  EXPECT_EQ(D3DPERF_EndEvent(), -1);  // closes nothing: not an event
  D3DPERF_BeginEvent(0xFF102030, L"frame");
  D3DPERF_BeginEvent(0xFF405060, L"pass");
  D3DPERF_SetMarker(0xFF708090, L"draw");
  D3DPERF_EndEvent();
  D3DPERF_SetRegion(0xFFA0B0C0, L"region");
  D3DPERF_EndEvent();
  D3DPERF_SetMarker(0xFFFFFFFF, nullptr);
  EXPECT_EQ(D3DPERF_QueryRepeatFrame(), FALSE);

  // A marker carries the number of events open around it: 2 inside "pass", 0 after both have
  // ended. An end carries the level it closed, with no colour or name. The region and the end that
  // closed nothing have no entry.
  const std::vector<Seen> expected = {
      {PerfEventKind::kBegin, 0, 0xFF102030, L"frame"},  {PerfEventKind::kBegin, 1, 0xFF405060, L"pass"},
      {PerfEventKind::kMarker, 2, 0xFF708090, L"draw"},  {PerfEventKind::kEnd, 1, 0, L"(null)"},
      {PerfEventKind::kEnd, 0, 0, L"(null)"},            {PerfEventKind::kMarker, 0, 0xFFFFFFFF, L"(null)"},
  };
  EXPECT_TRUE(seen == expected);

  d3d9::testing::AttachProfiler(nullptr, nullptr);
  EXPECT_EQ(D3DPERF_GetStatus(), 0u);
  D3DPERF_SetMarker(0xFF000000, L"after");
  EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(PerfTest, AProgramThatAsksNotToBeProfiledIsNotWatchedButStillCounts) {
  std::vector<Seen> seen;
  d3d9::testing::AttachProfiler(&Record, &seen);
  // Option 1 turns the status to 0 and keeps events from the profiler although it stays attached;
  // the levels are still counted.
  D3DPERF_SetOptions(1);
  EXPECT_EQ(D3DPERF_GetStatus(), 0u);
  EXPECT_EQ(D3DPERF_BeginEvent(0xFF000000, L"hidden"), 0);
  D3DPERF_SetMarker(0xFF000000, L"hidden");
  EXPECT_EQ(D3DPERF_EndEvent(), 0);
  EXPECT_TRUE(seen.empty());

  D3DPERF_SetOptions(0);
  EXPECT_NE(D3DPERF_GetStatus(), 0u);
  EXPECT_EQ(D3DPERF_BeginEvent(0xFF000000, L"shown"), 0);
  // Only "shown" arrived: the events hidden earlier are not delivered late.
  EXPECT_EQ(seen.size(), 1u);
}

class FinishPendingWorkTest : public d3d9test::DeviceTest {};

struct ColouredVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

// Work finished early is the same work: a large target cleared (a clear the reference device
// may leave pending) and drawn into, its work finished between the calls, reads as drawn.
TEST_F(FinishPendingWorkTest, WhatIsDrawnDoesNotChange) {
  constexpr UINT kSize = 1024;  // 4 MB of A8R8G8B8
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
            D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
  d3d9::testing::FinishPendingWork(device);

  const float s = static_cast<float>(kSize);
  // Fills the middle of the target, from 256 to 768 both ways, so the corner pixels keep the clear
  // colour. The centre checked below lies on the diagonal that the fan's two triangles share.
  const ColouredVertex quad[4] = {
      {s / 4, s / 4, 0.5f, 1.0f, 0xFFFF8000},
      {s * 3 / 4, s / 4, 0.5f, 1.0f, 0xFFFF8000},
      {s * 3 / 4, s * 3 / 4, 0.5f, 1.0f, 0xFFFF8000},
      {s / 4, s * 3 / 4, 0.5f, 1.0f, 0xFFFF8000},
  };
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ColouredVertex)), D3D_OK);
  // Called inside the scene this time, after the draw and before EndScene; the earlier call came
  // between the clear and the draw.
  d3d9::testing::FinishPendingWork(device);
  ASSERT_EQ(device->EndScene(), D3D_OK);

  D3DLOCKED_RECT locked{};
  ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Reads through locked.pBits, so it may only be used until UnlockRect.
  auto pixel = [&](UINT x, UINT y) {
    return static_cast<const DWORD*>(static_cast<const void*>(static_cast<const BYTE*>(locked.pBits) +
                                                              size_t(y) * locked.Pitch))[x];
  };
  EXPECT_EQ(pixel(0, 0), 0xFF204060u);
  EXPECT_EQ(pixel(kSize - 1, kSize - 1), 0xFF204060u);
  EXPECT_EQ(pixel(kSize / 2, kSize / 2), 0xFFFF8000u);
  target->UnlockRect();
  target->Release();
}

TEST(FinishPendingWork, AnythingButOneOfTheRuntimesDevicesIsLeftAlone) {
  // There is no result to check: the test passes if the call returns.
  d3d9::testing::FinishPendingWork(nullptr);
}

}  // namespace
