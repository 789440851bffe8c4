// Fixed-function texture stage operations and arguments, render-target formats, viewport depth
// range, and projected texture loads in a shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "helpers.h"
#include "tokens.h"

using namespace reftest;
using namespace tokens;

namespace {

// Draws tiny quads and compares what the target holds with a value found another way: the stage
// formulas worked out in floats, the format's own encoder and decoder, or arithmetic done by hand.
// Ch serves the stage tests on both sides, turning a channel of an input or of the pixel read back
// into a float from 0 to 1. Green, for instance, is shifted by 16 - 8 = 8 bits; alpha needs its
// own case because the formula would give -8.
float Ch(DWORD c, int i) {  // channel i of an ARGB colour: 0 r, 1 g, 2 b, 3 a
  const int shift = i == 3 ? 24 : 16 - 8 * i;
  return float((c >> shift) & 0xFF) / 255.0f;
}

// Each case draws one pixel through stage 0 and recomputes it from the same four colours. Their
// alphas all differ (0x80, 0x40, 0x20, 0xC0), so a blend that takes its factor from the wrong
// source gives a different result.
TEST(Stages, OperationsAndArguments) {
  // Texture texel T, diffuse D, specular S, texture factor F.
  const DWORD T = 0x80C04020, D = 0x40206080, S = 0x20103050, F = 0xC0808040;
  Texture tex(D3DFMT_A8R8G8B8, 1, 1);
  std::memcpy(tex.surface.view.bits, &T, 4);
  Surface rt(D3DFMT_A8R8G8B8, 1, 1);
  struct V {
    float x, y, z, rhw;
    D3DCOLOR d, s;
    float u, v;
  };
  std::vector<V> quad = {{0, 0, 0, 1, D, S, 0, 0}, {1, 0, 0, 1, D, S, 1, 0}, {1, 1, 0, 1, D, S, 1, 1},
                         {0, 1, 0, 1, D, S, 0, 1}};
  // Repeats how a stage reads an argument. The mask strips the modifier flags to find the source;
  // then alpha replication is applied, and the complement last. T's red is 192/255 = 0.753, or
  // 0.247 complemented, while replication gives 0.502 in every channel.
  auto arg = [&](DWORD a, int ch) {
    DWORD src = (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE ? T
                : (a & D3DTA_SELECTMASK) == D3DTA_DIFFUSE ? D
                : (a & D3DTA_SELECTMASK) == D3DTA_SPECULAR ? S
                : (a & D3DTA_SELECTMASK) == D3DTA_TFACTOR ? F
                                                          : D;  // CURRENT at stage 0 is diffuse
    float v = (a & D3DTA_ALPHAREPLICATE) ? Ch(src, 3) : Ch(src, ch);
    return (a & D3DTA_COMPLEMENT) ? 1.0f - v : v;
  };
  struct Case {
    DWORD op, a1, a2;
  };
  const Case cases[] = {
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_SPECULAR},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_SPECULAR},
      {D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR},
      {D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_TFACTOR},
  };
  for (const Case& k : cases) {
    DrawCall c = MakeCall(rt);
    c.textures[0] = &tex.view;
    c.renderStates[D3DRS_TEXTUREFACTOR] = F;
    DWORD* ts = c.textureStageStates[0];
    ts[D3DTSS_COLOROP] = k.op, ts[D3DTSS_COLORARG1] = k.a1, ts[D3DTSS_COLORARG2] = k.a2;
    // Alpha uses another operation and source than most colour cases, so the pixel's alpha must be
    // F's 0xC0 whatever the colour operation is.
    ts[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1, ts[D3DTSS_ALPHAARG1] = D3DTA_TFACTOR;
    SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    c.primitiveType = D3DPT_TRIANGLEFAN;
    c.primitiveCount = 2;
    ASSERT_EQ(Draw(c), S_OK);
    const DWORD got = rt.U32(0, 0);
    for (int ch = 0; ch < 3; ++ch) {
      const float x = arg(k.a1, ch), y = arg(k.a2, ch);
      float e;
      switch (k.op) {
        case D3DTOP_SELECTARG1: e = x; break;
        case D3DTOP_SELECTARG2: e = y; break;
        case D3DTOP_MODULATE: e = x * y; break;
        case D3DTOP_MODULATE2X: e = 2 * x * y; break;
        case D3DTOP_MODULATE4X: e = 4 * x * y; break;
        case D3DTOP_ADD: e = x + y; break;
        case D3DTOP_ADDSIGNED: e = x + y - 0.5f; break;
        case D3DTOP_SUBTRACT: e = x - y; break;
        // The first argument is weighted by diffuse alpha. For red that is 0.753 * 0.251 + 0.502 *
        // 0.749 = 0.565.
        case D3DTOP_BLENDDIFFUSEALPHA: e = x * Ch(D, 3) + y * (1 - Ch(D, 3)); break;
        default: e = x * Ch(T, 3) + y * (1 - Ch(T, 3)); break;  // BLENDTEXTUREALPHA
      }
      // Results are limited to 0..1 before they are stored: SUBTRACT gives green (64 - 96) / 255 =
      // -0.125, which must come out as 0.
      e = std::clamp(e, 0.0f, 1.0f);
      // Allows half an 8-bit step for rounding, plus a little for float error.
      EXPECT_NEAR(Ch(got, ch), e, 0.5f / 255 + 1e-5f) << "op " << k.op << " args " << k.a1 << "," << k.a2
                                                       << " channel " << ch;
    }
    EXPECT_EQ(got >> 24, F >> 24) << "alpha from its own operation";
  }

  // Two stages: stage 1 adds the specular colour to stage 0's texture * diffuse.
  DrawCall c = MakeCall(rt);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  c.textureStageStates[0][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  // CURRENT is stage 0's result here, not diffuse as it is in stage 0. Red comes to 0.753 * 0.125
  // + 0.063 = 0.157.
  c.textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_ADD;
  c.textureStageStates[1][D3DTSS_COLORARG1] = D3DTA_CURRENT;
  c.textureStageStates[1][D3DTSS_COLORARG2] = D3DTA_SPECULAR;
  SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(Ch(rt.U32(0, 0), ch), std::min(1.0f, Ch(T, ch) * Ch(D, ch) + Ch(S, ch)), 0.5f / 255 + 1e-5f) << ch;
}

// Tries the format codes 1 to 199 and draws one flat colour into each that CanRenderTo accepts.
// The pixel must equal what encoding and decoding the colour gives without a draw.
TEST(Stages, EveryRenderTargetFormatStoresTheColour) {
  // The four channels differ, so swapped channels show up.
  const D3DCOLOR c8 = D3DCOLOR_ARGB(153, 128, 64, 191);  // 0.6, 0.502, 0.251, 0.749
  float src[4];
  ColorToFloat4(c8, src);
  int formats = 0;
  for (DWORD f = 1; f < 200; ++f) {
    const D3DFORMAT fmt = D3DFORMAT(f);
    if (!CanRenderTo(fmt)) continue;
    ++formats;
    Surface rt(fmt, 2, 2);
    DrawCall c = MakeCall(rt);
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
    const auto quad = Rect(0, 0, 2, 2, c8);
    SetVertices(c, quad, kTlFvf);
    c.primitiveType = D3DPT_TRIANGLELIST;
    c.primitiveCount = 2;
    ASSERT_EQ(Draw(c), S_OK) << fmt;
    // What the format makes of the colour on its own: encode then decode.
    BYTE packed[16] = {};
    // 16 bytes hold the widest texel, four 32-bit floats.
    float expect[4], got[4];
    EncodeColor(fmt, src, packed);
    DecodeColor(fmt, packed, expect);
    ASSERT_TRUE(DecodeTexel(rt.view, 1, 1, got));
    // Compared exactly, because drawing must lose no more than the encoder does.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(got[ch], expect[ch]) << "format " << fmt << " channel " << ch;
    // And that is the colour to the format's precision.
    const float tolerance = fmt == D3DFMT_A4R4G4B4 || fmt == D3DFMT_X4R4G4B4 ? 1.0f / 30
                            : fmt == D3DFMT_R5G6B5 || fmt == D3DFMT_X1R5G5B5 || fmt == D3DFMT_A1R5G5B5 ? 1.0f / 62
                            : fmt == D3DFMT_A2R10G10B10 || fmt == D3DFMT_A2B10G10R10 ? 1.0f / 200 : 1.0f / 1000;
    // One channel is compared with the source because formats such as R32F store no other.
    const int held = fmt == D3DFMT_A8 ? 3 : 0;  // A8 keeps alpha only
    EXPECT_NEAR(got[held], src[held], tolerance) << "format " << fmt;
  }
  // Keeps the test from passing when the loop has skipped nearly every format.
  EXPECT_GE(formats, 15);
}

TEST(Stages, ViewportDepthRange) {
  Surface rt(D3DFMT_X8R8G8B8, 2, 2);
  Surface ds(D3DFMT_D32F_LOCKABLE, 2, 2);
  // Depth starts at the far value 1, so the quad is nearer than what is stored.
  ClearCall cl;
  cl.flags = D3DCLEAR_ZBUFFER;
  cl.z = 1.0f;
  cl.viewport = {0, 0, 2, 2, 0, 1};
  cl.depthStencil = ds.view;
  Clear(cl);
  DrawCall c = MakeCall(rt, &ds);
  // Depth 0.5 maps to 0.5 + 0.5 * (1.0 - 0.5) = 0.75, which a float holds exactly.
  c.viewport = {0, 0, 2, 2, 0.5f, 1.0f};
  struct V {
    float x, y, z;
  };
  std::vector<V> quad = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
  SetVertices(c, quad, D3DFVF_XYZ);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(ds.F32(1, 1), 0.75f);
}

TEST(Stages, ProjectedLoadsAndComparisonsInAPixelShader) {
  // r0 = texldp(t0); oC0 = cmp(c0.x - 0.5, r0, c1)
  Texture tex(D3DFMT_A8R8G8B8, 2, 1);
  // The first texel is blue and the second red.
  const DWORD texels[2] = {0xFF0000FF, 0xFFFF0000};
  std::memcpy(tex.surface.view.bits, texels, 8);
  // The control value 1 on TEX asks for the projected load, which divides by q. CMP then takes r0
  // where r1 is zero or more and c1 where it is negative.
  const std::vector<DWORD> ps = {
      D3DPS_VERSION(2, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3, 1), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 0, Swz(0, 0, 0, 0)), Src(D3DSPR_CONST, 0, Swz(1, 1, 1, 1), D3DSPSM_NEG),
      Op(D3DSIO_CMP, 4), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 1),
      D3DPS_END()};
  ShaderProgram* p = nullptr;
  ASSERT_EQ(CreateShaderProgram(ps.data(), ps.size(), ShaderKind::Pixel, &p), S_OK);
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  struct V {
    float x, y, z, rhw, s, t, r, q;
  };
  // (s, q) = (1.5, 2): s/q = 0.75, the second texel.
  std::vector<V> quad = {{0, 0, 0, 1, 1.5f, 0.5f, 0, 2}, {1, 0, 0, 1, 1.5f, 0.5f, 0, 2},
                         {1, 1, 0, 1, 1.5f, 0.5f, 0, 2}, {0, 1, 0, 1, 1.5f, 0.5f, 0, 2}};
  for (float sel : {1.0f, 0.0f}) {
    DrawCall c = MakeCall(rt);
    c.pixelShader = p;
    c.textures[0] = &tex.view;
    // c0.y is the 0.5 that is subtracted. A sel of 1 leaves 0.5 and picks the red texel; a sel of
    // 0 leaves -0.5 and picks c1, green.
    const float k[2][4] = {{sel, 0.5f, 0, 0}, {0, 1, 0, 1}};
    c.psConstants.f = &k[0][0];
    c.psConstants.fCount = 2;
    // The set is declared with four components so that q reaches the shader.
    SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0));
    c.primitiveType = D3DPT_TRIANGLEFAN;
    c.primitiveCount = 2;
    ASSERT_EQ(Draw(c), S_OK);
    EXPECT_EQ(rt.U32(0, 0) & 0xFFFFFF, sel > 0.5f ? 0xFF0000u : 0x00FF00u) << sel;
  }
  DestroyShaderProgram(p);
}

}  // namespace
