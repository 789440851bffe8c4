// Display-mode changes: window style for the mode, resizes, resets, the fullscreen toggle and
// the settings dialog.
#include "settings_dialog.h"
#include "shell.h"
#include "timer.h"

namespace {

// Reduces a failure to one of two codes that have their own message. E_FAIL, for instance, becomes
// ResetFailed.
HRESULT KeepVideoMemoryOrResetFailed(HRESULT code) {
  return code == D3DERR_OUTOFVIDEOMEMORY ? code : static_cast<HRESULT>(ResetFailed);
}

}  // namespace

// Gives the window the style and menu that windowed calls for. A non-null savedMenu means the menu
// is currently detached, so repeated calls in the same mode are harmless. It does not move or
// resize the window.
HRESULT CAppShell::FitWindowToMode() {
  if (!window) return S_OK;
  if (windowed) {
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(windowStyle));
    if (savedMenu) {
      SetMenu(window, savedMenu);
      savedMenu = nullptr;
    }
  } else {
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
    // Without this test a second fullscreen call would read the already detached menu as null and
    // lose the saved handle.
    if (!savedMenu) {
      savedMenu = GetMenu(window);
      SetMenu(window, nullptr);
    }
  }
  return S_OK;
}

HRESULT CAppShell::HandleSizeChange() {
  const RECT oldClient = clientRect;
  if (ignoreSizeChange || !window) return S_OK;
  GetWindowRect(window, &windowBounds);
  GetClientRect(window, &clientRect);
  if (clientRect.right - clientRect.left == oldClient.right - oldClient.left &&
      clientRect.bottom - clientRect.top == oldClient.bottom - oldClient.top)
    return S_OK;

  SetPaused(true);
  presentParams.BackBufferWidth = static_cast<UINT>(clientRect.right - clientRect.left);
  presentParams.BackBufferHeight = static_cast<UINT>(clientRect.bottom - clientRect.top);
  HRESULT hr = S_OK;
  if (device) {
    // A lost device cannot be reset yet: the new size waits in the parameters, and the
    // lost-device poll of the frame loop resets with them once the device allows it.
    hr = deviceLost ? S_OK : ResetDevice();
    if (hr == D3DERR_DEVICELOST) {
      deviceLost = true;
      hr = S_OK;
    }
    if (FAILED(hr)) {
      hr = KeepVideoMemoryOrResetFailed(hr);
      ReportError(hr, REPORT_FATAL);
    }
  }
  SetPaused(false);
  return hr;
}

// Resets the device with the present parameters as they stand, so callers change those first.
// Resources in the default pool must be gone before Reset, hence the lose hook. After a failure
// the device remains but resourcesReset is false, so ReleaseDevice will not run the lose hook
// again.
HRESULT CAppShell::ResetDevice() {
  if (!device) return E_FAIL;
  if (resourcesReset) {
    resourcesReset = false;
    LoseDeviceResources();
  }
  HRESULT hr = device->Reset(&presentParams);
  if (FAILED(hr)) return hr;

  IDirect3DSurface9* backBuffer = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    backBuffer->GetDesc(&backBufferDesc);
    backBuffer->Release();
  }
  ApplyCursorSettings();

  hr = ResetDeviceResources();
  if (FAILED(hr)) {
    LoseDeviceResources();
    return hr;
  }
  resourcesReset = true;

  // With the animation stopped, singleStep lets RenderOneFrame call StepFrame once more, so the
  // scene can adapt to the reset device.
  if (!frameMoving) {
    singleStep = true;
    AppTimer(Start);
    AppTimer(Stop);
  }
  return S_OK;
}

HRESULT CAppShell::ToggleFullscreen() {
  // A half the start-up choice could not fill (no combination of that kind exists) is nothing
  // to switch to: the toggle is ignored.
  if ((windowed ? settings.fullscreenCombo : settings.windowedCombo) == nullptr) return S_OK;

  const UINT oldOrdinal = settings.AdapterOrdinal();
  const D3DDEVTYPE oldDevType = settings.DevType();

  SetPaused(true);
  ignoreSizeChange = true;

  windowed = !windowed;
  settings.isWindowed = windowed;
  FitWindowToMode();

  HRESULT hr;
  if (settings.AdapterOrdinal() == oldOrdinal && settings.DevType() == oldDevType) {
    BuildPresentParameters();
    // While the device is lost the reset is the lost-device poll's, with these parameters.
    hr = deviceLost ? S_OK : ResetDevice();
    if (hr == D3DERR_DEVICELOST) {
      deviceLost = true;
      hr = S_OK;
    }
  } else {
    ReleaseDevice();
    hr = closed ? static_cast<HRESULT>(NonZeroRefCount) : InitDevice();
  }

  if (closed) {
    // A fatal report inside the change closed the program and released everything: touch
    // nothing more.
    ignoreSizeChange = false;
    SetPaused(false);
    return FAILED(hr) ? hr : E_FAIL;
  }

  if (SUCCEEDED(hr)) {
    ignoreSizeChange = false;
    if (windowed) {
      SetWindowPos(window, HWND_NOTOPMOST, windowBounds.left, windowBounds.top,
                   windowBounds.right - windowBounds.left, windowBounds.bottom - windowBounds.top,
                   SWP_SHOWWINDOW);
    }
    SetPaused(false);
    return S_OK;
  }

  hr = KeepVideoMemoryOrResetFailed(hr);
  ignoreSizeChange = false;
  if (!windowed) {
    windowed = true;
    settings.isWindowed = true;
    FitWindowToMode();
    SetWindowPos(window, HWND_NOTOPMOST, windowBounds.left, windowBounds.top,
                 windowBounds.right - windowBounds.left, windowBounds.bottom - windowBounds.top, SWP_SHOWWINDOW);
  }
  return ReportError(hr, REPORT_FATAL);
}

// Leaves fullscreen before opening the dialog, so cancelling returns S_OK with the program in a
// window. After OK the device is released and created again, even if the user changed nothing.
HRESULT CAppShell::ChangeDevice() {
  if (!windowed) {
    if (FAILED(ToggleFullscreen())) {
      ReportError(ResetFailed, REPORT_FATAL);
      return E_FAIL;
    }
  }

  CSettingsDialog dialog(&enumeration, settings);
  if (dialog.ShowModal(window) != IDOK) return S_OK;
  // The dialog's modal loop keeps dispatching: the program may have closed meanwhile.
  if (closed) return E_FAIL;

  dialog.GetFinalSettings(&settings);
  windowed = settings.isWindowed;
  // The reference fallback may rewrite the halves; what counts is what the user chose.
  const bool choseFullscreen = !settings.isWindowed;

  // The release may itself report a fatal error and close the program, so closed is tested both
  // before and after InitDevice.
  ReleaseDevice();
  HRESULT hr = closed ? static_cast<HRESULT>(NonZeroRefCount) : InitDevice();
  if (closed) return FAILED(hr) ? hr : E_FAIL;

  if (FAILED(hr)) {
    hr = KeepVideoMemoryOrResetFailed(hr);
    if (choseFullscreen) {
      windowed = true;
      settings.isWindowed = true;
      FitWindowToMode();
      SetWindowPos(window, HWND_NOTOPMOST, windowBounds.left, windowBounds.top,
                   windowBounds.right - windowBounds.left, windowBounds.bottom - windowBounds.top,
                   SWP_SHOWWINDOW);
    }
    return ReportError(hr, REPORT_FATAL);
  }

  if (!frameMoving) {
    singleStep = true;
    AppTimer(Start);
    AppTimer(Stop);
  }
  return S_OK;
}
