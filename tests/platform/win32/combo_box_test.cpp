// Drop-down lists of a dialog by the platform's rules: what each message answers, where the
// selection goes, and that only the user's choice notifies. Also the dialog's keys under
// modifiers, its title-bar buttons and where it appears.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_fixture.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// The dialog procedure is a plain function with no handle on the running test, so it reaches the
// fixture's record through this pointer. It is null outside SetUp and TearDown, and nothing is
// recorded then.
std::vector<std::pair<int, int>>* notified = nullptr;  // (id, code) of each WM_COMMAND

// Records the command before acting on it, so the IDOK or IDCANCEL that closes the dialog is in
// the list too. The id becomes the dialog's result, which lets a test tell from Run's return value
// which button ended it.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND) {
    if (notified) notified->push_back({LOWORD(wParam), HIWORD(wParam)});
    if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// Runs a dialog whose WM_COMMAND messages are collected in a vector owned by the fixture, so a
// test can compare what the program did with what the dialog was told.
class ComboBoxTest : public DialogFixture {
 protected:
  // The pointer is set before the base class sets up, and TearDown clears it only after the base
  // has finished, so a command arriving during either lands in a vector that still exists.
  void SetUp() override {
    notified = &commands;
    DialogFixture::SetUp();
  }
  void TearDown() override {
    DialogFixture::TearDown();
    notified = nullptr;
  }
  // The callback has to see to it that the dialog ends, by its own EndDialog or through a command
  // that RecordingProc answers with one.
  INT_PTR Run(std::function<void(HWND)> answer) { return RunDialog(RecordingProc, std::move(answer)); }
  // Counts selection changes from every control, not just one list; each match adds 1 because the
  // comparison converts to an int.
  int SelChanges() const {
    int n = 0;
    for (const auto& c : commands) n += c.second == CBN_SELCHANGE;
    return n;
  }
  // Grows over all the dialogs one test runs, so a test that opens several must clear it between
  // them.
  std::vector<std::pair<int, int>> commands;
};

struct Step {
  UINT message;
  WPARAM wParam;
  const char* text;  // lParam as text, or null for lParam 0
  // For an add or insert this is the new item's index, for a delete the number of items left, and
  // CB_ERR where the message is refused.
  LRESULT answer;
  int selectionAfter;  // what CB_GETCURSEL answers next
};

struct Script {
  const char* name;
  std::vector<Step> steps;
  // Compared in order after the last step, so a refused insert that still changed the list would
  // show up here.
  std::vector<std::string> itemsAfter;
};

// WPARAM is unsigned, so this is -1 with all bits set. Its meaning depends on the message: append
// for an insert, clear for CB_SETCURSEL, search from the top for a find, and an index out of range
// for item data.
constexpr WPARAM kNone = WPARAM(-1);

// Plays each script against one live list. In the third script "b" is selected at index 1;
// inserting "first" at 0 moves it to 2, inserting "last" at 3 leaves it there, deleting item 0
// answers 3 and brings it back to 1, and deleting item 2 changes nothing.
TEST_F(ComboBoxTest, MessagesAnswerAndMoveTheSelectionAsThePlatformDoes) {
  // In the search script, CB_FINDSTRING after index 0 skips "Default Rate" and finds "default" at
  // 2, while a search after index 2 wraps round to 0. The exact search for "60" fails although "60
  // Hz" begins with it, and a start of 7, past the end, still finds "60 Hz" at 1.
  const Script scripts[] = {
      {"adding to an empty list selects nothing",
       {{CB_ADDSTRING, 0, "alpha", 0, CB_ERR}, {CB_ADDSTRING, 0, "beta", 1, CB_ERR}},
       {"alpha", "beta"}},
      {"inserting into an empty list selects nothing; -1 appends",
       {{CB_INSERTSTRING, 0, "b", 0, CB_ERR}, {CB_INSERTSTRING, kNone, "c", 1, CB_ERR},
        {CB_INSERTSTRING, 0, "a", 0, CB_ERR}, {CB_INSERTSTRING, 3, "d", 3, CB_ERR},
        {CB_INSERTSTRING, 9, "x", CB_ERR, CB_ERR}},
       {"a", "b", "c", "d"}},
      {"the selection follows its item over inserts and deletes",
       {{CB_ADDSTRING, 0, "a", 0, CB_ERR}, {CB_ADDSTRING, 0, "b", 1, CB_ERR}, {CB_SETCURSEL, 1, nullptr, 1, 1},
        {CB_INSERTSTRING, 0, "first", 0, 2}, {CB_INSERTSTRING, 3, "last", 3, 2}, {CB_DELETESTRING, 0, nullptr, 3, 1},
        {CB_DELETESTRING, 2, nullptr, 2, 1}},
       {"a", "b"}},
      {"deleting the selected item leaves nothing selected",
       {{CB_ADDSTRING, 0, "a", 0, CB_ERR}, {CB_ADDSTRING, 0, "b", 1, CB_ERR}, {CB_SETCURSEL, 0, nullptr, 0, 0},
        {CB_DELETESTRING, 0, nullptr, 1, CB_ERR}, {CB_DELETESTRING, 5, nullptr, CB_ERR, CB_ERR}},
       {"b"}},
      {"CB_SETCURSEL with -1 or past the end clears the selection and answers CB_ERR",
       {{CB_ADDSTRING, 0, "a", 0, CB_ERR}, {CB_ADDSTRING, 0, "b", 1, CB_ERR}, {CB_SETCURSEL, 1, nullptr, 1, 1},
        {CB_SETCURSEL, kNone, nullptr, CB_ERR, CB_ERR}, {CB_SETCURSEL, 0, nullptr, 0, 0},
        {CB_SETCURSEL, 2, nullptr, CB_ERR, CB_ERR}},
       {"a", "b"}},
      {"CB_RESETCONTENT empties the list and the selection; the next add selects nothing",
       {{CB_ADDSTRING, 0, "a", 0, CB_ERR}, {CB_SETCURSEL, 0, nullptr, 0, 0}, {CB_RESETCONTENT, 0, nullptr, CB_OKAY, CB_ERR},
        {CB_GETCOUNT, 0, nullptr, 0, CB_ERR}, {CB_ADDSTRING, 0, "z", 0, CB_ERR}},
       {"z"}},
      {"searches ignore case, start after wParam and wrap",
       {{CB_ADDSTRING, 0, "Default Rate", 0, CB_ERR}, {CB_ADDSTRING, 0, "60 Hz", 1, CB_ERR},
        {CB_ADDSTRING, 0, "default", 2, CB_ERR}, {CB_FINDSTRING, kNone, "DEFAULT", 0, CB_ERR},
        {CB_FINDSTRING, 0, "default", 2, CB_ERR}, {CB_FINDSTRING, 2, "def", 0, CB_ERR},
        {CB_FINDSTRINGEXACT, kNone, "DEFAULT", 2, CB_ERR}, {CB_FINDSTRINGEXACT, 2, "default rate", 0, CB_ERR},
        {CB_FINDSTRINGEXACT, kNone, "60", CB_ERR, CB_ERR}, {CB_FINDSTRING, 7, "60", 1, CB_ERR},
        {CB_FINDSTRING, kNone, "75", CB_ERR, CB_ERR}},
       {"Default Rate", "60 Hz", "default"}},
      {"CB_SELECTSTRING selects the first prefix match and keeps the selection when none matches",
       {{CB_ADDSTRING, 0, "800 by 600", 0, CB_ERR}, {CB_ADDSTRING, 0, "1024 by 768", 1, CB_ERR},
        {CB_SELECTSTRING, kNone, "1024", 1, 1}, {CB_SELECTSTRING, kNone, "640", CB_ERR, 1}},
       {"800 by 600", "1024 by 768"}},
      {"item data belongs to its item and answers CB_ERR out of range",
       {{CB_ADDSTRING, 0, "a", 0, CB_ERR}, {CB_SETITEMDATA, 0, nullptr, CB_OKAY, CB_ERR},
        {CB_GETITEMDATA, 0, nullptr, 0, CB_ERR}, {CB_GETITEMDATA, kNone, nullptr, CB_ERR, CB_ERR},
        {CB_SETITEMDATA, 1, nullptr, CB_ERR, CB_ERR}},
       {"a"}},
  };
  Run([&](HWND d) {
    HWND list = GetDlgItem(d, 1004);
    for (const Script& script : scripts) {
      SCOPED_TRACE(script.name);
      // The same control serves every script, so items and selection left by the previous one must
      // go first.
      SendMessageA(list, CB_RESETCONTENT, 0, 0);
      for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        EXPECT_EQ(SendMessageA(list, step.message, step.wParam, reinterpret_cast<LPARAM>(step.text)), step.answer)
            << "step " << i;
        // Asked after refused messages as well, since those must leave the selection as the table
        // says and not merely answer CB_ERR.
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), step.selectionAfter) << "step " << i;
        // What the closed box shows is the selection the program sees.
        EXPECT_EQ(t::ComboSelection(d, 1004), step.selectionAfter < 0 ? -1 : step.selectionAfter) << "step " << i;
      }
      EXPECT_EQ(t::ComboItems(d, 1004), script.itemsAfter);
    }
    // None of it notified the dialog.
    t::PumpMessagesUntil([] { return false; }, 50);
    // The pump's condition never comes true, so it runs to its limit first and a notification that
    // was queued instead of sent would be seen too.
    EXPECT_TRUE(commands.empty());
    EndDialog(d, IDCANCEL);
  });
}

TEST_F(ComboBoxTest, ItemDataKeepsPointersAcrossInsertsAndTheTextIsTheSelectedItems) {
  Run([&](HWND d) {
    HWND list = GetDlgItem(d, 1007);
    // Uses more than 32 bits, so on a 64-bit build storing it through a 32-bit type would lose the
    // upper half and fail the comparison.
    const DWORD_PTR big = DWORD_PTR(0x1234567890ABCDEFull);
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("X8R8G8B8"));
    SendMessageA(list, CB_SETITEMDATA, 0, LPARAM(big));
    SendMessageA(list, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("A8R8G8B8"));
    // The insert at 0 pushed the first item to index 1, and its data must have moved with it; the
    // new item at 0 starts with data 0.
    EXPECT_EQ(DWORD_PTR(SendMessageA(list, CB_GETITEMDATA, 1, 0)), big);
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 0, 0), 0);
    // Filled beforehand so that the empty string expected below proves the call wrote a terminator
    // even with no text to copy.
    char text[32] = "junk";
    EXPECT_EQ(GetWindowTextLengthA(list), 0);  // nothing selected: no text
    EXPECT_EQ(GetWindowTextA(list, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    SendMessageA(list, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(GetWindowTextA(list, text, sizeof(text)), 8);
    EXPECT_STREQ(text, "X8R8G8B8");
    EXPECT_EQ(GetWindowTextA(list, text, 4), 3);  // cut to the buffer, terminated
    EXPECT_STREQ(text, "X8R");
    EndDialog(d, IDCANCEL);
  });
}

TEST_F(ComboBoxTest, TheUsersChoiceNotifiesAndBecomesTheSelection) {
  Run([&](HWND d) {
    HWND list = GetDlgItem(d, 1005);
    for (const char* text : {"NONE", "2_SAMPLES", "4_SAMPLES"}) {
      SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    ASSERT_TRUE(t::PickComboItem(d, 1005, 2));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 2);
    // Exactly one entry also shows that the three adds before the pick sent no command.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::make_pair(1005, int(CBN_SELCHANGE)));
    // Inserting above it moves the selection along with the item, silently.
    SendMessageA(list, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("first"));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 3);
    // Picking again the item that is selected is still a choice.
    ASSERT_TRUE(t::PickComboItem(d, 1005, 3));
    // One for each pick; the insert between them added none.
    EXPECT_EQ(SelChanges(), 2);
    // A disabled list takes no choice.
    EnableWindow(list, FALSE);
    EXPECT_FALSE(t::PickComboItem(d, 1005, 0));
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SelChanges(), 2);
    EndDialog(d, IDCANCEL);
  });
}

// Each case opens a fresh dialog and presses one key. A result of 0 can stand for a dialog that
// stayed up because IDOK and IDCANCEL are both nonzero.
TEST_F(ComboBoxTest, EnterAndEscapeActOnlyWithoutAlt) {
  struct Case {
    const char* name;
    UINT key;
    UINT modifiers;
    int focus;  // control given the focus first, 0 for the first tab stop
    INT_PTR expected;  // 0: the dialog stays up
  } cases[] = {
      {"Enter", VK_RETURN, 0, 0, IDOK},
      {"Shift+Enter", VK_RETURN, FSHIFT, 0, IDOK},
      {"Ctrl+Enter", VK_RETURN, FCONTROL, 0, IDOK},
      {"Alt+Enter", VK_RETURN, FALT, 0, 0},
      {"Alt+Enter on the focused OK button", VK_RETURN, FALT, IDOK, 0},
      {"Enter on the focused OK button", VK_RETURN, 0, IDOK, IDOK},
      {"Enter on the focused Cancel button", VK_RETURN, 0, IDCANCEL, IDCANCEL},
      {"Alt+Enter on a focused radio button", VK_RETURN, FALT, 1016, 0},
      {"Esc", VK_ESCAPE, 0, 0, IDCANCEL},
      {"Shift+Esc", VK_ESCAPE, FSHIFT, 0, IDCANCEL},
      {"Alt+Esc", VK_ESCAPE, FALT, 0, 0},
  };
  for (const Case& c : cases) {
    // The search for a closing command below would otherwise find one from the previous case and
    // leave this dialog open.
    commands.clear();
    const INT_PTR result = Run([&](HWND d) {
      if (c.focus) SetFocus(GetDlgItem(d, c.focus));
      t::PressDialogKey(d, c.key, c.modifiers);
      t::PumpMessagesUntil([] { return false; }, 30);
      bool ended = false;
      for (const auto& command : commands) ended |= command.first == IDOK || command.first == IDCANCEL;
      // Only when the key did not close the dialog: RecordingProc has already ended it for IDOK or
      // IDCANCEL, and that result is the one to be checked.
      if (!ended) EndDialog(d, 0);
    });
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST_F(ComboBoxTest, TheTemplatesDialogHasNoMinimiseOrMaximiseBoxAndCentresOnTheScreen) {
  // The owner sits in a corner; DS_CENTER puts the dialog in the middle of the work area.
  SetWindowPos(owner, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Lets the owner's move be processed before the screen is looked up from its position.
  Pump(20);
  const RECT screen = t::ScreenGeometryOfWindow(owner);
  Run([&](HWND d) {
    const DWORD style = DWORD(GetWindowLongA(d, GWL_STYLE));
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    RECT r{};
    GetWindowRect(d, &r);
    // Compares midpoints with a tolerance of 2 pixels, as halving odd sums rounds: edges at 101
    // and 400 give 250, not 250.5.
    EXPECT_NEAR((r.left + r.right) / 2, (screen.left + screen.right) / 2, 2);
    EXPECT_NEAR((r.top + r.bottom) / 2, (screen.top + screen.bottom) / 2, 2);
    EndDialog(d, IDCANCEL);
  });
}

TEST_F(ComboBoxTest, AClosedListIsWideEnoughForItsLongestItemWithinItsGroup) {
  Run([&](HWND d) {
    HWND list = GetDlgItem(d, 1010);
    const RECT before = t::ControlPixelRect(d, 1010);
    // The list's place in dialog units, 149 wide, which MapDialogRect turns into pixels for the
    // dialog's font. Only the width is used, so the height of 1 does not matter.
    RECT templ{124, 255, 124 + 149, 255 + 1};
    MapDialogRect(d, &templ);
    EXPECT_EQ(before.right - before.left, templ.right - templ.left);
    for (const char* text : {"D3DPRESENT_INTERVAL_DEFAULT", "D3DPRESENT_INTERVAL_IMMEDIATE"}) {
      SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // Measured again after the adds, because the width follows the items; the left edge must stay
    // put and only the right one may move.
    const RECT after = t::ControlPixelRect(d, 1010);
    EXPECT_EQ(after.left, before.left);
    EXPECT_GE(after.right, before.right);  // never narrower than the template
    // Inside the "Device settings" group box (7 + 274 units).
    RECT group{7, 158, 7 + 274, 158 + 118};
    MapDialogRect(d, &group);
    EXPECT_LT(after.right, group.right);
    // The other lists of the column keep their right edges in line with it.
    for (int id : {1002, 1000, 1003, 1007, 1011}) {
      // This test adds items to list 1010 alone, so matching edges here mean that its neighbours
      // were widened along with it.
      const RECT other = t::ControlPixelRect(d, id);
      EXPECT_EQ(other.left, after.left) << id;
      EXPECT_EQ(other.right, after.right) << id;
    }
    // Emptied again, the column goes back to the template's width.
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    // 1011 never had an item added here, so it shows that the neighbours shrink back together with
    // the emptied list.
    for (int id : {1010, 1011}) {
      const RECT r = t::ControlPixelRect(d, id);
      EXPECT_EQ(r.right - r.left, templ.right - templ.left) << id;
    }
    EndDialog(d, IDCANCEL);
  });
}

}  // namespace
