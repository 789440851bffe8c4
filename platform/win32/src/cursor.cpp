// Cursors and icons: the system cursors drawn as the platform describes them (monochrome
// 32 x 32, AND mask above XOR mask), cursors and icons made from bitmaps, and their copies.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "cursor_internal.h"
#include "gdi_internal.h"
#include "win32/testing_gdi.h"

namespace win32::cursor {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
using win32::gdi::Lock;

// One cursor or icon with its pixels. mask keeps one byte per pixel without row padding, so a 32 x
// 32 system cursor has 64 rows of 32 entries.
struct Cursor {
  bool icon = false;
  DWORD hotX = 0;
  DWORD hotY = 0;
  int width = 0;
  int height = 0;              // of the picture
  std::vector<uint8_t> mask;   // width x maskRows, 1 = screen shows through (AND mask)
  int maskRows = 0;            // 2 * height for monochrome (AND above XOR), else height
  std::vector<uint32_t> color; // width x height, empty for monochrome
  int standardId = 0;
  bool shared = false;
};

// Owns each cursor by handle. The callers hold win32::gdi::Lock() while they touch the map, and a
// pointer from Find is good only until that entry is erased.
std::map<uintptr_t, std::unique_ptr<Cursor>>& Cursors() {
  static std::map<uintptr_t, std::unique_ptr<Cursor>> cursors;
  return cursors;
}

Cursor* Find(HICON handle) {
  auto it = Cursors().find(reinterpret_cast<uintptr_t>(handle));
  return it == Cursors().end() ? nullptr : it->second.get();
}

HICON Add(std::unique_ptr<Cursor> cursor) {
  uintptr_t handle = win32::gdi::NextHandle();
  Cursors().emplace(handle, std::move(cursor));
  return reinterpret_cast<HICON>(handle);
}

// Pictures of the system cursors: 'B' black, 'W' white, anything else transparent.
const char* const kArrow[] = {
    "B",           "BB",          "BWB",         "BWWB",         "BWWWB",        "BWWWWB",      "BWWWWWB",
    "BWWWWWWB",    "BWWWWWWWB",   "BWWWWWWWWB",  "BWWWWWWWWWB",  "BWWWWWWBBBBB", "BWWWBWWB",    "BWWB BWWB",
    "BWB  BWWB",   "BB    BWWB",  "B     BWWB",  "       BWWB",  "       BWWB",  "        BB",
};
const char* const kIBeam[] = {
    "     BBB BBB", "        B", "        B", "        B", "        B", "        B", "        B", "        B",
    "        B",    "        B", "        B", "        B", "        B", "        B", "        B", "        B",
    "     BBB BBB",
};

struct Shape {
  int id;
  const char* const* rows;
  int rowCount;
  int offsetX, offsetY;  // where the picture sits in the 32 x 32 cell
  DWORD hotX, hotY;
};

// Starts with a fully transparent cell and draws the picture over it. Ids other than 32513 and
// 32515 get the arrow, yet keep their own number in standardId.
std::unique_ptr<Cursor> MakeSystemCursor(int id) {
  auto c = std::make_unique<Cursor>();
  c->width = c->height = 32;
  c->maskRows = 64;
  c->mask.assign(32 * 64, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) c->mask[y * 32 + x] = 1;  // AND all set, XOR all clear: transparent
  }
  // Drawing a pixel clears its AND bit and picks the colour with the XOR bit 32 rows below: white
  // at (3, 2) clears entry 67 and sets entry 1091. Blanks and points outside the cell change
  // nothing.
  auto put = [&](int x, int y, char p) {
    if (x < 0 || y < 0 || x >= 32 || y >= 32 || (p != 'B' && p != 'W')) return;
    c->mask[y * 32 + x] = 0;
    c->mask[(32 + y) * 32 + x] = p == 'W' ? 1 : 0;
  };
  Shape shape{id, kArrow, static_cast<int>(std::size(kArrow)), 0, 0, 0, 0};
  // The offsets put the stem, column 8 of the picture, at x = 15 and the middle of its 17 rows at
  // y = 16, right on the hot spot.
  if (id == 32513) shape = Shape{id, kIBeam, static_cast<int>(std::size(kIBeam)), 7, 8, 15, 16};
  if (id == 32515) {  // the cross: two black lines through the middle
    for (int i = 5; i <= 27; ++i) {
      put(16, i, 'B');
      put(i, 16, 'B');
    }
    c->hotX = c->hotY = 16;
  } else {
    for (int y = 0; y < shape.rowCount; ++y) {
      for (int x = 0; shape.rows[y][x]; ++x) put(shape.offsetX + x, shape.offsetY + y, shape.rows[y][x]);
    }
    c->hotX = shape.hotX;
    c->hotY = shape.hotY;
  }
  c->standardId = id;
  c->shared = true;
  return c;
}

bool IsSystemCursorId(int id) {
  static const int ids[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                            32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

}  // namespace

int StandardId(HCURSOR handle) {
  Guard lock(Lock());
  Cursor* c = Find(handle);
  return c ? c->standardId : 0;
}

// Renders a cursor to 32-bit pixels with alpha in the top byte. An unknown handle returns false
// and leaves the outputs untouched.
bool Picture(HCURSOR handle, std::vector<uint32_t>* pixels, int* width, int* height, POINT* hotSpot) {
  Guard lock(Lock());
  Cursor* c = Find(handle);
  if (!c) return false;
  *width = c->width;
  *height = c->height;
  *hotSpot = POINT{static_cast<LONG>(c->hotX), static_cast<LONG>(c->hotY)};
  pixels->assign(static_cast<size_t>(c->width) * c->height, 0);
  // One non-zero top byte is enough to take the alpha of the whole picture as given and ignore the
  // mask. Otherwise the mask decides what is transparent.
  bool hasAlpha = std::any_of(c->color.begin(), c->color.end(), [](uint32_t v) { return (v >> 24) != 0; });
  for (int y = 0; y < c->height; ++y) {
    for (int x = 0; x < c->width; ++x) {
      size_t i = static_cast<size_t>(y) * c->width + x;
      bool andBit = c->mask[i] != 0;
      uint32_t out;
      if (c->color.empty()) {
        bool xorBit = c->mask[static_cast<size_t>(c->height + y) * c->width + x] != 0;
        // AND clear gives opaque white or black by the XOR bit; AND set alone gives transparent.
        // Both set would invert the screen, which a fixed picture cannot do, so it becomes opaque
        // black.
        out = !andBit ? (xorBit ? 0xFFFFFFFFu : 0xFF000000u) : (xorBit ? 0xFF000000u : 0u);
      } else if (hasAlpha) {
        out = c->color[i];
      } else {
        out = andBit ? 0u : (c->color[i] | 0xFF000000u);
      }
      (*pixels)[i] = out;
    }
  }
  return true;
}

}  // namespace win32::cursor

using namespace win32::cursor;
using Guard = std::lock_guard<std::recursive_mutex>;

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // A string name becomes id 0, which is not in the list and so is refused.
  int id = IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<uintptr_t>(name)) : 0;
  if (instance != nullptr || !IsSystemCursorId(id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  Guard lock(win32::gdi::Lock());
  static std::map<int, HCURSOR> loaded;  // system cursors are shared: one handle each
  auto it = loaded.find(id);
  // The cached handle stays valid because Destroy does not erase shared cursors.
  if (it != loaded.end()) return it->second;
  HCURSOR cursor = Add(MakeSystemCursor(id));
  loaded[id] = cursor;
  return cursor;
}

HICON CreateIconIndirect(PICONINFO info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard lock(win32::gdi::Lock());
  int mw, mh, mbpp;
  std::vector<uint32_t> maskPixels;
  if (!win32::gdi::ReadBitmap(info->hbmMask, &mw, &mh, &mbpp, &maskPixels)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = std::make_unique<Cursor>();
  c->icon = info->fIcon != FALSE;
  if (info->hbmColor) {
    int cbpp;
    if (!win32::gdi::ReadBitmap(info->hbmColor, &c->width, &c->height, &cbpp, &c->color)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (cbpp == 1) {  // a monochrome "colour" bitmap: black and white, opaque
      // A cleared top byte keeps Picture from seeing alpha, so the mask still decides which pixels
      // show.
      for (uint32_t& v : c->color) v &= 0xFFFFFF;
    }
    c->maskRows = c->height;
  } else {
    if (mh < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    c->width = mw;
    // The mask bitmap stacks both halves: 64 rows make a picture 32 high, and an odd last row is
    // dropped. Fewer than 2 rows would leave a height of 0.
    c->height = mh / 2;
    c->maskRows = c->height * 2;
  }
  c->mask.assign(static_cast<size_t>(c->width) * c->maskRows, 0);
  // Copies only where mask and picture overlap. Entries a smaller mask does not reach stay 0,
  // which counts as opaque, and a larger mask is cut off.
  for (int y = 0; y < c->maskRows && y < mh; ++y) {
    for (int x = 0; x < c->width && x < mw; ++x) {
      c->mask[static_cast<size_t>(y) * c->width + x] = (maskPixels[static_cast<size_t>(y) * mw + x] & 0xFFFFFF) != 0;
    }
  }
  // Icons have their hot spot in the middle, whatever the caller says.
  c->hotX = c->icon ? static_cast<DWORD>(c->width / 2) : info->xHotspot;
  c->hotY = c->icon ? static_cast<DWORD>(c->height / 2) : info->yHotspot;
  return Add(std::move(c));
}

// Builds new bitmaps on each successful call, which the caller has to delete. A null hbmColor
// marks a monochrome cursor, whose mask has twice the picture's height.
BOOL GetIconInfo(HICON icon, PICONINFO info) {
  Guard lock(win32::gdi::Lock());
  Cursor* c = Find(icon);
  if (!c || !info) {
    SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  std::vector<uint32_t> mask(c->mask.begin(), c->mask.end());
  info->fIcon = c->icon ? TRUE : FALSE;
  info->xHotspot = c->hotX;
  info->yHotspot = c->hotY;
  info->hbmMask = win32::gdi::NewBitmap(c->width, c->maskRows, 1, mask);
  info->hbmColor = c->color.empty() ? nullptr : win32::gdi::NewBitmap(c->width, c->height, 32, c->color);
  return TRUE;
}

HICON CopyIcon(HICON icon) {
  Guard lock(win32::gdi::Lock());
  Cursor* c = Find(icon);
  if (!c) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  auto copy = std::make_unique<Cursor>(*c);
  // Lets the copy of a system cursor be destroyed like any other. standardId is copied too, so
  // StandardId gives the same answer for it.
  copy->shared = false;
  return Add(std::move(copy));
}

namespace {
// Shared cursors report success without being removed. The error argument lets the icon and cursor
// calls give different codes for an unknown handle.
BOOL Destroy(HICON icon, DWORD error) {
  Guard lock(win32::gdi::Lock());
  Cursor* c = Find(icon);
  if (!c) {
    SetLastError(error);
    return FALSE;
  }
  if (!c->shared) Cursors().erase(reinterpret_cast<uintptr_t>(icon));  // system cursors stay
  return TRUE;
}
}  // namespace

BOOL DestroyIcon(HICON icon) { return Destroy(icon, ERROR_INVALID_ICON_HANDLE); }
BOOL DestroyCursor(HCURSOR cursor) { return Destroy(cursor, ERROR_INVALID_CURSOR_HANDLE); }

// Leaves out the shared system cursors, so loading one does not change the count.
int win32::testing::LiveCursors() {
  Guard lock(win32::gdi::Lock());
  int count = 0;
  for (const auto& [handle, c] : Cursors()) count += c->shared ? 0 : 1;
  return count;
}
