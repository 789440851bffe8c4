/*
 * Copies a Windows cursor's bitmaps into a 32-bit surface with alpha and hands that surface to the
 * Direct3D device as its cursor image. The cursor's mask, and its colour bitmap if it has one, are
 * first read into pixel arrays stored bottom row first, then merged top row first into the locked
 * surface. A failing step leaves the single-pass loop early, so the bitmaps, contexts and surface
 * are released in one place at the end.
 */
#include "device_cursor.h"

#include <vector>

namespace {
// 12 x 5 pixels; bit 15 is column 0.
constexpr WORD kMark[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};
}  // namespace

// GetIconInfo creates new bitmaps that belong to the caller, which is why they are deleted at the
// end. The cursor itself is left alone.
HRESULT SetDeviceCursor(IDirect3DDevice9* device, HCURSOR cursor, bool addMark) {
  ICONINFO info{};
  if (!device || !GetIconInfo(cursor, &info)) return E_FAIL;

  HRESULT result = E_FAIL;
  IDirect3DSurface9* surface = nullptr;
  HDC screen = nullptr;
  HDC maskContext = nullptr;
  HDC colorContext = nullptr;
  std::vector<DWORD> maskPixels;
  std::vector<DWORD> colorPixels;

  do {
    BITMAP maskDescription{};
    if (GetObjectA(info.hbmMask, sizeof(maskDescription), &maskDescription) == 0) break;
    const UINT width = static_cast<UINT>(maskDescription.bmWidth);
    const UINT height = static_cast<UINT>(maskDescription.bmHeight);
    const bool monochrome = info.hbmColor == nullptr;
    // A cursor without a colour bitmap stacks two images in its mask: the AND mask above, the XOR
    // image below. A 32 by 64 mask thus describes a 32 by 32 cursor.
    const UINT imageHeight = monochrome ? height / 2 : height;
    if (width == 0 || imageHeight == 0) break;

    result = device->CreateOffscreenPlainSurface(width, imageHeight, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                 nullptr);
    if (FAILED(result)) break;
    // Creation succeeded, so result is set back to a failure for the later breaks that have no
    // code of their own.
    result = E_FAIL;

    BITMAPINFO header{};
    header.bmiHeader.biSize = 40;
    header.bmiHeader.biWidth = static_cast<LONG>(width);
    // A positive height asks GetDIBits for bottom-up rows, so array row 0 is the lowest row of the
    // bitmap. The copy loop flips y for this reason.
    header.bmiHeader.biHeight = static_cast<LONG>(height);
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;

    maskPixels.assign(static_cast<size_t>(width) * height, 0);
    screen = GetDC(nullptr);
    maskContext = CreateCompatibleDC(screen);
    if (!maskContext) break;
    HGDIOBJ previous = SelectObject(maskContext, info.hbmMask);
    GetDIBits(maskContext, info.hbmMask, 0, height, maskPixels.data(), &header, DIB_RGB_COLORS);
    SelectObject(maskContext, previous);

    if (!monochrome) {
      colorPixels.assign(static_cast<size_t>(width) * imageHeight, 0);
      colorContext = CreateCompatibleDC(screen);
      if (!colorContext) break;
      previous = SelectObject(colorContext, info.hbmColor);
      GetDIBits(colorContext, info.hbmColor, 0, imageHeight, colorPixels.data(), &header, DIB_RGB_COLORS);
      SelectObject(colorContext, previous);
    }

    D3DLOCKED_RECT locked{};
    result = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(result)) break;
    for (UINT y = 0; y < imageHeight; ++y) {
      // Rows are stepped by Pitch, which may be larger than width times four bytes.
      auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch);
      for (UINT x = 0; x < width; ++x) {
        DWORD color, mask;
        if (monochrome) {
          // With height 64 and imageHeight 32, y = 0 reads colour from array row 31, the top of
          // the lower half, and mask from array row 63, the top of the upper half.
          color = maskPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
          mask = maskPixels[static_cast<size_t>(height - 1 - y) * width + x];
        } else {
          color = colorPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
          mask = maskPixels[static_cast<size_t>(imageHeight - 1 - y) * width + x];
        }
        // A zero mask pixel is opaque and gets full alpha; a set one becomes fully transparent.
        row[x] = mask == 0 ? (color | 0xFF000000u) : 0u;
        // Row 0 of the mark, 0xCCC0, covers columns 0, 1, 4, 5, 8 and 9. The OR turns a
        // transparent pixel into opaque mid grey and can only brighten one that already has
        // colour.
        if (addMark && x < 12 && y < 5 && (kMark[y] & (1u << (15 - x)))) row[x] |= 0xFF808080u;
      }
    }
    surface->UnlockRect();

    result = device->SetCursorProperties(info.xHotspot, info.yHotspot, surface);
    if (SUCCEEDED(result)) result = S_OK;
  } while (false);

  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (screen) ReleaseDC(nullptr, screen);
  if (maskContext) DeleteDC(maskContext);
  if (colorContext) DeleteDC(colorContext);
  if (surface) surface->Release();
  return result;
}
