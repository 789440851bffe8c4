// The host interface the Direct3D runtime uses: screens, presenting and activation.
#include <gtest/gtest.h>

#include "win32/host.h"
#include "window_test_support.h"

using namespace win32test;
namespace host = win32::host;

namespace {

// Calls the host functions directly and checks their results against the window API: screen
// geometry, a presented image read back from the client area, and activation events. The tests
// that open a window first point Recorder::Current() at a local recorder, and reset it to null at
// the end because that recorder dies with the test.
TEST(HostTest, ScreensAreNeverEmptyAndThePrimaryComesFirst) {
  auto screens = host::Screens();
  ASSERT_FALSE(screens.empty());
  for (const auto& s : screens) {
    EXPECT_FALSE(s.name.empty());
    EXPECT_GT(s.desktopMode.width, 0u);
    EXPECT_EQ(LONG(s.desktopMode.width), s.geometry.right - s.geometry.left);
    EXPECT_TRUE(s.desktopMode.bitsPerPixel == 32 || s.desktopMode.bitsPerPixel == 16);
  }
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screens[0].geometry.right - screens[0].geometry.left);
}

TEST(HostTest, PresentHonoursSourceAndDestinationRectangles) {
  Recorder recorder;
  Recorder::Current() = &recorder;
  HWND w = CreateMainWindow(160, 120, false);
  std::vector<uint32_t> picture(4 * 4, 0xFF000000u);
  picture[1 * 4 + 2] = 0xFF336699u;  // the source pixel at (2, 1)
  // Right and bottom are exclusive, so this selects one pixel, which the 2 by 2 destination
  // stretches over (100, 50) to (101, 51).
  RECT source{2, 1, 3, 2};
  RECT dest{100, 50, 102, 52};
  // The pitch is in bytes: 4 pixels of 4 bytes make 16.
  ASSERT_TRUE(host::PresentImage(w, picture.data(), 4, 4, 16, &source, &dest));
  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(host::ReadClientImage(w, &pixels, &width, &height));
  ASSERT_EQ(width * height, pixels.size());
  EXPECT_EQ(pixels[50 * 160 + 100] & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(pixels[51 * 160 + 101] & 0xFFFFFF, 0x336699u);
  EXPECT_NE(pixels[0] & 0xFFFFFF, 0x336699u);  // outside the destination: untouched
  // Bad input: no pixels, a pitch smaller than a row.
  EXPECT_FALSE(host::PresentImage(w, nullptr, 4, 4, 16, nullptr, nullptr));
  // 8 bytes hold only two of the four pixels in a row.
  EXPECT_FALSE(host::PresentImage(w, picture.data(), 4, 4, 8, nullptr, nullptr));
  DestroyWindow(w);
  EXPECT_FALSE(host::ReadClientImage(w, &pixels, &width, &height));
  EXPECT_FALSE(host::WindowExists(w));
  Recorder::Current() = nullptr;
}

TEST(HostTest, ListenersHearActivationAndMinimising) {
  Recorder recorder;
  Recorder::Current() = &recorder;
  HWND w = CreateMainWindow(100, 80, false);
  // Lets the messages from creating the window run out before the listener is added, so that
  // events[0] comes from the first UserActivate.
  Pump(20);
  struct Event {
    HWND window;
    bool active;
    bool minimized;
  };
  std::vector<Event> events;
  // The callback writes to a local vector by reference, so it has to be removed before the test
  // returns.
  int token = host::AddActivationListener([&](HWND window, bool active, bool minimized) {
    events.push_back({window, active, minimized});
  });
  win32::testing::UserActivate(w, false);
  EXPECT_FALSE(host::IsWindowActive(w));
  win32::testing::UserActivate(w, true);
  EXPECT_TRUE(host::IsWindowActive(w));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(host::IsWindowMinimized(w));
  // A lower bound, since minimising may report more than one change; that is why the minimised
  // state is read from the last event and not from a fixed index.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].window, w);
  EXPECT_FALSE(events[0].active);
  EXPECT_TRUE(events[1].active);
  EXPECT_TRUE(events.back().minimized);
  EXPECT_GE(recorder.Count(WM_ACTIVATEAPP), 2);
  host::RemoveActivationListener(token);
  const size_t seen = events.size();
  // Restoring changes the window's state again, so an unchanged count shows that the removed
  // listener is no longer called.
  ShowWindow(w, SW_RESTORE);
  EXPECT_EQ(events.size(), seen);
  DestroyWindow(w);
  Recorder::Current() = nullptr;
}

}  // namespace
