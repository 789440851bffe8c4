// What the windowing half needs to show a cursor handle on screen.
#pragma once

#include <cstdint>
#include <vector>

#include "win32.h"

namespace win32::cursor {

// The IDC_* number (32512 for the arrow ...) of a system cursor or a copy of one; 0 for other
// cursors and for invalid handles. Lets the window map system cursors to the desktop's own.
int StandardId(HCURSOR cursor);

// The cursor's picture, top-down, as 0xAARRGGBB, with its hot spot. Pixels that would invert
// the screen show black. False for an invalid handle.
bool Picture(HCURSOR cursor, std::vector<uint32_t>* pixels, int* width, int* height, POINT* hotSpot);

}  // namespace win32::cursor
