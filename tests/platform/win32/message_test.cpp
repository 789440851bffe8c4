// The message queue: order, re-entrant SendMessage, GetMessage sleeping until a post, WM_QUIT.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "window_test_support.h"

using namespace win32test;

namespace {

// Exercises the thread's message queue through PostMessageA, SendMessageA, PeekMessageA and
// GetMessageA, with the recorder showing what reached the window procedure. A test can install a
// handler on the recorder to answer chosen messages itself. All tests share one thread and so one
// queue, which is why SetUp pumps and clears the log and TearDown empties the queue.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    window = CreateMainWindow(200, 150, false);
    ASSERT_NE(window, nullptr);
    Pump(20);
    recorder.log.clear();
  }
  void TearDown() override {
    if (IsWindow(window)) DestroyWindow(window);
    Pump(5);
    // Leave no WM_QUIT behind for the next test.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    Recorder::Current() = nullptr;
  }
  Recorder recorder;
  HWND window = nullptr;
};

TEST_F(MessageTest, PostedMessagesArriveInOrderAndSendIsImmediateAndReentrant) {
  // Returning true supplies *result as the answer to the message; false leaves it to the normal
  // handling.
  recorder.handler = [&](HWND w, UINT m, WPARAM wp, LPARAM, LRESULT* result) {
    if (m == WM_USER + 10) {
      // Re-entrant: a message sent from inside the procedure runs before this one returns,
      // and nothing posted is dispatched meanwhile.
      *result = 1000 + SendMessageA(w, WM_USER + 11, wp, 0);
      return true;
    }
    if (m == WM_USER + 11) {
      *result = LRESULT(wp) * 2;
      return true;
    }
    return false;
  };
  PostMessageA(window, WM_USER + 1, 1, 0);
  PostMessageA(window, WM_USER + 2, 2, 0);
  // The value 21 goes through both levels: the inner message returns 21 * 2 = 42, and the outer
  // one adds 1000.
  EXPECT_EQ(SendMessageA(window, WM_USER + 10, 21, 0), 1042);
  // The two messages posted earlier are missing from the log because a send to the same thread
  // does not run the queue.
  EXPECT_EQ(recorder.Messages({WM_USER + 1, WM_USER + 2, WM_USER + 10, WM_USER + 11}),
            (std::vector<UINT>{WM_USER + 10, WM_USER + 11}));
  PostMessageA(window, WM_USER + 3, 3, 0);

  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER + 100, PM_NOREMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 1));  // not removed: seen again below
  std::vector<UINT> order;
  // The range keeps system messages such as paints out of the recorded order.
  while (PeekMessageA(&msg, window, WM_USER, WM_USER + 100, PM_REMOVE)) {
    order.push_back(msg.message);
    EXPECT_EQ(msg.hwnd, window);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  EXPECT_EQ(recorder.Count(WM_USER + 3), 1);
}

TEST_F(MessageTest, FiltersByWindowAndRange) {
  PostMessageA(window, WM_USER + 5, 0, 0);
  PostMessageA(window, WM_APP + 5, 0, 0);
  MSG msg;
  // The filter reaches past the older WM_USER + 5, which stays queued for the later call.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_APP + 5));
  HWND other = CreateMainWindow(100, 100, false);
  // The waiting message belongs to the first window, so a filter on the other one finds nothing.
  EXPECT_FALSE(PeekMessageA(&msg, other, WM_USER, WM_USER + 10, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_USER, WM_USER + 10, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_USER + 5));
  DestroyWindow(other);
}

TEST_F(MessageTest, GetMessageSleepsUntilAnotherThreadPosts) {
  Pump(10);
  MSG drain;
  // Starts the wait with an empty queue, so that GetMessageA has to block.
  while (PeekMessageA(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  const auto start = std::chrono::steady_clock::now();
  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    PostMessageA(window, WM_USER + 42, 42, 0);
  });
  MSG msg{};
  BOOL result;
  do {
    result = GetMessageA(&msg, nullptr, 0, 0);
    // Unrelated messages may arrive during the wait; they are dispatched and the wait goes on.
    if (msg.message != WM_USER + 42) DispatchMessageA(&msg);
  } while (result > 0 && msg.message != WM_USER + 42);
  const auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(msg.wParam, WPARAM(42));
  // Less than the 150 ms sleep, to leave room for timer tolerance, yet far more than an immediate
  // return would take.
  EXPECT_GE(waited, std::chrono::milliseconds(120));
}

TEST_F(MessageTest, QuitComesAfterWhatWasPostedAndCarriesTheExitCode) {
  PostMessageA(window, WM_USER + 1, 0, 0);
  // Quit is held back until no posted messages are left, so the message posted after this line
  // still comes out before WM_QUIT.
  PostQuitMessage(7);
  PostMessageA(window, WM_USER + 2, 0, 0);
  MSG msg;
  std::vector<UINT> order;
  BOOL result;
  // Stops on 0 for WM_QUIT and also on -1 for an error, which a plain truth test would take for a
  // message.
  while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    if (msg.message >= WM_USER) order.push_back(msg.message);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  EXPECT_EQ(msg.wParam, WPARAM(7));
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  // GetMessageA has used up the quit request, so it is not delivered twice.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(MessageTest, BadHandlesAreRefused) {
  HWND bogus = reinterpret_cast<HWND>(uintptr_t(0xdead0));
  // Cleared first, so the error code checked below must come from the failed send.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(bogus, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(bogus, WM_USER, 0, 0));
  MSG msg;
  // GetMessageA reports a bad window or a null message pointer as -1, because 0 already means
  // WM_QUIT.
  EXPECT_EQ(GetMessageA(&msg, bogus, 0, 0), -1);
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessageA(nullptr), 0);
  // A destroyed window's posted messages are dropped with it.
  PostMessageA(window, WM_USER + 9, 0, 0);
  DestroyWindow(window);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
}

}  // namespace
