// D3DXAssembleShader from memory: any text assembles or fails with a code; what assembles
// passes the validator the devices use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShader(reinterpret_cast<const char*>(data), UINT(size), nullptr, nullptr, 0, &shader, &errors);
  if (errors) errors->Release();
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
