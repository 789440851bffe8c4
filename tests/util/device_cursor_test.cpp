// The Windows cursor turned into the device's cursor image.
#include <gtest/gtest.h>

#include <vector>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "device_cursor.h"
#include "win32.h"
#include "../support/device_fixture.h"

namespace {

class DeviceCursorTest : public ::testing::Test {
 protected:
  // The ASSERT macros end the set-up at the first failure, so a device that could not be created
  // leaves the pointer null for TearDown to test.
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = testsupport::MakeWindow(64, 64, "cursor");
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, 64, 64);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3D_OK);
  }
  void TearDown() override {
    if (device) {
      // A surface holds a reference to its device, so a count other than zero here shows that
      // something created on the device is still alive.
      EXPECT_EQ(device->Release(), 0u) << "the conversion left a surface behind";
    }
    d3d->Release();
    DestroyWindow(window);
  }
  // Fetches the device's present cursor into the fields below. The next call overwrites them, so a
  // test that compares two images copies pixels first.
  bool Image() { return d3d9::testing::CursorImage(device, &pixels, &width, &height, &hotX, &hotY); }
  // Pixels are stored row by row from the top, so Image must have succeeded before this is called,
  // as it supplies both the width and the data.
  uint32_t At(UINT x, UINT y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0, hotX = 0, hotY = 0;
};

// Reads a cursor's masks as GDI hands them out, for the expected picture.
struct Masks {
  std::vector<bool> andMask, xorMask;  // top-down, 32 x 32
};

// A monochrome cursor has one mask bitmap of double height, with the AND mask in the upper 32 rows
// and the XOR mask in the lower 32. If the handle gives no icon information, both vectors come
// back empty.
Masks ArrowMasks(HCURSOR cursor) {
  ICONINFO info{};
  Masks m;
  if (!GetIconInfo(cursor, &info)) return m;
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = 32;
  header.bmiHeader.biHeight = -64;  // top-down
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> bits(32 * 64);
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, info.hbmMask, 0, 64, bits.data(), &header, DIB_RGB_COLORS);
  DeleteDC(dc);
  for (int i = 0; i < 32 * 32; ++i) {
    // The fourth byte of a 32-bit BI_RGB pixel carries no colour, so it is masked off. For x = 3,
    // y = 2 the index is 67, and the matching XOR pixel lies at 1024 + 67 = 1091.
    m.andMask.push_back((bits[i] & 0xFFFFFF) != 0);
    m.xorMask.push_back((bits[32 * 32 + i] & 0xFFFFFF) != 0);
  }
  // GetIconInfo creates new bitmaps that belong to the caller, so they are deleted here while the
  // cursor itself is left alone.
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return m;
}

TEST_F(DeviceCursorTest, MonochromeArrowBecomesOpaqueBlackAndWhiteOverTransparency) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_EQ(SetDeviceCursor(device, arrow, false), S_OK);
  ASSERT_TRUE(Image());
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 32u);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(arrow, &info));
  EXPECT_EQ(hotX, info.xHotspot);
  EXPECT_EQ(hotY, info.yHotspot);
  DeleteObject(info.hbmMask);

  Masks m = ArrowMasks(arrow);
  int black = 0, white = 0;
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 32; ++x) {
      size_t i = y * 32 + x;
      uint32_t p = At(x, y);
      // The AND mask is tested first because it decides transparency. Where it is clear, the XOR
      // bit chooses between opaque white and opaque black.
      if (m.andMask[i]) {
        EXPECT_EQ(p, 0u) << x << "," << y;  // screen shows through (or would be inverted)
      } else if (m.xorMask[i]) {
        EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
        ++white;
      } else {
        EXPECT_EQ(p, 0xFF000000u) << x << "," << y;
        ++black;
      }
    }
  // Without these counts, a mask that is transparent throughout would pass the loop with neither
  // colour ever checked.
  EXPECT_GT(black, 10);
  EXPECT_GT(white, 10);
}

TEST_F(DeviceCursorTest, MarkIsStampedInGreyOverTheTopLeft) {
  ASSERT_EQ(SetDeviceCursor(device, LoadCursorA(nullptr, IDC_ARROW), true), S_OK);
  ASSERT_TRUE(Image());
  std::vector<uint32_t> marked = pixels;
  ASSERT_EQ(SetDeviceCursor(device, LoadCursorA(nullptr, IDC_ARROW), false), S_OK);
  ASSERT_TRUE(Image());
  const WORD rows[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 32; ++x) {
      // The highest bit of a row is the leftmost pixel: x = 0 tests bit 15 and x = 11 tests bit 4.
      bool inMark = x < 12 && y < 5 && (rows[y] & (1u << (15 - x)));
      // The grey is combined with OR rather than copied. A transparent pixel becomes 0xFF808080,
      // opaque black becomes the same grey, and opaque white stays white.
      uint32_t expected = inMark ? (At(x, y) | 0xFF808080u) : At(x, y);
      EXPECT_EQ(marked[y * 32 + x], expected) << x << "," << y;
    }
}

TEST_F(DeviceCursorTest, ColourCursorKeepsItsPixelsWhereTheMaskIsClear) {
  // A 32 x 32 colour cursor: the left half is masked out, the right half is a red gradient.
  std::vector<DWORD> colour(32 * 32), mask(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The alpha byte is left at zero, so the test can see the conversion add it. At x = 20, y =
      // 4 the colour is 0x0080A020 and the expected cursor pixel is 0xFF80A020.
      colour[y * 32 + x] = 0x00800000u | static_cast<DWORD>(x * 8) << 8 | static_cast<DWORD>(y * 8);
      mask[y * 32 + x] = x < 16 ? 0x00FFFFFFu : 0u;
    }
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = 32;
  header.bmiHeader.biHeight = -32;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* colourBits = nullptr;
  void* maskBits = nullptr;
  HBITMAP colourBitmap = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &colourBits, nullptr, 0);
  HBITMAP maskBitmap = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &maskBits, nullptr, 0);
  ASSERT_TRUE(colourBitmap && maskBitmap);
  // Rows of 32-bit pixels need no padding, so each bitmap is one run of 32 * 32 * 4 bytes and a
  // single copy fills it.
  std::memcpy(colourBits, colour.data(), colour.size() * 4);
  std::memcpy(maskBits, mask.data(), mask.size() * 4);
  ICONINFO info{};
  // FALSE makes this a cursor, for which the hotspot fields count; an icon would have its hotspot
  // at the centre.
  info.fIcon = FALSE;
  info.xHotspot = 3;
  info.yHotspot = 7;
  info.hbmMask = maskBitmap;
  info.hbmColor = colourBitmap;
  HICON cursor = CreateIconIndirect(&info);
  ASSERT_NE(cursor, nullptr);

  ASSERT_EQ(SetDeviceCursor(device, cursor, false), S_OK);
  ASSERT_TRUE(Image());
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 32u);
  EXPECT_EQ(hotX, 3u);
  EXPECT_EQ(hotY, 7u);
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 32; ++x)
      EXPECT_EQ(At(x, y), x < 16 ? 0u : (colour[y * 32 + x] | 0xFF000000u)) << x << "," << y;
  // CreateIconIndirect copies the bitmaps, so the two originals still have to be deleted besides
  // the cursor.
  DestroyCursor(cursor);
  DeleteObject(colourBitmap);
  DeleteObject(maskBitmap);
}

TEST_F(DeviceCursorTest, InvalidHandleFailsAndTheDeviceKeepsItsCursor) {
  ASSERT_EQ(SetDeviceCursor(device, LoadCursorA(nullptr, IDC_ARROW), false), S_OK);
  ASSERT_TRUE(Image());
  std::vector<uint32_t> before = pixels;
  EXPECT_EQ(SetDeviceCursor(device, reinterpret_cast<HCURSOR>(0x1234), true), E_FAIL);
  EXPECT_EQ(SetDeviceCursor(device, nullptr, true), E_FAIL);
  // The image is read again from the device, so the comparison covers the cursor it holds after
  // both failures and not the earlier copy.
  ASSERT_TRUE(Image());
  EXPECT_EQ(pixels, before);
}

}  // namespace
