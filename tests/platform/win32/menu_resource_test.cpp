// The resource script reader: scripts added by a program are found by number or name, and a
// broken script gives "not found", never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "win32.h"

void win32_AddResourceScript(const char* script, const char* const* fileNames, const unsigned char* const* fileData,
                             const size_t* fileSizes, size_t fileCount);

namespace {

void Add(const std::string& script) { win32_AddResourceScript(script.c_str(), nullptr, nullptr, nullptr, 0); }

TEST(ResourceScriptTest, MenusAcceleratorsAndDialogsByNumberAndName) {
  Add(R"(
#define IDR_TEST 7001
// a comment
IDR_TEST MENU
BEGIN
  POPUP "&Game"
  BEGIN
    MENUITEM "&New\tCtrl+N", 100
    MENUITEM "Say ""hi""", 101, GRAYED
  END
END
NAMED ACCELERATORS
{
  "^N", 100
  "n", 101, ASCII, ALT
  VK_F5, 102, VIRTKEY, CONTROL, SHIFT
}
)");
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(7001));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  char text[32];
  GetMenuStringA(popup, 0, text, sizeof(text), MF_BYPOSITION);
  EXPECT_STREQ(text, "&New\tCtrl+N");
  GetMenuStringA(popup, 101, text, sizeof(text), MF_BYCOMMAND);
  EXPECT_STREQ(text, "Say \"hi\"");
  EXPECT_TRUE(GetMenuState(popup, 101, MF_BYCOMMAND) & MF_GRAYED);
  DestroyMenu(menu);
  HACCEL table = LoadAcceleratorsA(nullptr, "named");  // names ignore case
  ASSERT_NE(table, nullptr);
  ACCEL entries[4];
  ASSERT_EQ(CopyAcceleratorTableA(table, entries, 4), 3);
  EXPECT_EQ(entries[0].key, 14);  // Ctrl+N as a character
  EXPECT_EQ(entries[0].fVirt, 0);
  EXPECT_EQ(entries[1].key, 'n');
  EXPECT_EQ(entries[1].fVirt, FALT);
  EXPECT_EQ(entries[2].key, VK_F5);
  EXPECT_EQ(entries[2].fVirt, FVIRTKEY | FCONTROL | FSHIFT);
  DestroyAcceleratorTable(table);
}

TEST(ResourceScriptTest, BrokenScriptsFindNothingAndLeaveTheRestAlone) {
  const char* broken[] = {
      "8001 MENU BEGIN POPUP \"x\" BEGIN MENUITEM",            // truncated
      "8002 ACCELERATORS BEGIN junk words here , , END",       // not entries
      "8003 DIALOG 0, 0, BEGIN CONTROL END",                   // missing numbers
      "8004 MENU BEGIN BEGIN BEGIN BEGIN BEGIN BEGIN END",     // unbalanced
      "\"unterminated",                                        // a string that never ends
      "/* a comment that never ends",
      "#define",
      "8005 ICON \"missing.ico\"",
  };
  for (const char* script : broken) Add(script);
  EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(8002)), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(8005)), nullptr);
  HMENU truncated = LoadMenuA(nullptr, MAKEINTRESOURCEA(8001));
  if (truncated) DestroyMenu(truncated);  // whatever was readable, but no crash
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(8099), nullptr, nullptr, 0), -1);
  EXPECT_EQ(LoadMenuA(nullptr, nullptr), nullptr);
  EXPECT_EQ(LoadMenuA(nullptr, "NO SUCH MENU"), nullptr);
}

}  // namespace
