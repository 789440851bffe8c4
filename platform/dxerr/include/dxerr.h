// The DirectX error library: tracing a failed call to the debugger output.
#pragma once

#include "win32.h"

// Writes "file(line): message hr=0x........" to the debug output and returns hr unchanged.
// popMessageBox is accepted for the platform's signature; no box is shown.
HRESULT WINAPI DXTraceA(const char* file, DWORD line, HRESULT hr, const char* message, BOOL popMessageBox);
#define DXTrace DXTraceA

// The name of a result code ("E_FAIL", "D3DERR_INVALIDCALL" ...), or "Unknown" when not known.
const char* WINAPI DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA

#define DXTRACE_ERR(str, hr) DXTrace(__FILE__, (DWORD)__LINE__, hr, str, FALSE)
#define DXTRACE_ERR_MSGBOX(str, hr) DXTrace(__FILE__, (DWORD)__LINE__, hr, str, TRUE)
#define DXTRACE_MSG(str) DXTrace(__FILE__, (DWORD)__LINE__, 0, str, FALSE)
