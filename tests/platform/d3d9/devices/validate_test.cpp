// ValidateDevice: what the device cannot draw in one pass is refused with the platform's codes.
#include <functional>

#include "fixture.h"
#include "tokens.h"

namespace {

using devtest::DeviceTest;
using namespace tokens;

// Fixture for the cases below. Objects a test creates go into owned and stay alive until TearDown,
// which unbinds them from the device before releasing them.
class Validate : public DeviceTest {
 protected:
  // Creates a 4x4 texture with one level and keeps its reference in owned. A nonzero usage moves
  // it to the default pool, since Direct3D 9 refuses render targets in the managed pool. A failed
  // creation is recorded as a test failure and returns null.
  IDirect3DTexture9* Texture(D3DFORMAT f, DWORD usage = 0) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(4, 4, 1, usage, f, usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    // A null entry would crash the Release loop in TearDown.
    if (t) owned.push_back(t);
    return t;
  }
  // The order matters: unbind, release the objects, then let the base class tear down. The device
  // may be null here, and then there is nothing to unbind.
  void TearDown() override {
    if (device) {
      for (DWORD i = 0; i < 8; ++i) device->SetTexture(i, nullptr);
      // The vertex sampler has its own number, outside the 0 to 7 of the loop above, so it needs
      // its own call.
      device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexShader(nullptr);
      // Render target 0 cannot be set to null, so the back buffer takes the place of a test's
      // texture. GetBackBuffer adds a reference, which is released once the surface is bound.
      IDirect3DSurface9* back = nullptr;
      device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
      device->SetRenderTarget(0, back);
      back->Release();
    }
    for (IUnknown* u : owned) u->Release();
    DeviceTest::TearDown();
  }
  std::vector<IUnknown*> owned;
};

TEST_P(Validate, RefusesWhatTheDeviceCannotDoWithThePlatformsCodes) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  // Anisotropic minification is optional in Direct3D 9, so the expected code for that case comes
  // from the caps of the device under test.
  const HRESULT anisotropic =
      caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC ? D3D_OK : D3DERR_UNSUPPORTEDTEXTUREFILTER;
  IDirect3DTexture9* rgba = Texture(D3DFMT_A8R8G8B8);
  IDirect3DTexture9* r32f = Texture(D3DFMT_R32F);
  IDirect3DTexture9* r16f = Texture(D3DFMT_R16F);
  IDirect3DTexture9* floatTarget = Texture(D3DFMT_R32F, D3DUSAGE_RENDERTARGET);
  IDirect3DTexture9* halfTarget = Texture(D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET);
  // A ps_2_0 shader that copies constant c0 to the colour output. It samples no texture, so a
  // refusal while it is set comes from what is bound and not from what the shader reads.
  const DWORD psCode[] = {D3DPS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_CONST, 0),
                          D3DPS_END()};
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(psCode, &ps), D3D_OK);
  owned.push_back(ps);
  // Binds level 0 of a texture as render target 0. GetSurfaceLevel adds a reference, and the
  // device holds its own on a bound target, so the local one can go at once.
  auto target = [&](IDirect3DTexture9* t) {
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    device->SetRenderTarget(0, s);
    s->Release();
  };
  IDirect3DDevice9* d = device;
  // One row: set changes the state starting from the defaults, and expected is the code
  // ValidateDevice must then return.
  struct Case {
    const char* what;
    std::function<void()> set;
    HRESULT expected;
  };
  // The lambdas capture locals by reference and run in the loop below, while those locals are
  // still alive. Each needs to change just what differs from the defaults.
  const Case cases[] = {
      {"defaults, no texture", [] {}, D3D_OK},
      {"a texture with the default filters", [&] { d->SetTexture(0, rgba); }, D3D_OK},
      {"linear and mipmapped",
       [&] {
         d->SetTexture(0, rgba);
         d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
       },
       D3D_OK},
      {"mag filter NONE", [&] { d->SetTexture(0, rgba), d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"min filter NONE", [&] { d->SetTexture(0, rgba), d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"mip filter anisotropic",
       [&] { d->SetTexture(0, rgba), d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_ANISOTROPIC); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"mag filter gaussian",
       [&] { d->SetTexture(0, rgba), d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_GAUSSIANQUAD); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"min filter anisotropic (as the caps say)",
       [&] { d->SetTexture(0, rgba), d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC); }, anisotropic},
      {"a NONE filter on a stage without a texture", [&] { d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE); },
       D3D_OK},
      {"R32F point-sampled",
       [&] { d->SetTexture(0, r32f), d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT); }, D3D_OK},
      {"R32F magnified linearly",
       [&] { d->SetTexture(0, r32f), d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"R32F with linear mipmapping",
       [&] { d->SetTexture(0, r32f), d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR); },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"R32F linear under a pixel shader",
       [&] {
         d->SetPixelShader(ps), d->SetTexture(3, r32f);
         // Stage 3 shows that, with a pixel shader set, the filter check reaches stages beyond the
         // first.
         d->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
       },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"R16F filtered", [&] { d->SetTexture(0, r16f), d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); },
       D3D_OK},
      {"bump mapping", [&] { d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP); },
       D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"colour operation out of range", [&] { d->SetTextureStageState(0, D3DTSS_COLOROP, 27); },
       D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"alpha operation out of range", [&] { d->SetTextureStageState(0, D3DTSS_ALPHAOP, 30); },
       D3DERR_UNSUPPORTEDALPHAOPERATION},
      {"premodulate alpha", [&] { d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_PREMODULATE); },
       D3DERR_UNSUPPORTEDALPHAOPERATION},
      {"unknown colour argument", [&] { d->SetTextureStageState(0, D3DTSS_COLORARG1, 7); },
       D3DERR_UNSUPPORTEDCOLORARG},
      {"unknown argument the operation does not read",
       [&] {
         // SELECTARG1 reads argument 1 alone, so the unknown value 7 in argument 2 must not
         // matter. The case before puts the same 7 in argument 1 under MODULATE, and there it is
         // refused.
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, 7);
       },
       D3D_OK},
      {"unknown argument modifier", [&] { d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE | 0x40); },
       D3DERR_UNSUPPORTEDALPHAARG},
      {"lerp of an unknown arg0",
       [&] {
         // LERP reads argument 0, which the default MODULATE does not. Without this line the
         // unknown 9 below would go unread.
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_LERP);
         d->SetTextureStageState(0, D3DTSS_COLORARG0, 9);
       },
       D3DERR_UNSUPPORTEDCOLORARG},
      {"result into the factor", [&] { d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TFACTOR); },
       D3DERR_UNSUPPORTEDCOLORARG},
      {"result into temp, alpha off in the next stage",
       [&] {
         d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
         // Stage 1 adds the temp register to CURRENT, its default second argument. Its alpha
         // operation stays DISABLE from the reset, and that mix must be accepted.
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
         d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
       },
       D3D_OK},
      {"stages after a disabled one are not looked at",
       [&] {
         // A disabled colour operation ends the cascade at that stage. The bump mapping in stage 1
         // is therefore accepted, though the same operation in stage 0 is refused above.
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
       },
       D3D_OK},
      {"stage states under a pixel shader are not looked at",
       [&] { d->SetPixelShader(ps), d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP); }, D3D_OK},
      {"blending into R32F", [&] { target(floatTarget), d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); },
       D3DERR_CONFLICTINGRENDERSTATE},
      {"R32F without blending", [&] { target(floatTarget); }, D3D_OK},
      {"blending into A16B16G16R16F", [&] { target(halfTarget), d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); },
       D3D_OK},
  };
  // All cases share one device and states persist between them, so each round resets first,
  // applies the case second and validates last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the defaults the cases change.
    device->SetPixelShader(nullptr);
    // This covers the stage and sampler states the cases touch. A new case that changes another
    // one, such as ALPHAARG2, needs a line here or it leaks into the cases after it.
    for (DWORD s = 0; s < 8; ++s) {
      device->SetTexture(s, nullptr);
      device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
      device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      // Direct3D's defaults: stage 0 modulates and the later stages are off. Leaving stage 1
      // enabled by an earlier case would make later cases validate two stages.
      device->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_ALPHAOP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // The blending cases bind float textures as the target. Without this, R32F would still be
    // bound when the next case turns blending on.
    device->SetRenderTarget(0, back);
    back->Release();
    c.set();
    DWORD passes = 0;
    EXPECT_EQ(device->ValidateDevice(&passes), c.expected);
    // The pass count is checked on success alone. It starts at 0, so reading 1 shows that
    // ValidateDevice wrote it.
    if (c.expected == D3D_OK) {
      EXPECT_EQ(passes, 1u);
    }
  }
  // The state left by the last case has just validated with D3D_OK, so the null pointer is the one
  // reason for this refusal.
  EXPECT_EQ(device->ValidateDevice(nullptr), D3DERR_INVALIDCALL);
}

TEST_P(Validate, VertexTexturesTakeTheirOwnFormatsAndFilters) {
  // A vs_3_0 shader that passes the position through. Vertex textures need shader model 3, but
  // this one declares no sampler, so the checks apply to the texture bound there.
  const DWORD vsCode[] = {D3DVS_VERSION(3, 0),
                          Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
                          Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
                          Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
                          D3DVS_END()};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsCode, &vs), D3D_OK);
  owned.push_back(vs);
  device->SetVertexShader(vs);
  const DWORD sampler = D3DVERTEXTEXTURESAMPLER0;
  // The last two rows separate the two codes: a float format with a linear filter fails on the
  // filter, while A8R8G8B8 fails on the format even when point-sampled.
  const struct {
    D3DFORMAT format;
    DWORD filter;
    HRESULT expected;
  } cases[] = {{D3DFMT_R32F, D3DTEXF_POINT, D3D_OK},
               {D3DFMT_A32B32G32R32F, D3DTEXF_POINT, D3D_OK},
               {D3DFMT_R32F, D3DTEXF_LINEAR, D3DERR_UNSUPPORTEDTEXTUREFILTER},
               {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DERR_WRONGTEXTUREFORMAT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " filter " + std::to_string(c.filter));
    // Each row binds a new texture; the earlier ones stay in owned until TearDown.
    device->SetTexture(sampler, Texture(c.format));
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, c.filter);
    DWORD passes = 0;
    EXPECT_EQ(device->ValidateDevice(&passes), c.expected);
  }
}

DEVICES_INSTANTIATE(Validate);

// Devices with fewer stages than the eight both devices have: the caps are the limit.
TEST(ValidateLimits, MoreStagesOrTexturesThanTheCapsAreTooManyOperations) {
  // This test builds its own device from altered caps, so it starts from a known testing state and
  // restores it at the end.
  d3d9::testing::ResetTestingState();
  D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
  caps.MaxTextureBlendStages = 2;
  caps.MaxSimultaneousTextures = 1;
  // Installed before the device is created, so that the device below works under these limits.
  d3d9::testing::SetHalCaps(&caps);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  HWND window = testsupport::MakeWindow(8, 8, "validate test");
  D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, 8, 8);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  DWORD passes = 0;
  // Two stages, one texture: fine.
  device->SetTexture(0, tex);
  // Stage 1 adds the texture factor to the result of stage 0 and reads no texture. That makes two
  // stages and one texture, exactly at both limits.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
  // Two textures read at once.
  device->SetTexture(1, tex);
  // Now stage 1 reads its texture too. It is the same object as in stage 0, but it counts once for
  // each stage: two against a limit of one.
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
  // Three stages.
  device->SetTexture(1, nullptr);
  // With stage 1's texture gone the texture count is back within its limit, so the third active
  // stage against a limit of two causes the refusal.
  device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
  device->SetTexture(0, nullptr);
  tex->Release();
  // A count of zero shows nothing still refers to the device. The texture has to be unbound and
  // released first, since a living resource keeps its device referenced.
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  DestroyWindow(window);
  // Without this the limit of two stages would carry over into tests that run later in the same
  // process.
  d3d9::testing::ResetTestingState();
}

}  // namespace
