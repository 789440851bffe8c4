// A small demo window under a real X server: the File menu, the exact client size, presenting,
// fullscreen and back, a user resize, and the keyboard as the X server sees it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/host.h"
#include "window_test_support.h"

using namespace win32test;
namespace t = win32::testing;

namespace {

// Key presses through the X server reach whichever window has its focus, so these tests run on
// an X server of their own: others running at the same time cannot take their keys, nor they
// press keys into others' windows.
class PrivateXServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    // The server picks a free display itself (others' tests start theirs at the same time) and
    // writes its number down the pipe once it takes connections.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int writeFd = dup(pipeFds[1]);  // without close-on-exec, for the server
      const std::string fd = std::to_string(writeFd);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    // However slow the machine, the server either writes its number or exits (closing the pipe).
    for (char c; pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(pipeFds[0]);
    if (pid_ > 0 && !number.empty()) {
      setenv("DISPLAY", (":" + number).c_str(), 1);
    } else if (pid_ > 0) {
      waitpid(pid_, nullptr, 0);  // it did not start: use the shared one
      pid_ = -1;
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  // Stays -1 when no server was started, and teardown then has nothing to stop.
  pid_t pid_ = -1;
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment and deletes it.
const auto* privateServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// Opens the demo window for each test and waits for its first paint. Teardown also runs after a
// skipped or failed setup, so it must cope with a window that was never made.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    // Has to be set before the window is created, or the messages sent during creation would not
    // be recorded.
    Recorder::Current() = &recorder;
    t::SetSizeMoveQuietTime(300);
    // Returning true means the message is dealt with and *result is the answer; false leaves it to
    // the normal processing.
    recorder.handler = [](HWND w, UINT m, WPARAM wp, LPARAM, LRESULT* result) {
      // The demo procedure: Exit closes the window and ends the loop.
      if (m == WM_COMMAND && LOWORD(wp) == 40006) {
        SendMessageA(w, WM_CLOSE, 0, 0);
        *result = 0;
        return true;
      }
      if (m == WM_DESTROY) PostQuitMessage(0);
      return false;
    };
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_PAINT) > 0; }, 5000));
  }
  void TearDown() override {
    // The test may have closed the window already, as the Exit test does.
    if (window && IsWindow(window)) DestroyWindow(window);
    MSG msg;
    // Empties the queue, including a WM_QUIT that destroying the window may have posted; left
    // there, it would end the next test's message loop at once.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    Recorder::Current() = nullptr;
  }
  SIZE Client() const {
    RECT r{};
    GetClientRect(window, &r);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    return SIZE{r.right, r.bottom};
  }
  Recorder recorder;
  HWND window = nullptr;
};

TEST_F(DesktopTest, DemoWindowWithTheFileMenuRunsUntilExit) {
  EXPECT_TRUE(t::MenuBarVisible(window));
  EXPECT_TRUE(t::HasFrame(window));
  EXPECT_EQ(Client().cx, 500);
  EXPECT_EQ(Client().cy, 375);
  std::vector<uint32_t> picture(500 * 375, 0xFF2040A0u);
  // The 2000 is the length of a row in bytes: 500 pixels of 4 bytes.
  ASSERT_TRUE(win32::host::PresentImage(window, picture.data(), 500, 375, 2000, nullptr, nullptr));
  std::vector<uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(win32::host::ReadClientImage(window, &pixels, &width, &height));
  // The middle pixel: row 187, column 250, which is index 93750. The mask drops the top byte, so
  // only the colour is compared.
  EXPECT_EQ(pixels[375 / 2 * 500 + 250] & 0xFFFFFF, 0x2040A0u);

  ASSERT_TRUE(t::ChooseMenuItem(window, 40006));
  MSG msg;
  // GetMessageA returns 0 for WM_QUIT and -1 for an error. Both end the loop, so the result is
  // checked after it.
  BOOL result;
  while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) DispatchMessageA(&msg);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.wParam, WPARAM(0));
  EXPECT_FALSE(IsWindow(window));
  // The command must arrive after the menu loop has ended, and closing must come before
  // destruction.
  EXPECT_EQ(recorder.Messages({WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND, WM_CLOSE, WM_DESTROY}),
            (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND, WM_CLOSE, WM_DESTROY}));
}

TEST_F(DesktopTest, FullscreenAndBackOnARealScreen) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  HMENU menu = GetMenu(window);
  SetWindowLongA(window, GWL_STYLE, LONG(WS_POPUP | WS_SYSMENU | WS_VISIBLE));
  // This only detaches the menu. The handle saved above stays valid and is attached again on the
  // way back.
  SetMenu(window, nullptr);
  Pump(300);
  RECT screen = t::ScreenGeometryOfWindow(window);
  EXPECT_TRUE(t::IsFullScreenWindow(window));
  EXPECT_EQ(Client().cx, screen.right - screen.left);
  EXPECT_EQ(Client().cy, screen.bottom - screen.top);
  SetWindowLongA(window, GWL_STYLE, style);
  SetMenu(window, menu);
  // With the style and menu restored first, the saved outer rectangle again leaves a client of
  // exactly 500 x 375.
  SetWindowPos(window, HWND_NOTOPMOST, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_SHOWWINDOW);
  Pump(300);
  EXPECT_TRUE(t::HasFrame(window));
  EXPECT_EQ(Client().cx, 500);
  EXPECT_EQ(Client().cy, 375);
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 0);
}

TEST_F(DesktopTest, UserResizeIsOneSizeMoveSession) {
  // Lets the window's own creation settle, so that its size changes are not mixed with the user's
  // below.
  Pump(600);
  recorder.log.clear();
  t::UserResizeClient(window, 540, 400);
  // The second resize follows without a pause and must join the first in one session instead of
  // opening another.
  t::UserResizeClient(window, 560, 410);
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_EXITSIZEMOVE) == 1; }, 3000));
  EXPECT_EQ(recorder.Count(WM_ENTERSIZEMOVE), 1);
  EXPECT_EQ(Client().cx, 560);
  EXPECT_EQ(Client().cy, 410);
}

TEST_F(DesktopTest, AsyncKeyStateReadsTheServersKeyboard) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  // The high bit, 0x8000, tells whether the key is down at this moment.
  EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
  ASSERT_EQ(std::system("xdotool keydown Left"), 0);
  Pump(50);
  EXPECT_NE(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
  ASSERT_EQ(std::system("xdotool keyup Left"), 0);
  Pump(50);
  EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
}

TEST_F(DesktopTest, KeysFromTheXServerBecomeAcceleratorCommands) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  // Commands must not act here: with the demo handler, the first 40006 would close the window that
  // the later cases still need.
  recorder.handler = nullptr;  // only record
  HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(113));
  ASSERT_NE(table, nullptr);
  // The X server's keyboard focus on our window (there is no window manager to give it).
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^main$' windowfocus --sync >/dev/null 2>&1"), 0);
  t::ProcessEvents(50);
  struct Case {
    const char* keys;
    int command;
  } cases[] = {{"F2", 40002}, {"alt+Return", 40003}, {"Escape", 40006}, {"alt+x", 40006}, {"Return", 0}, {"x", 0}};
  for (const Case& c : cases) {
    recorder.log.clear();
    ASSERT_EQ(std::system((std::string("xdotool key ") + c.keys).c_str()), 0);
    MSG msg;
    for (int turn = 0; turn < 100; ++turn) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A translated key has already sent its WM_COMMAND to the window, so it must not be
        // dispatched as a key as well.
        if (TranslateAcceleratorA(window, table, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      // Waits for the releases so that none spills into the next case. The "alt+" entries start
      // with 'a' and release two keys, the others one; with Alt held a release can arrive as
      // WM_SYSKEYUP, so both kinds count.
      if (recorder.Count(WM_KEYUP) + recorder.Count(WM_SYSKEYUP) >= (c.keys[0] == 'a' ? 2 : 1)) break;
      t::ProcessEvents(5);
    }
    auto commands = recorder.Of(WM_COMMAND);
    if (c.command) {
      ASSERT_EQ(commands.size(), 1u) << c.keys;
      EXPECT_EQ(LOWORD(commands[0].wParam), c.command) << c.keys;
    } else {
      EXPECT_TRUE(commands.empty()) << c.keys;
      // Shows that the key did reach the window, so the lack of a command is a real result and not
      // lost input.
      EXPECT_GE(recorder.Count(WM_KEYDOWN), 1) << c.keys;
    }
  }
  DestroyAcceleratorTable(table);
}

TEST_F(DesktopTest, ClickingTheMenuBarRunsTheMenuLoopAndEscClosesIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  recorder.handler = nullptr;
  RECT outer{};
  GetWindowRect(window, &outer);
  POINT client{0, 0};
  ClientToScreen(window, &client);
  const int menuHeight = GetSystemMetrics(SM_CYMENU);
  // "File" sits at the left end of the bar, just above the client area.
  const std::string click = "xdotool mousemove " + std::to_string(client.x + 14) + " " +
                            std::to_string(client.y - menuHeight / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_ENTERMENULOOP) == 1; }, 3000));
  EXPECT_EQ(recorder.Count(WM_EXITMENULOOP), 0);
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  ASSERT_TRUE(t::PumpMessagesUntil([&] { return recorder.Count(WM_EXITMENULOOP) == 1; }, 3000));
  // The condition never holds, so this pumps for the full time and gives any late message the
  // chance to show up before the zero counts are checked.
  t::PumpMessagesUntil([] { return false; }, 100);
  EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
  EXPECT_EQ(recorder.Count(WM_KEYDOWN), 0);  // the menu took the Esc, not the window
  (void)outer;
}

}  // namespace
