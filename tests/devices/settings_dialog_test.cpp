// The settings dialog over a tree the test chooses, driven as the user does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enumeration.h"
#include "fake_direct3d.h"
#include "settings_dialog.h"
#include "win32/testing.h"

namespace {

using Items = std::vector<std::string>;
using win32::testing::ComboItems;
using win32::testing::ComboSelection;
using win32::testing::ControlEnabled;

D3DDISPLAYMODE Mode(UINT w, UINT h, UINT rate, D3DFORMAT f) { return D3DDISPLAYMODE{w, h, rate, f}; }

// Enumerates a fake adapter and prepares start-up settings that point into the resulting tree.
// Settings are therefore filled after Enumerate, and the tree has to stay in place while a test
// uses them.
class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = fake::Direct3D::Make();
    fake::Adapter adapter;
    adapter.description = "Adapter One";
    // A refresh rate of 0 is what the dialog shows as Default Rate.
    adapter.desktop = Mode(1024, 768, 0, D3DFMT_X8R8G8B8);
    // The 800x600 mode at 75 Hz appears twice, and the enumeration keeps both, so any merging seen
    // in the lists is done by the dialog.
    adapter.modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8),
                     Mode(800, 600, 75, D3DFMT_X8R8G8B8), Mode(800, 600, 75, D3DFMT_X8R8G8B8),
                     Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_R5G6B5)};
    adapter.caps[D3DDEVTYPE_HAL] = fake::FullCaps(D3DDEVTYPE_HAL);
    d3d->adapters.push_back(adapter);
    // R5G6B5 works in fullscreen only, while X8R8G8B8 takes two back buffers in both halves. That
    // makes 2 x 2 + 1 = 5 combos.
    d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT b, BOOL w) {
      if (a == D3DFMT_R5G6B5) return !w && b == D3DFMT_R5G6B5;
      return b == D3DFMT_X8R8G8B8 || b == D3DFMT_A8R8G8B8;
    };
    d3d->depthFormat = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT d) { return d == D3DFMT_D16 || d == D3DFMT_D24S8; };
    d3d->multisample = [](UINT, D3DDEVTYPE, D3DFORMAT s, BOOL, D3DMULTISAMPLE_TYPE t) -> DWORD {
      if (t == D3DMULTISAMPLE_NONE) return 1;
      // Zero levels for D24S8 makes it conflict with 4 samples; other surfaces get 3 levels,
      // offered as qualities 0 to 2.
      if (t == D3DMULTISAMPLE_4_SAMPLES) return s == D3DFMT_D24S8 ? 0 : 3;
      return 0;
    };
    enumeration.d3d = d3d;
    enumeration.usesDepthBuffer = true;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // tree.
    ASSERT_EQ(enumeration.Enumerate(), S_OK);

    // The start-up choice for this tree: X8R8G8B8 on X8R8G8B8 in both halves.
    AdapterEntry* a = AdapterAt(enumeration.adapters, 0);
    DeviceTypeEntry* t = DeviceTypeAt(a->deviceTypes, 0);
    settings = DeviceSettings{};
    for (UINT i = 0; i < t->combos->Count(); ++i) {
      FormatCombo* c = ComboAt(t->combos, i);
      // Exactly these formats occur once windowed and once fullscreen, so each half gets its own
      // combo.
      if (c->adapterFormat != D3DFMT_X8R8G8B8 || c->backBufferFormat != D3DFMT_X8R8G8B8) continue;
      if (c->isWindowed) settings.windowedCombo = c;
      else settings.fullscreenCombo = c;
    }
    settings.isWindowed = true;
    settings.windowedAdapter = settings.fullscreenAdapter = a;
    settings.windowedDeviceType = settings.fullscreenDeviceType = t;
    settings.windowedDisplayMode = adapter.desktop;
    settings.fullscreenDisplayMode = Mode(800, 600, 75, D3DFMT_X8R8G8B8);
    settings.windowedDepthStencilFormat = settings.fullscreenDepthStencilFormat = D3DFMT_D16;
    settings.windowedVertexProcessing = settings.fullscreenVertexProcessing = PURE_HARDWARE_VP;
    settings.windowedPresentInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    settings.fullscreenPresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  }
  void TearDown() override {
    // Removes the handler so that it does not stay set for a later test.
    win32::testing::ClearDialogAnswerer();
    d3d->Release();
  }

  // Shows the dialog; `drive` runs inside it and ends it.
  INT_PTR Show(const std::function<void(HWND)>& drive) {
    // Has to be set before ShowModal, which does not return until the handler has ended the
    // dialog.
    win32::testing::SetDialogAnswerer(drive);
    CSettingsDialog dialog(&enumeration, settings);
    INT_PTR result = dialog.ShowModal(nullptr);
    // Read on every exit, Cancel included, while the dialog object still exists.
    dialog.GetFinalSettings(&result_);
    return result;
  }

  fake::Direct3D* d3d = nullptr;
  CDeviceEnumeration enumeration;
  DeviceSettings settings;
  DeviceSettings result_{};
};

// The condition is never true, so messages are pumped until the limit of 100 is used up. This lets
// the dialog react to a click or a pick before its lists are checked.
void Settle() { win32::testing::PumpMessagesUntil([] { return false; }, 100); }

TEST_F(SettingsDialogTest, WindowedHalfShowsTheDesktopModeOnly) {
  INT_PTR answer = Show([](HWND d) {
    EXPECT_EQ(ComboItems(d, 1002), (Items{"Adapter One"}));
    EXPECT_EQ(ComboItems(d, 1000), (Items{"D3DDEVTYPE_HAL"}));
    EXPECT_EQ(ComboItems(d, 1003), (Items{"D3DFMT_X8R8G8B8"}));
    // The tree holds three sizes for this format, but a windowed device uses the desktop mode, so
    // that is the sole entry and the control is disabled.
    EXPECT_EQ(ComboItems(d, 1004), (Items{"1024 by 768"}));
    EXPECT_EQ(ComboItems(d, 1006), (Items{"Default Rate"}));
    EXPECT_FALSE(ControlEnabled(d, 1003));
    EXPECT_FALSE(ControlEnabled(d, 1004));
    EXPECT_FALSE(ControlEnabled(d, 1006));
    EXPECT_EQ(ComboItems(d, 1007), (Items{"D3DFMT_A8R8G8B8", "D3DFMT_X8R8G8B8"}));
    // The selection follows the start-up combo, X8R8G8B8, not the first entry.
    EXPECT_EQ(ComboSelection(d, 1007), 1);
    EXPECT_EQ(ComboItems(d, 1008), (Items{"D3DFMT_D16", "D3DFMT_D24S8"}));
    EXPECT_EQ(ComboItems(d, 1005).size(), 2u);
    // NONE has one quality level, hence the single index 0.
    EXPECT_EQ(ComboItems(d, 1011), (Items{"0"}));
    EXPECT_EQ(ComboItems(d, 1009).size(), 3u);
    EXPECT_EQ(ComboSelection(d, 1010), 0);
    win32::testing::ClickDialogButton(d, IDOK);
  });
  EXPECT_EQ(answer, IDOK);
  EXPECT_TRUE(result_.isWindowed);
  // Compares pointers: the result must refer to the same combo in the tree, not to an equal one.
  EXPECT_EQ(result_.windowedCombo, settings.windowedCombo);
  EXPECT_EQ(result_.windowedDepthStencilFormat, D3DFMT_D16);
  EXPECT_EQ(result_.windowedVertexProcessing, PURE_HARDWARE_VP);
  EXPECT_EQ(result_.windowedPresentInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
}

TEST_F(SettingsDialogTest, FullscreenListsModesOnceAndConflictsAreNotOffered) {
  INT_PTR answer = Show([](HWND d) {
    win32::testing::ClickDialogButton(d, 1018);
    Settle();
    EXPECT_TRUE(ControlEnabled(d, 1003));
    EXPECT_EQ(ComboItems(d, 1003), (Items{"D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5"}));
    // Five X8R8G8B8 modes shrink to three sizes. The rates below likewise merge the repeated 75 Hz
    // and cover only the selected size.
    EXPECT_EQ(ComboItems(d, 1004), (Items{"640 by 480", "800 by 600", "1024 by 768"}));
    EXPECT_EQ(ComboSelection(d, 1004), 1);
    EXPECT_EQ(ComboItems(d, 1006), (Items{"60 Hz", "75 Hz"}));
    EXPECT_EQ(ComboSelection(d, 1006), 1);
    // D24S8 cannot be multisampled: only NONE is offered with it.
    win32::testing::PickComboItem(d, 1008, 1);
    Settle();
    EXPECT_EQ(ComboItems(d, 1005).size(), 1u);
    // Going back to D16 must bring the 4-sample entry back, so the list is rebuilt from the combo
    // and not merely shortened.
    win32::testing::PickComboItem(d, 1008, 0);
    Settle();
    EXPECT_EQ(ComboItems(d, 1005).size(), 2u);
    win32::testing::PickComboItem(d, 1005, 1);
    Settle();
    EXPECT_EQ(ComboItems(d, 1011), (Items{"0", "1", "2"}));
    // Position 2 is quality 2, the highest of the three levels.
    win32::testing::PickComboItem(d, 1011, 2);
    Settle();
    win32::testing::ClickDialogButton(d, IDOK);
  });
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(result_.isWindowed);
  EXPECT_EQ(result_.fullscreenCombo, settings.fullscreenCombo);
  EXPECT_EQ(result_.fullscreenDisplayMode.Width, 800u);
  EXPECT_EQ(result_.fullscreenDisplayMode.RefreshRate, 75u);
  EXPECT_EQ(result_.fullscreenMultisampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(result_.fullscreenMultisampleQuality, 2u);
  EXPECT_EQ(result_.windowedCombo, settings.windowedCombo);  // the other half is kept
}

TEST_F(SettingsDialogTest, CancelAndUnusedDepthBuffer) {
  // Changed after SetUp has enumerated, so the combos still hold depth formats; the dialog must go
  // by the flag, not by those lists.
  enumeration.usesDepthBuffer = false;
  INT_PTR answer = Show([](HWND d) {
    EXPECT_EQ(ComboItems(d, 1008), (Items{"(not used)"}));
    EXPECT_FALSE(ControlEnabled(d, 1008));
    win32::testing::ClickDialogButton(d, IDCANCEL);
  });
  EXPECT_EQ(answer, IDCANCEL);
}

}  // namespace
