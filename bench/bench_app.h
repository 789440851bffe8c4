// The real scene on the real shell, headless, on a chosen device type: what the benchmarks and
// the steady-state allocation test run. Nothing here changes what the scene draws; it only picks
// the device the shell creates and drives the shell's own frame.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "d3dx9.h"
#include "main.h"
#include "timer.h"

namespace bench {

inline const char* DeviceName(D3DDEVTYPE type) { return type == D3DDEVTYPE_HAL ? "HAL" : "REF"; }

// Shadowmap.fx is opened from the working directory and the models are found from there, as
// when the program runs from its media folder.
inline bool EnterMediaFolder() {
  if (access("shadowmap.fx", R_OK) == 0) return true;
#ifdef SHADOWMAP_SOURCE_DIR
  const std::string media = std::string(SHADOWMAP_SOURCE_DIR) + "/media";
  if (chdir(media.c_str()) == 0 && access("shadowmap.fx", R_OK) == 0) return true;
#endif
  return false;
}

class BenchApp : public CShadowMapApp {
 public:
  // When set, the enumeration keeps only this device type, so the shell's own start-up choice
  // creates it directly (no second creation to switch).
  D3DDEVTYPE onlyType = static_cast<D3DDEVTYPE>(0);

  HRESULT AcceptDevice(D3DCAPS9* caps, DWORD flags, D3DFORMAT backBufferFormat) override {
    if (onlyType != 0 && caps->DeviceType != onlyType) return E_FAIL;
    return CShadowMapApp::AcceptDevice(caps, flags, backBufferFormat);
  }

  // The device type of the device the shell holds now.
  D3DDEVTYPE CurrentType() const { return settings.DevType(); }

  // True when the machine offers `type` to this scene (the enumeration accepted it).
  bool Offers(D3DDEVTYPE type) const {
    if (!direct3d) return false;
    D3DCAPS9 caps{};
    return SUCCEEDED(direct3d->GetDeviceCaps(D3DADAPTER_DEFAULT, type, &caps));
  }

  // Re-creates the device as the settings dialog does when the user picks another device type
  // (release, then the shell's own creation with every hook). False when the type is not to be
  // had or its creation fell back to the other one.
  bool SwitchTo(D3DDEVTYPE type) {
    if (device && CurrentType() == type) return true;
    if (!FindBestWindowedMode(type == D3DDEVTYPE_HAL, type == D3DDEVTYPE_REF)) return false;
    windowed = true;
    ReleaseDevice();
    if (FAILED(InitDevice())) return false;
    return device && CurrentType() == type;
  }
};

}  // namespace bench
