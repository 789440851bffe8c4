// The program's scene drawn with every depth-stencil format and multisample type that the
// enumeration offers for the windowed back buffer, on each device, against the same scene drawn
// single-sampled: multisampling may smooth edges, never lose the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_app.h"
#include "d3d9/testing.h"
#include "win32/testing.h"

namespace {

struct Picture {
  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0;
};

bool Draw(bench::BenchApp& app, Picture* out) {
  if (FAILED(app.RenderOneFrame())) return false;
  return d3d9::testing::LastPresentedImage(app.device, &out->pixels, &out->width, &out->height);
}

// Pixels whose largest channel difference exceeds `tolerance`.
size_t Differing(const Picture& a, const Picture& b, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    int d = 0;
    for (int sh = 0; sh < 24; sh += 8)
      d = std::max(d, std::abs(int((a.pixels[i] >> sh) & 0xff) - int((b.pixels[i] >> sh) & 0xff)));
    if (d > tolerance) ++n;
  }
  return n;
}

class SceneMultisample : public ::testing::TestWithParam<D3DDEVTYPE> {};

TEST_P(SceneMultisample, EveryDepthFormatAndSampleCountDrawsTheScene) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(bench::EnterMediaFolder());
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::AnswerMessageBoxesWith(IDOK);

  bench::BenchApp app;
  app.creationWidth = 400;
  app.creationHeight = 300;
  app.onlyType = GetParam();
  ASSERT_TRUE(SUCCEEDED(app.CreateShell(GetModuleHandleA(nullptr))));
  if (app.CurrentType() != GetParam()) {
    SendMessageA(app.window, WM_CLOSE, 0, 0);
    GTEST_SKIP() << bench::DeviceName(GetParam()) << " is not offered on this machine";
  }
  win32::testing::AdvanceSeconds(0.7);
  // Held at one moment: every frame below draws the same scene (a moving shell skips frames in
  // which its clock did not move).
  app.frameMoving = false;
  FormatCombo* combo = app.settings.CurrentCombo();
  ASSERT_NE(combo, nullptr);

  auto conflicts = [&](D3DFORMAT ds, D3DMULTISAMPLE_TYPE ms) {
    for (UINT i = 0; i < combo->conflicts->Count(); ++i) {
      DepthMsConflict c = ValueAt<DepthMsConflict>(combo->conflicts, i);
      if (c.depthStencilFormat == ds && c.multisampleType == ms) return true;
    }
    return false;
  };
  auto use = [&](D3DFORMAT ds, D3DMULTISAMPLE_TYPE ms) {
    app.settings.SetDepthStencilFormat(ds);
    app.settings.SetMultisampleType(ms);
    app.settings.SetMultisampleQuality(0);
    app.BuildPresentParameters();
    return app.ResetDevice();
  };

  size_t tried = 0;
  for (UINT d = 0; d < combo->depthStencilFormats->Count(); ++d) {
    const D3DFORMAT ds = ValueAt<D3DFORMAT>(combo->depthStencilFormats, d);
    ASSERT_EQ(use(ds, D3DMULTISAMPLE_NONE), S_OK);
    Picture single;
    ASSERT_TRUE(Draw(app, &single));
    for (UINT m = 0; m < combo->multisampleTypes->Count(); ++m) {
      const auto ms = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, m);
      if (ms == D3DMULTISAMPLE_NONE || conflicts(ds, ms)) continue;
      SCOPED_TRACE("depth format " + std::to_string(ds) + ", " + std::to_string(ms) + " samples");
      ASSERT_EQ(use(ds, ms), S_OK);
      Picture multi;
      ASSERT_TRUE(Draw(app, &multi));
      ASSERT_EQ(multi.pixels.size(), single.pixels.size());
      // Edges blend; everything else is the single-sampled picture.
      EXPECT_LT(Differing(single, multi, 40), single.pixels.size() / 20);
      // And it is a new frame, drawn with samples (the HAL's edges are blended).
      if (GetParam() == D3DDEVTYPE_HAL) {
        EXPECT_GT(Differing(single, multi, 0), 0u);
      }
      ++tried;
    }
  }
  RecordProperty("pairs", int(tried));
  SendMessageA(app.window, WM_CLOSE, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, SceneMultisample, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),
                         [](const auto& info) { return std::string(bench::DeviceName(info.param)); });

}  // namespace
