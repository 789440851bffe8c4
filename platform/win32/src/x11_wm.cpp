// Talking to the window manager about a window's state over an X connection of our own, where
// Qt's requests would wait in its buffer or race with its own idea of whether the window is
// mapped. libX11 is opened at run time, as for the key map.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>

namespace win32::detail {
namespace {

struct Wm {
  bool tried = false;
  Display* display = nullptr;
  Atom state = None;
  Atom fullScreen = None;
  decltype(&XGetWindowProperty) getProperty = nullptr;
  decltype(&XSendEvent) sendEvent = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XFree) free = nullptr;
};
Wm wm;

bool Init() {
  if (wm.tried) return wm.display != nullptr;
  wm.tried = true;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
  auto intern = reinterpret_cast<decltype(&XInternAtom)>(dlsym(lib, "XInternAtom"));
  wm.getProperty = reinterpret_cast<decltype(&XGetWindowProperty)>(dlsym(lib, "XGetWindowProperty"));
  wm.sendEvent = reinterpret_cast<decltype(&XSendEvent)>(dlsym(lib, "XSendEvent"));
  wm.flush = reinterpret_cast<decltype(&XFlush)>(dlsym(lib, "XFlush"));
  wm.free = reinterpret_cast<decltype(&XFree)>(dlsym(lib, "XFree"));
  if (!open || !intern || !wm.getProperty || !wm.sendEvent || !wm.flush || !wm.free) return false;
  wm.display = open(nullptr);
  if (!wm.display) return false;
  wm.state = intern(wm.display, "_NET_WM_STATE", False);
  wm.fullScreen = intern(wm.display, "_NET_WM_STATE_FULLSCREEN", False);
  return true;
}

bool HasFullScreenState(Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (wm.getProperty(wm.display, window, wm.state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) !=
      Success) {
    return false;
  }
  bool found = false;
  if (data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) found |= Atom(atoms[i]) == wm.fullScreen;
  }
  if (data) wm.free(data);
  return found;
}

}  // namespace

// Asks the window manager to take a mapped window out of fullscreen and waits (briefly) until
// it has: the state must be gone before the window is unmapped, or the manager brings it back
// fullscreen the next time it is mapped.
bool X11LeaveFullScreen(unsigned long window, int timeoutMs) {
  if (!window || !Init()) return false;
  if (!HasFullScreenState(window)) return true;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wm.state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = long(wm.fullScreen);
  event.xclient.data.l[3] = 1;  // from an application
  wm.sendEvent(wm.display, DefaultRootWindow(wm.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  wm.flush(wm.display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!HasFullScreenState(window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace win32::detail
