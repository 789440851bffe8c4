// The fixed-function pipeline where the platform has rules of its own: texture stages that name
// a texture the stage does not have.
#include "fixture.h"

namespace {

using devtest::DeviceTest;
using devtest::Near;
using devtest::Quad;

constexpr D3DCOLOR kDiffuse = 0x8040c020, kFactor = 0x20ff8010;

// Stage states over the defaults; stage 0 unless `stage` says otherwise.
struct StageSet {
  DWORD stage, type, value;
};
struct NoTextureCase {
  const char* what;
  std::vector<StageSet> states;
  D3DCOLOR expected;
};

class NoTexture : public DeviceTest {};

TEST_P(NoTexture, ArgumentsNamingAMissingTextureTakeTheCurrentValue) {
  const DWORD T = D3DTA_TEXTURE, F = D3DTA_TFACTOR, D = D3DTA_DIFFUSE;
  const NoTextureCase cases[] = {
      {"default stages: vertex colour and alpha", {}, kDiffuse},
      {"colour SELECTARG1 texture", {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}}, kDiffuse},
      {"colour SELECTARG2 of a texture arg2",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_COLORARG2, T}}, kDiffuse},
      {"colour SELECTARG1 ignores a texture arg2",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_COLORARG2, T}}, 0x80ff8010},
      {"colour ADD of texture and factor", {{0, D3DTSS_COLOROP, D3DTOP_ADD}, {0, D3DTSS_COLORARG2, F}}, kDiffuse},
      {"colour LERP with texture arg0",
       {{0, D3DTSS_COLOROP, D3DTOP_LERP}, {0, D3DTSS_COLORARG0, T}, {0, D3DTSS_COLORARG1, F},
        {0, D3DTSS_COLORARG2, D}},
       kDiffuse},
      {"colour MULTIPLYADD ignores nothing: texture arg0",
       {{0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD}, {0, D3DTSS_COLORARG0, T}, {0, D3DTSS_COLORARG1, F},
        {0, D3DTSS_COLORARG2, D}},
       kDiffuse},
      {"colour MODULATE of diffuse and factor (no texture named)",
       {{0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D}, {0, D3DTSS_COLORARG2, F}}, 0x80406002},
      {"alpha SELECTARG1 factor", {{0, D3DTSS_ALPHAARG1, F}}, 0x2040c020},
      {"alpha MODULATE of texture and factor", {{0, D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {0, D3DTSS_ALPHAARG2, F}},
       kDiffuse},
      {"alpha SELECTARG2 ignores a texture arg1",
       {{0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2}, {0, D3DTSS_ALPHAARG2, F}}, 0x2040c020},
      {"second stage takes the first stage's result",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_ALPHAARG1, F},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE}, {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}},
       kFactor},
      {"a disabled first stage ends the cascade",
       {{0, D3DTSS_COLOROP, D3DTOP_DISABLE}, {1, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {1, D3DTSS_COLORARG1, F},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {1, D3DTSS_ALPHAARG1, F}},
       kDiffuse},
      {"result into temp leaves current",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_RESULTARG, D3DTA_TEMP},
        {1, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {1, D3DTSS_COLORARG1, D3DTA_TEMP},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {1, D3DTSS_ALPHAARG1, T}},
       0x80ff8010},
  };
  for (const NoTextureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the defaults of the two stages used.
    for (DWORD s = 0; s < 2; ++s) {
      device->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_ALPHAOP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
    }
    device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    for (const StageSet& s : c.states) device->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), s.value);
    Clear();
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, Quad(0, 0, kSize, kSize, kDiffuse)), D3D_OK);
    EXPECT_TRUE(Near(Center(), c.expected));
  }
}

TEST_P(NoTexture, AlphaTestSeesTheVertexAlpha) {
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  const struct {
    DWORD ref;
    bool drawn;
  } cases[] = {{0x7f, true}, {0x80, false}, {0xfe, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    device->SetRenderState(D3DRS_ALPHAREF, c.ref);
    Clear(0xff0000ff);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, Quad(0, 0, kSize, kSize, kDiffuse)), D3D_OK);
    EXPECT_TRUE(Near(Center(), c.drawn ? kDiffuse : 0xff0000ff));
  }
}

DEVICES_INSTANTIATE(NoTexture);

}  // namespace
