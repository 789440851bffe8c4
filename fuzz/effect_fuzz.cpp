// D3DXCreateEffect from memory over a device that only keeps state: any text compiles or
// fails with a code; an effect that compiles can be walked and run through its passes, and
// releasing it leaves nothing holding the device. An input in parts (include_parts.h) compiles
// its first part with #include served from the others; every include opened is closed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "d3dx9effect.h"
#include "include_parts.h"
#include "state_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* device = new effect_testing::StateDevice();
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  const std::vector<std::string> parts = fuzz::SplitParts(std::string(reinterpret_cast<const char*>(data), size));
  fuzz::PartsInclude include(parts);
  HRESULT hr = parts.size() > 1 ? D3DXCreateEffect(device, parts[0].data(), UINT(parts[0].size()), nullptr, &include, 0,
                                                   nullptr, &effect, &errors)
                                : D3DXCreateEffect(device, data, UINT(size), nullptr, nullptr, 0, nullptr, &effect, &errors);
  if (errors) errors->Release();
  if (include.StillOpen() != 0) std::abort();  // an include opened and never closed
  if (SUCCEEDED(hr) != (effect != nullptr)) std::abort();
  if (effect) {
    D3DXEFFECT_DESC desc{};
    if (SUCCEEDED(effect->GetDesc(&desc))) {
      for (UINT i = 0; i < desc.Parameters && i < 64; ++i) {
        D3DXHANDLE p = effect->GetParameter(nullptr, i);
        D3DXPARAMETER_DESC pd{};
        if (p && SUCCEEDED(effect->GetParameterDesc(p, &pd))) {
          float values[16] = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
          effect->SetFloatArray(p, values, 16);
          effect->GetParameterByName(nullptr, pd.Name);
        }
      }
      for (UINT t = 0; t < desc.Techniques && t < 8; ++t) {
        D3DXHANDLE tech = effect->GetTechnique(t);
        if (!tech || FAILED(effect->SetTechnique(tech))) continue;
        UINT passes = 0;
        if (FAILED(effect->Begin(&passes, 0))) continue;
        for (UINT p = 0; p < passes && p < 8; ++p) {
          if (SUCCEEDED(effect->BeginPass(p))) {
            effect->CommitChanges();
            effect->EndPass();
          }
        }
        effect->End();
      }
    }
    effect->Release();
  }
  device->Clear();
  if (device->Release() != 0) std::abort();  // the effect left something holding the device
  return 0;
}
