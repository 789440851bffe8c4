// Whole-file reads for the loaders, the effect compiler and the tools.
#include "fileio.h"

#include <algorithm>

namespace d3dx9 {
namespace {

template <class Bytes>
HRESULT Read(LPCSTR path, Bytes& out, size_t limit, HRESULT cannotRead) {
  out.clear();
  if (!path || !*path) return cannotRead;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return cannotRead;
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{file};
  // A pipe would block or end early, a device (/dev/zero) would never end: files only.
  if (GetFileType(file) != FILE_TYPE_DISK) return cannotRead;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return cannotRead;
  const unsigned long long size = (static_cast<unsigned long long>(high) << 32) | low;
  if (size > limit) return E_OUTOFMEMORY;
  try {
    out.resize(size_t(size));
  } catch (...) {
    out.clear();
    return E_OUTOFMEMORY;
  }
  // What the size said and no more: a file that grows meanwhile is read as it was.
  size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(out.size() - done, size_t(1) << 30));
    if (!ReadFile(file, reinterpret_cast<char*>(out.data()) + done, want, &got, nullptr) || got == 0) {
      out.clear();
      return cannotRead;
    }
    done += got;
  }
  return S_OK;
}

}  // namespace

HRESULT ReadWholeFile(LPCSTR path, std::vector<unsigned char>& out, size_t limit, HRESULT cannotRead) {
  return Read(path, out, limit, cannotRead);
}

HRESULT ReadWholeFile(LPCSTR path, std::string& out, size_t limit, HRESULT cannotRead) {
  return Read(path, out, limit, cannotRead);
}

}  // namespace d3dx9
