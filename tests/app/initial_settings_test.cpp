// The start-up choice over a Direct3D object whose answers the test chooses.
#include <gtest/gtest.h>

#include "../devices/fake_direct3d.h"
#include "shell.h"
#include "testing.h"

namespace {

D3DDISPLAYMODE Mode(UINT w, UINT h, UINT rate, D3DFORMAT f) { return D3DDISPLAYMODE{w, h, rate, f}; }

class InitialSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::testing::ResetProgramState();
    d3d = fake::Direct3D::Make();
    fake::Adapter adapter;
    adapter.desktop = Mode(1024, 768, 60, D3DFMT_X8R8G8B8);
    adapter.modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(1024, 768, 60, D3DFMT_X8R8G8B8),
                     Mode(1024, 768, 85, D3DFMT_X8R8G8B8), Mode(1280, 1024, 60, D3DFMT_X8R8G8B8),
                     Mode(1024, 768, 60, D3DFMT_R5G6B5)};
    adapter.caps[D3DDEVTYPE_HAL] = fake::FullCaps(D3DDEVTYPE_HAL);
    adapter.caps[D3DDEVTYPE_REF] = fake::FullCaps(D3DDEVTYPE_REF);
    d3d->adapters.push_back(adapter);
  }
  void TearDown() override { d3d->Release(); }

  // Builds the tree and runs the start-up choice.
  HRESULT Choose() {
    shell.direct3d = d3d;
    shell.enumeration.d3d = d3d;
    shell.enumeration.usesDepthBuffer = true;
    EXPECT_EQ(shell.enumeration.Enumerate(), S_OK);
    HRESULT hr = shell.ChooseInitialSettings();
    shell.direct3d = nullptr;  // the fake is released by the fixture
    return hr;
  }

  fake::Direct3D* d3d = nullptr;
  CAppShell shell;
};

TEST_F(InitialSettingsTest, DesktopModeOnHalWithMatchingBackBuffer) {
  ASSERT_EQ(Choose(), S_OK);
  const DeviceSettings& s = shell.settings;
  EXPECT_TRUE(s.isWindowed);
  ASSERT_NE(s.windowedCombo, nullptr);
  ASSERT_NE(s.fullscreenCombo, nullptr);
  EXPECT_EQ(s.windowedDeviceType->devType, D3DDEVTYPE_HAL);
  EXPECT_EQ(s.windowedCombo->adapterFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.windowedCombo->backBufferFormat, D3DFMT_X8R8G8B8);  // not the A8R8G8B8 tried first
  EXPECT_TRUE(s.windowedCombo->isWindowed);
  EXPECT_EQ(s.windowedDisplayMode.Width, 1024u);
  EXPECT_EQ(s.windowedDisplayMode.RefreshRate, 60u);
  EXPECT_EQ(s.windowedDepthStencilFormat, D3DFMT_D16);
  EXPECT_EQ(s.windowedMultisampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(s.windowedMultisampleQuality, 0u);
  EXPECT_EQ(s.windowedVertexProcessing, PURE_HARDWARE_VP);
  EXPECT_EQ(s.windowedPresentInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));

  EXPECT_EQ(s.fullscreenDeviceType->devType, D3DDEVTYPE_HAL);
  EXPECT_FALSE(s.fullscreenCombo->isWindowed);
  EXPECT_EQ(s.fullscreenCombo->backBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.fullscreenDisplayMode.Width, 1024u);
  EXPECT_EQ(s.fullscreenDisplayMode.Height, 768u);
  EXPECT_EQ(s.fullscreenDisplayMode.RefreshRate, 60u);
  EXPECT_EQ(s.fullscreenDisplayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.fullscreenPresentInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_DEFAULT));  // not the first listed
  EXPECT_EQ(s.AdapterOrdinal(), 0u);
  EXPECT_EQ(s.DevType(), D3DDEVTYPE_HAL);
}

TEST_F(InitialSettingsTest, OnlyReferenceDevice) {
  d3d->adapters[0].caps.erase(D3DDEVTYPE_HAL);
  ASSERT_EQ(Choose(), S_OK);
  EXPECT_EQ(shell.settings.windowedDeviceType->devType, D3DDEVTYPE_REF);
  EXPECT_EQ(shell.settings.fullscreenDeviceType->devType, D3DDEVTYPE_REF);
  EXPECT_EQ(shell.settings.windowedCombo->backBufferFormat, D3DFMT_A8R8G8B8);  // the first one on REF
}

TEST_F(InitialSettingsTest, HalOnDesktopFormatWinsOverReference) {
  // HAL offers only an R5G6B5 back buffer on the X8R8G8B8 desktop; REF would match exactly.
  d3d->deviceType = [](UINT, D3DDEVTYPE t, D3DFORMAT a, D3DFORMAT b, BOOL) {
    return t == D3DDEVTYPE_REF || (a == D3DFMT_X8R8G8B8 && b == D3DFMT_R5G6B5);
  };
  ASSERT_EQ(Choose(), S_OK);
  EXPECT_EQ(shell.settings.windowedDeviceType->devType, D3DDEVTYPE_HAL);
  EXPECT_EQ(shell.settings.windowedCombo->backBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(shell.settings.fullscreenDeviceType->devType, D3DDEVTYPE_HAL);
}

TEST_F(InitialSettingsTest, DesktopFormatNotAllowedStartsFullscreen) {
  d3d->adapters[0].desktop = Mode(1024, 768, 60, D3DFMT_R8G8B8);
  ASSERT_EQ(Choose(), S_OK);
  EXPECT_FALSE(shell.settings.isWindowed);
  EXPECT_EQ(shell.settings.windowedCombo, nullptr);
  ASSERT_NE(shell.settings.fullscreenCombo, nullptr);
  // No mode in the chosen format has the desktop's format: the first HAL combination is chosen
  // and the mode with the desktop's size and rate in its format.
  EXPECT_EQ(shell.settings.fullscreenDisplayMode.Width, 1024u);
  EXPECT_EQ(shell.settings.fullscreenDisplayMode.RefreshRate, 60u);
}

TEST_F(InitialSettingsTest, StartFullscreenPicksTheFullscreenHalf) {
  shell.startFullscreen = true;
  ASSERT_EQ(Choose(), S_OK);
  EXPECT_FALSE(shell.settings.isWindowed);
  EXPECT_NE(shell.settings.windowedCombo, nullptr);
}

TEST_F(InitialSettingsTest, NothingUsableIsNoCompatibleDevices) {
  d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) { return false; };
  EXPECT_EQ(Choose(), static_cast<HRESULT>(NoCompatibleDevices));
}

TEST_F(InitialSettingsTest, RequiredDeviceTypesFilterTheWalk) {
  ASSERT_EQ(Choose(), S_OK);
  shell.direct3d = d3d;
  const DeviceSettings before = shell.settings;
  EXPECT_FALSE(shell.FindBestWindowedMode(true, true));
  EXPECT_FALSE(shell.FindBestFullscreenMode(true, true));
  EXPECT_EQ(shell.settings.windowedCombo, before.windowedCombo);
  EXPECT_EQ(shell.settings.fullscreenCombo, before.fullscreenCombo);
  EXPECT_TRUE(shell.FindBestWindowedMode(false, true));
  EXPECT_EQ(shell.settings.windowedDeviceType->devType, D3DDEVTYPE_REF);
  EXPECT_TRUE(shell.settings.isWindowed);
  EXPECT_EQ(shell.settings.fullscreenCombo, before.fullscreenCombo);  // the other half stays
  shell.direct3d = nullptr;
}

TEST_F(InitialSettingsTest, FullscreenModeWithoutTheDesktopsExactMode) {
  struct Case {
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE expected;
  };
  const Case cases[] = {
      // Same size at a higher rate beats a mode that only shares the width.
      {{Mode(1024, 600, 60, D3DFMT_X8R8G8B8), Mode(1024, 768, 75, D3DFMT_X8R8G8B8),
        Mode(1024, 768, 85, D3DFMT_X8R8G8B8)},
       Mode(1024, 768, 75, D3DFMT_X8R8G8B8)},
      // Same size at a lower rate next.
      {{Mode(1024, 600, 60, D3DFMT_X8R8G8B8), Mode(1024, 768, 50, D3DFMT_X8R8G8B8)},
       Mode(1024, 768, 50, D3DFMT_X8R8G8B8)},
      // Then the first mode with the desktop's width.
      {{Mode(800, 600, 60, D3DFMT_X8R8G8B8), Mode(1024, 600, 60, D3DFMT_X8R8G8B8),
        Mode(1024, 640, 60, D3DFMT_X8R8G8B8)},
       Mode(1024, 600, 60, D3DFMT_X8R8G8B8)},
      // Then the smallest mode of the format.
      {{Mode(800, 600, 60, D3DFMT_X8R8G8B8), Mode(1280, 1024, 60, D3DFMT_X8R8G8B8)},
       Mode(800, 600, 60, D3DFMT_X8R8G8B8)},
  };
  for (const Case& c : cases) {
    fake::Direct3D* other = fake::Direct3D::Make();
    other->adapters = d3d->adapters;
    other->adapters[0].modes = c.modes;
    other->adapters[0].caps.erase(D3DDEVTYPE_REF);
    CAppShell s;
    s.direct3d = other;
    s.enumeration.d3d = other;
    ASSERT_EQ(s.enumeration.Enumerate(), S_OK);
    ASSERT_TRUE(s.FindBestFullscreenMode(false, false));
    const D3DDISPLAYMODE m = s.settings.fullscreenDisplayMode;
    EXPECT_EQ(m.Width, c.expected.Width);
    EXPECT_EQ(m.Height, c.expected.Height);
    EXPECT_EQ(m.RefreshRate, c.expected.RefreshRate);
    EXPECT_EQ(m.Format, c.expected.Format);
    s.direct3d = nullptr;
    other->Release();
    app::testing::ResetProgramState();
  }
}

TEST_F(InitialSettingsTest, WindowedHalfUsesTheDefaultAdaptersDesktop) {
  // A second adapter in another desktop format: the windowed half still compares against
  // adapter 0's desktop; the fullscreen half against each adapter's own.
  fake::Adapter second = d3d->adapters[0];
  second.desktop = Mode(1280, 1024, 60, D3DFMT_R5G6B5);
  second.caps.erase(D3DDEVTYPE_HAL);
  d3d->adapters[0].caps.erase(D3DDEVTYPE_HAL);
  d3d->adapters.push_back(second);
  d3d->deviceType = [](UINT adapter, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT, BOOL) {
    return adapter == 1 && a == D3DFMT_X8R8G8B8;
  };
  ASSERT_EQ(Choose(), S_OK);
  EXPECT_EQ(shell.settings.windowedAdapter->adapterOrdinal, 1u);
  EXPECT_EQ(shell.settings.windowedDisplayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(shell.settings.fullscreenAdapter->adapterOrdinal, 1u);
}

}  // namespace
