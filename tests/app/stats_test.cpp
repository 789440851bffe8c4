// The device description line, the frame-rate line and the pause count, on the fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell.h"
#include "testing.h"
#include "timer.h"
#include "win32/testing_clock.h"

namespace util::testing {
// Checks the shell's status lines and pause counting on a clock that moves by hand. The fixture
// resets the shared program and timer state and installs the fake clock, then undoes this after
// the test; three suite names share it by alias. The description test passes an adapter straight
// to the shell, while the frame-rate tests fill in settings and a back buffer, advance the counter
// and refresh. The pause test reads application time between calls. Time stands still unless a
// test advances the counter, so expected figures can be worked out exactly.
void ResetAppTimerState();
}

namespace {

// The using-declaration makes DescribeDevice public here, so a test can call it directly without
// creating a window or a device.
class StatsShell : public CAppShell {
 public:
  using CAppShell::DescribeDevice;
};

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::testing::ResetProgramState();
    util::testing::ResetAppTimerState();
    // 1000 counts make a second, so every AdvanceCounter argument below reads as milliseconds.
    win32::testing::UseFakeClocks(true, 1000);
    win32::testing::SetCounter(50'000);  // 50 s since the clock's origin
  }
  void TearDown() override {
    // The clocks and the timer are process-wide: left as they are, they would carry into whichever
    // test runs next.
    win32::testing::RestoreClocks();
    util::testing::ResetAppTimerState();
    app::testing::ResetProgramState();
  }
};

using DeviceStatsTest = ClockTest;

TEST_F(DeviceStatsTest, TypeVertexProcessingAndAdapter) {
  StatsShell shell;
  AdapterEntry adapter{};
  std::strcpy(adapter.identifier.Description, "Test Adapter 3000");
  struct Row {
    D3DDEVTYPE type;
    DWORD flags;
    const char* line;
  };
  const Row rows[] = {
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, "HAL (hw vp): Test Adapter 3000"},
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
       "HAL (pure hw vp): Test Adapter 3000"},
      {D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING, "HAL (mixed vp): Test Adapter 3000"},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "HAL (sw vp): Test Adapter 3000"},
      {D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, "REF (simulated pure hw vp)"},
      {D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, "REF (simulated hw vp)"},
      {D3DDEVTYPE_REF, D3DCREATE_MIXED_VERTEXPROCESSING, "REF (simulated mixed vp)"},
      {D3DDEVTYPE_SW, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "SW (sw vp)"},
  };
  // One shell serves all rows, so each call must replace the previous line completely. Only the
  // HAL rows expect the adapter's name.
  for (const Row& r : rows) {
    shell.DescribeDevice(r.type, r.flags, &adapter);
    EXPECT_STREQ(shell.deviceStats, r.line);
  }

  // A long description is cut so that the line keeps 89 characters.
  std::memset(adapter.identifier.Description, 'x', 300);
  adapter.identifier.Description[300] = '\0';
  shell.DescribeDevice(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, &adapter);
  // The prefix takes 13 characters, which leaves room for 76 of the 300 x's.
  EXPECT_EQ(std::strlen(shell.deviceStats), 89u);
  EXPECT_EQ(std::string(shell.deviceStats, 13), "HAL (hw vp): ");
}

using FrameStatsTest = ClockTest;

TEST_F(FrameStatsTest, FirstCallThenEverySecond) {
  CAppShell shell;
  shell.enumeration.usesDepthBuffer = true;
  shell.settings.isWindowed = true;
  // The mode's 1024x768 differs from the back buffer's 500x375 on purpose: the expected line shows
  // the back buffer's size. Its format equals the back buffer's, so the line names it once.
  shell.settings.windowedDisplayMode = D3DDISPLAYMODE{1024, 768, 60, D3DFMT_X8R8G8B8};
  shell.settings.windowedDepthStencilFormat = D3DFMT_D16;
  shell.settings.windowedMultisampleType = D3DMULTISAMPLE_NONE;
  shell.backBufferDesc.Format = D3DFMT_X8R8G8B8;
  shell.backBufferDesc.Width = 500;
  shell.backBufferDesc.Height = 375;

  // The first call finds lastStatsTime 0 and the clock at 50 s: a rate near zero at once.
  shell.RefreshFrameStats();
  // One frame over 50 s gives 0.02.
  EXPECT_STREQ(shell.frameStats, "0.02 fps (500x375), X8R8G8B8 (D16)");

  // 30 frames in 0.5 s change nothing; 60 frames over just over a second give the rate.
  for (int i = 0; i < 29; ++i) {
    win32::testing::AdvanceCounter(17);
    shell.RefreshFrameStats();
  }
  EXPECT_STREQ(shell.frameStats, "0.02 fps (500x375), X8R8G8B8 (D16)");
  win32::testing::AdvanceCounter(1000 - 29 * 17);  // exactly one second: not yet
  shell.RefreshFrameStats();
  // The 29 steps of 17 ms make 493 ms and the last step adds 507. The interval must exceed a
  // second, not just reach it.
  EXPECT_STREQ(shell.frameStats, "0.02 fps (500x375), X8R8G8B8 (D16)");
  win32::testing::AdvanceCounter(25);
  shell.RefreshFrameStats();
  // Frames since the last refresh are 29 + 1 + 1 = 31, over 1.025 s: 30.24.
  EXPECT_STREQ(shell.frameStats, "30.24 fps (500x375), X8R8G8B8 (D16)");
  EXPECT_NEAR(shell.framesPerSecond, 31 / 1.025, 0.01);
}

TEST_F(FrameStatsTest, FormatDepthAndMultisampleParts) {
  CAppShell shell;
  shell.settings.isWindowed = false;
  // This format differs from the back buffer's, so the line must name both.
  shell.settings.fullscreenDisplayMode = D3DDISPLAYMODE{800, 600, 60, D3DFMT_R5G6B5};
  shell.settings.fullscreenDepthStencilFormat = D3DFMT_D24S8;
  shell.backBufferDesc.Format = D3DFMT_X8R8G8B8;
  shell.backBufferDesc.Width = 800;
  shell.backBufferDesc.Height = 600;
  struct Row {
    bool depth;
    D3DMULTISAMPLE_TYPE type;
    const char* tail;
  };
  const Row rows[] = {
      {false, D3DMULTISAMPLE_NONE, "(800x600), backbuf X8R8G8B8, adapter R5G6B5"},
      {true, D3DMULTISAMPLE_NONMASKABLE, "(800x600), backbuf X8R8G8B8, adapter R5G6B5 (D24S8) (Nonmaskable Multisample)"},
      {false, D3DMULTISAMPLE_4_SAMPLES, "(800x600), backbuf X8R8G8B8, adapter R5G6B5 (4x Multisample)"},
      {false, D3DMULTISAMPLE_16_SAMPLES, "(800x600), backbuf X8R8G8B8, adapter R5G6B5 (16x Multisample)"},
      {false, static_cast<D3DMULTISAMPLE_TYPE>(17), "(800x600), backbuf X8R8G8B8, adapter R5G6B5"},
  };
  for (const Row& r : rows) {
    shell.enumeration.usesDepthBuffer = r.depth;
    shell.settings.fullscreenMultisampleType = r.type;
    // Two seconds pass the one-second threshold, so every row rebuilds the line.
    win32::testing::AdvanceCounter(2000);
    shell.RefreshFrameStats();
    std::string line = shell.frameStats;
    ASSERT_GE(line.size(), std::strlen(r.tail));
    // The rate is skipped because it varies: the first row divides one frame by 52 s, later rows
    // by 2 s.
    EXPECT_EQ(line.substr(line.find(" fps ") + 5), r.tail);
  }

  // A line longer than 89 characters is cut there.
  shell.enumeration.usesDepthBuffer = true;
  shell.settings.fullscreenMultisampleType = D3DMULTISAMPLE_NONMASKABLE;
  shell.backBufferDesc.Format = D3DFMT_A2R10G10B10;
  shell.settings.fullscreenDisplayMode.Format = D3DFMT_A2B10G10R10;
  shell.settings.fullscreenDepthStencilFormat = D3DFMT_D24X4S4;
  win32::testing::AdvanceCounter(2000);
  shell.RefreshFrameStats();
  const std::string full =
      "0.50 fps (800x600), backbuf A2R10G10B10, adapter A2B10G10R10 (D24X4S4) (Nonmaskable Multisample)";
  // The full text has 96 characters, so the cut drops the final "sample)".
  EXPECT_EQ(std::string(shell.frameStats), full.substr(0, 89));
}

using PauseTest = ClockTest;

// The shell is active only while the pause count is zero. Here the count runs 1, 0, then 1, 2, 1,
// 0, and finally -1 and 0.
TEST_F(PauseTest, PausesNestAndStopTheClock) {
  CAppShell shell;  // the constructor's own pause
  EXPECT_FALSE(shell.active);
  AppTimer(Start);  // as CreateShell does: application time counts from here
  shell.SetPaused(false);
  EXPECT_TRUE(shell.active);
  win32::testing::AdvanceCounter(1000);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 1.0f);

  shell.SetPaused(true);
  shell.SetPaused(true);
  shell.SetPaused(false);
  EXPECT_FALSE(shell.active);
  win32::testing::AdvanceCounter(5000);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 1.0f);  // stopped while any pause is outstanding
  shell.SetPaused(false);
  EXPECT_TRUE(shell.active);
  win32::testing::AdvanceCounter(500);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 1.5f);  // no jump over the paused time

  // An unpause without a pause drives the count below zero; the next pause brings it back.
  shell.SetPaused(false);
  EXPECT_FALSE(shell.active);
  shell.SetPaused(true);
  EXPECT_TRUE(shell.active);
}

}  // namespace
