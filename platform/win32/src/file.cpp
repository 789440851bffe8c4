// File handles over POSIX descriptors, with the platform's sharing rules kept between the
// handles of this process.
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_path.h"
#include "win32.h"
#include "win32/testing_gdi.h"

namespace win32::file {
namespace {

// Win32 file calls run here on POSIX descriptors: opening checks the request, compares it with
// handles already open on the same device and inode, opens a descriptor and records it in a map
// under a fresh number. Later calls take the single mutex, look that number up and work on the
// recorded descriptor, so a number absent from the map ends in ERROR_INVALID_HANDLE. Deleting by
// name consults the same map for share modes, while querying attributes by name uses neither map
// nor mutex. Since several results double as error values, some calls also set the last error to
// success.
struct OpenFile {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  DWORD share = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool deleteOnClose = false;
  std::string path;
};

// Not recursive: SharingAllows, Find and Files rely on the caller holding it and must not lock it
// themselves.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}

// Handles are numbers, never pointers: a stale handle finds nothing instead of freed memory.
std::map<uintptr_t, OpenFile>& Files() {
  static std::map<uintptr_t, OpenFile> files;
  return files;
}
// Read and advanced under Lock(). Successful opens get 0x40000, 0x40004, 0x40008 and so on;
// closing a handle does not give its number back.
uintptr_t nextHandle = 0x40000;

// Only the generic bits count. An access of 0 makes both Reads and Writes false, which leads
// CreateFileA to a descriptor without data access.
bool Reads(DWORD access) { return (access & (GENERIC_READ | GENERIC_ALL)) != 0; }
bool Writes(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

// Whether a new handle with `read`/`write` access and `share` mode may join the open ones.
bool SharingAllows(dev_t device, ino_t inode, bool read, bool write, DWORD share) {
  for (const auto& [handle, f] : Files()) {
    // Device and inode identify the file, so two names for it, such as hard links, still meet the
    // same sharing rules.
    if (f.device != device || f.inode != inode) continue;
    // The test runs both ways: the earlier handle must share what the new one wants, and the new
    // one must share what the earlier one holds. A reader opened with FILE_SHARE_READ turns away a
    // writer here; a second reader with share mode 0 passes this line and fails the next.
    if ((read && !(f.share & FILE_SHARE_READ)) || (write && !(f.share & FILE_SHARE_WRITE))) return false;
    if ((f.canRead && !(share & FILE_SHARE_READ)) || (f.canWrite && !(share & FILE_SHARE_WRITE))) return false;
  }
  return true;
}

// The pointer leads into the map entry and is good only while Lock() is held, because CloseHandle
// on another thread may erase it.
OpenFile* Find(HANDLE handle) {
  auto it = Files().find(reinterpret_cast<uintptr_t>(handle));
  return it == Files().end() ? nullptr : &it->second;
}

}  // namespace
}  // namespace win32::file

using namespace win32::file;

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
  // Overlapped access is refused because reads and writes here finish before they return.
  // Truncating needs write access, so TRUNCATE_EXISTING without it is refused before the file is
  // touched.
  if (fileName == nullptr || templateFile != nullptr || (flagsAndAttributes & FILE_FLAG_OVERLAPPED) ||
      creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !Writes(access))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (fileName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = ToNativePath(fileName);
  bool read = Reads(access), write = Writes(access);

  std::lock_guard<std::mutex> lock(Lock());
  struct stat st{};
  // A failed stat is not an error yet: the open below either creates the file or reports its own
  // errno.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);  // a folder does not open as a file
      return INVALID_HANDLE_VALUE;
    }
    if (creation == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // Before opening, so that a refused CREATE_ALWAYS does not truncate someone else's file.
    if (!SharingAllows(st.st_dev, st.st_ino, read, write, shareMode)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }

  // Non-blocking while opening, so that a named pipe without a writer cannot hang the caller.
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (read && write) flags |= O_RDWR;
  else if (write) flags |= O_WRONLY;
  else if (read) flags |= O_RDONLY;
  else flags |= O_PATH;  // no data access: size and attributes only
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: break;
  }
  // O_PATH gives no access to the data, so creation and truncation flags are dropped; such an open
  // leaves the contents alone even under CREATE_ALWAYS.
  if (flags & O_PATH) flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
  // Matters only when the file is created, and the process umask still applies: 0666 under umask
  // 022 becomes 0644.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  // Asked again through the descriptor, because a new file had no stat result and the name may
  // have changed meaning since. The identity stored below must be that of the file really opened.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Ordinary files go back to blocking mode. A pipe keeps O_NONBLOCK, so an empty one with a
  // writer fails the read instead of waiting with the mutex held; O_PATH descriptors do not accept
  // F_SETFL.
  if (!S_ISFIFO(st.st_mode) && !(flags & O_PATH)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  OpenFile file;
  file.fd = fd;
  file.canRead = read;
  file.canWrite = write;
  file.share = shareMode;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  file.path = path;
  uintptr_t handle = nextHandle;
  nextHandle += 4;
  Files().emplace(handle, file);
  // The platform reports an existing file that OPEN_ALWAYS / CREATE_ALWAYS met.
  SetLastError(existed && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                 : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close(file->fd);
  // The path lives in the map entry, so the erase comes last: it destroys the object that file
  // points to.
  if (file->deleteOnClose) unlink(file->path.c_str());
  Files().erase(reinterpret_cast<uintptr_t>(handle));
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  // Cleared before any check, so a refused call reports 0 bytes.
  if (bytesRead) *bytesRead = 0;
  // Held for the whole transfer: another thread can neither close the entry midway nor mix its own
  // reads into this one.
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr || (buffer == nullptr && bytesToRead > 0)) {
    SetLastError(overlapped ? ERROR_INVALID_PARAMETER : ERROR_NOACCESS);
    return FALSE;
  }
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  // A short read is not taken as the end; only 0 is. Asking for 100 bytes of a 30-byte file reads
  // 30, then 0, and returns TRUE with 30. A request for 0 bytes skips the loop and succeeds even
  // with a null buffer.
  while (total < bytesToRead) {
    ssize_t n = read(file->fd, static_cast<char*>(buffer) + total, bytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ErrorFromErrno(errno, file->path));
      // The bytes already delivered are reported along with the failure, since the file position
      // has moved past them.
      if (bytesRead) *bytesRead = total;
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr || (buffer == nullptr && bytesToWrite > 0)) {
    SetLastError(overlapped ? ERROR_INVALID_PARAMETER : ERROR_NOACCESS);
    return FALSE;
  }
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < bytesToWrite) {
    ssize_t n = write(file->fd, static_cast<const char*>(buffer) + total, bytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    // Unlike in ReadFile, 0 counts as a failure: the loop makes no progress on it and would
    // otherwise spin.
    if (n <= 0) {
      SetLastError(n < 0 ? ErrorFromErrno(errno, file->path) : ERROR_ACCESS_DENIED);
      if (bytesWritten) *bytesWritten = total;
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  struct stat st{};
  if (file == nullptr || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A 5 GiB file is 0x140000000 bytes: the high part is 1 and the returned low part 0x40000000.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // A caller of a 4 GiB file tells the size from a failure by the error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD GetFileType(HANDLE handle) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  struct stat st{};
  if (file == nullptr || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is both an answer and the failure value, so the last error tells them apart.
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;  // a block device: not a file of data to read whole
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part the two halves form one signed 64-bit distance: high -1 and low -16 give -16,
  // while high 0 and low -16 give 4294967280. The unsigned casts stop the low half's sign from
  // spilling into the high one. Without it, distance is signed by itself.
  int64_t offset = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : static_cast<int64_t>(distance);
  // The end is found by moving there, so the position is put back before any check can fail.
  off_t here = lseek(file->fd, 0, SEEK_CUR);
  off_t end = lseek(file->fd, 0, SEEK_END);
  lseek(file->fd, here, SEEK_SET);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? here : end;
  // Tested by hand to give a negative target its own error. A target past the end is allowed.
  if (base + offset < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t result = lseek(file->fd, static_cast<off_t>(base + offset), SEEK_SET);
  if (result < 0) {
    SetLastError(ErrorFromErrno(errno, file->path));
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t position = static_cast<uint64_t>(result);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(fileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = ToNativePath(fileName);
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else if (access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  std::string::size_type slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // ".config" is hidden, while "." and ".." are not.
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetLastError(fileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ToNativePath(fileName);
  std::lock_guard<std::mutex> lock(Lock());
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // One handle without FILE_SHARE_DELETE is enough to refuse, whichever name it was opened by. The
  // lock is kept through the unlink, so CreateFileA cannot add a handle in between.
  for (const auto& [handle, f] : Files()) {
    if (f.device == st.st_dev && f.inode == st.st_ino && !(f.share & FILE_SHARE_DELETE)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  return TRUE;
}

int win32::testing::LiveFileHandles() {
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<int>(Files().size());
}
