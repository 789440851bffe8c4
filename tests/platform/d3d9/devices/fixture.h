// A device of each type on a small window, with helpers to draw into an 8x8 target and read it
// back: the cases of these tests run unchanged on the reference device and on HAL.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/src/caps.h"
#include "d3d9/testing.h"
#include "win32.h"
#include "../../../support/device_fixture.h"
#include "../../../support/device_teardown.h"

namespace devtest {

inline const char* Name(D3DDEVTYPE t) { return t == D3DDEVTYPE_HAL ? "HAL" : "REF"; }

// Copies the bits instead of converting the value, so 1.0f gives 0x3f800000, the form in which
// SetRenderState takes states that are floats.
inline DWORD F2D(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

inline D3DMATRIX Identity() {
  D3DMATRIX m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
  return m;
}

// Pre-transformed, coloured vertex.
struct TlVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
// The flags must match the order of the fields in TlVertex: four floats of position and rhw, then
// the packed colour, 20 bytes in all.
constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Two triangles over the pixels x0..x1, y0..y1 at depth z.
inline std::vector<TlVertex> Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.5f) {
  // Both triangles share the diagonal from (x1, y0) to (x0, y1) and run clockwise on screen. With
  // rhw at 1 the coordinates are taken as pixels.
  return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c},
          {x1, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
}

class DeviceTest : public ::testing::TestWithParam<D3DDEVTYPE> {
 protected:
  static constexpr UINT kSize = 8;

  // A failed ASSERT or the skip leaves SetUp early; gtest then passes over the test body but still
  // runs TearDown, which may find any of the three handles null.
  void SetUp() override {
    d3d9::testing::ResetTestingState();
    d3d9::UseRealHalForTesting();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    if (FAILED(d3d->GetDeviceCaps(0, GetParam(), &caps))) GTEST_SKIP() << Name(GetParam()) << " is not offered here";
    window = testsupport::MakeWindow(kSize, kSize, "devices test");
    ASSERT_NE(window, nullptr);
    // The stencil bits in D24S8 are what allow Clear to pass D3DCLEAR_STENCIL.
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, kSize, kSize, D3DFMT_D24S8);
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    ASSERT_EQ(d3d->CreateDevice(0, GetParam(), window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(kTlFvf);
  }
  void TearDown() override {
    testsupport::ReleaseDeviceAndWindow(device, d3d, window);
  }

  bool Hal() const { return GetParam() == D3DDEVTYPE_HAL; }

  void Clear(D3DCOLOR c = 0xff000000) {
    // A failure here returns from Clear alone, and the calling test carries on.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, c, 1.0f, 0), D3D_OK);
  }

  template <class V>
  HRESULT DrawUp(D3DPRIMITIVETYPE type, UINT count, const std::vector<V>& v) {
    // `count` is in primitives, not vertices: six list vertices or four strip vertices both make
    // 2. The stride is sizeof(V), so the FVF set on the device has to describe V.
    device->BeginScene();
    HRESULT hr = device->DrawPrimitiveUP(type, count, v.data(), sizeof(V));
    device->EndScene();
    return hr;
  }

  // The pixels of a render target (the back buffer by default), 0xAARRGGBB for 32-bit formats.
  std::vector<DWORD> Pixels(IDirect3DSurface9* target = nullptr) {
    std::vector<DWORD> out;
    IDirect3DSurface9* rt = target;
    if (!rt && FAILED(device->GetRenderTarget(0, &rt))) return out;
    if (!target) rt->Release();  // the device holds it
    D3DSURFACE_DESC d{};
    rt->GetDesc(&d);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData copies into a system-memory surface of the same size and format, hence
    // the description taken from the target.
    if (FAILED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
      return out;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(device->GetRenderTargetData(rt, copy)) && SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      out.resize(size_t(d.Width) * d.Height);
      // Rows are copied one at a time because Pitch may exceed the width in bytes. Four bytes per
      // pixel are assumed.
      for (UINT y = 0; y < d.Height; ++y)
        std::memcpy(&out[size_t(y) * d.Width], static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, d.Width * 4);
      copy->UnlockRect();
    }
    copy->Release();
    return out;
  }
  DWORD Center() {
    std::vector<DWORD> p = Pixels();
    // Pixel (4, 4) of the 8x8 target, index 4 * 8 + 4 = 36. An empty read-back gives 0xdeadbeef,
    // which shows up in the failure message.
    return p.empty() ? 0xdeadbeef : p[(kSize / 2) * kSize + kSize / 2];
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// Channels of two colours within `tolerance` of each other.
inline ::testing::AssertionResult Near(DWORD a, DWORD b, int tolerance = 2) {
  // The four shifts take in alpha as well. A difference equal to the tolerance passes: with 2,
  // 0x80 matches 0x82 but not 0x83.
  for (int sh = 0; sh < 32; sh += 8) {
    int d = int((a >> sh) & 0xff) - int((b >> sh) & 0xff);
    if (d > tolerance || -d > tolerance) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "0x%08lx vs 0x%08lx", static_cast<unsigned long>(a), static_cast<unsigned long>(b));
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// Name is fully qualified because the macro expands in other namespaces; the lambda makes test
// names end in REF or HAL.
#define DEVICES_INSTANTIATE(suite)                                                                       \
  INSTANTIATE_TEST_SUITE_P(Devices, suite, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),            \
                           [](const ::testing::TestParamInfo<D3DDEVTYPE>& i) { return std::string(devtest::Name(i.param)); })

}  // namespace devtest
