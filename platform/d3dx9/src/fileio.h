// The one way D3DX and its tools read a file from outside: whole, bounded, regular files only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win32.h"

namespace d3dx9 {

// Reads the whole of `path` (through the Win32 layer, so that names mean what they mean to the
// rest of the program) into `out`. S_OK; `cannotRead` when the name is empty, missing or
// unreadable, names a folder, a device or a pipe (nothing that is not a file on disk is read:
// it could block or never end), or the read fails; E_OUTOFMEMORY when the file holds more
// than `limit` bytes. `out` is empty after a failure.
HRESULT ReadWholeFile(LPCSTR path, std::vector<unsigned char>& out, size_t limit, HRESULT cannotRead);
HRESULT ReadWholeFile(LPCSTR path, std::string& out, size_t limit, HRESULT cannotRead);

// The bounds of the readers: models and pictures, and effect sources with their includes.
constexpr size_t kMaxDataFileBytes = size_t(256) << 20;
constexpr size_t kMaxEffectFileBytes = size_t(16) << 20;

}  // namespace d3dx9
