// D3DXCompileShader from memory. The first line of the input is "<profile> <entry>", the rest
// the source; compiled bytecode must pass the validator the devices use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string::npos || eol > 64) return 0;
  std::string head = input.substr(0, eol);
  size_t space = head.find(' ');
  if (space == std::string::npos) return 0;
  std::string profile = head.substr(0, space), entry = head.substr(space + 1);
  std::string source = input.substr(eol + 1);
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  ID3DXConstantTable* constants = nullptr;
  HRESULT hr = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, entry.c_str(), profile.c_str(), 0,
                                 &shader, &errors, &constants);
  if (errors) errors->Release();
  if (SUCCEEDED(hr) != (shader != nullptr)) std::abort();
  if (shader) {
    UINT bytes = 0;
    std::string why;
    if (!d3d9::shader::Validate(static_cast<const DWORD*>(shader->GetBufferPointer()),
                                shader->GetBufferSize() / 4, &bytes, &why)) {
      // The compiler wrote bytecode that no device accepts.
      std::fprintf(stderr, "validator: %s\n", why.c_str());
      std::abort();
    }
    shader->Release();
  }
  if (constants) constants->Release();
  return 0;
}
