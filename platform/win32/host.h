// The small interface through which the Direct3D runtime (and GDI window DCs) reach the
// windowing system: screens and their modes, presenting an image into a window, and window
// activation. Internal to the layer; the system never includes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/base.h"

namespace win32::host {

struct ScreenMode {
  UINT width = 0;
  UINT height = 0;
  UINT refreshRate = 0;   // Hz; 0 when the system does not say
  UINT bitsPerPixel = 32;
  bool operator==(const ScreenMode&) const = default;
};

struct Screen {
  std::string name;        // for the adapter identifier, e.g. "DP-1" or "Virtual screen 0"
  RECT geometry{};         // in virtual-desktop coordinates
  ScreenMode desktopMode;  // the mode the screen is in now
  ScreenMode systemMode;   // the system's own mode, whatever a fullscreen program set
  std::vector<ScreenMode> modes;  // the modes the system lists; empty when it lists none
};

// The screens, the primary first. Never empty: without any display a single virtual
// 1024 x 768 screen at 60 Hz is reported.
std::vector<Screen> Screens();

// Puts a screen into `mode` (what a fullscreen device does), or back into the system's own
// mode with null. Screens() then reports the mode and a geometry of its size at the same
// top-left corner; the listed modes stay the system's.
void SetScreenMode(UINT screen, const ScreenMode* mode);

// The index in Screens() of the screen that holds most of the window, 0 when unknown.
UINT ScreenOfWindow(HWND window);

// Shows an image of 32-bit pixels (0xAARRGGBB in memory order B, G, R, A; alpha ignored) in the
// window's client area. `source` picks a part of the image (null: all of it) and `dest` a part of
// the client area (null: all of it); the image is scaled when the sizes differ. Returns false for
// a window that does not exist.
bool PresentImage(HWND window, const void* pixels, UINT width, UINT height, UINT pitchBytes,
                  const RECT* source, const RECT* dest);

// Presenters that draw into a window themselves (the hardware device shows its back buffer
// through an X11 window of its own over the client area, with no read-back).
// True when windows are X11 windows (Qt on xcb): not on the offscreen platform or Wayland.
bool UsesX11Windows();

// Where a window's client area is on the X server: the top-level X11 window that holds it and
// the area's rectangle inside that window in device pixels. `shown` is false while the window
// is hidden or minimised. False for an unknown window or without X11 windows.
struct NativeArea {
  unsigned long parent = 0;  // X11 window id of the top-level frame
  int x = 0, y = 0;
  UINT width = 0, height = 0;
  bool shown = false;
};
bool NativeClientArea(HWND window, NativeArea* area);

// A presenter now covers the client area: ReadClientImage asks `read` for its picture until
// EndNativeClient, which calls `end` (the presenter takes its window away). A second presenter
// for the same window ends the first; destroying the window ends it without asking for more.
using NativeReader = std::function<bool(std::vector<uint32_t>* pixels, UINT* width, UINT* height)>;
void SetNativeClient(HWND window, NativeReader read, std::function<void()> end);
// The client area shows the host's own picture again, which first takes the presenter's last
// picture. PresentImage (and so GDI drawing into the window) does this before it draws. No
// effect when no presenter covers the window.
void EndNativeClient(HWND window);
// True while a presenter covers the window.
bool HasNativeClient(HWND window);

// The client area's current picture as 32-bit pixels (what the last presents and window DC
// drawing left there), for GDI window DCs and for tests. Returns false for an unknown window.
bool ReadClientImage(HWND window, std::vector<uint32_t>* pixels, UINT* width, UINT* height);

bool WindowExists(HWND window);
bool IsWindowActive(HWND window);     // the window (or one of its dialogs) has the focus
bool IsWindowMinimized(HWND window);
// Shows the top-level window if it is hidden and makes it the active window now (a
// fullscreen device's window). False for a window that does not exist.
bool ActivateWindow(HWND window);

// Called on the window thread whenever a window's activation or minimised state changes.
using ActivationListener = std::function<void(HWND window, bool active, bool minimized)>;
int AddActivationListener(ActivationListener listener);  // returns a token
void RemoveActivationListener(int token);

}  // namespace win32::host
