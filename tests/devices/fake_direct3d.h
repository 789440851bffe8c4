// A Direct3D object whose adapters, modes, caps and format answers are chosen by the test.
// CreateDevice is handed to a real Direct3D object when one is given (with the device type the
// test maps it to), so that a test can offer a "hardware" device that is really the reference one.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d3d9.h"

namespace fake {

struct Adapter {
  std::string description = "Fake adapter";
  D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;         // answered for the format each mode names
  std::map<D3DDEVTYPE, D3DCAPS9> caps;       // device types without an entry fail GetDeviceCaps
};

// Caps that accept every vertex-processing kind and every present interval.
inline D3DCAPS9 FullCaps(D3DDEVTYPE type) {
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.DeviceType = type;
  caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
  caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                               D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
  caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
  return caps;
}

class Direct3D : public win32::RefCounted<IDirect3D9> {
 public:
  std::vector<Adapter> adapters;
  // Answers of the checks; all succeed unless the test says otherwise.
  std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapterFormat, D3DFORMAT backBuffer, BOOL windowed)> deviceType;
  std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapterFormat, D3DFORMAT depth)> depthFormat;
  std::function<bool(UINT, D3DDEVTYPE, D3DFORMAT adapterFormat, D3DFORMAT backBuffer, D3DFORMAT depth)> depthMatch;
  // Returns the number of quality levels, or 0 to fail the check.
  std::function<DWORD(UINT, D3DDEVTYPE, D3DFORMAT surface, BOOL windowed, D3DMULTISAMPLE_TYPE)> multisample;

  // Device creation: handed to `real` with the mapped device type, else D3DERR_NOTAVAILABLE.
  IDirect3D9* real = nullptr;
  std::map<D3DDEVTYPE, D3DDEVTYPE> createAs;
  std::vector<D3DDEVTYPE> createdTypes;
  int multisampleChecks = 0;

  static Direct3D* Make() { return new Direct3D(); }

  HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
    if (adapter >= adapters.size() || !identifier) return D3DERR_INVALIDCALL;
    std::memset(identifier, 0, sizeof(*identifier));
    std::strncpy(identifier->Description, adapters[adapter].description.c_str(), sizeof(identifier->Description) - 1);
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    if (adapter >= adapters.size()) return 0;
    return static_cast<UINT>(ModesOf(adapter, format).size());
  }
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override {
    if (adapter >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
    auto modes = ModesOf(adapter, format);
    if (index >= modes.size()) return D3DERR_INVALIDCALL;
    *mode = modes[index];
    return D3D_OK;
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter >= adapters.size() || !mode) return D3DERR_INVALIDCALL;
    *mode = adapters[adapter].desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBuffer,
                          BOOL windowed) override {
    if (deviceType && !deviceType(adapter, type, adapterFormat, backBuffer, windowed)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE,
                            D3DFORMAT format) override {
    if (usage == D3DUSAGE_DEPTHSTENCIL && depthFormat && !depthFormat(adapter, type, adapterFormat, format))
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multisampleType, DWORD* qualities) override {
    ++multisampleChecks;
    DWORD levels = multisample ? multisample(adapter, type, surface, windowed, multisampleType)
                               : (multisampleType == D3DMULTISAMPLE_NONE ? 1u : 0u);
    if (levels == 0) return D3DERR_NOTAVAILABLE;
    if (qualities) *qualities = levels;
    return D3D_OK;
  }
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT target,
                                 D3DFORMAT depth) override {
    if (depthMatch && !depthMatch(adapter, type, adapterFormat, target, depth)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (adapter >= adapters.size() || !caps) return D3DERR_INVALIDCALL;
    auto found = adapters[adapter].caps.find(type);
    if (found == adapters[adapter].caps.end()) return D3DERR_NOTAVAILABLE;
    *caps = found->second;
    return D3D_OK;
  }
  HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT CreateDevice(UINT, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override {
    createdTypes.push_back(type);
    if (!real) return D3DERR_NOTAVAILABLE;
    auto mapped = createAs.find(type);
    // The real runtime's first adapter stands in for every fake one.
    return real->CreateDevice(0, mapped == createAs.end() ? type : mapped->second, focus, flags, params,
                              device);
  }

 private:
  std::vector<D3DDISPLAYMODE> ModesOf(UINT adapter, D3DFORMAT format) const {
    std::vector<D3DDISPLAYMODE> result;
    for (const auto& m : adapters[adapter].modes)
      if (FormatOfList(m) == format) result.push_back(m);
    return result;
  }
  // A mode answers for the list of its own format; a test lists an odd format under another one
  // by giving it a `listedAs` entry.
  D3DFORMAT FormatOfList(const D3DDISPLAYMODE& m) const {
    auto found = listedAs.find(m.Format);
    return found == listedAs.end() ? m.Format : found->second;
  }

 public:
  std::map<D3DFORMAT, D3DFORMAT> listedAs;
};

}  // namespace fake
