// The one way a failure reaches the user: a message box, and for a fatal one the close.
#include <cstring>

#include "program_state.h"
#include "shell.h"
#include "testing.h"
#include "text.h"

namespace app::state {
// Once this is true, ReportError shows no further box of any kind, so one failure does not bring
// up a chain of messages.
bool fatalReported = false;
}  // namespace app::state

namespace {

// Returns a string literal, so the caller has nothing to free. The cast to unsigned matters:
// failure codes have the top bit set and are negative as HRESULT, while the case labels are
// unsigned.
const char* MessageFor(HRESULT code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x82000001u:
      return "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
             "correctly installed on your\nsystem.  Also make sure that this program\nwas compiled with header "
             "files that match\nthe installed DirectX DLLs.";
    case 0x82000003u: return "Could not find any compatible Direct3D\ndevices.";
    case 0x82000004u:
      return "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change "
             "your desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
    case 0x82000005u: return "No hardware-accelerated Direct3D devices\nwere found.";
    case 0x82000006u:
      return "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
    case 0x82000007u:
      return "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 while the app is "
             "running to see a\nlist of available devices and modes.";
    case 0x82000008u:
      return "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
             "settings.\nPress F2 while the app is running to see a\nlist of available devices and modes.";
    case 0x82000009u:
      return "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator "
             "with the current desktop display\nsettings.\nPress F2 while the app is running to see a\nlist "
             "of available devices and modes.";
    case 0x8200000Au:
      return "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
    case 0x8200000Bu:
    // 0x80070002 is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), so a plain missing file reads the
    // same as the program's own media code. InitDevice treats the two alike as well.
    case 0x80070002u: return "Could not load required media.";
    case 0x8200000Cu: return "Could not reset the Direct3D device.";
    case 0x8200000Du:
      return "Warning: Nothing will be rendered.\nThe reference rendering device was selected, but your\ncomputer "
             "only has a reduced-functionality reference device\ninstalled.  Install the DirectX SDK to get "
             "the full\nreference device.\n";
    case 0x8007000Eu: return "Not enough memory.";
    // This is D3DERR_OUTOFVIDEOMEMORY, the one code that KeepVideoMemoryOrResetFailed lets
    // through, so the user sees this text and not the general reset failure.
    case 0x8876017Cu: return "Not enough video memory.";
    // Codes without a text of their own, such as a plain E_FAIL, end here, so the result is never
    // null.
    default:
      return "Generic application error. Enable\ndebug output for detailed information.";
  }
}

constexpr const char kFatalSentence[] = "\n\nThis sample will now exit.";
constexpr const char kReferenceSentence[] =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D "
    "feature set, but runs very slowly.";

}  // namespace

// Hands the code back unchanged, so a caller can report and return in one statement. After a fatal
// report with a window, the close sequence has normally run by the time this returns, and callers
// must test closed or device before touching either.
HRESULT CAppShell::ReportError(HRESULT code, ReportKind kind) {
  if (app::state::fatalReported) return code;

  // Must hold the longest message plus the longer of the two added sentences, since lstrcatA does
  // not check the size.
  char text[512];
  CopyText(text, MessageFor(code), sizeof(text));
  if (kind == REPORT_FATAL) {
    // Set before the box: a report raised again from inside its modal loop, or from the close
    // it triggers, stays silent.
    app::state::fatalReported = true;
    lstrcatA(text, kFatalSentence);
    // The box has no owner window, so the main window stays enabled and can receive messages while
    // the box is open.
    MessageBoxA(nullptr, text, windowTitle, MB_ICONERROR);
    // SendMessageA waits for the close to finish. Before the window exists, as when Direct3D
    // cannot be created, the box is all that happens.
    if (window) SendMessageA(window, WM_CLOSE, 0, 0);
  } else {
    // Warnings leave fatalReported alone, so they can be shown repeatedly and a later fatal report
    // still appears.
    if (kind == REPORT_SWITCHING_TO_REF) lstrcatA(text, kReferenceSentence);
    MessageBoxA(nullptr, text, windowTitle, MB_ICONWARNING);
  }
  return code;
}

namespace app::testing {

// Call this before constructing a shell: the constructor's SetPaused(true) has to take the count
// from 0 to 1. currentShell is left as it is.
void ResetProgramState() {
  app::state::pauseCount = 0;
  app::state::fatalReported = false;
  app::state::lastStatsTime = 0.0f;
  app::state::framesSinceStats = 0;
}

}  // namespace app::testing
