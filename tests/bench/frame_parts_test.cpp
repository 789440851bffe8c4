// frame_bench times the program's frame per part through the profiling events the scene marks
// (bench/part_timer.h): every row of its table must be an event the running scene opens and
// closes in each frame, and finishing the device's pending work at every event, as its part
// rounds do, must not change the picture.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bench_app.h"
#include "d3d9/testing.h"
#include "part_timer.h"
#include "win32/testing.h"

namespace {

class FramePartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench::EnterMediaFolder());
    win32::testing::UseFakeClocks(true, 1'000'000);
    win32::testing::UseInjectedKeyboardOnly(true);
    win32::testing::AnswerMessageBoxesWith(IDOK);
    app_.onlyType = D3DDEVTYPE_REF;
    app_.creationWidth = 96;
    app_.creationHeight = 72;
    ASSERT_TRUE(SUCCEEDED(app_.CreateShell(GetModuleHandleA(nullptr))));
    started_ = true;
    for (int i = 0; i < 3; ++i) {
      win32::testing::AdvanceSeconds(0.25);
      ASSERT_TRUE(SUCCEEDED(app_.RenderOneFrame()));
    }
  }
  void TearDown() override {
    if (started_) SendMessageA(app_.window, WM_CLOSE, 0, 0);
    d3d9::testing::ResetTestingState();
    win32::testing::ClearMessageBoxAnswerer();
    win32::testing::UseInjectedKeyboardOnly(false);
    win32::testing::RestoreClocks();
  }

  // The next frames draw the moment the shell's clock is at, as its single step does.
  void HoldTheMoment() {
    app_.frameMoving = false;
    app_.singleStep = true;
  }

  std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(app_.device, &pixels, &w, &h));
    return pixels;
  }

  bench::BenchApp app_;
  bool started_ = false;
};

TEST_F(FramePartsTest, EveryRowIsAnEventOfTheRunningFrame) {
  bench::PartTimer timer(app_);
  for (bool finishWork : {false, true}) {
    SCOPED_TRACE(finishWork ? "part round" : "frame round");
    win32::testing::AdvanceSeconds(0.25);
    bench::Samples samples;
    ASSERT_TRUE(SUCCEEDED(timer.Frame(finishWork, &samples)));
    for (const bench::MarkedPart& m : bench::kMarkedParts)
      EXPECT_TRUE(timer.Seen(m.part)) << bench::parts::kPartNames[m.part];
    // The frame leaves no event open.
    EXPECT_EQ(D3DPERF_EndEvent(), -1);
    for (int p = 0; p < bench::parts::kPartCount; ++p) {
      const bool timedInThisRound = (p == bench::parts::kFrame) != finishWork;
      EXPECT_EQ(samples.ms[p].size(), timedInThisRound ? 1u : 0u) << bench::parts::kPartNames[p];
    }
  }
}

TEST_F(FramePartsTest, FinishingTheWorkAtEveryEventDrawsTheSamePicture) {
  win32::testing::AdvanceSeconds(0.25);
  HoldTheMoment();
  ASSERT_TRUE(SUCCEEDED(app_.RenderOneFrame()));
  const std::vector<uint32_t> drawn = Picture();

  bench::PartTimer timer(app_);
  for (bool finishWork : {false, true}) {
    SCOPED_TRACE(finishWork ? "part round" : "frame round");
    HoldTheMoment();
    ASSERT_TRUE(SUCCEEDED(timer.Frame(finishWork, nullptr)));
    EXPECT_TRUE(Picture() == drawn);
  }
}

}  // namespace
