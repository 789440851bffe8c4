// Test control of windows, menus, message boxes, dialogs and the keyboard. Everything here acts
// through the same Qt paths a user's action takes, so the messages a window procedure sees are
// the ones the real action produces. The system never includes this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/base.h"
#include "win32/window.h"

namespace win32::testing {

// Runs Qt's events (and so turns what happened into messages) for about `milliseconds`,
// without dispatching our own queue.
void ProcessEvents(int milliseconds = 0);

// ---- message boxes
struct MessageBoxRecord {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = 0;
};
// Called from inside the box's modal loop on each turn once the box is up (after the turn has
// dispatched what was posted). Return the button to press (IDOK ...), or 0 to leave the box up
// for another turn. Without an answerer the box waits for a real user.
using MessageBoxAnswerer = std::function<int(const MessageBoxRecord& box, int turn)>;
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
// Shorthand: every box is answered at once with `button`.
void AnswerMessageBoxesWith(int button);
void ClearMessageBoxAnswerer();
// Every box shown since the last ClearMessageBoxRecords(), oldest first.
std::vector<MessageBoxRecord> MessageBoxRecords();
void ClearMessageBoxRecords();

// ---- keyboard
// Overrides what GetAsyncKeyState reports for a key until ClearInjectedKeys().
void InjectKeyState(int virtualKey, bool down);
void ClearInjectedKeys();
// Makes GetAsyncKeyState ignore the real keyboard (only injected states count); tests use it so
// that the machine's keyboard cannot leak in.
void UseInjectedKeyboardOnly(bool only);
// Presses and releases a key on the window as the user would, with modifiers held (FALT,
// FCONTROL, FSHIFT bits). The key messages are posted to the window's queue.
void PressKey(HWND window, UINT virtualKey, UINT modifiers = 0);
void KeyDown(HWND window, UINT virtualKey, UINT modifiers = 0);
void KeyUp(HWND window, UINT virtualKey, UINT modifiers = 0);

// ---- geometry, as the user does it
// Each call is one step of an interactive resize or move; steps closer together than the
// quiet time form one size-move session (WM_ENTERSIZEMOVE ... WM_EXITSIZEMOVE).
void UserResizeClient(HWND window, int clientWidth, int clientHeight);
void UserMove(HWND window, int x, int y);
void SetSizeMoveQuietTime(int milliseconds);  // 200 by default
void UserMinimize(HWND window);
void UserMaximize(HWND window);
void UserRestore(HWND window);
void UserClickCloseBox(HWND window);
// The mouse moved to (x, y) of the client area, as the window system reports it.
void UserMoveMouse(HWND window, int clientX, int clientY);
// Activation as the window system would change it.
void UserActivate(HWND window, bool active);

// What the window looks like to the window system.
bool HasFrame(HWND window);          // a decorated, framed window
bool IsFullScreenWindow(HWND window);  // borderless and covering its screen
bool MenuBarVisible(HWND window);
RECT ScreenGeometryOfWindow(HWND window);  // the screen the window is on
std::string WindowIconName(HWND window);   // the resource the window icon came from, "" if none
bool CursorHidden(HWND window);            // null cursor set or display count below 0

// ---- menus
// Opens the pop-up at `position` of the window's menu bar as a click would (the menu loop
// starts); CloseMenus ends it.
bool OpenMenu(HWND window, int position);
void CloseMenus(HWND window);
// Opens the menu holding command `id`, picks the item and lets the menu close.
bool ChooseMenuItem(HWND window, UINT id);

// ---- dialogs
// Called once a dialog is up and its WM_INITDIALOG and the posts that followed were dispatched;
// drive the dialog from it (the functions below) and end it with ClickDialogButton or EndDialog.
// Without an answerer a dialog waits for a real user.
using DialogAnswerer = std::function<void(HWND dialog)>;
void SetDialogAnswerer(DialogAnswerer answerer);
void ClearDialogAnswerer();
// Picks an item of a drop-down list as the user does (CBN_SELCHANGE is posted).
bool PickComboItem(HWND dialog, int id, int index);
std::vector<std::string> ComboItems(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);
// Clicks a button, radio button or check box as the user does.
bool ClickDialogButton(HWND dialog, int id);
// A key pressed in the dialog (Enter, Esc, Tab, an Alt mnemonic ...).
void PressDialogKey(HWND dialog, UINT virtualKey, UINT modifiers = 0);
bool ControlEnabled(HWND dialog, int id);
bool ControlHasFocus(HWND dialog, int id);
std::string ControlText(HWND dialog, int id);
RECT ControlPixelRect(HWND dialog, int id);  // in the dialog's client coordinates
// Turns the queue over until `until` says so or `timeoutMs` passes; false on timeout.
bool PumpMessagesUntil(const std::function<bool()>& until, int timeoutMs = 2000);

}  // namespace win32::testing
