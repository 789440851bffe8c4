// What tests control in the Win32 layer. The system never includes this header.
#pragma once

#include "win32/testing_clock.h"
#include "win32/testing_window.h"
#include "win32/testing_gdi.h"
