// MessageBoxA: a modal box over a nested loop that keeps dispatching the thread's messages.
#include <gtest/gtest.h>

#include "window_test_support.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    t::ClearMessageBoxRecords();
  }
  void TearDown() override {
    t::ClearMessageBoxAnswerer();
    Recorder::Current() = nullptr;
  }
  Recorder recorder;
};

TEST_F(MessageBoxTest, PostedMessagesKeepFlowingWhileTheBoxIsUp) {
  HWND window = CreateMainWindow(200, 150, false);
  Pump(10);
  int posted = 0;
  t::SetMessageBoxAnswerer([&](const t::MessageBoxRecord& box, int turn) {
    EXPECT_EQ(box.text, "Could not reset the Direct3D device.\n\nThis sample will now exit.");
    if (turn == 0) {
      PostMessageA(window, WM_USER + 1, 0, 0);
      ++posted;
      return 0;
    }
    // Answer once the nested loop has dispatched what was posted meanwhile.
    return recorder.Count(WM_USER + 1) > 0 ? IDOK : 0;
  });
  PostMessageA(window, WM_USER + 2, 0, 0);
  const int result =
      MessageBoxA(nullptr, "Could not reset the Direct3D device.\n\nThis sample will now exit.", "main", MB_ICONERROR);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(recorder.Count(WM_USER + 1), 1);
  EXPECT_EQ(recorder.Count(WM_USER + 2), 1);
  auto boxes = t::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "main");
  EXPECT_EQ(boxes[0].type, UINT(MB_ICONERROR));
  EXPECT_EQ(boxes[0].owner, nullptr);
  DestroyWindow(window);
}

TEST_F(MessageBoxTest, ReentrantCloseFromInsideTheBoxAndQuitEndTheLoop) {
  HWND window = CreateMainWindow(200, 150, false);
  // A box raised while another is up (from a message the first box's loop dispatched).
  recorder.handler = [&](HWND w, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_USER + 5) {
      MessageBoxA(nullptr, "inner", "main", MB_ICONWARNING);
      DestroyWindow(w);
      PostQuitMessage(3);
    }
    return false;
  };
  t::SetMessageBoxAnswerer([&](const t::MessageBoxRecord& box, int turn) {
    if (box.text == "inner") return IDOK;
    if (turn == 0) PostMessageA(window, WM_USER + 5, 0, 0);
    return 0;  // the outer box is never answered: WM_QUIT ends its loop
  });
  EXPECT_EQ(MessageBoxA(nullptr, "outer", "main", MB_OK | MB_ICONWARNING), IDOK);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(t::MessageBoxRecords().size(), 2u);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // left for the outer loop
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  EXPECT_EQ(msg.wParam, WPARAM(3));
}

TEST_F(MessageBoxTest, ButtonSetsAndBadFlags) {
  t::AnswerMessageBoxesWith(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "?", "main", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "bad", "main", 0x0F), 0);
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(uintptr_t(0x4440)), "bad owner", "main", MB_OK), 0);
  EXPECT_EQ(t::MessageBoxRecords().size(), 1u);
}

}  // namespace
