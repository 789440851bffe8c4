// Dialogs and their controls.
#include "win32/testing_window.h"
#include "window_internal.h"

namespace win32::detail {
bool CreateBuiltInControl(Window*, LPCSTR) { return false; }
void SyncControlText(Window*) {}
}  // namespace win32::detail

namespace win32::testing {
void SetDialogAnswerer(DialogAnswerer) {}
void ClearDialogAnswerer() {}
bool PickComboItem(HWND, int, int) { return false; }
std::vector<std::string> ComboItems(HWND, int) { return {}; }
int ComboSelection(HWND, int) { return -1; }
bool ClickDialogButton(HWND, int) { return false; }
void PressDialogKey(HWND, UINT, UINT) {}
bool ControlEnabled(HWND, int) { return false; }
bool ControlHasFocus(HWND, int) { return false; }
std::string ControlText(HWND, int) { return {}; }
RECT ControlPixelRect(HWND, int) { return {}; }
}  // namespace win32::testing
