// Activation, enabling and the keyboard focus: WM_ACTIVATEAPP/WM_ACTIVATE as the application
// and a window gain or lose activation, EnableWindow, SetFocus/GetFocus, the active and
// foreground windows. Touches a window's active and enabled flags and the Qt focus.
#include <QApplication>
#include <QMenuBar>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {

// Turns changes of activation and focus into window messages and answers queries from the model or
// from Qt. NotifyActivation ignores a repeated state, stores the new one and only then calls the
// window procedure, so a handler that asks for the active window sees the change. The procedure
// may destroy the window, so the pointer is looked up again from the handle after each call. Focus
// is not stored here: GetFocus maps Qt's focus widget back to a window each time.
void NotifyActivation(Window* w, bool active) {
  if (!w || w->destroying || w->active == active) return;
  auto anyActive = [] {
    for (Window* window : AllWindows()) {
      if (window->active && !window->destroying) return true;
    }
    return false;
  };
  HWND handle = w->handle;
  // Taken before and after the flag changes: WM_ACTIVATEAPP goes out only when the first window
  // becomes active or the last one stops being so.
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

}  // namespace win32::detail

using namespace win32::detail;

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  // The result is the state before the call, nonzero if the window was disabled, and not a sign of
  // success.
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
  // A null or unknown handle leaves the focus where it is.
  if (!w) return previous;
  if (w->control) w->control->setFocus(Qt::OtherFocusReason);
  else if (w->client) w->client->setFocus(Qt::OtherFocusReason);
  return previous;
}

HWND GetFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return nullptr;
  for (Window* w : AllWindows()) {
    // The focus may sit on a widget inside the control, so descendants count as the control.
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
  // Raising is skipped on the offscreen platform; activation is requested either way.
  if (!IsOffscreenPlatform()) w->frame->raise();
  w->frame->activateWindow();
  return TRUE;
}
