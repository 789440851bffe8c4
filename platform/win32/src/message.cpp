// The thread's message queue and the default window procedure. Qt's events become messages in
// the widgets' handlers; PeekMessage and GetMessage let Qt deliver them and then look at our
// own queue, which stays in charge of order.
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <deque>
#include <mutex>
#include <unistd.h>
#include <sys/syscall.h>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
// Every retrieval goes through PeekInternal, which lets Qt run its events, frees dead windows and
// then looks in turn at posted messages, a pending quit and windows that need painting. Posting
// appends to one deque and wakes the event loop, so that a blocked GetMessageA looks again.
// Sending and dispatching bypass the deque and call the window's procedure directly. RunModalTurn
// is the building block for nested loops, and DefWindowProcA answers what a window's own procedure
// passes on.
void FreeDeadWindowsAtSafePoint();
void SetWindowTextInternal(Window* w, const char* text);
bool OpenMenuBarFromKeyboard(Window* w);
void NoteMessageRetrieved(const MSG& msg);

namespace {

// Guards the deque, since PostMessageA may append from a thread other than Qt's.
std::mutex queueMutex;
std::deque<MSG> queue;
// A quit is a flag and a code, not a deque entry: matching posted messages come out ahead of it,
// and a second PostQuitMessage before retrieval merely replaces the code.
bool quitPosted = false;
int quitCode = 0;
DWORD lastMessageTime = 0;
HWND wakeWindow = nullptr;  // set by NoteCallOutsideDispatch, taken by GetMessage
bool wakePending = false;

DWORD Now() { return DWORD(QDateTime::currentMSecsSinceEpoch()); }

// A null filter accepts everything and -1 accepts only messages without a window. Otherwise the
// walk climbs from the candidate through its parents and stops after the first top-level window,
// so owners are not followed.
bool IsSelfOrChild(HWND candidate, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return candidate == nullptr;
  for (Window* w = FromHandle(candidate); w; w = w->IsTopLevel() ? nullptr : FromHandle(w->parent)) {
    if (w->handle == filter) return true;
  }
  // Reached with equal handles when the candidate no longer resolves to a window; its leftover
  // messages can still be fetched by that exact handle.
  return candidate == filter;
}

// Only 0 and 0 together mean "no filter". With low 0x100 and high 0 nothing matches, as 0x101 <= 0
// is false.
bool InRange(UINT message, UINT low, UINT high) {
  if (low == 0 && high == 0) return true;
  return message >= low && message <= high;
}

// Takes the oldest match and leaves the entries it skipped in place, so posting order holds within
// any filter.
bool TakeQueued(MSG* out, HWND filter, UINT low, UINT high, bool remove) {
  std::lock_guard<std::mutex> lock(queueMutex);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (!InRange(it->message, low, high) || !IsSelfOrChild(it->hwnd, filter)) continue;
    *out = *it;
    if (remove) queue.erase(it);
    return true;
  }
  return false;
}

// Paint messages are made on demand from needsPaint and never queued, so several invalidations
// before a retrieval yield one WM_PAINT.
bool TakePaint(MSG* out, HWND filter, UINT low, UINT high, bool remove) {
  if (!InRange(WM_PAINT, low, high)) return false;
  for (Window* w : AllWindows()) {
    if (!w->needsPaint || w->destroying || !w->visible || !IsSelfOrChild(w->handle, filter)) continue;
    // Other kinds get no WM_PAINT from here; their flag is dropped so that later scans pass over
    // them.
    if (w->kind != WindowKind::Generic && w->kind != WindowKind::Dialog) {
      w->needsPaint = false;
      continue;
    }
    *out = MSG{w->handle, WM_PAINT, 0, 0, Now(), {}};
    // Validated when taken, so a procedure that never validates cannot spin the loop.
    if (remove) w->needsPaint = false;
    return true;
  }
  return false;
}

bool PeekInternal(MSG* msg, HWND filter, UINT low, UINT high, UINT flags) {
  const bool remove = flags & PM_REMOVE;
  ProcessQtEvents(false);
  FreeDeadWindowsAtSafePoint();
  if (TakeQueued(msg, filter, low, high, remove)) {
    // Only deque messages set the time, even when merely peeked; a quit or paint made here leaves
    // it unchanged.
    lastMessageTime = msg->time;
    if (remove) NoteMessageRetrieved(*msg);
    return true;
  }
  // The message range is not applied to a quit, so a loop filtering for, say, key messages still
  // learns of it. A filter on a specific window does hold it back.
  if (quitPosted && (filter == nullptr || filter == reinterpret_cast<HWND>(-1))) {
    *msg = MSG{nullptr, WM_QUIT, WPARAM(quitCode), 0, Now(), {}};
    if (remove) quitPosted = false;
    return true;
  }
  if (TakePaint(msg, filter, low, high, remove)) return true;
  return false;
}

void FillPoint(MSG* msg) {
  // The cursor is Qt's to ask, on its own thread only.
  QCoreApplication* app = QCoreApplication::instance();
  // Elsewhere the point keeps the zeros it was initialised with.
  if (!app || QThread::currentThread() != app->thread()) return;
  POINT p{};
  GetCursorPos(&p);
  msg->pt = p;
}

}  // namespace

void PostInternal(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{window, message, wParam, lParam, Now(), {}};
  FillPoint(&msg);
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.push_back(msg);
  }
  // Woken after the lock is released, so the waiting thread can take the message at once.
  WakeEventLoop();
}

void NoteCallOutsideDispatch(HWND window) {
  // The first window noted is kept until a retrieval clears the flag.
  if (!wakePending) wakeWindow = window;
  wakePending = true;
}

void RemoveMessagesFor(HWND window) {
  std::lock_guard<std::mutex> lock(queueMutex);
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->hwnd == window) it = queue.erase(it);
    else ++it;
  }
}

bool QuitPending() { return quitPosted; }

// Handles all that is waiting, including messages posted by the handlers it runs. False means a
// quit was met; the caller must then leave its loop.
bool RunModalTurn(bool wait) {
  MSG msg;
  bool any = false;
  while (PeekInternal(&msg, nullptr, 0, 0, PM_REMOVE)) {
    any = true;
    if (msg.message == WM_QUIT) {
      // A modal loop ends on WM_QUIT and leaves it for the loop outside, as on the platform.
      PostQuitMessage(int(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Sleeps only if this turn handled nothing. After handling something it returns, so that the
  // caller can test its end condition before blocking.
  if (!any && wait) ProcessQtEvents(true);
  return true;
}

}  // namespace win32::detail

using namespace win32::detail;

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnsureApp();
  const bool found = PeekInternal(msg, window, filterMin, filterMax, removeFlags);
  wakePending = false;  // whoever peeks is awake and looks at what changed
  return found ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  // -1 is a filter value and not a handle, so it skips the lookup.
  if (!msg || (window && window != reinterpret_cast<HWND>(-1) && !FromHandle(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  EnsureApp();
  for (;;) {
    if (PeekInternal(msg, window, filterMin, filterMax, PM_REMOVE)) {
      wakePending = false;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    if (wakePending) {
      // A message was sent while we slept (the end of a size-move session, activation, a
      // restore): return so that the caller's loop sees the state it changed.
      wakePending = false;
      // The noted window may have been destroyed since. If it is gone or filtered out, the wake is
      // dropped and the wait goes on.
      HWND target = FromHandle(wakeWindow) ? wakeWindow : nullptr;
      if (target && InRange(WM_NULL, filterMin, filterMax) && IsSelfOrChild(target, window)) {
        *msg = MSG{target, WM_NULL, 0, 0, Now(), {}};
        FillPoint(msg);
        return 1;
      }
    }
    ProcessQtEvents(true);
  }
}

BOOL WaitMessage() {
  EnsureApp();
  MSG msg;
  // Peeks without removing, so the message stays for the caller's next retrieval. One blocking
  // round of Qt events ends the wait, even if it produced no message.
  if (!PeekInternal(&msg, nullptr, 0, 0, PM_NOREMOVE)) ProcessQtEvents(true);
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const UINT vk = UINT(msg->wParam);
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
  const bool control = GetKeyState(VK_CONTROL) & 0x8000;
  int ch = 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Control wins over Shift: Ctrl+C gives 0x43 - 0x41 + 1 = 3. Without Control, Shift alone
    // picks the upper case.
    ch = control ? int(vk - 'A' + 1) : (shift ? int(vk) : int(vk - 'A' + 'a'));
  } else if (vk >= '0' && vk <= '9' && !shift) {
    ch = int(vk);
  } else if (vk == VK_SPACE) {
    ch = ' ';
  } else if (vk == VK_RETURN) {
    ch = '\r';
  } else if (vk == VK_ESCAPE) {
    ch = 0x1B;
  } else if (vk == VK_BACK) {
    ch = 0x08;
  } else if (vk == VK_TAB) {
    ch = '\t';
  } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    // VK_NUMPAD7 is 0x67, so this gives '0' + 0x67 - 0x60 = '7'.
    ch = int('0' + vk - VK_NUMPAD0);
  }
  if (!ch) return FALSE;
  // The character goes to the back of the queue, so the key-down is dispatched first and anything
  // already posted comes before the character.
  PostInternal(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, WPARAM(ch), msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  Window* w = FromHandle(msg->hwnd);
  // Thread messages and messages whose window has gone end here without a call.
  if (!w) return 0;
  return CallWindowProcedure(w, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindowProcedure(w, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    for (Window* w : AllWindows()) {
      // Each top-level window gets its own queue entry; child windows get none.
      if (w->IsTopLevel()) PostInternal(w->handle, message, wParam, lParam);
    }
    return TRUE;
  }
  // Windows belong to the Qt thread; from another thread the handle is checked when the
  // message is taken, as a destroyed window's messages are dropped there anyway.
  QCoreApplication* app = QCoreApplication::instance();
  const bool windowThread = !app || QThread::currentThread() == app->thread();
  if (window && windowThread && !FromHandle(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  PostInternal(window, message, wParam, lParam);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PostInternal(nullptr, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  quitPosted = true;
  quitCode = exitCode;
  WakeEventLoop();
}

DWORD GetMessageTime() { return lastMessageTime; }

DWORD GetCurrentThreadId() { return DWORD(syscall(SYS_gettid)); }

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(window);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: 0xF063 & 0xFFF0 = 0xF060, which is
      // SC_CLOSE.
      switch (wParam & 0xFFF0) {
        // Sent through the window's own procedure, which may refuse to close; DestroyWindow
        // follows only if WM_CLOSE is passed on to this function.
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return 0;
        case SC_KEYMENU: OpenMenuBarFromKeyboard(w); return 0;
        default: return 0;
      }
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window through the system command, as the platform does.
      if (wParam == VK_F4 && (lParam & (LPARAM(KF_ALTDOWN) << 16))) {
        PostInternal(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSKEYUP:
      if (wParam == VK_F10 || wParam == VK_MENU) return 0;
      return 0;
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT outer{};
      GetWindowRect(window, &outer);
      QRect client = ClientScreenRect(w);
      // The order of the tests matters: client area first, then outside, then the menu strip, and
      // whatever remains counts as caption, borders included. With a frame top of 100 and a menu
      // bar of 20, y from 100 to 119 is HTMENU.
      if (client.contains(QPoint(p.x, p.y))) return HTCLIENT;
      if (p.x < outer.left || p.x >= outer.right || p.y < outer.top || p.y >= outer.bottom) return HTNOWHERE;
      if (w->menuBarHeight > 0 && p.y >= w->frameRect.top() && p.y < w->frameRect.top() + w->menuBarHeight) return HTMENU;
      return HTCAPTION;
    }
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT) {
        if (Window* top = FromHandle(HWND(wParam)); top && top->windowClass) {
          SetCursor(top->windowClass->cursor);
          return TRUE;
        }
      }
      return FALSE;
    // Clearing the flag stops TakePaint from producing the message again when it was peeked
    // without removal or sent directly.
    case WM_PAINT: w->needsPaint = false; return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: SetWindowTextInternal(w, reinterpret_cast<const char*>(lParam)); return TRUE;
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lParam);
      if (!out || wParam == 0) return 0;
      // The size counts the terminator: with wParam 5, "window" is cut to "wind" and the result is
      // 4.
      lstrcpynA(out, w->text.c_str(), int(wParam));
      return lstrlenA(out);
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_POWERBROADCAST: return TRUE;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    default: return 0;
  }
}
