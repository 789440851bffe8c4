// Cursors and icons: the arrow as the platform describes it, read the way a device-cursor
// conversion reads it (GetIconInfo, GetObject, GetDIBits of the mask), colour cursors, copies.
#include <gtest/gtest.h>

#include <vector>

#include "win32.h"
#include "win32/testing.h"

namespace {

// The mask (or colour) bitmap as 32-bit pixels, rows bottom-up, read through a memory context.
std::vector<uint32_t> ReadBottomUp(HBITMAP bitmap, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS), height);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override { objects_ = win32::testing::LiveGdiObjects(); }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveGdiObjects(), objects_);
    EXPECT_EQ(win32::testing::LiveCursors(), 0);
    EXPECT_EQ(win32::testing::LiveDeviceContexts(), 0);
  }
  int objects_ = 0;
};

TEST_F(CursorTest, ArrowIsAMonochromeThirtyTwoSquareWithItsHotSpot) {
  EXPECT_EQ(IDC_ARROW, MAKEINTRESOURCEA(32512));
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);  // shared

  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(arrow, &ii));
  EXPECT_FALSE(ii.fIcon);
  EXPECT_EQ(ii.xHotspot, 0u);
  EXPECT_EQ(ii.yHotspot, 0u);
  EXPECT_EQ(ii.hbmColor, nullptr);
  ASSERT_NE(ii.hbmMask, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObject(ii.hbmMask, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 64);
  EXPECT_EQ(bm.bmBitsPixel, 1);

  std::vector<uint32_t> mask = ReadBottomUp(ii.hbmMask, 32, 64);
  auto andBit = [&](int x, int y) { return mask[(63 - y) * 32 + x]; };  // top half
  auto xorBit = [&](int x, int y) { return mask[(31 - y) * 32 + x]; };  // bottom half
  int black = 0, white = 0, transparent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint32_t a = andBit(x, y), o = xorBit(x, y);
      ASSERT_TRUE((a == 0 || a == 0xFFFFFF) && (o == 0 || o == 0xFFFFFF));
      if (a == 0 && o == 0) ++black;
      else if (a == 0) ++white;
      else if (o == 0) ++transparent;
    }
  }
  // The tip at the hot spot is black, the body white, the corner far from it transparent.
  EXPECT_EQ(andBit(0, 0), 0u);
  EXPECT_EQ(xorBit(0, 0), 0u);
  EXPECT_EQ(andBit(2, 4), 0u);
  EXPECT_EQ(xorBit(2, 4), 0xFFFFFFu);
  EXPECT_EQ(andBit(31, 0), 0xFFFFFFu);
  EXPECT_EQ(xorBit(31, 0), 0u);
  EXPECT_GT(black, 30);
  EXPECT_GT(white, 30);
  EXPECT_EQ(black + white + transparent, 32 * 32);  // nothing inverts the screen
  EXPECT_TRUE(DeleteObject(ii.hbmMask));  // GetIconInfo's bitmaps are the caller's

  EXPECT_TRUE(DestroyCursor(arrow));  // a shared cursor survives
  EXPECT_TRUE(GetIconInfo(arrow, &ii));
  DeleteObject(ii.hbmMask);
}

TEST_F(CursorTest, SystemCursorsAndBadNames) {
  for (LPCSTR name : {IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_SIZEALL, IDC_HAND, IDC_NO}) {
    HCURSOR c = LoadCursorA(nullptr, name);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, LoadCursorA(nullptr, IDC_ARROW));
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(c, &ii));
    EXPECT_LT(ii.xHotspot, 32u);
    EXPECT_LT(ii.yHotspot, 32u);
    DeleteObject(ii.hbmMask);
  }
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, "arrow"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  ICONINFO ii{};
  EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(0x1234), &ii));
  EXPECT_FALSE(DestroyCursor(reinterpret_cast<HCURSOR>(0x1234)));
  EXPECT_EQ(CopyIcon(nullptr), nullptr);
}

TEST_F(CursorTest, ColourCursorKeepsItsPixelsMaskAndHotSpot) {
  std::vector<uint32_t> colour(32 * 32);
  for (int i = 0; i < 32 * 32; ++i) colour[i] = 0x00102030 + i;
  std::vector<uint16_t> maskRows(32 * 2, 0);  // 32 rows of 32 bits, padded to 16-bit words
  maskRows[0] = 0xFFFF;  // top row, first 16 pixels: transparent
  HBITMAP colourBitmap = CreateBitmap(32, 32, 1, 32, colour.data());
  HBITMAP maskBitmap = CreateBitmap(32, 32, 1, 1, maskRows.data());
  ICONINFO create{FALSE, 5, 7, maskBitmap, colourBitmap};
  HICON cursor = CreateIconIndirect(&create);
  ASSERT_NE(cursor, nullptr);
  DeleteObject(colourBitmap);  // the cursor has its own copies
  DeleteObject(maskBitmap);

  HICON copy = CopyIcon(cursor);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(DestroyCursor(cursor));
  EXPECT_FALSE(DestroyCursor(cursor));

  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(copy, &ii));
  EXPECT_FALSE(ii.fIcon);
  EXPECT_EQ(ii.xHotspot, 5u);
  EXPECT_EQ(ii.yHotspot, 7u);
  ASSERT_NE(ii.hbmColor, nullptr);
  BITMAP bm{};
  GetObject(ii.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmHeight, 32);  // with a colour bitmap the mask is the image's size
  std::vector<uint32_t> pixels = ReadBottomUp(ii.hbmColor, 32, 32);
  std::vector<uint32_t> mask = ReadBottomUp(ii.hbmMask, 32, 32);
  EXPECT_EQ(pixels[31 * 32 + 3], colour[3]);  // top row, bottom-up
  EXPECT_EQ(pixels[0], colour[31 * 32]);
  EXPECT_EQ(mask[31 * 32 + 15], 0xFFFFFFu);
  EXPECT_EQ(mask[31 * 32 + 16], 0u);
  EXPECT_EQ(mask[30 * 32], 0u);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  EXPECT_TRUE(DestroyIcon(copy));

  // Icons report their centre as the hot spot.
  HBITMAP m = CreateBitmap(16, 32, 1, 1, nullptr);
  ICONINFO iconInfo{TRUE, 0, 0, m, nullptr};
  HICON icon = CreateIconIndirect(&iconInfo);
  ASSERT_TRUE(GetIconInfo(icon, &ii));
  EXPECT_TRUE(ii.fIcon);
  EXPECT_EQ(ii.xHotspot, 8u);
  EXPECT_EQ(ii.yHotspot, 8u);
  DeleteObject(ii.hbmMask);
  DestroyIcon(icon);
  DeleteObject(m);
  ICONINFO bad{FALSE, 0, 0, nullptr, nullptr};
  EXPECT_EQ(CreateIconIndirect(&bad), nullptr);
}

}  // namespace
