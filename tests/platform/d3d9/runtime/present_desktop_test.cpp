// A reference device on a real window: what it clears every frame is what the window shows.
#include <vector>

#include "fixture.h"
#include "win32/host.h"
#include "win32/testing.h"

namespace {

// Presents to a visible window and reads its client area back, so the checks see what reached the
// window and not just the back buffer. Each test creates its own window and device instead of
// using DeviceTest, and processes window events between the last Present and the read. The first
// looks for one clear colour across the window, the second for a two-coloured 16x12 back buffer
// stretched over a larger client area.
TEST(PresentOnDesktop, WindowShowsTheClearColour) {
  IDirect3D9* d3d = Direct3DCreate9(31);
  ASSERT_NE(d3d, nullptr);
  HWND window = d3d9test::MakeWindow(160, 120);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  // Zero sizes ask for the client area's size. CreateDevice writes the size it chose into pp,
  // which the assertions after the read rely on.
  auto pp = d3d9test::Windowed(window, 0, 0);
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  for (int frame = 0; frame < 10; ++frame) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00404080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  win32::testing::ProcessEvents(50);

  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(win32::host::ReadClientImage(window, &pixels, &w, &h));
  ASSERT_EQ(w, pp.BackBufferWidth);
  ASSERT_EQ(h, pp.BackBufferHeight);
  // Nine points: corners, edge middles and centre. The mask drops the top byte, which carries no
  // colour.
  for (UINT y : {0u, h / 2, h - 1})
    for (UINT x : {0u, w / 2, w - 1}) EXPECT_EQ(pixels[y * w + x] & 0xffffff, 0x404080u) << x << "," << y;

  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(window);
}

// A back buffer smaller than the client area is scaled to fill it.
TEST(PresentOnDesktop, SmallerBackBufferIsScaledToTheClientArea) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  HWND window = d3d9test::MakeWindow(160, 120);
  ShowWindow(window, SW_SHOW);
  // Without a depth buffer the clears below may name only the target.
  auto pp = d3d9test::Windowed(window, 16, 12, false);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  // Left half red, right half blue.
  D3DRECT left{0, 0, 8, 12}, right{8, 0, 16, 12};
  device->Clear(1, &left, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
  device->Clear(1, &right, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  win32::testing::ProcessEvents(20);

  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(win32::host::ReadClientImage(window, &pixels, &w, &h));
  RECT client{};
  GetClientRect(window, &client);
  ASSERT_EQ(w, UINT(client.right));
  // With a 160 pixel wide client area the samples lie at x = 40 and x = 120, well away from the
  // colour change at 80, so filtering at the seam cannot disturb them.
  EXPECT_EQ(pixels[(h / 2) * w + w / 4] & 0xffffff, 0xff0000u);
  EXPECT_EQ(pixels[(h / 2) * w + 3 * w / 4] & 0xffffff, 0x0000ffu);
  // The last pixel is blue only if the image was stretched to the far corner, not copied unscaled
  // to the top left.
  EXPECT_EQ(pixels[(h - 1) * w + w - 1] & 0xffffff, 0x0000ffu);
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  DestroyWindow(window);
}

}  // namespace
