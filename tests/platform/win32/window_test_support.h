// A window procedure that records what it receives, for tests of the windowing layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32.h"
#include "win32/testing.h"

namespace win32test {

struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The messages the current test's windows received, in order; the procedure can be given a
// handler that answers before the default.
struct Recorder {
  std::vector<Received> log;
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }

  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    Recorder* r = Current();
    if (r) {
      r->log.push_back({w, m, wp, lp});
      LRESULT result = 0;
      if (r->handler && r->handler(w, m, wp, lp, &result)) return result;
    }
    return DefWindowProcA(w, m, wp, lp);
  }

  std::vector<UINT> Messages(std::initializer_list<UINT> only) const {
    std::vector<UINT> out;
    for (const auto& r : log) {
      for (UINT m : only) {
        if (r.message == m) out.push_back(r.message);
      }
    }
    return out;
  }

  int Count(UINT message) const {
    int n = 0;
    for (const auto& r : log) n += r.message == message;
    return n;
  }

  std::vector<Received> Of(UINT message) const {
    std::vector<Received> out;
    for (const auto& r : log) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }
};

inline void RegisterTestClass(const char* name = "Test Window") {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Recorder::Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101));
  wc.hCursor = reinterpret_cast<HCURSOR>(MAKEINTRESOURCEA(32512));
  wc.lpszClassName = name;
  RegisterClassA(&wc);  // a second registration fails harmlessly
}

// A window of the program's kind: overlapped, visible, with menu 141, for a client size.
inline HWND CreateMainWindow(int clientWidth = 500, int clientHeight = 375, bool withMenu = true) {
  RegisterTestClass();
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&r, style, withMenu ? TRUE : FALSE);
  HMENU menu = withMenu ? LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(141)) : nullptr;
  return CreateWindowExA(0, "Test Window", "main", style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                         r.bottom - r.top, nullptr, menu, GetModuleHandleA(nullptr), nullptr);
}

// Dispatches what is queued (and what Qt turns into messages) for a while.
inline void Pump(int milliseconds = 30) {
  win32::testing::PumpMessagesUntil([] { return false; }, milliseconds);
}

}  // namespace win32test
