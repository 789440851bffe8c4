// A whole run in a real window on the real clock: start-up on the reference device, frames from
// the loop, Esc through the accelerators, the close sequence and exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_app.h"
#include "testing.h"
#include "win32/testing.h"

namespace {

// Presses Esc once enough frames were drawn; counts frames drawn by the loop.
class CRunningApp : public CTestApp {
 public:
  int frames = 0;
  bool pressed = false;
  bool gaveUp = false;
  DWORD pressedAt = 0;
  HRESULT DrawFrame() override {
    ++frames;
    if (frames == 5 && !pressed) {
      pressed = true;
      pressedAt = GetTickCount();
      win32::testing::PressKey(window, VK_ESCAPE);
    }
    // Esc that never arrives must not hang the test.
    if (pressed && !gaveUp && GetTickCount() - pressedAt > 10000) {
      gaveUp = true;
      SendMessageA(window, WM_CLOSE, 0, 0);
    }
    return S_OK;
  }
  HRESULT StepFrame() override { return S_OK; }
};

TEST(ShellDesktop, RunsFramesAndClosesWithEscape) {
  app::testing::ResetProgramState();
  win32::testing::AnswerMessageBoxesWith(IDOK);
  win32::testing::ClearMessageBoxRecords();
  win32::testing::UseInjectedKeyboardOnly(true);
  CRunningApp app;
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  ASSERT_NE(app.device, nullptr);
  EXPECT_TRUE(win32::testing::HasFrame(app.window));
  const int exitCode = app.RunLoop();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(app.gaveUp) << "Esc did not close the program";
  EXPECT_GE(app.frames, 5);
  EXPECT_EQ(app.window, nullptr);
  EXPECT_EQ(app.device, nullptr);
  ASSERT_GE(app.hooks.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(app.hooks.end() - 3, app.hooks.end()),
            (std::vector<std::string>{"LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_TRUE(win32::testing::MessageBoxRecords().empty());
  win32::testing::UseInjectedKeyboardOnly(false);
  win32::testing::ClearMessageBoxAnswerer();
}

}  // namespace
