// The host interface for the Direct3D runtime and GDI: screens from Qt, pictures shown in a
// window's client area, and activation events.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <map>

#include "win32/host.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::host {
namespace {

std::map<int, ActivationListener>& Listeners() {
  static std::map<int, ActivationListener> listeners;
  return listeners;
}
int nextToken = 1;

// Modes set by fullscreen devices, per screen index.
std::map<UINT, ScreenMode>& ModeOverrides() {
  static std::map<UINT, ScreenMode> modes;
  return modes;
}

std::vector<Screen> WithModes(std::vector<Screen> screens) {
  for (UINT i = 0; i < screens.size(); ++i) {
    Screen& s = screens[i];
    s.systemMode = s.desktopMode;
    auto it = ModeOverrides().find(i);
    if (it == ModeOverrides().end()) continue;
    s.desktopMode = it->second;
    s.geometry.right = s.geometry.left + LONG(it->second.width);
    s.geometry.bottom = s.geometry.top + LONG(it->second.height);
  }
  return screens;
}

Screen VirtualScreen() {
  Screen s;
  s.name = "Virtual screen 0";
  s.geometry = RECT{0, 0, 1024, 768};
  s.desktopMode = ScreenMode{1024, 768, 60, 32};
  return s;
}

}  // namespace

void SetScreenMode(UINT screen, const ScreenMode* mode) {
  if (mode) ModeOverrides()[screen] = *mode;
  else ModeOverrides().erase(screen);
}

std::vector<Screen> Screens() {
  detail::EnsureApp();
  // Without a display (the offscreen platform) one virtual screen stands in.
  if (detail::IsOffscreenPlatform()) return WithModes({VirtualScreen()});
  std::vector<Screen> out;
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (QScreen* screen : screens) {
    Screen s;
    s.name = screen->name().toStdString();
    if (s.name.empty()) s.name = "Screen " + std::to_string(out.size());
    const QRect g = screen->geometry();
    s.geometry = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    const qreal ratio = screen->devicePixelRatio();
    s.desktopMode.width = UINT(std::lround(g.width() * ratio));
    s.desktopMode.height = UINT(std::lround(g.height() * ratio));
    s.desktopMode.refreshRate = UINT(std::lround(screen->refreshRate()));
    s.desktopMode.bitsPerPixel = screen->depth() >= 24 ? 32 : 16;
    out.push_back(s);
  }
  if (out.empty()) out.push_back(VirtualScreen());
  return WithModes(std::move(out));
}

UINT ScreenOfWindow(HWND window) {
  detail::Window* w = detail::TopLevelOf(detail::FromHandle(window));
  if (!w) return 0;
  auto screens = Screens();
  const QRect r = w->frameRect;
  UINT best = 0;
  long long bestArea = -1;
  for (UINT i = 0; i < screens.size(); ++i) {
    const RECT& g = screens[i].geometry;
    QRect inter = r.intersected(QRect(g.left, g.top, g.right - g.left, g.bottom - g.top));
    long long area = inter.isValid() ? (long long)inter.width() * inter.height() : 0;
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

bool PresentImage(HWND window, const void* pixels, UINT width, UINT height, UINT pitchBytes,
                  const RECT* source, const RECT* dest) {
  detail::Window* w = detail::FromHandle(window);
  if (!w || !pixels || width == 0 || height == 0 || pitchBytes < width * 4) return false;
  detail::EnsureSurface(w);
  if (w->surface.isNull()) return true;  // nothing to show into (minimised, zero size)
  QRect src(0, 0, int(width), int(height));
  if (source) src = QRect(source->left, source->top, source->right - source->left, source->bottom - source->top);
  src = src.intersected(QRect(0, 0, int(width), int(height)));
  QRect dst = w->surface.rect();
  if (dest) dst = QRect(dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top);
  if (src.isEmpty() || dst.isEmpty()) return true;
  const uchar* bits = static_cast<const uchar*>(pixels);
  if (src.size() == dst.size() && w->surface.rect().contains(dst)) {
    // The common case, every frame: a back buffer of the client's size, copied row by row
    // without wrapping it in an image (which would allocate).
    for (int y = 0; y < src.height(); ++y) {
      std::memcpy(w->surface.scanLine(dst.top() + y) + dst.left() * 4,
                  bits + size_t(src.top() + y) * pitchBytes + size_t(src.left()) * 4, size_t(src.width()) * 4);
    }
  } else {
    const QImage image(bits, int(width), int(height), int(pitchBytes), QImage::Format_RGB32);
    QPainter painter(&w->surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(dst, image, src);
  }
  if (w->client) w->client->ShowSurface();
  return true;
}

bool ReadClientImage(HWND window, std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
  detail::Window* w = detail::FromHandle(window);
  if (!w) return false;
  detail::EnsureSurface(w);
  const QImage& s = w->surface;
  if (width) *width = UINT(s.isNull() ? 0 : s.width());
  if (height) *height = UINT(s.isNull() ? 0 : s.height());
  if (pixels) {
    pixels->clear();
    if (!s.isNull()) {
      pixels->resize(size_t(s.width()) * size_t(s.height()));
      for (int y = 0; y < s.height(); ++y) {
        std::memcpy(pixels->data() + size_t(y) * size_t(s.width()), s.constScanLine(y), size_t(s.width()) * 4);
      }
    }
  }
  return true;
}

bool WindowExists(HWND window) { return detail::FromHandle(window) != nullptr; }

bool ActivateWindow(HWND window) {
  detail::Window* w = detail::TopLevelOf(detail::FromHandle(window));
  if (!w) return false;
  const HWND handle = w->handle;
  if (!w->visible) ShowWindow(handle, SW_SHOW);  // showing activates
  if (!(w = detail::FromHandle(handle))) return false;
  if (!w->active) {
    if (w->frame) w->frame->activateWindow();
    detail::NotifyActivation(w, true);
  }
  return detail::FromHandle(handle) != nullptr;
}

bool IsWindowActive(HWND window) {
  detail::Window* w = detail::TopLevelOf(detail::FromHandle(window));
  if (!w) return false;
  if (w->active) return true;
  for (detail::Window* other : detail::AllWindows()) {
    if (other->IsTopLevel() && other->owner == w->handle && other->active) return true;
  }
  return false;
}

bool IsWindowMinimized(HWND window) {
  detail::Window* w = detail::TopLevelOf(detail::FromHandle(window));
  return w && w->minimized;
}

int AddActivationListener(ActivationListener listener) {
  const int token = nextToken++;
  Listeners()[token] = std::move(listener);
  return token;
}

void RemoveActivationListener(int token) { Listeners().erase(token); }

}  // namespace win32::host

namespace win32::detail {

void NotifyHostListeners(Window* w) {
  if (!w) return;
  HWND handle = w->handle;
  // A dialog's activation counts for its owner, as IsWindowActive does.
  HWND target = (w->IsTopLevel() && w->owner) ? w->owner : handle;
  const bool active = host::IsWindowActive(target);
  const bool minimized = host::IsWindowMinimized(target);
  auto listeners = host::Listeners();  // a listener may remove itself
  for (auto& [token, listener] : listeners) {
    if (listener) listener(target, active, minimized);
  }
}

}  // namespace win32::detail
