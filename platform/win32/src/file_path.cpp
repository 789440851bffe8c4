// Path names: separators, drive prefixes, full paths, the current folder and the executable.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_path.h"
#include "win32.h"

namespace win32::file {

// Turns program path names into file system ones and answers queries about full paths, the current
// folder and the running executable. Names coming in pass through ToNativePath first, and results
// go back with "/" separators and no drive letter. Failures set the last error and return 0 or
// FALSE. Full paths and the current folder go out under CopyOut's length rules, while
// GetModuleFileNameA cuts a long name short instead.
std::string ToNativePath(const char* name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // There is one root here, so "C:\x" is "/x" and a drive-relative "C:x" is "x".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // A bare "C:" would leave an empty name, so it becomes the root.
    path = path.size() == 2 ? std::string("/") : path.substr(2);
  }
  return path;
}

DWORD ErrorFromErrno(int error, const std::string& nativePath) {
  switch (error) {
    case ENOENT: {
      // The platform tells a missing file from a missing folder on the way to it.
      std::string::size_type slash = nativePath.find_last_of('/');
      // With no slash, or only the leading one, the parent is the current folder or the root, so
      // the file itself counts as missing.
      if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
      struct stat st{};
      std::string parent = nativePath.substr(0, slash);
      // For "/a/b/c.txt" this checks "/a/b": if that is a folder only the file is missing,
      // otherwise the path is.
      if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
      return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    default:
      return ERROR_ACCESS_DENIED;
  }
}

namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means the buffer is too small, so it doubles and tries again; other failures give an
  // empty string, which callers test for.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// Copies `text` with the platform's length rules: the length without terminator when it fits,
// else the size needed with it (and the buffer untouched).
DWORD CopyOut(const std::string& text, DWORD bufferLength, LPSTR buffer) {
  // "/tmp" needs 5: a buffer of 5 is filled and 4 returned, a buffer of 4 is left alone and 5
  // returned.
  DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (buffer == nullptr || bufferLength < needed) return needed;
  std::memcpy(buffer, text.c_str(), needed);
  return needed - 1;
}

}  // namespace

}  // namespace win32::file

using win32::file::ToNativePath;

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (fileName[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = ToNativePath(fileName);
  // Splitting drops empty parts, so a trailing separator has to be remembered here and put back at
  // the end.
  bool endsInSeparator = path.back() == '/';
  if (path[0] != '/') {
    std::string cwd = win32::file::CurrentDirectory();
    if (cwd.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    // A current folder of "/" gives "//x", which is harmless because empty parts are skipped
    // below.
    path = cwd + "/" + path;
  }

  // Resolve "." and ".." by name, as the platform does, without asking the file system.
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root stays at the root: "/../a/./b/../c" ends as "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty() || endsInSeparator) full += "/";

  DWORD result = win32::file::CopyOut(full, bufferLength, buffer);
  // A null buffer with a large length also passes the first test, so the pointer is checked too. A
  // result ending in "/" has no file part.
  if (result < bufferLength && buffer != nullptr && filePart != nullptr && full.back() != '/') {
    *filePart = buffer + full.find_last_of('/') + 1;
  }
  return result;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string cwd = win32::file::CurrentDirectory();
  if (cwd.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return win32::file::CopyOut(cwd, bufferLength, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = ToNativePath(path);
  if (chdir(native.c_str()) != 0) {
    // ENOENT skips the parent check in ErrorFromErrno, so a missing parent folder is also reported
    // as file not found.
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                 : win32::file::ErrorFromErrno(errno, native));
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // readlink writes no terminator, so only the returned length tells where the name ends.
  std::vector<char> path(PATH_MAX + 1);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // This must come before the copy below, where size - 1 would wrap around for 0.
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD count = static_cast<DWORD>(length);
  // The terminator needs room too, so a 10-character path with size 10 is cut to 9 characters and
  // 10 is returned.
  if (count >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), count);
  buffer[count] = '\0';
  SetLastError(ERROR_SUCCESS);
  return count;
}
