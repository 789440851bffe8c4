// The cursor as windows show it: the current cursor and show count applied to the client
// widgets (the class cursor until SetCursor), the clip rectangle and the pointer position. The
// cursor objects themselves are in cursor.cpp.
#include <QCursor>
#include <QGuiApplication>

#include <algorithm>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

HCURSOR currentCursor = nullptr;
bool cursorSet = false;  // no SetCursor yet: the class cursor shows
int cursorShowCount = 0;
bool cursorClipped = false;
RECT cursorClip{};

}  // namespace

HCURSOR ArrowCursor() { return LoadCursorA(nullptr, IDC_ARROW); }

namespace {
// The system cursors (shared handles from LoadCursorA) as Qt's shapes; any other non-null
// cursor shows as the arrow.
Qt::CursorShape ShapeOf(HCURSOR cursor) {
  static const std::pair<LPCSTR, Qt::CursorShape> shapes[] = {
      {IDC_ARROW, Qt::ArrowCursor}, {IDC_IBEAM, Qt::IBeamCursor},     {IDC_WAIT, Qt::WaitCursor},
      {IDC_CROSS, Qt::CrossCursor}, {IDC_UPARROW, Qt::UpArrowCursor}, {IDC_SIZENWSE, Qt::SizeFDiagCursor},
      {IDC_SIZENESW, Qt::SizeBDiagCursor}, {IDC_SIZEWE, Qt::SizeHorCursor}};
  for (const auto& [id, shape] : shapes) {
    if (cursor && cursor == LoadCursorA(nullptr, id)) return shape;
  }
  return Qt::ArrowCursor;
}
}  // namespace

void ApplyCursorToWidgets() {
  const bool hidden = (cursorSet && !currentCursor) || cursorShowCount < 0;
  for (Window* w : AllWindows()) {
    if (!w->client || w->kind != WindowKind::Generic) continue;
    if (hidden) {
      w->client->setCursor(Qt::BlankCursor);
    } else {
      HCURSOR cursor = cursorSet ? currentCursor : (w->windowClass ? w->windowClass->cursor : nullptr);
      w->client->setCursor(ShapeOf(cursor));
    }
  }
}

bool CursorHiddenFor(HWND) { return (cursorSet && !currentCursor) || cursorShowCount < 0; }

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Cursor

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = currentCursor;
  currentCursor = cursor;
  cursorSet = true;
  ApplyCursorToWidgets();
  return previous;
}

HCURSOR GetCursor() { return currentCursor; }

int ShowCursor(BOOL show) {
  cursorShowCount += show ? 1 : -1;
  ApplyCursorToWidgets();
  return cursorShowCount;
}

BOOL ClipCursor(const RECT* rect) {
  // Kept and reported; confining the pointer is the window system's choice here.
  cursorClipped = rect != nullptr;
  if (rect) cursorClip = *rect;
  return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
  if (!rect) return FALSE;
  if (cursorClipped) {
    *rect = cursorClip;
  } else {
    RECT all{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    all.right = all.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    all.bottom = all.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    *rect = all;
  }
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  EnsureApp();
  QPoint p = QCursor::pos();
  if (cursorClipped) {
    p.setX(std::clamp<int>(p.x(), cursorClip.left, std::max(cursorClip.left, cursorClip.right - 1)));
    p.setY(std::clamp<int>(p.y(), cursorClip.top, std::max(cursorClip.top, cursorClip.bottom - 1)));
  }
  *point = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  EnsureApp();
  QCursor::setPos(x, y);
  return TRUE;
}

namespace win32::detail {
bool CursorHiddenForTesting(HWND window) { return CursorHiddenFor(window); }
}  // namespace win32::detail
