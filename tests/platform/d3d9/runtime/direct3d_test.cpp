// IDirect3D9: adapters, modes, caps and the checks, which must all answer from one table.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <tuple>

#include "fixture.h"
#include "win32/host.h"

namespace {

// The public records keep the platform's layouts and the codes their values.
static_assert(sizeof(D3DCAPS9) == 304);
// Fields of four bytes put 49 of them before this one (196 / 4), so a field missing or added
// earlier would move it even if the total size were made to fit.
static_assert(offsetof(D3DCAPS9, VertexShaderVersion) == 196);
// This size needs 8-byte window handles: seven 4-byte fields, 4 bytes of padding, the handle, then
// six more fields make 64. With 4-byte pointers it would be 56.
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 64);
// The light is a 4-byte type, three colours (48), two vectors (24) and seven floats (28), which
// makes 104. The material is four colours (64) and one float, 68.
static_assert(sizeof(D3DLIGHT9) == 104 && sizeof(D3DMATERIAL9) == 68);
static_assert(sizeof(D3DVERTEXELEMENT9) == 8 && sizeof(D3DMATRIX) == 64);
// The codes have their top bit set, so the literals are unsigned; the cast turns them into the
// negative values an HRESULT holds.
static_assert(D3DERR_DEVICELOST == HRESULT(0x88760868) && D3DERR_DEVICENOTRESET == HRESULT(0x88760869));
static_assert(D3DERR_NOTAVAILABLE == HRESULT(0x8876086A) && D3DERR_INVALIDCALL == HRESULT(0x8876086C));
static_assert(D3DERR_OUTOFVIDEOMEMORY == HRESULT(0x8876017C) && D3DERR_DRIVERINTERNALERROR == HRESULT(0x88760827));
// The macro sets alpha to 0xff.
static_assert(D3DCOLOR_XRGB(0x40, 0x40, 0x80) == 0xff404080u);

// Gives each test its own IDirect3D9 but no device. Tests that need a device create it and must
// release it, since a live device keeps a reference to this object and the count in TearDown would
// not reach 0.
class Direct3DTest : public ::testing::Test {
 protected:
  void SetUp() override { d3d = Direct3DCreate9(D3D_SDK_VERSION); }
  void TearDown() override {
    // If creation failed there is nothing to release, but the testing state below must still be
    // reset.
    if (d3d) {
      EXPECT_EQ(d3d->Release(), 0u);
    }
    // Simulated HAL caps and injected failures are set through free functions, outside the d3d
    // object. Without this call they could carry over into the next test.
    d3d9::testing::ResetTestingState();
  }
  IDirect3D9* d3d = nullptr;
};

// Uses no fixture, because it creates the object itself with several version numbers, two of which
// must give null.
TEST(Direct3DCreate, AcceptsTheTwoSdkVersions) {
  for (UINT version : {31u, 32u}) {
    IDirect3D9* d3d = Direct3DCreate9(version);
    ASSERT_NE(d3d, nullptr) << version;
    IDirect3D9* same = nullptr;
    // QueryInterface for the same interface returns the same pointer with one more reference, so
    // two releases are needed to get to 0.
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, d3d);
    same->Release();
    EXPECT_EQ(d3d->Release(), 0u);
  }
  EXPECT_EQ(Direct3DCreate9(30), nullptr);
  EXPECT_EQ(Direct3DCreate9(0), nullptr);
}

TEST_F(Direct3DTest, AdaptersAreTheScreens) {
  d3d9::testing::SetHalCaps(nullptr);  // under the OpenGL device the description is the renderer
  auto screens = win32::host::Screens();
  // An ASSERT, as a mismatch would make the comparisons with screens[0] below meaningless.
  ASSERT_EQ(d3d->GetAdapterCount(), screens.size());
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_STREQ(id.Description, screens[0].name.c_str());
  EXPECT_STRNE(id.DeviceName, "");

  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, screens[0].desktopMode.width);
  EXPECT_EQ(mode.Height, screens[0].desktopMode.height);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

  // Indexes run from 0 to the count less one, so the count itself is the first invalid adapter.
  UINT past = d3d->GetAdapterCount();
  EXPECT_EQ(d3d->GetAdapterIdentifier(past, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(past, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
  // The mode count has no way to return an error code, so a bad adapter reads as one without
  // modes.
  EXPECT_EQ(d3d->GetAdapterModeCount(past, D3DFMT_X8R8G8B8), 0u);
}

TEST_F(Direct3DTest, ModesComeInBothDisplayFormatsAndIncludeTheDesktop) {
  D3DDISPLAYMODE desktop{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    UINT count = d3d->GetAdapterModeCount(0, format);
    ASSERT_GT(count, 0u);
    bool sawDesktop = false;
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE m{};
      ASSERT_EQ(d3d->EnumAdapterModes(0, format, i, &m), D3D_OK);
      EXPECT_EQ(m.Format, format);
      // No listed mode is wider than the desktop.
      EXPECT_LE(m.Width, desktop.Width);
      EXPECT_GT(m.RefreshRate, 0u);
      // Only the size is compared, since the desktop's size may be listed at several refresh
      // rates. The flag builds up over the loop and is checked once per format.
      sawDesktop |= m.Width == desktop.Width && m.Height == desktop.Height;
    }
    EXPECT_TRUE(sawDesktop);
    D3DDISPLAYMODE m{};
    // Valid mode indexes end at count - 1, so asking for count itself must fail.
    EXPECT_EQ(d3d->EnumAdapterModes(0, format, count, &m), D3DERR_INVALIDCALL);
  }
  // Formats with alpha or ten-bit colour have no display modes here. They give a count of 0, and
  // the enumeration test below uses such a count to skip a format.
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A2R10G10B10), 0u);
}

TEST_F(Direct3DTest, OnlyTheReferenceDeviceExists) {
  D3DCAPS9 caps{};
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3D_OK);
  EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
  EXPECT_EQ(caps.VertexShaderVersion, DWORD(D3DVS_VERSION(3, 0)));
  EXPECT_EQ(caps.PixelShaderVersion, DWORD(D3DPS_VERSION(3, 0)));
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_PUREDEVICE);
  // Compared for equality and not by bit, so an additional interval would fail too. CreateDevice
  // must agree: its test below rejects D3DPRESENT_INTERVAL_TWO.
  EXPECT_EQ(caps.PresentationIntervals, DWORD(D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE));
  EXPECT_EQ(caps.MaxTextureWidth, 4096u);
  EXPECT_EQ(caps.MaxTextureHeight, 4096u);

  d3d9::testing::SetHalCaps(nullptr);  // no HAL, whatever this machine's OpenGL offers
  // The codes keep two cases apart: an absent device type on a valid adapter is
  // D3DERR_NOTAVAILABLE, while a bad adapter or a null pointer is D3DERR_INVALIDCALL.
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_SW, &caps), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->GetDeviceCaps(d3d->GetAdapterCount(), D3DDEVTYPE_REF, &caps), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
            D3DERR_NOTAVAILABLE);
}

TEST_F(Direct3DTest, ChecksAnswerFromTheReferenceTable) {
  const D3DFORMAT X = D3DFMT_X8R8G8B8, R = D3DFMT_R5G6B5;
  // The calls run while the array is being initialised, so every answer is in place before the
  // first comparison. A new row needs only a label, a call and the expected code.
  struct {
    const char* what;
    HRESULT got;
    HRESULT want;
  } cases[] = {
      {"A8R8G8B8 on X8R8G8B8 windowed",
       d3d->CheckDeviceType(0, D3DDEVTYPE_REF, X, D3DFMT_A8R8G8B8, TRUE), D3D_OK},
      {"X8R8G8B8 on X8R8G8B8 fullscreen", d3d->CheckDeviceType(0, D3DDEVTYPE_REF, X, X, FALSE), D3D_OK},
      {"R5G6B5 on R5G6B5 fullscreen", d3d->CheckDeviceType(0, D3DDEVTYPE_REF, R, R, FALSE), D3D_OK},
      {"R5G6B5 on X8R8G8B8", d3d->CheckDeviceType(0, D3DDEVTYPE_REF, X, R, FALSE), D3DERR_NOTAVAILABLE},
      {"A2R10G10B10 display",
       d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, FALSE),
       D3DERR_NOTAVAILABLE},
      {"X1R5G5B5 display", d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X1R5G5B5, D3DFMT_X1R5G5B5, FALSE),
       D3DERR_NOTAVAILABLE},
      {"D24S8 depth surface",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8),
       D3D_OK},
      {"D15S1 depth surface",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1),
       D3DERR_NOTAVAILABLE},
      {"R32F render-target texture",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F),
       D3D_OK},
      {"A16B16G16R16F render-target texture",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                              D3DFMT_A16B16G16R16F),
       D3D_OK},
      {"L8 render-target texture",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_L8),
       D3DERR_NOTAVAILABLE},
      {"DXT1 texture", d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1), D3D_OK},
      {"R32F filtering",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_R32F),
       D3DERR_NOTAVAILABLE},
      {"index buffer format",
       d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, X, 0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32), D3D_OK},
      {"depth matches any target",
       d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, X, D3DFMT_A8R8G8B8, D3DFMT_D16), D3D_OK},
      {"colour format as depth",
       d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, X, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8),
       D3DERR_NOTAVAILABLE},
      {"no multisampling",
       d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, X, TRUE, D3DMULTISAMPLE_NONE, nullptr), D3D_OK},
      {"4 samples", d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, X, TRUE, D3DMULTISAMPLE_4_SAMPLES, nullptr),
       D3DERR_NOTAVAILABLE},
      {"bad adapter", d3d->CheckDeviceType(9, D3DDEVTYPE_REF, X, X, TRUE), D3DERR_INVALIDCALL},
  };
  // EXPECT lets the loop go on after a mismatch, and the label names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  DWORD qualities = 0;
  // Even without multisampling there is one quality level, so 0 is the only valid quality value.
  // The format asked about is a depth format, not a display one.
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, D3DFMT_D24S8, FALSE,
                                            D3DMULTISAMPLE_NONE, &qualities),
            D3D_OK);
  EXPECT_EQ(qualities, 1u);
}

// The device enumeration's loops, run over the reference device, give the tree the table
// describes.
TEST_F(Direct3DTest, EnumerationOverTheTableYieldsTheExpectedCombinations) {
  // The candidate lists hold more formats than the device supports, so the test also shows that
  // the checks filter out the rest.
  const D3DFORMAT displays[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10};
  const D3DFORMAT backBuffers[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                   D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
  const D3DFORMAT depths[] = {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32};
  // A set makes the comparison at the end independent of the order in which the loops find the
  // combinations.
  std::set<std::tuple<D3DFORMAT, D3DFORMAT, BOOL>> combos;
  for (D3DFORMAT display : displays) {
    // A2R10G10B10 stops here, since its mode count is 0.
    if (d3d->GetAdapterModeCount(0, display) == 0) continue;
    for (D3DFORMAT bb : backBuffers)
      for (BOOL windowed : {FALSE, TRUE}) {
        if (FAILED(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, display, bb, windowed))) continue;
        combos.insert({display, bb, windowed});
        // Rebuilt for each combination, so a depth format has to pass both checks with this
        // particular display and back buffer.
        std::vector<D3DFORMAT> usable;
        for (D3DFORMAT ds : depths)
          if (SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, display, D3DUSAGE_DEPTHSTENCIL,
                                               D3DRTYPE_SURFACE, ds)) &&
              SUCCEEDED(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, display, bb, ds)))
            usable.push_back(ds);
        // Vectors compare in order, so this list follows the order of depths. D15S1 and D24X4S4
        // are the two that drop out.
        EXPECT_EQ(usable, (std::vector<D3DFORMAT>{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}));
        std::vector<int> samples;
        // Runs over the whole range of the type, from D3DMULTISAMPLE_NONE at 0 to sixteen samples;
        // only 0 may pass.
        for (int ms = 0; ms <= 16; ++ms)
          if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, bb, windowed,
                                                        D3DMULTISAMPLE_TYPE(ms), nullptr)))
            samples.push_back(ms);
        EXPECT_EQ(samples, std::vector<int>{0});
      }
  }
  std::set<std::tuple<D3DFORMAT, D3DFORMAT, BOOL>> expected;
  // Three display and back buffer pairs, each fullscreen and windowed, make six entries. R5G6B5
  // pairs only with itself.
  for (BOOL w : {FALSE, TRUE}) {
    expected.insert({D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, w});
    expected.insert({D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, w});
    expected.insert({D3DFMT_R5G6B5, D3DFMT_R5G6B5, w});
  }
  EXPECT_EQ(combos, expected);
}

// Simulates a HAL with reduced caps, creates a device on it, then makes HAL creation fail while
// the reference device keeps working.
TEST_F(Direct3DTest, TestingCanMakeHalAvailableAndFailCreation) {
  D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
  // Half of the reference device's 4096, so the answers show which set of caps was used.
  caps.MaxTextureWidth = caps.MaxTextureHeight = 2048;
  d3d9::testing::SetHalCaps(&caps);
  D3DCAPS9 got{};
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &got), D3D_OK);
  // The caps came from ReferenceCaps, but the type reported is the one asked for.
  EXPECT_EQ(got.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(got.MaxTextureWidth, 2048u);

  HWND window = d3d9test::MakeWindow(32, 32);
  auto pp = d3d9test::Windowed(window, 32, 32);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  IDirect3DTexture9* big = nullptr;
  // 4096 is within the reference caps but over the 2048 set above, so the call fails only if the
  // device checks against its own caps.
  EXPECT_EQ(device->CreateTexture(4096, 4096, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &big, nullptr),
            D3DERR_INVALIDCALL)
      << "the device behaves as its caps say";
  EXPECT_EQ(device->Release(), 0u);

  // The caps stay set, so the HAL still exists and the switch alone causes the failure below.
  d3d9::testing::FailDeviceCreation(D3DDEVTYPE_HAL, true);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3DERR_NOTAVAILABLE);
  // device held the address of the released device before the call, so null here shows that a
  // failed CreateDevice clears the output.
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK)
      << "the reference fallback stays available";
  EXPECT_EQ(device->Release(), 0u);
  DestroyWindow(window);
}

// Each row spoils one otherwise valid set of arguments and names the code it must give. The calls
// after the loop cover null pointers, which the rows cannot express.
TEST_F(Direct3DTest, CreateDeviceValidatesItsArguments) {
  HWND window = d3d9test::MakeWindow(32, 32);
  IDirect3DDevice9* device = nullptr;
  struct Case {
    const char* what;
    // Receives the parameters, the creation flags and the device type by reference, and changes
    // just what its row is about.
    std::function<void(D3DPRESENT_PARAMETERS&, DWORD&, D3DDEVTYPE&)> change;
    HRESULT want;
  } cases[] = {
      {"no vertex processing", [](auto&, DWORD& f, auto&) { f = 0; }, D3DERR_INVALIDCALL},
      {"two vertex processings",
       [](auto&, DWORD& f, auto&) { f = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING; },
       D3DERR_INVALIDCALL},
      {"pure software", [](auto&, DWORD& f, auto&) { f = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE; },
       D3DERR_INVALIDCALL},
      {"four back buffers", [](auto& p, auto&, auto&) { p.BackBufferCount = 4; }, D3DERR_INVALIDCALL},
      {"no swap effect", [](auto& p, auto&, auto&) { p.SwapEffect = D3DSWAPEFFECT(0); }, D3DERR_INVALIDCALL},
      {"R5G6B5 on a 32-bit desktop", [](auto& p, auto&, auto&) { p.BackBufferFormat = D3DFMT_R5G6B5; },
       D3DERR_INVALIDCALL},
      {"windowed refresh rate", [](auto& p, auto&, auto&) { p.FullScreen_RefreshRateInHz = 60; },
       D3DERR_INVALIDCALL},
      {"interval two", [](auto& p, auto&, auto&) { p.PresentationInterval = D3DPRESENT_INTERVAL_TWO; },
       D3DERR_INVALIDCALL},
      {"multisampling", [](auto& p, auto&, auto&) { p.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES; },
       D3DERR_INVALIDCALL},
      {"colour depth buffer", [](auto& p, auto&, auto&) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; },
       D3DERR_INVALIDCALL},
      {"fullscreen size no mode has",
       [](auto& p, auto&, auto&) {
         p.Windowed = FALSE;
         // Only the width is odd: no display mode is 123 wide, and a fullscreen back buffer has to
         // match a mode.
         p.BackBufferWidth = 123;
       },
       D3DERR_INVALIDCALL},
      {"software device", [](auto&, auto&, D3DDEVTYPE& t) { t = D3DDEVTYPE_SW; }, D3DERR_NOTAVAILABLE},
      {"hardware device", [](auto&, auto&, D3DDEVTYPE& t) { t = D3DDEVTYPE_HAL; }, D3DERR_NOTAVAILABLE},
  };
  // Must come before the loop, because the last row expects the hardware device to be absent.
  d3d9::testing::SetHalCaps(nullptr);  // no HAL, whatever this machine's OpenGL offers
  for (const Case& c : cases) {
    // Fresh valid arguments each time round, so that one row's change, or anything CreateDevice
    // writes back, does not reach the next.
    auto pp = d3d9test::Windowed(window, 32, 32);
    DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    D3DDEVTYPE type = D3DDEVTYPE_REF;
    c.change(pp, flags, type);
    EXPECT_EQ(d3d->CreateDevice(0, type, window, flags, &pp, &device), c.want) << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
  }
  auto pp = d3d9test::Windowed(window, 32, 32);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, &device),
            D3DERR_INVALIDCALL);
  // Both windows are null here, the focus window and the one in the parameters, so the device has
  // nowhere to present. p is static because the lambda returns its address, which must stay valid
  // during the call.
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                              [] { static D3DPRESENT_PARAMETERS p = d3d9test::Windowed(nullptr, 8, 8); return &p; }(),
                              &device),
            D3DERR_INVALIDCALL);
  DestroyWindow(window);
}

// A windowed back buffer of size 0 takes the window's client area, and the parameters say so.
TEST_F(Direct3DTest, WindowedZeroSizeTakesTheClientArea) {
  HWND window = d3d9test::MakeWindow(40, 30);
  RECT client{};
  // A client rectangle starts at (0, 0), so right and bottom are its width and height. They are
  // read from the window because the client area need not be 40 by 30.
  GetClientRect(window, &client);
  auto pp = d3d9test::Windowed(window, 0, 0);
  // The format and the count are also left for the runtime to choose: unknown becomes X8R8G8B8 and
  // 0 becomes 1.
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.BackBufferCount = 0;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  // CreateDevice writes the values it chose back into pp, so a caller can read the real size
  // there.
  EXPECT_EQ(pp.BackBufferWidth, UINT(client.right));
  EXPECT_EQ(pp.BackBufferHeight, UINT(client.bottom));
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(pp.BackBufferCount, 1u);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // The surface is asked as well, to show that the buffer was made with the values reported in pp.
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, UINT(client.right));
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  // Must come before the device's Release, since a surface the program still holds would keep the
  // device from reaching 0.
  back->Release();
  EXPECT_EQ(device->Release(), 0u);
  DestroyWindow(window);
}

}  // namespace
