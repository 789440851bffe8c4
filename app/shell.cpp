// Construction, start-up, the message and render loop, one frame and the pause count.
#include "shell.h"

#include <cstring>

#include "program_state.h"
#include "timer.h"

namespace app::state {
// Runs the shell's life from construction to quit. The constructor leaves the shell paused,
// `CreateShell` builds the Direct3D object, window, settings, scene and device in that order, and
// its last step lifts the pause. `RunLoop` then dispatches messages and draws a frame whenever the
// queue is empty and the shell is active. Window messages and enumeration callbacks reach the
// object through `currentShell`, which the constructor must have set first.
CAppShell* currentShell = nullptr;
// Zero means running and a positive value counts the pauses still to be undone, so each
// `SetPaused(true)` needs its own `SetPaused(false)`.
int32_t pauseCount = 0;
}  // namespace app::state

using app::state::currentShell;
using app::state::pauseCount;

CAppShell::CAppShell() {
  currentShell = this;
  direct3d = nullptr;
  device = nullptr;
  window = nullptr;
  focusWindow = nullptr;
  savedMenu = nullptr;
  windowed = true;
  active = false;
  deviceLost = false;
  minimized = false;
  maximized = false;
  ignoreSizeChange = false;
  resourcesCreated = false;
  resourcesReset = false;
  behaviourFlags = 0;
  frameMoving = true;
  singleStep = false;
  appTime = 0.0f;
  elapsedTime = 0.0f;
  framesPerSecond = 0.0f;
  deviceStats[0] = '\0';
  frameStats[0] = '\0';
  windowTitle = "D3D9 Application";
  creationWidth = 400;
  creationHeight = 300;
  showCursorWhenFullscreen = false;
  startFullscreen = false;
  closed = false;
  // Filled later (settings by the start-up choice, the rest at device creation); zeroed so that
  // nothing reads garbage before then.
  std::memset(&settings, 0, sizeof(settings));
  // Has to follow the memset, which would clear it, and must agree with `windowed` above.
  settings.isWindowed = true;
  std::memset(&presentParams, 0, sizeof(presentParams));
  std::memset(&deviceCaps, 0, sizeof(deviceCaps));
  std::memset(&backBufferDesc, 0, sizeof(backBufferDesc));
  windowStyle = 0;
  windowBounds = RECT{};
  clientRect = RECT{};
  // Takes the count from 0 to 1. `frameMoving` is already true here, so this also stops the timer.
  SetPaused(true);
  clipCursorWhenFullscreen = false;
}

CAppShell::~CAppShell() {
  // The check keeps a dying shell from clearing the pointer of one constructed after it.
  if (currentShell == this) currentShell = nullptr;
}

// These defaults succeed without doing anything, so a derived class overrides only the hooks it
// needs; this one accepts every device it is asked about.
HRESULT CAppShell::AcceptDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
HRESULT CAppShell::InitScene() { return S_OK; }
HRESULT CAppShell::CreateDeviceResources() { return S_OK; }
HRESULT CAppShell::ResetDeviceResources() { return S_OK; }
HRESULT CAppShell::StepFrame() { return S_OK; }
HRESULT CAppShell::DrawFrame() { return S_OK; }
HRESULT CAppShell::LoseDeviceResources() { return S_OK; }
HRESULT CAppShell::DestroyDeviceResources() { return S_OK; }
HRESULT CAppShell::ShutdownScene() { return S_OK; }

LRESULT CALLBACK CAppShell::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages can arrive after the object is gone (a window outliving a failed start-up).
  if (!currentShell) return DefWindowProcA(window, message, wParam, lParam);
  return currentShell->HandleMessage(window, message, wParam, lParam);
}

bool CAppShell::StaticConfirmDevice(D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                    D3DFORMAT backBufferFormat) {
  if (!currentShell) return false;
  return SUCCEEDED(currentShell->AcceptDevice(caps, BehaviourFlagsOf(vertexProcessing), backBufferFormat));
}

HRESULT CAppShell::CreateShell(HINSTANCE instance) {
  direct3d = Direct3DCreate9(31);
  if (!direct3d) return ReportError(NoDirect3D, REPORT_FATAL);

  enumeration.d3d = direct3d;
  enumeration.confirmDevice = StaticConfirmDevice;
  HRESULT hr = enumeration.Enumerate();
  if (FAILED(hr)) {
    SAFE_RELEASE(direct3d);
    return ReportError(hr, REPORT_FATAL);
  }

  if (!window) {
    WNDCLASSA windowClass{};
    windowClass.style = 0;
    // Messages already arrive during `CreateWindowExA`, while `window` is still null, so
    // `HandleMessage` must use the handle it is passed.
    windowClass.lpfnWndProc = StaticWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(101));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "D3D Window";
    RegisterClassA(&windowClass);

    windowStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    RECT rectangle = {0, 0, creationWidth, creationHeight};
    // Grows the wanted client area by the borders, title and menu bar. With 8-pixel side borders,
    // 0..400 becomes -8..408, hence the width is right minus left, 416.
    AdjustWindowRect(&rectangle, windowStyle, TRUE);
    window = CreateWindowExA(0, "D3D Window", windowTitle, windowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             rectangle.right - rectangle.left, rectangle.bottom - rectangle.top, nullptr,
                             LoadMenuA(instance, MAKEINTRESOURCEA(141)), instance, nullptr);
  }
  if (!focusWindow) focusWindow = window;

  // Reads back what the window really got: `FitWindowToMode` restores this style, and
  // `HandleSizeChange` compares new sizes with this client area.
  windowStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  GetWindowRect(window, &windowBounds);
  GetClientRect(window, &clientRect);

  hr = ChooseInitialSettings();
  if (FAILED(hr)) {
    SAFE_RELEASE(direct3d);
    return ReportError(hr, REPORT_FATAL);
  }

  AppTimer(Start);

  hr = InitScene();
  if (FAILED(hr)) {
    SAFE_RELEASE(direct3d);
    return ReportError(hr, REPORT_FATAL);
  }

  hr = InitDevice();
  if (FAILED(hr)) {
    SAFE_RELEASE(direct3d);
    return ReportError(hr, REPORT_FATAL);
  }

  // Undoes the constructor's pause, 1 to 0, which sets `active`. The failure returns above leave
  // the shell paused.
  SetPaused(false);
  return S_OK;
}

int CAppShell::RunLoop() {
  HACCEL accelerators = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(113));
  MSG message{};
  message.message = WM_NULL;
  // Only looks, without removing. An empty queue leaves WM_NULL and the loop starts; a WM_QUIT
  // already waiting skips it.
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  while (message.message != WM_QUIT) {
    bool present;
    // An active shell must not block, since idle time is drawing time. A paused one sleeps in
    // `GetMessageA`, which returns 0 for WM_QUIT.
    if (active)
      present = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0;
    else
      present = GetMessageA(&message, nullptr, 0, 0) != 0;

    if (present) {
      if (accelerators == nullptr || window == nullptr || TranslateAcceleratorA(window, accelerators, &message) == 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    } else {
      // Polls a lost device about ten times a second instead of spinning.
      if (deviceLost) Sleep(100);
      if (active && FAILED(RenderOneFrame())) SendMessageA(window, WM_CLOSE, 0, 0);
    }
  }
  if (accelerators) DestroyAcceleratorTable(accelerators);
  return static_cast<int>(message.wParam);
}

HRESULT CAppShell::RenderOneFrame() {
  // A frame can only be drawn on a live device; the close sequence may already have run.
  if (!device) return S_OK;
  if (deviceLost) {
    HRESULT hr = device->TestCooperativeLevel();
    if (FAILED(hr)) {
      if (hr == D3DERR_DEVICELOST) return S_OK;
      if (hr == D3DERR_DEVICENOTRESET) {
        // The desktop format may have changed while the device was lost, and the windowed back
        // buffer follows it.
        if (windowed) {
          direct3d->GetAdapterDisplayMode(settings.CurrentAdapter()->adapterOrdinal, &settings.windowedDisplayMode);
          presentParams.BackBufferFormat = settings.windowedDisplayMode.Format;
        }
        // Lost again since the test: the poll goes on.
        hr = ResetDevice();
        // `deviceLost` stays set even after a successful reset; the next call's test passes,
        // clears it and draws.
        return hr == D3DERR_DEVICELOST ? S_OK : hr;
      }
      return hr;
    }
    deviceLost = false;
  }

  const float now = AppTimer(GetAppTime);
  const float elapsed = AppTimer(GetElapsedTime);
  // No time has passed since the last frame, so there is nothing to move. With motion stopped the
  // frame is still drawn.
  if (elapsed == 0.0f && frameMoving) return S_OK;

  if (frameMoving || singleStep) {
    appTime = now;
    elapsedTime = elapsed;
    HRESULT hr = StepFrame();
    if (FAILED(hr)) return hr;
    singleStep = false;
    if (!device) return S_OK;  // closed from inside the step
  }

  HRESULT hr = DrawFrame();
  if (FAILED(hr)) return hr;
  // A hook may have closed the program (through a modal box's loop, say): no device is left.
  if (!device) return S_OK;

  RefreshFrameStats();

  if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) deviceLost = true;
  return S_OK;
}

// Pauses nest: two pauses and two resumes count 1, 2, 1, 0, stopping the timer at the first and
// restarting it at the last. While `frameMoving` is false the timer is left alone.
void CAppShell::SetPaused(bool pause) {
  pauseCount += pause ? 1 : -1;
  active = pauseCount == 0;
  if (pause && pauseCount == 1 && frameMoving) AppTimer(Stop);
  if (pauseCount == 0 && frameMoving) AppTimer(Start);
}
