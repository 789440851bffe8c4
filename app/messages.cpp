// The main window's procedure and the close sequence.
#include "shell.h"

namespace {
// These are compared with the low word of WM_COMMAND's wParam, so each must equal the id used by
// the menu or accelerator entry that sends it.
constexpr WORD kCommandChangeDevice = 40002;
constexpr WORD kCommandToggleFullscreen = 40003;
constexpr WORD kCommandExit = 40006;
}  // namespace

// A case that breaks also gets the default handling at the end; one that returns suppresses it.
// The pauses taken here are counted, so each must be matched by a release, sometimes in a later
// message.
LRESULT CAppShell::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // window is still null while CreateWindowExA sends its first messages. The style is saved
      // only in windowed mode, so the fullscreen popup style does not replace the one
      // FitWindowToMode restores.
      if (windowed && window) windowStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
      if (wParam == SIZE_MINIMIZED) {
        if (clipCursorWhenFullscreen && !windowed) ClipCursor(nullptr);
        SetPaused(true);
        minimized = true;
        maximized = false;
      } else if (wParam == SIZE_MAXIMIZED) {
        // Releases the pause taken when minimizing. Maximizing a normal window took none, so the
        // count must stay as it is.
        if (minimized) SetPaused(false);
        minimized = false;
        maximized = true;
        HandleSizeChange();
      } else if (wParam == SIZE_RESTORED) {
        // During a border drag neither flag is set, so nothing happens here; WM_EXITSIZEMOVE
        // resizes the device once at the end.
        if (maximized) {
          maximized = false;
          HandleSizeChange();
        } else if (minimized) {
          SetPaused(false);
          minimized = false;
          HandleSizeChange();
        }
      }
      break;

    case WM_PAINT:
      // Repaints while the loop is paused. When active, the loop draws the next frame anyway.
      if (device && !active && windowed && resourcesCreated && resourcesReset) {
        DrawFrame();
        device->Present(nullptr, nullptr, nullptr, nullptr);
      }
      break;

    case WM_CLOSE:
      return CloseShell(hwnd);

    case WM_SETCURSOR:
      if (active && !windowed) {
        SetCursor(nullptr);
        if (showCursorWhenFullscreen && device) device->ShowCursor(TRUE);
        // Returning TRUE keeps the default handler from putting the class cursor back.
        return TRUE;
      }
      break;

    case WM_GETMINMAXINFO: {
      MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (info) {
        info->ptMinTrackSize.x = 100;
        info->ptMinTrackSize.y = 100;
      }
      break;
    }

    case WM_NCHITTEST:
      // Treats the whole fullscreen window as client area, so no hit can start a caption drag or
      // border resize.
      if (!windowed) return HTCLIENT;
      break;

    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kCommandChangeDevice:
          SetPaused(true);
          ChangeDevice();
          SetPaused(false);
          return 0;
        case kCommandToggleFullscreen:
          SetPaused(true);
          if (FAILED(ToggleFullscreen())) ReportError(ResetFailed, REPORT_FATAL);
          // Also runs after a fatal report has closed the program, which keeps the pause count
          // balanced.
          SetPaused(false);
          return 0;
        case kCommandExit:
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
      }
      break;

    case WM_SYSCOMMAND:
      if (!windowed) {
        switch (wParam) {
          case SC_SIZE:
          case SC_MOVE:
          case SC_MAXIMIZE:
          case SC_KEYMENU:
          case SC_MONITORPOWER:
            return TRUE;
        }
      }
      break;

    case WM_MOUSEMOVE:
      if (active && device) {
        POINT cursor;
        GetCursorPos(&cursor);
        if (!windowed) ScreenToClient(window, &cursor);
        device->SetCursorPosition(cursor.x, cursor.y, 0);
      }
      break;

    case WM_ENTERMENULOOP:
      SetPaused(true);
      break;

    case WM_EXITMENULOOP:
      SetPaused(false);
      break;

    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMRESUMESUSPEND) return TRUE;
      break;

    case WM_ENTERSIZEMOVE:
      SetPaused(true);
      break;

    case WM_EXITSIZEMOVE:
      SetPaused(false);
      HandleSizeChange();
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CAppShell::CloseShell(HWND hwnd) {
  // A WM_CLOSE sent from inside the close (a fatal report of the device release) or after it
  // finds nothing left to do.
  if (closed) return 0;
  // Set before anything is released, because ReleaseDevice may report a fatal error and send
  // WM_CLOSE back into this method.
  closed = true;

  // The device goes before the Direct3D object that created it, and both go while the window still
  // exists. The scene hook then runs with no device.
  ReleaseDevice();
  SAFE_RELEASE(direct3d);
  ShutdownScene();
  HMENU menu = GetMenu(hwnd);
  if (menu) DestroyMenu(menu);
  DestroyWindow(hwnd);
  // Posts WM_QUIT, which ends RunLoop with exit code 0.
  PostQuitMessage(0);
  // Later code tests for null before using the window, for example the accelerator step in
  // RunLoop.
  window = nullptr;
  return 0;
}
