// Turning a Windows cursor into the device's own cursor image for fullscreen use.
#pragma once

#include "d3d9.h"

// Converts `cursor` (monochrome or colour) into a 32-bit image with alpha and hands it to the
// device with the cursor's hot spot; `addMark` stamps a small grey mark into the top-left corner.
HRESULT SetDeviceCursor(IDirect3DDevice9* device, HCURSOR cursor, bool addMark);
