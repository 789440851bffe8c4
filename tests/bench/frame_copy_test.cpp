// frame_bench times the frame through its own copy of the frame's calls (bench/timed_frame.h):
// that copy must draw what the program's frame draws, call for call and pixel for pixel, or its
// figures describe some other frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bench_app.h"
#include "d3d9/testing.h"
#include "timed_frame.h"
#include "win32/testing.h"

namespace {

struct Frame {
  std::vector<d3d9::testing::DrawRecord> draws;
  std::vector<uint32_t> picture;
};

bool SameDraws(const std::vector<d3d9::testing::DrawRecord>& a, const std::vector<d3d9::testing::DrawRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.type == y.type && x.primitiveCount == y.primitiveCount;
  });
}

TEST(FrameCopyTest, DrawsWhatTheProgramsFrameDraws) {
  ASSERT_TRUE(bench::EnterMediaFolder());
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::AnswerMessageBoxesWith(IDOK);
  {
    bench::BenchApp app;
    app.onlyType = D3DDEVTYPE_REF;
    app.creationWidth = 96;
    app.creationHeight = 72;
    ASSERT_TRUE(SUCCEEDED(app.CreateShell(GetModuleHandleA(nullptr))));

    // Both frames at the same moment of a moving scene: the copy reads the clock as the shell
    // does and the clock does not move between them, so the pictures can be compared exactly.
    for (int i = 0; i < 3; ++i) {
      win32::testing::AdvanceSeconds(0.25);
      ASSERT_TRUE(SUCCEEDED(app.RenderOneFrame()));
    }
    win32::testing::AdvanceSeconds(0.25);
    Frame real, copy;
    UINT w = 0, h = 0;
    d3d9::testing::LogDraws(app.device, true);
    ASSERT_TRUE(SUCCEEDED(app.RenderOneFrame()));
    real.draws = d3d9::testing::DrawLog(app.device);
    ASSERT_TRUE(d3d9::testing::LastPresentedImage(app.device, &real.picture, &w, &h));
    d3d9::testing::LogDraws(app.device, false);

    d3d9::testing::LogDraws(app.device, true);
    bench::Samples samples;
    ASSERT_TRUE(SUCCEEDED(bench::TimedFrame(app, &samples)));
    copy.draws = d3d9::testing::DrawLog(app.device);
    ASSERT_TRUE(d3d9::testing::LastPresentedImage(app.device, &copy.picture, &w, &h));
    d3d9::testing::LogDraws(app.device, false);

    EXPECT_GT(real.draws.size(), 3u);  // models in both passes, text, the corner quad
    EXPECT_TRUE(SameDraws(real.draws, copy.draws));
    EXPECT_TRUE(real.picture == copy.picture);
    for (const auto& part : samples.ms) EXPECT_EQ(part.size(), 1u);
    SendMessageA(app.window, WM_CLOSE, 0, 0);
  }
  win32::testing::ClearMessageBoxAnswerer();
  win32::testing::UseInjectedKeyboardOnly(false);
  win32::testing::RestoreClocks();
}

}  // namespace
