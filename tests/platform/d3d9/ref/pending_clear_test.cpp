// Clears left to the draws that follow: whatever the draws, the threads and the tile sizes, the
// memory once finished is what a clear done at once and the same draws leave; what is not drawn
// to is cleared; what is sampled is cleared first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "helpers.h"

namespace {

using namespace reftest;

constexpr UINT kW = 1030, kH = 1100;  // 4.5 MB of R32F: large enough to be left pending; no multiple of the blocks

std::vector<BYTE> Bytes(const Surface& s) {
  const BYTE* b = static_cast<const BYTE*>(s.view.bits);
  return {b, b + SurfaceSize(s.view.format, s.view.width, s.view.height)};
}

ClearCall WholeClear(const Surface& rt, const Surface* ds, D3DCOLOR color, float z) {
  ClearCall c;
  c.flags = D3DCLEAR_TARGET | (ds ? D3DCLEAR_ZBUFFER : 0);
  c.color = color;
  c.z = z;
  c.viewport = {0, 0, rt.view.width, rt.view.height, 0.0f, 1.0f};
  c.renderTargets[0] = rt.view;
  if (ds) c.depthStencil = ds->view;
  return c;
}

// Draws a large slanted triangle, a small one (drawn on the calling thread), and rectangles at
// several depths, some across block edges, one off the left and top edges.
void DrawScene(const Surface& rt, const Surface& ds, HRESULT (*draw)(const DrawCall&) = &Draw) {
  struct Piece {
    std::vector<TlVertex> v;
  };
  std::vector<Piece> pieces;
  pieces.push_back({{{20.5f, 30.25f, 0.5f, 1, 0xFF0000FF}, {700.75f, 90.5f, 0.5f, 1, 0xFF0000FF},
                     {300.25f, 800.5f, 0.5f, 1, 0xFF0000FF}}});
  pieces.push_back({{{1000.5f, 1000.5f, 0.1f, 1, 0xFF00FF00}, {1006.5f, 1001.5f, 0.1f, 1, 0xFF00FF00},
                     {1002.5f, 1009.5f, 0.1f, 1, 0xFF00FF00}}});
  pieces.push_back({Rect(60.0f, 60.0f, 130.0f, 200.0f, 0xFFFF0000, 0.3f)});
  pieces.push_back({Rect(-10.0f, -7.0f, 70.0f, 65.0f, 0xFF808080, 0.7f)});
  pieces.push_back({Rect(500.0f, 640.0f, 1030.0f, 1100.0f, 0xFFFFFF00, 0.9f)});
  // The target is also left bound as a texture that no stage reads (the light pass of a shadow
  // map leaves it so): it is no reason to finish its clear.
  TextureView self;
  self.levelCount = 1;
  self.levels[0][0] = rt.view;
  for (Piece& p : pieces) {
    DrawCall c = MakeCall(rt, &ds);
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    c.textures[0] = &self;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    SetVertices(c, p.v, kTlFvf);
    c.primitiveCount = UINT(p.v.size() / 3);
    ASSERT_EQ(draw(c), S_OK);
  }
}

TEST(PendingClear, FinishedMemoryMatchesAClearDoneAtOnce) {
  const D3DFORMAT formats[] = {D3DFMT_R32F, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
  // Drawn at once, and gathered into a scene drawn tile by tile.
  HRESULT (*const draws[])(const DrawCall&) = {&Draw, &DrawLater};
  for (D3DFORMAT format : formats)
    for (UINT threads : {1u, 3u, 0u})
      for (auto draw : draws) {
        SetWorkerThreads(threads);
        const bool later = draw == &DrawLater;
        Surface rt0(format, kW, kH), ds0(D3DFMT_D24X8, kW, kH);
        Surface rt1(format, kW, kH), ds1(D3DFMT_D24X8, kW, kH);
        rt0.Fill(0xFF123456), rt1.Fill(0xFF123456);
        Clear(WholeClear(rt0, &ds0, 0x40506070, 0.75f));
        DrawScene(rt0, ds0);
        ClearLater(WholeClear(rt1, &ds1, 0x40506070, 0.75f));
        DrawScene(rt1, ds1, draw);
        FinishClear(rt1.view.bits);
        FinishClear(ds1.view.bits);
        EXPECT_TRUE(Bytes(rt0) == Bytes(rt1)) << "format " << format << ", threads " << threads << ", later " << later;
        EXPECT_TRUE(Bytes(ds0) == Bytes(ds1)) << "format " << format << ", threads " << threads << ", later " << later;
        ForgetClear(rt1.view.bits);  // nothing left to forget: harmless
      }
  SetWorkerThreads(0);
}

TEST(PendingClear, OtherPathsSeeTheClearedSurface) {
  Surface big(D3DFMT_A8R8G8B8, kW, kH);
  big.Fill(0xFF000000);

  // A draw that samples it reads the cleared texels.
  {
    ClearLater(WholeClear(big, nullptr, 0xFF20A040, 1.0f));
    TextureView tex;
    tex.levelCount = 1;
    tex.levels[0][0] = big.view;
    Surface small(D3DFMT_A8R8G8B8, 16, 16);
    small.Fill(0);
    DrawCall c = MakeCall(small);
    c.textures[0] = &tex;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    const std::vector<TlTexVertex> quad = {{0, 0, 0, 1, 0, 0.3f, 0.6f}, {16, 0, 0, 1, 0, 0.3f, 0.6f},
                                           {16, 16, 0, 1, 0, 0.3f, 0.6f}, {0, 0, 0, 1, 0, 0.3f, 0.6f},
                                           {16, 16, 0, 1, 0, 0.3f, 0.6f}, {0, 16, 0, 1, 0, 0.3f, 0.6f}};
    SetVertices(c, quad, kTlTexFvf);
    c.primitiveCount = 2;
    ASSERT_EQ(Draw(c), S_OK);
    EXPECT_EQ(small.U32(8, 8) & 0xFFFFFF, 0x20A040u);
    EXPECT_EQ(big.U32(kW - 1, kH - 1), 0xFF20A040u);  // finished whole, not just where it was read
  }

  // A clear of a part, a fill and a copy finish it first.
  {
    ClearLater(WholeClear(big, nullptr, 0xFF0000FF, 1.0f));
    ClearCall part = WholeClear(big, nullptr, 0xFFFF0000, 1.0f);
    const D3DRECT r = {10, 10, 20, 20};
    part.rects = &r;
    part.rectCount = 1;
    Clear(part);
    EXPECT_EQ(big.U32(15, 15), 0xFFFF0000u);
    EXPECT_EQ(big.U32(500, 900), 0xFF0000FFu);

    ClearLater(WholeClear(big, nullptr, 0xFF00FF00, 1.0f));
    const RECT f = {0, 0, 4, 4};
    FillSurface(big.view, &f, 0xFFFFFFFF);
    EXPECT_EQ(big.U32(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(big.U32(kW - 1, 3), 0xFF00FF00u);

    ClearLater(WholeClear(big, nullptr, 0xFF336699, 1.0f));
    Surface out(D3DFMT_A8R8G8B8, 8, 8);
    ASSERT_TRUE(StretchSurface(big.view, nullptr, out.view, nullptr, D3DTEXF_POINT));
    EXPECT_EQ(out.U32(7, 7), 0xFF336699u);
  }

  // A partial clear is never left pending.
  {
    ClearCall vp = WholeClear(big, nullptr, 0xFF445566, 1.0f);
    vp.viewport = {0, 0, kW, kH - 1, 0.0f, 1.0f};
    ClearLater(vp);
    EXPECT_EQ(big.U32(kW - 1, kH - 2), 0xFF445566u);
    EXPECT_EQ(big.U32(kW - 1, kH - 1), 0xFF336699u);
  }

  // Memory replaced as a whole: the old clear is forgotten, never written over it later.
  {
    ClearLater(WholeClear(big, nullptr, 0xFFABCDEF, 1.0f));
    ForgetClear(big.view.bits);
    std::memset(big.view.bits, 0x11, SurfaceSize(big.view.format, kW, kH));
    FinishClear(big.view.bits);
    EXPECT_EQ(big.U32(600, 600), 0x11111111u);
  }
}

}  // namespace

namespace {

using namespace reftest;

// Draws gathered per target and drawn together leave what the same draws leave one at a time;
// a draw that reads a gathered target, or a texture the CPU may change, sees the memory as the
// draws before it left it.
TEST(GatheredDraws, DrawTogetherWhatTheyDrawOneAtATime) {
  for (UINT threads : {1u, 0u}) {
    SetWorkerThreads(threads);
    Surface rt0(D3DFMT_A8R8G8B8, kW, kH), ds0(D3DFMT_D24X8, kW, kH);
    Surface rt1(D3DFMT_A8R8G8B8, kW, kH), ds1(D3DFMT_D24X8, kW, kH);
    for (Surface* s : {&rt0, &rt1}) s->Fill(0xFF000000);
    std::memset(ds0.view.bits, 0xFF, SurfaceSize(ds0.view.format, kW, kH));
    std::memset(ds1.view.bits, 0xFF, SurfaceSize(ds1.view.format, kW, kH));
    auto draws = [](const Surface& rt, const Surface& ds, HRESULT (*draw)(const DrawCall&)) {
      for (int i = 0; i < 30; ++i) {
        const float x = float((i * 97) % 900), y = float((i * 61) % 950);
        const std::vector<TlVertex> v = Rect(x, y, x + 40.5f + float(i * 7), y + 120.25f, 0xFF000000u | (i * 0x0814FA),
                                             0.9f - 0.02f * float(i % 20));
        DrawCall c = MakeCall(rt, &ds);
        c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
        c.renderStates[D3DRS_ALPHABLENDENABLE] = i % 3 == 0;
        c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ONE;
        SetVertices(c, v, kTlFvf);
        c.primitiveCount = 2;
        ASSERT_EQ(draw(c), S_OK);
      }
    };
    draws(rt0, ds0, &Draw);
    draws(rt1, ds1, &DrawLater);
    FlushDraws();
    EXPECT_TRUE(Bytes(rt0) == Bytes(rt1)) << "threads " << threads;
    EXPECT_TRUE(Bytes(ds0) == Bytes(ds1)) << "threads " << threads;
  }
  SetWorkerThreads(0);
}

TEST(GatheredDraws, ReadersSeeTheDrawsBeforeThem) {
  Surface big(D3DFMT_A8R8G8B8, kW, kH);
  Surface small(D3DFMT_A8R8G8B8, 16, 16);
  Texture cpu(D3DFMT_A8R8G8B8, 4, 4);
  big.Fill(0xFF000000), small.Fill(0), cpu.surface.Fill(0xFF0000FF);
  // Into the big target, gathered.
  {
    DrawCall c = MakeCall(big);
    const std::vector<TlVertex> v = Rect(0, 0, float(kW), float(kH), 0xFF30C050);
    SetVertices(c, v, kTlFvf);
    c.primitiveCount = 2;
    ASSERT_EQ(DrawLater(c), S_OK);
  }
  // A draw that samples it.
  auto sample = [&](const TextureView& tex, float x0) {
    DrawCall c = MakeCall(small);
    c.textures[0] = &tex;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    const std::vector<TlTexVertex> q = {{x0, 0, 0, 1, 0, 0.4f, 0.4f}, {x0 + 8, 0, 0, 1, 0, 0.4f, 0.4f},
                                        {x0 + 8, 16, 0, 1, 0, 0.4f, 0.4f}, {x0, 0, 0, 1, 0, 0.4f, 0.4f},
                                        {x0 + 8, 16, 0, 1, 0, 0.4f, 0.4f}, {x0, 16, 0, 1, 0, 0.4f, 0.4f}};
    SetVertices(c, q, kTlTexFvf);
    c.primitiveCount = 2;
    ASSERT_EQ(DrawLater(c), S_OK);
  };
  TextureView bigTex;
  bigTex.levelCount = 1;
  bigTex.levels[0][0] = big.view;
  sample(bigTex, 0);
  // One that samples memory the CPU writes right after the call.
  sample(cpu.view, 8);
  std::memset(cpu.surface.view.bits, 0xFF, SurfaceSize(D3DFMT_A8R8G8B8, 4, 4));  // as through a lock
  FlushDraws();
  EXPECT_EQ(small.U32(4, 8), 0xFF30C050u);
  EXPECT_EQ(small.U32(12, 8), 0xFF0000FFu);
}


// A clear of other surfaces, and draws into them, go on while a gathered scene is drawn; what
// writes a surface the scene samples, and draws that sample what it draws, still see it as the
// draws one after the other leave it.
TEST(GatheredDraws, OtherSurfacesAreClearedAndGatheredWhileASceneIsDrawn) {
  auto quad = [](float x0, float y0, float x1, float y1, float u, float v) {
    return std::vector<TlTexVertex>{{x0, y0, 0.5f, 1, 0xFFFFFFFF, u, v}, {x1, y0, 0.5f, 1, 0xFFFFFFFF, u + 0.5f, v},
                                    {x1, y1, 0.5f, 1, 0xFFFFFFFF, u + 0.5f, v + 0.5f},
                                    {x0, y0, 0.5f, 1, 0xFFFFFFFF, u, v}, {x1, y1, 0.5f, 1, 0xFFFFFFFF, u + 0.5f, v + 0.5f},
                                    {x0, y1, 0.5f, 1, 0xFFFFFFFF, u, v + 0.5f}};
  };
  auto textured = [](const Surface& rt, const Surface* ds, const TextureView& tex, const std::vector<TlTexVertex>& v) {
    DrawCall c = MakeCall(rt, ds);
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    c.textures[0] = &tex;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    SetVertices(c, v, kTlTexFvf);
    c.primitiveCount = 2;
    ASSERT_EQ(DrawLater(c), S_OK);
  };
  std::vector<BYTE> first[3];
  for (UINT threads : {1u, 3u, 0u}) {
    SetWorkerThreads(threads);
    Surface big(D3DFMT_A8R8G8B8, kW, kH), bigDepth(D3DFMT_D24X8, kW, kH);
    Surface other(D3DFMT_A8R8G8B8, 128, 96), otherDepth(D3DFMT_D24X8, 128, 96);
    Texture tex(D3DFMT_A8R8G8B8, 64, 64);
    TextureView bigTex;
    bigTex.levelCount = 1;
    bigTex.levels[0][0] = big.view;
    // The texture is drawn into, so that draws that sample it may be gathered.
    ClearLater(WholeClear(tex.surface, nullptr, 0xFF000000, 1.0f));
    {
      DrawCall c = MakeCall(tex.surface);
      const std::vector<TlVertex> v = Rect(0, 0, 40, 64, 0xFF2080F0);
      SetVertices(c, v, kTlFvf);
      c.primitiveCount = 2;
      ASSERT_EQ(DrawLater(c), S_OK);
    }
    // A scene into the big target, partly sampling the texture.
    ClearLater(WholeClear(big, &bigDepth, 0x40506070, 0.75f));
    for (int i = 0; i < 20; ++i) {
      const float x = float((i * 97) % 700), y = float((i * 61) % 750);
      if (i % 2) {
        textured(big, &bigDepth, tex.view, quad(x, y, x + 300.5f, y + 290.25f, 0.1f * float(i % 5), 0.25f));
      } else {
        DrawCall c = MakeCall(big, &bigDepth);
        const std::vector<TlVertex> v = Rect(x, y, x + 60.5f, y + 130.25f, 0xFF000000u | (i * 0x0814FA), 0.5f);
        SetVertices(c, v, kTlFvf);
        c.primitiveCount = 2;
        ASSERT_EQ(DrawLater(c), S_OK);
      }
    }
    // The texture the scene samples is cleared; another target is cleared and drawn into,
    // sampling the big one and the texture.
    ClearLater(WholeClear(tex.surface, nullptr, 0xFFFF00FF, 1.0f));
    ClearLater(WholeClear(other, &otherDepth, 0xFF102030, 1.0f));
    textured(other, &otherDepth, bigTex, quad(4, 4, 120, 90, 0.0f, 0.0f));
    textured(other, &otherDepth, tex.view, quad(60, 10, 100, 50, 0.0f, 0.0f));
    {
      DrawCall c = MakeCall(tex.surface);
      const std::vector<TlVertex> v = Rect(10, 10, 30, 30, 0xFF00FF00);
      SetVertices(c, v, kTlFvf);
      c.primitiveCount = 2;
      ASSERT_EQ(DrawLater(c), S_OK);
    }
    FlushDraws();
    FinishClear(big.view.bits);
    FinishClear(tex.surface.view.bits);
    const std::vector<BYTE> now[3] = {Bytes(big), Bytes(other), Bytes(tex.surface)};
    if (threads == 1) {
      for (int k = 0; k < 3; ++k) first[k] = now[k];
      EXPECT_EQ(tex.surface.U32(20, 20), 0xFF00FF00u);
      EXPECT_EQ(tex.surface.U32(50, 50), 0xFFFF00FFu);
      EXPECT_EQ(other.U32(70, 20), 0xFFFF00FFu);  // the texture as cleared after the scene
      continue;
    }
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(now[k] == first[k]) << "surface " << k << ", threads " << threads;
  }
  SetWorkerThreads(0);
}

}  // namespace
