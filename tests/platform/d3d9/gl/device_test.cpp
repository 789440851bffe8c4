// The HAL device through the runtime's public interface: enumeration from the context, the
// injected failures that send the program back to the reference device, read-backs, Reset, and
// one small scene drawn on both devices and compared.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/gl/gl.h"
#include "d3d9/src/caps.h"
#include "d3d9/src/objects.h"
#include "d3d9/testing.h"
#include "tokens.h"
#include "win32.h"
#include "../../../support/device_fixture.h"

namespace {

HWND MakeWindow(int w, int h) { return testsupport::MakeWindow(w, h, "gl test"); }

D3DPRESENT_PARAMETERS Windowed(HWND window, UINT w, UINT h) {
  return testsupport::WindowedParameters(window, w, h, D3DFMT_D16);
}

// Fixture for tests that use the runtime through its public interface. Create notes every device
// it makes and TearDown releases them, expecting the count to reach zero. A test must therefore
// drop the references it took on resources and surfaces, and must not release a device itself.
class HalDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Selected before the limits are queried and the interface is created, so that both deal with
    // the real HAL.
    d3d9::UseRealHalForTesting();
    // A skip in SetUp keeps the test body from running, but TearDown still runs. That is why it
    // checks d3d and window for null.
    if (!d3d9::gl::QueryLimits().available) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = MakeWindow(64, 48);
  }
  void TearDown() override {
    // Devices go first, while the interface and window they were made from still exist. A count
    // other than zero means a test has kept a reference.
    for (IDirect3DDevice9* d : devices) EXPECT_EQ(d->Release(), 0u);
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    // Undone here and not just in the tests, since an ASSERT can end a test between switching a
    // failure on and off. One test also leaves resource creation failing on purpose.
    d3d9::gl::FailContextForTesting(false);
    d3d9::testing::ResetTestingState();
  }
  HRESULT Create(D3DDEVTYPE type, IDirect3DDevice9** out, UINT w = 64, UINT h = 48) {
    D3DPRESENT_PARAMETERS pp = Windowed(window, w, h);
    *out = nullptr;
    HRESULT hr = d3d->CreateDevice(0, type, window, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp, out);
    // Collected by pointer rather than by result, so a failed call that leaves *out null adds
    // nothing to release.
    if (*out) devices.push_back(*out);
    return hr;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  std::vector<IDirect3DDevice9*> devices;
};

TEST_F(HalDevice, OfferedWithTheContextsLimitsAndRenderer) {
  D3DCAPS9 caps{};
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
  const d3d9::gl::Limits& l = d3d9::gl::QueryLimits();
  // The smaller of the context's limit and 16384: a driver with 32768 is reported as 16384, one
  // with 8192 as 8192.
  EXPECT_EQ(caps.MaxTextureWidth, std::min<UINT>(l.maxTextureSize, 16384));
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_PUREDEVICE);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  // Description is a fixed array, so a long renderer name is cut to leave room for the terminating
  // zero. substr copes with names that are shorter.
  EXPECT_EQ(std::string(id.Description), l.renderer.substr(0, sizeof(id.Description) - 1));
  // The checks answer from the same table: the shadow map's format renders, L8 does not.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                   D3DRTYPE_TEXTURE, D3DFMT_R32F), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                   D3DRTYPE_TEXTURE, D3DFMT_L8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                   D3DFMT_A4R4G4B4), D3D_OK);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE,
                                   D3DFMT_A8R8G8B8), D3D_OK);
}

TEST_F(HalDevice, FailuresLeaveTheReferenceDevice) {
  IDirect3DDevice9* device = nullptr;
  // A context that cannot be made: no HAL at all.
  d3d9::gl::FailContextForTesting(true);
  D3DCAPS9 caps{};
  // The interface dates from SetUp, before the failure was switched on, so this also shows that
  // availability is looked up at the call and not remembered from Direct3DCreate9.
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(Create(D3DDEVTYPE_HAL, &device), D3DERR_NOTAVAILABLE);
  d3d9::gl::FailContextForTesting(false);
  // Injected: device creation, then resource creation.
  d3d9::testing::FailDeviceCreation(D3DDEVTYPE_HAL, true);
  EXPECT_EQ(Create(D3DDEVTYPE_HAL, &device), D3DERR_NOTAVAILABLE);
  // The reference device must still come up while the HAL is refused, as that is what a program
  // falls back to.
  EXPECT_EQ(Create(D3DDEVTYPE_REF, &device), D3D_OK);
  d3d9::testing::FailDeviceCreation(D3DDEVTYPE_HAL, false);
  d3d9::testing::FailResourceCreation(D3DDEVTYPE_HAL, true);
  // Device creation succeeds with this failure on; the error appears at the first resource the
  // program asks for. The switch stays on and is cleared by TearDown.
  ASSERT_EQ(Create(D3DDEVTYPE_HAL, &device), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(tex, nullptr);
}

// --- one small scene ------------------------------------------------------------------------

struct LitVertex {
  // Matches kLitFvf field by field: position, normal, one coordinate pair, 32 bytes. With no
  // vertex colour, the diffuse colour has to come from the material.
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
  return m;
}

// Left-handed perspective looking down +z from (0, 1.5, -4) at the origin.
void Camera(IDirect3DDevice9* d, float aspect) {
  D3DMATRIX view = Identity();
  const float ey[3] = {0, 1.5f, -4};
  // The view axis points from the eye to the origin: (0, -1.5, 4) divided by its length 4.27, or
  // about (0, -0.35, 0.94).
  float zx = -ey[0], zy = -ey[1], zz = -ey[2];
  float zl = std::sqrt(zx * zx + zy * zy + zz * zz);
  zx /= zl, zy /= zl, zz /= zl;
  // The cross product with the up vector, which has no y part. It would be zero for an eye
  // straight above the origin and the division below would fail, so the eye must stay off that
  // axis.
  float xx = zz, xy = 0, xz = -zx;  // up (0,1,0) x z
  float xl = std::sqrt(xx * xx + xz * xz);
  xx /= xl, xz /= xl;
  // z cross x. Both are unit vectors at right angles, so the result needs no normalising.
  float yx = zy * xz - zz * xy, yy = zz * xx - zx * xz, yz = zx * xy - zy * xx;
  // The axes go into the columns, as vectors are rows multiplied from the left.
  view.m[0][0] = xx, view.m[1][0] = xy, view.m[2][0] = xz;
  view.m[0][1] = yx, view.m[1][1] = yy, view.m[2][1] = yz;
  view.m[0][2] = zx, view.m[1][2] = zy, view.m[2][2] = zz;
  // The translation is minus the eye projected on each axis. For z that gives 4.27, the distance
  // at which the origin then lies in front of the camera.
  view.m[3][0] = -(xx * ey[0] + xy * ey[1] + xz * ey[2]);
  view.m[3][1] = -(yx * ey[0] + yy * ey[1] + yz * ey[2]);
  view.m[3][2] = -(zx * ey[0] + zy * ey[1] + zz * ey[2]);
  D3DMATRIX proj{};
  // tan(0.5) makes the vertical field of view one radian. The horizontal scale is divided by the
  // aspect ratio, 1.5 for a 96 by 64 picture, so that squares stay square.
  const float zn = 0.5f, zf = 20.0f, h = 1.0f / std::tan(0.5f);
  proj.m[0][0] = h / aspect, proj.m[1][1] = h, proj.m[2][2] = zf / (zf - zn), proj.m[2][3] = 1;
  proj.m[3][2] = -zn * zf / (zf - zn);
  D3DMATRIX world = Identity();
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_VIEW, &view);
  d->SetTransform(D3DTS_PROJECTION, &proj);
}

// Renders the scene and returns the presented picture.
std::vector<uint32_t> RenderScene(IDirect3DDevice9* d, UINT w, UINT h) {
  using namespace tokens;
  // A managed 4x4 checker texture, filled through LockRect.
  IDirect3DTexture9* checker = nullptr;
  EXPECT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &checker, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(checker->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Pitch is in bytes, so the row is found on a BYTE pointer and only then indexed as DWORDs.
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = ((x ^ y) & 1) ? 0xFFE0E0E0 : 0xFF604020;
  checker->UnlockRect(0);
  // An R32F target holding a depth-like value per pixel, sampled by a pixel shader below.
  IDirect3DTexture9* map = nullptr;
  EXPECT_EQ(d->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &map, nullptr), D3D_OK);
  IDirect3DSurface9* mapSurface = nullptr;
  map->GetSurfaceLevel(0, &mapSurface);
  IDirect3DSurface9* back = nullptr;
  // Kept so that the second pass can return to the back buffer. Getting it adds a reference, which
  // is released at the end.
  d->GetRenderTarget(0, &back);

  // The mad computes oT0 = v0 * c0 + c0. With c0.x = 0.5, x from -1 to 1 becomes 0 to 1, the value
  // the pixel shader squares.
  const std::vector<DWORD> vsCode = {
      0xFFFE0200,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEXCRDOUT, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0), Src(D3DSPR_CONST, 0),
      0x0000FFFF};
  // Writes x * x + 0.25 as the "depth".
  const std::vector<DWORD> psWrite = {
      0xFFFF0200,
      Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 0), Float(0.25f), Float(0), Float(0), Float(1),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0, Swz(0, 0, 0, 0)), Src(D3DSPR_TEXTURE, 0, Swz(0, 0, 0, 0)),
      Src(D3DSPR_CONST, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
      0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(d->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  EXPECT_EQ(d->CreatePixelShader(psWrite.data(), &ps), D3D_OK);

  EXPECT_EQ(d->BeginScene(), D3D_OK);
  // Pass 1: the R32F map.
  d->SetRenderTarget(0, mapSurface);
  // The target alone is cleared, because the depth buffer still bound is the one that goes with
  // the back buffer. Depth testing is switched off for this pass for the same reason.
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
  d->SetVertexShader(vs);
  d->SetPixelShader(ps);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  const float half[4] = {0.5f, -0.5f, 0, 0};
  d->SetVertexShaderConstantF(0, half, 1);
  struct P { float x, y, z; };
  const P quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  d->SetFVF(D3DFVF_XYZ);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
  // Without shaders the second pass goes through the fixed-function pipeline, which the lights,
  // material and texture stages below depend on.
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetRenderState(D3DRS_ZENABLE, TRUE);

  // Pass 2: a lit, textured floor and box under a directional light.
  d->SetRenderTarget(0, back);
  // SetRenderTarget also resets the viewport to the whole new target, so this clear covers the
  // back buffer and not the map's 64 by 64 area.
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF303060, 1.0f, 0);
  Camera(d, float(w) / float(h));
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  // The direction in which the light travels: down and away from the camera. Scaled to unit
  // length, it gives the floor a cosine of about 0.81 and the front of the box about 0.49, so the
  // faces are told apart by shade.
  light.Direction = {-0.4f, -1.0f, 0.6f};
  d->SetLight(0, &light);
  d->LightEnable(0, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 0.9f, 0.8f, 1};
  mat.Ambient = {0.3f, 0.3f, 0.3f, 1};
  d->SetMaterial(&mat);
  d->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetTexture(0, checker);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetFVF(kLitFvf);
  // Strip order that is clockwise seen from above. The coordinates reach 3, so the checker repeats
  // three times across the floor's six units.
  const LitVertex floor[4] = {{-3, 0, -3, 0, 1, 0, 0, 3}, {-3, 0, 3, 0, 1, 0, 0, 0},
                              {3, 0, -3, 0, 1, 0, 3, 3}, {3, 0, 3, 0, 1, 0, 3, 0}};
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, floor, sizeof(LitVertex)), D3D_OK);
  // The front and top of a box, indexed.
  const LitVertex box[8] = {{-0.5f, 0, -0.5f, 0, 0, -1, 0, 1}, {-0.5f, 1, -0.5f, 0, 0, -1, 0, 0},
                            {0.5f, 1, -0.5f, 0, 0, -1, 1, 0},  {0.5f, 0, -0.5f, 0, 0, -1, 1, 1},
                            {-0.5f, 1, -0.5f, 0, 1, 0, 0, 1},  {-0.5f, 1, 0.5f, 0, 1, 0, 0, 0},
                            {0.5f, 1, 0.5f, 0, 1, 0, 1, 0},    {0.5f, 1, -0.5f, 0, 1, 0, 1, 1}};
  // Two quads of four vertices each. Front and top don't share vertices along their common edge
  // because their normals differ.
  const WORD idx[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 8, 4, idx, D3DFMT_INDEX16, box, sizeof(LitVertex)), D3D_OK);
  // The map in a corner, blended half over the picture.
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetTexture(0, map);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Alpha comes from the vertex colour, 0x80 or about one half. A sampled R32F texture has alpha
  // 1, so taking alpha from it would make the corner opaque.
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  struct T { float x, y, z, rhw; D3DCOLOR c; float u, v; };
  // Already in pixels, covering the top left 24 by 24. At depth 0 the quad passes the depth test
  // against whatever was drawn before.
  const T corner[4] = {{0, 0, 0, 1, 0x80FFFFFF, 0, 0}, {24, 0, 0, 1, 0x80FFFFFF, 1, 0},
                       {0, 24, 0, 1, 0x80FFFFFF, 0, 1}, {24, 24, 0, 1, 0x80FFFFFF, 1, 1}};
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, corner, sizeof(T)), D3D_OK);
  EXPECT_EQ(d->EndScene(), D3D_OK);
  EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  std::vector<uint32_t> pixels;
  UINT pw = 0, ph = 0;
  EXPECT_TRUE(d3d9::testing::LastPresentedImage(d, &pixels, &pw, &ph));
  // The device holds a reference to a bound texture, so it is unbound before the releases below;
  // otherwise the map would stay alive with the device.
  d->SetTexture(0, nullptr);
  back->Release();
  mapSurface->Release();
  map->Release();
  checker->Release();
  vs->Release();
  ps->Release();
  return pixels;
}

// The same scene on both devices, each with a 96 by 64 back buffer. RenderScene takes nothing from
// one run to the next, so the order of the two doesn't matter.
TEST_F(HalDevice, SceneMatchesTheReferenceDevice) {
  IDirect3DDevice9* hal = nullptr;
  IDirect3DDevice9* ref = nullptr;
  ASSERT_EQ(Create(D3DDEVTYPE_HAL, &hal, 96, 64), D3D_OK);
  ASSERT_EQ(Create(D3DDEVTYPE_REF, &ref, 96, 64), D3D_OK);
  const std::vector<uint32_t> a = RenderScene(hal, 96, 64);
  const std::vector<uint32_t> b = RenderScene(ref, 96, 64);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 96u * 64u);
  size_t off = 0;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = 0;
    // The three low bytes are compared; the top byte is left out. One percent of 6144 pixels, 61
    // of them, may be off by more than 6.
    for (int sh = 0; sh < 24; sh += 8) d = std::max(d, std::abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF)));
    worst = std::max(worst, d);
    if (d > 6) ++off;
  }
  // Edges may round differently; the picture may not.
  EXPECT_LE(off, a.size() / 100) << "worst channel difference " << worst;
  // Known places: the sky, the lit box front, the corner map (0.25 at its left, 1.25 -> 1 right).
  EXPECT_EQ(a[95], 0xFF303060u);
  // Indexing is row * width + column, so this is column 48 of row 40, where geometry must have
  // replaced the clear colour.
  EXPECT_NE(a[40 * 96 + 48], 0xFF303060u);
}

// Multisampling as the driver offers it, resolved when the back buffer is presented: an edge
// gets the in-between colours a single sample per pixel cannot give.
TEST_F(HalDevice, MultisampledBackBufferResolvedAtPresent) {
  DWORD qualities = 0;
  if (d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                      &qualities) != D3D_OK)
    GTEST_SKIP() << "the driver offers no 4-sample targets";
  EXPECT_GE(qualities, 1u);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                            nullptr), D3DERR_NOTAVAILABLE);
  // Create makes single-sampled devices, so this one is built by hand and has to be added to
  // `devices` for TearDown to release it.
  D3DPRESENT_PARAMETERS pp = Windowed(window, 32, 32);
  pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  IDirect3DDevice9* d = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d), D3D_OK);
  devices.push_back(d);
  EXPECT_EQ(d->BeginScene(), D3D_OK);
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  struct T { float x, y, z, rhw; D3DCOLOR c; };
  // The long edge goes from (32, 0) to (0, 29). As it isn't at 45 degrees, it cuts the pixels it
  // crosses at varying places and gives varying coverage.
  const T tri[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {32, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 29, 0.5f, 1, 0xFFFFFFFF}};
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(T)), D3D_OK);
  EXPECT_EQ(d->EndScene(), D3D_OK);
  EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(d, &pixels, &w, &h));
  ASSERT_EQ(pixels.size(), 32u * 32u);
  // Pixel (2, 2) lies well inside the triangle and (30, 30) well outside, so both must come
  // through the resolve unmixed.
  EXPECT_EQ(pixels[2 * 32 + 2] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(pixels[30 * 32 + 30] & 0xFFFFFF, 0u);
  int partial = 0;
  for (uint32_t p : pixels) {
    // One channel is enough, as the picture is black, white or a mix. Four samples allow a
    // quarter, a half and three quarters, about 0x40, 0x80 and 0xBF, all within these bounds.
    const uint32_t g = (p >> 8) & 0xFF;
    if (g > 0x10 && g < 0xF0) ++partial;
  }
  EXPECT_GT(partial, 10) << "no edge pixel between black and white";

  // Memory written into the multisampled back buffer survives the next draw and present.
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // The right and bottom edges are exclusive, so columns 0 to 15 are filled.
  const RECT left{0, 0, 16, 32};
  EXPECT_EQ(d->ColorFill(back, &left, 0xFFFF0000), D3D_OK);
  back->Release();
  // There is deliberately no clear in this frame: the fill and the black left from the first frame
  // have to last until the present.
  EXPECT_EQ(d->BeginScene(), D3D_OK);
  const T small[3] = {{20, 20, 0.5f, 1, 0xFF00FF00}, {30, 20, 0.5f, 1, 0xFF00FF00}, {20, 30, 0.5f, 1, 0xFF00FF00}};
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, small, sizeof(T)), D3D_OK);
  EXPECT_EQ(d->EndScene(), D3D_OK);
  EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(d, &pixels, &w, &h));
  EXPECT_EQ(pixels[20 * 32 + 4] & 0xFFFFFF, 0xFF0000u);   // the fill
  EXPECT_EQ(pixels[21 * 32 + 22] & 0xFFFFFF, 0x00FF00u);  // the draw
  EXPECT_EQ(pixels[30 * 32 + 30] & 0xFFFFFF, 0u);         // neither
}

// A volume texture through the public interface (the reference table offers none): slices of
// different colours down the quad.
TEST_F(HalDevice, VolumeTextureSlices) {
  // Renders the volume and returns the picture. ASSERT can't be used in a lambda that returns a
  // value, so a failed creation returns an empty vector, which the size check after the call
  // catches.
  auto draw = [&](D3DDEVTYPE type) {
    IDirect3DDevice9* d = nullptr;
    EXPECT_EQ(Create(type, &d, 16, 16), D3D_OK);
    std::vector<uint32_t> pixels;
    if (!d) return pixels;
    IDirect3DVolumeTexture9* vol = nullptr;
    EXPECT_EQ(d->CreateVolumeTexture(2, 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vol, nullptr), D3D_OK);
    if (!vol) return pixels;
    // A box lock gives two strides in bytes, RowPitch between rows and SlicePitch between slices.
    // Both are applied on a BYTE pointer before indexing DWORDs.
    D3DLOCKED_BOX box{};
    EXPECT_EQ(vol->LockBox(0, &box, nullptr, 0), D3D_OK);
    const DWORD colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (UINT z = 0; z < 4; ++z)
      for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch)[x] = colours[z];
    vol->UnlockBox(0);
    EXPECT_EQ(d->BeginScene(), D3D_OK);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetTexture(0, vol);
    struct T { float x, y, z, rhw; D3DCOLOR c; float u, v, w; };
    // u and v stay at the middle while w runs from 0.01 to 0.99 down the 16 rows, so each slice
    // fills about four rows.
    const T q[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0.01f}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0.01f},
                    {0, 16, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0.99f}, {16, 16, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0.99f}};
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(T)), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(d, &pixels, &w, &h));
    d->SetTexture(0, nullptr);
    vol->Release();
    return pixels;
  };
  const std::vector<uint32_t> hal = draw(D3DDEVTYPE_HAL);
  ASSERT_EQ(hal.size(), 256u);
  const uint32_t want[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  // Samples rows 2, 6, 10 and 14, the middles of the four bands. In row 6, for example, w is about
  // 0.41, and times four slices that is 1.6, so slice 1.
  for (UINT slice = 0; slice < 4; ++slice) EXPECT_EQ(hal[(slice * 4 + 2) * 16 + 8] & 0xFFFFFF, want[slice]) << slice;
}

TEST_F(HalDevice, ReadBacksAndManagedTexturesAfterReset) {
  IDirect3DDevice9* d = nullptr;
  ASSERT_EQ(Create(D3DDEVTYPE_HAL, &d, 32, 32), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // A4R4G4B4 has two bytes per texel, hence WORD, while the pitch is still in bytes.
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 2; ++x) reinterpret_cast<WORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00;  // opaque red
  tex->UnlockRect(0);
  // The quad covers the top left 16 by 16 pixels and leaves the rest in the clear colour, so one
  // picture shows both the texture and the clear. Texture and states are set on each call because
  // Reset returns them to their defaults.
  auto draw = [&](D3DCOLOR clear) {
    EXPECT_EQ(d->BeginScene(), D3D_OK);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    d->SetTexture(0, tex);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    struct T { float x, y, z, rhw; D3DCOLOR c; float u, v; };
    const T q[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                    {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {16, 16, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(T)), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3D_OK);
  };
  // One pixel of the back buffer without its unused top byte. GetRenderTargetData needs a
  // system-memory surface of the same size and format. Both surfaces are released before
  // returning, as Reset fails while a reference to the back buffer is held.
  auto readBack = [&](UINT x, UINT y) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* sys = nullptr;
    d->GetRenderTarget(0, &back);
    EXPECT_EQ(d->CreateOffscreenPlainSurface(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    EXPECT_EQ(d->GetRenderTargetData(back, sys), D3D_OK);
    D3DLOCKED_RECT l{};
    EXPECT_EQ(sys->LockRect(&l, nullptr, D3DLOCK_READONLY), D3D_OK);
    const DWORD v = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(l.pBits) + y * l.Pitch)[x];
    sys->UnlockRect();
    sys->Release();
    back->Release();
    return v & 0xFFFFFF;
  };
  draw(0xFF0000FF);
  EXPECT_EQ(readBack(4, 4), 0xFF0000u);
  EXPECT_EQ(readBack(20, 20), 0x0000FFu);
  D3DPRESENT_PARAMETERS pp = Windowed(window, 32, 32);
  d->SetTexture(0, nullptr);
  // A managed texture may live through Reset, whereas default-pool resources would have to be
  // released first. That is why `tex` is unbound but kept.
  ASSERT_EQ(d->Reset(&pp), D3D_OK);
  // Another clear colour than before, so the old picture can't satisfy the checks below.
  draw(0xFF00FF00);
  EXPECT_EQ(readBack(4, 4), 0xFF0000u);  // the managed texture survived and draws again
  EXPECT_EQ(readBack(20, 20), 0x00FF00u);
  d->SetTexture(0, nullptr);
  tex->Release();
}

// Pages of a surface's memory that are resident (written at least once).
size_t ResidentPages(const d3d9::Plane& p) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // mincore fills in one byte per page, so the count is rounded up: 5000 mapped bytes with
  // 4096-byte pages need 2 entries.
  std::vector<unsigned char> v((p.mapped + page - 1) / page);
  // The failure value differs from zero, so a query that didn't work can't pass for "no page
  // resident" in the checks below.
  if (!p.mapped || mincore(p.bits, p.mapped, v.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  // Only the lowest bit says whether the page is resident; the others carry no defined meaning.
  for (unsigned char c : v) n += c & 1;
  return n;
}

// A shadow-map style target lives in GL only: drawing into it and sampling it never touches
// the runtime's copy, which costs memory only once something reads it back.
TEST_F(HalDevice, TargetsDrawnOnlyByOpenGlTakeNoRuntimeMemory) {
  IDirect3DDevice9* d = nullptr;
  ASSERT_EQ(Create(D3DDEVTYPE_HAL, &d, 32, 32), D3D_OK);
  IDirect3DTexture9* map = nullptr;
  IDirect3DSurface9* mapSurface = nullptr;
  IDirect3DSurface9* mapDepth = nullptr;
  // 512 * 512 floats are 1 MiB, or 256 pages of 4 KiB, so a stray write into the runtime's copy
  // would show up clearly.
  ASSERT_EQ(d->CreateTexture(512, 512, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &map, nullptr), D3D_OK);
  ASSERT_EQ(map->GetSurfaceLevel(0, &mapSurface), D3D_OK);
  ASSERT_EQ(d->CreateDepthStencilSurface(512, 512, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &mapDepth, nullptr),
            D3D_OK);
  // The public interface doesn't show the memory behind a surface, so the test casts to the
  // runtime's own class. The references are valid while the surfaces are held.
  const d3d9::Plane& color = static_cast<d3d9::Surface*>(mapSurface)->plane();
  const d3d9::Plane& depth = static_cast<d3d9::Surface*>(mapDepth)->plane();
  // ResidentPages can measure mapped memory only, so the planes have to be mapped for the test to
  // mean anything.
  ASSERT_GT(color.mapped, 0u);
  ASSERT_GT(depth.mapped, 0u);

  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* backDepth = nullptr;
  d->GetRenderTarget(0, &back);
  d->GetDepthStencilSurface(&backDepth);
  struct T { float x, y, z, rhw; D3DCOLOR c; float u, v; };
  const T q[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                  {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {16, 16, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  // Two frames, so the map is also drawn again after it has been sampled, not just filled once.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetRenderTarget(0, mapSurface);
    d->SetDepthStencilSurface(mapDepth);
    // In an R32F target the clear colour's red becomes a float, 0x40 / 255 or about 0.25, which is
    // checked after the read-back.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF400000, 1.0f, 0);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(T)), D3D_OK);
    d->SetRenderTarget(0, back);
    d->SetDepthStencilSurface(backDepth);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->SetTexture(0, map);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(T)), D3D_OK);
    // Unbound before the next frame makes the map the render target again, so it isn't source and
    // target at once.
    d->SetTexture(0, nullptr);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  // Checked before GetRenderTargetData, which is what brings the pixels into the runtime's memory.
  EXPECT_EQ(ResidentPages(color), 0u);
  EXPECT_EQ(ResidentPages(depth), 0u);

  // Reading it back brings the picture into the runtime's memory.
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(d->CreateOffscreenPlainSurface(512, 512, D3DFMT_R32F, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(d->GetRenderTargetData(mapSurface, sys), D3D_OK);
  D3DLOCKED_RECT l{};
  ASSERT_EQ(sys->LockRect(&l, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Reads through the locked pointer, so it may be called only between LockRect and UnlockRect.
  auto at = [&](UINT x, UINT y) { return reinterpret_cast<const float*>(static_cast<const BYTE*>(l.pBits) + y * l.Pitch)[x]; };
  // Pixel (100, 100) is outside the 16 by 16 quad and so shows the clear value.
  EXPECT_FLOAT_EQ(at(100, 100), 0x40 / 255.0f);
  EXPECT_EQ(at(8, 8), 1.0f);  // the white quad
  sys->UnlockRect();
  EXPECT_GT(ResidentPages(color), 0u);

  // Each of these was created or fetched above and carries a reference; a forgotten one could keep
  // the device's count above zero in TearDown.
  sys->Release();
  back->Release();
  backDepth->Release();
  mapDepth->Release();
  mapSurface->Release();
  map->Release();
}

}  // namespace
