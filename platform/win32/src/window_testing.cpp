// Test controls of windows, keys and menus (win32/testing_window.h): each acts through the Qt
// path that the real action takes.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenuBar>
#include <QThread>

#include "win32/host.h"
#include "win32/testing_window.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
// These are declared by hand here, so a change to the parameter list at a definition must be
// repeated in this block or the link fails.
bool CursorHiddenForTesting(HWND window);
void SetSizeMoveQuietForTesting(int ms);
void SetInjectedKey(int vk, bool down);
void ClearInjected();
void SetInjectedOnly(bool only);
void ResetKeyTracking();
bool OpenMenuAt(HWND window, int position);
void CloseMenusOf(HWND window);
bool ChooseMenuCommand(HWND window, UINT id);
bool MenuBarShown(HWND window);
}  // namespace win32::detail

namespace win32::testing {
using namespace win32::detail;

namespace {

// Keys go to the Qt control when the window has one, otherwise to the client widget. An unknown or
// destroyed handle gives null, which SendKey ignores.
QWidget* KeyTarget(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return nullptr;
  if (w->control) return w->control;
  return w->client;
}

Qt::KeyboardModifiers ModifiersOf(UINT modifiers) {
  Qt::KeyboardModifiers m;
  if (modifiers & FALT) m |= Qt::AltModifier;
  if (modifiers & FCONTROL) m |= Qt::ControlModifier;
  if (modifiers & FSHIFT) m |= Qt::ShiftModifier;
  return m;
}

// Delivers one key event synchronously, so the target's handlers have run by the time this
// returns. A virtual key with no Qt equivalent (0) sends nothing.
void SendKey(QWidget* target, int qtKey, UINT vk, Qt::KeyboardModifiers modifiers, bool down) {
  if (!target || !qtKey) return;
  // Qt uses the same key codes for both sets of digits; only this modifier tells the keypad from
  // the top row.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) modifiers |= Qt::KeypadModifier;
  QString text;
  // Virtual keys for letters are the upper-case codes, so without Shift 'A' (65) becomes 65 - 65 +
  // 97, 'a'.
  if (vk >= 'A' && vk <= 'Z') text = QChar((modifiers & Qt::ShiftModifier) ? char(vk) : char(vk - 'A' + 'a'));
  else if (vk >= '0' && vk <= '9') text = QChar(char(vk));
  else if (vk == VK_RETURN) text = "\r";
  else if (vk == VK_ESCAPE) text = QChar(0x1B);
  else if (vk == VK_SPACE) text = " ";
  const quint32 scan = ScanCodeFromVirtualKey(vk);
  // X11 key codes are the scan code plus 8, so 1 is sent as 9. A scan code of 0 stays 0 instead of
  // turning into a real key code.
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, modifiers, scan ? scan + 8 : 0, 0, 0,
                  text);
  QCoreApplication::sendEvent(target, &event);
}

// Presses run Control, Shift, Alt and releases run backwards, as nested keys would. For
// Control+Shift, the presses carry {Control}, then {Control, Shift}; the releases carry {Control}
// for Shift, then nothing for Control.
void ModifierKeys(QWidget* target, UINT modifiers, bool down) {
  struct Mod {
    UINT flag;
    UINT vk;
    int qt;
    Qt::KeyboardModifier qtMod;
  };
  const Mod mods[] = {{FCONTROL, VK_CONTROL, Qt::Key_Control, Qt::ControlModifier},
                      {FSHIFT, VK_SHIFT, Qt::Key_Shift, Qt::ShiftModifier},
                      {FALT, VK_MENU, Qt::Key_Alt, Qt::AltModifier}};
  Qt::KeyboardModifiers held;
  if (down) {
    for (const Mod& m : mods) {
      if (!(modifiers & m.flag)) continue;
      held |= m.qtMod;
      SendKey(target, m.qt, m.vk, held, true);
    }
  } else {
    held = ModifiersOf(modifiers);
    for (int i = 2; i >= 0; --i) {
      const Mod& m = mods[i];
      if (!(modifiers & m.flag)) continue;
      held &= ~Qt::KeyboardModifiers(m.qtMod);
      SendKey(target, m.qt, m.vk, held, false);
    }
  }
}

}  // namespace

// The body runs before the time is tested, so 0 still gives one pass over the pending events.
void ProcessEvents(int milliseconds) {
  EnsureApp();
  QElapsedTimer timer;
  timer.start();
  do {
    ProcessQtEvents(false);
    if (milliseconds > 0) QThread::msleep(1);
  } while (timer.elapsed() < milliseconds);
}

void InjectKeyState(int virtualKey, bool down) { SetInjectedKey(virtualKey, down); }
void ClearInjectedKeys() { ClearInjected(); }
void UseInjectedKeyboardOnly(bool only) { SetInjectedOnly(only); }

void KeyDown(HWND window, UINT virtualKey, UINT modifiers) {
  QWidget* target = KeyTarget(window);
  ModifierKeys(target, modifiers, true);
  SendKey(target, QtKeyFromVirtualKey(virtualKey), virtualKey, ModifiersOf(modifiers), true);
}

// The widget is looked up afresh, so if the key press destroyed the window, the release is
// dropped.
void KeyUp(HWND window, UINT virtualKey, UINT modifiers) {
  QWidget* target = KeyTarget(window);
  SendKey(target, QtKeyFromVirtualKey(virtualKey), virtualKey, ModifiersOf(modifiers), false);
  ModifierKeys(target, modifiers, false);
}

void PressKey(HWND window, UINT virtualKey, UINT modifiers) {
  KeyDown(window, virtualKey, modifiers);
  KeyUp(window, virtualKey, modifiers);
}

void UserResizeClient(HWND window, int clientWidth, int clientHeight) {
  Window* w = FromHandle(window);
  if (!w || !w->frame) return;
  // Ends the period in which geometry events count as the program's own, so that this resize is
  // taken for the user's.
  w->programmaticUntil = 0;
  // The frame widget holds menu bar and client: a 480-pixel-high client under a 20-pixel bar needs
  // a frame height of 500.
  w->frame->resize(clientWidth, clientHeight + w->menuBarHeight);
  ProcessQtEvents(false);
}

void UserMove(HWND window, int x, int y) {
  Window* w = FromHandle(window);
  if (!w || !w->frame) return;
  w->programmaticUntil = 0;
  QMargins m = NonClientMargins(w->style, w->exStyle);
  // The given position is the outer corner, while the frame widget starts inside the non-client
  // margins. With margins of 8 left and 30 top, a move to (100, 50) puts the widget at (108, 80).
  w->frame->setGeometry(QRect(QPoint(x + m.left(), y + m.top()), w->frame->size()));
  ProcessQtEvents(false);
}

void SetSizeMoveQuietTime(int milliseconds) { SetSizeMoveQuietForTesting(milliseconds); }

void UserMinimize(HWND window) {
  Window* w = FromHandle(window);
  if (w && w->frame) w->frame->showMinimized();
  ProcessQtEvents(false);
}

void UserMaximize(HWND window) {
  Window* w = FromHandle(window);
  if (w && w->frame) w->frame->showMaximized();
  ProcessQtEvents(false);
}

void UserRestore(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->frame) return;
  // From minimised the window system brings back the state the window had before.
  if (w->minimized && w->maximized) w->frame->showMaximized();
  else w->frame->showNormal();
  ProcessQtEvents(false);
}

void UserClickCloseBox(HWND window) {
  Window* w = FromHandle(window);
  // The close event is handled inside this call and may destroy the window, so the model must not
  // be used afterwards.
  if (w && w->frame) w->frame->close();
}

void UserMoveMouse(HWND window, int clientX, int clientY) {
  Window* w = FromHandle(window);
  if (!w || !w->client) return;
  const QPointF local(clientX, clientY);
  // The global position comes from the model's geometry, so it agrees with what the API reports
  // even if Qt lags behind.
  const QPointF global = QPointF(ClientScreenRect(w).topLeft()) + local;
  QMouseEvent event(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->client, &event);
}

void UserActivate(HWND window, bool active) {
  Window* w = FromHandle(window);
  if (!w) return;
  // This is only a request to the window system, so the model is notified directly below and does
  // not wait for an answer.
  if (active && w->frame) w->frame->activateWindow();
  NotifyActivation(w, active);
}

bool HasFrame(HWND window) {
  Window* w = FromHandle(window);
  return w && w->frame && !(w->frame->windowFlags() & Qt::FramelessWindowHint) &&
         (w->style & WS_CAPTION) == WS_CAPTION;
}

bool IsFullScreenWindow(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->frame || !(w->frame->windowFlags() & Qt::FramelessWindowHint)) return false;
  return w->frameRect == ScreenRectForIndex(host::ScreenOfWindow(window)) && w->menuBarHeight == 0;
}

bool MenuBarVisible(HWND window) { return MenuBarShown(window); }

RECT ScreenGeometryOfWindow(HWND window) {
  QRect r = ScreenRectForIndex(host::ScreenOfWindow(window));
  // QRect::right() is left + width - 1, but RECT excludes its right and bottom edges. A 1920-wide
  // screen at 0 must give 1920, not 1919.
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::string WindowIconName(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->frame || !w->windowClass || w->frame->windowIcon().isNull()) return {};
  std::string name;
  // The pixmap is discarded; the call is made for the resource name it fills in.
  PixmapForIcon(w->windowClass->icon, &name);
  return name;
}

bool CursorHidden(HWND window) { return CursorHiddenForTesting(window); }

bool OpenMenu(HWND window, int position) {
  bool ok = OpenMenuAt(window, position);
  ProcessQtEvents(false);
  return ok;
}

void CloseMenus(HWND window) {
  CloseMenusOf(window);
  ProcessQtEvents(false);
}

bool ChooseMenuItem(HWND window, UINT id) {
  bool ok = ChooseMenuCommand(window, id);
  ProcessQtEvents(false);
  return ok;
}

// Tests the condition after each dispatched message, leaving later ones queued once it holds, and
// again when the queue is empty. The timeout is checked only between drains, so handlers can
// overrun it. An empty function pumps until the timeout and returns false.
bool PumpMessagesUntil(const std::function<bool()>& until, int timeoutMs) {
  EnsureApp();
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // PM_REMOVE has taken the quit message, so it is posted again for the caller's own loop.
        // The break is needed because the inner loop would otherwise keep fetching the same quit.
        PostQuitMessage(int(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (until && until()) return true;
    }
    if (until && until()) return true;
    if (timer.elapsed() >= timeoutMs) return false;
    QThread::msleep(1);
  }
}

}  // namespace win32::testing
