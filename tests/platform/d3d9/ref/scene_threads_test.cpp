// The real scene on the reference device draws the same bytes on one worker thread as on many:
// the light pass's shadow map and the presented picture, at several moments of the car's round.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "d3d9/ref/draw.h"
#include "d3d9/testing.h"
#include "win32/testing.h"

namespace {

struct Picture {
  std::vector<uint32_t> presented;
  std::vector<float> shadowMap;
};

// Draws one frame at the current (fake) moment and reads back what it made.
bool DrawMoment(bench::BenchApp& app, Picture* out) {
  if (FAILED(app.RenderOneFrame())) return false;
  UINT w = 0, h = 0;
  if (!d3d9::testing::LastPresentedImage(app.device, &out->presented, &w, &h)) return false;
  IDirect3DSurface9* map = nullptr;
  IDirect3DSurface9* copy = nullptr;
  bool ok = false;
  if (app.shadowMapTexture && SUCCEEDED(app.shadowMapTexture->GetSurfaceLevel(0, &map))) {
    D3DSURFACE_DESC desc{};
    map->GetDesc(&desc);
    if (SUCCEEDED(app.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr)) &&
        SUCCEEDED(app.device->GetRenderTargetData(map, copy))) {
      D3DLOCKED_RECT lr{};
      if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        out->shadowMap.resize(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
          std::memcpy(&out->shadowMap[size_t(y) * desc.Width], static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch,
                      desc.Width * sizeof(float));
        copy->UnlockRect();
        ok = true;
      }
    }
  }
  if (copy) copy->Release();
  if (map) map->Release();
  return ok;
}

uint64_t Fnv1a(const void* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const BYTE*>(p)[i]) * 1099511628211ull;
  return h;
}

// Moments spread over the round, so the car and its shadow cross different rows and tiles, with
// the FNV-1a hashes of the shadow map and the presented picture as the reference device drew
// them before it was made fast (the pictures re-pinned when the effect's lookups moved off their
// surfaces along the normal, the shadow maps since attributes are interpolated from the first
// vertex).
struct Moment {
  double step;  // seconds after the previous moment
  uint64_t map, picture;
};
constexpr Moment kMoments[] = {
    {0.5, 0x7ab5cfc5a705b62dull, 0xdc2a645446bd8b00ull},
    {1.1, 0xf3bb359d4876946bull, 0x5b7490aacfe7420cull},
    {2.3, 0x0fbf157758293704ull, 0xadfa9b19249e759bull},
};

TEST(RefSceneThreads, OneThreadAndManyDrawTheSameBytes) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(bench::EnterMediaFolder());
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::AnswerMessageBoxesWith(IDOK);
  const UINT many = std::max(4u, std::thread::hardware_concurrency());
  d3d9::ref::SetWorkerThreads(many);

  bench::BenchApp app;
  app.creationWidth = 500;
  app.creationHeight = 375;
  app.onlyType = D3DDEVTYPE_REF;
  ASSERT_TRUE(SUCCEEDED(app.CreateShell(GetModuleHandleA(nullptr))));
  ASSERT_EQ(app.CurrentType(), D3DDEVTYPE_REF);

  for (const Moment& expected : kMoments) {
    const double step = expected.step;
    win32::testing::AdvanceSeconds(step);
    Picture one;
    d3d9::ref::SetWorkerThreads(1);
    ASSERT_TRUE(DrawMoment(app, &one));
    // The clock has not moved: the next frames are the same moment, on an odd count and on many.
    for (UINT threads : {3u, many}) {
      Picture lots;
      d3d9::ref::SetWorkerThreads(threads);
      ASSERT_TRUE(DrawMoment(app, &lots));
      ASSERT_EQ(one.shadowMap.size(), lots.shadowMap.size());
      EXPECT_EQ(0, std::memcmp(one.shadowMap.data(), lots.shadowMap.data(), one.shadowMap.size() * sizeof(float)))
          << "shadow map at +" << step << " s on " << threads << " threads";
      EXPECT_EQ(one.presented, lots.presented) << "picture at +" << step << " s on " << threads << " threads";
    }
    // Pinned: the rasteriser's speed work must not change a bit of either picture.
    EXPECT_EQ(expected.map, Fnv1a(one.shadowMap.data(), one.shadowMap.size() * sizeof(float)))
        << "shadow map at +" << step << " s";
    EXPECT_EQ(expected.picture, Fnv1a(one.presented.data(), one.presented.size() * sizeof(uint32_t)))
        << "picture at +" << step << " s";
  }
  SendMessageA(app.window, WM_CLOSE, 0, 0);
}

}  // namespace
