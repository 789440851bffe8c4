// The program's memory after a very large window: the scene on its own shell, the window made
// 8000 x 8000 and back three times; whatever the large back buffer needed (device surfaces,
// the backend's copies, read-backs, the window's picture) is given back once the device has
// been reset to the small size and has presented, on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "d3d9/gl/gl.h"
#include "d3d9/src/caps.h"
#include "d3d9/testing.h"
#include "main.h"
#include "win32/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

// Reads the second field of statm, the resident pages, and scales it by the page size: with
// 4096-byte pages, 1000 pages give 4000 kB. The result is 0 when the file cannot be opened or
// parsed.
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void PumpMessages() {
  win32::testing::ProcessEvents();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// The parameter picks the device: true for the real hardware path, skipped where there is no
// OpenGL 3.3, false for the reference device alone.
class LargeWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifdef UNDER_ASAN
    // Its allocator keeps freed memory in quarantine: the resident size says nothing there.
    GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
#endif
    if (GetParam()) {
      d3d9::UseRealHalForTesting();
      if (!d3d9::gl::QueryLimits().available) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    } else {
      d3d9::testing::SetHalCaps(nullptr);
    }
    // Time moves only when a test advances it, so the frames don't depend on the machine's speed.
    win32::testing::UseFakeClocks(true, 1'000'000);
    win32::testing::UseInjectedKeyboardOnly(true);
    win32::testing::SetSizeMoveQuietTime(0);
    win32::testing::ClearMessageBoxRecords();
    win32::testing::AnswerMessageBoxesWith(IDOK);
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    savedDirectory = saved;
    ASSERT_TRUE(SetCurrentDirectoryA((std::string(SHADOWMAP_SOURCE_DIR) + "/media").c_str()));
  }
  void TearDown() override {
    win32::testing::ClearMessageBoxAnswerer();
    d3d9::testing::ResetTestingState();
    win32::testing::RestoreClocks();
    win32::testing::UseInjectedKeyboardOnly(false);
    // Empty when SetUp skipped before saving the directory; TearDown runs even then.
    if (!savedDirectory.empty()) SetCurrentDirectoryA(savedDirectory.c_str());
  }
  std::string savedDirectory;
};

TEST_P(LargeWindow, MemoryComesBackAfterEachCycle) {
  CShadowMapApp app;
  app.creationWidth = 500;
  app.creationHeight = 394;
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  ASSERT_NE(app.device, nullptr);
  // Catches a silent fallback, which would measure the wrong device.
  EXPECT_EQ(std::string(app.deviceStats).substr(0, 3), GetParam() ? "HAL" : "REF") << app.deviceStats;
  HWND window = app.window;
  // An ASSERT inside a lambda leaves only the lambda, so the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      win32::testing::AdvanceSeconds(1.0 / 60);
      ASSERT_EQ(app.RenderOneFrame(), S_OK);
      PumpMessages();
    }
  };
  auto resize = [&](int w, int h) {
    win32::testing::UserResizeClient(window, w, h);
    win32::testing::ProcessEvents(20);
    PumpMessages();
    ASSERT_EQ(app.backBufferDesc.Width, UINT(w));
    ASSERT_EQ(app.backBufferDesc.Height, UINT(h));
  };

  // Frames come before the baseline, so that what the first ones allocate counts as part of it.
  ASSERT_NO_FATAL_FAILURE(frames(5));
  const long start = ResidentKilobytes();
  long big = 0, small[3] = {};
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(resize(8000, 8000));
    ASSERT_NO_FATAL_FAILURE(frames(2));
    big = ResidentKilobytes();
    ASSERT_NO_FATAL_FAILURE(resize(500, 394));
    ASSERT_NO_FATAL_FAILURE(frames(3));
    small[cycle] = ResidentKilobytes();
  }
  std::printf("%s: RSS %ld kB at 500 x 394, %ld kB at 8000 x 8000, back at 500 x 394: %ld, %ld, %ld kB\n",
              GetParam() ? "HAL" : "REF", start, big, small[0], small[1], small[2]);
  // At four bytes a pixel one 8000 x 8000 surface is 250,000 kB, so the 512,000 kB bound needs
  // more than two. Only the last cycle's figure is checked.
  EXPECT_GT(big, start + 500 * 1024) << "the large window did not take its memory";
  // Each cycle is held against the first baseline, so slow growth adds up. The 30 MB of slack is
  // far less than one large surface, so keeping even one fails.
  for (int cycle = 0; cycle < 3; ++cycle)
    EXPECT_LE(small[cycle], start + 30 * 1024) << "memory kept after cycle " << cycle;

  SendMessageA(window, WM_CLOSE, 0, 0);
  PumpMessages();
  EXPECT_EQ(app.device, nullptr);
  // The records were cleared in SetUp, so a box shown at any point of the run fails here.
  EXPECT_TRUE(win32::testing::MessageBoxRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, LargeWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Hal" : "Ref"; });

}  // namespace
