/*
 * Turns a Windows cursor into an A8R8G8B8 surface and gives it to a Direct3D 9 device.
 * SetDeviceCursor takes the cursor apart with GetIconInfo, reads its bitmaps as 32-bit pixels
 * through ReadBitmap, then merges colour and mask into alpha row by row. Handles and the surface
 * are stored in one CursorWork as they are obtained, so an early return releases whatever has been
 * gathered by then.
 */
#include "device_cursor.h"

#include <cstring>
#include <vector>

namespace {

// 12 x 5 pixels; bit 15 of each row is column 0.
constexpr WORD kMarkRows[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};

// What the conversion holds; released on every path.
struct CursorWork {
  ICONINFO info{};
  bool haveInfo = false;
  HDC screen = nullptr;
  HDC maskContext = nullptr;
  HDC colorContext = nullptr;
  IDirect3DSurface9* surface = nullptr;

  // GetIconInfo hands over bitmaps that the caller must delete, and haveInfo records that it
  // succeeded. The screen context is borrowed, so it is released; the two memory contexts were
  // created, so they are deleted.
  ~CursorWork() {
    if (haveInfo) {
      if (info.hbmMask) DeleteObject(info.hbmMask);
      if (info.hbmColor) DeleteObject(info.hbmColor);
    }
    if (screen) ReleaseDC(nullptr, screen);
    if (maskContext) DeleteDC(maskContext);
    if (colorContext) DeleteDC(colorContext);
    if (surface) surface->Release();
  }
};

// Buffer row 0 is the lowest row of the bitmap. At 32 bits per pixel rows need no padding, so a
// pixel sits at row * width + x.
bool ReadBitmap(HDC context, HBITMAP bitmap, LONG width, LONG rows, std::vector<DWORD>* pixels) {
  BITMAPINFO header;
  std::memset(&header, 0, sizeof header);
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = rows;  // bottom-up
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  pixels->assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
  HGDIOBJ previous = SelectObject(context, bitmap);
  int read = GetDIBits(context, bitmap, 0, static_cast<UINT>(rows), pixels->data(), &header, DIB_RGB_COLORS);
  // A bitmap still selected into a context cannot be deleted, so the old one goes back before
  // CursorWork cleans up.
  SelectObject(context, previous);
  return read > 0;
}

}  // namespace

HRESULT SetDeviceCursor(IDirect3DDevice9* device, HCURSOR cursor, bool addMark) {
  if (!device) return E_INVALIDARG;
  CursorWork work;
  if (!GetIconInfo(cursor, &work.info)) return E_FAIL;
  work.haveInfo = true;

  BITMAP maskDesc;
  std::memset(&maskDesc, 0, sizeof maskDesc);
  if (!GetObjectA(work.info.hbmMask, sizeof(BITMAP), &maskDesc)) return E_FAIL;
  const LONG width = maskDesc.bmWidth;
  const LONG height = maskDesc.bmHeight;
  const bool monochrome = work.info.hbmColor == nullptr;
  // A monochrome cursor stacks its AND mask above its XOR image in one bitmap: a 32 x 64 mask
  // describes a 32 x 32 cursor.
  const LONG imageHeight = monochrome ? height / 2 : height;
  if (width <= 0 || imageHeight <= 0) return E_FAIL;

  HRESULT hr = device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(imageHeight),
                                                   D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &work.surface, nullptr);
  if (FAILED(hr)) return hr;

  std::vector<DWORD> maskPixels, colorPixels;
  work.screen = GetDC(nullptr);
  work.maskContext = CreateCompatibleDC(work.screen);
  if (!work.maskContext) return E_FAIL;
  if (!ReadBitmap(work.maskContext, work.info.hbmMask, width, height, &maskPixels)) return E_FAIL;
  if (!monochrome) {
    work.colorContext = CreateCompatibleDC(work.screen);
    if (!work.colorContext) return E_FAIL;
    if (!ReadBitmap(work.colorContext, work.info.hbmColor, width, imageHeight, &colorPixels)) return E_FAIL;
  }

  D3DLOCKED_RECT locked;
  hr = work.surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  for (LONG y = 0; y < imageHeight; ++y) {
    // Pitch counts bytes and may exceed width * 4, so the row address is computed before the cast
    // to DWORD.
    DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch);
    for (LONG x = 0; x < width; ++x) {
      DWORD color, mask;
      if (monochrome) {
        // Flips the bottom-up rows. With height 64 and y 0, colour comes from buffer row 31, the
        // top of the lower half, and the mask from row 63, the top of the upper half.
        color = maskPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
        mask = maskPixels[static_cast<size_t>(height - 1 - y) * width + x];
      } else {
        color = colorPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
        mask = maskPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
      }
      // A zero mask pixel is opaque whatever alpha the colour bitmap carried; others become fully
      // transparent.
      DWORD pixel = mask == 0 ? (color | 0xFF000000u) : 0u;
      // The bounds keep the row index and the shift valid. OR makes a transparent pixel mid-grey
      // and leaves a white one white.
      if (addMark && x < 12 && y < 5 && (kMarkRows[y] & (1u << (15 - x)))) pixel |= 0xFF808080u;
      row[x] = pixel;
    }
  }
  work.surface->UnlockRect();

  hr = device->SetCursorProperties(work.info.xHotspot, work.info.yHotspot, work.surface);
  return FAILED(hr) ? hr : S_OK;
}
