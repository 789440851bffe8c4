/*
 * Answers the questions an application asks before it has a device, then makes the device. Adapter
 * queries index `screens` and build mode lists from it; the Check calls and GetDeviceCaps find a
 * DeviceProfile by device type and pass the question on to it. CreateDevice uses the same profile:
 * it tests the behaviour flags, has ValidatePresentParameters complete and check a copy of the
 * presentation parameters, picks a drawing backend and hands the lot to a new Device.
 * Direct3DCreate9 is the entry point that makes the Direct3D object.
 */
#include <algorithm>
#include <cstdio>

#include "d3d9/gl/gl.h"
#include "device.h"
#include "formats.h"

namespace d3d9 {

// Hands out a reference to static state, so what is set through one call is seen by later calls
// for the same type, CreateDevice's among them. The cast to UINT makes a negative type large, so
// values outside 0 to 4 share slot 0.
FailureInjection& Failures(D3DDEVTYPE type) {
  static FailureInjection perType[5];
  return perType[UINT(type) < 5 ? UINT(type) : 0];
}

namespace {

// Standard sizes offered below the desktop's when the system lists no modes.
const SIZE kStandardSizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},
                               {1280, 720},  {1280, 800},  {1280, 960},  {1280, 1024},
                               {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200},
                               {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440},
                               {2560, 1600}, {3840, 2160}};

bool IsModeFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

}  // namespace

// Builds the list afresh on each call, ordered by width, height and rate, so an index means the
// same mode as long as `screens` is unchanged. A bad adapter or format gives an empty list, which
// GetAdapterModeCount reports as 0.
std::vector<D3DDISPLAYMODE> Direct3D::Modes(UINT adapter, D3DFORMAT format) const {
  std::vector<D3DDISPLAYMODE> modes;
  if (adapter >= screens.size() || !IsModeFormat(format)) return modes;
  const win32::host::Screen& screen = screens[adapter];
  // The list is the system's, whatever mode a fullscreen device has set.
  const win32::host::ScreenMode& system = screen.systemMode.width ? screen.systemMode : screen.desktopMode;
  // A system rate of 0 becomes 60, and the result also stands in for listed modes whose own rate
  // is 0.
  UINT desktopRate = system.refreshRate ? system.refreshRate : 60;
  if (!screen.modes.empty()) {
    for (const auto& m : screen.modes)
      modes.push_back({m.width, m.height, m.refreshRate ? m.refreshRate : desktopRate, format});
  } else {
    const auto& d = system;
    modes.push_back({d.width, d.height, desktopRate, format});
    // Sizes must fit the desktop in both directions, and the desktop's own size is skipped because
    // it was pushed above. On a 1920x1080 desktop 1600x900 is kept, while 1600x1200 is dropped for
    // its height.
    for (SIZE s : kStandardSizes)
      if (UINT(s.cx) <= d.width && UINT(s.cy) <= d.height &&
          !(UINT(s.cx) == d.width && UINT(s.cy) == d.height))
        modes.push_back({UINT(s.cx), UINT(s.cy), desktopRate, format});
  }
  auto key = [](const D3DDISPLAYMODE& m) { return std::tuple(m.Width, m.Height, m.RefreshRate); };
  std::sort(modes.begin(), modes.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  // std::unique removes neighbouring equals and no others, so the sort has to come first. The
  // format can stay out of the key because the whole list shares one.
  modes.erase(std::unique(modes.begin(), modes.end(),
                          [&](auto& a, auto& b) { return key(a) == key(b); }),
              modes.end());
  return modes;
}

UINT Direct3D::GetAdapterCount() { return UINT(screens.size()); }

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
  if (!id || adapter >= screens.size() || (flags & ~DWORD(D3DENUM_WHQL_LEVEL | D3DENUM_NO_DRIVERVERSION)))
    return D3DERR_INVALIDCALL;
  *id = D3DADAPTER_IDENTIFIER9{};
  lstrcpynA(id->Driver, "d3d9ref", sizeof(id->Driver));
  // Under the OpenGL device the adapter is the GL renderer.
  const bool hal = IsRealHal(FindProfile(D3DDEVTYPE_HAL));
  // With the real HAL the adapters share one description, the renderer's; the device name and
  // identifier below still tell them apart.
  const std::string description = hal ? gl::QueryLimits().renderer : screens[adapter].name;
  lstrcpynA(id->Description, description.c_str(), sizeof(id->Description));
  // Device names count from 1, so adapter 0 is DISPLAY1.
  std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
  // The adapter index goes into the first field and the last byte, which gives adapters different
  // identifiers that stay the same from run to run.
  id->DeviceIdentifier = GUID{0x6d3d9000u + adapter, 0x5eed, 0x4d39, {0x9a, 0x1b, 0, 0, 0, 0, 0, BYTE(adapter)}};
  return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return UINT(Modes(adapter, format).size());
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                                   D3DDISPLAYMODE* out) {
  if (!out || adapter >= screens.size() || !IsModeFormat(format)) return D3DERR_INVALIDCALL;
  auto modes = Modes(adapter, format);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *out = modes[mode];
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (!mode || adapter >= screens.size()) return D3DERR_INVALIDCALL;
  // The mode in force now (a fullscreen device may have set another since this object was made).
  auto now = win32::host::Screens();
  // The fresh list can be shorter than the one this object holds; the stored screen then answers
  // for an adapter that has gone.
  const auto& d = adapter < now.size() ? now[adapter].desktopMode : screens[adapter].desktopMode;
  *mode = {d.width, d.height, d.refreshRate ? d.refreshRate : 60,
           d.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
  return D3D_OK;
}

// Declares `profile` in the calling function and may return from it, so it fits once in a scope. A
// bad adapter is reported before an unsupported device type.
#define D3D9_PROFILE_OR_RETURN(adapter, type)                        \
  if ((adapter) >= screens.size()) return D3DERR_INVALIDCALL;       \
  const DeviceProfile* profile = FindProfile(type);                 \
  if (!profile) return D3DERR_NOTAVAILABLE

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                  D3DFORMAT backBuffer, BOOL windowed) {
  D3D9_PROFILE_OR_RETURN(adapter, type);
  return profile->CheckDeviceType(display, backBuffer, windowed);
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                    DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format) {
  D3D9_PROFILE_OR_RETURN(adapter, type);
  return profile->CheckDeviceFormat(display, usage, rtype, format);
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                             BOOL, D3DMULTISAMPLE_TYPE ms, DWORD* qualities) {
  // Cleared ahead of the macro, whose early returns would otherwise leave the caller's count
  // unset.
  if (qualities) *qualities = 0;
  D3D9_PROFILE_OR_RETURN(adapter, type);
  return profile->CheckMultiSample(format, ms, qualities);
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                         D3DFORMAT renderTarget, D3DFORMAT depth) {
  D3D9_PROFILE_OR_RETURN(adapter, type);
  return profile->CheckDepthStencilMatch(display, renderTarget, depth);
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                              D3DFORMAT target) {
  D3D9_PROFILE_OR_RETURN(adapter, type);
  return profile->CheckFormatConversion(source, target);
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  D3D9_PROFILE_OR_RETURN(adapter, type);
  *caps = profile->caps;
  // The profile is looked up by type alone, so the ordinals are filled into the caller's copy.
  // Each adapter is its own master.
  caps->AdapterOrdinal = adapter;
  caps->MasterAdapterOrdinal = adapter;
  return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
  if (adapter >= screens.size()) return nullptr;
  // The handle is the index plus one, not an address: adapter 0 gives 1, which keeps it apart from
  // the null returned for a bad adapter.
  return reinterpret_cast<HMONITOR>(uintptr_t(adapter) + 1);
}

// Completes and checks `pp` in place, and gives the refresh rate to run at. Fields may already be
// changed when a later check fails, so callers that must keep the original pass a copy.
// `refreshRate` has a meaning on success only.
HRESULT ValidatePresentParameters(Direct3D* d3d, UINT adapter, const DeviceProfile& profile,
                                  HWND focus, D3DPRESENT_PARAMETERS* pp, UINT* refreshRate,
                                  bool givesBackMode) {
  HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focus;
  if (!window) return D3DERR_INVALIDCALL;
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  if (pp->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) {
    // The count is lowered to the limit although the call fails, so the caller can read back the
    // largest count accepted.
    pp->BackBufferCount = D3DPRESENT_BACK_BUFFERS_MAX;
    return D3DERR_INVALIDCALL;
  }
  if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  const DWORD knownFlags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER |
                           D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL | D3DPRESENTFLAG_DEVICECLIP |
                           D3DPRESENTFLAG_VIDEO;
  if (pp->Flags & ~knownFlags) return D3DERR_INVALIDCALL;

  D3DDISPLAYMODE desktop{};
  d3d->GetAdapterDisplayMode(adapter, &desktop);
  if (givesBackMode && pp->Windowed) {
    // A fullscreen device going windowed: the desktop it will be shown on is in the system's
    // mode again (a 16-bit fullscreen mode must not decide the windowed back buffer's format).
    auto now = win32::host::Screens();
    if (adapter < now.size() && now[adapter].systemMode.width) {
      const auto& m = now[adapter].systemMode;
      desktop = {m.width, m.height, m.refreshRate ? m.refreshRate : 60,
                 m.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
    }
  }
  D3DFORMAT display;
  UINT interval = pp->PresentationInterval;
  if (pp->Windowed) {
    if (pp->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    display = desktop.Format;
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = display;
    // Missing sides are filled one by one: width 640 and height 0 in an 800x600 client area give
    // 640x600. A side still at 0, as with an empty client area, becomes 1 so that the buffer has
    // some area.
    if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
      RECT client{};
      if (GetClientRect(window, &client)) {
        if (pp->BackBufferWidth == 0) pp->BackBufferWidth = UINT(client.right - client.left);
        if (pp->BackBufferHeight == 0) pp->BackBufferHeight = UINT(client.bottom - client.top);
      }
      if (pp->BackBufferWidth == 0) pp->BackBufferWidth = 1;
      if (pp->BackBufferHeight == 0) pp->BackBufferHeight = 1;
    }
    if (FAILED(profile.CheckDeviceType(display, pp->BackBufferFormat, TRUE)))
      return D3DERR_INVALIDCALL;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
        interval != D3DPRESENT_INTERVAL_IMMEDIATE)
      return D3DERR_INVALIDCALL;
    *refreshRate = desktop.RefreshRate;
  } else {
    // In fullscreen the back buffer format decides the display format: the first profile pair that
    // contains it wins, and the desktop's format plays no part.
    auto pair = std::find_if(profile.backBuffers.begin(), profile.backBuffers.end(),
                             [&](auto& p) { return p.second == pp->BackBufferFormat; });
    if (pair == profile.backBuffers.end()) return D3DERR_INVALIDCALL;
    display = pair->first;
    auto modes = d3d->Modes(adapter, display);
    // The size must equal a listed mode. A requested rate of 0 matches any, and since Modes sorts
    // rates upwards the lowest is taken: 60 when the size is listed at 60 and 144.
    auto mode = std::find_if(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
      return m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
             (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz);
    });
    if (mode == modes.end()) return D3DERR_INVALIDCALL;
    *refreshRate = mode->RefreshRate;
  }
  // DEFAULT is 0 and has no bit to find in the caps mask, so it is let through separately.
  if (interval != D3DPRESENT_INTERVAL_DEFAULT && !(profile.caps.PresentationIntervals & interval))
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferWidth > profile.maxSurfaceSize || pp->BackBufferHeight > profile.maxSurfaceSize)
    return D3DERR_INVALIDCALL;

  DWORD qualities = 0;
  // Quality is an index below the number of levels: with one level, 0 is the sole valid value.
  if (FAILED(profile.CheckMultiSample(pp->BackBufferFormat, pp->MultiSampleType, &qualities)) ||
      pp->MultiSampleQuality >= qualities)
    return D3DERR_INVALIDCALL;
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE && pp->SwapEffect != D3DSWAPEFFECT_DISCARD)
    return D3DERR_INVALIDCALL;
  if (pp->EnableAutoDepthStencil &&
      FAILED(profile.CheckDepthStencilMatch(display, pp->BackBufferFormat,
                                            pp->AutoDepthStencilFormat)))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (adapter >= screens.size() || !pp) return D3DERR_INVALIDCALL;
  const DeviceProfile* profile = FindProfile(type);
  if (!profile) return D3DERR_NOTAVAILABLE;
  if (Failures(type).createDevice) return D3DERR_NOTAVAILABLE;

  // Keeping just these three bits lets the comparisons demand exactly one of them; software and
  // hardware together match none and fail.
  DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                      D3DCREATE_MIXED_VERTEXPROCESSING);
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if ((flags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
      !(profile->caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
    return D3DERR_INVALIDCALL;
  if ((flags & D3DCREATE_PUREDEVICE) && !(profile->caps.DevCaps & D3DDEVCAPS_PUREDEVICE))
    return D3DERR_INVALIDCALL;
  if (!focus && !pp->hDeviceWindow) return D3DERR_INVALIDCALL;

  // Validation edits a copy, which is written back on failure as well as success, so the caller
  // sees the filled-in sizes or the lowered buffer count.
  D3DPRESENT_PARAMETERS params = *pp;
  UINT refresh = 0;
  if (HRESULT hr = ValidatePresentParameters(this, adapter, *profile, focus, &params, &refresh);
      FAILED(hr)) {
    *pp = params;
    return hr;
  }
  *pp = params;

  // HAL draws with OpenGL; a test's stand-in HAL profile draws with the reference rasteriser.
  std::unique_ptr<Backend> backend = IsRealHal(profile) ? gl::MakeGlBackend() : MakeReferenceBackend();
  if (!backend) return D3DERR_NOTAVAILABLE;
  auto* device = new Device(this, adapter, type, *profile, focus, flags, std::move(backend));
  // `*out` is still null at this point, so a failed Init leaves the caller no pointer to the
  // device released here.
  if (HRESULT hr = device->Init(pp); FAILED(hr)) {
    device->Release();
    return hr;
  }
  *out = device;
  return D3D_OK;
}

}  // namespace d3d9

// A version other than the two accepted gives null, as the return type has no room for an error
// code.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != 31 && sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new d3d9::Direct3D();
}
