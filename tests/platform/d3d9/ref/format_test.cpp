// Pixel formats and sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "d3d9/ref/dxt.h"
#include "helpers.h"

using namespace reftest;

namespace {

// Compares as many channels as the expected list has, in the order r, g, b, a. The list must not
// be longer than the four floats of got.
void ExpectColor(const float got[4], const std::vector<float>& want, const char* what, float tol = 1e-6f) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(got[i], w, tol) << what << " channel " << i;
    ++i;
  }
}

TEST(Formats, DecodeEveryTextureFormatAtATexel) {
  struct Case {
    D3DFORMAT format;
    // The bytes are in memory order, low byte first: 0xE0, 0x07 is the 16-bit word 0x07E0, which
    // is all six green bits of R5G6B5.
    std::vector<BYTE> bytes;
    // Channels the format lacks have fixed results: luminance is copied to r, g and b, A8 has
    // black colour, and the float formats fill the missing channels with 1.
    std::vector<float> rgba;
    const char* name;
  };
  const float k = 1.0f / 255;
  const std::vector<Case> cases = {
      {D3DFMT_A8R8G8B8, {0x10, 0x20, 0x30, 0x40}, {0x30 * k, 0x20 * k, 0x10 * k, 0x40 * k}, "A8R8G8B8"},
      {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x40}, {0x30 * k, 0x20 * k, 0x10 * k, 1}, "X8R8G8B8"},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, {31 / 31.f, 0, 31 / 31.f, 1}, "R5G6B5"},  // 0xF81F
      {D3DFMT_R5G6B5, {0xE0, 0x07}, {0, 1, 0, 1}, "R5G6B5 green"},
      {D3DFMT_X1R5G5B5, {0x00, 0x7C}, {1, 0, 0, 1}, "X1R5G5B5"},
      {D3DFMT_A1R5G5B5, {0x1F, 0x80}, {0, 0, 1, 1}, "A1R5G5B5"},
      {D3DFMT_A1R5G5B5, {0x1F, 0x00}, {0, 0, 1, 0}, "A1R5G5B5 clear"},
      {D3DFMT_A4R4G4B4, {0x21, 0x43}, {3 / 15.f, 2 / 15.f, 1 / 15.f, 4 / 15.f}, "A4R4G4B4"},
      {D3DFMT_A8, {0x80}, {0, 0, 0, 0x80 * k}, "A8"},
      {D3DFMT_L8, {0x80}, {0x80 * k, 0x80 * k, 0x80 * k, 1}, "L8"},
      {D3DFMT_A8L8, {0x80, 0x40}, {0x80 * k, 0x80 * k, 0x80 * k, 0x40 * k}, "A8L8"},
      {D3DFMT_R32F, {0x00, 0x00, 0x20, 0xC0}, {-2.5f, 1, 1, 1}, "R32F"},
      {D3DFMT_R16F, {0x00, 0x3C}, {1, 1, 1, 1}, "R16F"},
      {D3DFMT_G16R16F, {0x00, 0xB8, 0x00, 0x40}, {-0.5f, 2, 1, 1}, "G16R16F"},
      {D3DFMT_A16B16G16R16F, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0xFF, 0x7B},
       {1, 0.5f, 0, 65504}, "A16B16G16R16F"},
      {D3DFMT_A32B32G32R32F, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40},
       {1, 2, 3, 4}, "A32B32G32R32F"},
  };
  for (const Case& c : cases) {
    // The texel is the last one of a 3x2 surface, so decoding has to apply both the row pitch and
    // the texel size; texel (0,0) would hide an error in either.
    Surface s(c.format, 3, 2);
    std::memcpy(s.At(2, 1), c.bytes.data(), c.bytes.size());
    float got[4];
    // Stops here on failure, as got would otherwise be compared without having been set.
    ASSERT_TRUE(DecodeTexel(s.view, 2, 1, got)) << c.name;
    ExpectColor(got, c.rgba, c.name);
  }
  float got[4];
  Surface s(D3DFMT_L8, 2, 2);
  // Column 2 is one past the end of a surface 2 wide. The decoder must report this with false.
  EXPECT_FALSE(DecodeTexel(s.view, 2, 0, got));
}

TEST(Formats, DecodesDxtBlocks) {
  // Colour endpoints red (0xF800) and blue (0x001F); indices 0,1,2,3 along the first row.
  const BYTE colour[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
  Surface d1(D3DFMT_DXT1, 4, 4);
  // 0xE4 is 11 10 01 00 in binary and the first texel takes the lowest two bits, hence indices 0,
  // 1, 2, 3. Read as a number, 0xF800 is greater than 0x001F, which selects the mode with four
  // opaque colours.
  std::memcpy(d1.view.bits, colour, 8);
  float c[4];
  DecodeTexel(d1.view, 0, 0, c);
  ExpectColor(c, {1, 0, 0, 1}, "dxt1 c0");
  DecodeTexel(d1.view, 1, 0, c);
  ExpectColor(c, {0, 0, 1, 1}, "dxt1 c1");
  DecodeTexel(d1.view, 2, 0, c);
  // Index 2 is two thirds of the first endpoint and one third of the second; index 3 swaps the
  // weights.
  ExpectColor(c, {2 / 3.f, 0, 1 / 3.f, 1}, "dxt1 2/3", 1e-6f);
  DecodeTexel(d1.view, 3, 0, c);
  ExpectColor(c, {1 / 3.f, 0, 2 / 3.f, 1}, "dxt1 1/3", 1e-6f);
  // c0 <= c1: three colours and transparent black.
  const BYTE punch[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00};
  // The same endpoints in swapped order, with the indices unchanged. Only the order switches the
  // mode: index 2 becomes the even mix and index 3 becomes transparent.
  std::memcpy(d1.view.bits, punch, 8);
  DecodeTexel(d1.view, 2, 0, c);
  ExpectColor(c, {0.5f, 0, 0.5f, 1}, "dxt1 half");
  DecodeTexel(d1.view, 3, 0, c);
  ExpectColor(c, {0, 0, 0, 0}, "dxt1 transparent");

  Surface d3(D3DFMT_DXT3, 4, 4);
  BYTE b3[16] = {0xF0, 0x00, 0, 0, 0, 0, 0, 0};  // texel 0 alpha 0, texel 1 alpha 15
  // In the 16-byte formats the alpha half comes first and the colour half second, so the colour
  // block goes in at offset 8.
  std::memcpy(b3 + 8, colour, 8);
  std::memcpy(d3.view.bits, b3, 16);
  DecodeTexel(d3.view, 0, 0, c);
  ExpectColor(c, {1, 0, 0, 0}, "dxt3 texel 0");
  DecodeTexel(d3.view, 1, 0, c);
  ExpectColor(c, {0, 0, 1, 1}, "dxt3 texel 1");

  Surface d5(D3DFMT_DXT5, 4, 4);
  // Alpha endpoints 255 and 0 (8-value mode); texel 0 index 0, texel 1 index 1, texel 2 index 2.
  BYTE b5[16] = {0xFF, 0x00, 0x88, 0x00, 0, 0, 0, 0};
  // The alpha indices are 3 bits each, lowest bits first. 0x88 yields 0, then 1, then the low two
  // bits of 2, whose top bit is in the next byte.
  std::memcpy(b5 + 8, colour, 8);
  std::memcpy(d5.view.bits, b5, 16);
  DecodeTexel(d5.view, 0, 0, c);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
  DecodeTexel(d5.view, 1, 0, c);
  EXPECT_FLOAT_EQ(c[3], 0.0f);
  DecodeTexel(d5.view, 2, 0, c);
  // With alpha0 greater than alpha1, index 2 is 6/7 of alpha0 plus 1/7 of alpha1, here 6/7 of 1.
  EXPECT_NEAR(c[3], 6.0f / 7.0f, 1e-6f);
  // Sizes round up to whole blocks: 5x5 texels need 2x2 blocks of 8 bytes.
  EXPECT_EQ(SurfaceSize(D3DFMT_DXT1, 5, 5), 4u * 8u);
  // The pitch spans one row of blocks, not of texels: 8 texels are two blocks of 16 bytes.
  EXPECT_EQ(SurfacePitch(D3DFMT_DXT5, 8), 32u);
}

TEST(Formats, DxtBlocksReadTheirEndpointsIndicesAndAlpha) {
  using d3d9::ref::DxtAlpha;
  struct Case {
    D3DFORMAT format;
    std::vector<BYTE> bytes;
    WORD color0, color1;
    // Holds only for DXT1 with color0 <= color1, equality included. The other formats have four
    // colours in either order, as the dxt2 and "dxt5 eight alphas" rows check.
    bool threeColors;
    std::vector<UINT> colorIndices;  // per texel, 4 * y + x
    DxtAlpha alpha;
    BYTE alpha0, alpha1;
    // True when alpha0 <= alpha1, again with equality, which the 0x80, 0x80 row covers.
    bool sixAlphas;
    std::vector<UINT> alphaValues;  // kExplicit: the 4-bit alphas; kInterpolated: the 3-bit indices
    const char* name;
  };
  const std::vector<UINT> upward = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  const std::vector<UINT> downward = {3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0};
  const std::vector<UINT> rows = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  const std::vector<UINT> sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::vector<UINT> eights = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<UINT> sevens = {7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};
  // Explicit alphas 0..15 along the texels; alpha indices 0..7 twice (24 bits each, both ways).
  const std::vector<BYTE> explicitAlpha = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // Three bytes hold eight 3-bit indices. Joined low byte first they are 0xFAC688, which read from
  // the lowest bits gives 0, 1, 2 and so on up to 7. The same three bytes then serve texels 8 to
  // 15.
  const std::vector<BYTE> upIndices = {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
  const std::vector<BYTE> downIndices = {0x77, 0x39, 0x05, 0x77, 0x39, 0x05};
  const std::vector<BYTE> redBlue = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  // 0x1B is 00 01 10 11 in binary, so from the lowest bits each row reads 3, 2, 1, 0, the mirror
  // image of 0xE4.
  const std::vector<BYTE> blueRed = {0x1F, 0x00, 0x00, 0xF8, 0x1B, 0x1B, 0x1B, 0x1B};
  // Puts a block together from its parts in memory order: 8 bytes of explicit alpha, or 2
  // endpoints and 6 index bytes, followed by 8 bytes of colour.
  auto cat = [](std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<Case> cases = {
      {D3DFMT_DXT1, redBlue, 0xF800, 0x001F, false, upward, DxtAlpha::kNone, 0, 0, false, {}, "dxt1 four colours"},
      {D3DFMT_DXT1, blueRed, 0x001F, 0xF800, true, downward, DxtAlpha::kNone, 0, 0, false, {}, "dxt1 three colours"},
      {D3DFMT_DXT1, {0x34, 0x12, 0x34, 0x12, 0x00, 0x55, 0xAA, 0xFF}, 0x1234, 0x1234, true, rows, DxtAlpha::kNone, 0,
       0, false, {}, "dxt1 equal endpoints, index per row"},
      {D3DFMT_DXT2, cat({explicitAlpha, blueRed}), 0x001F, 0xF800, false, downward, DxtAlpha::kExplicit, 0, 0, false,
       sixteen, "dxt2"},
      {D3DFMT_DXT3, cat({explicitAlpha, redBlue}), 0xF800, 0x001F, false, upward, DxtAlpha::kExplicit, 0, 0, false,
       sixteen, "dxt3"},
      {D3DFMT_DXT4, cat({{0x20, 0xC0}, upIndices, redBlue}), 0xF800, 0x001F, false, upward, DxtAlpha::kInterpolated,
       0x20, 0xC0, true, eights, "dxt4 six alphas"},
      {D3DFMT_DXT5, cat({{0xFF, 0x00}, upIndices, blueRed}), 0x001F, 0xF800, false, downward, DxtAlpha::kInterpolated,
       0xFF, 0x00, false, eights, "dxt5 eight alphas"},
      {D3DFMT_DXT5, cat({{0x80, 0x80}, downIndices, redBlue}), 0xF800, 0x001F, false, upward, DxtAlpha::kInterpolated,
       0x80, 0x80, true, sevens, "dxt5 equal alphas"},
  };
  for (const Case& c : cases) {
    // ReadDxtBlock gets a bare pointer without a length, so a table row that is too short must
    // stop the test before the read.
    ASSERT_EQ(c.bytes.size(), d3d9::ref::DxtBlockBytes(c.format)) << c.name;
    const d3d9::ref::DxtBlock b = d3d9::ref::ReadDxtBlock(c.format, c.bytes.data());
    EXPECT_EQ(b.color0, c.color0) << c.name;
    EXPECT_EQ(b.color1, c.color1) << c.name;
    EXPECT_EQ(b.threeColors, c.threeColors) << c.name;
    EXPECT_EQ(b.alpha, c.alpha) << c.name;
    for (UINT t = 0; t < 16; ++t) {
      EXPECT_EQ(b.ColorIndex(t), c.colorIndices[t]) << c.name << " texel " << t;
      // The alpha table has a meaning of its own in each mode and is empty for DXT1, so it may be
      // indexed only inside these branches.
      if (c.alpha == DxtAlpha::kExplicit) {
        EXPECT_EQ(b.ExplicitAlpha(t), c.alphaValues[t]) << c.name << " texel " << t;
      } else if (c.alpha == DxtAlpha::kInterpolated) {
        EXPECT_EQ(b.AlphaIndex(t), c.alphaValues[t]) << c.name << " texel " << t;
      }
    }
    // The other modes have no alpha endpoints, and the zeros in their rows are not compared.
    if (c.alpha == DxtAlpha::kInterpolated) {
      EXPECT_EQ(b.alpha0, c.alpha0) << c.name;
      EXPECT_EQ(b.alpha1, c.alpha1) << c.name;
      EXPECT_EQ(b.SixAlphas(), c.sixAlphas) << c.name;
    }
  }
}

TEST(Formats, EncodingRoundsToNearestAndKeepsFloats) {
  BYTE out[16];
  // Red 127.5 rounds up to 128. Green is just over half a step and becomes 1, where truncation
  // would give 0. Blue and alpha are out of range and are clamped to 255 and 0.
  const float mid[4] = {0.5f, 1.0f / 510.0f + 0.0001f, 2.0f, -1.0f};
  EncodeColor(D3DFMT_A8R8G8B8, mid, out);
  DWORD v;
  std::memcpy(&v, out, 4);
  EXPECT_EQ(v, D3DCOLOR_ARGB(0, 128, 1, 255));
  const float c565[4] = {0.5f, 0.5f, 0.5f, 1};
  EncodeColor(D3DFMT_R5G6B5, c565, out);
  WORD w;
  std::memcpy(&w, out, 2);
  EXPECT_EQ(w, (16 << 11) | (32 << 5) | 16);  // 15.5 -> 16, 31.5 -> 32
  // Lies far above 1, so any clamping to the unorm range would show.
  const float big[4] = {1234.5678f, 0, 0, 0};
  EncodeColor(D3DFMT_R32F, big, out);
  float f;
  std::memcpy(&f, out, 4);
  EXPECT_EQ(f, 1234.5678f);
  EncodeColor(D3DFMT_R16F, big, out);
  std::memcpy(&w, out, 2);
  // The value lies between 1024 and 2048, where half precision has steps of 1. The low ten bits,
  // 0xD3, are 211, and 1024 + 211 = 1235.
  EXPECT_EQ(w, 0x64D3);  // 1234.5678 rounds to 1235 in half precision
  // Encode then decode is the identity on every representable value of the unorm formats.
  for (D3DFORMAT fmt : {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A8L8}) {
    for (int i = 0; i < 16; ++i) {
      // The inputs need not be representable. The first encoding rounds them to a value the format
      // has, and the second round trip has to keep that value. Alpha is 0 or 1 so that it also
      // suits formats with a single alpha bit.
      const float in[4] = {i / 15.0f, 1.0f - i / 15.0f, i / 15.0f, i < 8 ? 0.0f : 1.0f};
      float back[4], again[4];
      EncodeColor(fmt, in, out);
      DecodeColor(fmt, out, back);
      // The second encoding goes to another part of the buffer, so an encoder that wrote nothing
      // could not pass by leaving the first result in place.
      EncodeColor(fmt, back, out + 8);
      DecodeColor(fmt, out + 8, again);
      // Compared exactly, without a tolerance: after the first rounding nothing may drift.
      for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(back[ch], again[ch]) << fmt;
    }
  }
}

// Samples one texel through a draw of a single pixel at (0,0) with texture coordinates (u,v).
DWORD SampleThroughDraw(const TextureView& tex, float u, float v, DWORD address, DWORD filter, D3DCOLOR border = 0) {
  Surface rt(D3DFMT_A8R8G8B8, 1, 1);
  DrawCall c = MakeCall(rt);
  c.textures[0] = &tex;
  c.samplerStates[0][D3DSAMP_ADDRESSU] = c.samplerStates[0][D3DSAMP_ADDRESSV] = address;
  // The coordinates are constant over the quad, so the footprint is zero. Setting both filters
  // alike makes the result independent of which one is chosen.
  c.samplerStates[0][D3DSAMP_MAGFILTER] = c.samplerStates[0][D3DSAMP_MINFILTER] = filter;
  c.samplerStates[0][D3DSAMP_BORDERCOLOR] = border;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  const std::vector<TlTexVertex> quad = {{0, 0, 0, 1, 0xFFFFFFFF, u, v}, {1, 0, 0, 1, 0xFFFFFFFF, u, v},
                                         {1, 1, 0, 1, 0xFFFFFFFF, u, v}, {0, 1, 0, 1, 0xFFFFFFFF, u, v}};
  SetVertices(c, quad, kTlTexFvf);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  // ASSERT cannot be used in a function that returns a value; a failed draw is recorded and the
  // pixel is still returned.
  EXPECT_EQ(Draw(c), S_OK);
  return rt.U32(0, 0);
}

TEST(Sampling, AddressModesAndFilters) {
  // A 4x1 L8 ramp: 0, 85, 170, 255.
  Texture tex(D3DFMT_L8, 4, 1);
  const BYTE ramp[4] = {0, 85, 170, 255};
  std::memcpy(tex.surface.view.bits, ramp, 4);
  auto red = [](DWORD c) { return (c >> 16) & 0xFF; };
  struct Case {
    float u;
    DWORD address;
    DWORD expectRed;
  };
  // With four texels the index is the folded u times 4, rounded down. Mirrored, 1.1 folds to 0.9
  // and gives texel 3 (255), and 1.3 folds to 0.7, or 2.8, and gives texel 2 (170). Wrapped, -0.1
  // becomes 0.9. Border mode returns the border colour only outside 0 to 1, so 0.6 still reads
  // 170.
  const Case point[] = {
      {0.1f, D3DTADDRESS_WRAP, 0},     {1.1f, D3DTADDRESS_WRAP, 0},    {-0.1f, D3DTADDRESS_WRAP, 255},
      {1.1f, D3DTADDRESS_CLAMP, 255},  {-3.0f, D3DTADDRESS_CLAMP, 0},  {1.1f, D3DTADDRESS_MIRROR, 255},
      {1.3f, D3DTADDRESS_MIRROR, 170}, {-0.1f, D3DTADDRESS_MIRROR, 0}, {1.1f, D3DTADDRESS_BORDER, 0x12},
      {0.6f, D3DTADDRESS_BORDER, 170}, {1e30f, D3DTADDRESS_WRAP, red(0)},
  };
  for (const Case& k : point) {
    // A float this large has no fraction left, so no texel is expected. The result is dropped and
    // the row's expectedRed is not used.
    if (k.u == 1e30f) {
      SampleThroughDraw(tex.view, k.u, 0.5f, k.address, D3DTEXF_POINT);  // must not crash
      continue;
    }
    EXPECT_EQ(red(SampleThroughDraw(tex.view, k.u, 0.5f, k.address, D3DTEXF_POINT, D3DCOLOR_XRGB(0x12, 0, 0))),
              k.expectRed)
        << "u " << k.u << " mode " << k.address;
  }
  // Linear: halfway between texel centres 1 and 2 (u = 0.5) is the mean; at a centre exact.
  EXPECT_EQ(red(SampleThroughDraw(tex.view, 0.5f, 0.5f, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR)), 128u);
  // 0.375 * 4 - 0.5 = 1 falls exactly on the centre of texel 1, so its neighbours have no weight.
  EXPECT_EQ(red(SampleThroughDraw(tex.view, 0.375f, 0.5f, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR)), 85u);
  // Wrap blends the last texel with the first.
  EXPECT_EQ(red(SampleThroughDraw(tex.view, 0.0f, 0.5f, D3DTADDRESS_WRAP, D3DTEXF_LINEAR)), 128u);
  // Under clamp both texels of the blend are texel 0, whereas wrap above averages 255 and 0 to
  // 127.5, rounded to 128.
  EXPECT_EQ(red(SampleThroughDraw(tex.view, 0.0f, 0.5f, D3DTADDRESS_CLAMP, D3DTEXF_LINEAR)), 0u);
}

TEST(Sampling, MipLevelsFollowTheFootprint) {
  // Level 0 8x8 red, level 1 4x4 green, level 2 2x2 blue, level 3 1x1 white.
  Surface l0(D3DFMT_X8R8G8B8, 8, 8), l1(D3DFMT_X8R8G8B8, 4, 4), l2(D3DFMT_X8R8G8B8, 2, 2), l3(D3DFMT_X8R8G8B8, 1, 1);
  // A different colour per level lets the pixel's colour name the level that was sampled.
  l0.Fill(0xFF0000), l1.Fill(0x00FF00), l2.Fill(0x0000FF), l3.Fill(0xFFFFFF);
  TextureView tex;
  tex.levelCount = 4;
  // Levels are indexed by face first; a plain 2D texture uses face 0.
  tex.levels[0][0] = l0.view, tex.levels[0][1] = l1.view, tex.levels[0][2] = l2.view, tex.levels[0][3] = l3.view;
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  // The footprint is uvScale * 8 / 4 texels per pixel and the level is its base-2 logarithm, so
  // scales 0.5, 1 and 2 give levels 0, 1 and 2. The vertices' diffuse is 0, so a stage that
  // multiplied by it would draw black; SELECTARG1 passes the texel on unchanged.
  auto draw = [&](float uvScale, DWORD mipFilter) {
    DrawCall c = MakeCall(rt);
    c.textures[0] = &tex;
    c.samplerStates[0][D3DSAMP_MIPFILTER] = mipFilter;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    const std::vector<TlTexVertex> quad = {{0, 0, 0, 1, 0, 0, 0},
                                           {4, 0, 0, 1, 0, uvScale, 0},
                                           {4, 4, 0, 1, 0, uvScale, uvScale},
                                           {0, 4, 0, 1, 0, 0, uvScale}};
    SetVertices(c, quad, kTlTexFvf);
    c.primitiveType = D3DPT_TRIANGLEFAN;
    c.primitiveCount = 2;
    EXPECT_EQ(Draw(c), S_OK);
    return rt.U32(1, 1) & 0xFFFFFF;
  };
  // 4 pixels over 0.5 of an 8-texel texture: 1 texel per pixel, level 0.
  EXPECT_EQ(draw(0.5f, D3DTEXF_POINT), 0xFF0000u);
  // 4 pixels over 2 widths: 4 texels per pixel, level 2.
  EXPECT_EQ(draw(2.0f, D3DTEXF_POINT), 0x0000FFu);
  // Without a mip filter level 0 is used whatever the footprint, here 4 texels per pixel.
  EXPECT_EQ(draw(2.0f, D3DTEXF_NONE), 0xFF0000u);
  // 2 texels per pixel with a linear mip filter: exactly level 1.
  EXPECT_EQ(draw(1.0f, D3DTEXF_LINEAR), 0x00FF00u);
}

}  // namespace
