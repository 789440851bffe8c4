// Window classes and windows over Qt widgets: creation and destruction, styles, geometry,
// showing, the cursor and the window icon.
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "win32/host.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

std::vector<std::shared_ptr<WindowClass>>& Classes() {
  static std::vector<std::shared_ptr<WindowClass>> classes;
  return classes;
}
std::unordered_map<HWND, std::unique_ptr<Window>>& Windows() {
  static std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  return windows;
}
std::vector<std::unique_ptr<Window>>& DeadWindows() {
  static std::vector<std::unique_ptr<Window>> dead;
  return dead;
}
uintptr_t nextWindowId = 0x100;
ATOM nextAtom = 0xC000;
int procDepth = 0;
int defaultPlacement = 0;

HCURSOR currentCursor = nullptr;
bool cursorSet = false;  // no SetCursor yet: the class cursor shows
int cursorShowCount = 0;
bool cursorClipped = false;
RECT cursorClip{};

struct IconEntry {
  QPixmap pixmap;
  std::string resourceName;
};
std::unordered_map<HICON, IconEntry>& Icons() {
  static std::unordered_map<HICON, IconEntry> icons;
  return icons;
}
uintptr_t nextIconId = 0x7E0000;

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }
constexpr int kProgrammaticGraceMs = 400;
int sizeMoveQuietMs = 200;

std::string ClassKey(LPCSTR name) {
  if (!name) return {};
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string key = name;
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : Classes()) {
    if (IS_INTRESOURCE(name)) {
      if (c->atom == reinterpret_cast<uintptr_t>(name)) return c;
    } else if (ClassKey(c->name.c_str()) == ClassKey(name)) {
      return c;
    }
  }
  return nullptr;
}

QScreen* ScreenAt(const QRect& rect) {
  EnsureApp();
  QScreen* best = QGuiApplication::primaryScreen();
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

}  // namespace

// ------------------------------------------------------------------------------------------
// Model helpers

Window* FromHandle(HWND window) {
  auto& windows = Windows();
  auto it = windows.find(window);
  if (it == windows.end()) return nullptr;
  return it->second.get();
}

Window* TopLevelOf(Window* window) {
  while (window && !window->IsTopLevel()) window = FromHandle(window->parent);
  return window;
}

std::vector<Window*> AllWindows() {
  std::vector<Window*> out;
  for (auto& [handle, window] : Windows()) out.push_back(window.get());
  std::sort(out.begin(), out.end(), [](Window* a, Window* b) { return a->handle < b->handle; });
  return out;
}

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
  const int caption = ((style & WS_CAPTION) == WS_CAPTION) ? 23 : 0;
  return QMargins(frame, frame + caption, frame, frame);
}

int MenuBarHeightForNewWindow() {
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
  if (!w->IsTopLevel()) return w->frameRect.size();
  return QSize(std::max(0, w->frameRect.width()), std::max(0, w->frameRect.height() - w->menuBarHeight));
}

QRect ClientScreenRect(const Window* w) {
  if (w->IsTopLevel()) {
    return QRect(w->frameRect.left(), w->frameRect.top() + w->menuBarHeight, ClientSize(w).width(),
                 ClientSize(w).height());
  }
  QRect r = w->frameRect;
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

LRESULT CallWindowProcedure(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window || !window->proc) return 0;
  HWND handle = window->handle;
  WNDPROC proc = window->proc;
  if (procDepth == 0 && InsideQtEvents()) NoteCallOutsideDispatch(handle);
  ++procDepth;
  LRESULT result = proc(handle, message, wParam, lParam);
  --procDepth;
  return result;
}

void FreeDeadWindows() {
  if (procDepth == 0 && !InsideHandler()) DeadWindows().clear();
}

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

void NotifyHostListeners(Window* w);

void ReportGeometry(Window* w, bool userAction) {
  if (!w || w->destroying) return;
  const int state = w->minimized ? SIZE_MINIMIZED : (w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
  const QSize client = w->minimized ? QSize(0, 0) : ClientSize(w);
  const QPoint position = w->IsTopLevel() ? ClientScreenRect(w).topLeft() : w->frameRect.topLeft();
  const bool sizeChanged = state != w->sentState || client != w->sentClient;
  const bool moved = position != w->sentClientPos && !w->minimized;
  if (!sizeChanged && !moved) return;
  HWND handle = w->handle;
  if (userAction && state == SIZE_RESTORED && w->sentState == SIZE_RESTORED && w->IsTopLevel()) {
    if (!w->inSizeMove) {
      w->inSizeMove = true;
      CallWindowProcedure(w, WM_ENTERSIZEMOVE, 0, 0);
      if (!(w = FromHandle(handle))) return;
    }
    if (!w->sizeMoveTimer) {
      w->sizeMoveTimer = new QTimer(w->frame);
      w->sizeMoveTimer->setSingleShot(true);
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
    w->sizeMoveTimer->start(sizeMoveQuietMs);
  }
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
  if (!w->minimized && !w->maximized) w->normalRect = rect;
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
  ReportGeometry(w, !programmatic);
}

void NotifyHostListeners(Window* w);  // host.cpp

void NotifyActivation(Window* w, bool active) {
  if (!w || w->destroying || w->active == active) return;
  auto anyActive = [] {
    for (auto& [handle, window] : Windows()) {
      if (window->active && !window->destroying) return true;
    }
    return false;
  };
  HWND handle = w->handle;
  const bool appWasActive = anyActive();
  w->active = active;
  SyncModifiersWithKeyboard();
  const bool appActive = anyActive();
  if (appActive != appWasActive) {
    CallWindowProcedure(w, WM_ACTIVATEAPP, appActive, 0);
    if (!(w = FromHandle(handle))) return;
  }
  CallWindowProcedure(w, WM_ACTIVATE, MAKEWPARAM(active ? WA_ACTIVE : WA_INACTIVE, w->minimized ? 1 : 0), 0);
  if (!(w = FromHandle(handle))) return;
  NotifyHostListeners(w);
}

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

QPixmap PixmapForIcon(HICON icon, std::string* resourceName) {
  auto& icons = Icons();
  auto it = icons.find(icon);
  if (it == icons.end()) return {};
  if (resourceName) *resourceName = it->second.resourceName;
  return it->second.pixmap;
}

void SetSizeMoveQuiet(int ms) { sizeMoveQuietMs = std::max(1, ms); }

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

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Classes

namespace {
ATOM RegisterClassCommon(const WNDCLASSEXA& wc) {
  if (!wc.lpszClassName || !wc.lpfnWndProc || (!IS_INTRESOURCE(wc.lpszClassName) && !*wc.lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IS_INTRESOURCE(wc.lpszClassName) || FindClass(wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc.lpszClassName;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->classExtra = wc.cbClsExtra;
  c->windowExtra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSmall = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  if (wc.lpszMenuName) c->menuName = ResourceNameText(wc.lpszMenuName);
  c->atom = nextAtom++;
  Classes().push_back(c);
  return c->atom;
}
}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassCommon(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(*wc);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  auto c = FindClass(className);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  for (Window* w : AllWindows()) {
    if (w->windowClass == c) {
      SetLastError(ERROR_ACCESS_DENIED);  // still in use, as the platform refuses it
      return FALSE;
    }
  }
  auto& classes = Classes();
  classes.erase(std::remove(classes.begin(), classes.end(), c), classes.end());
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA out) {
  auto c = FindClass(className);
  if (!c || !out) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = WNDCLASSA{};
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->classExtra;
  out->cbWndExtra = c->windowExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

ULONG_PTR GetClassLongPtrA(HWND window, int index) {
  Window* w = FromHandle(window);
  if (!w || !w->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const WindowClass& c = *w->windowClass;
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE: return c.style;
    case GCL_CBWNDEXTRA: return ULONG_PTR(c.windowExtra);
    case GCL_CBCLSEXTRA: return ULONG_PTR(c.classExtra);
    case GCW_ATOM: return c.atom;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

DWORD GetClassLongA(HWND window, int index) { return DWORD(GetClassLongPtrA(window, index)); }

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value) {
  Window* w = FromHandle(window);
  if (!w || !w->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ULONG_PTR old = GetClassLongPtrA(window, index);
  WindowClass& c = *w->windowClass;
  switch (index) {
    case GCLP_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(value); ApplyCursorToWidgets(); break;
    case GCLP_HICON: c.icon = reinterpret_cast<HICON>(value); break;
    case GCLP_HICONSM: c.iconSmall = reinterpret_cast<HICON>(value); break;
    case GCLP_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(value); break;
    case GCL_STYLE: c.style = UINT(value); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

int GetClassNameA(HWND window, LPSTR name, int maxCount) {
  Window* w = FromHandle(window);
  if (!w || !name || maxCount <= 0) return 0;
  lstrcpynA(name, w->windowClass ? w->windowClass->name.c_str() : "", maxCount);
  return lstrlenA(name);
}

// ------------------------------------------------------------------------------------------
// Creation and destruction

namespace win32::detail {
// Built-in control creation lives with the dialogs (dialog.cpp).
bool CreateBuiltInControl(Window* window, LPCSTR className);
void ForgetControl(HWND control);
bool X11LeaveFullScreen(unsigned long window, int timeoutMs);  // x11_wm.cpp
}

namespace {
void SendMinMaxInfo(Window* w) {
  MINMAXINFO info{};
  QRect screen = ScreenAt(w->frameRect.isValid() ? w->frameRect : QRect(0, 0, 1, 1))->geometry();
  info.ptMaxSize = POINT{screen.width(), screen.height()};
  info.ptMaxPosition = POINT{0, 0};
  info.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  info.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXVIRTUALSCREEN) + 24, GetSystemMetrics(SM_CYVIRTUALSCREEN) + 24};
  HWND handle = w->handle;
  CallWindowProcedure(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  if (!(w = FromHandle(handle))) return;
  w->minTrack = QPoint(std::max<LONG>(0, info.ptMinTrackSize.x), std::max<LONG>(0, info.ptMinTrackSize.y));
  if (w->frame) {
    QMargins m = NonClientMargins(w->style, w->exStyle);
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
  const bool visible = w->frame->isVisible();
  w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  w->frame->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
  if (topMost) w->exStyle |= WS_EX_TOPMOST; else w->exStyle &= ~DWORD(WS_EX_TOPMOST);
  w->frame->setGeometry(w->frameRect);
  if (visible) w->frame->show();
}

bool IsBorderlessPopup(DWORD style) { return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION; }
}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  EnsureApp();
  auto windowClass = FindClass(className);
  const bool child = style & WS_CHILD;
  Window* parentWindow = parent ? FromHandle(parent) : nullptr;
  if (child && !parentWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!windowClass) {
    // The controls a dialog may create by class name.
    static const char* builtIns[] = {"Button", "ComboBox", "Static"};
    bool builtIn = false;
    for (const char* name : builtIns) builtIn |= className && !IS_INTRESOURCE(className) && lstrcmpiA(className, name) == 0;
    if (!builtIn || !child) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
  }
  if (menu && !child && !MenuFromHandle(menu)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->handle = reinterpret_cast<HWND>(nextWindowId << 4);
  ++nextWindowId;
  w->windowClass = windowClass;
  w->proc = windowClass ? windowClass->proc : DefWindowProcA;
  w->style = style & ~DWORD(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w->exStyle = exStyle;
  w->text = windowName ? windowName : "";
  w->instance = instance;
  w->enabled = !(style & WS_DISABLED);
  HWND handle = w->handle;
  Windows()[handle] = std::move(owned);

  if (child) {
    w->parent = parent;
    w->id = int(reinterpret_cast<uintptr_t>(menu));
    parentWindow->children.push_back(handle);
    w->frameRect = QRect(x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y,
                         std::max(0, width == CW_USEDEFAULT ? 0 : width), std::max(0, height == CW_USEDEFAULT ? 0 : height));
    if (windowClass) {
      w->client = new ClientWidget(handle, parentWindow->client);
      w->client->setGeometry(w->frameRect);
      w->client->hide();  // shown by ShowWindow when the style says WS_VISIBLE
    } else {
      // A control: the Qt control itself is the window.
      w->proc = nullptr;
      CreateBuiltInControl(w, className);
      if (w->control) w->control->setGeometry(w->frameRect);
    }
  } else {
    if (!IsOffscreenPlatform()) InstallCloseSignals();
    w->owner = parentWindow ? TopLevelOf(parentWindow)->handle : nullptr;
    w->menu = menu;
    QMargins m = NonClientMargins(style, exStyle);
    QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    if (x == CW_USEDEFAULT) {
      x = avail.left() + 40 + 32 * (defaultPlacement % 8);
      y = avail.top() + 40 + 32 * (defaultPlacement % 8);
      ++defaultPlacement;
    }
    if (width == CW_USEDEFAULT) {
      width = std::min(800, avail.width() - 80);
      height = std::min(600, avail.height() - 80);
    }
    w->frameRect = QRect(x + m.left(), y + m.top(), std::max(0, width - m.left() - m.right()),
                         std::max(0, height - m.top() - m.bottom()));
    w->normalRect = w->frameRect;
    w->frame = new FrameWidget(handle);
    w->frame->setWindowTitle(QString::fromLocal8Bit(w->text.c_str()));
    w->client = new ClientWidget(handle, w->frame);
    w->frame->setFocusProxy(w->client);
    if (windowClass && windowClass->icon) {
      QPixmap icon = PixmapForIcon(windowClass->icon, nullptr);
      if (!icon.isNull()) w->frame->setWindowIcon(QIcon(icon));
    }
    if (menu) {
      if (Menu* m2 = MenuFromHandle(menu)) m2->attachedTo = handle;
      BuildMenuBar(w);
    }
    if (exStyle & WS_EX_TOPMOST) w->frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (IsBorderlessPopup(style)) w->frame->setWindowFlag(Qt::FramelessWindowHint, true);
    w->frame->setGeometry(w->frameRect);
    LayoutFrame(w);
    SendMinMaxInfo(w);
    if (!(w = FromHandle(handle))) return nullptr;
  }
  ApplyCursorToWidgets();
  EnsureSurface(w);

  CREATESTRUCTA create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cx = width;
  create.cy = height;
  create.x = x;
  create.y = y;
  create.style = LONG(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;
  if (!CallWindowProcedure(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (!(w = FromHandle(handle))) return nullptr;
  if (CallWindowProcedure(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (!(w = FromHandle(handle))) return nullptr;
  ReportGeometry(w, false);
  if (!(w = FromHandle(handle))) return nullptr;
  if (style & WS_VISIBLE) {
    if (style & WS_MAXIMIZE) ShowWindow(handle, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE) ShowWindow(handle, SW_SHOWMINIMIZED);
    else ShowWindow(handle, SW_SHOW);
  }
  if (!FromHandle(handle)) return nullptr;
  return handle;
}

BOOL DestroyWindow(HWND window) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows (dialogs) go first, as on the platform.
  for (Window* other : AllWindows()) {
    if (other->IsTopLevel() && other->owner == window && !other->destroying) DestroyWindow(other->handle);
  }
  if (w->sizeMoveTimer) w->sizeMoveTimer->stop();
  if (w->frame) w->frame->hide();
  if (w->client && !w->IsTopLevel()) w->client->hide();
  if (w->control) w->control->hide();
  if (w->active) {
    w->active = false;
    NotifyHostListeners(w);
  }
  // WM_DESTROY reaches the procedure with the window still valid.
  w->destroying = false;
  CallWindowProcedure(w, WM_DESTROY, 0, 0);
  w = FromHandle(window);
  if (!w) return TRUE;
  w->destroying = true;
  std::vector<HWND> children = w->children;
  for (HWND c : children) {
    if (Window* cw = FromHandle(c)) {
      cw->destroying = false;
      DestroyWindow(c);
    }
  }
  if ((w = FromHandle(window))) {
    w->destroying = false;
    CallWindowProcedure(w, WM_NCDESTROY, 0, 0);
  }
  w = FromHandle(window);
  if (!w) return TRUE;
  if (w->menu && w->IsTopLevel()) {
    HMENU m = w->menu;
    w->menu = nullptr;
    DestroyMenu(m);
  }
  if (Window* p = FromHandle(w->parent)) {
    p->children.erase(std::remove(p->children.begin(), p->children.end(), window), p->children.end());
  }
  RemoveMessagesFor(window);
  ForgetNativeClient(window);
  if (!(w = FromHandle(window))) return TRUE;
  if (w->control) ForgetControl(window);
  if (w->frame) RetireWidget(w->frame);
  else if (w->client) RetireWidget(w->client);
  else if (w->control) RetireWidget(w->control);
  auto& windows = Windows();
  auto it = windows.find(window);
  DeadWindows().push_back(std::move(it->second));
  windows.erase(it);
  return TRUE;
}

BOOL IsWindow(HWND window) { return FromHandle(window) != nullptr; }

BOOL IsWindowVisible(HWND window) {
  Window* w = FromHandle(window);
  while (w) {
    if (!w->visible) return FALSE;
    if (w->IsTopLevel()) return TRUE;
    w = FromHandle(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND window) {
  Window* w = FromHandle(window);
  return w && w->minimized;
}

BOOL IsZoomed(HWND window) {
  Window* w = FromHandle(window);
  return w && w->maximized;
}

BOOL ShowWindow(HWND window, int command) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const BOOL wasVisible = w->visible;
  HWND handle = window;
  if (command == SW_HIDE) {
    if (!w->visible) return wasVisible;
    CallWindowProcedure(w, WM_SHOWWINDOW, FALSE, 0);
    if (!(w = FromHandle(handle))) return wasVisible;
    w->visible = false;
    if (w->frame) w->frame->hide();
    else if (w->control) w->control->hide();
    else if (w->client) w->client->hide();
    if (w->active) NotifyActivation(w, false);
    return wasVisible;
  }
  if (!w->visible) {
    CallWindowProcedure(w, WM_SHOWWINDOW, TRUE, 0);
    if (!(w = FromHandle(handle))) return wasVisible;
    w->visible = true;
  }
  if (!w->IsTopLevel()) {
    if (w->control) w->control->show();
    else if (w->client) w->client->show();
    return wasVisible;
  }
  w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      if (!w->frame->isVisible()) w->frame->show();
      w->minimized = true;
      w->frame->showMinimized();
      ReportGeometry(w, false);
      if ((w = FromHandle(handle))) NotifyHostListeners(w);
      break;
    case SW_SHOWMAXIMIZED: {
      const bool wasMaximized = w->maximized;
      w->minimized = false;
      w->maximized = true;
      if (!wasMaximized) {
        QRect avail = ScreenAt(w->frameRect)->availableGeometry();
        w->frameRect = avail;
      }
      w->frame->showMaximized();
      ReportGeometry(w, false);
      if ((w = FromHandle(handle))) NotifyHostListeners(w);
      break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (w->minimized || w->maximized) {
        // From minimised back to what the window was before; from maximised to normal.
        if (w->minimized) w->minimized = false;
        else w->maximized = false;
        if (w->maximized) {
          w->frameRect = ScreenAt(w->normalRect)->availableGeometry();
          w->frame->showMaximized();
        } else {
          w->frameRect = w->normalRect;
          w->frame->showNormal();
          w->frame->setGeometry(w->frameRect);
        }
        ReportGeometry(w, false);
        if ((w = FromHandle(handle))) NotifyHostListeners(w);
        break;
      }
      [[fallthrough]];
    default:
      if (!w->frame->isVisible()) {
        w->frame->setGeometry(w->frameRect);
        if (IsBorderlessPopup(w->style) && !IsOffscreenPlatform()) w->frame->showFullScreen();
        else w->frame->show();
        LayoutFrame(w);
        MarkNeedsPaint(w);
        if (command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) {
          if (!IsOffscreenPlatform()) w->frame->raise();
          w->frame->activateWindow();
          w->client->setFocus();
          NotifyActivation(w, true);
        }
      }
      break;
  }
  return wasVisible;
}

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

HWND GetParent(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return nullptr;
  return w->IsTopLevel() ? w->owner : w->parent;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(uintptr_t(0x10)); }

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  const BOOL wasDisabled = !w->enabled;
  if (bool(enable) == w->enabled) return wasDisabled;
  w->enabled = enable != FALSE;
  if (w->IsTopLevel()) {
    if (w->client) w->client->setEnabled(w->enabled);
    if (w->menuBar) w->menuBar->setEnabled(w->enabled);
  } else {
    if (w->control) w->control->setEnabled(w->enabled);
    if (w->client) w->client->setEnabled(w->enabled);
  }
  CallWindowProcedure(w, WM_ENABLE, enable, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  Window* w = FromHandle(window);
  return w && w->enabled;
}

HWND SetFocus(HWND window) {
  HWND previous = GetFocus();
  Window* w = FromHandle(window);
  if (!w) return previous;
  if (w->control) w->control->setFocus(Qt::OtherFocusReason);
  else if (w->client) w->client->setFocus(Qt::OtherFocusReason);
  return previous;
}

HWND GetFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return nullptr;
  for (Window* w : AllWindows()) {
    if (w->control && (w->control == focus || w->control->isAncestorOf(focus))) return w->handle;
  }
  for (Window* w : AllWindows()) {
    if (w->client == focus) return w->handle;
  }
  return nullptr;
}

HWND GetActiveWindow() {
  for (Window* w : AllWindows()) {
    if (w->IsTopLevel() && w->active) return w->handle;
  }
  return nullptr;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->frame) return FALSE;
  if (!IsOffscreenPlatform()) w->frame->raise();
  w->frame->activateWindow();
  return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  return CallWindowProcedure(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  Window* w = FromHandle(window);
  if (!w || !text || maxCount <= 0) return 0;
  return int(CallWindowProcedure(w, WM_GETTEXT, WPARAM(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return 0;
  return int(CallWindowProcedure(w, WM_GETTEXTLENGTH, 0, 0));
}

namespace win32::detail {
// The text side of DefWindowProc, shared with the controls.
void SetWindowTextInternal(Window* w, const char* text);
void SetWindowTextInternal(Window* w, const char* text) {
  w->text = text ? text : "";
  if (w->frame) w->frame->setWindowTitle(QString::fromLocal8Bit(w->text.c_str()));
  extern void SyncControlText(Window*);
  if (w->control) SyncControlText(w);
}
}  // namespace win32::detail

// ------------------------------------------------------------------------------------------
// Styles and long values

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE: {
      DWORD style = w->style;
      if (w->visible) style |= WS_VISIBLE;
      if (!w->enabled) style |= WS_DISABLED;
      if (w->minimized) style |= WS_MINIMIZE;
      if (w->maximized) style |= WS_MAXIMIZE;
      return LONG_PTR(LONG(style));
    }
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->exStyle));
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->IsTopLevel() ? w->owner : w->parent);
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    default:
      if (w->kind == WindowKind::Dialog) {
        if (index == DWLP_MSGRESULT) return w->dialogMsgResult;
        if (index == int(DWLP_DLGPROC)) return reinterpret_cast<LONG_PTR>(w->dialogProc);
        if (index == int(DWLP_USER)) return w->dialogUser;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG GetWindowLongA(HWND window, int index) { return LONG(GetWindowLongPtrA(window, index)); }

namespace {
void ApplyStyle(Window* w, DWORD oldStyle) {
  if (!w->IsTopLevel() || !w->frame) return;
  const bool wasPopup = IsBorderlessPopup(oldStyle);
  const bool popup = IsBorderlessPopup(w->style);
  if (wasPopup == popup) return;
  HWND handle = w->handle;
  const bool visible = w->visible;
  w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  if (popup) {
    // Borderless fullscreen on the window's screen.
    QRect screen = ScreenRectForIndex(win32::host::ScreenOfWindow(handle));
    w->minimized = w->maximized = false;
    w->frame->setWindowFlag(Qt::FramelessWindowHint, true);
    w->frameRect = screen;
    w->frame->setGeometry(screen);
    if (visible) {
      if (IsOffscreenPlatform()) w->frame->show();
      else w->frame->showFullScreen();
      w->frame->activateWindow();
    }
  } else {
    // Out of fullscreen while the window is still mapped and the manager confirms it, then the
    // frame back: the frame change unmaps the window, and a manager that still holds it
    // fullscreen then maps it fullscreen again, whatever geometry we ask for.
    if (w->frame->isVisible() && w->frame->testAttribute(Qt::WA_WState_Created) && IsX11Platform()) {
      X11LeaveFullScreen(static_cast<unsigned long>(w->frame->winId()), 1000);
    }
    w->frame->setWindowState(Qt::WindowNoState);
    w->frame->setWindowFlag(Qt::FramelessWindowHint, false);
    w->frame->setGeometry(w->frameRect);
    if (visible) {
      w->frame->showNormal();
      w->frame->activateWindow();
    }
  }
  LayoutFrame(w);
  if (w->client) w->client->setFocus();
  SyncModifiersWithKeyboard();
  SendMinMaxInfo(w);
  if (!(w = FromHandle(handle))) return;
  w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
  ReportGeometry(w, false);
  if ((w = FromHandle(handle))) MarkNeedsPaint(w);
}
}  // namespace

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = GetWindowLongPtrA(window, index);
  switch (index) {
    case GWL_STYLE: {
      DWORD oldStyle = w->style;
      DWORD style = DWORD(value);
      w->style = style & ~DWORD(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
      ApplyStyle(w, oldStyle);
      if (!(w = FromHandle(window))) return old;
      if ((style & WS_VISIBLE) && !w->visible) ShowWindow(window, SW_SHOWNA);
      else if (!(style & WS_VISIBLE) && w->visible) ShowWindow(window, SW_HIDE);
      break;
    }
    case GWL_EXSTYLE:
      ApplyTopMost(w, (DWORD(value) & WS_EX_TOPMOST) != 0);
      w->exStyle = DWORD(value);
      break;
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_ID: w->id = int(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
    default:
      if (w->kind == WindowKind::Dialog) {
        if (index == DWLP_MSGRESULT) { w->dialogMsgResult = value; break; }
        if (index == int(DWLP_DLGPROC)) { w->dialogProc = reinterpret_cast<DLGPROC>(value); break; }
        if (index == int(DWLP_USER)) { w->dialogUser = value; break; }
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  return old;
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  return LONG(SetWindowLongPtrA(window, index, value));
}

// ------------------------------------------------------------------------------------------
// Geometry

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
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
  if (!(flags & SWP_NOZORDER) && w->IsTopLevel()) {
    if (insertAfter == HWND_TOPMOST) ApplyTopMost(w, true);
    else if (insertAfter == HWND_NOTOPMOST) ApplyTopMost(w, false);
    else if (insertAfter == HWND_TOP && w->frame && !IsOffscreenPlatform()) w->frame->raise();
  }
  if ((flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) {
    RECT current{};
    GetWindowRect(window, &current);
    if (w->IsTopLevel()) {
      QMargins m = NonClientMargins(w->style, w->exStyle);
      if (flags & SWP_NOMOVE) { x = current.left; y = current.top; }
      if (flags & SWP_NOSIZE) { cx = current.right - current.left; cy = current.bottom - current.top; }
      if (w->minimized || w->maximized) {
        w->minimized = w->maximized = false;
        w->programmaticUntil = NowMs() + kProgrammaticGraceMs;
        if (w->frame) w->frame->showNormal();
      }
      QRect next(x + m.left(), y + m.top(), std::max(0, cx - m.left() - m.right()),
                 std::max(0, cy - m.top() - m.bottom()));
      ApplyFrameGeometry(w, next, true);
    } else {
      QRect next = w->frameRect;
      if (!(flags & SWP_NOMOVE)) next.moveTopLeft(QPoint(x, y));
      if (!(flags & SWP_NOSIZE)) next.setSize(QSize(std::max(0, cx), std::max(0, cy)));
      ApplyFrameGeometry(w, next, true);
    }
    if (!(w = FromHandle(window))) return TRUE;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  else if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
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

// ------------------------------------------------------------------------------------------
// Icons

namespace {
QImage DecodeIcon(const std::vector<unsigned char>& bytes) {
  // An .ico file: the first image, PNG inside or a 32-bit DIB with its rows bottom-up.
  auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0u; };
  auto u32 = [&](size_t at) { return at + 4 <= bytes.size() ? (u16(at) | u16(at + 2) << 16) : 0u; };
  if (bytes.size() >= 22 && u16(0) == 0 && u16(2) == 1 && u16(4) >= 1) {
    const uint32_t size = u32(6 + 8);
    const uint32_t offset = u32(6 + 12);
    if (offset < bytes.size() && size <= bytes.size() - offset) {
      const unsigned char* data = bytes.data() + offset;
      QImage png;
      if (size > 8 && data[0] == 0x89 && data[1] == 'P' && png.loadFromData(data, int(size))) return png;
      const uint32_t header = u32(offset);
      const int width = int(u32(offset + 4));
      const int height = int(u32(offset + 8)) / 2;
      const uint32_t bits = u16(offset + 14);
      if (header >= 40 && bits == 32 && width > 0 && width <= 256 && height > 0 && height <= 256 &&
          size >= header + uint32_t(width * height * 4)) {
        QImage image(width, height, QImage::Format_ARGB32);
        const unsigned char* pixels = data + header;
        for (int row = 0; row < height; ++row) {
          std::memcpy(image.scanLine(height - 1 - row), pixels + size_t(row) * width * 4, size_t(width) * 4);
        }
        return image;
      }
    }
  }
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
  Icons()[handle] = IconEntry{QPixmap::fromImage(image), resourceName};
  return handle;
}

void InitCommonControls() { EnsureApp(); }

// ------------------------------------------------------------------------------------------
// Internal hooks used by other sources

namespace win32::detail {
void FreeDeadWindowsAtSafePoint() { FreeDeadWindows(); }
bool CursorHiddenForTesting(HWND window) { return CursorHiddenFor(window); }
void SetSizeMoveQuietForTesting(int ms) { SetSizeMoveQuiet(ms); }
}  // namespace win32::detail
