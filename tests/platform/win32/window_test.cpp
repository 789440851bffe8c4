// Windows: creation, the exact client size, styles and fullscreen, geometry messages from what
// happens to the window, closing, painting and the cursor.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win32/host.h"
#include "window_test_support.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// Recorder::Proc is a static callback and finds its log through Recorder::Current(), so SetUp must
// install this fixture's recorder before a window exists. GoogleTest builds a fresh fixture for
// each test, so the log, handler and window list start out empty.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    // The session tests need this quiet time to run out well before their watchdog threads post,
    // after two and three seconds.
    t::SetSizeMoveQuietTime(300);
  }
  void TearDown() override {
    // The IsWindow check skips windows a test has already destroyed, and the null that Make stores
    // when creation fails.
    for (HWND w : windows) {
      if (IsWindow(w)) DestroyWindow(w);
    }
    Pump(5);
    MSG msg;
    // Whatever is still queued on this thread is taken out without being dispatched, so it cannot
    // reach the next test's loops.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // This comes last because DestroyWindow and Pump above still call Recorder::Proc, which logs
    // through this pointer.
    Recorder::Current() = nullptr;
  }
  // The width and height are those of the client area; CreateMainWindow adds the frame and menu.
  // The handle is stored so that TearDown destroys the window even when an assertion ends the test
  // early.
  HWND Make(int w = 500, int h = 375, bool menu = true) {
    HWND window = CreateMainWindow(w, h, menu);
    windows.push_back(window);
    return window;
  }
  // The rectangle starts zeroed, so a failed GetClientRect shows up as a 0 by 0 size.
  static SIZE Client(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  Recorder recorder;
  std::vector<HWND> windows;
};

TEST_F(WindowTest, CreationSendsItsMessagesFirstAndGivesTheExactClientSize) {
  HWND w = Make(500, 375);
  ASSERT_NE(w, nullptr);
  // Messages() filters the log but keeps its order, so other messages may come in between, while a
  // repeat of one of these four would fail. Nothing has been pumped yet, so all four must have
  // been sent from inside CreateWindowExA.
  EXPECT_EQ(recorder.Messages({WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE}),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE}));
  auto sizes = recorder.Of(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes[0].wParam, WPARAM(SIZE_RESTORED));
  // WM_SIZE packs the client width into the low word and the height into the high word: 500 and
  // 375 give 0x017701F4.
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(500, 375));
  Pump(30);
  EXPECT_EQ(Client(w).cx, 500);
  EXPECT_EQ(Client(w).cy, 375);
  // The window rectangle is the client grown by exactly what AdjustWindowRect adds.
  RECT adjusted{0, 0, 500, 375};
  AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, TRUE);
  RECT outer{};
  GetWindowRect(w, &outer);
  EXPECT_EQ(outer.right - outer.left, adjusted.right - adjusted.left);
  EXPECT_EQ(outer.bottom - outer.top, adjusted.bottom - adjusted.top);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // AdjustWindowRect started from a client at 0,0, so its left and top come out negative or zero.
  // Negated, they are the width of the left border and the height of everything above the client,
  // menu included.
  EXPECT_EQ(origin.x - outer.left, -adjusted.left);
  EXPECT_EQ(origin.y - outer.top, -adjusted.top);
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), LONG(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  EXPECT_TRUE(t::HasFrame(w));
  EXPECT_TRUE(t::MenuBarVisible(w));
  EXPECT_EQ(t::WindowIconName(w), "101");
  char title[16];
  GetWindowTextA(w, title, sizeof(title));
  EXPECT_STREQ(title, "main");
}

TEST_F(WindowTest, FullscreenStyleRoundTrip) {
  HWND w = Make();
  Pump(20);
  RECT bounds{};
  GetWindowRect(w, &bounds);
  const LONG windowedStyle = GetWindowLongA(w, GWL_STYLE);

  // No SetWindowPos follows: the change to a popup style is itself expected to make the window
  // fill its screen.
  SetWindowLongA(w, GWL_STYLE, LONG(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
  // The handle has to be fetched before the detach, since GetMenu returns null afterwards.
  // SetMenu(w, nullptr) does not destroy the menu, so the same handle can be attached again below.
  HMENU menu = GetMenu(w);
  ASSERT_NE(menu, nullptr);
  SetMenu(w, nullptr);
  Pump(20);
  RECT screen = t::ScreenGeometryOfWindow(w);
  EXPECT_TRUE(t::IsFullScreenWindow(w));
  EXPECT_FALSE(t::HasFrame(w));
  EXPECT_FALSE(t::MenuBarVisible(w));
  EXPECT_EQ(Client(w).cx, screen.right - screen.left);
  EXPECT_EQ(Client(w).cy, screen.bottom - screen.top);
  // WS_POPUP 0x80000000, WS_VISIBLE 0x10000000 and WS_SYSMENU 0x00080000 add up to this value, so
  // no other style bit may appear.
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), LONG(0x90080000u));

  SetWindowLongA(w, GWL_STYLE, windowedStyle);
  SetMenu(w, menu);
  // Style and menu are back before the outer rectangle is set, so the same bounds again leave a
  // client of 500 by 375. Without SWP_NOMOVE or SWP_NOSIZE, both position and size apply.
  SetWindowPos(w, HWND_NOTOPMOST, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
               SWP_SHOWWINDOW);
  Pump(20);
  EXPECT_TRUE(t::HasFrame(w));
  EXPECT_FALSE(t::IsFullScreenWindow(w));
  EXPECT_TRUE(t::MenuBarVisible(w));
  EXPECT_EQ(Client(w).cx, 500);
  EXPECT_EQ(Client(w).cy, 375);
  RECT back{};
  GetWindowRect(w, &back);
  EXPECT_EQ(back.left, bounds.left);
  EXPECT_EQ(back.top, bounds.top);
  EXPECT_EQ(back.right, bounds.right);
  EXPECT_EQ(back.bottom, bounds.bottom);
  // Our own changes are not interactive sizing.
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 0);
}

TEST_F(WindowTest, DetachingTheMenuKeepsTheWindowRectAndGrowsTheClient) {
  HWND w = Make();
  Pump(20);
  RECT before{};
  GetWindowRect(w, &before);
  const int menuHeight = GetSystemMetrics(SM_CYMENU);
  HMENU menu = GetMenu(w);
  // Drops the WM_SIZE from creation, so the count of one below belongs to the detach alone.
  recorder.log.clear();
  SetMenu(w, nullptr);
  // There is no Pump between SetMenu and these checks, so the new layout and its WM_SIZE must be
  // complete when SetMenu returns.
  EXPECT_EQ(GetMenu(w), nullptr);
  EXPECT_FALSE(t::MenuBarVisible(w));
  EXPECT_EQ(Client(w).cy, 375 + menuHeight);
  RECT after{};
  GetWindowRect(w, &after);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  ASSERT_EQ(recorder.Count(WM_SIZE), 1);
  EXPECT_EQ(recorder.Of(WM_SIZE)[0].lParam, MAKELPARAM(500, 375 + menuHeight));
  // A window destroys just the menu attached to it, so the detached one has to be freed here.
  DestroyMenu(menu);
}

// A program paused by the session waits in GetMessage; when the session ends there, that wait
// must end too (on the platform the session's modal loop returns), not at the next input.
TEST_F(WindowTest, GetMessageComesBackWhenASizeMoveSessionEnds) {
  HWND w = Make();
  Pump(500);
  recorder.log.clear();
  t::UserResizeClient(w, 520, 380);
  // A watchdog: only this would end the wait if nothing else did.
  std::thread watchdog([w] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    PostMessageA(w, WM_USER + 7, 0, 0);
  });
  MSG msg{};
  UINT ended = 0;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageA(&msg);
    // The count is read after DispatchMessageA because WM_EXITSIZEMOVE shows up in the log, not
    // necessarily as the message GetMessage returned. Either condition ends the loop, and `ended`
    // keeps the message that did it.
    if (msg.message == WM_USER + 7 || recorder.Count(WM_EXITSIZEMOVE) == 1) {
      ended = msg.message;
      break;
    }
  }
  // A std::thread must be joined before it is destroyed, or the program terminates. The checks
  // therefore come after the join, and even a passing run lasts the watchdog's full two seconds.
  watchdog.join();
  EXPECT_EQ(recorder.Count(WM_EXITSIZEMOVE), 1);
  EXPECT_NE(ended, UINT(WM_USER + 7)) << "GetMessage slept past the end of the session";
}

TEST_F(WindowTest, OneSizeMovePairPerBurstOfUserResizes) {
  HWND w = Make();
  Pump(500);  // past the grace time of our own creation changes
  recorder.log.clear();
  t::UserResizeClient(w, 520, 380);
  t::UserResizeClient(w, 540, 390);
  t::UserResizeClient(w, 560, 400);
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_EXITSIZEMOVE) == 1; }));
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 1);
  // Three resizes need not give three WM_SIZE messages; the test asks for at least one between the
  // enter and the exit, and for the last to carry the final size.
  auto order = recorder.Messages({WM_ENTERSIZEMOVE, WM_SIZE, WM_EXITSIZEMOVE});
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), UINT(WM_ENTERSIZEMOVE));
  EXPECT_EQ(order.back(), UINT(WM_EXITSIZEMOVE));
  EXPECT_EQ(recorder.Of(WM_SIZE).back().lParam, MAKELPARAM(560, 400));
  EXPECT_EQ(Client(w).cx, 560);
  EXPECT_EQ(Client(w).cy, 400);

  // A second burst after the quiet time is a second session; a programmatic change is none.
  t::UserMove(w, 100, 120);
  // The log is not cleared between bursts, so the counts run on and the second session brings them
  // to two.
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_EXITSIZEMOVE) == 2; }));
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 2);
  RECT outer{};
  GetWindowRect(w, &outer);
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 120);
  // SWP_NOMOVE makes the two zeros ignored, so this is purely a resize by the program.
  SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  Pump(100);
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 2);
}

TEST_F(WindowTest, GetMessageReturnsOnceTheSizeMoveSessionEndsWhileItSleeps) {
  // The session ends on a quiet time, not on a message of ours in the queue; a loop asleep in
  // GetMessage must still come round to see it ended, as it does on the platform, where the
  // message arrives inside DispatchMessage of the drag.
  HWND w = Make();
  Pump(500);
  t::UserResizeClient(w, 530, 390);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // The queue was drained first, so the start of the session is already handled and the loop below
  // has to sleep until the session ends.
  recorder.log.clear();
  constexpr UINT kWatchdog = WM_USER + 77;
  std::thread watchdog([w] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PostMessageA(w, kWatchdog, 0, 0);
  });
  const auto start = std::chrono::steady_clock::now();
  UINT woke = 0;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    woke = msg.message;
    DispatchMessageA(&msg);
    if (recorder.Count(WM_EXITSIZEMOVE) > 0 || msg.message == kWatchdog) break;
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  watchdog.join();
  EXPECT_EQ(recorder.Count(WM_EXITSIZEMOVE), 1);
  EXPECT_NE(woke, kWatchdog) << "GetMessage slept on after WM_EXITSIZEMOVE";
  // The limit lies a full second below the watchdog's three, so a wake-up caused by the watchdog
  // cannot pass as a timely one.
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(WindowTest, MinimiseMaximiseRestoreReportTheirCodes) {
  HWND w = Make();
  Pump(20);
  recorder.log.clear();
  // back() on an empty list is undefined, so the first use follows an ASSERT that a WM_SIZE
  // exists. Each code expected below differs from the one before it, so a missing message would
  // leave the old code and fail.
  auto lastSize = [&] { return recorder.Of(WM_SIZE).back().wParam; };
  t::UserMinimize(w);
  Pump(20);
  ASSERT_FALSE(recorder.Of(WM_SIZE).empty());
  EXPECT_EQ(lastSize(), WPARAM(SIZE_MINIMIZED));
  EXPECT_TRUE(IsIconic(w));
  t::UserRestore(w);
  Pump(20);
  EXPECT_EQ(lastSize(), WPARAM(SIZE_RESTORED));
  EXPECT_EQ(Client(w).cx, 500);
  t::UserMaximize(w);
  Pump(20);
  EXPECT_EQ(lastSize(), WPARAM(SIZE_MAXIMIZED));
  EXPECT_TRUE(IsZoomed(w));
  t::UserRestore(w);
  Pump(20);
  EXPECT_EQ(lastSize(), WPARAM(SIZE_RESTORED));
  EXPECT_EQ(Client(w).cx, 500);
  EXPECT_EQ(Client(w).cy, 375);
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 0);
  // The program's own ShowWindow reports the same way.
  ShowWindow(w, SW_MINIMIZE);
  // With no Pump in between, WM_SIZE has to arrive before ShowWindow returns.
  EXPECT_EQ(lastSize(), WPARAM(SIZE_MINIMIZED));
  ShowWindow(w, SW_RESTORE);
  EXPECT_EQ(lastSize(), WPARAM(SIZE_RESTORED));
}

TEST_F(WindowTest, MinimumTrackingSizeFromGetMinMaxInfoIsEnforced) {
  // Installed before Make because WM_GETMINMAXINFO is already sent during creation. Returning
  // false lets DefWindowProcA run as well.
  recorder.handler = [](HWND, UINT m, WPARAM, LPARAM lp, LRESULT*) {
    if (m == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{300, 250};
    return false;
  };
  HWND w = Make();
  Pump(20);
  t::UserResizeClient(w, 20, 20);
  Pump(20);
  RECT outer{};
  GetWindowRect(w, &outer);
  // ptMinTrackSize limits the outer window, not the client, so the window rectangle is measured
  // here.
  EXPECT_GE(outer.right - outer.left, 300);
  EXPECT_GE(outer.bottom - outer.top, 250);
}

TEST_F(WindowTest, CloseBoxAndAltF4ArriveAsWmClose) {
  HWND w = Make();
  Pump(20);
  bool keep = true;
  // `keep` is captured by reference, so setting it to false later lets the next WM_CLOSE through
  // to DefWindowProcA without a new handler.
  recorder.handler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT* result) {
    if (m == WM_CLOSE && keep) {
      *result = 0;  // the program decides; here it stays open
      return true;
    }
    return false;
  };
  t::UserClickCloseBox(w);
  Pump(20);
  ASSERT_EQ(recorder.Count(WM_CLOSE), 1);
  auto sys = recorder.Of(WM_SYSCOMMAND);
  ASSERT_EQ(sys.size(), 1u);
  // The system uses the low four bits of a WM_SYSCOMMAND wParam internally, so they are masked off
  // before comparing.
  EXPECT_EQ(sys[0].wParam & 0xFFF0, WPARAM(SC_CLOSE));
  EXPECT_TRUE(IsWindow(w));

  keep = false;
  t::PressKey(w, VK_F4, FALT);
  Pump(20);
  EXPECT_EQ(recorder.Count(WM_CLOSE), 2);
  EXPECT_FALSE(IsWindow(w));  // DefWindowProc destroyed it
  EXPECT_EQ(recorder.Count(WM_DESTROY), 1);
}

TEST_F(WindowTest, PaintOnExposureAndPresentedPicturesShowScaled) {
  HWND w = Make(160, 120, false);
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_PAINT) > 0; }));
  Pump(100);  // the window system's own first exposures, where there is one
  // A 2 x 2 picture shown in the 160 x 120 client: each pixel covers an 80 x 60 block.
  const uint32_t picture[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  // The 8 equals the bytes in one picture row: 2 pixels of 4 bytes.
  ASSERT_TRUE(win32::host::PresentImage(w, picture, 2, 2, 8, nullptr, nullptr));
  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(win32::host::ReadClientImage(w, &pixels, &width, &height));
  ASSERT_EQ(width, 160u);
  ASSERT_EQ(height, 120u);
  // Pixels are stored row by row, and the mask drops the top byte. For example, (150, 110) is
  // index 110 * 160 + 150 = 17750; it lies in the right and lower blocks, so it shows picture[3],
  // white.
  auto at = [&](int x, int y) { return pixels[size_t(y) * 160 + size_t(x)] & 0xFFFFFF; };
  EXPECT_EQ(at(10, 10), 0xFF0000u);
  EXPECT_EQ(at(150, 10), 0x00FF00u);
  EXPECT_EQ(at(10, 110), 0x0000FFu);
  EXPECT_EQ(at(150, 110), 0xFFFFFFu);
  // Our own present does not ask the program to paint again.
  const int paints = recorder.Count(WM_PAINT);
  Pump(30);
  EXPECT_EQ(recorder.Count(WM_PAINT), paints);
  InvalidateRect(w, nullptr, FALSE);
  Pump(20);
  EXPECT_EQ(recorder.Count(WM_PAINT), paints + 1);
  EXPECT_FALSE(win32::host::PresentImage(reinterpret_cast<HWND>(uintptr_t(0x123450)), picture, 2, 2, 8,
                                         nullptr, nullptr));
}

TEST_F(WindowTest, MouseMovesAskHitTestAndCursorThenPostTheMove) {
  HWND w = Make(200, 150, false);
  Pump(20);
  recorder.log.clear();
  t::UserMoveMouse(w, 30, 40);
  Pump(10);
  EXPECT_EQ(recorder.Messages({WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}),
            (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}));
  POINT screen{30, 40};
  // WM_NCHITTEST carries screen coordinates while WM_MOUSEMOVE carries client ones, so the point
  // is converted for the first check and used as it is for the last.
  ClientToScreen(w, &screen);
  auto hit = recorder.Of(WM_NCHITTEST);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(hit[0].lParam), screen.x);
  EXPECT_EQ(GET_Y_LPARAM(hit[0].lParam), screen.y);
  EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, hit[0].lParam), HTCLIENT);
  auto cursor = recorder.Of(WM_SETCURSOR);
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0].wParam, WPARAM(w));
  // The low word is the hit-test answer, and the high word is the mouse message that caused the
  // cursor query.
  EXPECT_EQ(LOWORD(cursor[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(cursor[0].lParam), WM_MOUSEMOVE);
  auto move = recorder.Of(WM_MOUSEMOVE);
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].lParam, MAKELPARAM(30, 40));
}

TEST_F(WindowTest, CursorFollowsSetCursorAndTheDisplayCount) {
  HWND w = Make();
  HCURSOR arrow = reinterpret_cast<HCURSOR>(GetClassLongPtrA(w, GCLP_HCURSOR));
  EXPECT_EQ(arrow, reinterpret_cast<HCURSOR>(MAKEINTRESOURCEA(32512)));
  SetCursor(nullptr);
  EXPECT_TRUE(t::CursorHidden(w));
  SetCursor(arrow);
  EXPECT_FALSE(t::CursorHidden(w));
  // ShowCursor returns the new display count, and the cursor shows while that is zero or more.
  // Here it goes 0, -1, 0; the balanced pair leaves the count as it was for later tests.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_TRUE(t::CursorHidden(w));
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_FALSE(t::CursorHidden(w));
  RECT clip{10, 20, 110, 220};
  EXPECT_TRUE(ClipCursor(&clip));
  RECT got{};
  GetClipCursor(&got);
  EXPECT_EQ(got.left, 10);
  EXPECT_EQ(got.bottom, 220);
  // The clip outlives this window, so it is released here to keep it from confining the cursor in
  // later tests.
  ClipCursor(nullptr);
}

TEST_F(WindowTest, BadInputIsRefusedWithTheDocumentedErrors) {
  // Clears any earlier error, so the code read below must come from the failed creation.
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  RegisterTestClass();
  WNDCLASSA again{};
  again.lpfnWndProc = Recorder::Proc;
  again.lpszClassName = "test window";  // class names ignore case
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  HWND bogus = reinterpret_cast<HWND>(uintptr_t(0x77770));
  RECT r;
  EXPECT_FALSE(GetClientRect(bogus, &r));
  EXPECT_FALSE(GetWindowRect(bogus, &r));
  EXPECT_FALSE(SetWindowPos(bogus, nullptr, 0, 0, 1, 1, 0));
  EXPECT_FALSE(AdjustWindowRect(nullptr, WS_OVERLAPPEDWINDOW, FALSE));
  HWND w = Make(100, 100, false);
  EXPECT_TRUE(DestroyWindow(w));
  // The handle is stale by now, so the second call must fail; TearDown skips it for the same
  // reason.
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  // A child needs a real parent.
  EXPECT_EQ(CreateWindowExA(0, "Test Window", "", WS_CHILD, 0, 0, 10, 10, bogus, nullptr, nullptr, nullptr),
            nullptr);
  // WM_CREATE refusing the window makes creation fail.
  recorder.handler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* result) {
    if (m != WM_CREATE) return false;
    *result = -1;
    return true;
  };
  // Called directly rather than through Make, as no window should be left to clean up: -1 from
  // WM_CREATE makes CreateWindowExA destroy the window and return null.
  EXPECT_EQ(CreateMainWindow(100, 100, false), nullptr);
}

}  // namespace
