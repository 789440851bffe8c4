// Targets on both devices as the platform has them: clears, additional swap chains presenting
// into their own windows, and fullscreen devices (shown, active, and the screen in their mode).
#include <vector>

#include "both_devices.h"
#include "win32/testing.h"

namespace {

using d3d9test::BothDevices;

// An empty subclass is enough: TEST_P names its suite after the fixture class, so these tests form
// a suite of their own while using the base as it is.
class Targets : public BothDevices {};
D3D9TEST_ON_BOTH_DEVICES(Targets);

TEST_P(Targets, ClearRectangleCounts) {
  // The right and bottom edges are exclusive, so the rectangle covers pixels 0 to 7 on both axes:
  // (2, 2) lies inside and (40, 40) outside.
  const D3DRECT corner{0, 0, 8, 8};
  struct Case {
    const char* what;
    DWORD count;
    const D3DRECT* rects;
    DWORD inside, outside;  // at (2, 2) and at (40, 40) after clearing blue, then red
  } cases[] = {
      {"no count, no rectangles: the whole target", 0, nullptr, 0xff0000, 0xff0000},
      {"a count without rectangles: the whole target", 1, nullptr, 0xff0000, 0xff0000},
      {"rectangles without a count: nothing", 0, &corner, 0x0000ff, 0x0000ff},
      {"one rectangle", 1, &corner, 0xff0000, 0x0000ff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blue goes over the whole target first, so a pixel that is still blue afterwards shows that
    // the second clear did not reach it.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Clear(c.count, c.rects, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
    // The mask drops the top byte, so only the colour channels are compared.
    EXPECT_EQ(BackBufferPixel(2, 2) & 0xffffff, c.inside);
    EXPECT_EQ(BackBufferPixel(40, 40) & 0xffffff, c.outside);
  }
  // The other rules stand whatever the rectangles.
  EXPECT_EQ(device->Clear(0, &corner, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no flags";
  EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0), D3DERR_INVALIDCALL) << "depth out of range";
}

// With sRGB writes on, the clear colour is encoded like drawn colour. 0x7f is 0.498 linear, which
// encodes to about 0.734, or 0xbb. In the last row 0x40 becomes 0x89 and 0x20 becomes 0x63, while
// 0 and 0xff stay the same.
TEST_P(Targets, ClearColourThroughSrgbWrites) {
  struct Case {
    DWORD srgb;
    D3DCOLOR color, want;
  } cases[] = {
      {FALSE, 0xff7f7f7f, 0x7f7f7f}, {TRUE, 0xff7f7f7f, 0xbbbbbb}, {TRUE, 0xff000000, 0x000000},
      {TRUE, 0xffffffff, 0xffffff},  {TRUE, 0xff402000, 0x896300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.color << " srgb " << c.srgb);
    // The render state persists between clears, so each row sets it and does not depend on the row
    // before.
    ASSERT_EQ(device->SetRenderState(D3DRS_SRGBWRITEENABLE, c.srgb), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c.color, 1.0f, 0), D3D_OK);
    EXPECT_EQ(BackBufferPixel(10, 10) & 0xffffff, c.want);
  }
}

TEST_P(Targets, AdditionalSwapChainsPresentIntoTheirWindows) {
  HWND second = ExtraWindow(160, 120);
  ShowWindow(window, SW_SHOW);
  ShowWindow(second, SW_SHOW);
  EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);

  // Width and height are 0, which asks the device to take them from the window. It writes the
  // chosen size back into this structure.
  D3DPRESENT_PARAMETERS extra = d3d9test::Windowed(second, 0, 0, false);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&extra, &chain), D3D_OK);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(extra.BackBufferWidth, 160u) << "the window's size fills in";
  EXPECT_EQ(extra.BackBufferHeight, 120u);
  EXPECT_EQ(device->GetNumberOfSwapChains(), 2u);

  IDirect3DSwapChain9* implicit = nullptr;
  IDirect3DSwapChain9* got = nullptr;
  // Index 0 is the chain the device was created with, and additional chains follow from 1.
  // GetSwapChain adds a reference, so each pointer obtained here is released later.
  ASSERT_EQ(device->GetSwapChain(0, &implicit), D3D_OK);
  ASSERT_EQ(device->GetSwapChain(1, &got), D3D_OK);
  EXPECT_EQ(got, chain);
  EXPECT_NE(implicit, chain);
  got->Release();
  // A junk value that is never dereferenced. It proves that the failing call itself writes null,
  // which a pointer that was null already could not show.
  got = reinterpret_cast<IDirect3DSwapChain9*>(1);
  EXPECT_EQ(device->GetSwapChain(2, &got), D3DERR_INVALIDCALL);
  EXPECT_EQ(got, nullptr);

  D3DPRESENT_PARAMETERS params{};
  ASSERT_EQ(chain->GetPresentParameters(&params), D3D_OK);
  EXPECT_EQ(params.hDeviceWindow, second);
  EXPECT_EQ(params.BackBufferWidth, 160u);

  // Each back buffer's container is its chain.
  struct Chain {
    const char* what;
    IDirect3DSwapChain9* chain;
    UINT index;
  } chains[] = {{"implicit", implicit, 0}, {"additional", chain, 1}};
  IDirect3DSurface9* backs[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(chains[i].what);
    ASSERT_EQ(chains[i].chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backs[i]), D3D_OK);
    IDirect3DSurface9* viaDevice = nullptr;
    // The same buffer is reached through the device by chain index and must be the same interface
    // pointer, not a second wrapper. The extra reference is dropped at once.
    ASSERT_EQ(device->GetBackBuffer(chains[i].index, 0, D3DBACKBUFFER_TYPE_MONO, &viaDevice), D3D_OK);
    EXPECT_EQ(viaDevice, backs[i]);
    viaDevice->Release();
    void* container = nullptr;
    ASSERT_EQ(backs[i]->GetContainer(IID_IDirect3DSwapChain9, &container), D3D_OK);
    EXPECT_EQ(container, chains[i].chain);
    // GetContainer adds a reference to the chain. Keeping it would spoil the later check that the
    // last Release returns 0.
    static_cast<IUnknown*>(container)->Release();
  }
  D3DSURFACE_DESC desc{};
  backs[1]->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 160u);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));

  // Draw each chain its own colour and present each.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
  // Clear acts on the current target, so the additional chain's back buffer has to be bound for
  // its own colour.
  ASSERT_EQ(device->SetRenderTarget(0, backs[1]), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
  // The implicit back buffer is bound again, so the additional chain is no longer the device's
  // target when it is released later.
  ASSERT_EQ(device->SetRenderTarget(0, backs[0]), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  // Each window is paired with its chain's index, size and expected colour. A present that reached
  // the wrong window would show the other colour.
  struct Shown {
    HWND window;
    UINT swapChain, width, height;
    DWORD colour;
  } shown[] = {{window, 0, 64, 48, 0x0000ff}, {second, 1, 160, 120, 0xff0000}};
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.swapChain);
    IDirect3DSurface9* front = nullptr;
    // Front buffer data is delivered into a system memory A8R8G8B8 surface, sized here to match
    // the chain's picture.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(s.width, s.height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front,
                                                  nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(s.swapChain, front), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[0] & 0xffffff, s.colour);
    front->UnlockRect();
    front->Release();
    std::vector<uint32_t> client;
    UINT cw = 0, ch = 0;
    ASSERT_TRUE(win32::host::ReadClientImage(s.window, &client, &cw, &ch));
    ASSERT_GT(cw * ch, 0u);  // the picture is scaled to the client area
    // The centre pixel is used because the scaled picture covers it whatever the client size. For
    // 160x120 the index is 60 * 160 + 80 = 9680.
    EXPECT_EQ(client[size_t(ch / 2) * cw + cw / 2] & 0xffffff, s.colour) << "what the window shows";
  }
  // The back buffer references go before the Reset below, so that the additional chain is what
  // remains to make it fail.
  backs[0]->Release();
  backs[1]->Release();
  // Only the address is kept, to be compared after the Reset. The test no longer owns a reference
  // through it.
  IDirect3DSwapChain9* const implicitBefore = implicit;
  implicit->Release();

  // While the program holds the chain, Reset fails; once released it is gone.
  D3DPRESENT_PARAMETERS again = pp;
  EXPECT_EQ(device->Reset(&again), D3DERR_INVALIDCALL);
  // A count of 0 means the test held the last reference, and the device's list of chains shrinks
  // with it.
  EXPECT_EQ(chain->Release(), 0u);
  EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);
  again = pp;
  EXPECT_EQ(device->Reset(&again), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(device->GetSwapChain(0, &implicit), D3D_OK);
  EXPECT_EQ(implicit, implicitBefore) << "Reset keeps the implicit chain";
  implicit->Release();

  // A fullscreen additional chain needs an adapter group.
  D3DPRESENT_PARAMETERS full = d3d9test::Windowed(second, 640, 480, false);
  full.Windowed = FALSE;
  // A junk value again, to show that the refused call sets the pointer to null.
  chain = reinterpret_cast<IDirect3DSwapChain9*>(1);
  EXPECT_EQ(device->CreateAdditionalSwapChain(&full, &chain), D3DERR_INVALIDCALL);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(device->CreateAdditionalSwapChain(nullptr, &chain), D3DERR_INVALIDCALL);
}

// A fullscreen device made for a window that is neither shown nor active: the platform shows
// and activates it, so the device is not lost; its mode is the screen's until it goes windowed.
TEST_P(Targets, FullscreenDeviceOwnsItsWindowAndTheScreensMode) {
  // The fixture's windowed device goes first, so the fullscreen device made below is the only one
  // acting on the screen.
  device->Release();
  device = nullptr;
  D3DDISPLAYMODE desktop{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  // The sizes are recorded before any mode change, as the values the screen must return to.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);

  std::vector<D3DDISPLAYMODE> others;
  const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  for (UINT i = 0; i < count; ++i) {
    D3DDISPLAYMODE m{};
    d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m);
    // Only modes of a different size are kept. One that differed just in refresh rate would leave
    // the screen metrics unchanged and prove nothing.
    if (m.Width != desktop.Width || m.Height != desktop.Height) others.push_back(m);
  }
  ASSERT_FALSE(others.empty()) << "another mode to switch to";
  const D3DDISPLAYMODE other = others.front();

  HWND hidden = ExtraWindow(64, 64);
  // If the window were visible already, the visibility check after CreateDevice would say nothing
  // about the device.
  ASSERT_FALSE(IsWindowVisible(hidden));
  D3DPRESENT_PARAMETERS fp = d3d9test::Windowed(hidden, desktop.Width, desktop.Height, false);
  fp.Windowed = FALSE;
  ASSERT_EQ(d3d->CreateDevice(0, type(), hidden, D3DCREATE_HARDWARE_VERTEXPROCESSING, &fp, &device), D3D_OK);
  EXPECT_TRUE(IsWindowVisible(hidden));
  EXPECT_EQ(GetActiveWindow(), hidden);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  // The order matters, as each step starts from the state the last one left. Leaving the desktop's
  // mode a second time makes sure the windowed step really has a mode to restore.
  struct Step {
    const char* what;
    bool windowed;
    UINT width, height;
  } steps[] = {
      {"another mode", false, other.Width, other.Height},
      {"the desktop's mode again", false, desktop.Width, desktop.Height},
      {"another mode once more", false, other.Width, other.Height},
      {"windowed", true, 64, 64},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    D3DPRESENT_PARAMETERS rp = d3d9test::Windowed(hidden, s.width, s.height, false);
    rp.Windowed = s.windowed ? TRUE : FALSE;
    ASSERT_EQ(device->Reset(&rp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // Fullscreen steps expect the screen to have the back buffer's size, while the windowed step
    // expects the size recorded at the start and not its own 64x64.
    const UINT wantW = s.windowed ? UINT(screenWidth) : s.width, wantH = s.windowed ? UINT(screenHeight) : s.height;
    EXPECT_EQ(UINT(GetSystemMetrics(SM_CXSCREEN)), wantW);
    EXPECT_EQ(UINT(GetSystemMetrics(SM_CYSCREEN)), wantH);
    D3DDISPLAYMODE now{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &now), D3D_OK);
    EXPECT_EQ(now.Width, s.windowed ? desktop.Width : s.width);
    EXPECT_EQ(now.Height, s.windowed ? desktop.Height : s.height);
    // The device must report the same mode as the adapter does.
    ASSERT_EQ(device->GetDisplayMode(0, &now), D3D_OK);
    EXPECT_EQ(now.Width, s.windowed ? desktop.Width : s.width);
    if (!s.windowed) {
      RECT r{};
      GetWindowRect(hidden, &r);
      EXPECT_EQ(r.right - r.left, LONG(s.width)) << "the window covers the screen";
      EXPECT_EQ(r.bottom - r.top, LONG(s.height));
    }
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), count) << "the list stays the system's";
  }

  // Losing the window gives the screen its mode back; the Reset after it takes it again.
  D3DPRESENT_PARAMETERS rp = d3d9test::Windowed(hidden, other.Width, other.Height, false);
  rp.Windowed = FALSE;
  ASSERT_EQ(device->Reset(&rp), D3D_OK);
  EXPECT_EQ(UINT(GetSystemMetrics(SM_CXSCREEN)), other.Width);
  // While the window is inactive the device stays lost, and a Reset has to wait.
  win32::testing::UserActivate(hidden, false);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screenWidth);
  win32::testing::UserActivate(hidden, true);
  // Activation alone does not revive the device. It moves from lost to "not reset", which tells
  // the program that a Reset can now succeed, and the screen takes the mode again only then.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  rp = d3d9test::Windowed(hidden, other.Width, other.Height, false);
  rp.Windowed = FALSE;
  ASSERT_EQ(device->Reset(&rp), D3D_OK);
  EXPECT_EQ(UINT(GetSystemMetrics(SM_CXSCREEN)), other.Width);

  // Ending a fullscreen device gives the screen its mode back.
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screenWidth);
  D3DDISPLAYMODE now{};
  d3d->GetAdapterDisplayMode(0, &now);
  EXPECT_EQ(now.Width, desktop.Width);
}

// A 16-bit fullscreen device going windowed: the desktop it comes back to is in the system's
// 32-bit mode again, and a windowed X8R8G8B8 back buffer with a depth buffer is what it takes.
TEST_P(Targets, SixteenBitFullscreenResetsToTheDesktopsFormat) {
  device->Release();
  device = nullptr;
  D3DDISPLAYMODE desktop{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  // The final check expects this format to return, so the test means something only if the desktop
  // starts out in it.
  ASSERT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
  HWND full = ExtraWindow(64, 64);
  D3DPRESENT_PARAMETERS fp = d3d9test::Windowed(full, desktop.Width, desktop.Height, false);
  fp.Windowed = FALSE;
  // A fullscreen back buffer's format becomes the display's format, so the adapter is expected to
  // report R5G6B5 once the device exists.
  fp.BackBufferFormat = D3DFMT_R5G6B5;
  fp.EnableAutoDepthStencil = TRUE;
  fp.AutoDepthStencilFormat = D3DFMT_D16;
  ASSERT_EQ(d3d->CreateDevice(0, type(), full, D3DCREATE_HARDWARE_VERTEXPROCESSING, &fp, &device), D3D_OK);
  D3DDISPLAYMODE now{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &now), D3D_OK);
  EXPECT_EQ(now.Format, D3DFMT_R5G6B5);

  D3DPRESENT_PARAMETERS wp = d3d9test::Windowed(full, 64, 64, true);
  // The same device changes from 16-bit fullscreen to windowed in one Reset, so the display format
  // has to be restored as part of that call.
  ASSERT_EQ(device->Reset(&wp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &now), D3D_OK);
  EXPECT_EQ(now.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(now.Width, desktop.Width);
}

TEST_P(Targets, ViewportDepthRangeIsNotChecked) {
  struct Case {
    float minZ, maxZ;
  } cases[] = {{0.0f, 1.0f}, {2.0f, 3.0f}, {0.75f, 0.25f}, {-1.0f, 0.5f}};
  for (const Case& c : cases) {
    D3DVIEWPORT9 vp{4, 4, 16, 16, c.minZ, c.maxZ};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK) << c.minZ << " " << c.maxZ;
    D3DVIEWPORT9 got{};
    ASSERT_EQ(device->GetViewport(&got), D3D_OK);
    EXPECT_EQ(got.MinZ, c.minZ);
    EXPECT_EQ(got.MaxZ, c.maxZ);
  }
  // The target is 64 pixels wide, so 65 is one too many. The depth range is the ordinary one,
  // which leaves the width as the only reason to refuse.
  D3DVIEWPORT9 tooWide{0, 0, 65, 48, 0.0f, 1.0f};
  EXPECT_EQ(device->SetViewport(&tooWide), D3DERR_INVALIDCALL);
}

}  // namespace
