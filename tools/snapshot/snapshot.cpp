// snapshot: renders the real scene headless and writes PNG pictures of chosen moments.
//
//   snapshot [--out PREFIX] [--size WxH] [--key NAME:SECONDS]... TIME...
//
// Runs the program's own scene on the program's own shell, on Qt's offscreen platform, with the
// clock replaced by the layer's fake clock: each TIME is a moment of application time in seconds
// (in increasing order); a --key holds one of the scene's keys (left, right, up, down, x, z) for
// that many seconds of application time before the first moment. Writes PREFIX-<n>.png per moment
// and prints the device line and the file names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3dx9.h"
#include "main.h"
#include "timer.h"
#include "win32/testing.h"

namespace {

struct HeldKey {
  int virtualKey;
  double seconds;
};

int KeyCode(const std::string& name) {
  if (name == "left") return VK_LEFT;
  if (name == "right") return VK_RIGHT;
  if (name == "up") return VK_UP;
  if (name == "down") return VK_DOWN;
  if (name == "x") return 'X';
  if (name == "z") return 'Z';
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: snapshot [--out PREFIX] [--size WxH] [--key left|right|up|down|x|z:SECONDS]... TIME...\n");
  return 2;
}

// Advances the fake clock to application time `t` in steps of at most a tenth of a second and
// renders a frame after each step, as the running program would.
bool RunUntil(CShadowMapApp& app, double t) {
  for (;;) {
    double now = AppTimer(GetAppTime);
    if (now >= t - 1e-6) return true;
    double step = t - now < 0.1 ? t - now : 0.1;
    win32::testing::AdvanceSeconds(step);
    if (FAILED(app.RenderOneFrame())) return false;
  }
}

// Draws the moment the clock shows now. The shell skips a frame whose elapsed time is 0 (nothing
// moved since the last one), which every moment is once the clock stands on it (moment 0 has had
// no frame at all): so the scene takes one step of no time, as when the program is paused and
// single-stepped, and draws.
bool DrawNow(CShadowMapApp& app) {
  app.frameMoving = false;
  app.singleStep = true;
  const HRESULT hr = app.RenderOneFrame();
  app.frameMoving = true;
  app.singleStep = false;
  return SUCCEEDED(hr);
}

// Writes the back buffer as an opaque picture: what the window shows (its alpha is not shown).
HRESULT SavePicture(IDirect3DDevice9* device, const std::string& file) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  HRESULT hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC desc{};
  if (SUCCEEDED(hr)) hr = back->GetDesc(&desc);
  if (SUCCEEDED(hr) && desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) hr = E_NOTIMPL;
  if (SUCCEEDED(hr))
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(back, copy);
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(hr)) hr = copy->LockRect(&locked, nullptr, 0);
  if (SUCCEEDED(hr)) {
    for (UINT y = 0; y < desc.Height; ++y) {
      DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) row[x] |= 0xFF000000u;
    }
    copy->UnlockRect();
    hr = D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, copy, nullptr, nullptr);
  }
  if (copy) copy->Release();
  if (back) back->Release();
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = "snapshot";
  int width = 500, height = 375;
  std::vector<HeldKey> keys;
  std::vector<double> times;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      prefix = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 4096 ||
          height > 4096)
        return Usage();
    } else if (arg == "--key" && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t colon = spec.find(':');
      if (colon == std::string::npos) return Usage();
      HeldKey key{KeyCode(spec.substr(0, colon)), std::atof(spec.c_str() + colon + 1)};
      if (key.virtualKey == 0 || key.seconds <= 0) return Usage();
      keys.push_back(key);
    } else if (!arg.empty() && (std::isdigit(static_cast<unsigned char>(arg[0])) || arg[0] == '.')) {
      times.push_back(std::atof(arg.c_str()));
    } else {
      return Usage();
    }
  }
  if (times.empty()) return Usage();
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] < times[i - 1]) return Usage();

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::AnswerMessageBoxesWith(IDOK);

  CShadowMapApp app;
  app.creationWidth = width;
  app.creationHeight = height;
  if (FAILED(app.CreateShell(GetModuleHandleA(nullptr)))) {
    std::fprintf(stderr, "snapshot: the program could not start (run it from the folder with the media)\n");
    return 1;
  }
  std::printf("%s\n", app.deviceStats);

  // Held keys act from application time 0 on, one after the other.
  double keyTime = 0.0;
  for (const HeldKey& key : keys) {
    win32::testing::InjectKeyState(key.virtualKey, true);
    bool ok = RunUntil(app, keyTime + key.seconds);
    win32::testing::InjectKeyState(key.virtualKey, false);
    if (!ok) return 1;
    keyTime += key.seconds;
  }

  int status = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    if (!RunUntil(app, times[i]) || !DrawNow(app)) {
      std::fprintf(stderr, "snapshot: a frame failed\n");
      status = 1;
      break;
    }
    std::string file = prefix + "-" + std::to_string(i) + ".png";
    if (FAILED(SavePicture(app.device, file))) {
      std::fprintf(stderr, "snapshot: could not write %s\n", file.c_str());
      status = 1;
    } else {
      std::printf("%s at %.2f s: %s\n", app.frameStats, times[i], file.c_str());
    }
  }
  SendMessageA(app.window, WM_CLOSE, 0, 0);
  return status;
}
