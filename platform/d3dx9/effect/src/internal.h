// Shared internals of the effect library.
#pragma once

#include <string>
#include <vector>

#include "d3dx9effect.h"
#include "d3dx9shader.h"

namespace d3dx9 {

// D3DXERR_INVALIDDATA (declared with the mesh functions).
constexpr HRESULT kInvalidData = MAKE_HRESULT(1, 0x876, 2905);

// A new ID3DXBuffer holding `bytes` (null when allocation fails).
ID3DXBuffer* MakeBuffer(const void* bytes, size_t size);
// The error text as a buffer (terminated), or null for empty text.
ID3DXBuffer* MakeTextBuffer(const std::string& text);
// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string& out);
// Builds the include reader from an ID3DXInclude (or the file system when null).
std::string DirectoryOf(const std::string& path);

}  // namespace d3dx9
