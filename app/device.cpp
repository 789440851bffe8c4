// Device creation with the reference fallback, cursor set-up, and release.
#include "shell.h"

#include "device_cursor.h"

// Fills presentParams for whichever mode windowed names. InitDevice and ToggleFullscreen both test
// CurrentCombo() first, because the pointer is used here without a check. In a window the back
// buffer takes the client size, so a clientRect of 0,0 to 400,300 gives 400 by 300. clientRect
// must therefore be current before the call.
void CAppShell::BuildPresentParameters() {
  const FormatCombo* combo = settings.CurrentCombo();
  presentParams.BackBufferWidth = windowed ? static_cast<UINT>(clientRect.right - clientRect.left)
                                           : settings.DisplayMode().Width;
  presentParams.BackBufferHeight = windowed ? static_cast<UINT>(clientRect.bottom - clientRect.top)
                                            : settings.DisplayMode().Height;
  presentParams.BackBufferFormat = combo->backBufferFormat;
  presentParams.BackBufferCount = 1;
  presentParams.MultiSampleType = settings.MultisampleType();
  presentParams.MultiSampleQuality = settings.MultisampleQuality();
  // Direct3D 9 accepts multisampling only with the discard swap effect, so changing this would
  // make the multisample settings above fail.
  presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
  presentParams.hDeviceWindow = window;
  presentParams.Windowed = settings.isWindowed ? TRUE : FALSE;
  presentParams.EnableAutoDepthStencil = enumeration.usesDepthBuffer ? TRUE : FALSE;
  if (enumeration.usesDepthBuffer) presentParams.AutoDepthStencilFormat = settings.DepthStencilFormat();
  presentParams.Flags = enumeration.usesDepthBuffer ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
  // Direct3D requires a refresh rate of zero for a windowed swap chain; a real rate is valid only
  // in fullscreen.
  presentParams.FullScreen_RefreshRateInHz = windowed ? 0 : settings.fullscreenDisplayMode.RefreshRate;
  presentParams.PresentationInterval = settings.PresentInterval();
}

// Creates the device for the current settings, then runs the create hook and the reset hook in
// that order. If a HAL device fails, it picks a windowed reference device and calls itself once
// more. The second pass finds a REF type, so the recursion cannot go deeper.
HRESULT CAppShell::InitDevice() {
  // Without the Direct3D object (the close sequence ran, for instance from a box's modal loop)
  // there is nothing to create a device with.
  if (!direct3d || closed) return E_FAIL;

  const AdapterEntry* adapter = settings.CurrentAdapter();
  const DeviceTypeEntry* deviceType = settings.CurrentDeviceType();
  // A half that was never filled names no device to create.
  if (!adapter || !deviceType || !settings.CurrentCombo()) return E_FAIL;

  // Copied first, because FitWindowToMode and BuildPresentParameters both read it.
  windowed = settings.isWindowed;
  FitWindowToMode();
  BuildPresentParameters();

  if (deviceType->caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE)
    ReportError(NullRefDevice, REPORT_WARNING);

  const DWORD flags = BehaviourFlagsOf(settings.VertexProcessing());
  HRESULT result = E_FAIL;
  // The warning box above runs a modal loop in which the program can close and release direct3d,
  // so closed is tested again.
  if (!closed) {
    result = direct3d->CreateDevice(settings.AdapterOrdinal(), deviceType->devType, focusWindow, flags,
                                    &presentParams, &device);
  }
  if (SUCCEEDED(result)) {
    if (windowed) {
      SetWindowPos(window, HWND_NOTOPMOST, windowBounds.left, windowBounds.top,
                   windowBounds.right - windowBounds.left, windowBounds.bottom - windowBounds.top,
                   SWP_SHOWWINDOW);
    }
    device->GetDeviceCaps(&deviceCaps);
    behaviourFlags = flags;
    DescribeDevice(deviceType->devType, flags, adapter);

    // GetBackBuffer adds a reference. Keeping it would make a later Reset fail and leave
    // ReleaseDevice with a non-zero count.
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
      backBuffer->GetDesc(&backBufferDesc);
      backBuffer->Release();
    }
    ApplyCursorSettings();

    result = CreateDeviceResources();
    // resourcesCreated is still false here, so ReleaseDevice would skip the destroy hook; it is
    // called by hand to clear a half-finished creation.
    if (FAILED(result)) {
      DestroyDeviceResources();
      ReleaseDevice();
    } else {
      resourcesCreated = true;
      result = ResetDeviceResources();
      // Likewise resourcesReset is still false, so the lose hook is called by hand, while
      // ReleaseDevice runs the destroy hook because resourcesCreated is already true.
      if (FAILED(result)) {
        LoseDeviceResources();
        ReleaseDevice();
      } else {
        resourcesReset = true;
        return S_OK;
      }
    }
  } else {
    device = nullptr;
  }

  // A release that ended in a fatal report has closed the program: no fallback then.
  if (closed) return result;

  // Missing media would be missing on the reference device too, so those two codes skip the
  // fallback. A successful FindBestWindowedMode has already rewritten the windowed settings and
  // set isWindowed.
  if (result != MediaNotFound && result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
      deviceType->devType == D3DDEVTYPE_HAL && FindBestWindowedMode(false, true)) {
    windowed = true;
    FitWindowToMode();
    SetWindowPos(window, HWND_NOTOPMOST, windowBounds.left, windowBounds.top,
                 windowBounds.right - windowBounds.left, windowBounds.bottom - windowBounds.top, SWP_SHOWWINDOW);
    ReportError(result, REPORT_SWITCHING_TO_REF);
    return InitDevice();
  }
  return result;
}

void CAppShell::ApplyCursorSettings() {
  if (showCursorWhenFullscreen && !windowed) {
    HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(window, GCLP_HCURSOR));
    SetDeviceCursor(device, cursor, true);
    device->ShowCursor(TRUE);
  }
  if (clipCursorWhenFullscreen) {
    if (windowed) {
      ClipCursor(nullptr);
    } else {
      RECT bounds;
      GetWindowRect(window, &bounds);
      ClipCursor(&bounds);
    }
  }
}

// Undoes creation in reverse order: lose, destroy, then the device itself. Each flag is cleared
// before its hook runs, so a nested call cannot run that hook twice. Does nothing without a
// device.
void CAppShell::ReleaseDevice() {
  if (!device) return;
  if (resourcesReset) {
    resourcesReset = false;
    LoseDeviceResources();
  }
  if (resourcesCreated) {
    resourcesCreated = false;
    DestroyDeviceResources();
  }
  // The pointer is cleared before the report: its WM_CLOSE runs the close sequence, which must
  // find no device left to release a second time.
  IDirect3DDevice9* released = device;
  device = nullptr;
  if (released->Release() > 0) ReportError(NonZeroRefCount, REPORT_FATAL);
}
