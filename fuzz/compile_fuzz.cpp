// D3DXCompileShader from memory. The first line of the input is "<profile> <entry>", the rest
// the source; compiled bytecode must pass the validator the devices use. A source in parts
// (include_parts.h) has its #include served from the other parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"
#include "include_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string::npos || eol > 64) return 0;
  std::string head = input.substr(0, eol);
  size_t space = head.find(' ');
  if (space == std::string::npos) return 0;
  std::string profile = head.substr(0, space), entry = head.substr(space + 1);
  const std::vector<std::string> parts = fuzz::SplitParts(input.substr(eol + 1));
  const std::string& source = parts[0];
  fuzz::PartsInclude include(parts);
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  ID3DXConstantTable* constants = nullptr;
  HRESULT hr = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, parts.size() > 1 ? &include : nullptr,
                                 entry.c_str(), profile.c_str(), 0, &shader, &errors, &constants);
  if (errors) errors->Release();
  if (include.StillOpen() != 0) std::abort();  // an include opened and never closed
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
