// The shell over the real window layer and Direct3D runtime: start-up, frames, failures, the
// reference fallback, mode changes, messages and the close sequence.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d3d9/testing.h"
#include "shell_app.h"
#include "testing.h"
#include "timer.h"
#include "win32/testing.h"

namespace util::testing {
// Both declarations must keep the same parameters as their definitions, or the link fails.
void ResetAppTimerState();
// Passing nullptr puts the normal allocator back. The fixture does not do this in SetUp or
// TearDown, so a test that installs an allocator has to remove it itself.
void SetGrowArrayAllocator(void* (*allocator)(size_t));
}

namespace {

using Hooks = std::vector<std::string>;
using win32::testing::MessageBoxRecords;

// Follows the error text in reports that end the program. The tests compare whole box texts, so
// the line breaks count too.
const char kFatal[] = "\n\nThis sample will now exit.";
// Follows the error text in the warning shown before the shell retries on the reference device.
const char kRef[] =
    "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D "
    "feature set, but runs very slowly.";
// The expected text for E_FAIL out of a start-up hook. The same code from a reset after start-up
// gives "Could not reset the Direct3D device." instead.
const char kGeneric[] = "Generic application error. Enable\ndebug output for detailed information.";

// The hooks without the repaints that a paused window gets while a dialog or a drag is up.
Hooks WithoutPaints(const Hooks& hooks) {
  // Only "DrawFrame" is dropped and the order of the rest is kept. A comparison through this
  // helper therefore cannot notice a missing or an extra drawing; tests that care about drawing
  // compare app.hooks directly.
  Hooks out;
  for (const auto& h : hooks)
    if (h != "DrawFrame") out.push_back(h);
  return out;
}

// True when WM_QUIT is waiting in the queue (the close sequence posted it); takes it out.
bool TakeQuit() {
  // Messages ahead of WM_QUIT are dispatched, not discarded, so this call can run the window
  // procedure and add hooks. Check the recorded hooks before calling it. An empty queue gives
  // false.
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return true;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return false;
}

// A fresh program state and the fake clock, before the fixture's shell is constructed.
struct FreshProgram {
  // C++ constructs base classes before members, so this constructor runs before ShellTest's app
  // member is built. SetUp would be too late for that, because it runs once the whole fixture
  // exists.
  FreshProgram() {
    app::testing::ResetProgramState();
    util::testing::ResetAppTimerState();
    // With these settings a counter step of 16 is measured as 0.016 seconds, so the AdvanceCounter
    // arguments in the tests read as milliseconds.
    win32::testing::UseFakeClocks(true, 1000);
    win32::testing::SetCounter(100'000);
  }
};

class ShellTest : public ::testing::Test, private FreshProgram {
 protected:
  // Every message box is answered with IDOK by default, so an unexpected report is recorded and
  // cannot hold up the run. A test that must look at the program while a box is up installs its
  // own answerer.
  void SetUp() override {
    d3d9::testing::ResetTestingState();
    win32::testing::AnswerMessageBoxesWith(IDOK);
    win32::testing::ClearMessageBoxRecords();
  }
  // The close comes first, while the box answerer is still installed, because closing can itself
  // show a report. A shell that the test has already closed has a null window and is skipped.
  // TakeQuit then removes the WM_QUIT that the close posted, which would otherwise end the next
  // test's message loop.
  void TearDown() override {
    if (app.window) SendMessageA(app.window, WM_CLOSE, 0, 0);
    TakeQuit();
    d3d9::testing::ResetTestingState();
    win32::testing::ClearMessageBoxAnswerer();
    win32::testing::ClearDialogAnswerer();
    win32::testing::RestoreClocks();
    util::testing::ResetAppTimerState();
    app::testing::ResetProgramState();
  }

  // Start-up with a hardware device on offer (drawn by the reference rasteriser underneath).
  HRESULT StartWithHal(CTestApp& shell) {
    // Only the device type differs from the reference caps, so the hardware device offers the same
    // features. What the tests see on it then depends on the shell's handling of the type, not on
    // missing capabilities.
    D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
    caps.DeviceType = D3DDEVTYPE_HAL;
    d3d9::testing::SetHalCaps(&caps);
    return shell.CreateShell(GetModuleHandleA(nullptr));
  }
  HRESULT StartWithHal() { return StartWithHal(app); }

  // Points the fullscreen half at the reference device, so that a toggle changes device type.
  bool FullscreenHalfOnReference() {
    // Changes only the device type and the combo of the fullscreen half; its adapter and display
    // mode stay as enumerated. Both pointers refer to entries of the enumeration's lists. The
    // result is false when there is no reference entry or it has no fullscreen combo, so callers
    // assert it before they toggle.
    DeviceTypeEntry* ref = nullptr;
    for (UINT i = 0; i < app.settings.windowedAdapter->deviceTypes->Count(); ++i) {
      DeviceTypeEntry* type = DeviceTypeAt(app.settings.windowedAdapter->deviceTypes, i);
      if (type->devType == D3DDEVTYPE_REF) ref = type;
    }
    if (!ref) return false;
    for (UINT i = 0; i < ref->combos->Count(); ++i) {
      FormatCombo* combo = ComboAt(ref->combos, i);
      if (!combo->isWindowed) {
        app.settings.fullscreenDeviceType = ref;
        app.settings.fullscreenCombo = combo;
        return true;
      }
    }
    return false;
  }

  // Tests that start several shells leave this one unstarted and build a local one for each case,
  // after ResetProgramState.
  CTestApp app;
};

// Follows one shell from start-up through a drawn frame and an idle frame to the exit command, and
// checks the hook order at each stage.
TEST_F(ShellTest, WholeRunHookOrder) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_TRUE(app.active);
  ASSERT_NE(app.device, nullptr);
  ASSERT_NE(app.window, nullptr);
  // InitScene comes before the device exists. The device hooks then run as a pair: create once per
  // device, reset once per device or per change of parameters.
  EXPECT_EQ(app.hooks, (Hooks{"InitScene", "CreateDeviceResources", "ResetDeviceResources"}));
  EXPECT_TRUE(app.windowed);
  // The back buffer has the client size: the creation size, below the menu bar when the
  // program's menu resource is linked in.
  RECT client;
  GetClientRect(app.window, &client);
  EXPECT_EQ(client.right, 200);
  // Without a menu the height is not pinned to 150, but the back buffer still has to match
  // whatever the client area is.
  if (GetMenu(app.window)) {
    EXPECT_EQ(client.bottom, 150);
  }
  EXPECT_EQ(app.backBufferDesc.Width, static_cast<UINT>(client.right));
  EXPECT_EQ(app.backBufferDesc.Height, static_cast<UINT>(client.bottom));
  EXPECT_EQ(app.presentParams.EnableAutoDepthStencil, TRUE);
  // CTestApp asks for a depth buffer in its constructor, which is why the automatic depth stencil
  // and its discard flag are expected here.
  EXPECT_EQ(app.presentParams.Flags, static_cast<DWORD>(D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
  // Direct3D 9 requires a refresh rate of zero for a windowed swap chain.
  EXPECT_EQ(app.presentParams.FullScreen_RefreshRateInHz, 0u);
  // The test sets up no hardware device itself, so either kind is accepted as long as the
  // statistics text agrees with the settings.
  EXPECT_EQ(std::string(app.deviceStats).substr(0, 3), app.settings.DevType() == D3DDEVTYPE_REF ? "REF" : "HAL");
  EXPECT_TRUE(MessageBoxRecords().empty());

  app.hooks.clear();
  // A frame is drawn only if time has passed. The 16 counts here become the 0.016 seconds checked
  // below, and the second call without an advance must add no hooks.
  win32::testing::AdvanceCounter(16);
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
  EXPECT_EQ(app.hooks, (Hooks{"StepFrame", "DrawFrame"}));
  EXPECT_FLOAT_EQ(app.elapsedTime, 0.016f);
  EXPECT_NE(app.frameStats[0], '\0');
  // No time has passed: no step, no drawing.
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
  EXPECT_EQ(app.hooks, (Hooks{"StepFrame", "DrawFrame"}));

  app.hooks.clear();
  // The handle is copied because app.window becomes null while the message is being handled.
  HWND window = app.window;
  SendMessageA(window, WM_COMMAND, 40006, 0);
  // The teardown mirrors the start-up in reverse: reset resources go first, then created ones,
  // then the scene.
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_EQ(app.window, nullptr);
  EXPECT_EQ(app.device, nullptr);
  EXPECT_EQ(app.direct3d, nullptr);
  EXPECT_EQ(app.RunLoop(), 0);  // WM_QUIT is waiting
}

TEST_F(ShellTest, AFrameWhoseHookClosesTheProgramTouchesNoReleasedDevice) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  // Set after start-up, so the close arrives from inside the first frame's DrawFrame.
  app.closeWhileDrawing = true;
  app.hooks.clear();
  win32::testing::AdvanceCounter(16);
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
  // CTestApp::DrawFrame sends WM_CLOSE before it records its own name, and SendMessage returns
  // only when the close is finished. That is why "DrawFrame" stands after the teardown hooks. When
  // control comes back to RenderOneFrame the device is already null, yet the frame must still
  // return S_OK.
  EXPECT_EQ(app.hooks, (Hooks{"StepFrame", "LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene",
                              "DrawFrame"}));
  EXPECT_EQ(app.device, nullptr);
  EXPECT_TRUE(TakeQuit());
}

TEST_F(ShellTest, EachStartUpFailureShowsOneBoxAndSkipsTheLoop) {
  struct Case {
    const char* name;
    const char* hook;  // null: refuse every device in AcceptDevice
    HRESULT code;
    std::string text;
    Hooks hooks;
  };
  // The expected cleanup depends on how far the start-up got. DestroyDeviceResources runs once
  // CreateDeviceResources was tried, even if it failed, and LoseDeviceResources runs only once
  // ResetDeviceResources was tried. ShutdownScene runs in each case, even where InitScene was
  // never reached.
  const Case cases[] = {
      {"no devices", nullptr, NoCompatibleDevices, "Could not find any compatible Direct3D\ndevices.",
       {"ShutdownScene"}},
      {"scene", "InitScene", E_OUTOFMEMORY, "Not enough memory.", {"InitScene", "ShutdownScene"}},
      {"create", "CreateDeviceResources", MediaNotFound, "Could not load required media.",
       {"InitScene", "CreateDeviceResources", "DestroyDeviceResources", "ShutdownScene"}},
      {"reset", "ResetDeviceResources", E_FAIL, kGeneric,
       {"InitScene", "CreateDeviceResources", "ResetDeviceResources", "LoseDeviceResources",
        "DestroyDeviceResources", "ShutdownScene"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own shell, so the program-wide state and the recorded boxes of the
    // previous case have to go first.
    app::testing::ResetProgramState();
    win32::testing::ClearMessageBoxRecords();
    CTestApp failing;
    // Hook takes one scripted result per call. The second code is used only if the hook runs again
    // on the reference device; otherwise it stays in the script unused.
    if (c.hook) {
      // On a hardware device a non-media failure would switch to the reference device first;
      // fail there too so that the case ends the same way on every machine.
      failing.script[c.hook] = {c.code, c.code};
    } else {
      failing.refuseEverything = true;
    }
    EXPECT_EQ(failing.CreateShell(GetModuleHandleA(nullptr)), c.code);
    auto boxes = MessageBoxRecords();
    ASSERT_FALSE(boxes.empty());
    // The fatal report is the last box. On a machine with a hardware device the fallback warning
    // may stand before it, so the first box cannot be relied on.
    EXPECT_EQ(boxes.back().text, c.text + kFatal);
    EXPECT_EQ(boxes.back().type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes.back().caption, "main");
    size_t warnings = 0;
    // The comparison adds 1 for a warning box and 0 for another, so boxes.size() - warnings is the
    // number of fatal reports and must be exactly one.
    for (const auto& box : boxes) warnings += box.type == static_cast<UINT>(MB_ICONWARNING);
    EXPECT_EQ(boxes.size() - warnings, 1u);
    Hooks hooks;
    // Drop the hardware attempt's hooks, if there was one, before the reference one.
    if (warnings == 1) {
      // Finds the last CreateDeviceResources, where the reference attempt starts. For the "reset"
      // case with a fallback the hooks are InitScene (0), create, reset, lose, destroy (1 to 4),
      // then create, reset, lose, destroy, shutdown (5 to 9). The index becomes 5, and InitScene
      // plus entries 5 to 9 give the six expected hooks.
      size_t second = 0;
      for (size_t i = 1; i < failing.hooks.size(); ++i)
        if (failing.hooks[i] == "CreateDeviceResources") second = i;
      hooks.push_back("InitScene");
      hooks.insert(hooks.end(), failing.hooks.begin() + static_cast<long>(second), failing.hooks.end());
    } else {
      hooks = failing.hooks;
    }
    EXPECT_EQ(hooks, c.hooks);
    EXPECT_EQ(failing.window, nullptr);
    EXPECT_EQ(failing.direct3d, nullptr);
    EXPECT_EQ(failing.device, nullptr);
    // The check also removes the message, so that the next case starts with no WM_QUIT waiting.
    EXPECT_TRUE(TakeQuit());  // the loop would end at once
  }
}

TEST_F(ShellTest, EnumerationFailureBeforeTheWindowRunsNoHook) {
  // The lambda captures nothing, which lets it convert to the plain function pointer that the
  // setter takes.
  util::testing::SetGrowArrayAllocator([](size_t) -> void* { return nullptr; });
  const HRESULT hr = app.CreateShell(GetModuleHandleA(nullptr));
  // The allocator is put back before the first assertion, because a failed ASSERT leaves the test
  // at once and later tests would then run without memory.
  util::testing::SetGrowArrayAllocator(nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("Not enough memory.") + kFatal);
  // Not even ShutdownScene runs here, unlike the "no devices" start-up case, where enumeration
  // finishes but offers nothing usable.
  EXPECT_TRUE(app.hooks.empty());
  EXPECT_EQ(app.window, nullptr);
  EXPECT_EQ(app.direct3d, nullptr);
  EXPECT_FALSE(TakeQuit());  // no window, no close sequence: the entry point just returns
}

TEST_F(ShellTest, HardwareFailureFallsBackToTheReferenceDeviceOnce) {
  // Only one failure is scripted. The hardware device uses it up, and the same hook on the
  // reference device then returns S_OK.
  app.script["ResetDeviceResources"] = {E_FAIL};
  ASSERT_EQ(StartWithHal(), S_OK);
  // The fallback replaces the device only: InitScene is not repeated and ShutdownScene does not
  // run between the two attempts.
  EXPECT_EQ(app.hooks, (Hooks{"InitScene", "CreateDeviceResources", "ResetDeviceResources", "LoseDeviceResources",
                              "DestroyDeviceResources", "CreateDeviceResources", "ResetDeviceResources"}));
  EXPECT_EQ(app.createdOn, (std::vector<D3DDEVTYPE>{D3DDEVTYPE_HAL, D3DDEVTYPE_REF}));
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string(kGeneric) + kRef);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  // Both flags are checked because app.windowed tells the shell's present state, while
  // settings.isWindowed selects which half of the settings is current. The fallback must leave
  // them in agreement.
  EXPECT_TRUE(app.windowed);
  EXPECT_TRUE(app.settings.isWindowed);
  EXPECT_EQ(app.settings.DevType(), D3DDEVTYPE_REF);
  EXPECT_NE(app.device, nullptr);
  // A reference device never names the adapter.
  EXPECT_EQ(std::string(app.deviceStats).substr(0, 4), "REF ");
  EXPECT_EQ(std::string(app.deviceStats).find(':'), std::string::npos);
}

TEST_F(ShellTest, NullReferenceCapsWarnAndGoOn) {
  D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
  caps.DeviceType = D3DDEVTYPE_HAL;
  // The flag is added to the existing bits, so the device still passes enumeration like the
  // ordinary hardware device and differs in this bit alone.
  caps.PrimitiveMiscCaps |= D3DPMISCCAPS_NULLREFERENCE;
  d3d9::testing::SetHalCaps(&caps);
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  // The prefix has exactly 34 characters. The rest of the text is left open apart from the closing
  // line break, which also shows that the exit sentence was not appended.
  EXPECT_EQ(boxes[0].text.substr(0, 34), "Warning: Nothing will be rendered.");
  EXPECT_EQ(boxes[0].text.back(), '\n');
  EXPECT_NE(app.device, nullptr);
  EXPECT_EQ(app.settings.DevType(), D3DDEVTYPE_HAL);
  EXPECT_TRUE(app.active);
}

TEST_F(ShellTest, NoSecondFallbackOnTheReferenceDevice) {
  // One failure for each device. The second one, on the reference device, has nothing left to fall
  // back to and becomes the result of CreateShell.
  app.script["ResetDeviceResources"] = {E_FAIL, E_FAIL};
  EXPECT_EQ(StartWithHal(), E_FAIL);
  EXPECT_EQ(app.createdOn, (std::vector<D3DDEVTYPE>{D3DDEVTYPE_HAL, D3DDEVTYPE_REF}));
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 2u);  // the warning, then the start-up's fatal report
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(boxes[1].text, std::string(kGeneric) + kFatal);
  EXPECT_EQ(app.device, nullptr);
  // These flags tell the shell which release hooks are still due, so both have to be false once
  // the failed start-up has been cleaned up.
  EXPECT_FALSE(app.resourcesCreated || app.resourcesReset);
  EXPECT_TRUE(TakeQuit());
}

TEST_F(ShellTest, NoFallbackForMissingMedia) {
  // The cast gives both elements the type HRESULT, which the braced list needs for its element
  // type to be deduced.
  for (HRESULT media : {static_cast<HRESULT>(MediaNotFound), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}) {
    SCOPED_TRACE(media);
    win32::testing::ClearMessageBoxRecords();
    app::testing::ResetProgramState();
    CTestApp local;
    local.script["CreateDeviceResources"] = {media};
    EXPECT_EQ(StartWithHal(local), media);
    // A single entry proves that the reference device was not tried. A generic failure on the same
    // hardware device would have added D3DDEVTYPE_REF, as in the fallback tests above.
    EXPECT_EQ(local.createdOn, (std::vector<D3DDEVTYPE>{D3DDEVTYPE_HAL}));
    auto boxes = MessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);  // no warning: the fatal report only
    EXPECT_EQ(boxes[0].text, std::string("Could not load required media.") + kFatal);
    EXPECT_EQ(local.hooks, (Hooks{"InitScene", "CreateDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
    EXPECT_EQ(local.device, nullptr);
    EXPECT_TRUE(TakeQuit());
  }
}

TEST_F(ShellTest, FatalReleaseDuringADeviceChangeStopsTheChange) {
  ASSERT_EQ(StartWithHal(), S_OK);
  ASSERT_EQ(app.settings.DevType(), D3DDEVTYPE_HAL);
  // The fullscreen half names the reference device: the toggle releases and re-creates.
  ASSERT_TRUE(FullscreenHalfOnReference());

  // Something of the scene still holds the device when it is released.
  IDirect3DDevice9* held = app.device;
  // The additional reference keeps the count above zero after the shell's own release, which is
  // what the shell reports as fatal.
  held->AddRef();
  app.hooks.clear();
  HWND window = app.window;
  // createdOn grows by one with each CreateDeviceResources call, so an unchanged size shows that
  // the toggle did not go on to a new device.
  const size_t created = app.createdOn.size();
  EXPECT_EQ(SendMessageA(window, WM_COMMAND, 40003, 0), 0);

  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_EQ(app.createdOn.size(), created);  // no new device after the close
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            std::string("A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned "
                        "up).") + kFatal);
  EXPECT_EQ(app.device, nullptr);
  EXPECT_EQ(app.direct3d, nullptr);
  EXPECT_EQ(app.window, nullptr);
  EXPECT_TRUE(TakeQuit());
  // The test's reference must be the last one. A result of 1 would mean that the shell never gave
  // its reference back, and a second release by the shell would have destroyed the device before
  // this call.
  EXPECT_EQ(held->Release(), 0u);  // released exactly once by the shell
}

TEST_F(ShellTest, ToggleToAnotherDeviceTypeRecreatesTheDevice) {
  ASSERT_EQ(StartWithHal(), S_OK);
  ASSERT_TRUE(FullscreenHalfOnReference());
  // The start-up hooks are cleared so that the list holds the toggle alone. The two halves name
  // different device types, so a plain reset is not enough and the full destroy and create
  // sequence is expected.
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "CreateDeviceResources",
                              "ResetDeviceResources"}));
  EXPECT_EQ(app.createdOn.back(), D3DDEVTYPE_REF);
  EXPECT_FALSE(app.windowed);
  EXPECT_EQ(std::string(app.deviceStats).substr(0, 3), "REF");
  app.hooks.clear();
  // The windowed half was never changed and still names the hardware device, so toggling back has
  // to create a device again.
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "CreateDeviceResources",
                              "ResetDeviceResources"}));
  EXPECT_EQ(app.createdOn.back(), D3DDEVTYPE_HAL);
  EXPECT_TRUE(app.windowed);
  EXPECT_TRUE(MessageBoxRecords().empty());
}

TEST_F(ShellTest, FatalReleaseBeforeTheDialogsDeviceStopsTheChange) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  IDirect3DDevice9* held = app.device;
  held->AddRef();
  // The answerer confirms the dialog without changing a choice. OK still leads to a new device, so
  // the release of the old one finds the held reference.
  win32::testing::SetDialogAnswerer([](HWND dialog) { win32::testing::ClickDialogButton(dialog, IDOK); });
  app.hooks.clear();
  const size_t created = app.createdOn.size();
  SendMessageA(app.window, WM_COMMAND, 40002, 0);
  // The dialog pauses the shell, and a paused window may repaint at any time; those drawings are
  // filtered out to keep the comparison stable.
  EXPECT_EQ(WithoutPaints(app.hooks), (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_EQ(app.createdOn.size(), created);
  EXPECT_EQ(MessageBoxRecords().size(), 1u);
  EXPECT_EQ(app.window, nullptr);
  EXPECT_TRUE(TakeQuit());
  EXPECT_EQ(held->Release(), 0u);
}

TEST_F(ShellTest, LeakAtCloseIsReportedOnceAndClosesOnce) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  IDirect3DDevice9* held = app.device;
  held->AddRef();
  app.hooks.clear();
  // The leak is found while the close is already running. Its report is fatal and would normally
  // start a close, so the checks below make sure that the hooks, the box and WM_QUIT each come
  // only once.
  SendMessageA(app.window, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_EQ(MessageBoxRecords().size(), 1u);
  EXPECT_TRUE(TakeQuit());
  EXPECT_FALSE(TakeQuit());  // one WM_QUIT only
  EXPECT_EQ(held->Release(), 0u);
}

TEST_F(ShellTest, ToggleOnTheSameDeviceResetsAndComesBack) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  IDirect3DDevice9* before = app.device;
  const RECT bounds = app.windowBounds;
  const HMENU menu = GetMenu(app.window);
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  // Both halves use the same device here, so its resources are lost and reset but not destroyed,
  // and the device pointer stays the same.
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  EXPECT_EQ(app.device, before);
  EXPECT_FALSE(app.windowed);
  EXPECT_FALSE(app.settings.isWindowed);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(app.window, GWL_STYLE)) & (WS_POPUP | WS_SYSMENU),
            static_cast<DWORD>(WS_POPUP | WS_SYSMENU));
  // The menu is detached in fullscreen, not destroyed. savedMenu keeps its handle so that the
  // return to windowed mode can attach the same one.
  EXPECT_EQ(GetMenu(app.window), nullptr);
  EXPECT_EQ(app.savedMenu, menu);
  EXPECT_EQ(app.backBufferDesc.Width, app.settings.fullscreenDisplayMode.Width);
  EXPECT_EQ(app.presentParams.FullScreen_RefreshRateInHz, app.settings.fullscreenDisplayMode.RefreshRate);
  EXPECT_TRUE(app.active);
  // Fullscreen: no moving, sizing or Alt menu; the whole window is client area.
  EXPECT_EQ(SendMessageA(app.window, WM_SYSCOMMAND, SC_MOVE, 0), TRUE);
  EXPECT_EQ(SendMessageA(app.window, WM_SYSCOMMAND, SC_KEYMENU, 0), TRUE);
  EXPECT_EQ(SendMessageA(app.window, WM_NCHITTEST, 0, 0), HTCLIENT);
  EXPECT_EQ(SendMessageA(app.window, WM_SETCURSOR, reinterpret_cast<WPARAM>(app.window), HTCLIENT), TRUE);

  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  EXPECT_TRUE(app.windowed);
  EXPECT_EQ(GetMenu(app.window), menu);
  EXPECT_EQ(app.savedMenu, nullptr);
  RECT client;
  GetClientRect(app.window, &client);
  EXPECT_EQ(app.backBufferDesc.Width, static_cast<UINT>(client.right));
  EXPECT_EQ(app.backBufferDesc.Height, static_cast<UINT>(client.bottom));
  RECT now;
  GetWindowRect(app.window, &now);
  // Only the size is compared with the bounds from before the toggle; the position is not checked.
  EXPECT_EQ(now.right - now.left, bounds.right - bounds.left);
  EXPECT_EQ(now.bottom - now.top, bounds.bottom - bounds.top);
  EXPECT_TRUE(MessageBoxRecords().empty());
}

TEST_F(ShellTest, LostWindowedDeviceWaitsThenResetsWithTheDesktopFormat) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  // The loss is not visible to the shell until a call on the device reports it, so the next frame
  // still steps and draws before its Present fails.
  d3d9::testing::SetDeviceLost(app.device, true);
  app.hooks.clear();
  win32::testing::AdvanceCounter(16);
  EXPECT_EQ(app.RenderOneFrame(), S_OK);  // drawn; its Present finds the device lost
  EXPECT_EQ(app.hooks, (Hooks{"StepFrame", "DrawFrame"}));
  EXPECT_TRUE(app.deviceLost);
  app.hooks.clear();
  for (int i = 0; i < 3; ++i) {
    win32::testing::AdvanceCounter(100);
    EXPECT_EQ(app.RenderOneFrame(), S_OK);
  }
  // While the device stays lost, frames only poll it: no scene hook runs, although time has passed
  // and each call returns S_OK.
  EXPECT_TRUE(app.hooks.empty());

  // The desktop format may have changed meanwhile: the reset takes it again.
  app.presentParams.BackBufferFormat = D3DFMT_A8R8G8B8;
  // Both formats are deliberately spoiled. They can match the desktop again only if the reset
  // reads the adapter's current display mode.
  app.settings.windowedDisplayMode.Format = D3DFMT_UNKNOWN;
  d3d9::testing::SetDeviceLost(app.device, false);
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
  // The poll that finds the device usable again only resets it; stepping and drawing wait for a
  // later frame.
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  D3DDISPLAYMODE desktop{};
  app.direct3d->GetAdapterDisplayMode(0, &desktop);
  EXPECT_EQ(app.settings.windowedDisplayMode.Format, desktop.Format);
  EXPECT_EQ(app.presentParams.BackBufferFormat, desktop.Format);
  EXPECT_EQ(app.backBufferDesc.Format, desktop.Format);

  // The clock ran on while the device was lost: the next step sees the whole time.
  app.hooks.clear();
  win32::testing::AdvanceCounter(16);
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
  EXPECT_FALSE(app.deviceLost);
  EXPECT_EQ(app.hooks, (Hooks{"StepFrame", "DrawFrame"}));
  // Three polls of 100 counts and the 16 counts after the reset make 316 counts, or 0.316 seconds.
  // The polling frames must not read the step time, or it would be lost to this one.
  EXPECT_NEAR(app.elapsedTime, 0.316f, 0.001f);
}

// A resize, a maximise or the toggle while the device is lost keeps the new parameters and
// leaves the reset to the lost-device poll; nothing is fatal. The device may already be known
// lost (a Present said so) or not yet (the change itself is the first to hear of it).
TEST_F(ShellTest, ChangesWhileTheDeviceIsLostWaitForTheLostDevicePoll) {
  struct Case {
    const char* name;
    std::function<void(CTestApp&)> change;
    // Selects where the expected size comes from: the fullscreen display mode for the toggle, the
    // real client area for the other changes.
    bool toFullscreen;
  };
  const Case cases[] = {
      {"resize",
       [](CTestApp& a) {
         RECT frame;
         GetWindowRect(a.window, &frame);
         // Grows the window by 60 by 40. A plain size change waits for the end of the drag, so
         // WM_EXITSIZEMOVE has to follow before the shell acts on it.
         SetWindowPos(a.window, nullptr, 0, 0, frame.right - frame.left + 60, frame.bottom - frame.top + 40,
                      SWP_NOMOVE | SWP_NOZORDER);
         SendMessageA(a.window, WM_EXITSIZEMOVE, 0, 0);
       },
       false},
      {"maximise",
       [](CTestApp& a) {
         win32::testing::UserMaximize(a.window);
         win32::testing::PumpMessagesUntil([&] { return a.maximized; }, 2000);
       },
       false},
      {"Alt+Enter", [](CTestApp& a) { SendMessageA(a.window, WM_COMMAND, 40003, 0); }, true},
  };
  for (const Case& c : cases) {
    for (bool known : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (known ? ", known lost" : ", not yet known lost"));
      app::testing::ResetProgramState();
      win32::testing::ClearMessageBoxRecords();
      CTestApp local;
      ASSERT_EQ(StartWithHal(local), S_OK);
      IDirect3DDevice9* device = local.device;
      d3d9::testing::SetDeviceLost(device, true);
      // One frame lets Present report the loss, which sets deviceLost. Without it, the change
      // below is the first to run into the lost device.
      if (known) {
        win32::testing::AdvanceCounter(16);
        ASSERT_EQ(local.RenderOneFrame(), S_OK);
        ASSERT_TRUE(local.deviceLost);
      }
      local.hooks.clear();
      c.change(local);
      EXPECT_TRUE(MessageBoxRecords().empty());
      ASSERT_NE(local.window, nullptr);
      EXPECT_EQ(local.device, device);
      EXPECT_TRUE(local.deviceLost);
      // If the loss was known, the change leaves the device alone. If not, the resources are
      // released for a reset that then fails, so LoseDeviceResources has already run and
      // ResetDeviceResources has not.
      EXPECT_EQ(WithoutPaints(local.hooks), known ? Hooks{} : Hooks{"LoseDeviceResources"});
      UINT width = 0, height = 0;
      if (c.toFullscreen) {
        EXPECT_FALSE(local.windowed);
        EXPECT_EQ(local.presentParams.Windowed, FALSE);
        width = local.settings.fullscreenDisplayMode.Width;
        height = local.settings.fullscreenDisplayMode.Height;
      } else {
        RECT client;
        GetClientRect(local.window, &client);
        width = UINT(client.right);
        height = UINT(client.bottom);
        // Makes sure that the case really changed the size; otherwise the checks of the new
        // parameters would prove nothing.
        EXPECT_NE(width, local.backBufferDesc.Width);
      }
      // presentParams already holds the new size while backBufferDesc still describes the old
      // buffer. The two agree again only after the successful reset below.
      EXPECT_EQ(local.presentParams.BackBufferWidth, width);
      EXPECT_EQ(local.presentParams.BackBufferHeight, height);

      // Still lost: the poll waits. Then the cause goes and the poll resets with the new size.
      local.hooks.clear();
      win32::testing::AdvanceCounter(100);
      EXPECT_EQ(local.RenderOneFrame(), S_OK);
      EXPECT_TRUE(local.hooks.empty());
      d3d9::testing::SetDeviceLost(device, false);
      EXPECT_EQ(local.RenderOneFrame(), S_OK);
      // Across the change and the poll, LoseDeviceResources runs once in both variants. Where the
      // change has already called it, the poll must not release the resources a second time.
      EXPECT_EQ(local.hooks, known ? (Hooks{"LoseDeviceResources", "ResetDeviceResources"}) : Hooks{"ResetDeviceResources"});
      EXPECT_EQ(local.backBufferDesc.Width, width);
      EXPECT_EQ(local.backBufferDesc.Height, height);
      local.hooks.clear();
      win32::testing::AdvanceCounter(16);
      EXPECT_EQ(local.RenderOneFrame(), S_OK);
      EXPECT_FALSE(local.deviceLost);
      EXPECT_EQ(local.hooks, (Hooks{"StepFrame", "DrawFrame"}));
      EXPECT_TRUE(MessageBoxRecords().empty());
      // The local shell is closed and its WM_QUIT taken before it goes out of scope, so that the
      // next round starts with no window and an empty queue.
      SendMessageA(local.window, WM_CLOSE, 0, 0);
      TakeQuit();
    }
  }
}

TEST_F(ShellTest, AltEnterTowardAHalfNeverFilledIsIgnored) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  IDirect3DDevice9* device = app.device;
  const HMENU menu = GetMenu(app.window);
  // All three pointers of the fullscreen half are cleared, as if no fullscreen mode had been
  // found. The toggle must be refused before the flags, the menu or the device are touched.
  app.settings.fullscreenAdapter = nullptr;
  app.settings.fullscreenDeviceType = nullptr;
  app.settings.fullscreenCombo = nullptr;
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  EXPECT_TRUE(MessageBoxRecords().empty());
  ASSERT_NE(app.window, nullptr);
  EXPECT_TRUE(app.windowed);
  EXPECT_TRUE(app.settings.isWindowed);
  EXPECT_EQ(app.device, device);
  EXPECT_EQ(GetMenu(app.window), menu);
  EXPECT_TRUE(app.active);
  EXPECT_EQ(WithoutPaints(app.hooks), Hooks{});
  win32::testing::AdvanceCounter(16);
  // The refused toggle must also leave the shell able to draw.
  EXPECT_EQ(app.RenderOneFrame(), S_OK);
}

TEST_F(ShellTest, FailedToggleTowardFullscreenPutsTheWindowBackFirst) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  const HMENU menu = GetMenu(app.window);
  // Scripted after start-up, so that the failure hits the toggle's reset and not the start-up's
  // own ResetDeviceResources.
  app.script["ResetDeviceResources"] = {E_FAIL};
  // Seen from inside the box: the window is windowed again when the report shows.
  bool windowedAtReport = false;
  // Replaces the IDOK default from SetUp. The lambda runs while the toggle message is still being
  // handled, so it sees the state at the moment of the report and not the state after the close.
  win32::testing::SetMessageBoxAnswerer([&](const win32::testing::MessageBoxRecord&, int) {
    windowedAtReport = app.windowed && app.settings.isWindowed && GetMenu(app.window) == menu;
    return IDOK;
  });
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  EXPECT_TRUE(windowedAtReport);
  auto boxes = MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("Could not reset the Direct3D device.") + kFatal);
  // The failed reset is followed by a full release. There is no second ResetDeviceResources: the
  // window goes back to windowed mode for the report without resetting the device for it.
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources", "LoseDeviceResources",
                              "DestroyDeviceResources", "ShutdownScene"}));
  EXPECT_EQ(app.window, nullptr);
  EXPECT_TRUE(TakeQuit());
}

TEST_F(ShellTest, SizeMessagesPauseAndReset) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  HWND w = app.window;
  const RECT stale = {0, 0, 1, 1};  // makes the next size check see a change
  app.hooks.clear();

  // Minimise then restore: one pause, one resume, no reset (the size did not change).
  SendMessageA(w, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_FALSE(app.active);
  EXPECT_TRUE(app.minimized);
  SendMessageA(w, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_TRUE(app.active);
  EXPECT_FALSE(app.minimized);
  EXPECT_TRUE(app.hooks.empty());

  // Minimise then maximise: the pause is undone and the device reset to the client size.
  SendMessageA(w, WM_SIZE, SIZE_MINIMIZED, 0);
  // Spoiling the kept rectangle stands in for a real size change, since the window has not
  // actually grown.
  app.clientRect = stale;
  SendMessageA(w, WM_SIZE, SIZE_MAXIMIZED, 0);
  EXPECT_TRUE(app.active);
  EXPECT_TRUE(app.maximized);
  EXPECT_FALSE(app.minimized);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(app.presentParams.BackBufferWidth, static_cast<UINT>(client.right));
  EXPECT_EQ(app.backBufferDesc.Height, static_cast<UINT>(client.bottom));

  // Restore from maximised: a size change without a pause.
  app.hooks.clear();
  app.clientRect = stale;
  SendMessageA(w, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_FALSE(app.maximized);
  EXPECT_TRUE(app.active);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));

  // A plain restore (a frame being dragged) is left to the end of the drag.
  app.hooks.clear();
  // Entering the drag pauses the shell. WM_SIZE with SIZE_RESTORED then finds it neither minimised
  // nor maximised, so the reset has to wait for WM_EXITSIZEMOVE even though the rectangle differs.
  SendMessageA(w, WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_FALSE(app.active);
  app.clientRect = stale;
  SendMessageA(w, WM_SIZE, SIZE_RESTORED, 0);
  EXPECT_TRUE(app.hooks.empty());
  SendMessageA(w, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_TRUE(app.active);
  EXPECT_EQ(app.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  // A drag that ends at the old size resets nothing.
  app.hooks.clear();
  SendMessageA(w, WM_ENTERSIZEMOVE, 0, 0);
  SendMessageA(w, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_TRUE(app.hooks.empty());
  EXPECT_TRUE(app.active);
}

TEST_F(ShellTest, AResetThatFailsAfterAResizeIsFatal) {
  struct Case {
    HRESULT hookResult;
    std::string text;
  };
  // Out of video memory keeps its own text, while E_FAIL is reported as a failed reset.
  const Case cases[] = {{E_FAIL, "Could not reset the Direct3D device."},
                        {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app::testing::ResetProgramState();
    win32::testing::ClearMessageBoxRecords();
    CTestApp local;
    ASSERT_EQ(local.CreateShell(GetModuleHandleA(nullptr)), S_OK);
    // Set after the start-up so that the first reset succeeds. The stale rectangle below then
    // makes WM_EXITSIZEMOVE see a size change and run into this failure.
    local.script["ResetDeviceResources"] = {c.hookResult};
    local.hooks.clear();
    local.clientRect = RECT{0, 0, 1, 1};
    SendMessageA(local.window, WM_EXITSIZEMOVE, 0, 0);
    auto boxes = MessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text + kFatal);
    EXPECT_EQ(local.hooks, (Hooks{"LoseDeviceResources", "ResetDeviceResources", "LoseDeviceResources",
                                  "DestroyDeviceResources", "ShutdownScene"}));
    EXPECT_EQ(local.window, nullptr);
    EXPECT_TRUE(TakeQuit());
  }
}

TEST_F(ShellTest, DraggingTheFrameResetsOnceWithTheNewSize) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  HWND w = app.window;
  app.hooks.clear();
  // Two resizes in a row with one expected reset: the intermediate 260 by 180 must not reach the
  // device, only the final 300 by 220.
  win32::testing::UserResizeClient(w, 260, 180);
  win32::testing::UserResizeClient(w, 300, 220);
  // The wait includes resourcesReset and active, so it ends only when the reset is complete and
  // the pause of the drag is over, not as soon as the width changes.
  ASSERT_TRUE(win32::testing::PumpMessagesUntil([&] { return app.resourcesReset && app.active && app.backBufferDesc.Width == 300; }, 3000));
  // Paints while the drag pauses the shell redraw the last frame; the device is reset once.
  EXPECT_EQ(WithoutPaints(app.hooks), (Hooks{"LoseDeviceResources", "ResetDeviceResources"}));
  EXPECT_EQ(app.backBufferDesc.Width, 300u);
  EXPECT_EQ(app.backBufferDesc.Height, 220u);

  // Moving without resizing refreshes the kept rectangle and resets nothing.
  app.hooks.clear();
  win32::testing::UserMove(w, 60, 70);
  ASSERT_TRUE(win32::testing::PumpMessagesUntil([&] { return app.windowBounds.left == 60 && app.active; }, 3000));
  EXPECT_EQ(WithoutPaints(app.hooks), Hooks{});
}

TEST_F(ShellTest, MessageTableRows) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  HWND w = app.window;

  // Starts as zeros, so the minimum of 100 in both directions can only have been filled in while
  // the message was handled.
  MINMAXINFO info{};
  SendMessageA(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 100);
  EXPECT_EQ(info.ptMinTrackSize.y, 100);
  EXPECT_EQ(SendMessageA(w, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageA(w, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), TRUE);
  EXPECT_NE(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(0, 0)), HTCLIENT);  // windowed: the frame counts

  // The menu loop pauses the clock; closing it resumes with no jump in application time.
  win32::testing::AdvanceCounter(10);
  app.RenderOneFrame();
  const float before = AppTimer(GetAppTime);
  SendMessageA(w, WM_ENTERMENULOOP, 0, 0);
  EXPECT_FALSE(app.active);
  // If the menu loop did not stop the application clock, these 3000 counts would show up as a jump
  // of 3 seconds, far beyond the tolerance below.
  win32::testing::AdvanceCounter(3000);
  SendMessageA(w, WM_EXITMENULOOP, 0, 0);
  EXPECT_TRUE(app.active);
  EXPECT_NEAR(AppTimer(GetAppTime), before, 0.0005f);

  // The real File menu does the same.
  ASSERT_TRUE(win32::testing::OpenMenu(w, 0));
  // The result of the wait is not checked here; the expectation that follows fails if the time ran
  // out.
  win32::testing::PumpMessagesUntil([&] { return !app.active; }, 1000);
  EXPECT_FALSE(app.active);
  win32::testing::CloseMenus(w);
  win32::testing::PumpMessagesUntil([&] { return app.active; }, 1000);
  EXPECT_TRUE(app.active);

  // While paused and windowed, WM_PAINT draws the last frame again; while active it does not.
  app.hooks.clear();
  SendMessageA(w, WM_PAINT, 0, 0);
  EXPECT_TRUE(app.hooks.empty());
  SendMessageA(w, WM_ENTERMENULOOP, 0, 0);
  SendMessageA(w, WM_PAINT, 0, 0);
  EXPECT_EQ(app.hooks, (Hooks{"DrawFrame"}));
  // Pretends that the device resources are not ready. The paint must then skip the drawing, so the
  // list still holds the single entry of the paint before.
  app.resourcesReset = false;
  SendMessageA(w, WM_PAINT, 0, 0);
  EXPECT_EQ(app.hooks, (Hooks{"DrawFrame"}));
  // Put back before the shell resumes, because the resources are in fact still in place and the
  // flag has to say so for later resets and the close.
  app.resourcesReset = true;
  SendMessageA(w, WM_EXITMENULOOP, 0, 0);
}

// What the dialog shows for each list: the selected item's datum (0 when none).
struct DialogShows {
  bool windowed = true;
  // Keyed by the control id of the list. The datum is a number or a pointer depending on the list,
  // so the reader has to cast it to the matching type.
  std::map<int, DWORD_PTR> data;
};
DialogShows ReadDialog(HWND dialog) {
  DialogShows shown;
  shown.windowed = IsDlgButtonChecked(dialog, 1016) == BST_CHECKED;
  for (int id : {1000, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011}) {
    // CB_GETCURSEL gives a negative value when nothing is selected. It must not be passed on as an
    // index, so such a list is recorded as 0.
    const LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    shown.data[id] = index < 0 ? 0 : DWORD_PTR(SendDlgItemMessageA(dialog, id, CB_GETITEMDATA, WPARAM(index), 0));
  }
  return shown;
}

// Each choice the dialog offers, made in turn and confirmed with OK, is what the shell then
// creates its device with: the device type, the formats, the mode, multisampling, vertex
// processing and present interval the dialog showed.
TEST_F(ShellTest, WhatTheDialogShowsIsWhatTheShellCreates) {
  ASSERT_EQ(StartWithHal(), S_OK);
  int confirmed = 0;
  for (bool fullscreen : {false, true}) {
    for (int id : {1000, 1003, 1004, 1006, 1007, 1008, 1005, 1011, 1009, 1010}) {
      // The number of items is not known beforehand. The index runs on until PickComboItem fails,
      // and that round is cancelled and ends the list.
      for (int index = 0;; ++index) {
        SCOPED_TRACE((fullscreen ? "fullscreen, list " : "windowed, list ") + std::to_string(id) + ", item " +
                     std::to_string(index));
        bool picked = false;
        DialogShows shown;
        // The lambda runs inside the SendMessageA call below, while the dialog is up, so the local
        // variables it fills by reference are ready when that call returns.
        win32::testing::SetDialogAnswerer([&](HWND dialog) {
          // Opening the dialog takes a fullscreen shell back to windowed mode first, so each round
          // has to choose fullscreen again.
          if (fullscreen) {
            win32::testing::ClickDialogButton(dialog, 1018);
            // The condition is never true, so this pumps messages for the whole short limit and
            // lets the dialog react to the click before the next step.
            win32::testing::PumpMessagesUntil([] { return false; }, 5);
          }
          picked = win32::testing::PickComboItem(dialog, id, index);
          win32::testing::PumpMessagesUntil([] { return false; }, 5);
          // Read after the pick has been processed, because one choice can change the contents and
          // selection of other lists. The shell is compared with what the dialog finally showed,
          // not just with the picked item.
          shown = ReadDialog(dialog);
          win32::testing::ClickDialogButton(dialog, picked ? IDOK : IDCANCEL);
        });
        SendMessageA(app.window, WM_COMMAND, 40002, 0);
        if (!picked) break;
        ++confirmed;
        ASSERT_NE(app.device, nullptr);
        ASSERT_TRUE(MessageBoxRecords().empty());
        const D3DPRESENT_PARAMETERS& pp = app.presentParams;
        EXPECT_EQ(app.windowed, shown.windowed);
        EXPECT_EQ(pp.Windowed, shown.windowed ? TRUE : FALSE);
        // The datum of this list is a pointer to the enumeration's own entry, which gives the
        // device type to compare.
        auto* type = reinterpret_cast<DeviceTypeEntry*>(shown.data[1000]);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(app.createdOn.back(), type->devType);
        EXPECT_EQ(app.settings.CurrentCombo()->adapterFormat, D3DFORMAT(shown.data[1003]));
        EXPECT_EQ(pp.BackBufferFormat, D3DFORMAT(shown.data[1007]));
        EXPECT_EQ(app.backBufferDesc.Format, D3DFORMAT(shown.data[1007]));
        EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFORMAT(shown.data[1008]));
        EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_TYPE(shown.data[1005]));
        EXPECT_EQ(pp.MultiSampleQuality, DWORD(shown.data[1011]));
        EXPECT_EQ(app.behaviourFlags, BehaviourFlagsOf(VertexProcessingType(shown.data[1009])));
        EXPECT_EQ(pp.PresentationInterval, UINT(shown.data[1010]));
        if (!shown.windowed) {
          // The datum of list 1004 packs the width in the low word and the height in the high
          // word. For example, 640 by 480 is 480 * 65536 + 640 = 31457920.
          EXPECT_EQ(pp.BackBufferWidth, LOWORD(DWORD(shown.data[1004])));
          EXPECT_EQ(pp.BackBufferHeight, HIWORD(DWORD(shown.data[1004])));
          EXPECT_EQ(pp.FullScreen_RefreshRateInHz, UINT(shown.data[1006]));
          EXPECT_EQ(app.settings.fullscreenDisplayMode.Format, D3DFORMAT(shown.data[1003]));
        }
        if (HasFatalFailure()) return;
      }
    }
  }
  // Guards against an empty pass: if no item could be picked, each list would end in its first
  // round and nothing would have been compared.
  EXPECT_GT(confirmed, 10);
}

TEST_F(ShellTest, SettingsDialogCancelChangesNothingAndOkRecreates) {
  ASSERT_EQ(app.CreateShell(GetModuleHandleA(nullptr)), S_OK);
  // A copy taken before the dialog opens; after the cancel, the current combo must still be the
  // same entry.
  const DeviceSettings before = app.settings;
  win32::testing::SetDialogAnswerer([](HWND dialog) { win32::testing::ClickDialogButton(dialog, IDCANCEL); });
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40002, 0);
  EXPECT_EQ(WithoutPaints(app.hooks), Hooks{});
  EXPECT_EQ(app.settings.CurrentCombo(), before.CurrentCombo());
  EXPECT_TRUE(app.active);

  // F2 while fullscreen goes windowed first; a cancel leaves it windowed.
  SendMessageA(app.window, WM_COMMAND, 40003, 0);
  ASSERT_FALSE(app.windowed);
  bool windowedUnderDialog = false;
  // Records the state while the dialog is up, since after the cancel it could no longer be told
  // whether the switch came before the dialog or after it.
  win32::testing::SetDialogAnswerer([&](HWND dialog) {
    windowedUnderDialog = app.windowed && GetMenu(app.window) != nullptr;
    win32::testing::ClickDialogButton(dialog, IDCANCEL);
  });
  SendMessageA(app.window, WM_COMMAND, 40002, 0);
  EXPECT_TRUE(windowedUnderDialog);
  EXPECT_TRUE(app.windowed);
  EXPECT_TRUE(app.active);

  win32::testing::SetDialogAnswerer([](HWND dialog) { win32::testing::ClickDialogButton(dialog, IDOK); });
  app.hooks.clear();
  SendMessageA(app.window, WM_COMMAND, 40002, 0);
  // OK with unchanged choices still destroys and creates the device, unlike a toggle on the same
  // device, which only resets it.
  EXPECT_EQ(WithoutPaints(app.hooks), (Hooks{"LoseDeviceResources", "DestroyDeviceResources", "CreateDeviceResources",
                              "ResetDeviceResources"}));
  EXPECT_NE(app.device, nullptr);
  EXPECT_TRUE(app.active);
  EXPECT_TRUE(MessageBoxRecords().empty());
}

}  // namespace
