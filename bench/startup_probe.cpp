// startup_probe: how long the program takes from process start to its first presented frame, and
// how much memory it holds at its peak once it is running.
//
//   startup_probe [--runs N] [--frames N] [--device ref|hal]
//
// Starts itself N times (5 by default) as a fresh process, each running what the program's entry
// point runs (the scene object, InitCommonControls, CreateShell) and then one RenderOneFrame, on
// Qt's offscreen platform with the real clocks. The time counts from just before the process is
// spawned (so loading the executable and its libraries is included) to the return of the first
// Present. Each run then draws N more frames (300 by default) and reports the peak resident
// size (VmHWM). The medians of the runs close the output.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_app.h"
#include "process_probe.h"
#include "d3d9/testing.h"
#include "win32/testing.h"

extern char** environ;

namespace {

// The scene with a clock read around its start-up hooks; the hooks themselves are the scene's.
class ProbeApp : public bench::BenchApp {
 public:
  int64_t initSceneStart = 0, initSceneEnd = 0, createStart = 0, createEnd = 0, resetStart = 0, resetEnd = 0;
  HRESULT InitScene() override {
    initSceneStart = MonotonicNs();
    HRESULT hr = bench::BenchApp::InitScene();
    initSceneEnd = MonotonicNs();
    return hr;
  }
  HRESULT CreateDeviceResources() override {
    createStart = MonotonicNs();
    HRESULT hr = bench::BenchApp::CreateDeviceResources();
    createEnd = MonotonicNs();
    return hr;
  }
  HRESULT ResetDeviceResources() override {
    resetStart = MonotonicNs();
    HRESULT hr = bench::BenchApp::ResetDeviceResources();
    resetEnd = MonotonicNs();
    return hr;
  }
};

// The child: the program's start, one frame, then a while of running.
int Child(D3DDEVTYPE type, bool typeGiven, int frames) {
  const int64_t mainStart = MonotonicNs();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!bench::EnterMediaFolder()) return 1;
  win32::testing::AnswerMessageBoxesWith(IDOK);

  ProbeApp app;
  if (typeGiven) app.onlyType = type;
  InitCommonControls();
  if (FAILED(app.CreateShell(GetModuleHandleA(nullptr)))) return 1;
  if (typeGiven && app.CurrentType() != type) return 3;
  if (FAILED(app.RenderOneFrame())) return 1;
  const int64_t firstPresent = MonotonicNs();
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  const bool presented = d3d9::testing::LastPresentedImage(app.device, &pixels, &w, &h);
  pixels = {};
  const long hwmFirst = StatusKb("VmHWM");

  for (int i = 0; i < frames; ++i)
    if (FAILED(app.RenderOneFrame())) return 1;
  std::printf("phases %lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(mainStart),
              static_cast<long long>(app.initSceneStart), static_cast<long long>(app.initSceneEnd),
              static_cast<long long>(app.createStart), static_cast<long long>(app.createEnd),
              static_cast<long long>(app.resetStart), static_cast<long long>(app.resetEnd));
  std::printf("child %lld %lld %d %ld %ld %s|%s\n", static_cast<long long>(mainStart),
              static_cast<long long>(firstPresent), presented ? 1 : 0, hwmFirst, StatusKb("VmHWM"),
              bench::DeviceName(app.CurrentType()), app.deviceStats);
  std::fflush(stdout);
  SendMessageA(app.window, WM_CLOSE, 0, 0);
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, frames = 300;
  bool child = false, typeGiven = false;
  D3DDEVTYPE type = D3DDEVTYPE_REF;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child") {
      child = true;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--device" && i + 1 < argc) {
      const std::string v = argv[++i];
      typeGiven = true;
      if (v == "ref" || v == "REF") type = D3DDEVTYPE_REF;
      else if (v == "hal" || v == "HAL") type = D3DDEVTYPE_HAL;
      else typeGiven = false;
    } else {
      std::fprintf(stderr, "usage: startup_probe [--runs N] [--frames N] [--device ref|hal]\n");
      return 2;
    }
  }
  if (child) return Child(type, typeGiven, frames);

  std::vector<double> startMs, toMainMs, hwmMb;
  std::string device;
  const std::string framesText = std::to_string(frames);
  for (int r = 0; r < runs; ++r) {
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {argv[0], "--child", "--frames", framesText};
    if (typeGiven) args.insert(args.end(), {"--device", bench::DeviceName(type)});
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const int64_t spawned = MonotonicNs();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      std::fprintf(stderr, "startup_probe: could not start a run\n");
      return 1;
    }
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long mainStart = 0, firstPresent = 0;
    int presented = 0;
    long hwmFirst = 0, hwm = 0;
    const size_t at = text.find("child ");
    char info[200] = "";
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "child %lld %lld %d %ld %ld %199[^\n]", &mainStart, &firstPresent, &presented,
                    &hwmFirst, &hwm, info) < 5 ||
        !presented) {
      std::fprintf(stderr, "startup_probe: run %d failed (exit status %d)\n", r + 1, status);
      return 1;
    }
    device = info;
    long long ph[7] = {};
    const size_t pat = text.find("phases ");
    if (pat != std::string::npos &&
        std::sscanf(text.c_str() + pat, "phases %lld %lld %lld %lld %lld %lld %lld", &ph[0], &ph[1], &ph[2], &ph[3],
                    &ph[4], &ph[5], &ph[6]) == 7) {
      auto ms = [](long long a, long long b) { return double(b - a) / 1e6; };
      // Where the time goes, in the order the shell spends it.
      std::printf("run %d phases (ms): to main %.1f | Direct3D, enumeration, window, settings %.1f | loading text "
                  "%.1f | device creation %.1f | CreateDeviceResources (meshes, font, effect) %.1f | "
                  "ResetDeviceResources %.1f | first frame and present %.1f\n",
                  r + 1, ms(spawned, ph[0]), ms(ph[0], ph[1]), ms(ph[1], ph[2]), ms(ph[2], ph[3]), ms(ph[3], ph[4]),
                  ms(ph[5], ph[6]), ms(ph[6], firstPresent));
    }
    startMs.push_back(double(firstPresent - spawned) / 1e6);
    toMainMs.push_back(double(mainStart - spawned) / 1e6);
    hwmMb.push_back(double(hwm) / 1024.0);
    std::printf("run %d: first frame presented %.1f ms after spawn (main entered at %.1f ms); "
                "peak memory %.1f MB after the first frame, %.1f MB after %d frames\n",
                r + 1, startMs.back(), toMainMs.back(), double(hwmFirst) / 1024.0, hwmMb.back(), frames);
  }
  std::printf("device: %s\n", device.c_str());
  std::printf("start-up to first presented frame: median %.1f ms of %d runs (min %.1f, max %.1f)\n", Median(startMs),
              runs, *std::min_element(startMs.begin(), startMs.end()), *std::max_element(startMs.begin(), startMs.end()));
  std::printf("peak memory (VmHWM) after %d frames: median %.1f MB\n", frames, Median(hwmMb));
  return 0;
}
