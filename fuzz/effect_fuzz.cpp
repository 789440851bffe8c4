// D3DXCreateEffect from memory over a device that only keeps state: any text compiles or
// fails with a code; an effect that compiles can be walked and run through its passes, and
// releasing it leaves nothing holding the device.
#include <cstdint>
#include <cstdlib>

#include "d3dx9effect.h"
#include "state_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* device = new effect_testing::StateDevice();
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCreateEffect(device, data, UINT(size), nullptr, nullptr, 0, nullptr, &effect, &errors);
  if (errors) errors->Release();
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
