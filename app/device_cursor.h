// A Windows cursor turned into the device's own cursor image, for fullscreen use.
#pragma once

#include "win32.h"
#include "d3d9.h"

// Converts the cursor to a 32-bit image with alpha and gives it to the device with the cursor's
// hot spot; `addMark` stamps a small grey mark into the top-left corner. S_OK when the device
// accepted the image; otherwise E_FAIL or the failing result.
HRESULT SetDeviceCursor(IDirect3DDevice9* device, HCURSOR cursor, bool addMark);
