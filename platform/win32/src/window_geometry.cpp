// Geometry of windows: the model frame and its non-client margins, the client rectangle, laying
// out menu bar and client area, reporting changes as WM_SIZE/WM_MOVE (with the size/move session
// around a burst of the user's changes), the tracking sizes, topmost, SetWindowPos and its kin,
// coordinate conversion and the system metrics. Touches a window's geometry fields and its
// frame widget's geometry and stacking; a size change also asks for a repaint.
#include <QDateTime>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "win32/host.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

// Keeps a model rectangle for each window and derives the platform's rectangles from it. For a
// top-level window the model covers menu bar and client area, so NonClientMargins is added to get
// the window rectangle and the menu bar height taken off to get the client. Changes go through
// ApplyFrameGeometry, which stores the rectangle, moves the widget and calls ReportGeometry to
// send what differs from the last report. Those messages run the program's window procedure, which
// may destroy the window, so code that goes on afterwards must look the handle up again.
int sizeMoveQuietMs = 200;

}  // namespace

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QScreen* ScreenAt(const QRect& rect) {
  EnsureApp();
  QScreen* best = QGuiApplication::primaryScreen();
  // Starts below zero so that a rectangle touching no screen, with area 0 everywhere, still picks
  // the first listed one. On equal areas the earlier screen stays.
  int bestArea = -1;
  for (QScreen* s : QGuiApplication::screens()) {
    QRect r = s->geometry().intersected(rect);
    int area = r.isValid() ? r.width() * r.height() : 0;
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  return best;
}

// The widest matching frame wins, so the order of the tests matters. A sizable window with a
// caption gets 8 left, 31 top (8 + 23), 8 right and 8 bottom; a captioned one without
// WS_THICKFRAME gets 3, 26, 3, 3. These numbers must agree with those GetSystemMetrics reports.
QMargins NonClientMargins(DWORD style, DWORD exStyle) {
  if (style & WS_CHILD) return (style & WS_BORDER) ? QMargins(1, 1, 1, 1) : QMargins();
  int frame = 0;
  if (style & WS_THICKFRAME) {
    frame = 8;
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    frame = 3;
  } else if (style & WS_BORDER) {
    frame = 1;
  }
  // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so both bits must be present; a plain "&"
  // test would give a merely bordered window a caption.
  const int caption = ((style & WS_CAPTION) == WS_CAPTION) ? 23 : 0;
  return QMargins(frame, frame + caption, frame, frame);
}

int MenuBarHeightForNewWindow() {
  // Measured once from a throwaway menu bar and kept; 0 means not measured yet, and the floor of
  // 18 keeps a result from looking like that.
  static int height = 0;
  if (height == 0) {
    EnsureApp();
    QMenuBar bar;
    bar.addMenu("&File");
    height = std::max(bar.sizeHint().height(), 18);
  }
  return height;
}

QSize ClientSize(const Window* w) {
  // A child's model rectangle is its client area, with no menu bar to take off.
  if (!w->IsTopLevel()) return w->frameRect.size();
  return QSize(std::max(0, w->frameRect.width()), std::max(0, w->frameRect.height() - w->menuBarHeight));
}

QRect ClientScreenRect(const Window* w) {
  if (w->IsTopLevel()) {
    return QRect(w->frameRect.left(), w->frameRect.top() + w->menuBarHeight, ClientSize(w).width(),
                 ClientSize(w).height());
  }
  QRect r = w->frameRect;
  // Climbs the parent chain, since a child's rectangle is relative to its parent's client area: a
  // child at (10, 20) in a client area at (100, 120) ends up at (110, 140).
  if (const Window* parent = FromHandle(w->parent)) {
    QRect pr = ClientScreenRect(parent);
    r.translate(pr.topLeft());
  }
  return r;
}

QRect ScreenRectForIndex(UINT index) {
  auto screens = host::Screens();
  if (index >= screens.size()) index = 0;
  const RECT& g = screens[index].geometry;
  return QRect(g.left, g.top, g.right - g.left, g.bottom - g.top);
}

// Works from the widget's actual size, not the model's, and gives the client whatever height the
// menu bar leaves.
void LayoutFrame(Window* w) {
  if (!w->frame) return;
  const int width = w->frame->width();
  const int height = w->frame->height();
  int top = 0;
  if (w->menuBar && w->menuBarHeight > 0) {
    w->menuBar->setGeometry(0, 0, width, w->menuBarHeight);
    w->menuBar->show();
    top = w->menuBarHeight;
  }
  if (w->client) w->client->setGeometry(0, top, width, std::max(0, height - top));
}

// Compares state, client size and position with what was last sent, and sends only the
// differences. sentState starts at -1, which matches no real state, so the first report always
// includes WM_SIZE.
void ReportGeometry(Window* w, bool userAction) {
  if (!w || w->destroying) return;
  const int state = w->minimized ? SIZE_MINIMIZED : (w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
  const QSize client = w->minimized ? QSize(0, 0) : ClientSize(w);
  const QPoint position = w->IsTopLevel() ? ClientScreenRect(w).topLeft() : w->frameRect.topLeft();
  const bool sizeChanged = state != w->sentState || client != w->sentClient;
  // A minimised window reports no move and keeps its last sent position, so restoring it to the
  // same place sends no WM_MOVE.
  const bool moved = position != w->sentClientPos && !w->minimized;
  if (!sizeChanged && !moved) return;
  HWND handle = w->handle;
  // Only a user's change of a top-level window that stays restored opens a size/move session;
  // maximising or a programmatic change doesn't.
  if (userAction && state == SIZE_RESTORED && w->sentState == SIZE_RESTORED && w->IsTopLevel()) {
    if (!w->inSizeMove) {
      w->inSizeMove = true;
      CallWindowProcedure(w, WM_ENTERSIZEMOVE, 0, 0);
      if (!(w = FromHandle(handle))) return;
    }
    if (!w->sizeMoveTimer) {
      w->sizeMoveTimer = new QTimer(w->frame);
      w->sizeMoveTimer->setSingleShot(true);
      // Captures the handle rather than the pointer, as the window may be gone when the timer
      // fires.
      QObject::connect(w->sizeMoveTimer, &QTimer::timeout, [handle] {
        Window* win = FromHandle(handle);
        if (!win || !win->inSizeMove) return;
        win->inSizeMove = false;
        HandlerScope scope;
        CallWindowProcedure(win, WM_EXITSIZEMOVE, 0, 0);
        // On the platform the session's modal loop returns into the program's own loop; here
        // the session ends inside whatever wait the program is in, so a GetMessage that began
        // while paused must come back, or the program would sleep until the next input.
        PostMessageA(handle, WM_NULL, 0, 0);
      });
    }
    // Each further change restarts the timer, so WM_EXITSIZEMOVE comes only after sizeMoveQuietMs
    // without one: with 200 ms and changes at 0, 100 and 250 ms it is due at about 450 ms.
    w->sizeMoveTimer->start(sizeMoveQuietMs);
  }
  // Recorded before the procedure is called, so that a geometry call made from inside WM_SIZE
  // doesn't report the same change again.
  w->sentState = state;
  w->sentClient = client;
  if (moved) w->sentClientPos = position;
  EnsureSurface(w);
  if (sizeChanged) {
    CallWindowProcedure(w, WM_SIZE, WPARAM(state), MAKELPARAM(client.width(), client.height()));
    if (!(w = FromHandle(handle))) return;
    if (!w->minimized) MarkNeedsPaint(w);
  }
  if (moved) {
    CallWindowProcedure(w, WM_MOVE, 0, MAKELPARAM(position.x(), position.y()));
    if (!(w = FromHandle(handle))) return;
  }
}

bool X11LeaveFullScreen(unsigned long window, int timeoutMs);  // x11_wm.cpp

void ApplyFrameGeometry(Window* w, const QRect& rect, bool programmatic) {
  w->frameRect = rect;
  // Kept only in the normal state, so that it still holds the rectangle to come back to while the
  // window is minimised or maximised.
  if (!w->minimized && !w->maximized) w->normalRect = rect;
  // Set before the widget is touched, so that the geometry events this causes are taken as our
  // own.
  if (programmatic) w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  if (w->IsTopLevel()) {
    // A fullscreen window given another rectangle (a fullscreen mode smaller than the screen):
    // out of the manager's fullscreen first, and confirmed, or the manager keeps it as
    // fullscreen and maps it at the screen's size again when the window goes back to a frame.
    if (w->frame && w->frame->geometry() != rect && w->frame->isFullScreen() && IsX11Platform() &&
        w->frame->testAttribute(Qt::WA_WState_Created)) {
      X11LeaveFullScreen(static_cast<unsigned long>(w->frame->winId()), 1000);
      w->frame->setWindowState(Qt::WindowNoState);
    }
    if (w->frame && w->frame->geometry() != rect) w->frame->setGeometry(rect);
  } else if (w->control) {
    w->control->setGeometry(rect);
  } else if (w->client) {
    w->client->setGeometry(rect);
  }
  // Reports at once instead of waiting for Qt's event, so WM_SIZE and WM_MOVE have been handled
  // when this returns. The window may be destroyed by then, and callers must look it up again.
  ReportGeometry(w, !programmatic);
}

// Kept at 1 ms or more.
void SetSizeMoveQuiet(int ms) { sizeMoveQuietMs = std::max(1, ms); }

void SendMinMaxInfo(Window* w) {
  MINMAXINFO info{};
  // A window without a valid rectangle yet is measured against the screen at the origin.
  QRect screen = ScreenAt(w->frameRect.isValid() ? w->frameRect : QRect(0, 0, 1, 1))->geometry();
  info.ptMaxSize = POINT{screen.width(), screen.height()};
  info.ptMaxPosition = POINT{0, 0};
  info.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  info.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN) + 24, GetSystemMetrics(SM_CYVIRTUALSCREEN) + 24};
  HWND handle = w->handle;
  // The procedure edits the proposed values in place; of its answer only the minimum tracking size
  // is kept.
  CallWindowProcedure(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  if (!(w = FromHandle(handle))) return;
  w->minTrack = QPoint(std::max<LONG>(0, info.ptMinTrackSize.x), std::max<LONG>(0, info.ptMinTrackSize.y));
  if (w->frame) {
    QMargins m = NonClientMargins(w->style, w->exStyle);
    // The tracking size covers the whole window but the widget lacks the margins. The default 136
    // x 39 with margins 8, 31, 8, 8 gives a widget minimum of 120 x 0.
    int minW = std::max(0, int(w->minTrack.x()) - m.left() - m.right());
    int minH = std::max(0, int(w->minTrack.y()) - m.top() - m.bottom());
    // The minimum applies to a framed window the user can size, not to a fullscreen one.
    if (w->style & WS_CAPTION) {
      w->frame->setMinimumSize(minW, minH);
    } else {
      w->frame->setMinimumSize(0, 0);
    }
  }
}

void ApplyTopMost(Window* w, bool topMost) {
  if (!w->frame) return;
  const bool now = w->frame->windowFlags() & Qt::WindowStaysOnTopHint;
  if (now == topMost) return;
  // Changing a window flag makes Qt hide the widget, so its visibility is noted first, and
  // afterwards the geometry is set again and the widget shown if it was visible.
  const bool visible = w->frame->isVisible();
  w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  w->frame->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
  if (topMost) w->exStyle |= WS_EX_TOPMOST; else w->exStyle &= ~DWORD(WS_EX_TOPMOST);
  w->frame->setGeometry(w->frameRect);
  if (visible) w->frame->show();
}

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Geometry

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With WS_THICKFRAME and WS_CAPTION a client rectangle of 0, 0, 640, 480 becomes -8, -31, 648,
  // 488; a menu moves the top further up. The margins are the ones GetWindowRect adds, so a window
  // created from the result gets the client size asked for.
  QMargins m = NonClientMargins(style, exStyle);
  rect->left -= m.left();
  rect->top -= m.top();
  rect->right += m.right();
  rect->bottom += m.bottom();
  if (menu && !(style & WS_CHILD)) rect->top -= MenuBarHeightForNewWindow();
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Window* w = FromHandle(window);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QRect r;
  if (w->IsTopLevel()) {
    // The frame is added back for top-level windows only. The right and bottom edges below come
    // from left + width and top + height, because QRect::right() is one less than the platform's
    // exclusive edge.
    r = w->frameRect.marginsAdded(NonClientMargins(w->style, w->exStyle));
  } else {
    r = ClientScreenRect(w);
  }
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  Window* w = FromHandle(window);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Empty while minimised, matching the 0 x 0 that WM_SIZE reports.
  QSize size = w->minimized ? QSize(0, 0) : ClientSize(w);
  *rect = RECT{0, 0, size.width(), size.height()};
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Stacking is changed for top-level windows only; for children insertAfter has no effect.
  if (!(flags & SWP_NOZORDER) && w->IsTopLevel()) {
    if (insertAfter == HWND_TOPMOST) ApplyTopMost(w, true);
    else if (insertAfter == HWND_NOTOPMOST) ApplyTopMost(w, false);
    else if (insertAfter == HWND_TOP && w->frame && !IsOffscreenPlatform()) w->frame->raise();
  }
  // Skipped only when both size and position are to stay; with one of the flags set, that half is
  // filled in from the current rectangle.
  if ((flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
    RECT current{};
    GetWindowRect(window, &current);
    if (w->IsTopLevel()) {
      QMargins m = NonClientMargins(w->style, w->exStyle);
      if (flags & SWP_NOMOVE) { x = current.left; y = current.top; }
      if (flags & SWP_NOSIZE) { cx = current.right - current.left; cy = current.bottom - current.top; }
      if (w->minimized || w->maximized) {
        // A new rectangle ends the minimised or maximised state. The flags are cleared first, or
        // ApplyFrameGeometry would not record the rectangle as the normal one.
        w->minimized = w->maximized = false;
        w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
        if (w->frame) w->frame->showNormal();
      }
      // The caller's rectangle includes the frame and the model's doesn't: 100, 100, 656, 519 with
      // margins 8, 31, 8, 8 becomes a 640 x 480 rectangle at (108, 131), menu bar included.
      QRect next(x + m.left(), y + m.top(), std::max(0, cx - m.left() - m.right()),
                 std::max(0, cy - m.top() - m.bottom()));
      ApplyFrameGeometry(w, next, true);
    } else {
      // Children are placed in the parent's client coordinates, without margins.
      QRect next = w->frameRect;
      if (!(flags & SWP_NOMOVE)) next.moveTopLeft(QPoint(x, y));
      if (!(flags & SWP_NOSIZE)) next.setSize(QSize(std::max(0, cx), std::max(0, cy)));
      ApplyFrameGeometry(w, next, true);
    }
    // The new geometry was already applied, so a window destroyed by its own handler still counts
    // as success.
    if (!(w = FromHandle(window))) return TRUE;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  else if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  // SWP_NOZORDER matters here: a null insertAfter equals HWND_TOP and would otherwise raise the
  // window.
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  Window* w = FromHandle(window);
  if (!w || !point) return FALSE;
  QPoint origin = ClientScreenRect(w).topLeft();
  point->x -= origin.x();
  point->y -= origin.y();
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  Window* w = FromHandle(window);
  if (!w || !point) return FALSE;
  QPoint origin = ClientScreenRect(w).topLeft();
  point->x += origin.x();
  point->y += origin.y();
  return TRUE;
}

int GetSystemMetrics(int index) {
  EnsureApp();
  QScreen* primary = QGuiApplication::primaryScreen();
  // The union of all screens; its left or top is negative when a screen lies left of or above the
  // primary one.
  QRect virtualRect;
  for (const auto& s : win32::host::Screens()) {
    virtualRect |= QRect(s.geometry.left, s.geometry.top, s.geometry.right - s.geometry.left,
                         s.geometry.bottom - s.geometry.top);
  }
  QRect primaryRect = ScreenRectForIndex(0);
  switch (index) {
    case SM_CXSCREEN: return primaryRect.width();
    case SM_CYSCREEN: return primaryRect.height();
    case SM_CXFULLSCREEN: return primary ? primary->availableGeometry().width() : primaryRect.width();
    // The platform's value excludes the caption, hence the 23 taken off the available height.
    case SM_CYFULLSCREEN: return primary ? primary->availableGeometry().height() - 23 : primaryRect.height();
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 8;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return MenuBarHeightForNewWindow();
    case SM_CXMINTRACK: return 136;
    case SM_CYMINTRACK: return 39;
    case SM_XVIRTUALSCREEN: return virtualRect.left();
    case SM_YVIRTUALSCREEN: return virtualRect.top();
    case SM_CXVIRTUALSCREEN: return virtualRect.width();
    case SM_CYVIRTUALSCREEN: return virtualRect.height();
    case SM_CMONITORS: return int(win32::host::Screens().size());
    default: return 0;
  }
}

namespace win32::detail {
void SetSizeMoveQuietForTesting(int ms) { SetSizeMoveQuiet(ms); }
}  // namespace win32::detail
