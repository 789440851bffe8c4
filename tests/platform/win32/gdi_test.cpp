// GDI objects, contexts, DIB sections and pixel transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32.h"
#include "win32/testing.h"

namespace {

// Checks every test for leaks by comparing the live objects and contexts with the counts taken
// before it. The testing hooks count for the whole process, so a test must delete all it creates.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = win32::testing::LiveGdiObjects();
    dcs_ = win32::testing::LiveDeviceContexts();
  }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveGdiObjects(), objects_);
    EXPECT_EQ(win32::testing::LiveDeviceContexts(), dcs_);
  }
  // Makes a 32-bit bitmap whose pixels the test can reach directly. A negative height stores the
  // top row first, a positive one the bottom row first. The pixels belong to the bitmap: the
  // caller deletes the bitmap and must not use the pointer afterwards.
  static HBITMAP Dib(int width, int height, uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), nullptr, 0);
  }
  int objects_ = 0, dcs_ = 0;
};

TEST_F(GdiTest, DibSectionRowOrderAndFills) {
  // Top-down and bottom-up memory: the same drawing lands in mirrored rows.
  for (int sign : {-1, 1}) {
    uint32_t* bits = nullptr;
    HBITMAP bitmap = Dib(4, sign * 3, &bits);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bits[i], 0u);  // zero-filled
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ASSERT_NE(old, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT top{1, 0, 3, 1};  // right and bottom edges are not filled
    EXPECT_NE(FillRect(dc, &top, red), 0);
    // In bottom-up memory the top row is the last of three, so it begins after 2 rows of 4 pixels,
    // at index 8.
    const uint32_t* topRow = sign < 0 ? bits : bits + 2 * 4;
    EXPECT_EQ(topRow[0], 0u);
    EXPECT_EQ(topRow[1], 0x00FF0000u);  // memory order B, G, R, 0
    EXPECT_EQ(topRow[2], 0x00FF0000u);
    EXPECT_EQ(topRow[3], 0u);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
    // x = 4 is just past the last column, and reading outside the bitmap gives CLR_INVALID.
    EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);
    // The program writes the memory; GDI sees it.
    const_cast<uint32_t*>(topRow)[3] = 0x000000FF;
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0, 0, 255));

    DIBSECTION ds{};
    EXPECT_EQ(GetObject(bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidth, 4);
    EXPECT_EQ(ds.dsBm.bmHeight, 3);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    // The header keeps the sign and with it the row order, while bmHeight above is 3 either way.
    EXPECT_EQ(ds.dsBmih.biHeight, sign * 3);

    EXPECT_FALSE(DeleteObject(bitmap));  // still selected
    // Selecting the old bitmap returns the one it replaces, and from then on that one can be
    // deleted.
    EXPECT_EQ(SelectObject(dc, old), bitmap);
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(dc));
  }
}

TEST_F(GdiTest, RefusesBadDibDescriptions) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Not null at the start, so the first refusal has to clear it.
  void* bits = reinterpret_cast<void*>(1);
  struct Case {
    const char* what;
    // Each change spoils a header that is otherwise valid, so a refusal can be put down to that
    // change alone. Lambdas without captures convert to plain function pointers.
    void (*change)(BITMAPINFOHEADER&);
  } cases[] = {
      {"24 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 24; }},
      {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
      {"bitfields", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
      {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"huge", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 1 << 20; }},
  };
  for (const Case& c : cases) {
    BITMAPINFO copy = info;
    c.change(copy.bmiHeader);
    // The huge case asks for 2^40 pixels of 4 bytes, which is 2^42 bytes. That size wraps to 0 in
    // 32 bits, so it has to be computed wider or limited beforehand.
    EXPECT_EQ(CreateDIBSection(nullptr, &copy, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_PAL_COLORS, &bits, nullptr, 0), nullptr);
}

TEST_F(GdiTest, ContextsAndObjectRules) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_GT(GetDeviceCaps(screen, HORZRES), 0);
  EXPECT_GT(GetDeviceCaps(screen, VERTRES), 0);
  // The new value shows through a context that was obtained before the change.
  win32::testing::SetLogicalDpi(120);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 120);
  // Passing 0 drops the override. The setting does not belong to a context, so left in place it
  // would reach later tests that expect 96.
  win32::testing::SetLogicalDpi(0);
  EXPECT_EQ(GetObjectType(screen), static_cast<DWORD>(OBJ_DC));

  HDC a = CreateCompatibleDC(screen);
  HDC b = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetObjectType(a), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(SetMapMode(a, MM_TEXT), MM_TEXT);
  // 0 means failure: this mapping mode is not accepted.
  EXPECT_EQ(SetMapMode(a, MM_LOMETRIC), 0);
  // A fresh memory context holds a monochrome bitmap, so "compatible" bitmaps are monochrome.
  HBITMAP mono = CreateCompatibleBitmap(a, 8, 8);
  HBITMAP colour = CreateCompatibleBitmap(screen, 8, 8);
  BITMAP bm{};
  ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // Eight pixels of one bit fill one byte, and rows of such bitmaps are padded to an even number
  // of bytes.
  EXPECT_EQ(bm.bmWidthBytes, 2);
  ASSERT_EQ(GetObject(colour, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // Unlike a DIB section, this bitmap offers no pointer to its pixels.
  EXPECT_EQ(bm.bmBits, nullptr);

  // A bitmap lives in one context at a time, and only in a memory one.
  HGDIOBJ defaultBitmap = SelectObject(a, colour);
  EXPECT_NE(defaultBitmap, nullptr);
  EXPECT_EQ(GetObjectType(defaultBitmap), static_cast<DWORD>(OBJ_BITMAP));
  // The bitmap is still selected into the first context.
  EXPECT_EQ(SelectObject(b, colour), nullptr);
  EXPECT_EQ(SelectObject(screen, mono), nullptr);

  // Stock objects: same handle each time, never deleted.
  HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  EXPECT_EQ(white, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetObjectType(white), static_cast<DWORD>(OBJ_BRUSH));
  LOGBRUSH lb{};
  EXPECT_EQ(GetObject(white, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
  // Deleting a stock object reports success but does nothing, as the next line confirms.
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_EQ(GetStockObject(999), nullptr);

  // Stale and foreign handles are refused.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x1234)));
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(0x1234), white), nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, a), 0);  // memory contexts are deleted, not released
  EXPECT_FALSE(DeleteDC(screen));       // window contexts are released, not deleted

  // The bitmap must leave the context before it can be deleted; the second deletion then meets a
  // stale handle.
  SelectObject(a, defaultBitmap);
  EXPECT_TRUE(DeleteObject(colour));
  EXPECT_FALSE(DeleteObject(colour));
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_FALSE(DeleteDC(b));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST_F(GdiTest, GetDIBitsReadsRowsEitherWay) {
  // A 2 x 3 bitmap with a distinct value in every pixel (top-down values).
  const uint32_t values[6] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  HBITMAP bitmap = CreateBitmap(2, 3, 1, 32, values);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no buffer and a bit count of 0 the call only fills in the header.
  ASSERT_NE(GetDIBits(dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS), 0);  // describe it
  EXPECT_EQ(info.bmiHeader.biWidth, 2);
  EXPECT_EQ(info.bmiHeader.biHeight, 3);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);

  uint32_t out[6] = {};
  // Set again because the call above wrote the header, and the reads below want plain uncompressed
  // pixels.
  info.bmiHeader.biCompression = BI_RGB;
  // The positive height filled in by the description asks for bottom-up order, so the last row of
  // the bitmap comes first.
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 3, out, &info, DIB_RGB_COLORS), 3);
  const uint32_t bottomUp[6] = {0x0D0E0F, 0x101112, 0x070809, 0x0A0B0C, 0x010203, 0x040506};
  EXPECT_EQ(std::memcmp(out, bottomUp, sizeof out), 0);
  info.bmiHeader.biHeight = -3;
  std::memset(out, 0, sizeof out);
  // With a negative height the rows count from the top: row 1 is the middle one. Five are asked
  // for from there, but only two remain.
  EXPECT_EQ(GetDIBits(dc, bitmap, 1, 5, out, &info, DIB_RGB_COLORS), 2);  // clipped to the rows there are
  EXPECT_EQ(out[0], 0x070809u);
  EXPECT_EQ(out[3], 0x101112u);
  // 24 bits: rows padded to 4 bytes.
  BYTE rgb[3 * 8] = {};
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biHeight = 3;
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 1, rgb, &info, DIB_RGB_COLORS), 1);
  // The bottom row in blue, green, red order: 0x0D0E0F is stored as 0F 0E 0D, the second pixel
  // starts at byte 3 with 12, and bytes 6 and 7 are padding.
  EXPECT_EQ(rgb[0], 0x0F);
  EXPECT_EQ(rgb[3], 0x12);
  EXPECT_EQ(rgb[6], 0);
  // Bad requests.
  info.bmiHeader.biBitCount = 8;
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 1, out, &info, DIB_RGB_COLORS), 0);
  info.bmiHeader.biBitCount = 32;
  EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, 1, out, &info, DIB_RGB_COLORS), 0);
  // The handle is live but names a context, so the kind of object has to be checked and not just
  // its existence.
  EXPECT_EQ(GetDIBits(dc, reinterpret_cast<HBITMAP>(dc), 0, 1, out, &info, DIB_RGB_COLORS), 0);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

TEST_F(GdiTest, BlitsBetweenColourAndMonochrome) {
  uint32_t* bits = nullptr;
  HBITMAP colour = Dib(2, -1, &bits);
  bits[0] = 0x00FF00FF;  // magenta, which becomes the background colour
  bits[1] = 0x00123456;
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSource = SelectObject(source, colour);
  // In a copy from colour to monochrome the background colour of the source context decides which
  // pixels turn white.
  SetBkColor(source, RGB(255, 0, 255));
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
  HDC dest = CreateCompatibleDC(nullptr);
  HGDIOBJ oldDest = SelectObject(dest, mono);
  // Colour to monochrome: the background colour turns white, everything else black.
  EXPECT_TRUE(BitBlt(dest, 0, 0, 2, 1, source, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dest, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dest, 1, 0), RGB(0, 0, 0));
  // Monochrome to colour: black takes the text colour, white the background colour.
  SetTextColor(source, RGB(1, 2, 3));
  SetBkColor(source, RGB(4, 5, 6));
  EXPECT_TRUE(BitBlt(source, 0, 0, 2, 1, dest, 0, 0, SRCCOPY));
  EXPECT_EQ(bits[0], 0x00040506u);
  EXPECT_EQ(bits[1], 0x00010203u);
  // WHITENESS needs no source context. The 5 by 5 area is clipped to the one pixel the bitmap has
  // from (1, 0) on.
  EXPECT_TRUE(BitBlt(source, 1, 0, 5, 5, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(bits[1], 0x00FFFFFFu);
  SelectObject(source, oldSource);
  SelectObject(dest, oldDest);
  DeleteDC(source);
  DeleteDC(dest);
  DeleteObject(colour);
  DeleteObject(mono);
}

}  // namespace
