// The end of a test that made a device on a window of its own (the layer's test switches are
// reset too, so tests of the d3d9 runtime only).
#pragma once

#include <gtest/gtest.h>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "win32.h"

namespace testsupport {

// The end of every device test: the device goes first and must go for good (a count left over
// means the test, or the layer, still holds something made on it); then the runtime, the
// window and whatever the test switched in the layer.
inline void ReleaseDeviceAndWindow(IDirect3DDevice9*& device, IDirect3D9*& d3d, HWND& window) {
  if (device) {
    EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
    device = nullptr;
  }
  if (d3d) d3d->Release();
  d3d = nullptr;
  if (window) DestroyWindow(window);
  window = nullptr;
  d3d9::testing::ResetTestingState();
}

}  // namespace testsupport
