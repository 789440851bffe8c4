// The X server's key map for GetAsyncKeyState, kept apart from Qt (X11's macros clash with
// Qt's names). libX11 is opened at run time so the layer also works where there is none.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <dlfcn.h>

#include "win32/base.h"
#include "win32/window.h"

namespace win32::detail {
namespace {

// The key codes for a virtual key: the keys that carry its key symbols in the keyboard's
// current group, read again whenever the server says the mapping or the group changed (a
// layout switch moves X and Z to other keys).
struct X11 {
  bool tried = false;
  bool loaded = false;
  Display* display = nullptr;
  int xkbEventBase = -1;
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XQueryKeymap) queryKeymap = nullptr;
  decltype(&XKeysymToKeycode) keysymToKeycode = nullptr;
  decltype(&XDisplayKeycodes) displayKeycodes = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) nextEvent = nullptr;
  decltype(&XkbQueryExtension) xkbQueryExtension = nullptr;
  decltype(&XkbSelectEvents) xkbSelectEvents = nullptr;
  decltype(&XkbSelectEventDetails) xkbSelectEventDetails = nullptr;
  decltype(&XkbGetState) xkbGetState = nullptr;
  decltype(&XkbKeycodeToKeysym) xkbKeycodeToKeysym = nullptr;
  std::array<std::array<KeyCode, 2>, 256> codes{};
};
X11 x11;

template <typename F>
bool Load(void* lib, F* out, const char* name) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

// In the current group, the first key that carries `symbol` at its first two levels; the
// core map's answer where the group has none.
KeyCode CodeOf(KeySym symbol, int group) {
  if (!symbol) return 0;
  if (x11.xkbKeycodeToKeysym && group >= 0) {
    int low = 0, high = 0;
    x11.displayKeycodes(x11.display, &low, &high);
    for (int level = 0; level < 2; ++level) {
      for (int code = low; code <= high; ++code) {
        if (x11.xkbKeycodeToKeysym(x11.display, KeyCode(code), group, level) == symbol) return KeyCode(code);
      }
    }
  }
  return x11.keysymToKeycode(x11.display, symbol);
}

void ReadCodes() {
  int group = -1;
  if (x11.xkbEventBase >= 0 && x11.xkbGetState) {
    XkbStateRec state{};
    if (x11.xkbGetState(x11.display, XkbUseCoreKbd, &state) == Success) group = state.group;
  }
  x11.codes = {};
  auto set = [group](UINT vk, KeySym a, KeySym b = NoSymbol) {
    x11.codes[vk][0] = CodeOf(a, group);
    x11.codes[vk][1] = CodeOf(b, group);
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

// A connection of our own, told of keyboard changes. Xlib's copy of the map is refreshed by
// opening a new connection, the one way that is sure to see a whole new keyboard.
bool Connect() {
  x11.display = x11.openDisplay(nullptr);
  if (!x11.display) return false;
  x11.xkbEventBase = -1;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (x11.xkbQueryExtension && x11.xkbSelectEvents && x11.xkbSelectEventDetails &&
      x11.xkbQueryExtension(x11.display, &opcode, &event, &error, &major, &minor)) {
    x11.xkbEventBase = event;
    const unsigned int maps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    x11.xkbSelectEvents(x11.display, XkbUseCoreKbd, maps, maps);
    x11.xkbSelectEventDetails(x11.display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  }
  ReadCodes();
  return true;
}

// Takes what the server said since the last look; true when the keys must be read again.
bool KeyboardChanged() {
  bool changed = false;
  while (x11.pending(x11.display) > 0) {
    XEvent event{};
    x11.nextEvent(x11.display, &event);
    if (event.type == MappingNotify) changed = true;
    if (x11.xkbEventBase >= 0 && event.type == x11.xkbEventBase) changed = true;
  }
  return changed;
}

void InitX11(bool isX11) {
  if (x11.tried) return;
  x11.tried = true;
  if (!isX11) return;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  if (!Load(lib, &x11.openDisplay, "XOpenDisplay") || !Load(lib, &x11.closeDisplay, "XCloseDisplay") ||
      !Load(lib, &x11.queryKeymap, "XQueryKeymap") || !Load(lib, &x11.keysymToKeycode, "XKeysymToKeycode") ||
      !Load(lib, &x11.displayKeycodes, "XDisplayKeycodes") || !Load(lib, &x11.pending, "XPending") ||
      !Load(lib, &x11.nextEvent, "XNextEvent")) {
    return;
  }
  // Without XKB the core map and MappingNotify still serve.
  if (!Load(lib, &x11.xkbQueryExtension, "XkbQueryExtension") || !Load(lib, &x11.xkbSelectEvents, "XkbSelectEvents") ||
      !Load(lib, &x11.xkbSelectEventDetails, "XkbSelectEventDetails") || !Load(lib, &x11.xkbGetState, "XkbGetState") ||
      !Load(lib, &x11.xkbKeycodeToKeysym, "XkbKeycodeToKeysym")) {
    x11.xkbQueryExtension = nullptr;
    x11.xkbKeycodeToKeysym = nullptr;
  }
  x11.loaded = Connect();
}

void Refresh() {
  if (!KeyboardChanged()) return;
  Display* old = x11.display;
  if (Connect()) {
    x11.closeDisplay(old);
  } else {
    x11.display = old;
    ReadCodes();
  }
}

Display* probe = nullptr;
decltype(&XCloseDisplay) closeProbe = nullptr;

}  // namespace

// The trial connection stays open until Qt has made its own (X11CloseProbe): an X server whose
// last client leaves resets, and refuses the connections that arrive meanwhile, so closing it
// first made Qt's connection fail now and then on a server with no other client (Xvfb).
bool X11CanOpenDisplay(const char* name) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return true;  // Qt's own connection will tell
  auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(lib, "XCloseDisplay"));
  if (!open || !close) return true;
  Display* display = open(name);
  if (!display) return false;
  if (probe) closeProbe(probe);
  probe = display;
  closeProbe = close;
  return true;
}

void X11CloseProbe() {
  if (!probe) return;
  closeProbe(probe);
  probe = nullptr;
}

bool X11KeyDown(UINT vk, bool* known, bool isX11) {
  *known = false;
  InitX11(isX11);
  if (!x11.loaded || vk >= 256) return false;
  // One round trip to the server serves the several keys a frame asks about.
  static char keys[32] = {};
  static auto last = std::chrono::steady_clock::time_point();
  const auto now = std::chrono::steady_clock::now();
  if (now - last > std::chrono::milliseconds(2)) {
    Refresh();
    x11.queryKeymap(x11.display, keys);
    last = now;
  }
  const auto& codes = x11.codes[vk];
  if (!codes[0] && !codes[1]) return false;
  *known = true;
  for (KeyCode code : codes) {
    if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

}  // namespace win32::detail
