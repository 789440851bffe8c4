// A window and windowed present parameters: what every test that makes a real device starts from.
#pragma once

#include "d3d9.h"
#include "win32.h"

namespace testsupport {

// A plain top-level window whose client area has the given size.
inline HWND MakeWindow(int clientWidth, int clientHeight, const char* title = "test") {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "shadowmap test window";
    RegisterClassA(&wc);
    registered = true;
  }
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowA("shadowmap test window", title, WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                       r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

// Windowed X8R8G8B8 parameters, one back buffer, no waiting for the screen; an automatic
// depth-stencil surface when `depth` names a format.
inline D3DPRESENT_PARAMETERS WindowedParameters(HWND window, UINT width, UINT height,
                                                D3DFORMAT depth = D3DFMT_UNKNOWN) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
  pp.AutoDepthStencilFormat = depth;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

}  // namespace testsupport
