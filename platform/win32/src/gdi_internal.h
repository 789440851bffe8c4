// GDI's object model inside the layer: object and context tables, bitmaps, drawing targets.
// Also what the windowing half needs from GDI (brush colours for class backgrounds).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

class QImage;
class QRect;

namespace win32::gdi {

// The Qt application that fonts and painting need, made on first use when the program has not
// made one yet.
void EnsureGuiApplication();

// One lock for every GDI and cursor table; the layer is used from the window thread, but tests
// and tools may not be.
std::recursive_mutex& Lock();

// A distinct value for every handle GDI and the cursors hand out (never reused, never a pointer).
uintptr_t NextHandle();

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 32;  // 1 or 32
  bool dib = false;       // a DIB section: pixels live in `dibBits`
  bool topDown = false;   // for DIB sections: the row order of the memory
  // Device-dependent bitmaps: top-down, one value per pixel (0/1 for monochrome, else 0xAARRGGBB).
  std::vector<uint32_t> pixels;
  uint32_t* dibBits = nullptr;  // owned; freed with the bitmap
  HDC selectedInto = nullptr;

  ~Bitmap();
  // Top-down coordinates; 32-bit values as stored (monochrome: 0x000000 or 0xFFFFFF).
  uint32_t Get(int x, int y) const;
  void Set(int x, int y, uint32_t value);  // monochrome: any value not black-ish is white
};

struct Font;  // font.cpp

enum class ObjectKind { Bitmap, Brush, Pen, Font };

struct Object {
  ObjectKind kind = ObjectKind::Brush;
  bool stock = false;
  COLORREF color = 0;  // brushes and pens
  bool null = false;   // NULL_BRUSH, NULL_PEN
  std::unique_ptr<Bitmap> bitmap;
  std::shared_ptr<Font> font;
};

enum class DcKind { Memory, Window, Screen };

struct Dc {
  DcKind kind = DcKind::Memory;
  HWND window = nullptr;
  HGDIOBJ bitmap = nullptr;  // memory contexts
  HGDIOBJ font = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  UINT textAlign = TA_TOP | TA_LEFT;
  int mapMode = MM_TEXT;
  std::vector<uint32_t> screen;  // the screen context's picture, made when first drawn into
};

Object* FindObject(HGDIOBJ handle);
Dc* FindDc(HDC handle);
HGDIOBJ AddObject(std::unique_ptr<Object> object);

// A new device-dependent bitmap from top-down values (monochrome: 0 or non-zero per pixel).
HBITMAP NewBitmap(int width, int height, int bitsPerPixel, const std::vector<uint32_t>& pixels);
// A bitmap's pixels, top-down, as 0xAARRGGBB (monochrome as 0xFF000000 / 0xFFFFFFFF).
bool ReadBitmap(HBITMAP bitmap, int* width, int* height, int* bitsPerPixel, std::vector<uint32_t>* pixels);

// The colour a brush paints: false for an invalid or null brush. For the windowing half's
// class backgrounds (WM_ERASEBKGND).
bool BrushColor(HBRUSH brush, COLORREF* color);

// What a context draws into, for the length of one drawing call. Values are 0x00RRGGBB plus
// whatever the high byte held; a window's picture is shown again by Finish().
class Target {
 public:
  static std::unique_ptr<Target> Open(HDC dc);  // null: the context has nothing to draw into
  ~Target();
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Monochrome() const { return bitmap_ && bitmap_->bitsPerPixel == 1; }
  uint32_t Get(int x, int y) const;
  void Set(int x, int y, uint32_t value);
  // A region as an image to paint on (opaque RGB32), and back: pixels that changed take the
  // painted colour with a zero high byte, as GDI leaves them; the others keep their bytes.
  bool ReadRegion(const QRect& region, QImage* image, std::vector<uint32_t>* original) const;
  void WriteRegion(const QRect& region, const QImage& image, const std::vector<uint32_t>& original);
  bool Finish();

 private:
  Target() = default;
  Dc* dc_ = nullptr;
  Bitmap* bitmap_ = nullptr;
  std::vector<uint32_t>* pixels_ = nullptr;  // window and screen pictures
  std::vector<uint32_t> windowPixels_;
  int width_ = 0;
  int height_ = 0;
  bool dirty_ = false;
};

// Font internals shared with the context code (font.cpp).
HGDIOBJ StockFont(int index);
LOGFONTA FontDescription(const Object& font);

}  // namespace win32::gdi
