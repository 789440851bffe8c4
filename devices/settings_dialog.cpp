// The settings dialog. For now it shows template 144 and answers OK or Cancel with the settings it
// was given; the lists and their change handlers are filled in by the dialog's own step.
#include "settings_dialog.h"

namespace {
CSettingsDialog* currentDialog = nullptr;  // the one dialog, for the static procedure
}  // namespace

CSettingsDialog::CSettingsDialog(CDeviceEnumeration* enumeration, const DeviceSettings& settings)
    : dialogWindow(nullptr), enumeration(enumeration), settings(settings) {
  currentDialog = this;
}

INT_PTR CSettingsDialog::ShowModal(HWND parent) {
  return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(144), parent, StaticDialogProc, 0);
}

INT_PTR CALLBACK CSettingsDialog::StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!currentDialog) return FALSE;
  return currentDialog->DialogProc(window, message, wParam, lParam);
}

INT_PTR CSettingsDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialogWindow = window;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) EndDialog(window, IDOK);
      else if (LOWORD(wParam) == IDCANCEL) EndDialog(window, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

void CSettingsDialog::OnAdapterChanged() {}
void CSettingsDialog::OnDeviceChanged() {}
void CSettingsDialog::OnWindowedFullscreenChanged() {}
void CSettingsDialog::OnAdapterFormatChanged() {}
void CSettingsDialog::OnResolutionChanged() {}
void CSettingsDialog::OnRefreshRateChanged() {}
void CSettingsDialog::OnBackBufferFormatChanged() {}
void CSettingsDialog::OnDepthStencilFormatChanged() {}
void CSettingsDialog::OnMultisampleTypeChanged() {}
void CSettingsDialog::OnMultisampleQualityChanged() {}
void CSettingsDialog::OnVertexProcessingChanged() {}
void CSettingsDialog::OnPresentIntervalChanged() {}

void CSettingsDialog::ComboAdd(int id, DWORD_PTR datum, const char* text) {
  const LRESULT index = SendDlgItemMessageA(dialogWindow, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  SendDlgItemMessageA(dialogWindow, id, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(datum));
}

void CSettingsDialog::ComboSelectByData(int id, DWORD_PTR datum) {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i) {
    if (static_cast<DWORD_PTR>(SendDlgItemMessageA(dialogWindow, id, CB_GETITEMDATA, i, 0)) == datum) {
      ComboSelectByIndex(id, i);
      return;
    }
  }
}

void CSettingsDialog::ComboSelectByIndex(int id, int index) {
  SendDlgItemMessageA(dialogWindow, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialogWindow, id)));
}

DWORD_PTR CSettingsDialog::ComboSelectedData(int id) {
  const LRESULT index = SendDlgItemMessageA(dialogWindow, id, CB_GETCURSEL, 0, 0);
  if (index < 0) return 0;
  return static_cast<DWORD_PTR>(SendDlgItemMessageA(dialogWindow, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

bool CSettingsDialog::ComboHasSelection(int id) {
  return SendDlgItemMessageA(dialogWindow, id, CB_GETCURSEL, 0, 0) >= 0;
}

int CSettingsDialog::ComboCount(int id) {
  return static_cast<int>(SendDlgItemMessageA(dialogWindow, id, CB_GETCOUNT, 0, 0));
}

void CSettingsDialog::ComboClear(int id) { SendDlgItemMessageA(dialogWindow, id, CB_RESETCONTENT, 0, 0); }

bool CSettingsDialog::ComboContainsText(int id, const char* text) {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i) {
    const LRESULT length = SendDlgItemMessageA(dialogWindow, id, CB_GETLBTEXTLEN, i, 0);
    if (length < 0 || length >= 200) continue;
    char item[200];
    SendDlgItemMessageA(dialogWindow, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    if (lstrcmpA(item, text) == 0) return true;
  }
  return false;
}

void CSettingsDialog::ComboSelectFirstIfNone(int id) {
  if (!ComboHasSelection(id) && ComboCount(id) > 0) ComboSelectByIndex(id, 0);
}
