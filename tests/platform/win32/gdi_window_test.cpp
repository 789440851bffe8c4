// Window device contexts: drawing lands in the window's client picture, as a program's WM_PAINT
// loading text does.
#include <gtest/gtest.h>

#include <vector>

#include "win32.h"
#include "win32/host.h"
#include "win32/testing.h"

namespace {

// Paints through a window's device context and then reads the client picture back, so the checks
// look at final pixels and not only at return values. The fixture registers a window class, opens
// a window whose client area is 160 by 60, and destroys it after each test. It also counts live
// device contexts at teardown, so each GetDC in a test needs its ReleaseDC first.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

class WindowDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Procedure;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "GDI Test Window";
    RegisterClassA(&wc);
    RECT r{0, 0, 160, 60};
    // Grows the wanted client size to the outer size that CreateWindowExA expects; the pixel
    // indexes below count on rows of exactly 160.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowExA(0, "GDI Test Window", "gdi", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    EXPECT_EQ(win32::testing::LiveDeviceContexts(), 0);
  }
  std::vector<uint32_t> Client(UINT* width, UINT* height) {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(win32::host::ReadClientImage(window_, &pixels, width, height));
    return pixels;
  }
  HWND window_ = nullptr;
};

TEST_F(WindowDcTest, FillsAndTextReachTheClientArea) {
  HDC dc = GetDC(window_);
  ASSERT_NE(dc, nullptr);
  RECT client{};
  GetClientRect(window_, &client);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
  EXPECT_NE(FillRect(dc, &client, blue), 0);
  SetTextColor(dc, RGB(255, 255, 0));
  // An opaque background would put a box of the background colour behind the glyphs; in the
  // default white it would pass the red and green test below and count as text.
  SetBkMode(dc, TRANSPARENT);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_GT(DrawTextA(dc, "Loading... Please wait", -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER), 0);
  EXPECT_EQ(ReleaseDC(window_, dc), 1);
  DeleteObject(blue);

  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels = Client(&width, &height);
  ASSERT_EQ(width, 160u);
  ASSERT_EQ(height, 60u);
  // RGB() keeps red in the low byte, while the picture has blue there, so RGB(0, 0, 200) reads
  // back as 0x0000C8.
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x0000C8u);
  EXPECT_EQ(pixels[59 * 160 + 159] & 0xFFFFFF, 0x0000C8u);
  // Yellow text around the middle row, none near the edges.
  int yellow = 0, edge = 0;
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      uint32_t p = pixels[y * width + x];
      // Red and green above half accept softened glyph edges too, while the blue fill has neither.
      bool text = ((p >> 16) & 0xFF) > 0x80 && ((p >> 8) & 0xFF) > 0x80;
      yellow += text;
      if (text && (y < 15 || y > 45 || x < 10 || x > 150)) ++edge;
    }
  }
  EXPECT_GT(yellow, 40);
  EXPECT_EQ(edge, 0);
}

TEST_F(WindowDcTest, ContextsOfUnknownWindowsAreRefused) {
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x4321)), nullptr);
  HDC dc = GetDC(window_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);  // bitmaps go into memory contexts only
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  DeleteObject(bitmap);
  EXPECT_EQ(ReleaseDC(window_, dc), 1);
  // The handle went with the first release, so a second one reports 0.
  EXPECT_EQ(ReleaseDC(window_, dc), 0);
}

}  // namespace
