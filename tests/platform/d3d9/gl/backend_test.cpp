// The small drawing fixtures run on both backends: the reference rasteriser and the GL device.
// Each case states what Direct3D 9 draws; both devices must draw it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/gl/gl.h"
#include "d3d9/src/backend.h"
#include "d3d9/src/plane.h"
#include "tokens.h"

namespace {

using d3d9::Backend;
using d3d9::Plane;
using namespace d3d9::ref;

// A plane with memory of its own, plus typed access to its pixels. The accessors read that memory
// alone, so a test calls the backend's Read after drawing and Written after changing bytes.
struct Surface {
  Plane plane;
  // A failed allocation marks the test as failed but does not stop it.
  Surface(D3DFORMAT f, UINT w, UINT h) { EXPECT_TRUE(plane.Allocate(f, w, h)); }
  SurfaceView View() const { return plane.View(); }
  // Address of a pixel: whole rows by pitch, then whole pixels. In a 32-bit format, (3, 2) lies 2
  // * pitch + 12 bytes from the start. Coordinates are not checked against the size.
  BYTE* At(UINT x, UINT y) const { return plane.bits + size_t(y) * plane.pitch + size_t(x) * (BitsPerPixel(plane.format) / 8); }
  // The copy avoids reading bytes through a pointer of another type. The format must have 4 bytes
  // per pixel; A8R8G8B8 then reads as 0xAARRGGBB.
  DWORD U32(UINT x, UINT y) const { DWORD v; std::memcpy(&v, At(x, y), 4); return v; }
  WORD U16(UINT x, UINT y) const { WORD v; std::memcpy(&v, At(x, y), 2); return v; }
  float F32(UINT x, UINT y) const { float v; std::memcpy(&v, At(x, y), 4); return v; }
};

// A texture with one level, backed by its own surface. Draw calls take the address of view, so the
// Tex must outlive the draw. s is declared before view and so exists when the constructor fills in
// the level.
struct Tex {
  Surface s;
  TextureView view;
  Tex(D3DFORMAT f, UINT w, UINT h) : s(f, w, h) {
    view.levelCount = 1;
    view.levels[0][0] = s.View();
  }
};

// Vertex already in screen space. The field order is the one kTlFvf prescribes: 16 bytes of
// position and rhw, then 4 of colour, for a stride of 20.
struct TlVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
// The same layout followed by one pair of texture coordinates, a stride of 28. It must stay in
// step with kTlTexFvf.
struct TlTexVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kTlTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Two triangles covering [x0, x1) by [y0, y1). Both run clockwise on screen, where y points down,
// so the default culling of counterclockwise faces keeps them.
std::vector<TlVertex> Rect(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.0f) {
  return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x1, y1, z, 1, c},
          {x0, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
}

template <class V>
void SetVertices(DrawCall& c, const std::vector<V>& v, DWORD fvf) {
  c.fvf = fvf;
  // The stream points into the vector without copying it, so the vector must stay alive and
  // unresized until the draw is done. The values are the data, its size in bytes, the offset and
  // the stride.
  c.streams[0] = {reinterpret_cast<const BYTE*>(v.data()), v.size() * sizeof(V), 0, sizeof(V)};
}

// Runs each test once per backend, chosen by the parameter string. Call builds a draw with usable
// defaults, Clear and DrawRect submit work, and a test reads the planes back before it compares
// pixels.
class BothDevices : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "ref") {
      backend_ = d3d9::MakeReferenceBackend();
    } else {
      backend_ = d3d9::gl::MakeGlBackend();
      // A machine without a suitable context skips the GL half; the reference half still runs.
      if (!backend_) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
    }
  }

  // Starts from the default states and changes what would hide plain coloured vertices. Without a
  // depth surface the depth test is switched off; with one it stays at its default.
  DrawCall Call(Surface& rt, Surface* ds = nullptr) {
    DrawCall c;
    InitDefaultStates(&c);
    c.renderTargets[0] = rt.View();
    if (ds) c.depthStencil = ds->View();
    else c.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
    c.viewport = {0, 0, rt.plane.width, rt.plane.height, 0.0f, 1.0f};
    // Lighting would replace the vertex colours of untransformed geometry, such as the clip-space
    // quad in the viewport test.
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_DIFFUSE;  // vertex alpha, no texture
    return c;
  }

  // Clears the whole target, and depth when a surface is given. The stencil flag is never set, so
  // stencil contents survive; a test that needs them cleared builds its own ClearCall.
  void Clear(Surface& rt, D3DCOLOR color, Surface* ds = nullptr, float z = 1.0f) {
    ClearCall c;
    c.flags = D3DCLEAR_TARGET | (ds ? D3DCLEAR_ZBUFFER : 0);
    c.color = color;
    c.z = z;
    c.viewport = {0, 0, rt.plane.width, rt.plane.height, 0.0f, 1.0f};
    c.renderTargets[0] = rt.View();
    if (ds) c.depthStencil = ds->View();
    backend_->Clear(c);
  }

  void DrawRect(Surface& rt, const std::vector<TlVertex>& v, DrawCall* base = nullptr) {
    // Works on a copy, so the caller's draw call keeps its state and can be changed and reused for
    // the next rectangle.
    DrawCall c = base ? *base : Call(rt);
    SetVertices(c, v, kTlFvf);
    c.primitiveType = D3DPT_TRIANGLELIST;
    // Three vertices a triangle: the six from Rect give a count of 2.
    c.primitiveCount = UINT(v.size() / 3);
    ASSERT_EQ(backend_->Draw(c), D3D_OK);
  }

  std::unique_ptr<Backend> backend_;
};

// Pixel centres at integer coordinates; the top-left rule owns left and top edges only.
TEST_P(BothDevices, TopLeftRuleOnAnEightByEightTarget) {
  Surface rt(D3DFMT_A8R8G8B8, 8, 8);
  Clear(rt, 0xFF000000);
  DrawRect(rt, Rect(1.0f, 1.0f, 5.0f, 5.0f, 0xFFFFFFFF));
  // A second quad sharing the edge x = 5 must not overlap nor leave a gap.
  DrawRect(rt, Rect(5.0f, 1.0f, 7.0f, 5.0f, 0xFF0000FF));
  // A half-pixel shift: [2.5, 3.5) covers the centre 3 only.
  DrawRect(rt, Rect(2.5f, 6.0f, 3.5f, 7.0f, 0xFF00FF00));
  // Brings the drawn result into the plane's memory, which is what U32 looks at.
  backend_->Read(rt.plane);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      DWORD want = 0xFF000000;
      if (y >= 1 && y < 5 && x >= 1 && x < 5) want = 0xFFFFFFFF;
      // Column 5 lies on the shared edge. It is the right edge of the white quad and the left edge
      // of the blue one, so it must be blue.
      if (y >= 1 && y < 5 && x >= 5 && x < 7) want = 0xFF0000FF;
      if (y == 6 && x == 3) want = 0xFF00FF00;
      EXPECT_EQ(rt.U32(x, y), want) << "pixel " << x << "," << y;
    }
}

// Transformed geometry: the viewport maps clip space with y down and the same centres.
TEST_P(BothDevices, ViewportAndScissorBoundWrites) {
  Surface rt(D3DFMT_X8R8G8B8, 8, 8);
  Clear(rt, 0xFF000000);
  struct V { float x, y, z; D3DCOLOR c; };
  // A full-screen quad in clip space drawn into a 4x4 viewport at (2, 1), scissored to x < 5.
  std::vector<V> v = {{-1, 1, 0.5f, 0xFFFF0000}, {1, 1, 0.5f, 0xFFFF0000}, {1, -1, 0.5f, 0xFFFF0000},
                      {-1, 1, 0.5f, 0xFFFF0000}, {1, -1, 0.5f, 0xFFFF0000}, {-1, -1, 0.5f, 0xFFFF0000}};
  DrawCall c = Call(rt);
  SetVertices(c, v, D3DFVF_XYZ | D3DFVF_DIFFUSE);
  c.primitiveCount = 2;
  // Clip x from -1 to 1 lands on 2 to 6, and clip y from 1 to -1 on 1 to 5. The scissor then cuts
  // x at 5, leaving columns 2 to 4 and rows 1 to 4.
  c.viewport = {2, 1, 4, 4, 0.0f, 1.0f};
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.renderStates[D3DRS_SCISSORTESTENABLE] = TRUE;
  c.scissorRect = {0, 0, 5, 8};
  ASSERT_EQ(backend_->Draw(c), D3D_OK);
  backend_->Read(rt.plane);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 1 && y < 5;
      // The top byte of X8R8G8B8 is masked off because this test is about position and colour.
      EXPECT_EQ(rt.U32(x, y) & 0xFFFFFF, in ? 0xFF0000u : 0u) << "pixel " << x << "," << y;
    }
}

// Culling follows Direct3D's winding: clockwise on screen is the front.
TEST_P(BothDevices, CullModes) {
  Surface rt(D3DFMT_A8R8G8B8, 4, 4);
  const std::vector<TlVertex> cw = Rect(0, 0, 4, 4, 0xFFFFFFFF);
  std::vector<TlVertex> ccw = cw;
  // Swapping the last two vertices of a triangle reverses its winding and leaves the covered area
  // the same.
  std::swap(ccw[1], ccw[2]);
  std::swap(ccw[4], ccw[5]);
  // The cull mode names the winding that is thrown away: D3DCULL_CCW drops counterclockwise
  // triangles and keeps clockwise ones.
  struct Case { DWORD cull; bool clockwise; bool drawn; };
  for (const Case& k : {Case{D3DCULL_CCW, true, true}, Case{D3DCULL_CCW, false, false},
                        Case{D3DCULL_CW, true, false}, Case{D3DCULL_CW, false, true},
                        Case{D3DCULL_NONE, false, true}}) {
    // The target is cleared for each case, so a pixel from an earlier one cannot pass for a drawn
    // one.
    Clear(rt, 0);
    DrawCall c = Call(rt);
    c.renderStates[D3DRS_CULLMODE] = k.cull;
    DrawRect(rt, k.clockwise ? cw : ccw, &c);
    backend_->Read(rt.plane);
    EXPECT_EQ(rt.U32(1, 1), k.drawn ? 0xFFFFFFFFu : 0u) << "cull " << k.cull << " cw " << k.clockwise;
  }
}

// Depth: D16 keeps 16 bits, so two depths 1/400000 apart are equal and LESS rejects the second.
TEST_P(BothDevices, DepthPrecisionAndFunctions) {
  Surface rt(D3DFMT_A8R8G8B8, 4, 4);
  for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32}) {
    Surface ds(f, 4, 4);
    Clear(rt, 0xFF000000, &ds, 1.0f);
    DrawCall c = Call(rt, &ds);
    c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESS;
    DrawRect(rt, Rect(0, 0, 4, 2, 0xFFFF0000, 0.25f), &c);
    // In 16 bits, 0.25 scales to 16383.75 and the nearer depth to about 16383.59, and both round
    // to 16384. In 24 bits the two are about 42 steps apart, so LESS lets the second rectangle
    // through.
    DrawRect(rt, Rect(0, 0, 4, 2, 0xFF00FF00, 0.25f - 1.0f / 400000.0f), &c);
    DrawRect(rt, Rect(0, 2, 4, 4, 0xFF0000FF, 0.5f), &c);
    // This one lies behind the blue rectangle at 0.5 and must be rejected in all three formats.
    DrawRect(rt, Rect(0, 2, 4, 4, 0xFFFFFFFF, 0.75f), &c);
    backend_->Read(rt.plane);
    backend_->Read(ds.plane);
    const DWORD top = rt.U32(1, 0);
    if (f == D3DFMT_D16) EXPECT_EQ(top, 0xFFFF0000u) << "D16 cannot tell the depths apart";
    else EXPECT_EQ(top, 0xFF00FF00u) << "format " << f;
    EXPECT_EQ(rt.U32(1, 3), 0xFF0000FFu) << "format " << f;
    if (f == D3DFMT_D16) {
      // The stored value is checked as well as the visible result. The tolerance of one step
      // allows for either way of rounding 16383.75.
      EXPECT_NEAR(ds.U16(1, 0), 0.25 * 65535.0, 1.0);
      EXPECT_NEAR(ds.U16(1, 3), 0.5 * 65535.0, 1.0);
    }
  }
}

struct BlendCase {
  DWORD src, dst, op;
  // Source is the vertex colour, dest is what the target is cleared to, and want is the blended
  // result, all as ARGB.
  D3DCOLOR source, dest, want;
};

TEST_P(BothDevices, BlendFactorsAndOps) {
  // In the first row the source alpha 0x80 is about 0.502: red gives 128, blue 255 * 0.498 = 127,
  // and alpha 64 + 127 = 191, or 0xBF. BOTHSRCALPHA sets both factors by itself, so its row gives
  // the same result despite the ZERO. MIN and MAX ignore the factors. REVSUBTRACT is target minus
  // source, 0x60 - 0x20 = 0x40.
  const BlendCase cases[] = {
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x80FF0000, 0xFF0000FF, 0xBF80007F},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF404040, 0xFF202020, 0xFF606060},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xFF202020, 0xFF606060, 0x00404040},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0xFF606060, 0xFF202020, 0x00404040},
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFF808080, 0xFF80FF00, 0xFF408000},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0x10FF0010, 0x2000FF00, 0x20FFFF10},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0x10FF0010, 0x2000FF00, 0x10000000},
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80FF0000, 0xFF0000FF, 0xBF80007F},
      {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF},
      {D3DBLEND_BLENDFACTOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xFFFFFFFF, 0x00000000, 0x40404040},
  };
  Surface rt(D3DFMT_A8R8G8B8, 2, 2);
  for (const BlendCase& k : cases) {
    Clear(rt, k.dest);
    DrawCall c = Call(rt);
    c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
    c.renderStates[D3DRS_SRCBLEND] = k.src;
    c.renderStates[D3DRS_DESTBLEND] = k.dst;
    c.renderStates[D3DRS_BLENDOP] = k.op;
    // Set for all rows, though just the last one uses it as a factor.
    c.renderStates[D3DRS_BLENDFACTOR] = 0x40404040;
    DrawRect(rt, Rect(0, 0, 2, 2, k.source), &c);
    backend_->Read(rt.plane);
    const DWORD got = rt.U32(0, 0);
    // Channels are compared one at a time with a tolerance of one, since the backends may round a
    // product differently.
    for (int sh = 0; sh < 32; sh += 8)
      EXPECT_NEAR(int((got >> sh) & 0xFF), int((k.want >> sh) & 0xFF), 1)
          << std::hex << "src " << k.src << " dst " << k.dst << " op " << k.op << " got " << got;
  }
}

// Alpha test on 8-bit alpha, colour write masks and stencil on the same target.
TEST_P(BothDevices, AlphaTestWriteMaskAndStencil) {
  Surface rt(D3DFMT_A8R8G8B8, 4, 4);
  Surface ds(D3DFMT_D24S8, 4, 4);
  // Built by hand because the Clear helper leaves stencil alone. Colour and stencil keep the
  // defaults of ClearCall, and the checks at the end expect both to be zero.
  ClearCall cc;
  cc.flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  cc.viewport = {0, 0, 4, 4, 0, 1};
  cc.renderTargets[0] = rt.View();
  cc.depthStencil = ds.View();
  backend_->Clear(cc);
  // All rectangles here lie at depth 0, so the later ones rely on the default depth function,
  // LESSEQUAL, to pass over the earlier ones.
  DrawCall c = Call(rt, &ds);
  c.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
  c.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
  c.renderStates[D3DRS_ALPHAREF] = 0x80;
  DrawRect(rt, Rect(0, 0, 2, 4, 0x80FFFFFF), &c);  // equal to the reference: rejected
  DrawRect(rt, Rect(2, 0, 4, 4, 0x81FFFFFF), &c);  // drawn
  // Stencil: mark the bottom half, then draw only where marked, with red masked off.
  DrawCall s = Call(rt, &ds);
  s.renderStates[D3DRS_STENCILENABLE] = TRUE;
  s.renderStates[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  s.renderStates[D3DRS_STENCILPASS] = D3DSTENCILOP_REPLACE;
  s.renderStates[D3DRS_STENCILREF] = 3;
  // No colour is written while marking, so the white of this rectangle must not show. It just puts
  // 3 into the stencil of rows 2 and 3.
  s.renderStates[D3DRS_COLORWRITEENABLE] = 0;
  DrawRect(rt, Rect(0, 2, 4, 4, 0xFFFFFFFF), &s);
  s.renderStates[D3DRS_STENCILFUNC] = D3DCMP_EQUAL;
  s.renderStates[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  s.renderStates[D3DRS_COLORWRITEENABLE] = D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA;
  // Covers the whole target, but rows 0 and 1 hold stencil 0 and fail the comparison with 3. Their
  // pixels keep what the alpha test left.
  DrawRect(rt, Rect(0, 0, 4, 4, 0xFF00FF00), &s);
  backend_->Read(rt.plane);
  backend_->Read(ds.plane);
  EXPECT_EQ(rt.U32(0, 0), 0u);
  EXPECT_EQ(rt.U32(3, 0), 0x81FFFFFFu);
  EXPECT_EQ(rt.U32(0, 3), 0xFF00FF00u);  // green and alpha written over black
  EXPECT_EQ(rt.U32(3, 3), 0xFFFFFFFFu);  // green and alpha over white
  // In memory D24S8 keeps stencil in the low byte, below the 24 bits of depth.
  EXPECT_EQ(ds.U32(0, 3) & 0xFF, 3u);
  EXPECT_EQ(ds.U32(0, 0) & 0xFF, 0u);
}

// Depth and stencil written from memory into a multisampled D24S8 buffer reach every sample.
TEST_P(BothDevices, MultisampledDepthStencilTakesWhatMemoryHolds) {
  for (bool multisampled : {false, true}) {
    SCOPED_TRACE(multisampled ? "4 samples" : "one sample");
    Surface rt(D3DFMT_A8R8G8B8, 8, 8);
    Surface ds(D3DFMT_D24S8, 8, 8);
    if (multisampled) {
      // Announced before anything is drawn or uploaded, and matched by the Released calls at the
      // end of the round.
      backend_->Multisampled(rt.plane, 4);
      backend_->Multisampled(ds.plane, 4);
    }
    // Depth 0.5 everywhere; stencil 5 in the top half, 0x81 in the bottom left quarter.
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 8; ++x) {
        const DWORD stencil = y < 4 ? 5 : x < 4 ? 0x81 : 0;
        // Depth fills the upper 24 bits, and 0x800000 is half of that range. A pixel in the top
        // half becomes 0x80000005.
        const DWORD v = (0x800000u << 8) | stencil;
        std::memcpy(ds.At(x, y), &v, 4);
      }
    // Tells the backend that the plane's memory changed. The draws below must see these values.
    backend_->Written(ds.plane);
    // No depth surface is passed, so the uploaded depth and stencil stay as they are.
    Clear(rt, 0xFF000000);
    DrawCall c = Call(rt, &ds);
    c.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
    c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESS;
    // Keeps the uploaded 0.5 in place, so each of the three rectangles is tested against it and
    // not against an earlier rectangle.
    c.renderStates[D3DRS_ZWRITEENABLE] = FALSE;
    c.renderStates[D3DRS_STENCILENABLE] = TRUE;
    c.renderStates[D3DRS_STENCILFUNC] = D3DCMP_EQUAL;
    c.renderStates[D3DRS_STENCILREF] = 5;
    DrawRect(rt, Rect(0, 0, 8, 8, 0xFFFFFFFF, 0.25f), &c);  // in front: where the stencil is 5
    c.renderStates[D3DRS_STENCILREF] = 0x81;
    DrawRect(rt, Rect(0, 0, 8, 8, 0xFF00FF00, 0.25f), &c);  // in front: where it is 0x81
    // With the stencil test always passing, depth alone must stop this rectangle.
    c.renderStates[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    DrawRect(rt, Rect(0, 0, 8, 8, 0xFFFF0000, 0.75f), &c);  // behind: nowhere
    backend_->Read(rt.plane);
    EXPECT_EQ(rt.U32(2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(rt.U32(6, 2), 0xFFFFFFFFu);
    EXPECT_EQ(rt.U32(1, 6), 0xFF00FF00u);
    // The bottom right quarter holds stencil 0, which matches neither reference, so the clear
    // colour remains.
    EXPECT_EQ(rt.U32(6, 6), 0xFF000000u);
    // Drops the backend's hold on both planes before they are destroyed at the end of the round.
    backend_->Released(rt.plane);
    backend_->Released(ds.plane);
  }
}

// Formats: texels uploaded in the platform's layouts sample to the platform's colours.
struct FormatCase {
  D3DFORMAT format;
  // Bytes in memory order, lowest first, as many as one pixel of the format takes.
  std::vector<BYTE> texel;
  D3DCOLOR want;  // sampled, with MODULATE by white
};

TEST_P(BothDevices, TextureFormatsSampleInThePlatformsLayout) {
  // Bytes 1F F8 form the word 0xF81F: red 31, green 0, blue 31. Channels with fewer bits widen to
  // the full range, so the 4-bit value 4 becomes 0x44. A format without alpha samples as opaque,
  // A8 samples as black, and L8 repeats its value in all three colours.
  const FormatCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x10, 0x20, 0x30, 0x40}, 0x40302010},
      {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x00}, 0xFF302010},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FF},             // R and B full, G zero
      {D3DFMT_A4R4G4B4, {0x21, 0xF4}, 0xFF442211},           // A=F R=4 G=2 B=1
      {D3DFMT_A8, {0x80}, 0x80000000},
      {D3DFMT_L8, {0x80}, 0xFF808080},
      {D3DFMT_A8L8, {0x40, 0x80}, 0x80404040},
      {D3DFMT_A1R5G5B5, {0x00, 0xFC}, 0xFFFF0000},
  };
  Surface rt(D3DFMT_A8R8G8B8, 2, 2);
  for (const FormatCase& k : cases) {
    Tex tex(k.format, 2, 2);
    const UINT bytes = BitsPerPixel(k.format) / 8;
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 2; ++x) std::memcpy(tex.s.At(x, y), k.texel.data(), bytes);
    // The upload has to be announced before the draw that samples it.
    backend_->Written(tex.s.plane);
    Clear(rt, 0);
    DrawCall c = Call(rt);
    c.textures[0] = &tex.view;
    // Call takes alpha from the vertex. Here it must come from the texture, and modulating by the
    // opaque white vertex leaves it unchanged.
    c.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
    c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    // All four texels are equal, so the exact coordinates do not affect the result.
    std::vector<TlTexVertex> v = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {2, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                  {2, 2, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                  {2, 2, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 2, 0, 1, 0xFFFFFFFF, 0, 1}};
    SetVertices(c, v, kTlTexFvf);
    c.primitiveCount = 2;
    ASSERT_EQ(backend_->Draw(c), D3D_OK);
    backend_->Read(rt.plane);
    const DWORD got = rt.U32(1, 1);
    for (int sh = 0; sh < 32; sh += 8)
      EXPECT_NEAR(int((got >> sh) & 0xFF), int((k.want >> sh) & 0xFF), 1)
          << "format " << k.format << std::hex << " got " << got;
  }
}

// R32F render targets keep full floats; a render target is then sampled as a texture.
TEST_P(BothDevices, FloatRenderTargetRoundTrip) {
  Tex shadow(D3DFMT_R32F, 4, 4);
  ClearCall cc;
  cc.flags = D3DCLEAR_TARGET;
  cc.color = 0xFFFFFFFF;
  cc.viewport = {0, 0, 4, 4, 0, 1};
  cc.renderTargets[0] = shadow.s.View();
  // The white clear stores 1.0 in the float target. The pixel outside the triangle is compared
  // with that value later.
  backend_->Clear(cc);
  // A vertex colour cannot carry more than 8 bits; a texture upload can.
  Tex source(D3DFMT_R32F, 1, 1);
  // Needs far more than 8 bits: the nearest 8-bit value, 31 / 255, is about 0.1216 and would fail
  // the comparison.
  const float value = 0.123456789f;
  std::memcpy(source.s.At(0, 0), &value, 4);
  backend_->Written(source.s.plane);
  DrawCall c = Call(shadow.s);
  c.textures[0] = &source.view;
  // Takes the texture alone. The vertices are black, so the default modulation would give zero.
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  // One triangle that covers pixel (1, 0) and leaves (3, 3) untouched. Its constant coordinates
  // hit the single texel of the source.
  std::vector<TlTexVertex> v = {{0, 0, 0, 1, 0, 0.5f, 0.5f}, {2, 0, 0, 1, 0, 0.5f, 0.5f}, {2, 2, 0, 1, 0, 0.5f, 0.5f}};
  SetVertices(c, v, kTlTexFvf);
  c.primitiveCount = 1;
  ASSERT_EQ(backend_->Draw(c), D3D_OK);
  backend_->Read(shadow.s.plane);
  EXPECT_FLOAT_EQ(shadow.s.F32(1, 0), value);
  EXPECT_FLOAT_EQ(shadow.s.F32(3, 3), 1.0f);
  // Sampling the rendered target without reading it back first.
  Surface rt(D3DFMT_A8R8G8B8, 4, 4);
  DrawCall d = Call(rt);
  // The surface that was the render target is now bound as a texture, so the backend has to sample
  // what it drew there.
  d.textures[0] = &shadow.view;
  // Pixel x samples at u = x / 4, which falls in texel x of the 4-wide texture. Pixels (1, 0) and
  // (3, 3) thus show the two texels checked above.
  std::vector<TlTexVertex> q = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                {4, 4, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                                {4, 4, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 4, 0, 1, 0xFFFFFFFF, 0, 1}};
  SetVertices(d, q, kTlTexFvf);
  d.primitiveCount = 2;
  ASSERT_EQ(backend_->Draw(d), D3D_OK);
  backend_->Read(rt.plane);
  EXPECT_EQ(rt.U32(3, 3), 0xFFFFFFFFu);  // (1, 1, 1, 1): R32F reads 1 in green and blue
  EXPECT_EQ(rt.U32(1, 0) & 0xFF0000, 0x1F0000u);  // 0.1235 * 255 = 31.5 -> 31 or 32
}

// X8R8G8B8 has no alpha: blending reads the target's alpha as one whatever put zero there (a
// clear, memory written with a zero fourth byte, a draw), and memory reads back 0xFF there.
TEST_P(BothDevices, TargetsWithoutAlphaBlendWithAlphaOne) {
  Surface rt(D3DFMT_X8R8G8B8, 2, 2);
  Surface withAlpha(D3DFMT_A8R8G8B8, 2, 2);
  // how selects what puts a zero into the fourth byte: 0 leaves it to the clear, 1 writes memory,
  // 2 draws.
  struct Case { const char* name; int how; };
  for (const Case& k : {Case{"clear", 0}, Case{"memory", 1}, Case{"draw", 2}}) {
    // Cleared together with an A8R8G8B8 target, which keeps the colour's alpha.
    ClearCall cc;
    cc.flags = D3DCLEAR_TARGET;
    // The alpha is zero on purpose: the target without alpha must read back 0xFF, while the
    // A8R8G8B8 one must keep 0.
    cc.color = 0x00336699;
    cc.viewport = {0, 0, 2, 2, 0, 1};
    cc.renderTargets[0] = rt.View();
    cc.renderTargets[1] = withAlpha.View();
    backend_->Clear(cc);
    backend_->Read(rt.plane);
    backend_->Read(withAlpha.plane);
    EXPECT_EQ(rt.U32(1, 1), 0xFF336699u) << k.name;
    EXPECT_EQ(withAlpha.U32(1, 1), 0x00336699u) << k.name;
    if (k.how == 1) {
      for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x) std::memset(rt.At(x, y), 0, 4);
      // Without this call the backend would not be told of the zeroed bytes.
      backend_->Written(rt.plane);
    } else if (k.how == 2) {
      DrawRect(rt, Rect(0, 0, 2, 2, 0x00000000));
    }
    DrawCall c = Call(rt);
    c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
    // The result is white times the target's alpha. Alpha one gives white; a stored zero taken at
    // face value would give black.
    c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_DESTALPHA;
    c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    DrawRect(rt, Rect(0, 0, 2, 2, 0x00FFFFFF), &c);
    backend_->Read(rt.plane);
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 2; ++x) EXPECT_EQ(rt.U32(x, y), 0xFFFFFFFFu) << k.name << " pixel " << x << "," << y;
  }
}

// A vs_2_0 / ps_2_0 pair: constants, a texture, colour and a def.
TEST_P(BothDevices, ShaderPair) {
  using namespace tokens;
  // Transforms the position by constants c0 to c3, one component per dp4, passes the texture
  // coordinate through and outputs c4 as the vertex colour.
  const std::vector<DWORD> vs = {
      0xFFFE0200,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DP4, 3), Dst(D3DSPR_RASTOUT, 0, 0x1), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0),
      Op(D3DSIO_DP4, 3), Dst(D3DSPR_RASTOUT, 0, 0x2), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 1),
      Op(D3DSIO_DP4, 3), Dst(D3DSPR_RASTOUT, 0, 0x4), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 2),
      Op(D3DSIO_DP4, 3), Dst(D3DSPR_RASTOUT, 0, 0x8), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 3),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEXCRDOUT, 0), Src(D3DSPR_INPUT, 1),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_CONST, 4),
      0x0000FFFF};
  // Computes texel * vertex colour + c1. The def puts (0.5, 0.25, 0, 1) into c1 inside the shader,
  // so the draw call supplies no pixel constants.
  const std::vector<DWORD> ps = {
      0xFFFF0200,
      Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 1), Float(0.5f), Float(0.25f), Float(0.0f), Float(1.0f),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 1),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
      0x0000FFFF};
  std::vector<DWORD> code;
  void* vp = nullptr;
  void* pp = nullptr;
  ASSERT_EQ(backend_->CreateShader(ShaderKind::Vertex, vs.data(), &code, &vp), D3D_OK);
  // The backend hands back the token stream it parsed, which must match the input up to and
  // including the end token.
  EXPECT_EQ(code, vs);
  ASSERT_EQ(backend_->CreateShader(ShaderKind::Pixel, ps.data(), &code, &pp), D3D_OK);
  // Vertex tokens offered as a pixel shader must be refused. pp is used again below, so the
  // refused call has to leave the earlier shader in it.
  EXPECT_NE(backend_->CreateShader(ShaderKind::Pixel, vs.data(), &code, &pp), D3D_OK);

  Tex tex(D3DFMT_A8R8G8B8, 2, 1);
  const DWORD texels[2] = {0xFF000000, 0xFF404040};  // left black, right grey
  // Both texels lie in one row, so a single copy of 8 bytes does without the pitch.
  std::memcpy(tex.s.At(0, 0), texels, 8);
  backend_->Written(tex.s.plane);

  Surface rt(D3DFMT_A8R8G8B8, 8, 8);
  Clear(rt, 0);
  DrawCall c = Call(rt);
  c.vertexShader = static_cast<const ShaderProgram*>(vp);
  c.pixelShader = static_cast<const ShaderProgram*>(pp);
  c.textures[0] = &tex.view;
  // The first four rows are an identity matrix, so positions pass through as clip space. The fifth
  // is the colour (0.5, 1, 0, 1).
  float constants[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.5f, 1.0f, 0.0f, 1.0f}};
  c.vsConstants = {&constants[0][0], 5, nullptr, nullptr};
  D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  c.declaration = decl;
  // The count leaves out the closing D3DDECL_END entry.
  c.declarationCount = 2;
  struct V { float x, y, z, u, v; };
  // Positions carry three floats, and w is filled in as 1. The dp4 with c3 therefore gives w = 1,
  // and the quad fills the target.
  const std::vector<V> verts = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1},
                                {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}};
  // Set directly because SetVertices would also set an FVF, and this draw describes its vertices
  // with the declaration.
  c.streams[0] = {reinterpret_cast<const BYTE*>(verts.data()), verts.size() * sizeof(V), 0, sizeof(V)};
  c.primitiveCount = 2;
  ASSERT_EQ(backend_->Draw(c), D3D_OK);
  backend_->Read(rt.plane);
  // left: 0 * colour + (0.5, 0.25, 0) ; right: 0.25 * (0.5, 1, 0) + (0.5, 0.25, 0)
  auto near = [](DWORD got, DWORD want) {
    for (int sh = 0; sh < 32; sh += 8)
      if (std::abs(int((got >> sh) & 0xFF) - int((want >> sh) & 0xFF)) > 1) return false;
    return true;
  };
  EXPECT_PRED2(near, rt.U32(1, 4), 0xFF804000u);
  // Pixel 6 samples at u = 6 / 8, the grey texel of about 0.251. Red is 0.251 * 0.5 + 0.5 = 0.625,
  // or 0xA0, and green is 0.251 + 0.25 = 0.501, or 0x80. Alpha adds up to 2 and is clamped to one.
  EXPECT_PRED2(near, rt.U32(6, 4), 0xFFA08000u);
  backend_->DestroyShader(vp);
  backend_->DestroyShader(pp);
}

// Primitives that reach past a stream are skipped; the others still draw (strip included).
TEST_P(BothDevices, PrimitivesReadingPastTheStreamAreSkipped) {
  Surface rt(D3DFMT_A8R8G8B8, 8, 8);
  // Vertices 0 to 2 form a triangle in the top left corner, 3 to 5 one in the bottom right. The
  // band between them stays empty unless a wrong triangle is drawn.
  const std::vector<TlVertex> v = {{0, 0, 0, 1, 0xFFFFFFFF}, {4, 0, 0, 1, 0xFFFFFFFF}, {0, 4, 0, 1, 0xFFFFFFFF},
                                   {8, 4, 0, 1, 0xFFFFFFFF}, {8, 8, 0, 1, 0xFFFFFFFF}, {4, 8, 0, 1, 0xFFFFFFFF}};
  // prims must agree with idx: nine indices make 3 list triangles, seven make 5 strip triangles.
  // In the strip, the second, third and fourth triangles contain index 9, which leaves (0, 1, 2)
  // and (3, 4, 5).
  struct Case { D3DPRIMITIVETYPE type; std::vector<WORD> idx; UINT prims; };
  // Index 9 names a vertex the stream does not hold.
  for (const Case& k : {Case{D3DPT_TRIANGLELIST, {0, 1, 2, 3, 9, 5, 3, 4, 5}, 3},
                        Case{D3DPT_TRIANGLESTRIP, {0, 1, 2, 9, 3, 4, 5}, 5}}) {
    Clear(rt, 0);
    DrawCall c = Call(rt);
    SetVertices(c, v, kTlFvf);
    // Takes winding out of the test, so a missing triangle means it was skipped and not culled.
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    c.primitiveType = k.type;
    c.primitiveCount = k.prims;
    c.indexed = true;
    c.indices = k.idx.data();
    // Size in bytes, at two per WORD index. The index data itself is borrowed from k.
    c.indexBufferSize = k.idx.size() * 2;
    c.numVertices = 6;
    ASSERT_EQ(backend_->Draw(c), D3D_OK);
    backend_->Read(rt.plane);
    EXPECT_EQ(rt.U32(1, 1), 0xFFFFFFFFu) << "type " << k.type;  // the first triangle
    EXPECT_EQ(rt.U32(7, 5), 0xFFFFFFFFu) << "type " << k.type;  // (3, 4, 5), after the gap
    EXPECT_EQ(rt.U32(1, 6), 0u) << "type " << k.type;           // no triangle there
  }
  // Without indices: a count far past the stream draws the triangles it holds.
  Clear(rt, 0);
  DrawCall c = Call(rt);
  SetVertices(c, v, kTlFvf);
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  // About four million triangles are asked for, but six vertices hold two. The draw must succeed
  // and give the same picture as the indexed ones.
  c.primitiveCount = 1u << 22;
  ASSERT_EQ(backend_->Draw(c), D3D_OK);
  backend_->Read(rt.plane);
  EXPECT_EQ(rt.U32(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(rt.U32(7, 5), 0xFFFFFFFFu);
  EXPECT_EQ(rt.U32(1, 6), 0u);
}

// The strings are both the parameter SetUp compares and the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Devices, BothDevices, ::testing::Values("ref", "gl"),
                         [](const auto& info) { return info.param; });

TEST(GlContext, AvailableWithItsRealLimits) {
  const d3d9::gl::Limits& l = d3d9::gl::QueryLimits();
  // Checked first, since the limits below mean something just when a context exists.
  if (!l.available) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
  EXPECT_FALSE(l.renderer.empty());
  EXPECT_GE(l.maxTextureSize, 2048u);
  EXPECT_GE(l.maxDrawBuffers, 1u);
}

TEST(GlContext, NoContextMeansNoBackend) {
  // Simulates a machine without a context: the limits must say so, and the factory must return
  // null, which is what SetUp tests for.
  d3d9::gl::FailContextForTesting(true);
  EXPECT_FALSE(d3d9::gl::QueryLimits().available);
  EXPECT_EQ(d3d9::gl::MakeGlBackend(), nullptr);
  // Undone at the end so later GL tests get their context back. The checks above are EXPECT and
  // not ASSERT, so a failing one still reaches this line.
  d3d9::gl::FailContextForTesting(false);
}

}  // namespace
