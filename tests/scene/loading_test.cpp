// The loading text: painted into the window once, while InitScene runs, and not afterwards.
#include <gtest/gtest.h>

#include "main.h"

namespace {

// Dark pixels in the middle band of the client area, where the centred text goes.
int DarkPixelsInMiddle(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  int dark = 0;
  int mid = (client.bottom - client.top) / 2;
  for (int y = mid - 10; y <= mid + 10; ++y)
    for (int x = 0; x < client.right; x += 2) {
      COLORREF c = GetPixel(dc, x, y);
      if (c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 300) ++dark;
    }
  ReleaseDC(window, dc);
  return dark;
}

void PaintWhite(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(window, dc);
}

TEST(SceneLoadingText, PaintedOnceDuringInitScene) {
  CShadowMapApp app;  // the shell's window procedure reaches this object
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = CAppShell::StaticWindowProc;
  windowClass.lpszClassName = "SceneLoadingText";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("SceneLoadingText", "main", WS_OVERLAPPEDWINDOW, 0, 0, 500, 375, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  app.window = window;

  PaintWhite(window);
  ASSERT_EQ(DarkPixelsInMiddle(window), 0);
  EXPECT_EQ(app.InitScene(), S_OK);
  EXPECT_EQ(app.showLoadingText, 0);
  EXPECT_GT(DarkPixelsInMiddle(window), 20) << "no text in the middle of the window";

  PaintWhite(window);
  SendMessageA(window, WM_PAINT, 0, 0);
  EXPECT_EQ(DarkPixelsInMiddle(window), 0) << "the loading text came back after InitScene";

  app.window = nullptr;
  DestroyWindow(window);
  app.ShutdownScene();
}

}  // namespace
