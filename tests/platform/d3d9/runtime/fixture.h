// A window and a reference device on it, for the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "win32.h"
#include "../../../support/device_fixture.h"
#include "../../../support/device_teardown.h"

namespace d3d9test {

// Gives each test a fresh 64x48 window and a D3DDEVTYPE_REF device with a back buffer of the same
// size. SetUp makes the interface, the window and the parameters before CreateDevice, which takes
// all of them, and a failed assertion ends it there. TearDown hands the device, interface and
// window to the shared release helper.
inline HWND MakeWindow(int clientWidth, int clientHeight) {
  return testsupport::MakeWindow(clientWidth, clientHeight, "d3d9 test");
}

inline D3DPRESENT_PARAMETERS Windowed(HWND window, UINT w, UINT h, bool depth = true) {
  return testsupport::WindowedParameters(window, w, h, depth ? D3DFMT_D24S8 : D3DFMT_UNKNOWN);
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
    testsupport::ReleaseDeviceAndWindow(device, d3d, window);
  }
  // Releases the device here (instead of in TearDown) and returns what remained.
  ULONG ReleaseDevice() {
    ULONG left = device->Release();
    // Cleared so that TearDown does not hand on a pointer whose reference was already given up.
    device = nullptr;
    return left;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  IDirect3DDevice9* device = nullptr;
};

}  // namespace d3d9test
