// Placeholder answers of the host interface until the windowing part provides the real ones:
// one virtual screen, no windows.
#include "win32/host.h"

namespace win32::host {

std::vector<Screen> Screens() {
  Screen s;
  s.name = "Virtual screen 0";
  s.geometry = RECT{0, 0, 1024, 768};
  s.desktopMode = ScreenMode{1024, 768, 60, 32};
  return {s};
}

UINT ScreenOfWindow(HWND) { return 0; }

bool PresentImage(HWND, const void*, UINT, UINT, UINT, const RECT*, const RECT*) { return false; }

bool ReadClientImage(HWND, std::vector<uint32_t>*, UINT*, UINT*) { return false; }

bool WindowExists(HWND) { return false; }
bool IsWindowActive(HWND) { return false; }
bool IsWindowMinimized(HWND) { return false; }

int AddActivationListener(ActivationListener) { return 0; }
void RemoveActivationListener(int) {}

}  // namespace win32::host
