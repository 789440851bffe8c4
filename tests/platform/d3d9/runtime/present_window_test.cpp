// Presents on a real window, on both devices: what the X server shows in the client area after
// each kind of present, after GDI drawing over it, after a resize and after the device goes.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../../support/private_x_server.h"
#include "fixture.h"
#include "win32/host.h"
#include "win32/testing.h"

namespace {

// What the screen shows is read back: on the shared server other tests' windows could cover the
// window's.
const auto* privateServer = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer);

constexpr uint32_t kTop = 0xc02010, kBottom = 0x1040e0, kOther = 0x20c040;

// The client area's pixels as the X server has them on the screen (0xRRGGBB), read through a
// connection of the test's own: the picture a user sees.
std::vector<uint32_t> ScreenPixels(HWND window, UINT* width, UINT* height) {
  RECT client{};
  GetClientRect(window, &client);
  POINT at{0, 0};
  ClientToScreen(window, &at);
  *width = UINT(client.right), *height = UINT(client.bottom);
  std::vector<uint32_t> out;
  int screenIndex = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenIndex);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenIndex; ++i) xcb_screen_next(&it);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, int16_t(at.x), int16_t(at.y), uint16_t(*width),
                    uint16_t(*height), ~0u),
      nullptr);
  if (image && size_t(xcb_get_image_data_length(image)) >= size_t(*width) * *height * 4) {
    out.resize(size_t(*width) * *height);
    std::memcpy(out.data(), xcb_get_image_data(image), out.size() * 4);
    for (uint32_t& p : out) p &= 0xffffff;
  }
  std::free(image);
  xcb_disconnect(c);
  return out;
}

class PresentWindow : public ::testing::TestWithParam<D3DDEVTYPE> {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    if (FAILED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, GetParam(), &caps))) {
      GTEST_SKIP() << "no such device here";
    }
    window = d3d9test::MakeWindow(160, 96);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    win32::testing::ProcessEvents(50);
    pp = d3d9test::Windowed(window, 160, 96, false);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, GetParam(), window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);
  }
  void TearDown() override { testsupport::ReleaseDeviceAndWindow(device, d3d, window); }

  // Top half one colour, bottom half another, in a back buffer of `w` x `h`.
  void Draw(UINT w, UINT h) {
    D3DRECT top{0, 0, LONG(w), LONG(h / 2)}, bottom{0, LONG(h / 2), LONG(w), LONG(h)};
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, 0xff000000 | kTop, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Clear(1, &bottom, D3DCLEAR_TARGET, 0xff000000 | kBottom, 1.0f, 0), D3D_OK);
  }

  // Both halves where they belong, on the screen and in the host's picture of the client area
  // (the server is given up to three seconds to show them on a busy machine).
  void ExpectHalves(const char* what) {
    UINT w = 0, h = 0, hw = 0, hh = 0;
    std::vector<uint32_t> screen, host;
    auto matches = [&](const std::vector<uint32_t>& p, UINT x, UINT y) {
      return (p[size_t(y) * w + x] & 0xffffff) == (y < h / 2 ? kTop : kBottom);
    };
    for (int attempt = 0; attempt < 60; ++attempt) {
      win32::testing::ProcessEvents(50);
      screen = ScreenPixels(window, &w, &h);
      ASSERT_TRUE(win32::host::ReadClientImage(window, &host, &hw, &hh)) << what;
      if (screen.size() != size_t(w) * h || hw != w || hh != h || host.size() != screen.size()) continue;
      bool all = true;
      for (UINT y : {0u, h / 2 - 2, h / 2 + 2, h - 1})
        for (UINT x : {0u, w / 2, w - 1}) all = all && matches(screen, x, y) && matches(host, x, y);
      if (all) break;
    }
    ASSERT_EQ(screen.size(), size_t(w) * h) << what;
    ASSERT_EQ(hw, w) << what;
    ASSERT_EQ(hh, h) << what;
    for (UINT y : {0u, h / 2 - 2, h / 2 + 2, h - 1})
      for (UINT x : {0u, w / 2, w - 1}) {
        const uint32_t want = y < h / 2 ? kTop : kBottom;
        EXPECT_EQ(screen[size_t(y) * w + x], want) << what << " on the screen at " << x << "," << y;
        EXPECT_EQ(host[size_t(y) * w + x] & 0xffffff, want) << what << " in the host's picture at " << x << "," << y;
      }
  }

  // The screen's pixel at (x, y) of the client area once it is `want` (or after three seconds).
  uint32_t ScreenPixelBecomes(HWND of, UINT x, UINT y, uint32_t want) {
    uint32_t got = 0;
    for (int attempt = 0; attempt < 60; ++attempt) {
      win32::testing::ProcessEvents(50);
      UINT w = 0, h = 0;
      std::vector<uint32_t> screen = ScreenPixels(of, &w, &h);
      if (screen.size() != size_t(w) * h || x >= w || y >= h) continue;
      got = screen[size_t(y) * w + x];
      if (got == want) break;
    }
    return got;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  IDirect3DDevice9* device = nullptr;
};

TEST_P(PresentWindow, ScreenShowsTheBackBufferAndFrontBufferDataIsIt) {
  for (int frame = 0; frame < 3; ++frame) {
    Draw(160, 96);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  ExpectHalves("after three presents");

  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(160, 96, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(front->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y : {0u, 95u})
    for (UINT x : {0u, 159u}) {
      const uint32_t p = *reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch + x * 4);
      EXPECT_EQ(p, 0xff000000u | (y < 48 ? kTop : kBottom)) << x << "," << y;
    }
  front->UnlockRect();
  front->Release();
}

// GDI drawing into the window after a present shows over the presented picture.
TEST_P(PresentWindow, GdiDrawingAfterAPresentIsShown) {
  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  win32::testing::ProcessEvents(20);
  HDC dc = GetDC(window);
  HBRUSH brush = CreateSolidBrush(RGB(0x20, 0xc0, 0x40));
  RECT box{0, 0, 16, 16};
  FillRect(dc, &box, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
  EXPECT_EQ(ScreenPixelBecomes(window, 8, 8, kOther), kOther);
  EXPECT_EQ(ScreenPixelBecomes(window, 40, 8, kTop), kTop);
  EXPECT_EQ(ScreenPixelBecomes(window, 159, 95, kBottom), kBottom);
}

// A client area resized without a reset gets the back buffer scaled; after the reset it is
// shown pixel for pixel again.
TEST_P(PresentWindow, ResizedWindowScalesUntilTheReset) {
  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  RECT r{0, 0, 320, 192};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  win32::testing::ProcessEvents(100);
  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ExpectHalves("scaled");

  pp.BackBufferWidth = 320, pp.BackBufferHeight = 192;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  Draw(320, 192);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ExpectHalves("after the reset");
}

// Rectangles and another window take the host's path; the device window keeps its picture.
TEST_P(PresentWindow, RectanglesAndOverrideWindow) {
  device->Release();
  pp.SwapEffect = D3DSWAPEFFECT_COPY;  // rectangles and another window need a copying chain
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, GetParam(), window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &device),
            D3D_OK);
  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ExpectHalves("whole");
  // The top half stretched over the whole area: the top colour everywhere.
  RECT source{0, 0, 160, 48};
  ASSERT_EQ(device->Present(&source, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(ScreenPixelBecomes(window, 159, 95, kTop), kTop);
  // The bottom half into the top half of the area; the bottom half keeps the top colour.
  RECT lower{0, 48, 160, 96}, upper{0, 0, 160, 48};
  ASSERT_EQ(device->Present(&lower, &upper, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(ScreenPixelBecomes(window, 0, 0, kBottom), kBottom);
  EXPECT_EQ(ScreenPixelBecomes(window, 159, 95, kTop), kTop);

  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  HWND other = d3d9test::MakeWindow(160, 96);
  SetWindowPos(other, nullptr, 400, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(other, SW_SHOW);
  win32::testing::ProcessEvents(50);
  D3DRECT all{0, 0, 160, 96};
  ASSERT_EQ(device->Clear(1, &all, D3DCLEAR_TARGET, 0xff000000 | kOther, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, other, nullptr), D3D_OK);
  EXPECT_EQ(ScreenPixelBecomes(other, 80, 48, kOther), kOther);
  ExpectHalves("device window after a present elsewhere");
  DestroyWindow(other);
}

// The window keeps showing the last picture when the device is released.
TEST_P(PresentWindow, PictureStaysAfterTheDeviceGoes) {
  Draw(160, 96);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
  ExpectHalves("after the release");
}

INSTANTIATE_TEST_SUITE_P(Devices, PresentWindow, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),
                         [](const ::testing::TestParamInfo<D3DDEVTYPE>& info) {
                           return info.param == D3DDEVTYPE_HAL ? "HAL" : "REF";
                         });

}  // namespace
