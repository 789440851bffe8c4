// Window values: the text (through WM_SETTEXT/WM_GETTEXT and the default procedure's side of
// them), and Get/SetWindowLongPtr: styles (a change to or from a borderless popup switches the
// window to and from fullscreen), the extended style, procedure, id, user data and the dialog
// values.
#include <QString>

#include "win32/host.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
bool X11LeaveFullScreen(unsigned long window, int timeoutMs);  // x11_wm.cpp
}  // namespace win32::detail

using namespace win32::detail;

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
