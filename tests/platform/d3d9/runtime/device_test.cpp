// The device object model: reference counts, Reset, lost devices, Clear and Present.
#include <vector>

#include "fixture.h"
#include "win32/host.h"
#include "win32/testing.h"

namespace {

using d3d9test::DeviceTest;

// Traces how references taken through a texture, one of its levels and their getters add up, then
// lets the texture outlive the test's own device reference. Each pointer a getter hands out is
// released before the counts are read, so the final 1 and 0 can come only from the texture.
TEST_F(DeviceTest, ChildrenHoldTheDeviceSoALeakShowsInItsLastRelease) {
  IDirect3DTexture9* texture = nullptr;
  // Zero levels asks for the full mip chain: 16, 8, 4, 2, 1 gives the five levels checked next.
  ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 5u);
  // A level's count is its texture's.
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &level), D3D_OK);
  // Creation gave one reference and the level a second, so this AddRef answers 3. The Release
  // after it goes back to two.
  EXPECT_EQ(texture->AddRef(), 3u);
  texture->Release();
  IDirect3DTexture9* container = nullptr;
  // GetContainer adds a reference to the texture, so the pointer is compared and then given back.
  // Kept, it would stop the texture's last Release from reaching 0.
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), S_OK);
  EXPECT_EQ(container, texture);
  container->Release();
  level->Release();

  IDirect3DDevice9* owner = nullptr;
  // GetDevice adds a reference to the device as well. Without the matching Release, the count that
  // ReleaseDevice returns would be one too high.
  ASSERT_EQ(texture->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device);
  owner->Release();

  // The texture leaks: the device's last Release says so.
  EXPECT_EQ(ReleaseDevice(), 1u);
  EXPECT_EQ(texture->Release(), 0u);  // and this one ends the device too
}

// Separates the references a program owns from the device's own hold on what is bound or built in.
// The second kind keeps an object alive but stays out of the counts Release returns.
TEST_F(DeviceTest, BindingsAndGetsFollowThePlatformCounts) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
  // A binding is not a reference the program sees.
  EXPECT_EQ(texture->Release(), 0u);
  IDirect3DBaseTexture9* bound = nullptr;
  // The texture's visible count is 0 here and only the binding keeps it alive. GetTexture raises
  // the count from 0 to 1, which is why releasing bound gives 0 again.
  ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
  ASSERT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture)) << "still usable while bound";
  EXPECT_EQ(bound->Release(), 0u);

  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  IDirect3DSurface9* target = nullptr;
  // The back buffer is render target 0 by default, so both getters return one surface and its
  // count climbs to 2. The two releases then answer 1 and 0; the device's own use of the surface
  // does not show.
  ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
  EXPECT_EQ(target, back);
  EXPECT_EQ(target->Release(), 1u);
  EXPECT_EQ(back->Release(), 0u);
  IDirect3DSurface9* none = nullptr;
  // An empty target slot is an error of its own and not a success with a null pointer, so there is
  // nothing to release.
  EXPECT_EQ(device->GetRenderTarget(1, &none), D3DERR_NOTFOUND);

  IDirect3DSwapChain9* chain = nullptr;
  // The implicit swap chain also starts from a visible count of 0, so one get and one release end
  // at 0.
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  EXPECT_EQ(chain->Release(), 0u);
  // Every child released: the device ends with its last reference (checked in TearDown).
}

// Takes Reset through refusal and recovery twice, once blocked by a created resource and once by a
// reference to the back buffer. A refused Reset leaves the device unusable until a later one
// succeeds.
TEST_F(DeviceTest, ResetFailsWhileDefaultPoolResourcesLive) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  IDirect3DVertexBuffer9* managed = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // Two resources are alive but only the render target counts: the managed buffer does not, nor do
  // the device's own back and depth buffers.
  EXPECT_EQ(d3d9::testing::LiveDefaultPoolResources(device), 1u);

  // Reset takes its parameters through a writable pointer, so it gets a copy and pp keeps its
  // values.
  auto params = pp;
  EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
  // After a refused Reset the two calls answer differently: TestCooperativeLevel says a Reset is
  // due, while Present reports just a lost device. A program has to ask the former to know when to
  // try again.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

  target->Release();
  // The managed vertex buffer is still alive here, so this success also shows that managed
  // resources don't stand in the way.
  EXPECT_EQ(device->Reset(&params), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  managed->Release();

  // Holding the back buffer blocks Reset as well.
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  // No created default-pool resource is left, so the reference to the back buffer alone causes
  // this refusal. The Reset after the release is needed to bring the device back to a working
  // state.
  EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
  back->Release();
  EXPECT_EQ(device->Reset(&params), D3D_OK);
}

TEST_F(DeviceTest, ManagedTexturesSurviveResetWithTheirContents) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // The index counts DWORDs from the start of the level; with a pitch of 16 bytes, 5 is row 1,
  // column 1. The same index is read back after Reset.
  static_cast<DWORD*>(lr.pBits)[5] = 0x12345678;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

  // 80 by 60 differs from the fixture's 64 by 48, so the buffers have to change size while the
  // texture stays as it is.
  auto params = d3d9test::Windowed(window, 80, 60);
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[5], 0x12345678u);
  texture->UnlockRect(0);
  texture->Release();
}

// Moves a sample of each kind of state off its default, resets to another size without a depth
// buffer, and reads everything back. A value that Reset failed to restore would still hold what
// was set here.
TEST_F(DeviceTest, ResetRebuildsTheBuffersAndRestoresTheDefaultState) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  D3DMATRIX m{};
  m._11 = 2.0f;
  device->SetTransform(D3DTS_VIEW, &m);
  // In Direct3D 9, binding render target 0 sets the viewport to the whole target, so the
  // SetRenderTarget below replaces this one with 16 by 16. Neither size matches the 100 by 50
  // expected after Reset.
  D3DVIEWPORT9 small{1, 1, 10, 10, 0.0f, 1.0f};
  device->SetViewport(&small);
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3D_OK);
  device->SetRenderTarget(0, rt);
  rt->Release();  // bound, not held: Reset may proceed

  // Leaving out the depth buffer matters twice below: the default of D3DRS_ZENABLE depends on it,
  // and GetDepthStencilSurface must then find nothing.
  auto params = d3d9test::Windowed(window, 100, 50, /*depth=*/false);
  ASSERT_EQ(device->Reset(&params), D3D_OK);

  DWORD v = 0;
  device->GetRenderState(D3DRS_LIGHTING, &v);
  EXPECT_EQ(v, DWORD(TRUE));
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CCW));
  device->GetRenderState(D3DRS_ZENABLE, &v);
  EXPECT_EQ(v, DWORD(D3DZB_FALSE)) << "no automatic depth buffer now";
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
  // Stage 0 was not changed above. It is read because its default differs from the other stages:
  // it modulates, while stage 1 is disabled.
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
  // m still holds 2.0 from above, so a GetTransform that wrote nothing would fail the check. The
  // default is the identity matrix, hence 1.0.
  device->GetTransform(D3DTS_VIEW, &m);
  EXPECT_EQ(m._11, 1.0f);
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 100u);
  EXPECT_EQ(vp.Height, 50u);

  IDirect3DSurface9* target = nullptr;
  // The 16 by 16 target is no longer bound: slot 0 is back on the back buffer, now 100 wide.
  ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 100u);
  target->Release();
  IDirect3DSurface9* ds = nullptr;
  EXPECT_EQ(device->GetDepthStencilSurface(&ds), D3DERR_NOTFOUND);
}

// Walks the states in order: lost, then waiting for Reset, then working. TestCooperativeLevel
// tells the first two apart, while Present answers D3DERR_DEVICELOST in both.
TEST_F(DeviceTest, LostDeviceSequence) {
  d3d9::testing::SetDeviceLost(device, true);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  auto params = pp;
  // Reset cannot shorten the lost state; it is refused until the cause has gone.
  EXPECT_EQ(device->Reset(&params), D3DERR_DEVICELOST);
  // Work while lost succeeds and does nothing.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0), D3D_OK);

  // Ending the loss does not bring the device back by itself. It moves to the state where Reset is
  // allowed, and the successful Reset below completes the recovery.
  d3d9::testing::SetDeviceLost(device, false);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Reset(&params), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// A fullscreen device is lost while its window is inactive or minimised.
TEST_F(DeviceTest, FullscreenDeviceIsLostWhileItsWindowIsInactive) {
  D3DDISPLAYMODE mode{};
  // A fullscreen back buffer must have the size of a mode the adapter offers, so the desktop's own
  // mode is used.
  d3d->GetAdapterDisplayMode(0, &mode);
  HWND fsWindow = d3d9test::MakeWindow(64, 64);
  ShowWindow(fsWindow, SW_SHOW);
  // The window is activated before the device exists, since an inactive one would make the device
  // lost from the start.
  win32::testing::UserActivate(fsWindow, true);
  D3DPRESENT_PARAMETERS fp = d3d9test::Windowed(fsWindow, mode.Width, mode.Height, false);
  fp.Windowed = FALSE;
  IDirect3DDevice9* full = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, fsWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &fp, &full),
            D3D_OK);
  win32::testing::ProcessEvents();  // let the window system's own activation settle first
  ASSERT_EQ(full->TestCooperativeLevel(), D3D_OK);

  win32::testing::UserActivate(fsWindow, false);
  EXPECT_EQ(full->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(full->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  auto again = fp;
  EXPECT_EQ(full->Reset(&again), D3DERR_DEVICELOST) << "cannot be reset while inactive";

  // Activation alone leads to D3DERR_DEVICENOTRESET, as the end of a simulated loss does in
  // LostDeviceSequence.
  win32::testing::UserActivate(fsWindow, true);
  EXPECT_EQ(full->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(full->Reset(&again), D3D_OK);
  EXPECT_EQ(full->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  win32::testing::UserMinimize(fsWindow);
  EXPECT_EQ(full->TestCooperativeLevel(), D3DERR_DEVICELOST) << "minimised";
  win32::testing::UserRestore(fsWindow);
  // Restoring is followed by an explicit activation, because the device needs a window that is
  // both unminimised and active.
  win32::testing::UserActivate(fsWindow, true);
  EXPECT_EQ(full->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(full->Reset(&again), D3D_OK);

  // A windowed device does not care.
  win32::testing::UserActivate(window, false);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  // The device is released before its window is destroyed, so it does not outlive the window it
  // presents to.
  EXPECT_EQ(full->Release(), 0u);
  DestroyWindow(fsWindow);
}

// Clears the whole target, then two rectangles under a small viewport, and checks pixels on both
// sides of each edge in the presented image.
TEST_F(DeviceTest, ClearedBackBufferIsWhatPresentShows) {
  // The clear colour has alpha 0, yet the presented pixels below read 0xff404080: the image comes
  // back opaque.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x00404080,
                          1.0f, 0),
            D3D_OK);
  // Rectangles are clipped to the viewport.
  D3DVIEWPORT9 vp{8, 8, 16, 16, 0.0f, 1.0f};
  device->SetViewport(&vp);
  // The viewport covers 8 to 23 on both axes, and a rectangle's right and bottom edges are
  // exclusive. The first rectangle shrinks to 8..11 and the second to 20..23, so (11, 11) is red,
  // (12, 12) is not, and (24, 24) is beyond the viewport.
  D3DRECT rects[] = {{0, 0, 12, 12}, {20, 20, 60, 40}};
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  auto at = [&](UINT x, UINT y) { return pixels[y * w + x]; };
  EXPECT_EQ(at(0, 0), 0xff404080u);
  EXPECT_EQ(at(7, 7), 0xff404080u) << "outside the viewport";
  EXPECT_EQ(at(8, 8), 0xffff0000u);
  EXPECT_EQ(at(11, 11), 0xffff0000u);
  EXPECT_EQ(at(12, 12), 0xff404080u) << "between the rectangles";
  EXPECT_EQ(at(23, 23), 0xffff0000u);
  EXPECT_EQ(at(24, 24), 0xff404080u) << "outside the viewport";
  EXPECT_EQ(at(63, 47), 0xff404080u);

  // The window received the same picture.
  std::vector<uint32_t> client;
  UINT cw = 0, ch = 0;
  // The window is compared only if it can be read and has the back buffer's size, as the indexes
  // below use w for both images.
  if (win32::host::ReadClientImage(window, &client, &cw, &ch) && cw == w && ch == h) {
    // Setting the alpha bits on the window's pixel leaves only the colour to compare.
    EXPECT_EQ(client[0] | 0xff000000u, 0xff404080u);
    EXPECT_EQ(client[9 * w + 9] | 0xff000000u, 0xffff0000u);
  }
}

// Collects the argument errors of Clear and Present and the strict pairing of BeginScene and
// EndScene.
TEST_F(DeviceTest, ClearAndPresentRules) {
  IDirect3DDevice9* plain = nullptr;
  // A second device on the same window, made without a depth buffer, so that clearing depth has
  // nothing to work on.
  auto params = d3d9test::Windowed(window, 16, 16, /*depth=*/false);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &plain),
            D3D_OK);
  EXPECT_EQ(plain->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth buffer";
  plain->Release();

  // A count of 1 with no rectangles is accepted here and handled as a clear of the whole target.
  EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK) << "the whole target";
  EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  // Depth must lie between 0 and 1. This device has a depth buffer, so the value 2.0 is what
  // fails.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0), D3DERR_INVALIDCALL);
  RECT r{0, 0, 4, 4};
  EXPECT_EQ(device->Present(&r, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL)
      << "rectangles need the copy swap effect";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  // Present is refused between BeginScene and EndScene. The scene stays open after that, so the
  // EndScene below still succeeds, and only a second one fails.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, ResourceCreationFailuresCanBeInjected) {
  // The switch works by device type and reaches devices that already exist, such as the fixture's.
  // It has to go off again before the second CreateTexture can succeed.
  d3d9::testing::FailResourceCreation(D3DDEVTYPE_REF, true);
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(texture, nullptr);
  d3d9::testing::FailResourceCreation(D3DDEVTYPE_REF, false);
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  texture->Release();
}

// Draws the same cursor on a windowed and a fullscreen device and looks at the pixel where its
// corner falls. Only the fullscreen image may contain it.
TEST_F(DeviceTest, CursorIsDrawnOverFullscreenPresentsOnly) {
  IDirect3DSurface9* cursor = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &cursor, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(cursor->LockRect(&lr, nullptr, 0), D3D_OK);
  // The two left columns are opaque white and the two right ones fully transparent. Rows are
  // stepped by Pitch, which may be larger than the 16 bytes of pixels in a row.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = x < 2 ? 0xffffffff : 0;
  cursor->UnlockRect();
  ASSERT_EQ(device->SetCursorProperties(1, 1, cursor), D3D_OK);
  // The cursor is 4 wide, so a hot spot at x = 9 is outside it. The earlier valid call has already
  // set the cursor.
  EXPECT_EQ(device->SetCursorProperties(9, 0, cursor), D3DERR_INVALIDCALL) << "hot spot outside";
  device->SetCursorPosition(10, 10, 0);
  // ShowCursor returns the previous visibility: hidden at first, then shown.
  EXPECT_FALSE(device->ShowCursor(TRUE));
  EXPECT_TRUE(device->ShowCursor(TRUE));

  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
  // With the position at 10 and the hot spot at 1, the cursor's top left corner is at (9, 9).
  // Black there means that nothing was drawn.
  EXPECT_EQ(pixels[9 * w + 9], 0xff000000u) << "windowed: the system draws the cursor";
  cursor->Release();

  // Fullscreen on the desktop's mode; the window is made active first so the device is not lost.
  D3DDISPLAYMODE mode{};
  d3d->GetAdapterDisplayMode(0, &mode);
  IDirect3DSurface9* held = nullptr;
  (void)held;
  IDirect3DDevice9* full = nullptr;
  HWND fsWindow = d3d9test::MakeWindow(64, 64);
  ShowWindow(fsWindow, SW_SHOW);
  win32::testing::UserActivate(fsWindow, true);
  D3DPRESENT_PARAMETERS fp = d3d9test::Windowed(fsWindow, mode.Width, mode.Height, false);
  fp.Windowed = FALSE;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, fsWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &fp, &full),
            D3D_OK);
  // If the device were already lost, every step in this block would fail; the else branch reports
  // that one cause instead.
  if (full->TestCooperativeLevel() == D3D_OK) {
    ASSERT_EQ(full->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &cursor, nullptr),
              D3D_OK);
    cursor->LockRect(&lr, nullptr, 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = x < 2 ? 0xffffffff : 0;
    cursor->UnlockRect();
    ASSERT_EQ(full->SetCursorProperties(1, 1, cursor), D3D_OK);
    // The surface goes before anything is presented, so the white pixel expected below requires
    // the device to keep the cursor's image without the caller's reference.
    cursor->Release();
    full->SetCursorPosition(10, 10, 0);
    full->ShowCursor(TRUE);
    full->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(full->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_TRUE(d3d9::testing::LastPresentedImage(full, &pixels, &w, &h));
    EXPECT_EQ(w, mode.Width);
    EXPECT_EQ(pixels[9 * w + 9], 0xffffffffu) << "opaque cursor pixel at the hot spot";
    // x = 11 is cursor column 11 - 9 = 2, the first transparent one, so the clear colour shows
    // through.
    EXPECT_EQ(pixels[9 * w + 11], 0xff000000u) << "transparent cursor pixel";
    full->ShowCursor(FALSE);
    // There is no Clear between the two Presents, so a cursor drawn into the back buffer itself
    // could still show at (9, 9).
    full->Present(nullptr, nullptr, nullptr, nullptr);
    d3d9::testing::LastPresentedImage(full, &pixels, &w, &h);
    EXPECT_EQ(pixels[9 * w + 9], 0xff000000u);
  } else {
    ADD_FAILURE() << "an active fullscreen window must not lose its device";
  }
  EXPECT_EQ(full->Release(), 0u);
  DestroyWindow(fsWindow);
}

}  // namespace
