// Window icons: LoadIcon from the program's icon resources (PNG or .ico) and the system icons,
// kept as Qt pixmaps for the frame widgets. Owns the icon table.
#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstring>
#include <unordered_map>

#include "window_internal.h"

namespace win32::detail {
namespace {

// Loads icons into pixmaps and hands out made-up handles that serve only as keys to a table.
// LoadIconA picks a system icon or has DecodeIcon read the resource bytes, then stores the pixmap
// with its resource name under a new handle. PixmapForIcon is the way back from handle to picture.
struct IconEntry {
  QPixmap pixmap;
  std::string resourceName;
};
std::unordered_map<HICON, IconEntry>& Icons() {
  static std::unordered_map<HICON, IconEntry> icons;
  return icons;
}
// Shifted left by 4 to form a handle, so the first is 0x7E00000 and the next 0x7E00010.
uintptr_t nextIconId = 0x7E0000;

}  // namespace

// An unknown or null handle gives a null pixmap and leaves *resourceName untouched.
QPixmap PixmapForIcon(HICON icon, std::string* resourceName) {
  auto& icons = Icons();
  auto it = icons.find(icon);
  if (it == icons.end()) return {};
  if (resourceName) *resourceName = it->second.resourceName;
  return it->second.pixmap;
}

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Icons

namespace {
QImage DecodeIcon(const std::vector<unsigned char>& bytes) {
  // An .ico file: the first image, PNG inside or a 32-bit DIB with its rows bottom-up.
  auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0u; };
  // Both readers are little-endian and return 0 past the end of the data.
  auto u32 = [&](size_t at) { return at + 4 <= bytes.size() ? (u16(at) | u16(at + 2) << 16) : 0u; };
  // 22 bytes are the 6-byte header plus one 16-byte directory entry, whose size and offset fields
  // are at 14 and 18.
  if (bytes.size() >= 22 && u16(0) == 0 && u16(2) == 1 && u16(4) >= 1) {
    const uint32_t size = u32(6 + 8);
    const uint32_t offset = u32(6 + 12);
    // The offset is checked first so that the subtraction can't wrap.
    if (offset < bytes.size() && size <= bytes.size() - offset) {
      const unsigned char* data = bytes.data() + offset;
      QImage png;
      if (size > 8 && data[0] == 0x89 && data[1] == 'P' && png.loadFromData(data, int(size))) return png;
      const uint32_t header = u32(offset);
      const int width = int(u32(offset + 4));
      // The DIB's height counts the colour rows and the mask rows together, so 64 means a 32-row
      // image.
      const int height = int(u32(offset + 8)) / 2;
      const uint32_t bits = u16(offset + 14);
      if (header >= 40 && bits == 32 && width > 0 && width <= 256 && height > 0 && height <= 256 &&
          size >= header + uint32_t(width * height * 4)) {
        QImage image(width, height, QImage::Format_ARGB32);
        const unsigned char* pixels = data + header;
        for (int row = 0; row < height; ++row) {
          // Row 0 of the data is the bottom line of the picture.
          std::memcpy(image.scanLine(height - 1 - row), pixels + size_t(row) * width * 4, size_t(width) * 4);
        }
        return image;
      }
    }
  }
  // Anything not decoded above, such as a plain PNG, is left to Qt to recognise; failure gives a
  // null image.
  QImage other;
  other.loadFromData(bytes.data(), int(bytes.size()));
  return other;
}
}  // namespace

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  EnsureApp();
  std::vector<unsigned char> bytes;
  std::string resourceName;
  QImage image;
  if (!instance && IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) >= 32512 &&
      reinterpret_cast<uintptr_t>(name) <= 32518) {
    image = QApplication::style() ? QApplication::windowIcon().pixmap(32, 32).toImage() : QImage();
    // Without an application icon a plain 32 x 32 square stands in, so a system icon always loads.
    if (image.isNull()) {
      image = QImage(32, 32, QImage::Format_ARGB32);
      image.fill(QColor(0, 90, 160));
    }
    resourceName = "system:" + std::to_string(reinterpret_cast<uintptr_t>(name));
  } else if (FindIconResource(name, &bytes, &resourceName)) {
    image = DecodeIcon(bytes);
  }
  if (image.isNull()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HICON handle = reinterpret_cast<HICON>(nextIconId++ << 4);
  // Each call adds an entry, so loading the same icon twice gives two different handles.
  Icons()[handle] = IconEntry{QPixmap::fromImage(image), resourceName};
  return handle;
}
