// A whole run in a real window on the real clock: start-up on the reference device, frames from
// the loop, Esc through the accelerators, the close sequence and exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_app.h"
#include "testing.h"
#include "win32/testing.h"

namespace {

// Closes the program the user's way once enough frames were drawn; counts the frames.
class CRunningApp : public CTestApp {
 public:
  enum Close { ESCAPE, ALT_X, MENU_EXIT, CLOSE_BOX } how = ESCAPE;
  int frames = 0;
  bool pressed = false;
  bool gaveUp = false;
  DWORD pressedAt = 0;
  HRESULT DrawFrame() override {
    ++frames;
    if (frames == 5 && !pressed) {
      pressed = true;
      pressedAt = GetTickCount();
      switch (how) {
        case ESCAPE: win32::testing::PressKey(window, VK_ESCAPE); break;
        case ALT_X: win32::testing::PressKey(window, 'X', FALT); break;
        case MENU_EXIT: win32::testing::ChooseMenuItem(window, 40006); break;
        case CLOSE_BOX: win32::testing::UserClickCloseBox(window); break;
      }
    }
    // A close that never arrives must not hang the test.
    if (pressed && !gaveUp && GetTickCount() - pressedAt > 10000) {
      gaveUp = true;
      SendMessageA(window, WM_CLOSE, 0, 0);
    }
    return S_OK;
  }
  HRESULT StepFrame() override { return S_OK; }
};

class ShellDesktop : public ::testing::TestWithParam<CRunningApp::Close> {};

TEST_P(ShellDesktop, RunsFramesAndClosesTheUsersWay) {
  app::testing::ResetProgramState();
  win32::testing::AnswerMessageBoxesWith(IDOK);
  win32::testing::ClearMessageBoxRecords();
  win32::testing::UseInjectedKeyboardOnly(true);
  CRunningApp app;
  app.how = GetParam();
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  ASSERT_NE(app.device, nullptr);
  EXPECT_TRUE(win32::testing::HasFrame(app.window));
  const int exitCode = app.RunLoop();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(app.gaveUp) << "the program did not close";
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

// Alt+Enter twice through the loop's accelerators, then Esc: fullscreen on the screen without
// the menu, back to the same window place with its menu, and a clean exit.
class CTogglingApp : public CTestApp {
 public:
  int frames = 0;
  int stage = 0;
  bool sawFullscreen = false, sawMenuBack = false;
  RECT before{}, after{};
  HRESULT StepFrame() override { return S_OK; }
  HRESULT DrawFrame() override {
    ++frames;
    if (stage == 0 && frames == 3) {
      GetWindowRect(window, &before);
      win32::testing::PressKey(window, VK_RETURN, FALT);
      stage = 1;
    } else if (stage == 1 && !windowed) {
      sawFullscreen = win32::testing::IsFullScreenWindow(window) && GetMenu(window) == nullptr;
      win32::testing::PressKey(window, VK_RETURN, FALT);
      stage = 2;
    } else if (stage == 2 && windowed) {
      sawMenuBack = GetMenu(window) != nullptr && win32::testing::HasFrame(window);
      GetWindowRect(window, &after);
      win32::testing::PressKey(window, VK_ESCAPE);
      stage = 3;
    } else if (frames > 5000) {
      SendMessageA(window, WM_CLOSE, 0, 0);  // never hang
    }
    return S_OK;
  }
};

TEST(ShellDesktopToggle, AltEnterTwiceThenEscape) {
  app::testing::ResetProgramState();
  win32::testing::AnswerMessageBoxesWith(IDOK);
  win32::testing::ClearMessageBoxRecords();
  CTogglingApp app;
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_EQ(app.RunLoop(), 0);
  EXPECT_EQ(app.stage, 3);
  EXPECT_TRUE(app.sawFullscreen);
  EXPECT_TRUE(app.sawMenuBack);
  EXPECT_EQ(app.after.left, app.before.left);
  EXPECT_EQ(app.after.top, app.before.top);
  EXPECT_EQ(app.after.right - app.after.left, app.before.right - app.before.left);
  EXPECT_EQ(app.after.bottom - app.after.top, app.before.bottom - app.before.top);
  EXPECT_TRUE(win32::testing::MessageBoxRecords().empty());
  win32::testing::ClearMessageBoxAnswerer();
}

INSTANTIATE_TEST_SUITE_P(Closes, ShellDesktop,
                         ::testing::Values(CRunningApp::ESCAPE, CRunningApp::ALT_X, CRunningApp::MENU_EXIT,
                                           CRunningApp::CLOSE_BOX));

}  // namespace
