// The application shell: window, message and render loop, pause count and clock, device creation,
// reset and release, display-mode changes, statistics lines and error boxes. The application
// derives from CAppShell and fills in the scene hooks.
#pragma once

#include "win32.h"
#include "d3d9.h"
#include "enumeration.h"
#include "settings.h"

// The shell's own result codes.
enum ShellError : HRESULT {
  NoDirect3D = static_cast<HRESULT>(0x82000001),
  NoCompatibleDevices = static_cast<HRESULT>(0x82000003),
  NoWindowableDevices = static_cast<HRESULT>(0x82000004),
  NoHardwareDevices = static_cast<HRESULT>(0x82000005),
  HalNotCompatible = static_cast<HRESULT>(0x82000006),
  NoWindowedHal = static_cast<HRESULT>(0x82000007),
  NoDesktopHal = static_cast<HRESULT>(0x82000008),
  NoHalThisMode = static_cast<HRESULT>(0x82000009),
  NonZeroRefCount = static_cast<HRESULT>(0x8200000A),
  MediaNotFound = static_cast<HRESULT>(0x8200000B),
  ResetFailed = static_cast<HRESULT>(0x8200000C),
  NullRefDevice = static_cast<HRESULT>(0x8200000D),
};

enum ReportKind : int32_t {
  REPORT_WARNING = 0,
  REPORT_FATAL = 1,
  REPORT_SWITCHING_TO_REF = 2,
};

class CAppShell {
 public:
  CAppShell();
  virtual ~CAppShell();
  CAppShell(const CAppShell&) = delete;
  CAppShell& operator=(const CAppShell&) = delete;

  // Virtual slots, in order. The scene hooks (AcceptDevice ... ShutdownScene) do nothing here.
  virtual HRESULT FitWindowToMode();
  virtual void RefreshFrameStats();
  virtual HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behaviourFlags, D3DFORMAT backBufferFormat);
  virtual HRESULT InitScene();
  virtual HRESULT CreateDeviceResources();
  virtual HRESULT ResetDeviceResources();
  virtual HRESULT StepFrame();
  virtual HRESULT DrawFrame();
  virtual HRESULT LoseDeviceResources();
  virtual HRESULT DestroyDeviceResources();
  virtual HRESULT ShutdownScene();
  virtual HRESULT CreateShell(HINSTANCE instance);
  virtual int RunLoop();
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void SetPaused(bool pause);

  // Shows the one message box for a failure (silent after the first fatal one) and returns code.
  HRESULT ReportError(HRESULT code, ReportKind kind);

  HRESULT RenderOneFrame();

  // Start-up choice of the settings.
  HRESULT ChooseInitialSettings();
  bool FindBestWindowedMode(bool requireHAL, bool requireREF);
  bool FindBestFullscreenMode(bool requireHAL, bool requireREF);

  // Device creation and release.
  void BuildPresentParameters();
  HRESULT InitDevice();
  void ApplyCursorSettings();
  void ReleaseDevice();

  // Display-mode changes.
  HRESULT HandleSizeChange();
  HRESULT ResetDevice();
  HRESULT ToggleFullscreen();
  HRESULT ChangeDevice();

  static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static bool StaticConfirmDevice(D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                  D3DFORMAT backBufferFormat);

 protected:
  // Builds deviceStats for a device just created.
  void DescribeDevice(D3DDEVTYPE devType, DWORD flags, const AdapterEntry* adapter);
  // The close sequence of WM_CLOSE.
  LRESULT CloseShell(HWND window);

 public:
  CDeviceEnumeration enumeration;
  DeviceSettings settings;
  bool windowed;
  bool active;
  bool deviceLost;
  bool minimized;
  bool maximized;
  bool ignoreSizeChange;
  bool resourcesCreated;
  bool resourcesReset;
  bool frameMoving;
  bool singleStep;
  D3DPRESENT_PARAMETERS presentParams;
  HWND window;
  HWND focusWindow;
  HMENU savedMenu;
  IDirect3D9* direct3d;
  IDirect3DDevice9* device;
  D3DCAPS9 deviceCaps;
  D3DSURFACE_DESC backBufferDesc;
  DWORD behaviourFlags;
  DWORD windowStyle;
  RECT windowBounds;
  RECT clientRect;
  float appTime;
  float elapsedTime;
  float framesPerSecond;
  char deviceStats[90];
  char frameStats[90];
  const char* windowTitle;
  int32_t creationWidth;
  int32_t creationHeight;
  bool showCursorWhenFullscreen;
  bool clipCursorWhenFullscreen;
  bool startFullscreen;

 protected:
  // Set when the close sequence starts: the device and the Direct3D object are gone (or going),
  // so an operation that triggered the close through a fatal report must stop.
  bool closed;
};
