// frame_bench: the real frame of the program, timed per part, on the reference device and (where
// the machine has one) the hardware device.
//
//   frame_bench [--device ref|hal] [--both] [--threads N|all] [--frames N] [--warmup N]
//               [--rounds N] [--size WxH] [--pace HZ] [--check]
//
// Runs the program's own scene on the program's own shell, headless on Qt's offscreen platform,
// with the layer's fake clock advanced by 1/30 s before every frame so that the car moves the
// same way in every run. Every frame is the shell's RenderOneFrame. The parts are the profiling
// events the scene marks (D3DPERF_BeginEvent / EndEvent), timed by a profiler attached to the
// runtime (part_timer.h). Frames alternate between two rounds:
//   - frame rounds, drawn as the program draws them: the "frame" row, frames per second and CPU
//     per frame come from these alone;
//   - part rounds, in which the device finishes its pending work at every event (the reference
//     device gathers draws and leaves large clears pending until their memory is needed, which
//     would count them in whatever part comes next): every other row comes from these.
// Prints, per part of the frame, the median and the 10th and 90th percentiles in milliseconds,
// and frames per second. --both alternates blocks of frames on REF and HAL in this one process
// (each block after a device change and its own warm-up) and prints the ratio REF/HAL of frames
// per second. --check adds a third round, the frame with no profiler attached, to show what
// timing through the events costs. After --both, one moment is drawn on both devices and the
// two pictures are compared.
//
// --threads sets the reference rasteriser's worker threads (d3d9::ref::SetWorkerThreads) and,
// unless LP_NUM_THREADS is already set, llvmpipe's threads for the hardware device; "all" is the
// machine's core count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_app.h"
#include "d3d9/ref/draw.h"
#include "d3d9/testing.h"
#include "part_timer.h"
#include "win32/testing.h"

namespace {

using bench::Clock;
using bench::PartTimer;
using bench::Samples;
using namespace bench::parts;

constexpr double kFrameStep = 1.0 / 30.0;  // application seconds per frame

// The machine's one-minute load average: figures taken on a busy machine say so.
double LoadAverage() {
  double load = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

// Nearest-rank percentile of a copy (the samples stay in frame order).
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}


// One frame of the shell at the application time it is at, as its single step does while
// the program is paused (the clock need not have moved).
HRESULT StepOneFrame(bench::BenchApp& app) {
  const bool moving = app.frameMoving;
  app.frameMoving = false;
  app.singleStep = true;
  const HRESULT hr = app.RenderOneFrame();
  app.frameMoving = moving;
  return hr;
}

// The same moment drawn by both devices: the frame on the current device, then the device
// changed and the frame drawn again at the same application time (the fake clock has not moved).
// Prints how far the two presented pictures are apart; the statistics text differs by nature.
void ComparePictures(bench::BenchApp& app) {
  std::vector<uint32_t> pictures[2];
  UINT w[2] = {0, 0}, h[2] = {0, 0};
  const D3DDEVTYPE types[2] = {D3DDEVTYPE_REF, D3DDEVTYPE_HAL};
  win32::testing::AdvanceSeconds(kFrameStep);
  for (int d = 0; d < 2; ++d) {
    if (!app.SwitchTo(types[d]) || FAILED(StepOneFrame(app)) ||
        !d3d9::testing::LastPresentedImage(app.device, &pictures[d], &w[d], &h[d])) {
      std::printf("pictures: could not draw the comparison frame on %s\n", bench::DeviceName(types[d]));
      return;
    }
  }
  if (w[0] != w[1] || h[0] != h[1] || pictures[0].size() != pictures[1].size()) {
    std::printf("pictures: sizes differ (%u x %u against %u x %u)\n", w[0], h[0], w[1], h[1]);
    return;
  }
  // The four text lines stand in the bottom 80 rows; two of them name the device and its rate.
  const size_t textStart = size_t(h[0] > 80 ? h[0] - 80 : 0) * w[0];
  size_t differing = 0, differingAbove = 0;
  int largest = 0, largestAbove = 0;
  for (size_t i = 0; i < pictures[0].size(); ++i) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
      worst = std::max(worst, std::abs(int((pictures[0][i] >> shift) & 0xFF) - int((pictures[1][i] >> shift) & 0xFF)));
    largest = std::max(largest, worst);
    differing += worst > 2 ? 1 : 0;
    if (i < textStart) {
      largestAbove = std::max(largestAbove, worst);
      differingAbove += worst > 2 ? 1 : 0;
    }
  }
  std::printf("pictures at t = %.2f s: %zu of %zu pixels differ by more than 2/255 (%.2f%%), largest difference "
              "%d/255; above the text lines: %zu of %zu (%.2f%%), largest %d/255\n",
              double(AppTimer(GetAppTime)), differing, pictures[0].size(),
              100.0 * double(differing) / double(pictures[0].size()), largest, differingAbove, textStart,
              textStart ? 100.0 * double(differingAbove) / double(textStart) : 0.0, largestAbove);
}

struct Options {
  D3DDEVTYPE device = D3DDEVTYPE_REF;
  bool both = false;
  bool check = false;
  unsigned threads = 0;  // 0: all cores
  int frames = 200;
  int warmup = -1;  // default: 20 frames, or 5 per block with --both
  int rounds = 5;
  int width = 500, height = 375;
};

int Usage() {
  std::fprintf(stderr,
               "usage: frame_bench [--device ref|hal] [--both] [--threads N|all] [--frames N] [--warmup N]\n"
               "                   [--rounds N] [--size WxH] [--pace HZ] [--check]\n");
  return 2;
}

bool ParseInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// User and system time of every thread of the process (the rasteriser's pool, llvmpipe's
// threads), in milliseconds.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1e-3;
}

// --pace HZ: each frame starts on the next tick of a HZ clock, as when present waits for the
// display (interval ONE); CPU per frame then counts what the threads burn while they wait.
double gPaceHz = 0.0;

// `count` times: a frame round, then a part round (with `bare`, first a frame with no profiler
// attached). Every frame is 1/30 s of application time on from the one before.
bool RunFrames(PartTimer& timer, int count, Samples* out, bool bare = false) {
  Clock::time_point tick = Clock::now();
  auto pace = [&tick] {
    if (gPaceHz <= 0) return;
    tick += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / gPaceHz));
    const Clock::time_point now = Clock::now();
    if (tick < now) tick = now;  // a late frame starts the next at once, no catching up
    std::this_thread::sleep_until(tick);
  };
  for (int i = 0; i < count; ++i) {
    if (bare) {
      pace();
      win32::testing::AdvanceSeconds(kFrameStep);
      if (FAILED(timer.BareFrame(out))) return false;
    }
    pace();
    win32::testing::AdvanceSeconds(kFrameStep);
    const double cpu0 = out ? ProcessCpuMs() : 0.0;
    if (FAILED(timer.Frame(false, out))) return false;
    if (out) out->cpu.push_back(ProcessCpuMs() - cpu0);
    pace();
    win32::testing::AdvanceSeconds(kFrameStep);
    if (FAILED(timer.Frame(true, out))) return false;
  }
  return true;
}

void PrintTable(const char* const* titles, const Samples* const* samples, int columns) {
  std::printf("%-20s", "part (ms)");
  for (int c = 0; c < columns; ++c) std::printf(" | %-8s %7s %7s %7s", titles[c], "median", "p10", "p90");
  std::printf("\n");
  for (int p = 0; p < kPartCount; ++p) {
    std::printf("%-20s", kPartNames[p]);
    for (int c = 0; c < columns; ++c) {
      const auto& v = samples[c]->ms[p];
      std::printf(" | %-8s %7.2f %7.2f %7.2f", "", Percentile(v, 0.5), Percentile(v, 0.1), Percentile(v, 0.9));
    }
    std::printf("\n");
  }
}

double Fps(const Samples& s) {
  const double median = Percentile(s.ms[kFrame], 0.5);
  return median > 0 ? 1000.0 / median : 0.0;
}

// CPU time per frame: the total over the measured frames divided by their number (getrusage's
// tick is too coarse for single frames, the sum is not), and as a multiple of the median frame.
double CpuPerFrame(const Samples& s) {
  double total = 0;
  for (double v : s.cpu) total += v;
  return s.cpu.empty() ? 0.0 : total / double(s.cpu.size());
}

void PrintCpu(const char* name, const Samples& s) {
  const double frame = Percentile(s.ms[kFrame], 0.5);
  std::printf("cpu per frame       %s %.2f ms (%.2f x its median frame of %.2f ms)\n", name, CpuPerFrame(s),
              frame > 0 ? CpuPerFrame(s) / frame : 0.0, frame);
}

// The machine's fill bandwidth: the best of three passes of memset over 128 MB (touched once
// before), on one thread and split over `threads`, in GB/s.
double FillBandwidth(unsigned threads) {
  constexpr size_t kBytes = size_t(128) << 20;
  std::vector<unsigned char> buffer(kBytes, 1);
  double best = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    const Clock::time_point t0 = Clock::now();
    std::vector<std::thread> helpers;
    const size_t part = kBytes / threads;
    for (unsigned t = 1; t < threads; ++t)
      helpers.emplace_back([&buffer, part, t, pass] { std::memset(buffer.data() + part * t, pass, part); });
    std::memset(buffer.data(), pass, part);
    for (std::thread& h : helpers) h.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, double(part) * threads / seconds / 1e9);
  }
  return best;
}

// What a frame must move at the least: the 2048 x 2048 R32F shadow map and its D16 depth
// written once, the map read once by the camera pass, the back buffer (32-bit) and its D16
// depth written once, and the back buffer read and the picture written by present.
void PrintMemoryFloor(int width, int height, unsigned threads) {
  const double mb = (2048.0 * 2048.0 * (4 + 2 + 4) + double(width) * height * (4 + 2 + 4 + 4)) / 1e6;
  const double one = FillBandwidth(1), all = threads > 1 ? FillBandwidth(threads) : one;
  std::printf("fill bandwidth      %.1f GB/s on one thread, %.1f GB/s on %u; the frame's memory floor %.1f MB: "
              "%.2f ms on one thread, %.2f ms on %u\n",
              one, all, threads, mb, mb / one, mb / all, threads);
}

double MeanFps(const Samples& s) {
  double total = 0;
  for (double v : s.ms[kFrame]) total += v;
  return total > 0 ? 1000.0 * static_cast<double>(s.ms[kFrame].size()) / total : 0.0;
}

// What the part rounds' frames cost against the frame rounds': finishing the pending work at
// every event gives up what the device gains by leaving it for later.
void PrintPartRounds(D3DDEVTYPE type, const Samples& s) {
  const double frame = Percentile(s.ms[kFrame], 0.5), finished = Percentile(s.finished, 0.5);
  std::printf("part rounds         %s: the rows under \"frame\" come from frames in between, %s; those frames' "
              "median %.2f ms (%+.1f%%)\n",
              bench::DeviceName(type),
              type == D3DDEVTYPE_REF ? "the device finishing its pending work at every event"
                                     : "drawn alike (the GL work is not waited for at the events)",
              finished, frame > 0 ? 100.0 * (finished - frame) / frame : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--device" && more) {
      const std::string v = argv[++i];
      if (v == "ref" || v == "REF") o.device = D3DDEVTYPE_REF;
      else if (v == "hal" || v == "HAL") o.device = D3DDEVTYPE_HAL;
      else return Usage();
    } else if (arg == "--both") {
      o.both = true;
    } else if (arg == "--pace" && more) {
      int hz = 0;
      if (!ParseInt(argv[++i], 1, 1000, &hz)) return Usage();
      gPaceHz = hz;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--threads" && more) {
      int n = 0;
      if (std::strcmp(argv[i + 1], "all") == 0) ++i;
      else if (ParseInt(argv[++i], 1, 256, &n)) o.threads = static_cast<unsigned>(n);
      else return Usage();
    } else if (arg == "--frames" && more) {
      if (!ParseInt(argv[++i], 1, 100000, &o.frames)) return Usage();
    } else if (arg == "--warmup" && more) {
      if (!ParseInt(argv[++i], 0, 100000, &o.warmup)) return Usage();
    } else if (arg == "--rounds" && more) {
      if (!ParseInt(argv[++i], 1, 1000, &o.rounds)) return Usage();
    } else if (arg == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
          o.width > 4096 || o.height > 4096)
        return Usage();
    } else {
      return Usage();
    }
  }

  if (o.warmup < 0) o.warmup = o.both ? 5 : 20;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = o.threads ? o.threads : cores;
  // llvmpipe reads its thread count when the GL context is made, which happens inside the
  // runtime's first enumeration.
  if (!std::getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  d3d9::ref::SetWorkerThreads(threads);

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!bench::EnterMediaFolder()) {
    std::fprintf(stderr, "frame_bench: run it from the folder with the media (shadowmap.fx not found)\n");
    return 1;
  }
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::AnswerMessageBoxesWith(IDOK);

  bench::BenchApp app;
  app.creationWidth = o.width;
  app.creationHeight = o.height;
  // One device type alone: the shell creates it directly and nothing of the other one runs.
  if (!o.both) app.onlyType = o.device;
  if (FAILED(app.CreateShell(GetModuleHandleA(nullptr)))) {
    if (!o.both && o.device == D3DDEVTYPE_HAL) {
      std::printf("HAL: unavailable (the runtime offers no hardware device on this build or machine)\n");
      return 3;
    }
    std::fprintf(stderr, "frame_bench: the program could not start\n");
    return 1;
  }

  const bool halOffered = o.both ? app.Offers(D3DDEVTYPE_HAL) : app.CurrentType() == D3DDEVTYPE_HAL;
  std::printf("frame_bench: %d x %d, %s thread%s (of %u cores), %d frames of 1/30 s after %d warm-up, each followed "
              "by one timed per part\n",
              o.width, o.height, o.threads ? std::to_string(threads).c_str() : "all", threads == 1 ? "" : "s",
              cores, o.frames, o.warmup);
  std::printf("LP_NUM_THREADS=%s, load average %.1f at the start\n", std::getenv("LP_NUM_THREADS"), LoadAverage());
  if (!halOffered && (o.both || o.device == D3DDEVTYPE_HAL))
    std::printf("HAL: unavailable (the runtime offers no hardware device on this build or machine)\n");

  int status = 0;
  PartTimer timer(app);
  if (o.both) {
    const D3DDEVTYPE types[2] = {D3DDEVTYPE_REF, D3DDEVTYPE_HAL};
    Samples samples[2];
    bool available[2] = {true, halOffered};
    for (auto& s : samples) s.Reserve(static_cast<size_t>(o.frames));
    const int perRound = std::max(1, o.frames / o.rounds);
    for (int r = 0; r < o.rounds; ++r) {
      for (int d = 0; d < 2; ++d) {
        if (!available[d]) continue;
        if (!app.SwitchTo(types[d])) {
          std::printf("%s: could not be created; left out\n", bench::DeviceName(types[d]));
          available[d] = false;
          continue;
        }
        if (r == 0) std::printf("%s: %s\n", bench::DeviceName(types[d]), app.deviceStats);
        if (!RunFrames(timer, o.warmup, nullptr) || !RunFrames(timer, perRound, &samples[d])) {
          std::fprintf(stderr, "frame_bench: a frame failed on %s\n", bench::DeviceName(types[d]));
          status = 1;
          available[d] = false;
        }
      }
    }
    const char* titles[2] = {"REF", "HAL"};
    const Samples* columns[2] = {&samples[0], &samples[1]};
    std::printf("\n%d rounds of %d frames per device, interleaved\n", o.rounds, perRound);
    PrintTable(titles, columns, available[1] ? 2 : 1);
    std::printf("fps (median frame)  REF %.1f", Fps(samples[0]));
    if (available[1]) std::printf("  HAL %.1f  ratio REF/HAL %.2f", Fps(samples[1]), Fps(samples[0]) / Fps(samples[1]));
    std::printf("\nfps (mean)          REF %.1f", MeanFps(samples[0]));
    if (available[1])
      std::printf("  HAL %.1f  ratio REF/HAL %.2f", MeanFps(samples[1]), MeanFps(samples[0]) / MeanFps(samples[1]));
    std::printf("\n");
    PrintCpu("REF", samples[0]);
    if (available[1]) PrintCpu("HAL", samples[1]);
    PrintPartRounds(D3DDEVTYPE_REF, samples[0]);
    if (available[1]) PrintPartRounds(D3DDEVTYPE_HAL, samples[1]);
    if (available[1])
      std::printf("note: HAL part times are submission times; the GL work they queue is waited for in present\n");
    if (available[0] && available[1]) ComparePictures(app);
  } else {
    if (o.device == D3DDEVTYPE_HAL && !halOffered) {
      SendMessageA(app.window, WM_CLOSE, 0, 0);
      return 3;
    }
    if (!app.SwitchTo(o.device)) {
      std::printf("%s: could not be created\n", bench::DeviceName(o.device));
      SendMessageA(app.window, WM_CLOSE, 0, 0);
      return 3;
    }
    std::printf("%s: %s\n", bench::DeviceName(o.device), app.deviceStats);
    Samples samples;
    samples.Reserve(static_cast<size_t>(o.frames));
    if (!RunFrames(timer, o.warmup, nullptr, o.check) || !RunFrames(timer, o.frames, &samples, o.check)) status = 1;
    if (status != 0) std::fprintf(stderr, "frame_bench: a frame failed\n");
    if (o.check) {
      // The rounds alternate frame by frame, so that each sees the same machine and the same
      // stretch of the orbit.
      const std::vector<double>& bare = samples.bare;
      const std::vector<double>& timed = samples.ms[kFrame];
      const double a = Percentile(bare, 0.5), b = Percentile(timed, 0.5);
      std::printf("check: RenderOneFrame with no profiler median %.2f ms (p10 %.2f, p90 %.2f); with the part timer "
                  "attached median %.2f ms (p10 %.2f, p90 %.2f); difference %+.1f%%\n",
                  a, Percentile(bare, 0.1), Percentile(bare, 0.9), b, Percentile(timed, 0.1), Percentile(timed, 0.9),
                  a > 0 ? 100.0 * (b - a) / a : 0.0);
    }
    const char* titles[1] = {bench::DeviceName(o.device)};
    const Samples* columns[1] = {&samples};
    std::printf("\n");
    PrintTable(titles, columns, 1);
    std::printf("fps (median frame) %.1f   fps (mean) %.1f\n", Fps(samples), MeanFps(samples));
    PrintCpu(bench::DeviceName(o.device), samples);
    PrintPartRounds(o.device, samples);
  }

  PrintMemoryFloor(o.width, o.height, threads);
  std::printf("load average %.1f at the end\n", LoadAverage());
  SendMessageA(app.window, WM_CLOSE, 0, 0);
  return status;
}
