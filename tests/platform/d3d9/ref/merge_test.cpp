// Output merging: blending, alpha test, stencil, colour write enable, clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "helpers.h"

using namespace reftest;

namespace {

// Extracts one channel as 0 to 1. In an A8R8G8B8 value the shifts are 24 for alpha, 16 for red, 8
// for green and 0 for blue.
float Channel(DWORD c, int shift) { return float((c >> shift) & 0xFF) / 255.0f; }

// Draws one pixel of colour `src` over `dst` at (0,0) of a 1x1 A8R8G8B8 target.
DWORD DrawPixel(D3DCOLOR dst, D3DCOLOR src, DrawCall& c, Surface& rt) {
  // Restores the destination each time, so a blended result does not feed into the next draw.
  rt.Fill(dst);
  const auto quad = Rect(0, 0, 1, 1, src);
  // The call now points at the vertices of the local quad, which end with this function. The call
  // has to be given vertices again before another draw, and each use of this function does so.
  SetVertices(c, quad, kTlFvf);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 2;
  EXPECT_EQ(Draw(c), S_OK);
  return rt.U32(0, 0);
}

TEST(Merge, EveryBlendFactorAndOperation) {
  Surface rt(D3DFMT_A8R8G8B8, 1, 1);
  // The colours have unequal channels, so a factor that picks the wrong channel or the wrong
  // operand changes the result.
  const D3DCOLOR src = D3DCOLOR_ARGB(0x40, 0xC0, 0x80, 0x20);
  const D3DCOLOR dst = D3DCOLOR_ARGB(0xA0, 0x30, 0x60, 0xF0);
  const D3DCOLOR factor = D3DCOLOR_ARGB(0x80, 0x10, 0x20, 0x30);
  float s[4], d[4], f[4];
  // Index 0, 1, 2 maps to shift 16, 8, 0, so the arrays are in the order red, green, blue, with
  // alpha added separately as index 3.
  for (int i = 0; i < 3; ++i) s[i] = Channel(src, 16 - 8 * i), d[i] = Channel(dst, 16 - 8 * i), f[i] = Channel(factor, 16 - 8 * i);
  s[3] = Channel(src, 24), d[3] = Channel(dst, 24), f[3] = Channel(factor, 24);
  // Gives the expected weight of a blend factor for one channel, worked out apart from the
  // rasteriser. The colour factors use the channel itself, while the alpha factors use index 3 for
  // all channels. Each factor in the list below has a case, so -1 is not reached.
  auto weight = [&](DWORD b, int ch) -> float {
    switch (b) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 1;
      case D3DBLEND_SRCCOLOR: return s[ch];
      case D3DBLEND_INVSRCCOLOR: return 1 - s[ch];
      case D3DBLEND_SRCALPHA: return s[3];
      case D3DBLEND_INVSRCALPHA: return 1 - s[3];
      case D3DBLEND_DESTALPHA: return d[3];
      case D3DBLEND_INVDESTALPHA: return 1 - d[3];
      case D3DBLEND_DESTCOLOR: return d[ch];
      case D3DBLEND_INVDESTCOLOR: return 1 - d[ch];
      // The saturating factor limits the source alpha to the room left in the destination for the
      // colours, but is 1 for alpha itself.
      case D3DBLEND_SRCALPHASAT: return ch == 3 ? 1 : std::min(s[3], 1 - d[3]);
      case D3DBLEND_BLENDFACTOR: return f[ch];
      case D3DBLEND_INVBLENDFACTOR: return 1 - f[ch];
      default: return -1;
    }
  };
  const DWORD factors[] = {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT,
                           D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX};
  for (DWORD op : ops)
    for (DWORD sf : factors)
      for (DWORD df : {DWORD(D3DBLEND_ONE), DWORD(D3DBLEND_INVSRCALPHA), DWORD(D3DBLEND_DESTCOLOR), sf}) {
        // A new call for each combination keeps states from carrying over. The destination factor
        // also takes the value of the source factor, so each factor is tried on both sides.
        DrawCall c = MakeCall(rt);
        c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
        c.renderStates[D3DRS_SRCBLEND] = sf;
        c.renderStates[D3DRS_DESTBLEND] = df;
        c.renderStates[D3DRS_BLENDOP] = op;
        c.renderStates[D3DRS_BLENDFACTOR] = factor;
        c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        // There is no texture, so both colour and alpha must come from the vertex for the source
        // to equal src.
        c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
        c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
        const DWORD got = DrawPixel(dst, src, c, rt);
        for (int ch = 0; ch < 4; ++ch) {
          const float ws = weight(sf, ch), wd = weight(df, ch);
          float e;
          switch (op) {
            case D3DBLENDOP_ADD: e = s[ch] * ws + d[ch] * wd; break;
            case D3DBLENDOP_SUBTRACT: e = s[ch] * ws - d[ch] * wd; break;
            case D3DBLENDOP_REVSUBTRACT: e = d[ch] * wd - s[ch] * ws; break;
            // Minimum and maximum compare the unweighted colours, so the blend factors play no
            // part in these two operations.
            case D3DBLENDOP_MIN: e = std::min(s[ch], d[ch]); break;
            default: e = std::max(s[ch], d[ch]); break;
          }
          // Subtraction can go below 0 and addition above 1, but the target stores only 0 to 1.
          e = std::clamp(e, 0.0f, 1.0f);
          const int shift = ch == 3 ? 24 : 16 - 8 * ch;
          // Half a step of an 8-bit channel is the largest error that rounding to nearest can
          // cause; the small extra covers float arithmetic.
          EXPECT_NEAR(Channel(got, shift), e, 0.5f / 255.0f + 1e-5f)
              << "op " << op << " src " << sf << " dst " << df << " channel " << ch;
        }
      }

  // BOTHSRCALPHA overrides the destination factor with 1 - As.
  DrawCall both = MakeCall(rt);
  both.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
  both.renderStates[D3DRS_SRCBLEND] = D3DBLEND_BOTHSRCALPHA;
  // ZERO is set on purpose: if it were honoured, the destination would add nothing and the check
  // below would fail.
  both.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  both.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
  both.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  both.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
  const DWORD got = DrawPixel(dst, src, both, rt);
  // For red this is 192 * 64 / 255 + 48 * 191 / 255, about 84.
  EXPECT_NEAR(Channel(got, 16), s[0] * s[3] + d[0] * (1 - s[3]), 0.5f / 255 + 1e-5f);

  // Separate alpha blending and the colour write mask.
  DrawCall sep = both;
  sep.renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  sep.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  sep.renderStates[D3DRS_SEPARATEALPHABLENDENABLE] = TRUE;
  // Alpha uses its own pair of factors, ZERO and ONE, which keeps the destination alpha while the
  // colours are replaced by the source.
  sep.renderStates[D3DRS_SRCBLENDALPHA] = D3DBLEND_ZERO;
  sep.renderStates[D3DRS_DESTBLENDALPHA] = D3DBLEND_ONE;
  sep.renderStates[D3DRS_COLORWRITEENABLE] = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA;
  // Red comes from the source. Alpha is writable, but its blend yields the old 0xA0. Green and
  // blue are masked out and keep the destination's 0x60 and 0xF0.
  EXPECT_EQ(DrawPixel(dst, src, sep, rt), D3DCOLOR_ARGB(0xA0, 0xC0, 0x60, 0xF0));
}

TEST(Merge, AlphaTestComparesWithTheReferenceValue) {
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  struct Case {
    DWORD func;
    // The test passes when alpha, on the left, compares true with the reference, on the right.
    // LESS therefore passes only for a reference above the alpha.
    bool below, equal, above;  // result for reference below / equal to / above the alpha
  };
  const Case cases[] = {
      {D3DCMP_NEVER, false, false, false},      {D3DCMP_LESS, false, false, true},
      {D3DCMP_EQUAL, false, true, false},       {D3DCMP_LESSEQUAL, false, true, true},
      {D3DCMP_GREATER, true, false, false},     {D3DCMP_NOTEQUAL, true, false, true},
      {D3DCMP_GREATEREQUAL, true, true, false}, {D3DCMP_ALWAYS, true, true, true},
  };
  const D3DCOLOR src = D3DCOLOR_ARGB(0x80, 0xFF, 0xFF, 0xFF);
  for (const Case& k : cases) {
    // The references lie one step below, at and one step above the alpha of 0x80, so an error of a
    // single step shows.
    const DWORD refs[3] = {0x7F, 0x80, 0x81};
    const bool want[3] = {k.below, k.equal, k.above};
    for (int i = 0; i < 3; ++i) {
      DrawCall c = MakeCall(rt);
      c.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
      c.renderStates[D3DRS_ALPHAFUNC] = k.func;
      c.renderStates[D3DRS_ALPHAREF] = refs[i];
      c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
      c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
      c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
      // The pixel starts black and the source is white, so white means the test passed and black
      // means the pixel was rejected.
      const DWORD got = DrawPixel(0, src, c, rt) & 0xFFFFFF;
      EXPECT_EQ(got == 0xFFFFFF, want[i]) << "func " << k.func << " ref " << refs[i];
    }
  }
}

TEST(Merge, StencilOperationsAndTest) {
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  Surface ds(D3DFMT_D24S8, 1, 1);
  // Runs one complete cycle: clear to a known stencil and depth, draw a white quad, then report
  // whether the colour arrived and return the new stencil value. Clearing the colour too makes the
  // drawn flag describe this draw alone.
  auto stencilAfter = [&](DWORD start, DWORD func, DWORD ref, DWORD passOp, DWORD failOp, DWORD zfailOp,
                          bool depthFails, bool* drawn) {
    ClearCall cl;
    cl.flags = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL | D3DCLEAR_TARGET;
    // The quad lies at z = 0.5 and the default depth test is less-or-equal. A cleared depth of 1
    // lets it pass, while 0 makes it fail.
    cl.z = depthFails ? 0.0f : 1.0f;
    cl.stencil = start;
    cl.viewport = {0, 0, 1, 1, 0, 1};
    cl.renderTargets[0] = rt.view;
    cl.depthStencil = ds.view;
    Clear(cl);
    DrawCall c = MakeCall(rt, &ds);
    c.renderStates[D3DRS_STENCILENABLE] = TRUE;
    c.renderStates[D3DRS_STENCILFUNC] = func;
    c.renderStates[D3DRS_STENCILREF] = ref;
    c.renderStates[D3DRS_STENCILPASS] = passOp;
    c.renderStates[D3DRS_STENCILFAIL] = failOp;
    c.renderStates[D3DRS_STENCILZFAIL] = zfailOp;
    const auto quad = Rect(0, 0, 1, 1, 0xFFFFFFFF, 0.5f);
    SetVertices(c, quad, kTlFvf);
    c.primitiveType = D3DPT_TRIANGLELIST;
    c.primitiveCount = 2;
    EXPECT_EQ(Draw(c), S_OK);
    *drawn = (rt.U32(0, 0) & 0xFFFFFF) != 0;
    // D24S8 keeps the stencil in the low byte and the depth in the 24 bits above it.
    return ds.U32(0, 0) & 0xFF;
  };
  bool drawn;
  struct Case {
    DWORD op, start, expect;
  };
  // The values sit at the ends of the range, where the variants differ: INCRSAT holds 255 but INCR
  // wraps to 0, and DECRSAT holds 0 but DECR wraps to 255. REPLACE writes the reference value,
  // 0x42.
  const Case ops[] = {
      {D3DSTENCILOP_KEEP, 7, 7},      {D3DSTENCILOP_ZERO, 7, 0},      {D3DSTENCILOP_REPLACE, 7, 0x42},
      {D3DSTENCILOP_INCRSAT, 255, 255}, {D3DSTENCILOP_DECRSAT, 0, 0}, {D3DSTENCILOP_INVERT, 0x0F, 0xF0},
      {D3DSTENCILOP_INCR, 255, 0},    {D3DSTENCILOP_DECR, 0, 255},    {D3DSTENCILOP_INCRSAT, 7, 8},
  };
  for (const Case& k : ops) {
    // The stencil test always passes and so does the depth test, so only the pass operation can
    // change the value.
    EXPECT_EQ(stencilAfter(k.start, D3DCMP_ALWAYS, 0x42, k.op, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, false, &drawn),
              k.expect)
        << "op " << k.op;
    EXPECT_TRUE(drawn);
  }
  // Failing stencil test: fail op, no colour. Failing depth test: zfail op, no colour.
  EXPECT_EQ(stencilAfter(3, D3DCMP_EQUAL, 4, D3DSTENCILOP_ZERO, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP, false, &drawn), 4u);
  // The stencil holds 3 and the reference is 4, so EQUAL fails and the fail operation raises it to
  // 4. A wrongly applied pass operation would have left 0.
  EXPECT_FALSE(drawn);
  // Here the stencil test passes, 4 against 4, but the depth test fails. The third operation
  // inverts 0x04 to 0xFB.
  EXPECT_EQ(stencilAfter(4, D3DCMP_EQUAL, 4, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, D3DSTENCILOP_INVERT, true, &drawn),
            0xFBu);
  EXPECT_FALSE(drawn);
  // The depth stays as cleared when only stencil changes.
  EXPECT_EQ(ds.U32(0, 0) >> 8, 0u);
}

TEST(Merge, ClearHonoursViewportRectsAndScissor) {
  Surface rt(D3DFMT_R5G6B5, 8, 8);
  Surface ds(D3DFMT_D24S8, 8, 8);
  ClearCall cl;
  cl.flags = D3DCLEAR_TARGET;
  cl.color = 0xFFFFFFFF;
  cl.viewport = {0, 0, 8, 8, 0, 1};
  cl.renderTargets[0] = rt.view;
  // Right and bottom edges are exclusive, so the first rectangle covers columns and rows 1 and 2.
  // The second reaches beyond the surface and must be cut at 8.
  const D3DRECT rects[] = {{1, 1, 3, 3}, {6, 6, 20, 20}};
  cl.rects = rects;
  cl.rectCount = 2;
  Clear(cl);
  // The target was not filled beforehand, so this check relies on new surface storage starting at
  // zero.
  EXPECT_EQ(rt.U16(0, 0), 0);
  EXPECT_EQ(rt.U16(1, 1), 0xFFFF);
  EXPECT_EQ(rt.U16(2, 2), 0xFFFF);
  EXPECT_EQ(rt.U16(3, 3), 0);
  EXPECT_EQ(rt.U16(7, 7), 0xFFFF);
  // Scissor and viewport limit a full clear.
  rt.Fill(0);
  // With no rectangles the clear covers the whole viewport again.
  cl.rects = nullptr;
  cl.rectCount = 0;
  cl.viewport = {2, 0, 6, 8, 0, 1};
  cl.scissorEnable = true;
  // The viewport covers columns 2 to 7 and the scissor columns 0 to 3. Only their overlap, columns
  // 2 and 3, may change.
  cl.scissorRect = {0, 0, 4, 8};
  cl.color = D3DCOLOR_XRGB(255, 0, 0);
  Clear(cl);
  EXPECT_EQ(rt.U16(1, 0), 0);
  // Full red in R5G6B5 sets the top five bits, which is 0xF800.
  EXPECT_EQ(rt.U16(2, 0), 0xF800);
  EXPECT_EQ(rt.U16(3, 7), 0xF800);
  EXPECT_EQ(rt.U16(4, 0), 0);
  // Depth only keeps the stencil, stencil only keeps the depth.
  ClearCall dc;
  dc.viewport = {0, 0, 8, 8, 0, 1};
  dc.depthStencil = ds.view;
  dc.flags = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  dc.z = 0.5f;
  dc.stencil = 0x33;
  Clear(dc);
  dc.flags = D3DCLEAR_ZBUFFER;
  dc.z = 1.0f;
  Clear(dc);
  // A depth of 1.0 fills the upper 24 bits, and the stencil from the first clear remains in the
  // low byte.
  EXPECT_EQ(ds.U32(4, 4), 0xFFFFFF33u);
  dc.flags = D3DCLEAR_STENCIL;
  dc.stencil = 0x01;
  Clear(dc);
  EXPECT_EQ(ds.U32(4, 4), 0xFFFFFF01u);
}

}  // namespace

namespace {

TEST(Merge, DiscardedPixelsLeaveDepthAndStencilAlone) {
  // Alpha test and texkill drop pixels before depth and stencil are written; with neither, depth
  // is tested before shading and gives the same picture.
  Surface rt(D3DFMT_X8R8G8B8, 2, 1);
  Surface ds(D3DFMT_D24S8, 2, 1);
  ClearCall cl;
  cl.flags = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  cl.z = 1.0f;
  cl.viewport = {0, 0, 2, 1, 0, 1};
  cl.depthStencil = ds.view;
  Clear(cl);
  // Left pixel alpha 0 (dropped by the alpha test), right pixel alpha 1.
  std::vector<TlVertex> quad = {{0, 0, 0.25f, 1, 0x00FFFFFF}, {1, 0, 0.25f, 1, 0x00FFFFFF}, {1, 1, 0.25f, 1, 0x00FFFFFF},
                                {0, 0, 0.25f, 1, 0x00FFFFFF}, {1, 1, 0.25f, 1, 0x00FFFFFF}, {0, 1, 0.25f, 1, 0x00FFFFFF}};
  const auto right = Rect(1, 0, 2, 1, 0xFFFFFFFF, 0.25f);
  // Both squares go into one draw, two triangles each, so the dropped and the kept pixel share
  // exactly the same states.
  quad.insert(quad.end(), right.begin(), right.end());
  DrawCall c = MakeCall(rt, &ds);
  c.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
  // With a reference of 0, GREATER drops only pixels whose alpha is exactly 0.
  c.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
  c.renderStates[D3DRS_ALPHAREF] = 0;
  c.renderStates[D3DRS_STENCILENABLE] = TRUE;
  c.renderStates[D3DRS_STENCILPASS] = D3DSTENCILOP_INCR;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
  // The alpha test sees the output of the texture stages, so the vertex alpha has to be routed
  // through them.
  c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  SetVertices(c, quad, kTlFvf);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 4;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(ds.U32(0, 0), 0xFFFFFF00u);  // untouched
  // 0.25 * 16777215 rounds to 0x400000, which sits above the stencil byte. The stencil went from 0
  // to 1, so the whole value is 0x40000001.
  EXPECT_EQ(ds.U32(1, 0), (DWORD(std::lround(0.25 * 16777215)) << 8) | 1);
  EXPECT_EQ(rt.U32(0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(rt.U32(1, 0) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
