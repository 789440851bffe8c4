// Rasterisation rules: coverage, fill rule, depth, interpolation, clipping and culling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "helpers.h"

using namespace reftest;

namespace {

// The coverage of an 8x8 target as rows of '.' and digits (times drawn).
std::string Coverage(const Surface& rt) {
  std::string s;
  for (UINT y = 0; y < rt.view.height; ++y) {
    for (UINT x = 0; x < rt.view.width; ++x) {
      const DWORD v = rt.U32(x, y) & 0xFF;
      s += v == 0 ? '.' : char('0' + v / 0x20);
    }
    s += '\n';
  }
  return s;
}

// Draws with additive blending of blue 0x20, so each pixel shows how often it was hit.
void DrawCounted(Surface& rt, const std::vector<TlVertex>& v, D3DPRIMITIVETYPE type, UINT prims) {
  DrawCall c = MakeCall(rt);
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
  c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ONE;
  SetVertices(c, v, kTlFvf);
  c.primitiveType = type;
  c.primitiveCount = prims;
  ASSERT_EQ(Draw(c), S_OK);
}

TEST(Raster, SharedEdgesAreDrawnOnceByTheTopLeftRule) {
  Surface rt(D3DFMT_X8R8G8B8, 8, 8);
  const D3DCOLOR c = 0x20;
  // Two halves of the whole target split along the anti-diagonal, and a quad with
  // integer corners: pixel centres on the left/top edges are in, right/bottom edges out.
  DrawCounted(rt, {{0, 0, 0, 1, c}, {8, 0, 0, 1, c}, {0, 8, 0, 1, c},
                   {8, 0, 0, 1, c}, {8, 8, 0, 1, c}, {0, 8, 0, 1, c}},
              D3DPT_TRIANGLELIST, 2);
  EXPECT_EQ(Coverage(rt),
            "11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n");

  rt.Fill(0);
  DrawCounted(rt, Rect(1, 1, 5, 4, c), D3DPT_TRIANGLELIST, 2);
  EXPECT_EQ(Coverage(rt),
            "........\n.1111...\n.1111...\n.1111...\n........\n........\n........\n........\n");

  // A fan around a centre on a pixel centre: every pixel once, the centre included once.
  rt.Fill(0);
  DrawCounted(rt, {{4, 4, 0, 1, c}, {0, 0, 0, 1, c}, {8, 0, 0, 1, c}, {8, 8, 0, 1, c},
                   {0, 8, 0, 1, c}, {0, 0, 0, 1, c}},
              D3DPT_TRIANGLEFAN, 4);
  EXPECT_EQ(Coverage(rt),
            "11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n11111111\n");

  // Half-pixel offsets: a thin sliver that covers no centre draws nothing.
  rt.Fill(0);
  DrawCounted(rt, Rect(2.1f, 2.1f, 2.9f, 6.0f, c), D3DPT_TRIANGLELIST, 2);
  EXPECT_EQ(Coverage(rt).find('1'), std::string::npos);
}

TEST(Raster, StripsKeepOneWindingAndCullingFollowsIt) {
  Surface rt(D3DFMT_X8R8G8B8, 8, 8);
  const D3DCOLOR c = 0x20;
  // A strip of two triangles, clockwise first.
  const std::vector<TlVertex> strip = {{0, 0, 0, 1, c}, {8, 0, 0, 1, c}, {0, 8, 0, 1, c}, {8, 8, 0, 1, c}};
  for (DWORD cull : {DWORD(D3DCULL_NONE), DWORD(D3DCULL_CCW), DWORD(D3DCULL_CW)}) {
    rt.Fill(0);
    DrawCall dc = MakeCall(rt);
    dc.renderStates[D3DRS_CULLMODE] = cull;
    SetVertices(dc, strip, kTlFvf);
    dc.primitiveType = D3DPT_TRIANGLESTRIP;
    dc.primitiveCount = 2;
    ASSERT_EQ(Draw(dc), S_OK);
    const bool drawn = cull != D3DCULL_CW;
    EXPECT_EQ((rt.U32(1, 1) & 0xFFFFFF) != 0, drawn) << cull;
    EXPECT_EQ((rt.U32(6, 6) & 0xFFFFFF) != 0, drawn) << cull;
  }
}

TEST(Raster, DepthIsStoredInTheDepthFormatsPrecision) {
  Surface rt(D3DFMT_R32F, 4, 4);
  Surface d16(D3DFMT_D16, 4, 4);
  ClearCall clear;
  clear.flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  clear.color = 0xFFFFFFFF;
  clear.z = 1.0f;
  clear.viewport = {0, 0, 4, 4, 0, 1};
  clear.renderTargets[0] = rt.view;
  clear.depthStencil = d16.view;
  Clear(clear);
  EXPECT_EQ(rt.F32(0, 0), 1.0f);  // a white clear stores 1.0 in the red channel
  EXPECT_EQ(d16.U16(3, 3), 0xFFFF);

  DrawCall c = MakeCall(rt, &d16);
  const auto quad = Rect(0, 0, 4, 4, D3DCOLOR_ARGB(255, 64, 0, 0), 0.3f);
  SetVertices(c, quad, kTlFvf);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(d16.U16(1, 1), WORD(std::lround(0.3 * 65535)));
  EXPECT_FLOAT_EQ(rt.F32(1, 1), 64.0f / 255.0f);  // a colour write to R32F stores red

  // A nearer quad passes LESSEQUAL, a farther one fails and writes nothing.
  const auto nearer = Rect(0, 0, 2, 4, D3DCOLOR_ARGB(255, 128, 0, 0), 0.1f);
  SetVertices(c, nearer, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  const auto farther = Rect(0, 0, 4, 4, D3DCOLOR_ARGB(255, 255, 0, 0), 0.5f);
  SetVertices(c, farther, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_FLOAT_EQ(rt.F32(0, 0), 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(rt.F32(3, 0), 64.0f / 255.0f);
  EXPECT_EQ(d16.U16(0, 2), WORD(std::lround(0.1 * 65535)));

  // The same depth into D24S8 keeps 24 bits.
  Surface d24(D3DFMT_D24S8, 4, 4);
  clear.flags = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  clear.depthStencil = d24.view;
  clear.stencil = 0x5A;
  Clear(clear);
  DrawCall c24 = MakeCall(rt, &d24);
  SetVertices(c24, quad, kTlFvf);
  c24.primitiveType = D3DPT_TRIANGLELIST;
  c24.primitiveCount = 2;
  ASSERT_EQ(Draw(c24), S_OK);
  EXPECT_EQ(d24.U32(2, 2), (DWORD(std::lround(0.3 * 16777215)) << 8) | 0x5A);
}

TEST(Raster, TextureCoordinatesArePerspectiveCorrect) {
  // A slanted quad: the right edge is four times as far (rhw 0.25). A linear filter over a
  // 2-texel ramp turns u into red, which the R32F target keeps exactly.
  Surface rt(D3DFMT_R32F, 8, 1);
  Texture tex(D3DFMT_R32F, 2, 1);
  const float ramp[2] = {0.0f, 1.0f};
  std::memcpy(tex.surface.view.bits, ramp, 8);
  DrawCall c = MakeCall(rt);
  c.textures[0] = &tex.view;
  c.samplerStates[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
  c.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
  c.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  // Texel centres are at u = 0.25 and 0.75; map the quad's u so that red = t along the edge.
  const float w0 = 1.0f, w1 = 4.0f;
  const std::vector<TlTexVertex> v = {
      {-0.0f, 0, 0, 1 / w0, 0xFFFFFFFF, 0.25f, 0.5f}, {8, 0, 0, 1 / w1, 0xFFFFFFFF, 0.75f, 0.5f},
      {8, 1, 0, 1 / w1, 0xFFFFFFFF, 0.75f, 0.5f},     {0, 1, 0, 1 / w0, 0xFFFFFFFF, 0.25f, 0.5f}};
  SetVertices(c, v, kTlTexFvf);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  for (int x = 0; x < 8; ++x) {
    const float s = float(x) / 8.0f;  // screen-space fraction at the pixel centre
    const float t = (s / w1) / ((1 - s) / w0 + s / w1);
    EXPECT_NEAR(rt.F32(UINT(x), 0), t, 1e-4f) << x;
  }
}

TEST(Raster, ClipsAtTheNearPlaneAndTheViewport) {
  Surface rt(D3DFMT_X8R8G8B8, 8, 8);
  Surface ds(D3DFMT_D24X8, 8, 8);
  DrawCall c = MakeCall(rt, &ds);
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
  // Clip-space positions through identity matrices: a triangle with one vertex behind the eye
  // (w < 0) and one huge one; nothing crashes and the visible part is drawn.
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  std::vector<V> v = {{-1, -1, 0.5f, 0xFFFFFFFF}, {1e9f, -1, 0.5f, 0xFFFFFFFF}, {-1, 1, -2.0f, 0xFFFFFFFF}};
  SetVertices(c, v, D3DFVF_XYZ | D3DFVF_DIFFUSE);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 1;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(0, 7) & 0xFFFFFF, 0xFFFFFFu);  // bottom-left corner is inside, z 0.5
  EXPECT_EQ(rt.U32(0, 0) & 0xFFFFFF, 0u);         // the top is in front of the near plane

  // Pretransformed vertices far outside the target: drawn where they cover, never overflowing.
  rt.Fill(0);
  DrawCall far = MakeCall(rt);
  far.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  const auto huge = Rect(-3.9e6f, -3.9e6f, 3.9e6f, 3.9e6f, 0xFFFFFFFF);
  SetVertices(far, huge, kTlFvf);
  far.primitiveType = D3DPT_TRIANGLELIST;
  far.primitiveCount = 2;
  ASSERT_EQ(Draw(far), S_OK);
  EXPECT_EQ(rt.U32(4, 4) & 0xFFFFFF, 0xFFFFFFu);
  const auto beyond = Rect(-1e30f, -1e30f, 1e30f, 1e30f, 0xFFFFFFFF);
  SetVertices(far, beyond, kTlFvf);
  EXPECT_EQ(Draw(far), S_OK);

  // A viewport confines drawing to its rectangle.
  rt.Fill(0);
  DrawCall vpc = MakeCall(rt);
  vpc.viewport = {2, 2, 4, 4, 0, 1};
  const auto big = Rect(-10, -10, 20, 20, 0xFFFFFFFF);
  SetVertices(vpc, big, kTlFvf);
  vpc.primitiveType = D3DPT_TRIANGLELIST;
  vpc.primitiveCount = 2;
  ASSERT_EQ(Draw(vpc), S_OK);
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(rt.U32(2, 2) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(rt.U32(5, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(rt.U32(6, 6) & 0xFFFFFF, 0u);
}

TEST(Raster, BadInputIsRefusedOrSkipped) {
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  const auto quad = Rect(0, 0, 4, 4, 0xFFFFFFFF);
  DrawCall c = MakeCall(rt);
  SetVertices(c, quad, kTlFvf);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 2;

  DrawCall noTarget = c;
  noTarget.renderTargets[0] = SurfaceView{};
  EXPECT_EQ(Draw(noTarget), kInvalidCall);

  DrawCall badType = c;
  badType.primitiveType = D3DPRIMITIVETYPE(9);
  EXPECT_NE(Draw(badType), S_OK);

  // Indices past the vertices: the triangles that use them are skipped, the rest drawn.
  const WORD indices[] = {0, 1, 2, 0, 2, 60000};
  DrawCall indexed = c;
  indexed.indexed = true;
  indexed.indices = indices;
  indexed.indexBufferSize = sizeof indices;
  indexed.indexSize = 2;
  indexed.numVertices = 6;
  ASSERT_EQ(Draw(indexed), S_OK);
  EXPECT_EQ(rt.U32(3, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(rt.U32(0, 3) & 0xFFFFFF, 0u);
  // More primitives than the index buffer holds: only what is there is read.
  indexed.primitiveCount = 1000;
  EXPECT_EQ(Draw(indexed), S_OK);
  // A base vertex index that points before the buffer reads nothing.
  indexed.baseVertexIndex = -100;
  EXPECT_EQ(Draw(indexed), S_OK);
  indexed.indexSize = 3;
  EXPECT_NE(Draw(indexed), S_OK);

  // An absurd primitive count over a small buffer: only what the buffer holds is drawn.
  DrawCall many = c;
  many.primitiveCount = 1u << 26;
  EXPECT_EQ(Draw(many), S_OK);

  // A target whose pitch is too small for its width is refused.
  DrawCall badPitch = c;
  badPitch.renderTargets[0].pitch = 8;
  EXPECT_EQ(Draw(badPitch), kInvalidCall);

  // Broken texture views read as no texture: no crash, no division by a zero size.
  TextureView broken;
  broken.levelCount = 100;
  broken.faces = 3;
  for (UINT l = 0; l < kMaxMipLevels; ++l) broken.levels[0][l] = rt.view;  // 4x4, one level's worth
  broken.levels[0][1].width = 0;
  TextureView narrow = broken;
  narrow.levels[0][0].pitch = 1;
  const std::vector<TlTexVertex> tv = {{0, 0, 0, 1, 0xFFFFFFFF, -5, -5}, {4, 0, 0, 1, 0xFFFFFFFF, 90, -5},
                                       {4, 4, 0, 1, 0xFFFFFFFF, 90, 90}, {0, 4, 0, 1, 0xFFFFFFFF, -5, 90}};
  Surface other(D3DFMT_X8R8G8B8, 4, 4);
  for (const TextureView* t : {&broken, &narrow}) {
    DrawCall tc = MakeCall(other);
    tc.textures[0] = t;
    tc.samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_LINEAR;
    tc.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    SetVertices(tc, tv, kTlTexFvf);
    tc.primitiveType = D3DPT_TRIANGLEFAN;
    tc.primitiveCount = 2;
    EXPECT_EQ(Draw(tc), S_OK);
  }
}

}  // namespace

namespace {

TEST(Raster, TrianglesAssembledOnManyThreadsKeepTheirOrderAndClipping) {
  // Enough triangles to be assembled in runs on the workers, blended so that order shows, some
  // crossing the near plane or the guard band so that clipping adds vertices within a run.
  struct XyzVertex {
    float x, y, z;
    D3DCOLOR color;
  };
  std::vector<XyzVertex> tris;
  for (int i = 0; i < 900; ++i) {
    const float x = float((i * 37) % 180) / 100.0f - 0.9f, y = float((i * 53) % 170) / 100.0f - 0.85f;
    const float z = i % 7 == 0 ? -0.4f : 0.3f;           // a corner behind the near plane
    const float reach = i % 11 == 0 ? 40.0f : 0.15f;     // far outside the guard band
    const D3DCOLOR c = D3DCOLOR_ARGB(0x40 + i % 128, (i * 40) & 0xFF, (i * 90) & 0xFF, (i * 20) & 0xFF);
    tris.push_back({x, y, z, c});
    tris.push_back({x + reach, y + 0.05f, 0.5f, c});
    tris.push_back({x + 0.03f, y + 0.2f, 0.6f, c});
  }
  auto render = [&](UINT threads, std::vector<BYTE>* out) {
    SetWorkerThreads(threads);
    Surface rt(D3DFMT_A8R8G8B8, 200, 150);
    rt.Fill(0xFF102030);
    DrawCall c = MakeCall(rt);
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
    c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    SetVertices(c, tris, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    c.primitiveType = D3DPT_TRIANGLELIST;
    c.primitiveCount = UINT(tris.size() / 3);
    ASSERT_EQ(Draw(c), S_OK);
    const BYTE* bits = static_cast<const BYTE*>(rt.view.bits);
    out->assign(bits, bits + SurfaceSize(rt.view.format, 200, 150));
  };
  std::vector<BYTE> one, four;
  render(1, &one);
  render(4, &four);
  SetWorkerThreads(0);
  EXPECT_TRUE(one == four);
  EXPECT_NE(std::count(one.begin(), one.end(), BYTE(0x30)), std::ptrdiff_t(200 * 150));  // something drawn
}

TEST(Raster, WorkerThreadsDoNotChangeThePicture) {
  // Overlapping, blended triangles at different depths: any change of order or double coverage
  // would show, and so would a tile or band edge that cuts a quad, on a target that is no
  // multiple of the tiles, with odd viewport and scissor edges.
  std::vector<TlVertex> tris;
  for (int i = 0; i < 40; ++i) {
    const float x = float((i * 37) % 200), y = float((i * 53) % 180);
    const float z = 0.2f + 0.015f * float((i * 7) % 40);
    const D3DCOLOR c = D3DCOLOR_ARGB(0x60 + i, (i * 40) & 0xFF, (i * 90) & 0xFF, (i * 20) & 0xFF);
    tris.push_back({x, y, z, 1, c});
    tris.push_back({x + 150.5f, y + 20.25f, z, 1, c});
    tris.push_back({x + 30.75f, y + 140.5f, z, 1, c});
  }
  struct Case {
    const char* name;
    bool depth;
    D3DVIEWPORT9 viewport;
    RECT scissor;  // used when not empty
  };
  const Case cases[] = {
      {"whole target", false, {0, 0, 300, 270, 0.0f, 1.0f}, {0, 0, 0, 0}},
      {"odd viewport, scissor and a D16 depth test", true, {3, 5, 241, 237, 0.0f, 1.0f}, {7, 1, 227, 229}},
  };
  for (const Case& k : cases) {
    auto render = [&](UINT threads, std::vector<BYTE>* out) {
      SetWorkerThreads(threads);
      Surface rt(D3DFMT_A8R8G8B8, 300, 270);
      Surface ds(D3DFMT_D16, 300, 270);
      rt.Fill(0xFF102030);
      std::memset(ds.view.bits, 0xFF, SurfaceSize(ds.view.format, 300, 270));
      DrawCall c = MakeCall(rt, k.depth ? &ds : nullptr);
      c.viewport = k.viewport;
      if (k.scissor.right > k.scissor.left) {
        c.renderStates[D3DRS_SCISSORTESTENABLE] = TRUE;
        c.scissorRect = k.scissor;
      }
      c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
      c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
      c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
      c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
      SetVertices(c, tris, kTlFvf);
      c.primitiveType = D3DPT_TRIANGLELIST;
      c.primitiveCount = UINT(tris.size() / 3);
      ASSERT_EQ(Draw(c), S_OK);
      const BYTE* bits = static_cast<const BYTE*>(rt.view.bits);
      out->assign(bits, bits + SurfaceSize(rt.view.format, 300, 270));
      const BYTE* depth = static_cast<const BYTE*>(ds.view.bits);
      out->insert(out->end(), depth, depth + SurfaceSize(ds.view.format, 300, 270));
    };
    std::vector<BYTE> one, three, four;
    render(1, &one);
    render(3, &three);
    render(4, &four);
    SetWorkerThreads(0);
    EXPECT_TRUE(one == three) << k.name;
    EXPECT_TRUE(one == four) << k.name;
    EXPECT_NE(std::count(one.begin(), one.end(), BYTE(0x30)), std::ptrdiff_t(300 * 270)) << k.name;  // something drawn
  }
}


}  // namespace

namespace {

// Thin and slanted triangles of both windings at sub-pixel positions: every pixel is covered
// exactly when its centre passes the three edge functions with the top-left rule, at the
// rasteriser's 1/256-pixel precision (rows are skipped where an edge excludes the rest).
TEST(Raster, SlantedSliversCoverExactlyThePixelsWhoseCentresAreInside) {
  constexpr int kSize = 48;
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (int round = 0; round < 40; ++round) {
    Surface rt(D3DFMT_X8R8G8B8, kSize, kSize);
    DrawCall c = MakeCall(rt);
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    // A long edge across the target and a third vertex close to it: a sliver.
    float x[3], y[3];
    x[0] = next() * 60 - 6, y[0] = next() * 60 - 6;
    x[1] = next() * 60 - 6, y[1] = next() * 60 - 6;
    const float t = next(), off = (next() - 0.5f) * 3.0f;
    x[2] = x[0] + (x[1] - x[0]) * t - (y[1] - y[0]) * off / 40.0f;
    y[2] = y[0] + (y[1] - y[0]) * t + (x[1] - x[0]) * off / 40.0f;
    std::vector<TlVertex> tri;
    for (int i = 0; i < 3; ++i) tri.push_back({x[i], y[i], 0.5f, 1.0f, 0xFFFFFFFF});
    SetVertices(c, tri, kTlFvf);
    c.primitiveCount = 1;
    ASSERT_EQ(Draw(c), S_OK);

    long long X[3], Y[3];
    for (int i = 0; i < 3; ++i) X[i] = std::llround(double(x[i]) * 256), Y[i] = std::llround(double(y[i]) * 256);
    const long long area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area < 0) std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
    for (int py = 0; py < kSize; ++py)
      for (int px = 0; px < kSize; ++px) {
        bool inside = area != 0;
        for (int i = 0; i < 3 && inside; ++i) {
          const int p = (i + 1) % 3, n = (i + 2) % 3;
          const long long ex = X[n] - X[p], ey = Y[n] - Y[p];
          const long long e = ex * (py * 256LL - Y[p]) - ey * (px * 256LL - X[p]);
          const bool topLeft = ey < 0 || (ey == 0 && ex > 0);
          inside = e + (topLeft ? 0 : -1) >= 0;
        }
        EXPECT_EQ(rt.U32(px, py) != 0, inside) << "round " << round << " pixel " << px << "," << py;
      }
  }
}

}  // namespace

TEST(Raster, LargeClearsFillExactlyTheirRectangle) {
  // Surfaces of 4 MB and more take the streaming clear; odd rectangle edges put its unaligned
  // starts and ends on every byte offset a pixel can have.
  struct Case {
    D3DFORMAT format;
    UINT width, height;
    bool depth;
  };
  const Case cases[] = {{D3DFMT_X8R8G8B8, 1024, 1024, false},
                        {D3DFMT_A16B16G16R16, 512, 1024, false},
                        {D3DFMT_D16, 2048, 1024, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    Surface s(k.format, k.width, k.height);
    ASSERT_NE(s.view.bits, nullptr);
    const UINT bpp = BitsPerPixel(k.format) / 8;
    std::memset(s.view.bits, 0xA5, size_t(s.view.pitch) * k.height);
    const D3DRECT rect = {3, 5, LONG(k.width) - 3, 701};
    ClearCall cl;
    cl.flags = k.depth ? D3DCLEAR_ZBUFFER : D3DCLEAR_TARGET;
    cl.color = 0x12345678;
    cl.z = 0.25f;
    cl.rects = &rect;
    cl.rectCount = 1;
    cl.viewport = {0, 0, k.width, k.height, 0, 1};
    (k.depth ? cl.depthStencil : cl.renderTargets[0]) = s.view;
    Clear(cl);
    std::vector<BYTE> inside(s.At(3, 5), s.At(3, 5) + bpp);
    ASSERT_NE(inside[0], 0xA5);
    UINT wrong = 0;
    for (UINT y = 0; y < k.height; ++y)
      for (UINT x = 0; x < k.width; ++x) {
        const bool in = LONG(x) >= rect.x1 && LONG(x) < rect.x2 && LONG(y) >= rect.y1 && LONG(y) < rect.y2;
        const BYTE* p = s.At(x, y);
        for (UINT b = 0; b < bpp; ++b) wrong += p[b] != (in ? inside[b] : 0xA5);
      }
    EXPECT_EQ(wrong, 0u);
  }
}
