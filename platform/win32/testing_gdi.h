// What tests control in GDI, cursors, the registry and files. The system never includes this.
#pragma once

#include <string>

#include "win32.h"

namespace win32::testing {

// The logical dots per inch that GetDeviceCaps reports for LOGPIXELSX and LOGPIXELSY (96 by
// default; 0 restores the default).
void SetLogicalDpi(int dpi);

// Puts the registry's store in `folder` (created when missing) instead of the user's
// configuration folder; an empty text restores the default. Tests use a temporary folder.
void SetRegistryFolder(const std::string& folder);
// The folder the registry's store is in now (may not exist yet).
std::string RegistryFolder();

// Live objects, for leak checks: GDI objects made by the program (stock objects and shared
// cursors are not counted), device contexts (memory and window ones), cursors and icons,
// open registry keys and open file handles.
int LiveGdiObjects();
int LiveDeviceContexts();
int LiveCursors();
int LiveRegistryKeys();
int LiveFileHandles();

// The installed family a font resolved to (empty for an invalid handle).
std::string FontFamily(HFONT font);

}  // namespace win32::testing
