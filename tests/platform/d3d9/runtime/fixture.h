// A window and a reference device on it, for the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "win32.h"

namespace d3d9test {

inline HWND MakeWindow(int clientWidth, int clientHeight) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "d3d9 test window";
    RegisterClassA(&wc);
    registered = true;
  }
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowA("d3d9 test window", "d3d9 test", WS_OVERLAPPEDWINDOW, 0, 0,
                       r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

inline D3DPRESENT_PARAMETERS Windowed(HWND window, UINT w, UINT h, bool depth = true) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = MakeWindow(64, 48);
    ASSERT_NE(window, nullptr);
    pp = Windowed(window, 64, 48);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    d3d9::testing::ResetTestingState();
  }
  // Releases the device here (instead of in TearDown) and returns what remained.
  ULONG ReleaseDevice() {
    ULONG left = device->Release();
    device = nullptr;
    return left;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  IDirect3DDevice9* device = nullptr;
};

}  // namespace d3d9test
