// Keys: virtual-key codes in key messages and GetAsyncKeyState.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "window_test_support.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// Checks two separate views of the keyboard: the key messages a window receives, and the state
// GetAsyncKeyState reports. The fixture opens a window, pumps it and empties the log, so each test
// sees only its own messages. Injected keys and the injected-only mode outlive a test unless
// TearDown resets them.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    window = CreateMainWindow(200, 150, false);
    Pump(10);
    recorder.log.clear();
  }
  void TearDown() override {
    t::ClearInjectedKeys();
    t::UseInjectedKeyboardOnly(false);
    DestroyWindow(window);
    Recorder::Current() = nullptr;
  }
  Recorder recorder;
  HWND window = nullptr;
};

TEST_F(KeyboardTest, KeyMessagesCarryThePlatformsVirtualKeys) {
  struct Case {
    UINT key;
    UINT modifiers;
    // Alt turns a key press into WM_SYSKEYDOWN, and F10 is a system key even without Alt.
    UINT down;
  } cases[] = {{VK_LEFT, 0, WM_KEYDOWN}, {VK_UP, 0, WM_KEYDOWN},   {'X', 0, WM_KEYDOWN},
               {'Z', 0, WM_KEYDOWN},     {VK_F2, 0, WM_KEYDOWN},   {VK_ESCAPE, 0, WM_KEYDOWN},
               {'X', FALT, WM_SYSKEYDOWN}, {VK_RETURN, FALT, WM_SYSKEYDOWN}, {VK_F10, 0, WM_SYSKEYDOWN}};
  for (const Case& c : cases) {
    recorder.log.clear();
    t::PressKey(window, c.key, c.modifiers);
    Pump(5);
    std::vector<Received> keys;
    for (const auto& r : recorder.log) {
      // The numeric range from WM_KEYDOWN to WM_SYSKEYUP also spans WM_CHAR, whose wParam is a
      // character and equals the key code for 'X'. Comparing wParam leaves out the messages of the
      // Alt key itself.
      if (r.message >= WM_KEYDOWN && r.message <= WM_SYSKEYUP && r.message != WM_CHAR && r.message != WM_SYSCHAR &&
          r.wParam == c.key) {
        keys.push_back(r);
      }
    }
    ASSERT_EQ(keys.size(), 2u) << c.key;
    EXPECT_EQ(keys[0].message, c.down) << c.key;
    EXPECT_EQ(keys[1].message, c.down + 1) << c.key;  // the matching up message
    // The KF_ flags apply to the high word of lParam, hence the shift. F10 expects no Alt flag
    // although its message is a system one.
    EXPECT_EQ(bool((keys[0].lParam >> 16) & KF_ALTDOWN), bool(c.modifiers & FALT)) << c.key;
    EXPECT_TRUE((keys[1].lParam >> 16) & KF_UP);
    EXPECT_EQ(keys[0].lParam & 0xFFFF, 1);  // repeat count
  }
}

TEST_F(KeyboardTest, AsyncStateFollowsTheKeyboardNotTheMessages) {
  t::UseInjectedKeyboardOnly(true);
  // The top bit of the 16-bit result means that the key is down now.
  EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
  t::InjectKeyState(VK_LEFT, true);
  t::InjectKeyState(VK_DOWN, true);
  EXPECT_NE(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_DOWN) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_RIGHT) & 0x8000, 0);
  t::InjectKeyState(VK_LEFT, false);
  EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
  // No message was needed for any of it.
  EXPECT_EQ(recorder.Count(WM_KEYDOWN), 0);
  // Codes outside the virtual-key range read as not pressed.
  EXPECT_EQ(GetAsyncKeyState(0), 0);
  EXPECT_EQ(GetAsyncKeyState(1000), 0);
}

TEST_F(KeyboardTest, WithoutAnXServerKeyEventsAreTheFallback) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) != "offscreen") GTEST_SKIP() << "the X server's key map answers here";
  // Injected-only mode is off here, so the state has to come from the key events sent to the
  // window.
  t::KeyDown(window, 'Z');
  EXPECT_NE(GetAsyncKeyState('Z') & 0x8000, 0);
  t::KeyUp(window, 'Z');
  EXPECT_EQ(GetAsyncKeyState('Z') & 0x8000, 0);
}

TEST_F(KeyboardTest, AModifierReleasedWhereTheWindowCannotSeeItIsUpAgain) {
  // Alt goes down here and comes up in another window: no release reaches us. Whether the
  // next key shows it (its own modifiers say Alt is up) or the focus comes back first, X must
  // not arrive as Alt+X and GetKeyState must not report Alt held.
  for (bool focusFirst : {false, true}) {
    SCOPED_TRACE(focusFirst ? "focus comes back first" : "the next key tells");
    t::KeyDown(window, VK_MENU);
    Pump(5);
    EXPECT_NE(GetKeyState(VK_MENU) & 0x8000, 0);
    if (focusFirst) {
      t::UserActivate(window, false);
      t::UserActivate(window, true);
      EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
    }
    recorder.log.clear();
    t::PressKey(window, 'X');
    Pump(5);
    EXPECT_EQ(recorder.Count(WM_SYSKEYDOWN), 0);
    ASSERT_EQ(recorder.Count(WM_KEYDOWN), 1);
    EXPECT_FALSE((recorder.Of(WM_KEYDOWN)[0].lParam >> 16) & KF_ALTDOWN);
    EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
  }
}

}  // namespace
