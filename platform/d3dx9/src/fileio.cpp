// Whole-file reads for the loaders, through the Win32 layer's file functions so that paths
// mean what they mean to the rest of the program.
#include <algorithm>
#include <limits>

#include "mesh_internal.h"
#include "win32.h"

namespace d3dx9 {

HRESULT ReadWholeFile(LPCSTR path, std::vector<unsigned char>& out, size_t limit, HRESULT notFound) {
  out.clear();
  if (!path || !*path) return notFound;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return notFound;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && high == 0 && GetLastError() != NO_ERROR) {
    CloseHandle(file);
    return notFound;
  }
  unsigned long long size = (static_cast<unsigned long long>(high) << 32) | low;
  if (size > limit) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = D3D_OK;
  try {
    out.resize(size_t(size));
  } catch (...) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    DWORD want = DWORD(std::min<size_t>(out.size() - done, 1u << 30));
    if (!ReadFile(file, out.data() + done, want, &got, nullptr) || got == 0) {
      hr = notFound;
      break;
    }
    done += got;
  }
  CloseHandle(file);
  if (FAILED(hr)) out.clear();
  return hr;
}

}  // namespace d3dx9
