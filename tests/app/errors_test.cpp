// ReportError: texts, kinds, the fatal latch and the close it sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell.h"
#include "testing.h"
#include "win32/testing.h"

namespace {

using win32::testing::MessageBoxRecords;

// Calls ReportError on a bare CAppShell and reads the resulting message boxes back from a record
// list, so no user is needed. The fixture resets the program state, answers boxes with IDOK and
// empties the records; a test then compares the return value with the recorded text, caption,
// owner and icon. The silence that follows a fatal report belongs to the program, not to one
// shell, so the state has to be reset before another box can be expected. A small window whose
// procedure counts WM_CLOSE shows when a fatal report also closes the program.
const char kGeneric[] = "Generic application error. Enable\ndebug output for detailed information.";
const char kFatal[] = "\n\nThis sample will now exit.";
// Follows the table text when the kind is REPORT_SWITCHING_TO_REF, as kFatal does for
// REPORT_FATAL; tests join the parts to compare a whole box.
const char kRef[] =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D "
    "feature set, but runs very slowly.";

class ReportErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset must come first: a fatal report left over from an earlier test would silence the
    // boxes this one counts.
    app::testing::ResetProgramState();
    win32::testing::AnswerMessageBoxesWith(IDOK);
    win32::testing::ClearMessageBoxRecords();
    // MessageTable expects this title as the caption of the box.
    shell.windowTitle = "main";
  }
  void TearDown() override {
    win32::testing::ClearMessageBoxAnswerer();
    // Clears the fatal latch again, so that it does not reach later tests of other fixtures in the
    // same process.
    app::testing::ResetProgramState();
  }
  CAppShell shell;
};

// Uses REPORT_WARNING for each row because that kind adds no sentence, so the whole text can be
// compared, and sets no latch, so the next row still gets its box.
TEST_F(ReportErrorTest, MessageTable) {
  struct Row {
    HRESULT code;
    std::string text;
  };
  // Codes may share a text: both missing-file codes ask for media, and the last four rows fall to
  // the generic text. S_OK is one of them, so a success code shows a box too.
  const std::vector<Row> rows = {
      {NoDirect3D,
       "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
       "installed on your\nsystem.  Also make sure that this program\nwas compiled with header files that "
       "match\nthe installed DirectX DLLs."},
      {NoCompatibleDevices, "Could not find any compatible Direct3D\ndevices."},
      {NoWindowableDevices,
       "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
       "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample."},
      {NoHardwareDevices, "No hardware-accelerated Direct3D devices\nwere found."},
      {HalNotCompatible,
       "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator."},
      {NoWindowedHal,
       "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 while the app is running to "
       "see a\nlist of available devices and modes."},
      {NoDesktopHal,
       "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
       "settings.\nPress F2 while the app is running to see a\nlist of available devices and modes."},
      {NoHalThisMode,
       "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
       "the current desktop display\nsettings.\nPress F2 while the app is running to see a\nlist of available "
       "devices and modes."},
      {NonZeroRefCount,
       "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up)."},
      {MediaNotFound, "Could not load required media."},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "Could not load required media."},
      {ResetFailed, "Could not reset the Direct3D device."},
      {NullRefDevice,
       "Warning: Nothing will be rendered.\nThe reference rendering device was selected, but your\ncomputer only "
       "has a reduced-functionality reference device\ninstalled.  Install the DirectX SDK to get the "
       "full\nreference device.\n"},
      {E_OUTOFMEMORY, "Not enough memory."},
      {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory."},
      {D3DERR_NOTAVAILABLE, kGeneric},
      {E_FAIL, kGeneric},
      {S_OK, kGeneric},
      {static_cast<HRESULT>(0x82000002), kGeneric},
  };
  for (const Row& row : rows) {
    win32::testing::ClearMessageBoxRecords();
    EXPECT_EQ(shell.ReportError(row.code, REPORT_WARNING), row.code);
    auto boxes = MessageBoxRecords();
    // Stops here when the count is wrong, since the lines below index boxes[0]; the code is
    // printed in hex to tell which row failed.
    ASSERT_EQ(boxes.size(), 1u) << std::hex << row.code;
    EXPECT_EQ(boxes[0].text, row.text) << std::hex << row.code;
    EXPECT_EQ(boxes[0].caption, "main");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  }
}

// The fatal report comes last because it would silence the other two.
TEST_F(ReportErrorTest, KindsAddTheirSentenceAndIcon) {
  EXPECT_EQ(shell.ReportError(E_OUTOFMEMORY, REPORT_SWITCHING_TO_REF), E_OUTOFMEMORY);
  // A kind of 3 gets the plain text and the warning icon, with neither extra sentence.
  EXPECT_EQ(shell.ReportError(ResetFailed, static_cast<ReportKind>(3)), static_cast<HRESULT>(ResetFailed));
  EXPECT_EQ(shell.ReportError(NoDirect3D, REPORT_FATAL), static_cast<HRESULT>(NoDirect3D));
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, std::string("Not enough memory.") + kRef);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(boxes[1].text, "Could not reset the Direct3D device.");
  EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(boxes[2].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(boxes[2].text.substr(0, 30), "Could not initialize Direct3D.");
  // Compares the last 28 characters, the length of kFatal, so the suffix must end the text.
  EXPECT_EQ(boxes[2].text.substr(boxes[2].text.size() - std::strlen(kFatal)), kFatal);
}

// A window whose procedure counts WM_CLOSE, standing in for the main window.
int closes = 0;
// Swallows WM_CLOSE, which DefWindowProcA would answer by destroying the window; the handle stays
// valid for the later checks.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    ++closes;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ReportErrorTest, OneFatalBoxThenSilence) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = CountingProc;
  windowClass.lpszClassName = "ReportErrorTestWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "ReportErrorTestWindow", "t", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  closes = 0;

  // Before the window exists a fatal report sends nothing.
  EXPECT_EQ(shell.ReportError(ResetFailed, REPORT_FATAL), static_cast<HRESULT>(ResetFailed));
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(MessageBoxRecords().size(), 1u);

  // The report above has already set the latch; without this reset the next one would show no box
  // and send no close.
  app::testing::ResetProgramState();
  win32::testing::ClearMessageBoxRecords();
  shell.window = window;
  EXPECT_EQ(shell.ReportError(MediaNotFound, REPORT_FATAL), static_cast<HRESULT>(MediaNotFound));
  // The count is already 1 although the test pumps no messages: the close is delivered before
  // ReportError returns.
  EXPECT_EQ(closes, 1);
  // Silent afterwards, whatever the kind; each returns its own code.
  EXPECT_EQ(shell.ReportError(ResetFailed, REPORT_FATAL), static_cast<HRESULT>(ResetFailed));
  EXPECT_EQ(shell.ReportError(E_FAIL, REPORT_WARNING), E_FAIL);
  EXPECT_EQ(shell.ReportError(S_OK, REPORT_SWITCHING_TO_REF), S_OK);
  EXPECT_EQ(closes, 1);
  auto boxes = MessageBoxRecords();
  // One record for four reports: the three after the fatal one left none.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("Could not load required media.") + kFatal);

  // The latch outlives the shell object.
  CAppShell another;
  EXPECT_EQ(another.ReportError(E_FAIL, REPORT_WARNING), E_FAIL);
  EXPECT_EQ(MessageBoxRecords().size(), 1u);
  // The fixture's shell outlives this window, so its handle is cleared before the window is
  // destroyed.
  shell.window = nullptr;
  DestroyWindow(window);
}

}  // namespace
