// GDI objects, device contexts, bitmaps and DIB sections, fills and pixel transfers.
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gdi_internal.h"
#include "window_internal.h"
#include "win32/host.h"
#include "win32/testing_gdi.h"

namespace win32::gdi {
namespace {

// Keeps a handle-based GDI in process memory: bitmaps, brushes, pens and fonts live in one table,
// device contexts in another, and both take their keys from one counter. A context names its
// selected objects by handle without owning them, so deletion first checks that no context still
// uses the object. Drawing calls open a Target over the context's pixels, read and set values
// there, then call Finish(), which shows a window's changed picture. Stored pixels are 0x00RRGGBB
// while callers pass COLORREFs, so colours are swapped on the way in and out. The public functions
// take Lock() before touching the tables; the lookup and insertion helpers take no lock and rely
// on their caller for it.
std::map<uintptr_t, std::unique_ptr<Object>>& Objects() {
  static std::map<uintptr_t, std::unique_ptr<Object>> objects;
  return objects;
}
std::map<uintptr_t, std::unique_ptr<Dc>>& Dcs() {
  static std::map<uintptr_t, std::unique_ptr<Dc>> dcs;
  return dcs;
}
// Read by GetDeviceCaps and changed by SetLogicalDpi, both under Lock(). It stays above zero,
// which the divisions there depend on.
int logicalDpi = 96;

// Stock objects, made on first use; index 20 is the memory contexts' 1 x 1 monochrome bitmap.
constexpr int kDefaultBitmap = 20;
// An entry stays null until Stock() fills it and is not cleared afterwards. DeleteObject leaves
// stock objects in the table, so a cached handle stays valid.
HGDIOBJ stock[21] = {};

// The stock flag has three effects elsewhere: DeleteObject reports success without erasing the
// object, a stock bitmap may sit in several contexts at once, and LiveGdiObjects leaves the object
// out of its count.
HGDIOBJ MakeStock(ObjectKind kind, COLORREF color, bool null) {
  auto object = std::make_unique<Object>();
  object->kind = kind;
  object->stock = true;
  object->color = color;
  object->null = null;
  if (kind == ObjectKind::Bitmap) {
    object->bitmap = std::make_unique<Bitmap>();
    object->bitmap->width = object->bitmap->height = 1;
    object->bitmap->bitsPerPixel = 1;
    object->bitmap->pixels.assign(1, 0);
  }
  return AddObject(std::move(object));
}

// Returns the cached handle or makes the object on the first request. The caller must hold Lock().
// A null result is not remembered, so a failed creation is tried again on the next call.
HGDIOBJ Stock(int index) {
  if (index < 0 || index > kDefaultBitmap) return nullptr;
  if (stock[index]) return stock[index];
  switch (index) {
    case WHITE_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, RGB(255, 255, 255), false); break;
    case LTGRAY_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, RGB(192, 192, 192), false); break;
    case GRAY_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, RGB(128, 128, 128), false); break;
    case DKGRAY_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, RGB(64, 64, 64), false); break;
    case BLACK_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, RGB(0, 0, 0), false); break;
    case NULL_BRUSH: stock[index] = MakeStock(ObjectKind::Brush, 0, true); break;
    case WHITE_PEN: stock[index] = MakeStock(ObjectKind::Pen, RGB(255, 255, 255), false); break;
    case BLACK_PEN: stock[index] = MakeStock(ObjectKind::Pen, RGB(0, 0, 0), false); break;
    case NULL_PEN: stock[index] = MakeStock(ObjectKind::Pen, 0, true); break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT: stock[index] = StockFont(index); break;
    case kDefaultBitmap: stock[index] = MakeStock(ObjectKind::Bitmap, 0, false); break;
    default: return nullptr;  // palettes and the DC brush and pen are not kept here
  }
  return stock[index];
}

// The kind must be set before this call, because only memory contexts receive a bitmap. Starting
// with a font, brush and pen already selected gives SelectObject an earlier handle to return,
// which callers use to restore the context.
HDC AddDc(std::unique_ptr<Dc> dc) {
  dc->font = Stock(SYSTEM_FONT);
  dc->brush = Stock(WHITE_BRUSH);
  dc->pen = Stock(BLACK_PEN);
  if (dc->kind == DcKind::Memory) dc->bitmap = Stock(kDefaultBitmap);
  uintptr_t handle = NextHandle();
  Dcs().emplace(handle, std::move(dc));
  return reinterpret_cast<HDC>(handle);
}

// Scans every live context and compares handles, not contents. That is enough because handles are
// not reused: an equal handle means the same object.
bool SelectedAnywhere(HGDIOBJ object) {
  for (const auto& [handle, dc] : Dcs()) {
    if (dc->bitmap == object || dc->font == object || dc->brush == object || dc->pen == object) return true;
  }
  return false;
}

// Weighs the channels by perceived brightness. The weights add up to 1000, so the midpoint 128 is
// scaled by 1000 too. Pure red gives 255 * 299 = 76245, below 128000, and counts as black; pure
// green gives 149685 and counts as white. The high byte plays no part.
bool IsBlackish(uint32_t value) {
  int r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
  return r * 299 + g * 587 + b * 114 < 128 * 1000;
}

// Exchanges the outer bytes and clears the high one: 0x00112233 becomes 0x00332211. Applying it
// twice gives back the low 24 bits, so one function serves both directions.
uint32_t SwapToColorRef(uint32_t value) {  // 0x00RRGGBB <-> 0x00BBGGRR
  return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

}  // namespace

// Recursive so that a thread already holding it can call functions such as NewBitmap or
// ReadBitmap, which lock again, without deadlocking.
std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

// Steps before returning, so the first handle is 0x10000004 and later ones are 4 apart. Objects
// and contexts share the counter, which lets GetObjectType look one value up in both tables
// without a clash. The counter has no protection of its own, so callers hold Lock().
uintptr_t NextHandle() {
  static uintptr_t next = 0x10000000;
  next += 4;
  return next;
}

// One application for the whole layer: the windowing half makes it.
void EnsureGuiApplication() { win32::detail::EnsureApp(); }

// Pairs with the calloc in CreateDIBSection. For other bitmaps the pointer is null, which free
// accepts.
Bitmap::~Bitmap() { std::free(dibBits); }

// Does no range check, so callers must clip first. In a bottom-up DIB section of height 10, y = 0
// reads memory row 9, which hides the row order from the rest of the code.
uint32_t Bitmap::Get(int x, int y) const {
  if (dib) return dibBits[static_cast<size_t>(topDown ? y : height - 1 - y) * width + x];
  uint32_t v = pixels[static_cast<size_t>(y) * width + x];
  return bitsPerPixel == 1 ? (v ? 0xFFFFFFu : 0u) : v;
}

// Mirrors the row flip of Get. A DIB section or 32-bit bitmap keeps the whole value, high byte
// included, while a monochrome one reduces it to 0 or 1 by brightness.
void Bitmap::Set(int x, int y, uint32_t value) {
  if (dib) {
    dibBits[static_cast<size_t>(topDown ? y : height - 1 - y) * width + x] = value;
  } else {
    pixels[static_cast<size_t>(y) * width + x] = bitsPerPixel == 1 ? (IsBlackish(value) ? 0u : 1u) : value;
  }
}

// The returned pointer is borrowed: it is good only while the object stays in the table, so use it
// under Lock() and not after a deletion. A null handle finds nothing, since zero is not handed
// out.
Object* FindObject(HGDIOBJ handle) {
  auto it = Objects().find(reinterpret_cast<uintptr_t>(handle));
  return it == Objects().end() ? nullptr : it->second.get();
}

Dc* FindDc(HDC handle) {
  auto it = Dcs().find(reinterpret_cast<uintptr_t>(handle));
  return it == Dcs().end() ? nullptr : it->second.get();
}

// The table becomes the owner, and erasing the entry destroys the object with its bitmap. Callers
// needing the object afterwards must look it up by the returned handle.
HGDIOBJ AddObject(std::unique_ptr<Object> object) {
  uintptr_t handle = NextHandle();
  Objects().emplace(handle, std::move(object));
  return reinterpret_cast<HGDIOBJ>(handle);
}

// Width and height must not be negative, as they are multiplied as sizes without a check;
// CreateBitmap verifies them before calling.
HBITMAP NewBitmap(int width, int height, int bitsPerPixel, const std::vector<uint32_t>& pixels) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto object = std::make_unique<Object>();
  object->kind = ObjectKind::Bitmap;
  object->bitmap = std::make_unique<Bitmap>();
  Bitmap& b = *object->bitmap;
  b.width = width;
  b.height = height;
  b.bitsPerPixel = bitsPerPixel;
  b.pixels.assign(static_cast<size_t>(width) * height, 0);
  // Stops at the shorter of the two lengths. With a 4 x 2 bitmap and 5 values, the last 3 pixels
  // keep the zero they were filled with, and surplus input is ignored.
  for (size_t i = 0; i < b.pixels.size() && i < pixels.size(); ++i) {
    b.pixels[i] = bitsPerPixel == 1 ? (pixels[i] ? 1u : 0u) : pixels[i];
  }
  return static_cast<HBITMAP>(AddObject(std::move(object)));
}

// Leaves all outputs untouched when the handle is not a bitmap. Reading through Get makes a
// bottom-up DIB section come out top-down. Only monochrome values are made opaque here; 32-bit
// ones keep the high byte they were stored with.
bool ReadBitmap(HBITMAP handle, int* width, int* height, int* bitsPerPixel, std::vector<uint32_t>* pixels) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Object* object = FindObject(handle);
  if (!object || object->kind != ObjectKind::Bitmap) return false;
  const Bitmap& b = *object->bitmap;
  *width = b.width;
  *height = b.height;
  *bitsPerPixel = b.bitsPerPixel;
  pixels->resize(static_cast<size_t>(b.width) * b.height);
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      uint32_t v = b.Get(x, y);
      (*pixels)[static_cast<size_t>(y) * b.width + x] = b.bitsPerPixel == 1 ? (v | 0xFF000000u) : v;
    }
  }
  return true;
}

// The colour comes back in COLORREF byte order, not as a pixel value. When the result is false,
// the output is not written.
bool BrushColor(HBRUSH brush, COLORREF* color) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Object* object = FindObject(brush);
  if (!object || object->kind != ObjectKind::Brush || object->null) return false;
  *color = object->color;
  return true;
}

// --- drawing targets -------------------------------------------------------------------------

std::unique_ptr<Target> Target::Open(HDC handle) {
  // The caller must hold Lock() for as long as the target lives, because it keeps bare pointers to
  // the context and its bitmap. Deleting either in between would leave them dangling.
  Dc* dc = FindDc(handle);
  if (!dc) return nullptr;
  std::unique_ptr<Target> t(new Target());
  t->dc_ = dc;
  switch (dc->kind) {
    case DcKind::Memory: {
      Object* object = FindObject(dc->bitmap);
      if (!object || !object->bitmap) return nullptr;
      t->bitmap_ = object->bitmap.get();
      t->width_ = t->bitmap_->width;
      t->height_ = t->bitmap_->height;
      break;
    }
    case DcKind::Window: {
      // A window's picture is copied into the target's own buffer, so changes stay there until
      // Finish() presents them. Two targets opened on one window do not see each other's changes.
      UINT w = 0, h = 0;
      if (!host::ReadClientImage(dc->window, &t->windowPixels_, &w, &h)) return nullptr;
      // Get and Set index by width and height without checks, so a buffer shorter than w * h has
      // to be refused here.
      if (t->windowPixels_.size() < static_cast<size_t>(w) * h) return nullptr;
      t->pixels_ = &t->windowPixels_;
      t->width_ = static_cast<int>(w);
      t->height_ = static_cast<int>(h);
      break;
    }
    case DcKind::Screen: {
      std::vector<host::Screen> screens = host::Screens();
      const RECT& g = screens.front().geometry;
      t->width_ = std::max<LONG>(1, g.right - g.left);
      t->height_ = std::max<LONG>(1, g.bottom - g.top);
      // The buffer belongs to the context, so what one call draws is there for the next call on
      // the same handle and disappears with ReleaseDC. It is not shared with other screen
      // contexts, and new pixels start at zero.
      dc->screen.resize(static_cast<size_t>(t->width_) * t->height_, 0);
      t->pixels_ = &dc->screen;
      break;
    }
  }
  return t;
}

// Does not present anything. Changes to a window that were not followed by Finish() are dropped
// with the buffer.
Target::~Target() = default;

uint32_t Target::Get(int x, int y) const {
  if (bitmap_) return bitmap_->Get(x, y);
  return (*pixels_)[static_cast<size_t>(y) * width_ + x];
}

// Marks the target as changed even when the new value equals the old one. Coordinates must already
// be clipped.
void Target::Set(int x, int y, uint32_t value) {
  dirty_ = true;
  if (bitmap_) bitmap_->Set(x, y, value);
  else (*pixels_)[static_cast<size_t>(y) * width_ + x] = value;
}

// The region has to lie wholly inside the target: a partly outside one is refused, not trimmed. On
// a target 100 wide, x = 90 with width 20 is cut to 10, differs from the request and returns false
// with the outputs unchanged.
bool Target::ReadRegion(const QRect& region, QImage* image, std::vector<uint32_t>* original) const {
  QRect r = region.intersected(QRect(0, 0, width_, height_));
  if (r.isEmpty() || r != region) return false;
  *image = QImage(r.width(), r.height(), QImage::Format_RGB32);
  original->resize(static_cast<size_t>(r.width()) * r.height());
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<uint32_t*>(image->scanLine(y));
    for (int x = 0; x < r.width(); ++x) {
      uint32_t v = Get(r.x() + x, r.y() + y);
      (*original)[static_cast<size_t>(y) * r.width() + x] = v;
      // The image needs an opaque high byte for painting, which loses the stored one. That is why
      // the untouched value is also kept in the second output, for WriteRegion to compare with.
      line[x] = v | 0xFF000000u;
    }
  }
  return true;
}

// Takes the same rectangle, image and saved values that ReadRegion worked with; other sizes would
// misalign the comparison. Only the low 24 bits are compared. A stored 0x80112233 painted as
// 112233 is left alone and keeps its 0x80, while one painted as 112234 becomes 0x00112234.
void Target::WriteRegion(const QRect& r, const QImage& image, const std::vector<uint32_t>& original) {
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < r.width(); ++x) {
      uint32_t before = original[static_cast<size_t>(y) * r.width() + x];
      uint32_t after = line[x] & 0xFFFFFFu;
      if (after != (before & 0xFFFFFFu)) Set(r.x() + x, r.y() + y, after);
    }
  }
}

// Memory bitmaps and the screen buffer were written in place, so only a changed window has work
// left. Clearing the flag first makes a second call without new changes a plain success. The pitch
// passed on is in bytes, 4 per pixel.
bool Target::Finish() {
  if (dc_->kind != DcKind::Window || !dirty_) return true;
  dirty_ = false;
  return host::PresentImage(dc_->window, windowPixels_.data(), width_, height_, width_ * 4, nullptr, nullptr);
}

}  // namespace win32::gdi

using namespace win32::gdi;
using Guard = std::lock_guard<std::recursive_mutex>;

// --- objects ---------------------------------------------------------------------------------

HGDIOBJ GetStockObject(int index) {
  Guard lock(Lock());
  if (index == kDefaultBitmap) return nullptr;  // not handed out by index
  HGDIOBJ object = Stock(index);
  if (!object) SetLastError(ERROR_INVALID_PARAMETER);
  return object;
}

// Returns the handle that was selected before, for the caller to put back later. Each object kind
// has its own slot, so selecting a pen does not disturb the brush.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  Object* object = FindObject(objectHandle);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ* slot = nullptr;
  switch (object->kind) {
    case ObjectKind::Bitmap: {
      if (dc->kind != DcKind::Memory) return nullptr;
      // Must come before the ownership test below, which would otherwise refuse a bitmap because
      // it is already selected into this very context.
      if (dc->bitmap == objectHandle) return objectHandle;
      Bitmap& b = *object->bitmap;
      if (!object->stock && b.selectedInto != nullptr) return nullptr;  // one context at a time
      Object* previous = FindObject(dc->bitmap);
      // The old bitmap is released only once the new one has been accepted, so a refused selection
      // changes nothing. Stock bitmaps are shared among contexts and therefore carry no mark.
      if (previous && previous->bitmap && !previous->stock) previous->bitmap->selectedInto = nullptr;
      if (!object->stock) b.selectedInto = handle;
      slot = &dc->bitmap;
      break;
    }
    case ObjectKind::Font: slot = &dc->font; break;
    case ObjectKind::Brush: slot = &dc->brush; break;
    case ObjectKind::Pen: slot = &dc->pen; break;
  }
  HGDIOBJ previous = *slot;
  *slot = objectHandle;
  return previous;
}

// Stock objects report success but stay in the table. Others are erased only when no context has
// them selected, because a context keeps just the handle and would later fail to find its object.
BOOL DeleteObject(HGDIOBJ handle) {
  Guard lock(Lock());
  Object* object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  if (SelectedAnywhere(handle)) return FALSE;  // still in use by a context
  Objects().erase(reinterpret_cast<uintptr_t>(handle));
  return TRUE;
}

// Tries the contexts first, which is unambiguous because both tables draw on one handle counter.
// Window and screen contexts are reported alike.
DWORD GetObjectType(HGDIOBJ handle) {
  Guard lock(Lock());
  if (Dc* dc = FindDc(static_cast<HDC>(handle))) return dc->kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
  Object* object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (object->kind) {
    case ObjectKind::Bitmap: return OBJ_BITMAP;
    case ObjectKind::Brush: return OBJ_BRUSH;
    case ObjectKind::Pen: return OBJ_PEN;
    case ObjectKind::Font: return OBJ_FONT;
  }
  return 0;
}

// Returns the number of bytes written. With a null buffer it returns the size to allocate, and 0
// means failure.
int GetObjectA(HANDLE handle, int bufferSize, LPVOID buffer) {
  Guard lock(Lock());
  Object* object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto copyOut = [&](const void* data, int size) {
    if (buffer == nullptr) return size;
    if (bufferSize < size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, data, size);
    return size;
  };
  switch (object->kind) {
    case ObjectKind::Bitmap: {
      const Bitmap& b = *object->bitmap;
      DIBSECTION ds{};
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = b.width;
      ds.dsBm.bmHeight = b.height;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(b.bitsPerPixel);
      // Device-dependent rows are rounded up to 16 bits: 17 monochrome pixels give (17 + 15) / 16
      // = 2 words, so 4 bytes. DIB section rows are 32-bit pixels and need no padding.
      ds.dsBm.bmWidthBytes = b.dib ? b.width * 4 : ((b.width * b.bitsPerPixel + 15) / 16) * 2;
      ds.dsBm.bmBits = b.dib ? b.dibBits : nullptr;
      // The long structure is returned only when the buffer has room for it. A smaller buffer, or
      // a null one, gets the answer for a plain BITMAP even for a DIB section.
      if (b.dib && buffer != nullptr && bufferSize >= static_cast<int>(sizeof(DIBSECTION))) {
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b.width;
        // A negative height is how a DIB header says that its rows run from the top down.
        ds.dsBmih.biHeight = b.topDown ? -b.height : b.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = 32;
        ds.dsBmih.biCompression = BI_RGB;
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b.width) * b.height * 4;
        return copyOut(&ds, sizeof ds);
      }
      return copyOut(&ds.dsBm, sizeof(BITMAP));
    }
    case ObjectKind::Brush: {
      LOGBRUSH lb{object->null ? UINT(BS_NULL) : UINT(BS_SOLID), object->color, 0};
      return copyOut(&lb, sizeof lb);
    }
    case ObjectKind::Pen: {
      LOGPEN lp{object->null ? UINT(PS_NULL) : UINT(PS_SOLID), POINT{1, 0}, object->color};
      return copyOut(&lp, sizeof lp);
    }
    case ObjectKind::Font: {
      LOGFONTA lf = FontDescription(*object);
      return copyOut(&lf, sizeof lf);
    }
  }
  return 0;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Guard lock(Lock());
  auto object = std::make_unique<Object>();
  object->kind = ObjectKind::Brush;
  object->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(std::move(object)));
}

// Nothing is queued: each drawing call has finished its pixel work when it returns.
BOOL GdiFlush() { return TRUE; }

// --- contexts --------------------------------------------------------------------------------

HDC GetDC(HWND window) {
  // Each call makes a new context with default colours and objects, so settings from an earlier
  // one are not carried over. It stays in the table until ReleaseDC removes it.
  Guard lock(Lock());
  auto dc = std::make_unique<Dc>();
  if (window == nullptr) {
    dc->kind = DcKind::Screen;
  } else {
    if (!win32::host::WindowExists(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    dc->kind = DcKind::Window;
    dc->window = window;
  }
  return AddDc(std::move(dc));
}

// The window argument is ignored; the handle alone decides. Memory contexts are refused because
// they need DeleteDC, which also frees their bitmap for other contexts.
int ReleaseDC(HWND, HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc || dc->kind == DcKind::Memory) return 0;
  Dcs().erase(reinterpret_cast<uintptr_t>(handle));
  return 1;
}

// The reference is only checked for existence, and null is allowed. The new context begins with
// the 1 x 1 monochrome bitmap, so CreateCompatibleBitmap called on it yields a monochrome bitmap
// until a 32-bit one is selected.
HDC CreateCompatibleDC(HDC reference) {
  Guard lock(Lock());
  if (reference != nullptr && !FindDc(reference)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::Memory;
  return AddDc(std::move(dc));
}

BOOL DeleteDC(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc || dc->kind != DcKind::Memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Without this the bitmap would keep the handle of a vanished context, and SelectObject would
  // refuse it from then on.
  if (Object* b = FindObject(dc->bitmap); b && b->bitmap && b->bitmap->selectedInto == handle) {
    b->bitmap->selectedInto = nullptr;
  }
  Dcs().erase(reinterpret_cast<uintptr_t>(handle));
  return TRUE;
}

// Pixels are the only unit supported, so a successful call changes nothing visible. Returning 0
// signals failure, and the last error tells a bad handle from a bad mode.
int SetMapMode(HDC handle, int mode) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc || mode != MM_TEXT) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  int previous = dc->mapMode;
  dc->mapMode = mode;
  return previous;
}

int GetMapMode(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  return dc ? dc->mapMode : 0;
}

// The figures describe the first screen whatever the kind of context, so a memory context does not
// report the size of its bitmap. Unknown indexes give 0 without setting an error.
int GetDeviceCaps(HDC handle, int index) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::vector<win32::host::Screen> screens = win32::host::Screens();
  const win32::host::Screen& screen = screens.front();
  int width = screen.geometry.right - screen.geometry.left;
  int height = screen.geometry.bottom - screen.geometry.top;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Converts pixels to millimetres at 25.4 per inch, with both factors scaled by 10 to stay in
    // integers. At 96 dpi, 1920 pixels give 1920 * 254 / 960 = 508.
    case HORZSIZE: return MulDiv(width, 254, logicalDpi * 10);
    case VERTSIZE: return MulDiv(height, 254, logicalDpi * 10);
    case HORZRES:
    case DESKTOPHORZRES: return width;
    case VERTRES:
    case DESKTOPVERTRES: return height;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case ASPECTX:
    case ASPECTY: return 36;
    case ASPECTXY: return 51;
    case LOGPIXELSX:
    case LOGPIXELSY: return logicalDpi;
    case VREFRESH: return screen.desktopMode.refreshRate ? static_cast<int>(screen.desktopMode.refreshRate) : 60;
    default: return 0;
  }
}

// --- bitmaps ---------------------------------------------------------------------------------

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section, DWORD) {
  // Cleared before any check, so every failure leaves the caller with a null pointer rather than a
  // stale one.
  if (bits) *bits = nullptr;
  if (info == nullptr || section != nullptr || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // The smallest 32-bit height is excluded because negating it below would overflow.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
      h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Computed in 64 bits, so that huge dimensions cannot wrap around and slip under the size limit.
  uint64_t bytes = static_cast<uint64_t>(h.biWidth) * height * 4;
  if (bytes > (1ull << 30)) {  // a gigabyte is no bitmap anyone asks for in earnest
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Zeroed memory makes the new bitmap black. The same block is handed to the caller, so direct
  // writes show up in later drawing calls without a copy. The bitmap owns it, and the pointer
  // becomes invalid once the object is deleted.
  void* memory = std::calloc(static_cast<size_t>(bytes), 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Guard lock(Lock());
  auto object = std::make_unique<Object>();
  object->kind = ObjectKind::Bitmap;
  object->bitmap = std::make_unique<Bitmap>();
  Bitmap& b = *object->bitmap;
  b.width = h.biWidth;
  b.height = height;
  b.bitsPerPixel = 32;
  b.dib = true;
  b.topDown = h.biHeight < 0;
  b.dibBits = static_cast<uint32_t*>(memory);
  if (bits) *bits = memory;
  return static_cast<HBITMAP>(AddObject(std::move(object)));
}

// Accepts one plane of 1 or 32 bits. The pixel count is tested in 64 bits before anything is
// allocated, and without source bits the bitmap starts out as zeros.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const VOID* bits) {
  if (width < 0 || height < 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32) ||
      static_cast<int64_t>(width) * height > (1 << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) {
    Guard lock(Lock());
    return static_cast<HBITMAP>(Stock(kDefaultBitmap));  // as the platform does
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
  if (bits) {
    const BYTE* source = static_cast<const BYTE*>(bits);
    if (bitsPerPixel == 1) {
      // Source rows of monochrome data are padded to 16 bits, so 17 pixels occupy 4 bytes.
      size_t stride = ((width + 15) / 16) * 2;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // The leftmost pixel sits in the highest bit of its byte. Pixel x = 10 is in byte 1 and
          // is shifted right by 7 - 2 = 5.
          pixels[static_cast<size_t>(y) * width + x] = (source[y * stride + x / 8] >> (7 - x % 8)) & 1;
        }
      }
    } else {
      // Rows of 32-bit pixels have no padding and run top-down like the internal layout, so one
      // copy covers them all.
      std::memcpy(pixels.data(), source, pixels.size() * 4);
    }
  }
  return NewBitmap(width, height, static_cast<int>(bitsPerPixel), pixels);
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  int bpp = 32;
  {
    Guard lock(Lock());
    Dc* dc = FindDc(handle);
    if (!dc) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Only a memory context can lead to a monochrome result, and only while it holds a monochrome
    // bitmap. Window and screen contexts give 32 bits.
    if (dc->kind == DcKind::Memory) {
      Object* b = FindObject(dc->bitmap);
      if (b && b->bitmap && b->bitmap->bitsPerPixel == 1) bpp = 1;
    }
  }
  return CreateBitmap(width, height, 1, bpp, nullptr);
}

// With null bits this is a query: a zero bit count asks for the bitmap's own format, any other
// asks for the image size in the given format. With a buffer it copies rows and returns how many
// were written.
int GetDIBits(HDC dcHandle, HBITMAP bitmapHandle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  Guard lock(Lock());
  Object* object = FindObject(bitmapHandle);
  if (!FindDc(dcHandle) || !object || object->kind != ObjectKind::Bitmap || info == nullptr ||
      info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Bitmap& b = *object->bitmap;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (bits == nullptr) {
    if (h.biBitCount == 0) {
      h.biWidth = b.width;
      h.biHeight = b.height;
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(b.bitsPerPixel);
      h.biCompression = BI_RGB;
      // DIB rows are padded to 32 bits: 33 monochrome pixels give (33 + 31) / 32 = 2 units, so 8
      // bytes a row.
      h.biSizeImage = ((b.width * b.bitsPerPixel + 31) / 32) * 4 * b.height;
      return b.height;
    }
    if (h.biWidth > 0) h.biSizeImage = ((h.biWidth * h.biBitCount + 31) / 32) * 4 * b.height;
    return b.height;
  }
  if ((h.biBitCount != 32 && h.biBitCount != 24) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (start >= static_cast<UINT>(b.height)) return 0;
  // The test above guarantees that start is below the height, so this unsigned subtraction cannot
  // wrap. Asking for more lines than remain gives just the remaining ones.
  UINT count = std::min<UINT>(lines, static_cast<UINT>(b.height) - start);
  // For 24-bit output 5 pixels wide, 120 bits round up to 4 units, so each row takes 16 bytes: 15
  // of colour and 1 of padding.
  size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  bool bottomUp = h.biHeight > 0;
  int columns = std::min<int>(h.biWidth, b.width);
  for (UINT i = 0; i < count; ++i) {
    // Scan lines count from the bottom when the requested height is positive. With a bitmap of
    // height 10 and start = 2, the first row written is 10 - 1 - 2 = 7. Only the sign of that
    // height matters here.
    int row = bottomUp ? b.height - 1 - static_cast<int>(start + i) : static_cast<int>(start + i);
    BYTE* out = static_cast<BYTE*>(bits) + i * stride;
    // Clears the padding and any columns beyond the bitmap's width, so no old buffer contents
    // remain in the row.
    std::memset(out, 0, stride);
    for (int x = 0; x < columns; ++x) {
      uint32_t v = b.Get(x, row);
      if (h.biBitCount == 32) {
        std::memcpy(out + x * 4, &v, 4);
      } else {
        // 24-bit DIB pixels are stored as blue, green, red.
        out[x * 3] = v & 0xFF;
        out[x * 3 + 1] = (v >> 8) & 0xFF;
        out[x * 3 + 2] = (v >> 16) & 0xFF;
      }
    }
  }
  return static_cast<int>(count);
}

// Opening a window's target fetches its whole client picture, so each call costs far more than the
// one pixel suggests.
COLORREF GetPixel(HDC dc, int x, int y) {
  Guard lock(Lock());
  auto target = Target::Open(dc);
  if (!target || x < 0 || y < 0 || x >= target->Width() || y >= target->Height()) return CLR_INVALID;
  return SwapToColorRef(target->Get(x, y) & 0xFFFFFF);
}

// Reads the pixel back to return the colour really stored. On a monochrome bitmap, setting pure
// red returns black because its brightness falls below the midpoint.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Guard lock(Lock());
  auto target = Target::Open(dc);
  if (!target || x < 0 || y < 0 || x >= target->Width() || y >= target->Height()) return static_cast<COLORREF>(-1);
  target->Set(x, y, SwapToColorRef(color & 0xFFFFFF));
  target->Finish();
  return SwapToColorRef(target->Get(x, y) & 0xFFFFFF);
}

// Works in two passes: the first collects converted values in a buffer, the second writes them.
// The two fill operations need no source, so its handle is not looked up as a target for them.
BOOL BitBlt(HDC destHandle, int x, int y, int width, int height, HDC sourceHandle, int sourceX, int sourceY, DWORD rop) {
  Guard lock(Lock());
  if (rop != SRCCOPY && rop != BLACKNESS && rop != WHITENESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto dest = Target::Open(destHandle);
  if (!dest) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::unique_ptr<Target> source;
  if (rop == SRCCOPY) {
    source = sourceHandle == destHandle ? Target::Open(sourceHandle) : Target::Open(sourceHandle);
    if (!source) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  Dc* destDc = FindDc(destHandle);
  Dc* sourceDc = sourceHandle ? FindDc(sourceHandle) : nullptr;
  // Read first, so that overlapping copies within one bitmap come out right.
  std::vector<uint32_t> values(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0);
  // Separates pixels that have a value from those whose source position lies outside. The latter
  // leave the destination as it was instead of turning it black.
  std::vector<bool> valid(values.size(), false);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      size_t k = static_cast<size_t>(j) * width + i;
      if (rop != SRCCOPY) {
        values[k] = rop == WHITENESS ? 0xFFFFFF : 0;
        valid[k] = true;
        continue;
      }
      int sx = sourceX + i, sy = sourceY + j;
      if (sx < 0 || sy < 0 || sx >= source->Width() || sy >= source->Height()) continue;
      uint32_t v = source->Get(sx, sy);
      // Colour to monochrome: the source's background colour becomes white, all else black;
      // monochrome to colour: black takes the text colour, white the background colour.
      if (dest->Monochrome() && !source->Monochrome()) {
        // The high byte is masked off because the swapped background colour has zero there; a
        // stored alpha would otherwise prevent a match.
        v = (v & 0xFFFFFF) == SwapToColorRef(sourceDc->bkColor) ? 0xFFFFFF : 0;
      } else if (!dest->Monochrome() && source->Monochrome()) {
        v = SwapToColorRef((v & 0xFFFFFF) ? destDc->bkColor : destDc->textColor);
      }
      values[k] = v;
      valid[k] = true;
    }
  }
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      size_t k = static_cast<size_t>(j) * width + i;
      int dx = x + i, dy = y + j;
      // Clips each pixel against the destination. Copying to x = -2 with width 5 drops the first
      // two columns and writes the other three to columns 0 to 2.
      if (valid[k] && dx >= 0 && dy >= 0 && dx < dest->Width() && dy < dest->Height()) dest->Set(dx, dy, values[k]);
    }
  }
  // Presents once for the whole block. If every pixel was clipped away, nothing was marked as
  // changed and the call still succeeds.
  return dest->Finish() ? TRUE : FALSE;
}

// --- colours and fills -----------------------------------------------------------------------

COLORREF SetTextColor(HDC handle, COLORREF color) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->textColor;
  // Masking to 24 bits keeps a stored colour from ever equalling CLR_INVALID, so callers can tell
  // a colour from a failure. BitBlt uses this one for the black pixels of a monochrome source.
  dc->textColor = color & 0xFFFFFF;
  return previous;
}

COLORREF GetTextColor(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  return dc ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC handle, COLORREF color) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->bkColor;
  // Besides text, this colour steers BitBlt: it selects which source pixels turn white in a
  // monochrome destination, and it paints the white pixels of a monochrome source.
  dc->bkColor = color & 0xFFFFFF;
  return previous;
}

COLORREF GetBkColor(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  return dc ? dc->bkColor : CLR_INVALID;
}

int SetBkMode(HDC handle, int mode) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  // Zero can stand for failure because neither valid mode has that value.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = dc->bkMode;
  dc->bkMode = mode;
  return previous;
}

int GetBkMode(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  return dc ? dc->bkMode : 0;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  Guard lock(Lock());
  Object* brush = FindObject(brushHandle);
  if (rect == nullptr || !brush || brush->kind != ObjectKind::Brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto target = Target::Open(handle);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Painting with a null brush is a success that changes nothing, but only after the context has
  // proved usable.
  if (brush->null) return 1;
  // The rectangle is clipped to the target, and its right and bottom edges are excluded: left 2
  // and right 5 fill columns 2, 3 and 4. An empty or inverted rectangle makes the loops run zero
  // times and still returns 1.
  int left = std::max<int>(0, rect->left), top = std::max<int>(0, rect->top);
  int right = std::min<int>(target->Width(), rect->right), bottom = std::min<int>(target->Height(), rect->bottom);
  uint32_t value = SwapToColorRef(brush->color);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) target->Set(x, y, value);
  }
  return target->Finish() ? 1 : 0;
}

// --- testing ---------------------------------------------------------------------------------

namespace win32::testing {

// Zero or a negative value restores 96, so the setting can be reset and never becomes a zero
// divisor. It affects contexts that already exist, since GetDeviceCaps reads it on each call.
void SetLogicalDpi(int dpi) {
  Guard lock(Lock());
  win32::gdi::logicalDpi = dpi > 0 ? dpi : 96;
}

// Stock objects are skipped because they are made on demand and stay; counting them would make the
// figure depend on which ones had been used. Comparing the count before and after some work shows
// objects left undeleted.
int LiveGdiObjects() {
  Guard lock(Lock());
  int count = 0;
  for (const auto& [handle, object] : win32::gdi::Objects()) count += object->stock ? 0 : 1;
  return count;
}

// Counts contexts of all three kinds, so a missed ReleaseDC shows here just as a missed DeleteDC
// does.
int LiveDeviceContexts() {
  Guard lock(Lock());
  return static_cast<int>(win32::gdi::Dcs().size());
}

}  // namespace win32::testing
