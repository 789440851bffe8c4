// Path helpers shared by the file functions and the registry store.
#pragma once

#include <string>

#include "win32/base.h"

namespace win32::file {

// A name as the program gives it ("\" or "/" separators, maybe a drive prefix) to the form the
// file system takes: "/" separators, a drive prefix "C:" naming the root.
std::string ToNativePath(const char* name);

// The platform error for a failed system call on `nativePath` (errno in `error`).
DWORD ErrorFromErrno(int error, const std::string& nativePath);

}  // namespace win32::file
