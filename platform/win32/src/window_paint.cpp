// Painting: the client area's picture (kept at the client's size, its old content kept), the
// pending WM_PAINT flag and the calls that set, clear and deliver it. Touches only a window's
// surface and needsPaint.
#include <QPainter>

#include "window_internal.h"

namespace win32::detail {

void EnsureSurface(Window* w) {
  QSize size = ClientSize(w);
  if (size.width() <= 0 || size.height() <= 0) return;
  if (w->surface.size() == size) return;
  QImage next(size, QImage::Format_RGB32);
  next.fill(Qt::white);
  if (!w->surface.isNull()) {
    QPainter p(&next);
    p.drawImage(0, 0, w->surface);
  }
  w->surface = next;
}

void MarkNeedsPaint(Window* w) {
  if (!w || w->destroying) return;
  if (!w->needsPaint) {
    w->needsPaint = true;
    WakeEventLoop();
  }
}

}  // namespace win32::detail

using namespace win32::detail;

BOOL UpdateWindow(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  if (w->needsPaint) {
    w->needsPaint = false;
    CallWindowProcedure(w, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  if (!window) {
    for (Window* w : AllWindows()) MarkNeedsPaint(w);
    return TRUE;
  }
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  MarkNeedsPaint(w);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  w->needsPaint = false;
  return TRUE;
}
