// Menu 141 and accelerator table 113 from the program's resources, the menu loop and commands.
#include <gtest/gtest.h>

#include "window_test_support.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// Follows a command from the resources to the window procedure by two routes: a key press
// translated through the accelerator table, and a choice made in the menu. The fixture opens a
// window with its menu and clears the log after the start-up messages, so the counts in each test
// begin at zero. The menu belongs to the window and ends with it.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    Pump(20);
    recorder.log.clear();
  }
  void TearDown() override {
    // One test destroys the window itself.
    if (IsWindow(window)) DestroyWindow(window);
    Pump(5);
    Recorder::Current() = nullptr;
  }
  Recorder recorder;
  HWND window = nullptr;
};

std::string MenuText(HMENU menu, UINT position) {
  // Zeroed, so a failed lookup gives an empty string instead of stray characters.
  char text[64] = {};
  GetMenuStringA(menu, position, text, sizeof(text), MF_BYPOSITION);
  return text;
}

TEST_F(MenuTest, Menu141HoldsTheFileMenuAsWritten) {
  HMENU bar = GetMenu(window);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(MenuText(bar, 0), "&File");
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(MenuText(file, 0), "Config &display...\tF2");
  EXPECT_EQ(GetMenuItemID(file, 0), 40002u);
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(MenuText(file, 2), "E&xit\tESC");
  EXPECT_EQ(GetMenuItemID(file, 2), 40006u);
  // An item that opens a popup has no command number, and GetMenuItemID reports -1 for it.
  EXPECT_EQ(GetMenuItemID(bar, 0), UINT(-1));
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(MenuTest, AcceleratorTable113IsTheProgramsOwn) {
  HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(113));
  ASSERT_NE(table, nullptr);
  ACCEL entries[8];
  ASSERT_EQ(CopyAcceleratorTableA(table, entries, 8), 4);
  // Order matters, as the entries are compared by index. Escape and Alt+X share command 40006.
  const ACCEL expected[4] = {{FVIRTKEY | FNOINVERT, VK_ESCAPE, 40006},
                             {FVIRTKEY | FNOINVERT, VK_F2, 40002},
                             {FVIRTKEY | FNOINVERT | FALT, VK_RETURN, 40003},
                             {FVIRTKEY | FNOINVERT | FALT, 'X', 40006}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].fVirt, expected[i].fVirt) << i;
    EXPECT_EQ(entries[i].key, expected[i].key) << i;
    EXPECT_EQ(entries[i].cmd, expected[i].cmd) << i;
  }
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  // The first call ended the handle, so the second must fail.
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(114)), nullptr);
}

TEST_F(MenuTest, KeysPressedOnTheWindowBecomeCommandsThroughTheTable) {
  HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(113));
  ASSERT_NE(table, nullptr);
  struct Case {
    UINT key;
    UINT modifiers;
    // The second row repeats keys from the table with a modifier missing or added; modifiers must
    // match exactly, so plain Enter gives no command although Alt+Enter gives 40003.
    int command;  // 0: none
  } cases[] = {{VK_ESCAPE, 0, 40006}, {VK_F2, 0, 40002},  {VK_RETURN, FALT, 40003}, {'X', FALT, 40006},
               {VK_RETURN, 0, 0},     {'X', 0, 0},        {VK_F2, FCONTROL, 0},     {VK_ESCAPE, FSHIFT, 0}};
  for (const Case& c : cases) {
    recorder.log.clear();
    t::PressKey(window, c.key, c.modifiers);
    MSG msg;
    int translated = 0;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // A translated message has already produced its WM_COMMAND, so it skips TranslateMessage and
      // DispatchMessageA; otherwise the key would be handled a second time.
      if (TranslateAcceleratorA(window, table, &msg)) {
        ++translated;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    auto commands = recorder.Of(WM_COMMAND);
    if (c.command) {
      ASSERT_EQ(commands.size(), 1u) << c.key;
      EXPECT_EQ(LOWORD(commands[0].wParam), c.command);
      EXPECT_EQ(HIWORD(commands[0].wParam), 1);  // from an accelerator
      // A press also brings a key-up message, and perhaps messages for the modifier, but only the
      // key-down may match the table.
      EXPECT_EQ(translated, 1);
    } else {
      EXPECT_TRUE(commands.empty()) << c.key;
    }
  }
  DestroyAcceleratorTable(table);
}

TEST_F(MenuTest, ChoosingAMenuItemRunsTheMenuLoopThenPostsTheCommand) {
  ASSERT_TRUE(t::ChooseMenuItem(window, 40006));
  // The command is posted, so it reaches the log only once the queue is pumped.
  Pump(20);
  auto order = recorder.Messages({WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND});
  EXPECT_EQ(order, (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND}));
  auto commands = recorder.Of(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  // Comparing the whole wParam also proves that the high word is 0, the mark of a menu choice; an
  // accelerator puts 1 there.
  EXPECT_EQ(commands[0].wParam, WPARAM(40006));
  // 40003 exists in the accelerator table but not in the menu, so it cannot be chosen here.
  EXPECT_FALSE(t::ChooseMenuItem(window, 40003));  // no such item
}

TEST_F(MenuTest, OpeningAndClosingTheMenuPairsTheLoopMessages) {
  ASSERT_TRUE(t::OpenMenu(window, 0));
  Pump(10);
  EXPECT_EQ(recorder.Count(WM_ENTERMENULOOP), 1);
  // The menu is still open, so the exit message must wait for CloseMenus.
  EXPECT_EQ(recorder.Count(WM_EXITMENULOOP), 0);
  t::CloseMenus(window);
  Pump(10);
  EXPECT_EQ(recorder.Count(WM_EXITMENULOOP), 1);
  EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
  // The bar has one popup, at position 0, so position 3 is out of range.
  EXPECT_FALSE(t::OpenMenu(window, 3));
}

TEST_F(MenuTest, DestroyingTheWindowDestroysItsMenu) {
  // Fetched before the window goes, because the old handle is what the later checks need.
  HMENU menu = GetMenu(window);
  ASSERT_TRUE(IsMenu(menu));
  DestroyWindow(window);
  EXPECT_FALSE(IsMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
}

}  // namespace
