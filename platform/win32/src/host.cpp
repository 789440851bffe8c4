// The host interface for the Direct3D runtime and GDI: screens from Qt, pictures shown in a
// window's client area, and activation events.
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "win32/host.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::host {
namespace {

// Describes screens and windows to drawing code, copies finished pictures into a window's surface,
// and records which windows have a native presenter drawing their client area. PresentImage first
// ends such a presenter, whose last picture is copied into the surface so that drawing continues
// from it. Mode overrides are laid over each freshly built screen list, the same list
// ScreenOfWindow measures against. Activation changes go to listeners kept by token. The tables
// are plain maps without a lock, so callers must not use them from several threads at once.
std::map<int, ActivationListener>& Listeners() {
  static std::map<int, ActivationListener> listeners;
  return listeners;
}
// Tokens count up from 1, so 0 is not handed out and a removed token does not return.
int nextToken = 1;

// Modes set by fullscreen devices, per screen index.
std::map<UINT, ScreenMode>& ModeOverrides() {
  static std::map<UINT, ScreenMode> modes;
  return modes;
}

std::vector<Screen> WithModes(std::vector<Screen> screens) {
  for (UINT i = 0; i < screens.size(); ++i) {
    Screen& s = screens[i];
    // Saved before an override is laid on, so systemMode keeps the screen's own mode.
    s.systemMode = s.desktopMode;
    auto it = ModeOverrides().find(i);
    if (it == ModeOverrides().end()) continue;
    s.desktopMode = it->second;
    // The top left corner stays and only the size follows the mode: a screen at left 1920 set to
    // 800 by 600 ends at 2720. Its neighbours are not moved.
    s.geometry.right = s.geometry.left + LONG(it->second.width);
    s.geometry.bottom = s.geometry.top + LONG(it->second.height);
  }
  return screens;
}

// Either function may be empty; both are tested before they are called.
struct NativeClient {
  host::NativeReader read;
  std::function<void()> end;
};
std::map<HWND, NativeClient>& NativeClients() {
  static std::map<HWND, NativeClient> clients;
  return clients;
}

Screen VirtualScreen() {
  Screen s;
  s.name = "Virtual screen 0";
  s.geometry = RECT{0, 0, 1024, 768};
  s.desktopMode = ScreenMode{1024, 768, 60, 32};
  return s;
}

}  // namespace

// The index is a position in the Screens() list, primary first. A null mode removes the override,
// and one for an index without a screen stays stored without effect.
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
  // The primary screen moves to the front, so index 0 means the primary one.
  if (primary) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (QScreen* screen : screens) {
    Screen s;
    s.name = screen->name().toStdString();
    if (s.name.empty()) s.name = "Screen " + std::to_string(out.size());
    const QRect g = screen->geometry();
    // RECT excludes its right and bottom edges, whereas QRect::right() is the last column inside,
    // hence left plus width.
    s.geometry = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    const qreal ratio = screen->devicePixelRatio();
    // The geometry stays in Qt's logical units while the mode counts device pixels: 1280 wide at
    // ratio 1.5 gives a mode of 1920.
    s.desktopMode.width = UINT(std::lround(g.width() * ratio));
    s.desktopMode.height = UINT(std::lround(g.height() * ratio));
    s.desktopMode.refreshRate = UINT(std::lround(screen->refreshRate()));
    s.desktopMode.bitsPerPixel = screen->depth() >= 24 ? 32 : 16;
    out.push_back(s);
  }
  // Keeps the list from being empty, so index 0 exists for callers.
  if (out.empty()) out.push_back(VirtualScreen());
  return WithModes(std::move(out));
}

UINT ScreenOfWindow(HWND window) {
  detail::Window* w = detail::TopLevelOf(detail::FromHandle(window));
  if (!w) return 0;
  auto screens = Screens();
  const QRect r = w->frameRect;
  UINT best = 0;
  // Starting below 0 lets screen 0 win even when the window lies on no screen; on equal areas the
  // earlier screen stays.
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
  // The host's picture is shown again, starting from what a presenter showed there.
  EndNativeClient(window);
  // Ending the presenter runs its callback, which may destroy the window, so the pointer is looked
  // up again.
  if (!(w = detail::FromHandle(window))) return false;
  detail::EnsureSurface(w);
  if (w->surface.isNull()) return true;  // nothing to show into (minimised, zero size)
  QRect src(0, 0, int(width), int(height));
  if (source) src = QRect(source->left, source->top, source->right - source->left, source->bottom - source->top);
  src = src.intersected(QRect(0, 0, int(width), int(height)));
  QRect dst = w->surface.rect();
  if (dest) dst = QRect(dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top);
  if (src.isEmpty() || dst.isEmpty()) return true;
  const uchar* bits = static_cast<const uchar*>(pixels);
  // Plain copying does no clipping, so the target must lie wholly inside the surface. Scaled or
  // overhanging targets go to the painter, which clips.
  if (src.size() == dst.size() && w->surface.rect().contains(dst)) {
    // The common case, every frame: a back buffer of the client's size, copied row by row
    // without wrapping it in an image (which would allocate).
    for (int y = 0; y < src.height(); ++y) {
      // Rows are addressed one at a time because the caller's pitch and the surface's row length
      // may differ.
      std::memcpy(w->surface.scanLine(dst.top() + y) + dst.left() * 4,
                  bits + size_t(src.top() + y) * pitchBytes + size_t(src.left()) * 4, size_t(src.width()) * 4);
    }
  } else {
    // The image borrows the caller's memory without copying it. The painter's scope ends before
    // the surface is shown, so painting is finished by then.
    const QImage image(bits, int(width), int(height), int(pitchBytes), QImage::Format_RGB32);
    QPainter painter(&w->surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(dst, image, src);
  }
  if (w->client) w->client->ShowSurface();
  return true;
}

bool UsesX11Windows() {
  return detail::IsX11Platform();
}

bool NativeClientArea(HWND window, NativeArea* area) {
  detail::Window* w = detail::FromHandle(window);
  detail::Window* top = detail::TopLevelOf(w);
  if (!w || !top || !top->frame || !w->client || !UsesX11Windows()) return false;
  QWidget* frame = top->frame;
  QWidget* client = w->client;
  NativeArea a;
  // winId() makes Qt create the native window if there is none yet.
  a.parent = static_cast<unsigned long>(frame->winId());
  if (!a.parent) return false;
  const qreal ratio = frame->devicePixelRatioF();
  const QPoint at = client->mapTo(frame, QPoint(0, 0));
  const QSize size = client->size();
  // Measured from the frame's corner in device pixels: 10 at ratio 1.25 is 12.5, rounded to 13.
  a.x = int(std::lround(at.x() * ratio));
  a.y = int(std::lround(at.y() * ratio));
  a.width = UINT(std::max(0L, std::lround(size.width() * ratio)));
  a.height = UINT(std::max(0L, std::lround(size.height() * ratio)));
  // A hidden or minimised window still returns true with a filled area; only this flag tells the
  // caller not to show anything.
  a.shown = frame->isVisible() && client->isVisible() && !top->minimized && !frame->isMinimized() &&
            a.width > 0 && a.height > 0;
  if (area) *area = a;
  return true;
}

void SetNativeClient(HWND window, NativeReader read, std::function<void()> end) {
  // The earlier presenter is ended before its entry is replaced, so its end function still runs.
  EndNativeClient(window);
  NativeClients()[window] = NativeClient{std::move(read), std::move(end)};
}

namespace {
// The host's own picture of the client area takes what the presenter showed last, so that the
// area shows the same when the presenter's window goes away and later drawing starts from it.
void KeepNativePicture(HWND window, const NativeReader& read) {
  detail::Window* w = detail::FromHandle(window);
  if (!w || !read) return;
  detail::EnsureSurface(w);
  if (w->surface.isNull()) return;
  std::vector<uint32_t> picture;
  UINT pw = 0, ph = 0;
  // A picture with fewer values than its stated size is dropped, since the row copies below would
  // read past its end.
  if (!read(&picture, &pw, &ph) || picture.size() < size_t(pw) * ph) return;
  const int rows = std::min(int(ph), w->surface.height());
  // Only the common top left part is copied: from 800 by 600 into 640 by 480, each row takes 640
  // pixels but still starts 800 values after the last. Where the surface is larger, the rest keeps
  // its old contents.
  const size_t bytes = size_t(std::min(int(pw), w->surface.width())) * 4;
  for (int y = 0; y < rows; ++y) std::memcpy(w->surface.scanLine(y), picture.data() + size_t(y) * pw, bytes);
}

void EndNative(HWND window, bool keepPicture) {
  auto it = NativeClients().find(window);
  if (it == NativeClients().end()) return;
  // Taken out of the table before any callback, so a callback that ends the same window again
  // finds nothing and stops there. The picture is read before end runs, while the presenter still
  // has it.
  NativeClient client = std::move(it->second);
  NativeClients().erase(it);
  if (keepPicture) KeepNativePicture(window, client.read);
  if (client.end) client.end();
  if (keepPicture)
    if (detail::Window* w = detail::FromHandle(window); w && w->client) w->client->ShowSurface();
}
}  // namespace

void EndNativeClient(HWND window) { EndNative(window, true); }

bool HasNativeClient(HWND window) { return NativeClients().count(window) != 0; }

bool ReadClientImage(HWND window, std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
  detail::Window* w = detail::FromHandle(window);
  if (!w) return false;
  auto native = NativeClients().find(window);
  // If the presenter cannot deliver a picture, the surface below is used instead.
  if (native != NativeClients().end() && native->second.read) {
    std::vector<uint32_t> picture;
    UINT pw = 0, ph = 0;
    if (native->second.read(&picture, &pw, &ph)) {
      if (width) *width = pw;
      if (height) *height = ph;
      if (pixels) *pixels = std::move(picture);
      return true;
    }
  }
  detail::EnsureSurface(w);
  const QImage& s = w->surface;
  // A null surface still succeeds, with size 0 by 0 and no pixels.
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
  // ShowWindow and the notification can run program code that destroys the window, so the handle
  // is kept and looked up after each.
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
  // Only direct ownership counts: an active dialog owned by another dialog does not make the first
  // window active.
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

// Runs the end function but keeps no picture and shows nothing.
void ForgetNativeClient(HWND window) { host::EndNative(window, false); }

void NotifyHostListeners(Window* w) {
  if (!w) return;
  HWND handle = w->handle;
  // A dialog's activation counts for its owner, as IsWindowActive does.
  HWND target = (w->IsTopLevel() && w->owner) ? w->owner : handle;
  const bool active = host::IsWindowActive(target);
  const bool minimized = host::IsWindowMinimized(target);
  // The copy also means that a listener removed by another during this round is still called once
  // more.
  auto listeners = host::Listeners();  // a listener may remove itself
  for (auto& [token, listener] : listeners) {
    if (listener) listener(target, active, minimized);
  }
}

}  // namespace win32::detail
