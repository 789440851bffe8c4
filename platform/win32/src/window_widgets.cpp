// The Qt widgets behind a window: the frame widget turns Qt's resize, move, window-state,
// activation and close events into the model's geometry and messages; the client widget shows
// the window's picture and turns keys, mouse buttons, moves and the wheel into messages. Reads
// and updates the model only through the window sources' internal functions.
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {

// ------------------------------------------------------------------------------------------
// Widgets

FrameWidget::FrameWidget(HWND w) : QWidget(nullptr, Qt::Window), window(w) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void FrameWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Window* w = FromHandle(window);
  if (!w || w->destroying) return;
  LayoutFrame(w);
  if (w->minimized) return;
  QRect g = geometry();
  if (g.size() == w->frameRect.size()) return;
  HandlerScope scope;
  const bool user = NowMs() >= w->programmaticUntil && !w->maximized && !isFullScreen();
  QRect next(w->frameRect.topLeft(), g.size());
  if (isVisible()) next.moveTopLeft(g.topLeft());
  w->frameRect = next;
  if (!w->maximized) w->normalRect = next;
  ReportGeometry(w, user);
}

void FrameWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Window* w = FromHandle(window);
  if (!w || w->destroying || w->minimized || !isVisible()) return;
  QRect g = geometry();
  if (g.topLeft() == w->frameRect.topLeft()) return;
  HandlerScope scope;
  const bool user = NowMs() >= w->programmaticUntil && !w->maximized && !isFullScreen();
  w->frameRect.moveTopLeft(g.topLeft());
  if (!w->maximized) w->normalRect = w->frameRect;
  ReportGeometry(w, user);
}

void FrameWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  Window* w = FromHandle(window);
  if (!w || w->destroying) return;
  if (event->type() == QEvent::WindowStateChange) {
    const Qt::WindowStates state = windowState();
    const bool minimized = state & Qt::WindowMinimized;
    const bool maximized = !minimized && (state & Qt::WindowMaximized);
    if (minimized == w->minimized && maximized == w->maximized) return;
    HandlerScope scope;
    HWND handle = w->handle;
    const bool wasMaximized = w->maximized;
    w->minimized = minimized;
    if (!minimized) {
      w->maximized = maximized;
      if (maximized && !wasMaximized) {
        QScreen* screen = ScreenAt(w->frameRect);
        QRect avail = screen->availableGeometry();
        w->frameRect = QRect(avail.topLeft(), avail.size());
      } else if (!maximized && wasMaximized) {
        w->frameRect = w->normalRect;
      }
    }
    w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
    ReportGeometry(w, false);
    if ((w = FromHandle(handle))) NotifyHostListeners(w);
  } else if (event->type() == QEvent::ActivationChange) {
    HandlerScope scope;
    const bool active = isActiveWindow();
    // Style changes re-create the native window; the brief loss of activation is ours.
    if (!active && NowMs() < w->programmaticUntil && isVisible()) return;
    NotifyActivation(w, active);
  }
}

void FrameWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  Window* w = FromHandle(window);
  if (!w || w->destroying || !w->enabled) return;
  HandlerScope scope;
  SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void FrameWidget::keyPressEvent(QKeyEvent* event) { PostKeyMessage(window, event, true); }
void FrameWidget::keyReleaseEvent(QKeyEvent* event) { PostKeyMessage(window, event, false); }

ClientWidget::ClientWidget(HWND w, QWidget* parent) : QWidget(parent), window(w) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void ClientWidget::ShowSurface() {
  selfUpdatePending = true;
  update();
}

bool DialogKey(HWND dialog, QKeyEvent* event);  // dialog.cpp

bool ClientWidget::event(QEvent* event) {
  Window* w = FromHandle(window);
  if (w && w->kind == WindowKind::Dialog) {
    // Dialogs: Qt moves the focus along the template's order; Enter and Esc are ours.
    if (event->type() == QEvent::KeyPress && DialogKey(window, static_cast<QKeyEvent*>(event))) return true;
    return QWidget::event(event);
  }
  // Tab and Backtab are keys like any other for the program, not focus moves.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    PostKeyMessage(window, key, event->type() == QEvent::KeyPress);
    return true;
  }
  return QWidget::event(event);
}

bool ClientWidget::focusNextPrevChild(bool next) {
  Window* w = FromHandle(window);
  if (w && w->kind == WindowKind::Dialog) return QWidget::focusNextPrevChild(next);
  return false;
}

void ClientWidget::paintEvent(QPaintEvent*) {
  Window* w = FromHandle(window);
  QPainter painter(this);
  if (!w) return;
  if (w->kind == WindowKind::Dialog) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  if (!w->surface.isNull()) {
    painter.drawImage(0, 0, w->surface);
  } else {
    painter.fillRect(rect(), Qt::white);
  }
  if (!selfUpdatePending) MarkNeedsPaint(w);  // exposed: the program repaints
  selfUpdatePending = false;
}

namespace {
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WPARAM keys = 0;
  if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

void MouseMessage(HWND handle, UINT message, QMouseEvent* event) {
  Window* w = FromHandle(handle);
  if (!w || w->destroying || !w->enabled) return;
  HandlerScope scope;
  QPoint global = event->globalPosition().toPoint();
  LRESULT hit = CallWindowProcedure(w, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y()));
  if (!(w = FromHandle(handle))) return;
  CallWindowProcedure(w, WM_SETCURSOR, WPARAM(handle), MAKELPARAM(WORD(hit), message));
  QPoint local = event->position().toPoint();
  PostInternal(handle, message, MouseKeys(event->buttons(), event->modifiers()),
               MAKELPARAM(local.x(), local.y()));
}
}  // namespace

void ClientWidget::mouseMoveEvent(QMouseEvent* event) { MouseMessage(window, WM_MOUSEMOVE, event); }

void ClientWidget::mousePressEvent(QMouseEvent* event) {
  UINT message = event->button() == Qt::RightButton    ? WM_RBUTTONDOWN
                 : event->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                       : WM_LBUTTONDOWN;
  MouseMessage(window, message, event);
}

void ClientWidget::mouseReleaseEvent(QMouseEvent* event) {
  UINT message = event->button() == Qt::RightButton    ? WM_RBUTTONUP
                 : event->button() == Qt::MiddleButton ? WM_MBUTTONUP
                                                       : WM_LBUTTONUP;
  MouseMessage(window, message, event);
}

void ClientWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  UINT message = event->button() == Qt::RightButton    ? WM_RBUTTONDBLCLK
                 : event->button() == Qt::MiddleButton ? WM_MBUTTONDBLCLK
                                                       : WM_LBUTTONDBLCLK;
  MouseMessage(window, message, event);
}

void ClientWidget::wheelEvent(QWheelEvent* event) {
  Window* w = FromHandle(window);
  if (!w) return;
  QPoint global = event->globalPosition().toPoint();
  WPARAM keys = MouseKeys(event->buttons(), event->modifiers());
  PostInternal(window, WM_MOUSEWHEEL, MAKEWPARAM(WORD(keys), WORD(short(event->angleDelta().y()))),
               MAKELPARAM(global.x(), global.y()));
}
}  // namespace win32::detail
