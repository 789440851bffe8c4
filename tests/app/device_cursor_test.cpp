// The device cursor the shell builds from the window class's cursor.
#include <gtest/gtest.h>

#include <vector>

#include "d3d9/testing.h"
#include "device_cursor.h"
#include "shell_app.h"
#include "testing.h"
#include "win32/testing.h"

namespace {

TEST(DeviceCursor, ArrowWithMarkReachesThePicture) {
  app::testing::ResetProgramState();
  win32::testing::AnswerMessageBoxesWith(IDOK);
  CTestApp app;
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  SendMessageA(app.window, WM_COMMAND, 40003, 0);  // the device cursor shows in fullscreen only
  ASSERT_FALSE(app.windowed);
  IDirect3DDevice9* device = app.device;

  EXPECT_EQ(SetDeviceCursor(device, nullptr, true), E_FAIL);  // no cursor: nothing made
  ASSERT_EQ(SetDeviceCursor(device, LoadCursorA(nullptr, IDC_ARROW), true), S_OK);
  device->SetCursorPosition(20, 10, 0);
  device->ShowCursor(TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &width, &height));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  // The image's top-left corner sits at the position less the hot spot; the mark's first row
  // is XX..XX..XX.. in grey.
  const UINT left = 20 - info.xHotspot, top = 10 - info.yHotspot;
  auto at = [&](UINT x, UINT y) { return pixels[static_cast<size_t>(top + y) * width + left + x]; };
  EXPECT_EQ(at(0, 0) & 0xFFFFFFu, 0x808080u);
  EXPECT_EQ(at(1, 0) & 0xFFFFFFu, 0x808080u);
  EXPECT_EQ(at(4, 0) & 0xFFFFFFu, 0x808080u);
  // Far from the arrow the cursor image is transparent: the cleared colour shows.
  EXPECT_EQ(at(30, 30) & 0xFFFFFFu, 0x0000FFu);

  SendMessageA(app.window, WM_CLOSE, 0, 0);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  win32::testing::ClearMessageBoxAnswerer();
}

}  // namespace
