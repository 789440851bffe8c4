// Media search over the layer's files and registry.
#include "media.h"

namespace {

const char kSdkKey[] = "Software\\Microsoft\\DirectX SDK";
const char kSdkValue[] = "DX9SDK Samples Path";
const char kMediaSuffix[] = "\\Media\\";

// Found means readable under the terms the loaders will use; a folder does not count.
bool Opens(const char* path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS this call refuses directories. Sharing only reads also
  // makes it fail while another handle has the file open for writing.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Bounded copy that always leaves the buffer terminated.
void CopyCut(char* out, int outSize, const char* text) {
  // outSize must be at least 1; both public functions check that first.
  lstrcpynA(out, text, outSize);
  out[outSize - 1] = '\0';
}

}  // namespace

HRESULT GetSdkMediaFolder(char* outPath, int outSize) {
  if (outPath == nullptr || outSize < 1) return E_INVALIDARG;
  outPath[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSdkKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return E_FAIL;
  DWORD size = static_cast<DWORD>(outSize);
  LSTATUS status = RegQueryValueExA(key, kSdkValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(outPath), &size);
  // Registry strings need not be stored with a terminator, so a value that fills the buffer is
  // closed here.
  outPath[outSize - 1] = '\0';
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return E_FAIL;
  // The >= leaves room for the terminator: a 6-character path plus the 7-character suffix needs
  // outSize 14 or more.
  if (lstrlenA(outPath) + lstrlenA(kMediaSuffix) >= outSize) return E_INVALIDARG;
  lstrcatA(outPath, kMediaSuffix);
  return S_OK;
}

HRESULT FindMediaFile(char* outPath, int outSize, const char* fileName) {
  if (fileName == nullptr || outPath == nullptr || outSize < 1) return E_INVALIDARG;
  char namePart[MAX_PATH];
  outPath[0] = '\0';
  namePart[0] = '\0';

  LPSTR namePointer = nullptr;
  DWORD length = GetFullPathNameA(fileName, static_cast<DWORD>(outSize), outPath, &namePointer);
  // On success the length excludes the terminator; when the buffer is too small it is the size
  // required. Both readings make >= the right test.
  if (length == 0 || length >= static_cast<DWORD>(outSize)) return E_FAIL;
  // namePointer points into outPath, which the registry lookup overwrites later, so the name is
  // copied out now.
  if (namePointer != nullptr) lstrcpynA(namePart, namePointer, MAX_PATH);

  // outPath already holds the full path here, whereas the next hit returns the bare name, relative
  // to the current folder.
  if (Opens(outPath)) return S_OK;

  if (Opens(namePart)) {
    CopyCut(outPath, outSize, namePart);
    return S_OK;
  }

  HRESULT hr = GetSdkMediaFolder(outPath, outSize);
  if (FAILED(hr)) return hr;
  if (lstrlenA(outPath) + lstrlenA(namePart) >= outSize) return E_INVALIDARG;
  lstrcatA(outPath, namePart);
  if (Opens(outPath)) return S_OK;

  // Replaces the last path tried with the caller's own name, cut to fit.
  CopyCut(outPath, outSize, fileName);
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
