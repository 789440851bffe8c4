// The Win32 layer: what a Win32 program of this kind includes as <windows.h>.
#pragma once

#include "win32/base.h"
#include "win32/com.h"
#include "win32/window.h"
#include "win32/dialog.h"
#include "win32/gdi.h"
#include "win32/system.h"
