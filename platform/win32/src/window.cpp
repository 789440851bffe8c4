// Windows: the handle table, calling a window procedure, creation and destruction, showing and
// hiding (with minimising and maximising), and the parent and desktop handles. Owns the table of
// windows and the dead windows kept until a safe point; the other window sources reach windows
// only through FromHandle and AllWindows.
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <unordered_map>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

// The table owns every live Window. A Window* obtained elsewhere is borrowed, so code that may run
// a window procedure keeps the handle and looks it up again afterwards.
std::unordered_map<HWND, std::unique_ptr<Window>>& Windows() {
  static std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  return windows;
}
// DestroyWindow moves a Window here instead of deleting it, because callers further up the stack
// may still hold a pointer to it.
std::vector<std::unique_ptr<Window>>& DeadWindows() {
  static std::vector<std::unique_ptr<Window>> dead;
  return dead;
}
// Only ever counts up, so a handle is not given out twice and a stale one finds nothing in the
// table.
uintptr_t nextWindowId = 0x100;
// Number of window procedures now on the stack; FreeDeadWindows waits for zero.
int procDepth = 0;
int defaultPlacement = 0;

}  // namespace

// ------------------------------------------------------------------------------------------
// Model helpers

Window* FromHandle(HWND window) {
  auto& windows = Windows();
  auto it = windows.find(window);
  if (it == windows.end()) return nullptr;
  return it->second.get();
}

// Follows parent links upwards and returns the window itself if it is already top-level, or null
// if a parent is no longer in the table.
Window* TopLevelOf(Window* window) {
  while (window && !window->IsTopLevel()) window = FromHandle(window->parent);
  return window;
}

// Returns a snapshot, so the caller may create or destroy windows while looping. The hash map has
// no useful order; sorting by handle gives creation order, since ids only grow.
std::vector<Window*> AllWindows() {
  std::vector<Window*> out;
  for (auto& [handle, window] : Windows()) out.push_back(window.get());
  std::sort(out.begin(), out.end(), [](Window* a, Window* b) { return a->handle < b->handle; });
  return out;
}

LRESULT CallWindowProcedure(Window* window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window || !window->proc) return 0;
  // Handle and procedure are copied out first and the Window is not touched after the call,
  // because the procedure may destroy it.
  HWND handle = window->handle;
  WNDPROC proc = window->proc;
  // Only the outermost call is noted; a nested one runs beneath a call that has already passed
  // this test.
  if (procDepth == 0 && InsideQtEvents()) NoteCallOutsideDispatch(handle);
  ++procDepth;
  LRESULT result = proc(handle, message, wParam, lParam);
  --procDepth;
  return result;
}

void FreeDeadWindows() {
  if (procDepth == 0 && !InsideHandler()) DeadWindows().clear();
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a popup with
// only WS_BORDER still counts as borderless.
bool IsBorderlessPopup(DWORD style) { return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION; }

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Creation and destruction

namespace win32::detail {
// Built-in control creation lives with the dialogs (dialog.cpp).
bool CreateBuiltInControl(Window* window, LPCSTR className);
void ForgetControl(HWND control);
}

// Registers the window and builds its widgets before sending any message, so the procedure can
// already use the handle. Each step that may run the procedure is followed by a fresh lookup, and
// a window destroyed on the way makes the result null.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  EnsureApp();
  auto windowClass = FindClass(className);
  const bool child = style & WS_CHILD;
  Window* parentWindow = parent ? FromHandle(parent) : nullptr;
  // The child branch below uses parentWindow without another check, so this test must stay ahead
  // of it.
  if (child && !parentWindow) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!windowClass) {
    // The controls a dialog may create by class name.
    static const char* builtIns[] = {"Button", "ComboBox", "Static"};
    bool builtIn = false;
    // A class name may be an atom packed into the pointer; IS_INTRESOURCE rules that out before
    // the pointer is read as a string.
    for (const char* name : builtIns) builtIn |= className && !IS_INTRESOURCE(className) && lstrcmpiA(className, name) == 0;
    if (!builtIn || !child) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
  }
  // For a child this argument carries the control id, not a menu, so only top-level windows have
  // it checked.
  if (menu && !child && !MenuFromHandle(menu)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  // The first handle is 0x100 << 4 = 0x1000, the next 0x1010.
  w->handle = reinterpret_cast<HWND>(nextWindowId << 4);
  ++nextWindowId;
  w->windowClass = windowClass;
  w->proc = windowClass ? windowClass->proc : DefWindowProcA;
  // These three bits are left out because visible, minimized and maximized hold that state; the
  // untouched style argument decides the ShowWindow call at the end.
  w->style = style & ~DWORD(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w->exStyle = exStyle;
  w->text = windowName ? windowName : "";
  w->instance = instance;
  w->enabled = !(style & WS_DISABLED);
  HWND handle = w->handle;
  // Moving the unique_ptr does not move the Window, so w stays valid.
  Windows()[handle] = std::move(owned);

  if (child) {
    w->parent = parent;
    w->id = int(reinterpret_cast<uintptr_t>(menu));
    parentWindow->children.push_back(handle);
    // A child has no default placement: CW_USEDEFAULT becomes 0 and negative sizes are clamped to
    // 0.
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
    // A child passed as parent is not made the owner itself; its top-level window is.
    w->owner = parentWindow ? TopLevelOf(parentWindow)->handle : nullptr;
    w->menu = menu;
    QMargins m = NonClientMargins(style, exStyle);
    QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // A default x replaces y too. Windows cascade by 32 pixels: the first sits 40 from the corner,
    // the second 72, the eighth 264, and the ninth is back at 40.
    if (x == CW_USEDEFAULT) {
      x = avail.left() + 40 + 32 * (defaultPlacement % 8);
      y = avail.top() + 40 + 32 * (defaultPlacement % 8);
      ++defaultPlacement;
    }
    // A default width likewise decides the height. With 1920 by 1080 available this gives 800 by
    // 600; with 800 by 600 it gives 720 by 520.
    if (width == CW_USEDEFAULT) {
      width = std::min(800, avail.width() - 80);
      height = std::min(600, avail.height() - 80);
    }
    // The caller gives the outer rectangle while frameRect holds the area inside the margins. With
    // x 100, width 400 and side margins of 8, it starts at 108 and is 384 wide.
    w->frameRect = QRect(x + m.left(), y + m.top(), std::max(0, width - m.left() - m.right()),
                         std::max(0, height - m.top() - m.bottom()));
    // Kept apart from frameRect, which maximising overwrites, so that ShowWindow has a rectangle
    // to restore.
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
    // Changing window flags hides a Qt widget that is already showing, so the flags are settled
    // before the first show.
    if (exStyle & WS_EX_TOPMOST) w->frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (IsBorderlessPopup(style)) w->frame->setWindowFlag(Qt::FramelessWindowHint, true);
    w->frame->setGeometry(w->frameRect);
    LayoutFrame(w);
    SendMinMaxInfo(w);
    if (!(w = FromHandle(handle))) return nullptr;
  }
  ApplyCursorToWidgets();
  EnsureSurface(w);

  // For a top-level window, x, y, cx and cy carry the values worked out above, not CW_USEDEFAULT.
  // The structure lives on this stack frame, so the procedure may use the pointer only during the
  // call.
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
  // The two messages refuse differently: WM_NCCREATE with 0, WM_CREATE with -1. Either way
  // DestroyWindow undoes the registration and widgets.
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
    // Maximise wins when both bits are set.
    if (style & WS_MAXIMIZE) ShowWindow(handle, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE) ShowWindow(handle, SW_SHOWMINIMIZED);
    else ShowWindow(handle, SW_SHOW);
  }
  if (!FromHandle(handle)) return nullptr;
  return handle;
}

// Order matters: owned windows go first, then WM_DESTROY, the children, WM_NCDESTROY, and last the
// menu, widgets and table entry. The window is looked up again after each call that may have
// removed it.
BOOL DestroyWindow(HWND window) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A repeated call while the flag is set reports success and leaves the work to the call in
  // progress.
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
  // The procedure may have completed the destruction itself, which leaves nothing to do here.
  if (!w) return TRUE;
  w->destroying = true;
  // Copied because each child erases itself from w->children as it goes.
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
    // Cleared before the call so that the window no longer refers to a menu being destroyed.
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
  // Only the outermost widget is retired: a top-level client was created inside the frame, and a
  // Qt parent deletes its children.
  if (w->frame) RetireWidget(w->frame);
  else if (w->client) RetireWidget(w->client);
  else if (w->control) RetireWidget(w->control);
  auto& windows = Windows();
  auto it = windows.find(window);
  // Ownership moves out before the erase, which would otherwise delete the Window at once.
  DeadWindows().push_back(std::move(it->second));
  windows.erase(it);
  return TRUE;
}

BOOL IsWindow(HWND window) { return FromHandle(window) != nullptr; }

// True only if the window and each ancestor up to the top level are visible. Minimising does not
// count as hiding.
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

// Returns whether the window was visible before the call, not whether the command worked.
// WM_SHOWWINDOW goes out only when visibility really changes, and before the flag does.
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
  // For a child every command except SW_HIDE simply shows it; the minimise and maximise cases use
  // the frame, which a child lacks.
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
      // The maximized flag is left alone, so a later restore can return to the maximised state.
      w->minimized = true;
      w->frame->showMinimized();
      ReportGeometry(w, false);
      if ((w = FromHandle(handle))) NotifyHostListeners(w);
      break;
    case SW_SHOWMAXIMIZED: {
      const bool wasMaximized = w->maximized;
      w->minimized = false;
      w->maximized = true;
      // normalRect is not touched here, so it still holds the size to return to.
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
      // One restore undoes one state. A window maximised and then minimised comes back maximised
      // on the first SW_RESTORE and takes normalRect on the second.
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
      // Neither minimised nor maximised, so this is a plain show.
      [[fallthrough]];
    default:
      // A frame already on screen is left as it is: SW_SHOW neither raises nor activates it again.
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

// Gives the owner for a top-level window, which is null if it has none.
HWND GetParent(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return nullptr;
  return w->IsTopLevel() ? w->owner : w->parent;
}

// Lies below 0x1000, the first handle given out, so it matches no entry in the table and
// FromHandle returns null for it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(uintptr_t(0x10)); }

void InitCommonControls() { EnsureApp(); }

namespace win32::detail {
void FreeDeadWindowsAtSafePoint() { FreeDeadWindows(); }
}  // namespace win32::detail
