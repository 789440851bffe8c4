// D3DXAssembleShader from memory: any text assembles or fails with a code; what assembles
// passes the validator the devices use. A source in parts (include_parts.h) has its #include
// served from the other parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"
#include "include_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  const std::vector<std::string> parts = fuzz::SplitParts(std::string(reinterpret_cast<const char*>(data), size));
  fuzz::PartsInclude include(parts);
  HRESULT hr = parts.size() > 1 ? D3DXAssembleShader(parts[0].data(), UINT(parts[0].size()), nullptr, &include, 0,
                                                     &shader, &errors)
                                : D3DXAssembleShader(reinterpret_cast<const char*>(data), UINT(size), nullptr, nullptr,
                                                     0, &shader, &errors);
  if (errors) errors->Release();
  if (include.StillOpen() != 0) std::abort();  // an include opened and never closed
  if (SUCCEEDED(hr) != (shader != nullptr)) std::abort();
  if (shader) {
    std::string why;
    if (!d3d9::shader::Validate(static_cast<const DWORD*>(shader->GetBufferPointer()), shader->GetBufferSize() / 4,
                                nullptr, &why)) {
      std::fprintf(stderr, "validator: %s\n", why.c_str());
      std::abort();
    }
    shader->Release();
  }
  return 0;
}
