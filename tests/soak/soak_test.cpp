// The real scene on the program's own shell and the reference device for many frames, with
// the window resized, the device lost, fullscreen toggled and the device re-created on a
// schedule: the memory in use must not grow once the program has settled, and nothing may
// hold the device when it closes. A second case also resizes and toggles inside each loss.
//
// SHADOWMAP_SOAK_FRAMES sets the number of frames (200 by default; the test labelled `soak`
// runs 20,000). The events come at fixed fractions of the run: for 20,000 frames a resize every
// 500, a device loss every 1,500, a fullscreen toggle every 2,500, a re-creation every 5,000.
// Memory is compared cycle by cycle (a cycle runs from one re-creation to the next, with every
// kind of event in it); the first cycle sizes the allocator's pools and is not compared. The
// resident size at frame 1,000 (1/20 of the run) is reported beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
// The sanitizer runtime's own count of the heap (gcc ships no header for it): present under
// AddressSanitizer and LeakSanitizer, whose malloc glibc's figures do not see; weak, so that a
// build without a sanitizer links and finds it null.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

#include "d3d9/testing.h"
#include "main.h"
#include "win32/testing.h"

namespace {

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the program holds from the heap now, small and large blocks: unlike the resident size,
// untouched by how the allocator keeps freed memory for later.
long HeapKilobytes() {
  if (__sanitizer_get_current_allocated_bytes) return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

int FramesFromEnvironment() {
  const char* v = std::getenv("SHADOWMAP_SOAK_FRAMES");
  int n = v ? std::atoi(v) : 200;
  return n >= 40 ? n : 40;  // fewer frames would leave some event out
}

// Delivers what the window system and the shell posted, as the message loop would.
void PumpMessages() {
  win32::testing::ProcessEvents();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool IsLeakReport(const win32::testing::MessageBoxRecord& box) {
  return box.text.find("reference") != std::string::npos || box.text.find("Reference") != std::string::npos ||
         box.text.find("release") != std::string::npos;
}

// `eventsWhileLost`: the window is also resized and fullscreen toggled while the device is lost
// (each loss carries one of each), and the program must recover the new size once it may reset.
void RunSoak(bool eventsWhileLost) {
  const int frames = FramesFromEnvironment();
  const int resizeEvery = std::max(1, frames / 40), loseEvery = std::max(1, frames * 3 / 40),
            toggleEvery = std::max(1, frames / 8), recreateEvery = std::max(1, frames / 4),
            settledAt = std::max(1, frames / 20);

  // Large blocks (surfaces, the shadow map) straight from and back to the system, so that the
  // resident size follows what the program holds rather than what the allocator keeps for later.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  d3d9::testing::SetHalCaps(nullptr);  // the reference device, whatever the machine's OpenGL
  win32::testing::UseFakeClocks(true, 1'000'000);
  win32::testing::UseInjectedKeyboardOnly(true);
  win32::testing::SetSizeMoveQuietTime(0);
  win32::testing::ClearMessageBoxRecords();
  win32::testing::AnswerMessageBoxesWith(IDOK);
  win32::testing::SetDialogAnswerer([](HWND dialog) { win32::testing::ClickDialogButton(dialog, IDOK); });
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryA((std::string(SHADOWMAP_SOURCE_DIR) + "/media").c_str()));

  CShadowMapApp app;
  app.creationWidth = 320;
  app.creationHeight = 240;
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  ASSERT_NE(app.device, nullptr);
  EXPECT_EQ(std::string(app.deviceStats).substr(0, 3), "REF") << app.deviceStats;
  HWND window = app.window;

  const int sizes[2][2] = {{320, 240}, {400, 300}};
  int sizeIndex = 0, resizes = 0, losses = 0, toggles = 0, recreations = 0, failedFrames = 0;
  long settled = 0, settledHeap = 0;
  std::vector<long> cyclePeak(frames / recreateEvery + 2, 0), cycleHeap(frames / recreateEvery + 2, 0);
  for (int frame = 1; frame <= frames && app.window != nullptr; ++frame) {
    if (frame % resizeEvery == 0 && app.windowed) {
      sizeIndex ^= 1;
      win32::testing::UserResizeClient(window, sizes[sizeIndex][0], sizes[sizeIndex][1]);
      // The resize ends (and resets the device) before anything else happens this frame.
      win32::testing::ProcessEvents(20);
      PumpMessages();
      ++resizes;
    }
    if (frame % loseEvery == 0 && app.device) {
      d3d9::testing::SetDeviceLost(app.device, true);
      // A few frames while lost, as when the window is away, then the cause goes.
      for (int i = 0; i < 3; ++i) {
        win32::testing::AdvanceSeconds(1.0 / 60);
        app.RenderOneFrame();
        PumpMessages();
        if (eventsWhileLost && i == 0 && app.windowed) {
          sizeIndex ^= 1;
          win32::testing::UserResizeClient(window, sizes[sizeIndex][0], sizes[sizeIndex][1]);
          win32::testing::ProcessEvents(20);
          PumpMessages();
          ++resizes;
        }
        if (eventsWhileLost && i == 1) {
          SendMessageA(window, WM_COMMAND, 40003, 0);  // Toggle fullscreen
          PumpMessages();
          ++toggles;
        }
      }
      if (app.device) d3d9::testing::SetDeviceLost(app.device, false);
      ++losses;
      if (eventsWhileLost) {
        // Recovered: the back buffer follows the window as it now is.
        win32::testing::AdvanceSeconds(1.0 / 60);
        app.RenderOneFrame();
        PumpMessages();
        RECT client{};
        if (app.window && app.windowed && GetClientRect(window, &client)) {
          EXPECT_EQ(app.backBufferDesc.Width, UINT(client.right - client.left)) << "frame " << frame;
          EXPECT_EQ(app.backBufferDesc.Height, UINT(client.bottom - client.top)) << "frame " << frame;
        }
      }
    }
    if (frame % toggleEvery == 0) {
      SendMessageA(window, WM_COMMAND, 40003, 0);  // Toggle fullscreen
      ++toggles;
    }
    if (frame % recreateEvery == 0) {
      if (!app.windowed) {
        SendMessageA(window, WM_COMMAND, 40003, 0);
        ++toggles;
      }
      SendMessageA(window, WM_COMMAND, 40002, 0);  // Change device: the dialog answers OK
      ++recreations;
    }
    PumpMessages();
    win32::testing::AdvanceSeconds(1.0 / 60);
    if (FAILED(app.RenderOneFrame())) ++failedFrames;
    PumpMessages();

    const long rss = ResidentKilobytes();
    if (frame == settledAt) {
      settled = rss;
      settledHeap = HeapKilobytes();
    }
    if (frames >= 2000 && frame % (frames / 20) == 0) {
      std::printf("soak: frame %d, RSS %ld kB, heap %ld kB\n", frame, rss, HeapKilobytes());
      std::fflush(stdout);
    }
    long& peak = cyclePeak[(frame - 1) / recreateEvery];
    peak = std::max(peak, rss);
    if (frame % recreateEvery == recreateEvery - 1) cycleHeap[(frame - 1) / recreateEvery] = HeapKilobytes();
  }
  // Back to the settled state's mode for the final measurement.
  if (!app.windowed) SendMessageA(window, WM_COMMAND, 40003, 0);
  win32::testing::AdvanceSeconds(1.0 / 60);
  app.RenderOneFrame();
  PumpMessages();
  const long end = ResidentKilobytes(), endHeap = HeapKilobytes();

  EXPECT_FALSE(app.window == nullptr) << "the program closed during the run";
  for (const auto& box : win32::testing::MessageBoxRecords()) std::printf("box during the run: %s\n", box.text.c_str());
  EXPECT_EQ(failedFrames, 0);
  EXPECT_GT(resizes, 0);
  EXPECT_GT(losses, 0);
  EXPECT_GT(toggles, 0);
  EXPECT_GT(recreations, 0);
  const int cycles = frames / recreateEvery;
  std::printf("soak: %d frames, %d resizes, %d losses, %d toggles, %d re-creations; RSS %ld kB at frame %d, "
              "%ld kB at the end; heap %ld kB at frame %d, %ld kB at the end; peak RSS per re-creation cycle (kB):",
              frames, resizes, losses, toggles, recreations, settled, settledAt, end, settledHeap, settledAt, endHeap);
  for (int c = 0; c < cycles; ++c) std::printf(" %ld", cyclePeak[c]);
  std::printf("; heap in use at each cycle's end (kB):");
  for (int c = 0; c < cycles; ++c) std::printf(" %ld", cycleHeap[c]);
  std::printf("\n");
  ASSERT_GE(cycles, 3);
  // The heap the program holds is exact: it must come back to the same size each cycle
  // (2 MB of slack for text and statistics buffers that vary with the frame's numbers).
  EXPECT_LE(cycleHeap[cycles - 1], cycleHeap[1] + 2 * 1024) << "the heap grew from one cycle of events to the next";
  // The resident size grows in steps while the allocator settles its pools (a freed 16 MB
  // shadow map may stay mapped for the next one); a leak makes every cycle a new high, so the
  // last may not rise above the earlier ones by more than that noise.
  // Under AddressSanitizer freed blocks wait in its quarantine (256 MB) before reuse, so the
  // resident size climbs until that is full whatever the program does: only the heap counts there.
#ifndef SOAK_UNDER_ASAN
  const long earlierHigh = *std::max_element(cyclePeak.begin() + 1, cyclePeak.begin() + (cycles - 1));
  EXPECT_LE(cyclePeak[cycles - 1], earlierHigh + 8 * 1024) << "resident memory kept growing";
#endif

  win32::testing::ClearMessageBoxRecords();
  if (app.window != nullptr) SendMessageA(window, WM_CLOSE, 0, 0);
  PumpMessages();
  for (const auto& box : win32::testing::MessageBoxRecords())
    ADD_FAILURE() << "box at close: " << box.text << (IsLeakReport(box) ? " (a device object was leaked)" : "");
  EXPECT_EQ(app.device, nullptr);

  win32::testing::ClearDialogAnswerer();
  win32::testing::ClearMessageBoxAnswerer();
  d3d9::testing::ResetTestingState();
  SetCurrentDirectoryA(saved);
}

TEST(Soak, SceneKeepsItsMemoryAndReleasesEverythingThroughDeviceEvents) { RunSoak(false); }

TEST(Soak, ResizesAndTogglesWhileTheDeviceIsLost) { RunSoak(true); }

}  // namespace
