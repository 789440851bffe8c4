// Dialog 144 from the resources, driven by tests: template and controls, the cascade of posted
// notifications, combo boxes, radio groups, Enter/Esc/close, focus, and the owner while it runs.
#include <gtest/gtest.h>

#include <functional>

#include "dialog_fixture.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// The test's dialog procedure: records the notifications it handles and runs `onCommand`.
struct DialogScript {
  std::vector<std::pair<int, int>> notifications;  // (id, code) in the order handled
  // Either callback may be left empty; ScriptProc tests each one before calling it.
  std::function<void(HWND)> onInit;
  std::function<void(HWND, int, int)> onCommand;
  HWND dialog = nullptr;
};
// A DLGPROC is a plain function that can capture nothing, and RunDialog passes 0 as the init
// parameter, so ScriptProc reaches the running test's state through this pointer. DialogTest keeps
// it set for as long as a dialog can exist.
DialogScript* script = nullptr;

// Returning TRUE marks a message as handled; FALSE leaves it to the dialog manager's default
// handling, which the close box and keyboard tests depend on.
INT_PTR CALLBACK ScriptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    script->dialog = dialog;
    if (script->onInit) script->onInit(dialog);
    // TRUE here lets the dialog manager put the focus on the first tab stop, which the tests
    // expect to be control 1002.
    return TRUE;
  }
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // Recorded before anything acts on it, so the list also holds the OK or Cancel that ends the
    // dialog.
    script->notifications.push_back({id, code});
    if (id == IDOK || id == IDCANCEL) {
      // The id becomes the result of DialogBoxParamA, and so of Run.
      EndDialog(dialog, id);
    } else if (script->onCommand) {
      script->onCommand(dialog, id, code);
    }
    return TRUE;
  }
  return FALSE;
}

// Appends an item and attaches its datum through the index that CB_ADDSTRING returns, so callers
// need not track positions.
void Add(HWND dialog, int id, const char* text, DWORD_PTR datum) {
  LRESULT index = SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  SendDlgItemMessageA(dialog, id, CB_SETITEMDATA, WPARAM(index), LPARAM(datum));
}

// CB_SETCURSEL does not notify the dialog, so the CBN_SELCHANGE is posted by hand. Posting instead
// of sending means it is handled only after the current handler has returned and after messages
// posted earlier. An index of -1 clears the selection.
void SelectAndPost(HWND dialog, int id, int index) {
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, WPARAM(index), 0);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class DialogTest : public DialogFixture {
 protected:
  // The script is in place before the base creates any window, and TearDown clears it only after
  // the base has destroyed the owner and pumped, because ScriptProc dereferences it without a null
  // check.
  void SetUp() override {
    script = &current;
    DialogFixture::SetUp();
  }
  void TearDown() override {
    DialogFixture::TearDown();
    script = nullptr;
  }
  // Blocks until the dialog ends, so an answer may capture the test's locals by reference. The
  // answer has to end the dialog itself, by a button, a key or EndDialog.
  INT_PTR Run(std::function<void(HWND)> answer) { return RunDialog(ScriptProc, std::move(answer)); }
  DialogScript current;
};

TEST_F(DialogTest, Template144HasItsControlsInOrderAtConvertedPositions) {
  INT_PTR result = Run([&](HWND d) {
    char caption[64];
    GetWindowTextA(d, caption, sizeof(caption));
    EXPECT_STREQ(caption, "Direct3D Settings");
    // WS_VISIBLE is masked out so that the comparison does not depend on whether the dialog is
    // already shown.
    EXPECT_EQ(DWORD(GetWindowLongA(d, GWL_STYLE)) & ~DWORD(WS_VISIBLE), 0x80C808C0u);
    struct Expect {
      int id;
      const char* text;
    } controls[] = {{1002, ""}, {1000, ""}, {1016, "&Windowed"}, {1018, "&Fullscreen"}, {1003, ""},
                    {1004, ""}, {1006, ""}, {1007, ""},          {1008, ""},            {1005, ""},
                    {1011, ""}, {1009, ""}, {1010, ""},          {IDOK, "OK"},          {IDCANCEL, "Cancel"}};
    for (const auto& c : controls) {
      ASSERT_NE(GetDlgItem(d, c.id), nullptr) << c.id;
      EXPECT_EQ(t::ControlText(d, c.id), c.text) << c.id;
      EXPECT_EQ(GetDlgCtrlID(GetDlgItem(d, c.id)), c.id);
    }
    EXPECT_EQ(LOWORD(SendMessageA(d, DM_GETDEFID, 0, 0)), IDOK);
    // Dialog units become pixels by the font's base units.
    RECT ok{86, 286, 86 + 50, 286 + 14};
    // Horizontal units are quarters of the base width and vertical units eighths of the base
    // height. With base units of 8 by 16, for example, left 86 would become 172 and top 286 would
    // become 572.
    MapDialogRect(d, &ok);
    RECT okPixels = t::ControlPixelRect(d, IDOK);
    EXPECT_EQ(okPixels.left, ok.left);
    EXPECT_EQ(okPixels.top, ok.top);
    EXPECT_EQ(okPixels.right, ok.right);
    RECT cancel = t::ControlPixelRect(d, IDCANCEL);
    EXPECT_GT(cancel.left, okPixels.right);
    EXPECT_EQ(cancel.top, okPixels.top);
    // The lists stack without overlapping, below each other in template order.
    const int lists[] = {1002, 1000, 1003, 1004, 1006, 1007, 1008, 1005, 1011, 1009, 1010};
    // Eleven lists give ten neighbouring pairs; edges that touch are accepted.
    for (size_t i = 0; i + 1 < std::size(lists); ++i) {
      RECT a = t::ControlPixelRect(d, lists[i]);
      RECT b = t::ControlPixelRect(d, lists[i + 1]);
      EXPECT_LE(a.bottom, b.top) << lists[i];
    }
    RECT client{};
    GetClientRect(d, &client);
    // The template's size describes the client area, so it is compared with GetClientRect and not
    // with the window's outer rectangle.
    RECT size{0, 0, 289, 302};
    MapDialogRect(d, &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    EXPECT_TRUE(t::ControlHasFocus(d, 1002));  // the first tab stop
    t::ClickDialogButton(d, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
}

// The chain starts in onInit, which posts for 1002. Handling that refills 1000 and posts for 1000,
// then 1003. Handling 1000 refills 1007 and posts for it, which queues behind 1003, giving the
// order 1002, 1000, 1003, 1007.
TEST_F(DialogTest, PostedNotificationsCascadeInOrderAndUserPicksNotifyButProgramSelectionsDoNot) {
  current.onInit = [](HWND d) {
    Add(d, 1002, "Adapter A", 0xA);
    Add(d, 1002, "Adapter B", 0xB);
    SelectAndPost(d, 1002, 0);
  };
  current.onCommand = [](HWND d, int id, int code) {
    if (code != CBN_SELCHANGE) return;
    const LRESULT index = SendDlgItemMessageA(d, id, CB_GETCURSEL, 0, 0);
    const DWORD_PTR datum = DWORD_PTR(SendDlgItemMessageA(d, id, CB_GETITEMDATA, WPARAM(index), 0));
    if (id == 1002) {
      // Emptied first, since a second adapter pick runs this again and the test then expects
      // exactly two items.
      SendDlgItemMessageA(d, 1000, CB_RESETCONTENT, 0, 0);
      // The adapter's datum stays in the low bits and the device kind is added above it: 0xA gives
      // HAL 0x10A and SW 0x20A, while 0xB gives REF 0x10B and SW 0x20B.
      Add(d, 1000, datum == 0xA ? "HAL" : "REF", datum + 0x100);
      Add(d, 1000, "SW", datum + 0x200);
      SelectAndPost(d, 1000, 0);
      SelectAndPost(d, 1003, -1);  // posted after 1000's: handled after it
    } else if (id == 1000) {
      SendDlgItemMessageA(d, 1007, CB_RESETCONTENT, 0, 0);
      // Only the SW data have bit 0x200: 0x20B & 0x200 is non-zero, 0x10B & 0x200 is 0.
      Add(d, 1007, datum & 0x200 ? "X8R8G8B8 (SW)" : "X8R8G8B8", datum);
      SelectAndPost(d, 1007, 0);
    }
  };
  std::vector<std::pair<int, int>> beforePick;
  INT_PTR result = Run([&](HWND d) {
    // Copied before the first pick; the comparison after the run shows that the initial cascade
    // had already drained when the answer was called.
    beforePick = current.notifications;
    EXPECT_EQ(t::ComboItems(d, 1000), (std::vector<std::string>{"HAL", "SW"}));
    EXPECT_FALSE(IsWindowEnabled(owner));  // the owner is disabled while the dialog is up
    ASSERT_TRUE(t::PickComboItem(d, 1002, 1));
    // Picking Adapter B repeats the whole cascade, so the four notifications become eight.
    ASSERT_TRUE(t::PumpMessagesUntil([&] { return current.notifications.size() == 8; }));
    EXPECT_EQ(t::ComboItems(d, 1000), (std::vector<std::string>{"REF", "SW"}));
    ASSERT_TRUE(t::PickComboItem(d, 1000, 1));
    // Picking SW starts one level lower: only 1000 and 1007 notify, making ten.
    ASSERT_TRUE(t::PumpMessagesUntil([&] { return current.notifications.size() == 10; }));
    EXPECT_EQ(t::ComboItems(d, 1007), std::vector<std::string>{"X8R8G8B8 (SW)"});
    t::ClickDialogButton(d, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(IsWindowEnabled(owner));
  const std::vector<std::pair<int, int>> cascade = {
      {1002, CBN_SELCHANGE}, {1000, CBN_SELCHANGE}, {1003, CBN_SELCHANGE}, {1007, CBN_SELCHANGE}};
  EXPECT_EQ(beforePick, cascade);
  // Only the posts and the user's two picks notified; CB_SETCURSEL itself never did.
  int selChanges = 0;
  // Counts by code because the closing OK click is in the list too, with a different code.
  for (auto& n : current.notifications) selChanges += n.second == CBN_SELCHANGE;
  EXPECT_EQ(selChanges, 4 + 4 + 2);
}

TEST_F(DialogTest, ComboBoxMessagesKeepItemsUnsortedWithPointerSizedData) {
  INT_PTR result = Run([&](HWND d) {
    HWND list = GetDlgItem(d, 1004);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    const char* texts[] = {"800 by 600", "640 by 480", "1024 by 768"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i])), i);
    }
    // Needs all 64 bits, so storage or a cast that kept only 32 would not return the same value.
    const DWORD_PTR big = DWORD_PTR(0x1234567890ABCDEFull);
    EXPECT_EQ(SendMessageA(list, CB_SETITEMDATA, 1, LPARAM(big)), CB_OKAY);
    EXPECT_EQ(DWORD_PTR(SendMessageA(list, CB_GETITEMDATA, 1, 0)), big);
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 3, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_SETITEMDATA, 7, 0), CB_ERR);
    EXPECT_EQ(t::ComboItems(d, 1004), (std::vector<std::string>{"800 by 600", "640 by 480", "1024 by 768"}));
    // Both the length and the copy report 11 characters, without the terminator.
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXTLEN, 2, 0), 11);
    char text[32];
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 11);
    EXPECT_STREQ(text, "1024 by 768");
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXT, 5, reinterpret_cast<LPARAM>(text)), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 2);
    // An index out of range does more than fail: it also drops the earlier selection of item 2.
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_ADDSTRING, 0, 0), CB_ERR);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(current.notifications.empty());
    // Ends the dialog without a button, showing that an arbitrary value comes back as the result.
    EndDialog(d, 77);
  });
  EXPECT_EQ(result, 77);
}

TEST_F(DialogTest, RadioGroupsChecksAndDisabledControls) {
  INT_PTR result = Run([&](HWND d) {
    // Checks 1018 and clears the rest of the range 1016 to 1018.
    CheckRadioButton(d, 1016, 1018, 1018);
    EXPECT_EQ(IsDlgButtonChecked(d, 1018), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(d, 1016), UINT(BST_UNCHECKED));
    EXPECT_TRUE(current.notifications.empty());  // programmatic checks do not notify
    ASSERT_TRUE(t::ClickDialogButton(d, 1016));
    EXPECT_EQ(IsDlgButtonChecked(d, 1016), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(d, 1018), UINT(BST_UNCHECKED));
    ASSERT_EQ(current.notifications.size(), 1u);
    EXPECT_EQ(current.notifications[0], std::make_pair(1016, int(BN_CLICKED)));
    CheckDlgButton(d, 1016, BST_UNCHECKED);  // the platform allows an empty group
    EXPECT_EQ(IsDlgButtonChecked(d, 1016), UINT(BST_UNCHECKED));
    EnableWindow(GetDlgItem(d, 1018), FALSE);
    EnableWindow(GetDlgItem(d, 1003), FALSE);
    EXPECT_FALSE(t::ControlEnabled(d, 1018));
    EXPECT_FALSE(t::ControlEnabled(d, 1003));
    // A disabled button refuses the click, so the helper reports failure.
    EXPECT_FALSE(t::ClickDialogButton(d, 1018));
    EXPECT_TRUE(t::ControlEnabled(d, 1016));
    t::ClickDialogButton(d, IDOK);
  });
  EXPECT_EQ(result, IDOK);
}

TEST_F(DialogTest, EnterEscapeAndTheCloseBoxEndTheDialog) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    INT_PTR expected;
  } cases[] = {
      {"Enter", [](HWND d) { t::PressDialogKey(d, VK_RETURN); }, IDOK},
      {"Esc", [](HWND d) { t::PressDialogKey(d, VK_ESCAPE); }, IDCANCEL},
      {"close box", [](HWND d) { t::UserClickCloseBox(d); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    // The three runs share one script, so records of the previous run are dropped.
    current.notifications.clear();
    // ScriptProc handles neither keys nor WM_CLOSE; the default handling turns them into IDOK or
    // IDCANCEL commands, which it then answers with EndDialog.
    EXPECT_EQ(Run(c.act), c.expected) << c.name;
  }
}

// A label cannot take the focus, so its mnemonic passes it to the next control, whereas a button's
// mnemonic clicks the button.
TEST_F(DialogTest, TabOrderFollowsTheTemplateAndMnemonicsMoveTheFocus) {
  Run([&](HWND d) {
    EXPECT_TRUE(t::ControlHasFocus(d, 1002));
    t::PressDialogKey(d, VK_TAB);
    EXPECT_TRUE(t::ControlHasFocus(d, 1000));
    t::PressDialogKey(d, 'E', FALT);  // "R&efresh Rate:" names the list after it
    EXPECT_TRUE(t::ControlHasFocus(d, 1006));
    t::PressDialogKey(d, 'R', FALT);  // "&Resolution:"
    EXPECT_TRUE(t::ControlHasFocus(d, 1004));
    t::PressDialogKey(d, 'D', FALT);  // "Render &Device:"
    EXPECT_TRUE(t::ControlHasFocus(d, 1000));
    t::PressDialogKey(d, 'F', FALT);  // "&Fullscreen" is clicked
    EXPECT_EQ(IsDlgButtonChecked(d, 1018), UINT(BST_CHECKED));
    t::ClickDialogButton(d, IDCANCEL);
  });
}

TEST_F(DialogTest, PostedMessagesForTheOwnerKeepFlowingAndBadInputFails) {
  Run([&](HWND d) {
    // Disabling the owner blocks user input only; messages posted to it are still dispatched while
    // the modal dialog runs.
    PostMessageA(owner, WM_USER + 3, 0, 0);
    EXPECT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_USER + 3) == 1; }));
    EXPECT_FALSE(EndDialog(owner, 1));  // not a dialog
    EXPECT_EQ(GetDlgItem(d, 4242), nullptr);
    // With no such control there is nothing to answer, so the result is 0 and not CB_ERR.
    EXPECT_EQ(SendDlgItemMessageA(d, 4242, CB_GETCOUNT, 0, 0), 0);
    EndDialog(d, IDOK);
  });
  // Failure to create the dialog is -1, first for a template that does not exist, then for an
  // owner that is not a window.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), owner, ScriptProc, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(144), reinterpret_cast<HWND>(uintptr_t(0x5550)), ScriptProc, 0),
            -1);
}

}  // namespace
