// The settings dialog: each list offers only what the enumeration found for the choices above
// it; every selection posts its change notification, so the lists fill in a cascade.
#include "settings_dialog.h"

#include "names.h"

namespace {
// Lets the user pick an adapter, device type, mode and formats from the enumeration tree. Each
// selection handler stores its choice in the settings copy, then refills the lists that depend on
// it, keeping the earlier choice where it is still offered. Selecting an entry posts a change
// notification, so the work runs from adapter to device, windowed or fullscreen, adapter format,
// back buffer, depth format, multisample type and quality. List entries carry tree pointers or
// plain values as item data, so the tree must stay in place while the dialog is open. The dialog
// procedure is a plain callback, hence this pointer to the current object.
CSettingsDialog* currentDialog = nullptr;  // the one dialog, for the static procedure
}  // namespace

CSettingsDialog::CSettingsDialog(CDeviceEnumeration* enumeration, const DeviceSettings& settings)
    : dialogWindow(nullptr), enumeration(enumeration), settings(settings) {
  currentDialog = this;
}

// Blocks until DialogProc calls EndDialog and returns the value given there. The null instance
// makes Windows load the template from the executable itself.
INT_PTR CSettingsDialog::ShowModal(HWND parent) {
  return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(144), parent, StaticDialogProc, 0);
}

// Windows calls this without an object pointer, so it forwards to the object that the constructor
// registered. FALSE leaves a message to the default dialog handling.
INT_PTR CALLBACK CSettingsDialog::StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!currentDialog) return FALSE;
  return currentDialog->DialogProc(window, message, wParam, lParam);
}

using namespace settings_controls;

INT_PTR CSettingsDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      // The combo helpers address their controls through this handle, so it has to be stored
      // before the first ComboAdd.
      dialogWindow = window;
      // Without an enumeration or adapter array the list stays empty, no notification is posted
      // and the cascade does not start.
      CGrowArray* adapters = enumeration ? enumeration->adapters : nullptr;
      for (UINT i = 0; adapters && i < adapters->Count(); ++i) {
        AdapterEntry* adapter = AdapterAt(adapters, i);
        char description[512];
        lstrcpynA(description, adapter->identifier.Description, sizeof(description));
        // The item data is the tree record's own address; the handlers cast it back instead of
        // looking the adapter up again by name.
        ComboAdd(kAdapter, reinterpret_cast<DWORD_PTR>(adapter), description);
        if (adapter->adapterOrdinal == settings.AdapterOrdinal())
          ComboSelectByData(kAdapter, reinterpret_cast<DWORD_PTR>(adapter));
      }
      // This selection, or the one made in the loop, posts the notification that reaches
      // OnAdapterChanged and fills the rest of the dialog.
      ComboSelectFirstIfNone(kAdapter);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Combo boxes send WM_COMMAND for other events too, such as opening the list; only a changed
      // selection may refill the dependent lists.
      const bool changed = HIWORD(wParam) == CBN_SELCHANGE;
      switch (id) {
        case IDOK: EndDialog(window, IDOK); break;
        // Cancelling does not roll back the edits already made to this object's settings; the
        // caller tells the two outcomes apart by ShowModal's result.
        case IDCANCEL: EndDialog(window, IDCANCEL); break;
        case kAdapter: if (changed) OnAdapterChanged(); break;
        case kDevice: if (changed) OnDeviceChanged(); break;
        case kAdapterFormat: if (changed) OnAdapterFormatChanged(); break;
        case kResolution: if (changed) OnResolutionChanged(); break;
        case kRefreshRate: if (changed) OnRefreshRateChanged(); break;
        case kBackBufferFormat: if (changed) OnBackBufferFormatChanged(); break;
        case kDepthStencilFormat: if (changed) OnDepthStencilFormatChanged(); break;
        case kMultisampleType: if (changed) OnMultisampleTypeChanged(); break;
        case kMultisampleQuality: if (changed) OnMultisampleQualityChanged(); break;
        case kVertexProcessing: if (changed) OnVertexProcessingChanged(); break;
        case kPresentInterval: if (changed) OnPresentIntervalChanged(); break;
        case kWindowed:
        // Radio buttons do not use CBN_SELCHANGE, so this case ignores the notification code and
        // reads the button state in the handler.
        case kFullscreen: OnWindowedFullscreenChanged(); break;
      }
      return TRUE;
    }
  }
  return FALSE;
}

// Takes over the selected adapter and lists its device types. It goes no further itself: the
// selection made at the end posts the call to OnDeviceChanged.
void CSettingsDialog::OnAdapterChanged() {
  auto* adapter = reinterpret_cast<AdapterEntry*>(ComboSelectedData(kAdapter));
  if (!adapter) return;
  settings.SetAdapter(adapter);
  ComboClear(kDevice);
  for (UINT i = 0; i < adapter->deviceTypes->Count(); ++i) {
    DeviceTypeEntry* type = DeviceTypeAt(adapter->deviceTypes, i);
    ComboAdd(kDevice, reinterpret_cast<DWORD_PTR>(type), DevTypeName(type->devType));
    // Compares the type value, not the pointer, because each adapter has its own entries; a
    // hardware device chosen on one adapter is thus found again on another.
    if (type->devType == settings.DevType()) ComboSelectByData(kDevice, reinterpret_cast<DWORD_PTR>(type));
  }
  ComboSelectFirstIfNone(kDevice);
}

// Works out which of the two window modes the device type has combinations for, and enables the
// radio buttons to match.
void CSettingsDialog::OnDeviceChanged() {
  auto* type = reinterpret_cast<DeviceTypeEntry*>(ComboSelectedData(kDevice));
  if (!type) return;
  settings.SetDeviceType(type);
  bool hasWindowed = false, hasFullscreen = false;
  for (UINT i = 0; i < type->combos->Count(); ++i) {
    if (ComboAt(type->combos, i)->isWindowed) hasWindowed = true;
    else hasFullscreen = true;
  }
  EnableWindow(GetDlgItem(dialogWindow, kWindowed), hasWindowed ? TRUE : FALSE);
  EnableWindow(GetDlgItem(dialogWindow, kFullscreen), hasFullscreen ? TRUE : FALSE);
  // A windowed setting survives only if the device type has a windowed combination; otherwise the
  // fullscreen button is checked.
  CheckRadioButton(dialogWindow, kWindowed, kFullscreen,
                   settings.isWindowed && hasWindowed ? kWindowed : kFullscreen);
  // Checking a button from code raises no click notification, so the next stage is called
  // directly.
  OnWindowedFullscreenChanged();
}

// Windowed and fullscreen choices are kept in separate settings fields, so switching mode and back
// finds the earlier choice of the other mode.
void CSettingsDialog::OnWindowedFullscreenChanged() {
  auto* adapter = reinterpret_cast<AdapterEntry*>(ComboSelectedData(kAdapter));
  auto* type = reinterpret_cast<DeviceTypeEntry*>(ComboSelectedData(kDevice));
  if (!adapter || !type) return;
  if (IsDlgButtonChecked(dialogWindow, kWindowed) == BST_CHECKED) {
    // Set before the lists are filled, because the handlers of the posted notifications test this
    // flag.
    settings.isWindowed = true;
    settings.windowedAdapter = adapter;
    settings.windowedDeviceType = type;
    const D3DDISPLAYMODE& mode = settings.windowedDisplayMode;
    char text[50];

    // A window uses the stored windowed display mode, so the three mode lists get one entry each
    // and are disabled. Selecting the single format still posts the notification that fills the
    // back-buffer list.
    ComboClear(kAdapterFormat);
    ComboAdd(kAdapterFormat, static_cast<DWORD_PTR>(mode.Format), FormatName(mode.Format, true));
    ComboSelectByIndex(kAdapterFormat, 0);
    EnableWindow(GetDlgItem(dialogWindow, kAdapterFormat), FALSE);

    ComboClear(kResolution);
    wsprintfA(text, "%d by %d", static_cast<int>(mode.Width), static_cast<int>(mode.Height));
    ComboAdd(kResolution, static_cast<DWORD_PTR>(MAKELONG(mode.Width, mode.Height)), text);
    ComboSelectByIndex(kResolution, 0);
    EnableWindow(GetDlgItem(dialogWindow, kResolution), FALSE);

    ComboClear(kRefreshRate);
    if (mode.RefreshRate == 0) lstrcpyA(text, "Default Rate");
    else wsprintfA(text, "%d Hz", static_cast<int>(mode.RefreshRate));
    ComboAdd(kRefreshRate, static_cast<DWORD_PTR>(mode.RefreshRate), text);
    ComboSelectByIndex(kRefreshRate, 0);
    EnableWindow(GetDlgItem(dialogWindow, kRefreshRate), FALSE);
  } else {
    settings.isWindowed = false;
    settings.fullscreenAdapter = adapter;
    settings.fullscreenDeviceType = type;
    ComboClear(kAdapterFormat);
    for (UINT i = 0; i < type->combos->Count(); ++i) {
      const D3DFORMAT format = ComboAt(type->combos, i)->adapterFormat;
      // Several combinations can share an adapter format and differ only in back buffer, so each
      // format name is listed once.
      if (ComboContainsText(kAdapterFormat, FormatName(format, true))) continue;
      ComboAdd(kAdapterFormat, static_cast<DWORD_PTR>(format), FormatName(format, true));
      if (format == settings.fullscreenDisplayMode.Format)
        ComboSelectByData(kAdapterFormat, static_cast<DWORD_PTR>(format));
    }
    ComboSelectFirstIfNone(kAdapterFormat);
    EnableWindow(GetDlgItem(dialogWindow, kAdapterFormat), TRUE);
    EnableWindow(GetDlgItem(dialogWindow, kResolution), TRUE);
    EnableWindow(GetDlgItem(dialogWindow, kRefreshRate), TRUE);
  }
}

// In fullscreen it stores the format and lists its resolutions. The back-buffer list is rebuilt in
// both modes, since windowed combinations depend on the adapter format too.
void CSettingsDialog::OnAdapterFormatChanged() {
  if (IsDlgButtonChecked(dialogWindow, kWindowed) != BST_CHECKED) {
    auto* adapter = reinterpret_cast<AdapterEntry*>(ComboSelectedData(kAdapter));
    const auto format = static_cast<D3DFORMAT>(ComboSelectedData(kAdapterFormat));
    settings.fullscreenDisplayMode.Format = format;
    if (adapter) {
      ComboClear(kResolution);
      for (UINT i = 0; i < adapter->displayModes->Count(); ++i) {
        const D3DDISPLAYMODE mode = ValueAt<D3DDISPLAYMODE>(adapter->displayModes, i);
        if (mode.Format != format) continue;
        char text[50];
        wsprintfA(text, "%d by %d", static_cast<int>(mode.Width), static_cast<int>(mode.Height));
        // The mode array has one record per refresh rate, so a size offered at 60 and 75 Hz would
        // otherwise appear twice; OnResolutionChanged lists the rates.
        if (ComboContainsText(kResolution, text)) continue;
        // Packs width in the low word and height in the high word: 1024 by 768 becomes 0x03000400,
        // which OnResolutionChanged splits back into 0x400 and 0x300. The cast through DWORD
        // prevents sign extension in a 64-bit datum, so the value compares equal when selected by
        // data.
        const DWORD_PTR datum = static_cast<DWORD_PTR>(static_cast<DWORD>(MAKELONG(mode.Width, mode.Height)));
        ComboAdd(kResolution, datum, text);
        if (mode.Width == settings.fullscreenDisplayMode.Width && mode.Height == settings.fullscreenDisplayMode.Height)
          ComboSelectByData(kResolution, datum);
      }
      ComboSelectFirstIfNone(kResolution);
    }
  }

  auto* type = reinterpret_cast<DeviceTypeEntry*>(ComboSelectedData(kDevice));
  if (!type) return;
  ComboClear(kBackBufferFormat);
  // Read only after the fullscreen format has been stored above, because the filter below compares
  // against this mode.
  const D3DDISPLAYMODE mode = settings.DisplayMode();
  for (UINT i = 0; i < type->combos->Count(); ++i) {
    FormatCombo* combo = ComboAt(type->combos, i);
    if (combo->isWindowed != settings.isWindowed || combo->adapterFormat != mode.Format) continue;
    if (ComboContainsText(kBackBufferFormat, FormatName(combo->backBufferFormat, true))) continue;
    ComboAdd(kBackBufferFormat, static_cast<DWORD_PTR>(combo->backBufferFormat),
             FormatName(combo->backBufferFormat, true));
    if (combo->backBufferFormat == settings.BackBufferFormat())
      ComboSelectByData(kBackBufferFormat, static_cast<DWORD_PTR>(combo->backBufferFormat));
  }
  ComboSelectFirstIfNone(kBackBufferFormat);
}

void CSettingsDialog::OnResolutionChanged() {
  // The windowed resolution entry is for display only and must not overwrite the fullscreen mode.
  if (settings.isWindowed) return;
  auto* adapter = reinterpret_cast<AdapterEntry*>(ComboSelectedData(kAdapter));
  if (!adapter) return;
  const DWORD datum = static_cast<DWORD>(ComboSelectedData(kResolution));
  settings.fullscreenDisplayMode.Width = LOWORD(datum);
  settings.fullscreenDisplayMode.Height = HIWORD(datum);
  const auto format = static_cast<D3DFORMAT>(ComboSelectedData(kAdapterFormat));
  ComboClear(kRefreshRate);
  for (UINT i = 0; i < adapter->displayModes->Count(); ++i) {
    const D3DDISPLAYMODE mode = ValueAt<D3DDISPLAYMODE>(adapter->displayModes, i);
    if (mode.Format != format || mode.Width != settings.fullscreenDisplayMode.Width ||
        mode.Height != settings.fullscreenDisplayMode.Height)
      continue;
    char text[50];
    if (mode.RefreshRate == 0) lstrcpyA(text, "Default Rate");
    else wsprintfA(text, "%d Hz", static_cast<int>(mode.RefreshRate));
    if (ComboContainsText(kRefreshRate, text)) continue;
    ComboAdd(kRefreshRate, static_cast<DWORD_PTR>(mode.RefreshRate), text);
    if (mode.RefreshRate == settings.fullscreenDisplayMode.RefreshRate)
      ComboSelectByData(kRefreshRate, static_cast<DWORD_PTR>(mode.RefreshRate));
  }
  ComboSelectFirstIfNone(kRefreshRate);
}

void CSettingsDialog::OnRefreshRateChanged() {
  if (!settings.isWindowed) settings.fullscreenDisplayMode.RefreshRate = static_cast<UINT>(ComboSelectedData(kRefreshRate));
}

// Finds the one combination matching window mode, adapter format and back-buffer format, makes it
// current, and fills the three lists that come straight from it. Without a match the settings and
// lists stay as they are.
void CSettingsDialog::OnBackBufferFormatChanged() {
  auto* type = reinterpret_cast<DeviceTypeEntry*>(ComboSelectedData(kDevice));
  const auto adapterFormat = static_cast<D3DFORMAT>(ComboSelectedData(kAdapterFormat));
  const auto backBufferFormat = static_cast<D3DFORMAT>(ComboSelectedData(kBackBufferFormat));
  if (!type) return;
  FormatCombo* combo = nullptr;
  for (UINT i = 0; i < type->combos->Count() && !combo; ++i) {
    FormatCombo* candidate = ComboAt(type->combos, i);
    if (candidate->isWindowed == settings.isWindowed && candidate->adapterFormat == adapterFormat &&
        candidate->backBufferFormat == backBufferFormat)
      combo = candidate;
  }
  if (!combo) return;
  // Must come before the depth list is filled: the notification posted from there leads to
  // OnDepthStencilFormatChanged, which asks the settings for the current combination.
  settings.SetCombo(combo);

  ComboClear(kDepthStencilFormat);
  if (enumeration->usesDepthBuffer) {
    for (UINT i = 0; i < combo->depthStencilFormats->Count(); ++i) {
      const D3DFORMAT format = ValueAt<D3DFORMAT>(combo->depthStencilFormats, i);
      ComboAdd(kDepthStencilFormat, static_cast<DWORD_PTR>(format), FormatName(format, true));
      if (format == settings.DepthStencilFormat())
        ComboSelectByData(kDepthStencilFormat, static_cast<DWORD_PTR>(format));
    }
    ComboSelectFirstIfNone(kDepthStencilFormat);
  } else {
    EnableWindow(GetDlgItem(dialogWindow, kDepthStencilFormat), FALSE);
    // The placeholder is selected like a real entry, so its notification still arrives and the
    // multisample list gets filled.
    ComboAdd(kDepthStencilFormat, 0, "(not used)");
    ComboSelectByIndex(kDepthStencilFormat, 0);
  }

  ComboClear(kVertexProcessing);
  for (UINT i = 0; i < combo->vertexProcessingTypes->Count(); ++i) {
    const auto kind = ValueAt<VertexProcessingType>(combo->vertexProcessingTypes, i);
    ComboAdd(kVertexProcessing, static_cast<DWORD_PTR>(kind), VertexProcessingTypeName(kind));
    if (kind == settings.VertexProcessing()) ComboSelectByData(kVertexProcessing, static_cast<DWORD_PTR>(kind));
  }
  ComboSelectFirstIfNone(kVertexProcessing);

  ComboClear(kPresentInterval);
  for (UINT i = 0; i < combo->presentIntervals->Count(); ++i) {
    const UINT interval = ValueAt<UINT>(combo->presentIntervals, i);
    ComboAdd(kPresentInterval, static_cast<DWORD_PTR>(interval), PresentIntervalName(interval));
    if (interval == settings.PresentInterval()) ComboSelectByData(kPresentInterval, static_cast<DWORD_PTR>(interval));
  }
  ComboSelectFirstIfNone(kPresentInterval);
}

// Lists the combination's multisample types, leaving out those recorded as conflicting with the
// chosen depth format.
void CSettingsDialog::OnDepthStencilFormatChanged() {
  const auto depth = static_cast<D3DFORMAT>(ComboSelectedData(kDepthStencilFormat));
  // Without a depth buffer the datum is the placeholder's 0, which is not a choice to store.
  if (enumeration->usesDepthBuffer) settings.SetDepthStencilFormat(depth);
  FormatCombo* combo = settings.CurrentCombo();
  ComboClear(kMultisampleType);
  if (!combo) return;
  for (UINT i = 0; i < combo->multisampleTypes->Count(); ++i) {
    const auto type = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i);
    bool conflicting = false;
    for (UINT c = 0; c < combo->conflicts->Count() && !conflicting; ++c) {
      const auto conflict = ValueAt<DepthMsConflict>(combo->conflicts, c);
      conflicting = conflict.depthStencilFormat == depth && conflict.multisampleType == type;
    }
    if (conflicting) continue;
    ComboAdd(kMultisampleType, static_cast<DWORD_PTR>(type), MultisampleTypeName(type));
    if (type == settings.MultisampleType()) ComboSelectByData(kMultisampleType, static_cast<DWORD_PTR>(type));
  }
  ComboSelectFirstIfNone(kMultisampleType);
}

void CSettingsDialog::OnMultisampleTypeChanged() {
  const auto type = static_cast<D3DMULTISAMPLE_TYPE>(ComboSelectedData(kMultisampleType));
  settings.SetMultisampleType(type);
  FormatCombo* combo = settings.CurrentCombo();
  UINT levels = 0;
  // Types and quality counts are parallel arrays, so the index of the matching type also finds its
  // count. With no combination or match, levels stays 0 and the quality list ends up empty.
  for (UINT i = 0; combo && i < combo->multisampleTypes->Count(); ++i) {
    if (ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i) == type) {
      levels = ValueAt<DWORD>(combo->multisampleQualities, i);
      break;
    }
  }
  ComboClear(kMultisampleQuality);
  // Valid qualities run from 0 to levels - 1. With an earlier quality of 3 and only 2 levels, the
  // list holds 0 and 1, nothing matches, and 0 is selected.
  for (UINT quality = 0; quality < levels; ++quality) {
    char text[50];
    wsprintfA(text, "%d", static_cast<int>(quality));
    ComboAdd(kMultisampleQuality, quality, text);
    if (quality == settings.MultisampleQuality()) ComboSelectByData(kMultisampleQuality, quality);
  }
  ComboSelectFirstIfNone(kMultisampleQuality);
}

void CSettingsDialog::OnMultisampleQualityChanged() {
  settings.SetMultisampleQuality(static_cast<UINT>(ComboSelectedData(kMultisampleQuality)));
}

void CSettingsDialog::OnVertexProcessingChanged() {
  settings.SetVertexProcessing(static_cast<VertexProcessingType>(ComboSelectedData(kVertexProcessing)));
}

void CSettingsDialog::OnPresentIntervalChanged() {
  settings.SetPresentInterval(static_cast<UINT>(ComboSelectedData(kPresentInterval)));
}

void CSettingsDialog::ComboAdd(int id, DWORD_PTR datum, const char* text) {
  const LRESULT index = SendDlgItemMessageA(dialogWindow, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // Uses the index returned by the insertion, since a sorting combo box may not place the new
  // entry last.
  SendDlgItemMessageA(dialogWindow, id, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(datum));
}

// Selects the first entry with this datum. When none matches, the selection is unchanged and
// nothing is posted.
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
  // CB_SETCURSEL does not notify the parent, so the change message is made here. Posting instead
  // of sending lets the running handler finish its lists before the next one starts.
  PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialogWindow, id)));
}

DWORD_PTR CSettingsDialog::ComboSelectedData(int id) {
  const LRESULT index = SendDlgItemMessageA(dialogWindow, id, CB_GETCURSEL, 0, 0);
  // No selection gives 0, which reads as a null pointer for adapter and device. For value lists 0
  // can also be a real entry, such as the default refresh rate or software vertex processing.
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

// Compares the displayed text, not the item data, so entries that would look the same to the user
// count as duplicates.
bool CSettingsDialog::ComboContainsText(int id, const char* text) {
  const int count = ComboCount(id);
  for (int i = 0; i < count; ++i) {
    const LRESULT length = SendDlgItemMessageA(dialogWindow, id, CB_GETLBTEXTLEN, i, 0);
    // The reported length excludes the terminator, so at most 199 characters fit the buffer;
    // longer entries and failed queries count as no match.
    if (length < 0 || length >= 200) continue;
    char item[200];
    SendDlgItemMessageA(dialogWindow, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    if (lstrcmpA(item, text) == 0) return true;
  }
  return false;
}

// Ends a list fill. If the earlier choice was found, its notification is already posted and
// nothing happens here; an empty list posts nothing, so the cascade stops at it.
void CSettingsDialog::ComboSelectFirstIfNone(int id) {
  if (!ComboHasSelection(id) && ComboCount(id) > 0) ComboSelectByIndex(id, 0);
}
