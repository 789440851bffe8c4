// The modal device-settings dialog (template 144): edits a copy of the shell's settings, choosing
// only what the enumeration found.
#pragma once

#include "win32.h"
#include "enumeration.h"
#include "settings.h"

// The controls of template 144 (resources/shadowmap.rc), by their identifiers.
namespace settings_controls {
enum : int {
  kDevice = 1000,
  kAdapter = 1002,
  kAdapterFormat = 1003,
  kResolution = 1004,
  kMultisampleType = 1005,
  kRefreshRate = 1006,
  kBackBufferFormat = 1007,
  kDepthStencilFormat = 1008,
  kVertexProcessing = 1009,
  kPresentInterval = 1010,
  kMultisampleQuality = 1011,
  kWindowed = 1016,
  kFullscreen = 1018,
};
}  // namespace settings_controls

class CSettingsDialog {
 public:
  // Makes this object the current dialog; only one exists at a time.
  CSettingsDialog(CDeviceEnumeration* enumeration, const DeviceSettings& settings);

  // IDOK or IDCANCEL.
  INT_PTR ShowModal(HWND parent);
  void GetFinalSettings(DeviceSettings* out) const { *out = settings; }

  static INT_PTR CALLBACK StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void OnAdapterChanged();
  void OnDeviceChanged();
  void OnWindowedFullscreenChanged();
  void OnAdapterFormatChanged();
  void OnResolutionChanged();
  void OnRefreshRateChanged();
  void OnBackBufferFormatChanged();
  void OnDepthStencilFormatChanged();
  void OnMultisampleTypeChanged();
  void OnMultisampleQualityChanged();
  void OnVertexProcessingChanged();
  void OnPresentIntervalChanged();

  // Combo-box helpers over the dialog's controls, the control id first.
  void ComboAdd(int id, DWORD_PTR datum, const char* text);
  void ComboSelectByData(int id, DWORD_PTR datum);
  void ComboSelectByIndex(int id, int index);
  DWORD_PTR ComboSelectedData(int id);
  bool ComboHasSelection(int id);
  int ComboCount(int id);
  void ComboClear(int id);
  bool ComboContainsText(int id, const char* text);
  void ComboSelectFirstIfNone(int id);

  HWND dialogWindow;
  CDeviceEnumeration* enumeration;  // not owned
  DeviceSettings settings;
};
