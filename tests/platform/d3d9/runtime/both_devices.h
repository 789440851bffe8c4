// A window and a device of each type on it: the runtime's rules hold on the reference device
// and on the OpenGL device alike (the latter skipped where no context can be made).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/src/caps.h"
#include "d3d9/testing.h"
#include "fixture.h"
#include "win32.h"
#include "win32/host.h"

namespace d3d9test {

// Gives a parameterised suite a fresh window and device per test, and helpers that read rendered
// pixels back. SetUp creates the Direct3D object, window and device in that order, skipping the
// HAL case when its caps can't be had; TearDown releases them. BackBufferPixel goes through Pixel,
// which copies the target into system memory.
class BothDevices : public ::testing::TestWithParam<D3DDEVTYPE> {
 protected:
  void SetUp() override {
    d3d9::UseRealHalForTesting();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    if (type() == D3DDEVTYPE_HAL && FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps)))
      GTEST_SKIP() << "no OpenGL context on this machine";
    window = MakeWindow(64, 48);
    ASSERT_NE(window, nullptr);
    pp = Windowed(window, 64, 48);
    ASSERT_EQ(d3d->CreateDevice(0, type(), window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
  }
  // GoogleTest calls this after a skipped or failed SetUp too, when device and window may still be
  // null.
  void TearDown() override {
    testsupport::ReleaseDeviceAndWindow(device, d3d, window);
    for (HWND w : extraWindows) DestroyWindow(w);
  }
  D3DDEVTYPE type() const { return GetParam(); }

  // The pixel of a render target (0xAARRGGBB) as the device holds it.
  DWORD Pixel(IDirect3DSurface9* rt, UINT x, UINT y) {
    D3DSURFACE_DESC desc{};
    rt->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData wants a system-memory surface of the target's own size and format.
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                   &copy, nullptr)))
      return 0xdeadbeef;
    DWORD value = 0xdeadbeef;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(device->GetRenderTargetData(rt, copy)) && SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      // Pitch counts bytes, so the row is found on a BYTE pointer before x indexes DWORDs. This
      // needs a 4-byte format and x, y inside the surface, which is not checked.
      value = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x];
      copy->UnlockRect();
    }
    copy->Release();
    return value;
  }
  DWORD BackBufferPixel(UINT x, UINT y) {
    IDirect3DSurface9* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return 0xdeadbeef;
    DWORD v = Pixel(back, x, y);
    back->Release();
    return v;
  }
  HWND ExtraWindow(int w, int h) {
    HWND hwnd = MakeWindow(w, h);
    extraWindows.push_back(hwnd);
    return hwnd;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  std::vector<HWND> extraWindows;
  D3DPRESENT_PARAMETERS pp{};
  IDirect3DDevice9* device = nullptr;
};

inline std::string DeviceName(const ::testing::TestParamInfo<D3DDEVTYPE>& info) {
  return info.param == D3DDEVTYPE_HAL ? "Hal" : "Ref";
}

// The instantiation prefix is empty, so use this once per suite.
#define D3D9TEST_ON_BOTH_DEVICES(Suite) \
  INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL), d3d9test::DeviceName)

}  // namespace d3d9test
