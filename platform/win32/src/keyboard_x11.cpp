// The X server's key map for GetAsyncKeyState, kept apart from Qt (X11's macros clash with
// Qt's names). libX11 is opened at run time so the layer also works where there is none.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <dlfcn.h>

#include "win32/base.h"
#include "win32/window.h"

namespace win32::detail {
namespace {

struct X11 {
  bool tried = false;
  Display* display = nullptr;
  decltype(&XQueryKeymap) queryKeymap = nullptr;
  decltype(&XKeysymToKeycode) keysymToKeycode = nullptr;
  std::array<std::array<KeyCode, 2>, 256> codes{};
};
X11 x11;

void InitX11(bool isX11) {
  if (x11.tried) return;
  x11.tried = true;
  if (!isX11) return;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
  x11.queryKeymap = reinterpret_cast<decltype(&XQueryKeymap)>(dlsym(lib, "XQueryKeymap"));
  x11.keysymToKeycode = reinterpret_cast<decltype(&XKeysymToKeycode)>(dlsym(lib, "XKeysymToKeycode"));
  if (!open || !x11.queryKeymap || !x11.keysymToKeycode) return;
  x11.display = open(nullptr);
  if (!x11.display) return;
  auto set = [](UINT vk, KeySym a, KeySym b = NoSymbol) {
    x11.codes[vk][0] = a ? x11.keysymToKeycode(x11.display, a) : 0;
    x11.codes[vk][1] = b ? x11.keysymToKeycode(x11.display, b) : 0;
  };
  for (UINT c = 'A'; c <= 'Z'; ++c) set(c, XK_a + (c - 'A'));
  for (UINT c = '0'; c <= '9'; ++c) set(c, XK_0 + (c - '0'));
  for (UINT f = 0; f < 24; ++f) set(VK_F1 + f, XK_F1 + f);
  for (UINT n = 0; n < 10; ++n) set(VK_NUMPAD0 + n, XK_KP_0 + n);
  set(VK_ESCAPE, XK_Escape);
  set(VK_RETURN, XK_Return, XK_KP_Enter);
  set(VK_TAB, XK_Tab);
  set(VK_BACK, XK_BackSpace);
  set(VK_SPACE, XK_space);
  set(VK_LEFT, XK_Left);
  set(VK_RIGHT, XK_Right);
  set(VK_UP, XK_Up);
  set(VK_DOWN, XK_Down);
  set(VK_PRIOR, XK_Prior);
  set(VK_NEXT, XK_Next);
  set(VK_HOME, XK_Home);
  set(VK_END, XK_End);
  set(VK_INSERT, XK_Insert);
  set(VK_DELETE, XK_Delete);
  set(VK_SHIFT, XK_Shift_L, XK_Shift_R);
  set(VK_LSHIFT, XK_Shift_L);
  set(VK_RSHIFT, XK_Shift_R);
  set(VK_CONTROL, XK_Control_L, XK_Control_R);
  set(VK_LCONTROL, XK_Control_L);
  set(VK_RCONTROL, XK_Control_R);
  set(VK_MENU, XK_Alt_L, XK_Alt_R);
  set(VK_LMENU, XK_Alt_L);
  set(VK_RMENU, XK_Alt_R);
  set(VK_PAUSE, XK_Pause);
  set(VK_CAPITAL, XK_Caps_Lock);
  set(VK_LWIN, XK_Super_L);
  set(VK_RWIN, XK_Super_R);
}

}  // namespace

bool X11CanOpenDisplay(const char* name) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return true;  // Qt's own connection will tell
  auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(lib, "XCloseDisplay"));
  if (!open || !close) return true;
  Display* display = open(name);
  if (!display) return false;
  close(display);
  return true;
}

bool X11KeyDown(UINT vk, bool* known, bool isX11) {
  *known = false;
  InitX11(isX11);
  if (!x11.display || vk >= 256) return false;
  const auto& codes = x11.codes[vk];
  if (!codes[0] && !codes[1]) return false;
  // One round trip to the server serves the several keys a frame asks about.
  static char keys[32] = {};
  static auto last = std::chrono::steady_clock::time_point();
  const auto now = std::chrono::steady_clock::now();
  if (now - last > std::chrono::milliseconds(2)) {
    x11.queryKeymap(x11.display, keys);
    last = now;
  }
  *known = true;
  for (KeyCode code : codes) {
    if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

}  // namespace win32::detail
