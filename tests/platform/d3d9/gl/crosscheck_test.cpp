// The same draws on the reference rasteriser and on the GL device, compared pixel by pixel:
// fixed-function lighting, texture transforms with mipmaps, and a vs_3_0/ps_3_0 pair with a
// loop, relative addressing, a branch and vPos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "d3d9/gl/gl.h"
#include "d3d9/src/backend.h"
#include "d3d9/src/plane.h"
#include "tokens.h"

namespace {

using d3d9::Backend;
using d3d9::Plane;
using namespace d3d9::ref;

// Edge of the square target in pixels. Several tests place corners at 32, point centres near 8 and
// 24, or quadrants of 16 by hand, so changing this value means changing their vertices too.
constexpr UINT kSize = 32;

// The colour and depth planes of one picture. ExpectSimilar makes one per backend, so neither draw
// can see the other's pixels or depths. The allocations use EXPECT because a fatal assertion
// returns from its function, which gtest does not allow in a constructor.
struct Target {
  Plane color, depth;
  Target() {
    EXPECT_TRUE(color.Allocate(D3DFMT_A8R8G8B8, kSize, kSize));
    EXPECT_TRUE(depth.Allocate(D3DFMT_D24S8, kSize, kSize));
  }
  // Reads the plane's memory directly, so it sees a backend's result only after Render has called
  // Read. Rows are pitch bytes apart, which need not be kSize * 4, and the four bytes are copied
  // out rather than cast. Coordinates are not checked against kSize.
  DWORD At(UINT x, UINT y) const {
    DWORD v;
    std::memcpy(&v, color.bits + size_t(y) * color.pitch + x * 4, 4);
    return v;
  }
};

// Draws with `fill` (which completes a default call for the given targets) on `b`.
void Render(Backend& b, Target& t, const std::function<void(DrawCall&, Backend&)>& fill) {
  // Colour and depth are both cleared first, so a draw that covers nothing leaves a uniform
  // picture, which the lit count in ExpectSimilar then rejects.
  ClearCall cc;
  cc.flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  // The background grey. ExpectSimilar compares against this same literal to tell drawn pixels
  // from untouched ones, so the two must change together.
  cc.color = 0xFF202020;
  cc.viewport = {0, 0, kSize, kSize, 0, 1};
  cc.renderTargets[0] = t.color.View();
  cc.depthStencil = t.depth.View();
  b.Clear(cc);
  DrawCall c;
  // Defaults go in before the targets and viewport, and `fill` runs last, so a test states just
  // what differs from the defaults and may override anything set here.
  InitDefaultStates(&c);
  c.renderTargets[0] = t.color.View();
  c.depthStencil = t.depth.View();
  c.viewport = {0, 0, kSize, kSize, 0, 1};
  fill(c, b);
  // A callback that has already drawn, because its shaders must be destroyed before it returns,
  // sets the count to zero and this draw is skipped. With the count left non-zero, the call is
  // drawn here as the callback left it.
  if (c.primitiveCount) {
    EXPECT_EQ(b.Draw(c), D3D_OK);
  }
  b.Read(t.color);
}

// Pixels of both pictures within `tolerance` per channel, but for `allowed` of them.
void ExpectSimilar(const std::function<void(DrawCall&, Backend&)>& fill, int tolerance, size_t allowed,
                   size_t minLit = kSize * kSize / 4 + 1) {
  // The GL backend is tried first, so a machine without a context skips before any work is done.
  // The skip returns from this helper alone; a test that calls it in a loop carries on to its next
  // case.
  auto gl = d3d9::gl::MakeGlBackend();
  if (!gl) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
  auto ref = d3d9::MakeReferenceBackend();
  Target a, b;
  // `fill` runs once per backend, the reference first. A callback that changes captured data
  // therefore has to restore it on entry, or the second picture is drawn from different input.
  Render(*ref, a, fill);
  Render(*gl, b, fill);
  size_t off = 0, lit = 0;
  int worst = 0;
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      // The largest difference over the four channels, alpha included. For example, 0xFF204060
      // against 0xFF214460 differs by 0 in blue, 4 in green, 1 in red and 0 in alpha, so d is 4
      // and a tolerance of 3 counts the pixel as off.
      int d = 0;
      for (int sh = 0; sh < 32; sh += 8)
        d = std::max(d, std::abs(int((a.At(x, y) >> sh) & 0xFF) - int((b.At(x, y) >> sh) & 0xFF)));
      worst = std::max(worst, d);
      if (d > tolerance) ++off;
      // Coverage is taken from the reference picture alone. A pixel that was drawn but came out as
      // exactly the clear colour counts as unlit.
      if (a.At(x, y) != 0xFF202020) ++lit;
    }
  EXPECT_LE(off, allowed) << "worst channel difference " << worst;
  // Either environment variable prints both pictures as text, the reference on the left and GL on
  // the right: the first when the comparison fails, the second whatever the result.
  if ((off > allowed && getenv("CROSSCHECK_DUMP")) || getenv("CROSSCHECK_DUMP_ALL")) {
    // One letter per pixel, with the tests in order: white needs all three channels above 200,
    // then red wins over green and green over blue. Yellow 0xFFFFFF00 thus prints as R, and darker
    // colours print as a question mark.
    auto ch = [](DWORD c) {
      if (c == 0xFF202020) return '.';
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, bl = c & 0xFF;
      if (r > 200 && g > 200 && bl > 200) return 'W';
      if (r > 200) return 'R';
      if (g > 200) return 'G';
      if (bl > 200) return 'B';
      return '?';
    };
    for (UINT y = 0; y < kSize; ++y) {
      std::string l1, l2;
      for (UINT x = 0; x < kSize; ++x) l1 += ch(a.At(x, y)), l2 += ch(b.At(x, y));
      printf("%s   %s\n", l1.c_str(), l2.c_str());
    }
  }
  // Two empty pictures would match perfectly, so a minimum coverage is required as well. The
  // default is 32 * 32 / 4 + 1 = 257 pixels.
  EXPECT_GE(lit, minLit) << "the draw should cover a good part of the target";
}

// The braces zero the whole matrix, so setting the diagonal is enough.
D3DMATRIX Identity() {
  D3DMATRIX m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
  return m;
}

// A left-handed projection for row vectors: w takes the view-space z, and z maps the range 1 to 10
// onto depths 0 to 1. At z = 1 the result is 10/9 - 10/9 = 0; at z = 10 it is 100/9 - 10/9 = 10,
// which divided by w = 10 gives 1.
D3DMATRIX Perspective() {
  D3DMATRIX p{};
  const float zn = 1.0f, zf = 10.0f;
  p.m[0][0] = p.m[1][1] = 1.5f;
  p.m[2][2] = zf / (zf - zn);
  p.m[2][3] = 1.0f;
  p.m[3][2] = -zn * zf / (zf - zn);
  return p;
}

// The member order is the layout that the FVF code of the grid tests describes: position, normal,
// diffuse colour, one pair of texture coordinates, 36 bytes in all. Reordering or inserting a
// member breaks those draws.
struct Lit {
  float x, y, z, nx, ny, nz;
  D3DCOLOR c;
  float u, v;
};

// A bulging grid in front of the camera, as an indexed triangle list.
void Grid(std::vector<Lit>* v, std::vector<WORD>* idx) {
  // Eight cells a side give 9 * 9 = 81 vertices and 8 * 8 * 2 = 128 triangles, or 384 indices.
  // Both vectors are appended to, so the caller passes them empty.
  const int n = 8;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = -1.0f + 2.0f * i / n, y = -1.0f + 2.0f * j / n;
      // The surface lies at z = 3 along its border and comes forward to 2.5 in the middle. With
      // Perspective() the border at x = 1.8 lands at 1.8 * 1.5 / 3 = 0.9, just inside the
      // viewport.
      const float z = 3.0f - 0.5f * (1.0f - x * x) * (1.0f - y * y);
      // The slopes of z in the unscaled x and y, with -1 for z, so the normals lean outwards from
      // the middle and face the camera.
      float nx = x * (1.0f - y * y), ny = y * (1.0f - x * x), nz = -1.0f;
      const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
      const BYTE r = BYTE(128 + 127 * x), g = BYTE(128 + 127 * y);
      // The normals are stored at length 2 on purpose of being renormalised: lighting them as they
      // are would give a different brightness. Texture coordinates run from 0 to 2, past the edge
      // of the texture, so the addressing mode matters.
      v->push_back({1.8f * x, 1.8f * y, z, nx / l * 2.0f, ny / l * 2.0f, nz / l * 2.0f, 0xFF000000u | r << 16 | g << 8 | 0xC0,
                    float(i) / n * 2.0f, float(j) / n * 2.0f});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The four corners of one cell: a and b on row j, c and d on the next row. For the first
      // cell they are 0, 1, 9 and 10, giving the triangles 0, 9, 1 and 1, 9, 10.
      const WORD a = WORD(j * (n + 1) + i), b = WORD(a + 1), c = WORD(a + n + 1), d = WORD(c + 1);
      for (WORD k : {a, c, b, b, c, d}) idx->push_back(k);  // clockwise seen from -z
    }
}

// Lights the grid with one directional, one point and one spot light at once, with specular
// highlights, so an error in any of their terms shows in the sum. Up to 8 pixels may differ by
// more than 3.
TEST(CrossCheck, FixedFunctionLighting) {
  std::vector<Lit> v;
  std::vector<WORD> idx;
  Grid(&v, &idx);
  ExpectSimilar([&](DrawCall& c, Backend&) {
    c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // The draw call points into the vectors and does not own them, so they live in the test body,
    // outside the callback.
    c.streams[0] = {reinterpret_cast<const BYTE*>(v.data()), v.size() * sizeof(Lit), 0, sizeof(Lit)};
    c.indexed = true;
    c.indices = idx.data();
    // The size is in bytes, two per WORD index: 384 indices make 768 bytes.
    c.indexBufferSize = idx.size() * 2;
    c.numVertices = UINT(v.size());
    c.primitiveCount = UINT(idx.size() / 3);
    c.world = Identity();
    c.view = Identity();
    c.projection = Perspective();
    c.renderStates[D3DRS_LIGHTING] = TRUE;
    c.renderStates[D3DRS_SPECULARENABLE] = TRUE;
    c.renderStates[D3DRS_NORMALIZENORMALS] = TRUE;
    c.renderStates[D3DRS_LOCALVIEWER] = TRUE;
    c.renderStates[D3DRS_AMBIENT] = 0xFF202020;
    // The diffuse colour comes from the grid's vertices, so it varies over the surface, while
    // ambient, specular and emissive values are given in the material below.
    c.renderStates[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    c.material.Ambient = {0.5f, 0.5f, 0.5f, 1};
    c.material.Specular = {0.6f, 0.6f, 0.6f, 1};
    c.material.Emissive = {0.05f, 0.0f, 0.1f, 0};
    c.material.Power = 12.0f;
    D3DLIGHT9 dir{};
    dir.Type = D3DLIGHT_DIRECTIONAL;
    dir.Diffuse = {0.6f, 0.6f, 0.5f, 1};
    dir.Specular = {1, 1, 1, 1};
    // The direction is the way the light travels. Positive z leads away from the camera onto the
    // grid, whose normals face back along negative z.
    dir.Direction = {0.3f, -0.5f, 1.0f};
    D3DLIGHT9 point{};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {0.2f, 0.5f, 0.9f, 1};
    point.Ambient = {0.1f, 0.1f, 0.1f, 1};
    // In front of the surface, which lies between z = 2.5 and 3, so distance and angle change
    // strongly from vertex to vertex. The attenuation below is 1 / (0.5 + 0.2 * d), which is 1 at
    // d = 2.5.
    point.Position = {-1.0f, 1.0f, 1.5f};
    point.Range = 10.0f;
    point.Attenuation0 = 0.5f;
    point.Attenuation1 = 0.2f;
    D3DLIGHT9 spot{};
    spot.Type = D3DLIGHT_SPOT;
    spot.Diffuse = {1.0f, 0.3f, 0.1f, 1};
    spot.Position = {0.5f, -0.5f, 0.0f};
    spot.Direction = {0.0f, 0.2f, 1.0f};
    spot.Range = 10.0f;
    spot.Attenuation0 = 1.0f;
    // Theta and Phi are full cone angles in radians, so the half angles are 0.15 and 0.4. At a
    // distance of 2.5 that is a bright core of radius about 0.38 and an outer edge at about 1.06,
    // both within the grid's half width of 1.8, so the falloff between them is exercised.
    spot.Theta = 0.3f;
    spot.Phi = 0.8f;
    spot.Falloff = 1.0f;
    c.lights[0] = dir, c.lights[1] = point, c.lights[2] = spot;
    c.lightCount = 3;
    // Counter-clockwise triangles are dropped. Grid() emits clockwise ones, so the surface stays;
    // a backend with the winding reversed would draw nothing.
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
  }, 3, 8);
}

// Samples a mipmapped checkerboard through a scaled and shifted texture matrix, with a different
// addressing mode on each axis. The bounds are wider than in the lighting test, since at a texel
// edge a tiny difference in coordinates can pick the neighbouring texel.
TEST(CrossCheck, TextureTransformsAndMipmaps) {
  std::vector<Lit> v;
  std::vector<WORD> idx;
  Grid(&v, &idx);
  // An 8x8 texture with three levels of distinct colours, so level selection shows.
  Plane levels[3];
  TextureView view;
  view.levelCount = 3;
  const D3DCOLOR colours[3] = {0xFFFF4020, 0xFF20FF40, 0xFF4020FF};
  // The levels are 8, 4 and 2 texels wide. Half the texels of each take the level's own colour and
  // the others a grey shared by all levels.
  for (UINT l = 0; l < 3; ++l) {
    const UINT s = 8u >> l;
    ASSERT_TRUE(levels[l].Allocate(D3DFMT_A8R8G8B8, s, s));
    for (UINT y = 0; y < s; ++y)
      for (UINT x = 0; x < s; ++x) {
        const D3DCOLOR c = ((x ^ y) & 1) ? colours[l] : 0xFF808080;
        std::memcpy(levels[l].bits + size_t(y) * levels[l].pitch + x * 4, &c, 4);
      }
    view.levels[0][l] = levels[l].View();
  }
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    // The texels were put straight into the planes' memory, so each backend is told of them before
    // the draw that samples them.
    for (Plane& p : levels) b.Written(p);
    c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    c.streams[0] = {reinterpret_cast<const BYTE*>(v.data()), v.size() * sizeof(Lit), 0, sizeof(Lit)};
    c.indexed = true;
    c.indices = idx.data();
    c.indexBufferSize = idx.size() * 2;
    c.numVertices = UINT(v.size());
    c.primitiveCount = UINT(idx.size() / 3);
    c.world = Identity();
    c.view = Identity();
    c.projection = Perspective();
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.textures[0] = &view;
    // After the transform below, u is 1.5 * u + 0.25 and runs from 0.25 to 3.25, and v is 0.75 * v
    // and runs from 0 to 1.5. Both leave the range 0 to 1, so mirroring and wrapping each take
    // effect.
    c.samplerStates[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_MIRROR;
    c.samplerStates[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    c.samplerStates[0][D3DSAMP_MIPFILTER] = D3DTEXF_POINT;
    c.textureStageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
    c.textureTransforms[0] = Identity();
    c.textureTransforms[0].m[0][0] = 1.5f;
    c.textureTransforms[0].m[1][1] = 0.75f;
    c.textureTransforms[0].m[2][0] = 0.25f;  // translation through the third row
    // Texture times diffuse, doubled and clamped. The grey 0x80 texels give 2 * 128 / 255, about
    // 1, and so leave the vertex colour almost unchanged.
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_MODULATE2X;
  }, 8, 40);
}

// Float-valued render states are stored as the float's bit pattern in a DWORD. Bits(1.0f) is
// 0x3F800000, where a plain conversion would store the integer 1.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Vertex fog (linear, range-based), table fog (exp2 from eye depth), and generated texture
// coordinates, one draw each over the same grid.
TEST(CrossCheck, FogAndGeneratedCoordinates) {
  std::vector<Lit> v;
  std::vector<WORD> idx;
  Grid(&v, &idx);
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 4, 4));
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      // Red grows with x and green with y, so the colour tells which texel the generated
      // coordinates reached.
      const D3DCOLOR c = 0xFF000000u | (x * 60u) << 16 | (y * 60u) << 8 | 0x40;
      std::memcpy(texel.bits + y * texel.pitch + x * 4, &c, 4);
    }
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  // One combination of fog and coordinate generation. At most one of the two fog modes is set per
  // case, and `range` switches the vertex fog from depth to distance from the eye.
  struct Case { DWORD table, vertex; bool range; DWORD texGen; };
  for (const Case& k : {Case{D3DFOG_NONE, D3DFOG_LINEAR, true, D3DTSS_TCI_CAMERASPACENORMAL},
                        Case{D3DFOG_EXP2, D3DFOG_NONE, false, D3DTSS_TCI_SPHEREMAP},
                        Case{D3DFOG_LINEAR, D3DFOG_NONE, false, D3DTSS_TCI_CAMERASPACEPOSITION}}) {
    SCOPED_TRACE(testing::Message() << "table " << k.table << " vertex " << k.vertex << " texgen " << k.texGen);
    ExpectSimilar([&](DrawCall& c, Backend& b) {
      b.Written(texel);
      c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
      c.streams[0] = {reinterpret_cast<const BYTE*>(v.data()), v.size() * sizeof(Lit), 0, sizeof(Lit)};
      c.indexed = true;
      c.indices = idx.data();
      c.indexBufferSize = idx.size() * 2;
      c.numVertices = UINT(v.size());
      c.primitiveCount = UINT(idx.size() / 3);
      c.world = Identity();
      c.view = Identity();
      c.projection = Perspective();
      c.renderStates[D3DRS_LIGHTING] = FALSE;
      c.renderStates[D3DRS_FOGENABLE] = TRUE;
      c.renderStates[D3DRS_FOGCOLOR] = 0xFF80A0FF;
      c.renderStates[D3DRS_FOGTABLEMODE] = k.table;
      c.renderStates[D3DRS_FOGVERTEXMODE] = k.vertex;
      c.renderStates[D3DRS_RANGEFOGENABLE] = k.range;
      // Chosen around the grid's depths of 2.5 to 3: linear fog keeps (3.4 - 2.5) / 1.2 = 0.75 of
      // the colour in the middle and about 0.33 at depth 3. By range, a corner is about 3.93 away
      // and fully fogged. For exp2 the density gives exp(-(0.3 * 2.5)^2), about 0.57, in the
      // middle.
      c.renderStates[D3DRS_FOGSTART] = Bits(2.2f);
      c.renderStates[D3DRS_FOGEND] = Bits(3.4f);
      c.renderStates[D3DRS_FOGDENSITY] = Bits(0.3f);
      c.textures[0] = &view;
      c.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
      c.samplerStates[0][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
      // The flag replaces the coordinates in the vertices with ones computed from the normal or
      // position, so the u and v that Grid() stored do not take part here.
      c.textureStageStates[0][D3DTSS_TEXCOORDINDEX] = k.texGen;
    }, 4, 12);
  }
}

// Point sprites: every stage's coordinates run across the sprite from its top-left corner.
TEST(CrossCheck, PointSprites) {
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  const DWORD t[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Copied row by row, 8 bytes for two texels, because the plane's pitch may be larger than a row.
  // The top row is red and green, the bottom row blue and white, so a flipped or mirrored sprite
  // is noticed.
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  struct P { float x, y, z, rhw; D3DCOLOR c; };
  // Centres off the pixel grid, so that no sample falls exactly on a texel boundary.
  const std::vector<P> points = {{8.25f, 8.3f, 0.5f, 1, 0xFFFFFFFF}, {24.2f, 9.1f, 0.5f, 1, 0xFFFFFFFF},
                                 {9.3f, 24.4f, 0.5f, 1, 0xFFFFFFFF}, {23.6f, 23.7f, 0.5f, 1, 0xFFFFFFFF}};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    b.Written(texel);
    // There are no texture coordinates in the vertices; they come from the sprite itself.
    c.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    c.streams[0] = {reinterpret_cast<const BYTE*>(points.data()), points.size() * sizeof(P), 0, sizeof(P)};
    c.primitiveType = D3DPT_POINTLIST;
    c.primitiveCount = UINT(points.size());
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.renderStates[D3DRS_ZENABLE] = FALSE;
    c.renderStates[D3DRS_POINTSPRITEENABLE] = TRUE;
    // With 13 pixels a side and centres near 8 and 24, the sprites neither overlap nor leave the
    // target. They cover about 4 * 169 = 676 pixels, of which at least 616 must be lit, and no
    // pixel may be off by more than 2.
    c.renderStates[D3DRS_POINTSIZE] = Bits(13.0f);
    c.textures[0] = &view;
  }, 2, 0, 4 * 13 * 13 - 60);
}

// A user clip plane in world space, and a coplanar second draw that wins through depth bias.
TEST(CrossCheck, ClipPlaneAndDepthBias) {
  std::vector<Lit> v;
  std::vector<WORD> idx;
  Grid(&v, &idx);
  // The second pass paints `v` white, and the callback runs once for each backend. This copy lets
  // it start from the original colours both times.
  const std::vector<Lit> first = v;
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    v = first;
    c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    c.streams[0] = {reinterpret_cast<const BYTE*>(v.data()), v.size() * sizeof(Lit), 0, sizeof(Lit)};
    c.indexed = true;
    c.indices = idx.data();
    c.indexBufferSize = idx.size() * 2;
    c.numVertices = UINT(v.size());
    c.primitiveCount = UINT(idx.size() / 3);
    c.world = Identity();
    c.view = Identity();
    c.projection = Perspective();
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    // With a strict comparison, a second draw at the same depths fails everywhere unless the bias
    // brings it forward.
    c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESS;
    // The first pass is drawn here. The second reuses the call with the states changed below and
    // is drawn by Render, because the primitive count stays set.
    EXPECT_EQ(b.Draw(c), D3D_OK);
    // Second pass: white, pulled forward by the bias, only where x > -0.3.
    for (Lit& l : v) l.c = 0xFFFFFFFF;
    c.renderStates[D3DRS_DEPTHBIAS] = Bits(-0.002f);
    // A bit mask: bit 0 switches on plane 0.
    c.renderStates[D3DRS_CLIPPLANEENABLE] = 1;
    // The plane keeps points where x + 0.3 is not negative: x = 0 gives 0.3 and stays, x = -1.8
    // gives -1.5 and is cut. The first pass remains visible on the cut side.
    c.clipPlanes[0][0] = 1.0f, c.clipPlanes[0][3] = 0.3f;
  }, 3, 10);
}

// sRGB: texels decoded after filtering, colours encoded before blending.
TEST(CrossCheck, SrgbReadAndWrite) {
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  // The alpha values differ from texel to texel, so the blend with the grey background has a
  // different weight in each part of the picture.
  const DWORD t[4] = {0x80FF8040, 0xFF204060, 0xC0406020, 0x40C0C0C0};
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  struct V { float x, y, z, rhw; D3DCOLOR c; float u, v; };
  // A strip over the whole target in screen coordinates, with rhw 1 so that there is no
  // perspective. The small offsets in u and v keep pixel centres away from exact texel positions.
  const std::vector<V> q = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0.013f, 0.017f}, {32, 0, 0.5f, 1, 0xFFC0FFFF, 1.013f, 0.017f},
                            {0, 32, 0.5f, 1, 0xFFFFC0FF, 0.013f, 1.017f}, {32, 32, 0.5f, 1, 0xFFFFFFC0, 1.013f, 1.017f}};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    b.Written(texel);
    c.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    c.streams[0] = {reinterpret_cast<const BYTE*>(q.data()), q.size() * sizeof(V), 0, sizeof(V)};
    c.primitiveType = D3DPT_TRIANGLESTRIP;
    c.primitiveCount = 2;
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.renderStates[D3DRS_ZENABLE] = FALSE;
    c.renderStates[D3DRS_SRGBWRITEENABLE] = TRUE;
    c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
    c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    // The result is source * alpha + background * (1 - alpha). Encoding the colour after this
    // blend instead of before it would give other values wherever alpha is below one.
    c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
    c.textures[0] = &view;
    c.samplerStates[0][D3DSAMP_SRGBTEXTURE] = TRUE;
    c.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
  }, 2, 0);
}

// A volume texture sampled by three-component coordinates: each slice has its colour.
TEST(CrossCheck, VolumeTexture) {
  Plane volume;
  ASSERT_TRUE(volume.Allocate(D3DFMT_A8R8G8B8, 4, 4, 4));
  const D3DCOLOR slices[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (UINT z = 0; z < 4; ++z)
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x) {
        // Half the texels carry the slice's colour and half a common grey, so both a wrong slice
        // and a wrong position inside a slice show up.
        const D3DCOLOR c = (x + y) & 1 ? slices[z] : 0xFF808080;
        // A volume is addressed by slice, then row, then texel, each with its own stride.
        std::memcpy(volume.bits + z * volume.slice + y * volume.pitch + x * 4, &c, 4);
      }
  TextureView view;
  view.levelCount = 1;
  view.volume = true;
  view.levels[0][0] = volume.View();
  // The depth and the distance between slices are filled in by hand here, next to the `volume`
  // flag, so that the view describes all four slices.
  view.levels[0][0].depth = volume.depth;
  view.levels[0][0].slicePitch = UINT(volume.slice);
  struct V { float x, y, z, rhw; D3DCOLOR c; float u, v, w; };
  // Coordinates a little off the texel grid, so that no pixel centre samples a boundary.
  const float u0 = 0.013f, v0 = 0.017f;
  // The third coordinate goes from 0.11 at the top to 0.93 at the bottom. Times four slices that
  // is 0.44 to 3.72, so the picture passes through slices 0, 1, 2 and 3 from top to bottom.
  const std::vector<V> q = {{0, 0, 0.5f, 1, 0xFFFFFFFF, u0, v0, 0.11f}, {32, 0, 0.5f, 1, 0xFFFFFFFF, 1 + u0, v0, 0.11f},
                            {0, 32, 0.5f, 1, 0xFFFFFFFF, u0, 1 + v0, 0.93f},
                            {32, 32, 0.5f, 1, 0xFFFFFFFF, 1 + u0, 1 + v0, 0.93f}};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    b.Written(volume);
    // The size flag makes coordinate set 0 three floats wide, matching the u, v, w at the end of
    // V; without it two floats would be read.
    c.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
    c.streams[0] = {reinterpret_cast<const BYTE*>(q.data()), q.size() * sizeof(V), 0, sizeof(V)};
    c.primitiveType = D3DPT_TRIANGLESTRIP;
    c.primitiveCount = 2;
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.renderStates[D3DRS_ZENABLE] = FALSE;
    c.textures[0] = &view;
  }, 2, 0);
}

// The easy ps_1_x: tex/texld, arithmetic with modifiers, r0 as the colour.
TEST(CrossCheck, PixelShaderModelOne) {
  using namespace tokens;
  // Samples t0, multiplies it by the diffuse colour with saturation, then adds the specular colour
  // less 0.5 to red, green and blue. The mask 0x7 leaves alpha from the multiply. Shader model 1
  // tokens carry no operand count, so Op gets none here, unlike in the 3.0 shaders below.
  const std::vector<DWORD> ps11 = {
      0xFFFF0101,
      Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 0, 0xF, D3DSPDM_SATURATE), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_ADD), Dst(D3DSPR_TEMP, 0, 0x7), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1, 0xE4, D3DSPSM_BIAS),
      0x0000FFFF};
  // Samples into r0 through t0, then multiplies by the diffuse colour with a shift of 1 in the
  // destination, which doubles the result: a texel of 0x80 under a full vertex channel comes out
  // at about 1.
  const std::vector<DWORD> ps14 = {
      0xFFFF0104,
      Op(D3DSIO_TEX), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 0, 0xF, 1u << D3DSP_DSTSHIFT_SHIFT), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0),
      0x0000FFFF};
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  const DWORD t[4] = {0xFF804020, 0xFF208040, 0xFF402080, 0xFF606060};
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  struct V { float x, y, z, rhw; D3DCOLOR c0, c1; float u, v; };
  const std::vector<V> q = {{0, 0, 0.5f, 1, 0xFFFF8040, 0xFF204060, 0.013f, 0.017f},
                            {32, 0, 0.5f, 1, 0xFF40FF80, 0xFF602040, 1.013f, 0.017f},
                            {0, 32, 0.5f, 1, 0xFF8040FF, 0xFF406020, 0.013f, 1.017f},
                            {32, 32, 0.5f, 1, 0xFFFFFFFF, 0xFF808080, 1.013f, 1.017f}};
  for (const std::vector<DWORD>* code : {&ps11, &ps14}) {
    ExpectSimilar([&](DrawCall& c, Backend& b) {
      std::vector<DWORD> out;
      void* pp = nullptr;
      // The shader is created inside the callback because its handle belongs to the backend that
      // made it and cannot be shared between the two.
      ASSERT_EQ(b.CreateShader(ShaderKind::Pixel, code->data(), &out, &pp), D3D_OK);
      b.Written(texel);
      c.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
      c.streams[0] = {reinterpret_cast<const BYTE*>(q.data()), q.size() * sizeof(V), 0, sizeof(V)};
      c.primitiveType = D3DPT_TRIANGLESTRIP;
      c.primitiveCount = 2;
      c.pixelShader = static_cast<const ShaderProgram*>(pp);
      c.renderStates[D3DRS_LIGHTING] = FALSE;
      c.renderStates[D3DRS_ZENABLE] = FALSE;
      c.textures[0] = &view;
      EXPECT_EQ(b.Draw(c), D3D_OK);
      b.DestroyShader(pp);
      // The draw had to happen above, before the shader was destroyed; zero keeps Render from
      // drawing again with a dangling pointer.
      c.primitiveCount = 0;
    }, 2, 0);
  }
}

// vs_3_0 inputs and outputs indexed by the loop counter.
TEST(CrossCheck, RelativeVertexInputsAndOutputs) {
  using namespace tokens;
  const DWORD rel = D3DSHADER_ADDRMODE_RELATIVE;
  // The constant i0 = (2, 1, 1) runs the loop twice with the counter at 1 and then 2, so the
  // single move copies v1 to o1 and v2 to o2. Position is moved outside the loop. The move has
  // length 4 because each relative operand is followed by a token for the loop register.
  const std::vector<DWORD> vs = {
      0xFFFE0300,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_INPUT, 2),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_OUTPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_OUTPUT, 2),
      Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 2, 1, 1, 0,
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_LOOP, 2), Src(D3DSPR_LOOP, 0), Src(D3DSPR_CONSTINT, 0),
      Op(D3DSIO_MOV, 4), Dst(D3DSPR_OUTPUT, 0) | rel, Src(D3DSPR_LOOP, 0, 0), Src(D3DSPR_INPUT, 0) | rel,
      Src(D3DSPR_LOOP, 0, 0),
      Op(D3DSIO_ENDLOOP),
      0x0000FFFF};
  // Inputs are matched to the vertex shader's outputs by usage, not by register number: the
  // coordinates written to o1 arrive in v0 and the colour from o2 in v1.
  const std::vector<DWORD> ps = {
      0xFFFF0300,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 0, 0x3),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_MUL, 3), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1),
      0x0000FFFF};
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  const DWORD t[4] = {0xFFFFFFFF, 0xFF808080, 0xFF404040, 0xFFC0C0C0};
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  struct V { float x, y, z, u, v; D3DCOLOR c; };
  const std::vector<V> verts = {{-0.9f, 0.9f, 0.5f, 0.013f, 0.017f, 0xFFFF0000}, {0.9f, 0.9f, 0.5f, 1.013f, 0.017f, 0xFF00FF00},
                                {-0.9f, -0.9f, 0.5f, 0.013f, 1.017f, 0xFF0000FF}, {0.9f, -0.9f, 0.5f, 1.013f, 1.017f, 0xFFFFFFFF}};
  // The byte offsets 0, 12 and 20 follow the members of V. A change to V must be repeated here.
  D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                              {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    std::vector<DWORD> code;
    void* vp = nullptr;
    void* pp = nullptr;
    ASSERT_EQ(b.CreateShader(ShaderKind::Vertex, vs.data(), &code, &vp), D3D_OK);
    ASSERT_EQ(b.CreateShader(ShaderKind::Pixel, ps.data(), &code, &pp), D3D_OK);
    b.Written(texel);
    c.vertexShader = static_cast<const ShaderProgram*>(vp);
    c.pixelShader = static_cast<const ShaderProgram*>(pp);
    c.declaration = decl;
    // The end marker of the array is not counted.
    c.declarationCount = 3;
    c.streams[0] = {reinterpret_cast<const BYTE*>(verts.data()), verts.size() * sizeof(V), 0, sizeof(V)};
    c.primitiveType = D3DPT_TRIANGLESTRIP;
    c.primitiveCount = 2;
    c.textures[0] = &view;
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    EXPECT_EQ(b.Draw(c), D3D_OK);
    b.DestroyShader(vp);
    b.DestroyShader(pp);
    c.primitiveCount = 0;
  }, 3, 8);
}

// Vertex texture fetch: a vs_3_0 reads an R32F texture with texldl and moves its vertices.
TEST(CrossCheck, VertexTextureFetch) {
  using namespace tokens;
  // Copies the coordinates to r1, zeroes its z and w (mask 0xC) since texldl takes the mip level
  // from w, and samples r0. The sampled height is added to y alone (mask 0x2), and is also written
  // to all channels of the colour.
  const std::vector<DWORD> vs = {
      0xFFFE0300,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_OUTPUT, 1),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 0), Float(0), Float(0), Float(0), Float(0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_INPUT, 1),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 1, 0xC), Src(D3DSPR_CONST, 0),  // lod 0
      Op(D3DSIO_TEXLDL, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 1), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_OUTPUT, 0, 0x2), Src(D3DSPR_INPUT, 0), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)),
      0x0000FFFF};
  Plane height;
  ASSERT_TRUE(height.Allocate(D3DFMT_R32F, 2, 2));
  // The vertices sample at 0.25 and 0.75, the texel centres, so each gets one height exactly. The
  // top corners move from y = 0.5 to 0.5 and 1.0, the bottom ones from -0.9 to -0.65 and -0.15,
  // which makes a slanted shape.
  const float h[4] = {0.0f, 0.5f, 0.25f, 0.75f};
  for (UINT y = 0; y < 2; ++y) std::memcpy(height.bits + y * height.pitch, h + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = height.View();
  struct V { float x, y, z, u, v; };
  const std::vector<V> verts = {{-0.9f, 0.5f, 0.5f, 0.25f, 0.25f}, {0.9f, 0.5f, 0.5f, 0.75f, 0.25f},
                                {-0.9f, -0.9f, 0.5f, 0.25f, 0.75f}, {0.9f, -0.9f, 0.5f, 0.75f, 0.75f}};
  D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    std::vector<DWORD> code;
    void* vp = nullptr;
    ASSERT_EQ(b.CreateShader(ShaderKind::Vertex, vs.data(), &code, &vp), D3D_OK);
    b.Written(height);
    c.vertexShader = static_cast<const ShaderProgram*>(vp);
    c.declaration = decl;
    c.declarationCount = 2;
    c.streams[0] = {reinterpret_cast<const BYTE*>(verts.data()), verts.size() * sizeof(V), 0, sizeof(V)};
    c.primitiveType = D3DPT_TRIANGLESTRIP;
    c.primitiveCount = 2;
    // Vertex samplers have their own slots, apart from the pixel stages in `textures`.
    c.vertexTextures[0] = &view;
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    EXPECT_EQ(b.Draw(c), D3D_OK);
    b.DestroyShader(vp);
    c.primitiveCount = 0;
  }, 3, 8);
}

// The vertex shader sums constants in a loop to make a colour, and the pixel shader branches on
// the texture coordinate and adds a ramp from the pixel position. Each part leaves its own mark in
// the picture: the channels, the two halves and the vertical gradient.
TEST(CrossCheck, ShaderModelThreePair) {
  using namespace tokens;
  const DWORD rel = D3DSHADER_ADDRMODE_RELATIVE;
  // i0 = (3, 0, 1) runs the counter through 0, 1 and 2, so r0 becomes c10 + c4 + c5 + c6. The
  // coordinates leave with usage index 3, and the pixel shader must declare the same index to
  // receive them.
  const std::vector<DWORD> vs = {
      0xFFFE0300,
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 3), Dst(D3DSPR_OUTPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_OUTPUT, 2),
      Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 3, 0, 1, 0,
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 10),
      Op(D3DSIO_LOOP, 2), Src(D3DSPR_LOOP, 0), Src(D3DSPR_CONSTINT, 0),
      Op(D3DSIO_ADD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 4) | rel, Src(D3DSPR_LOOP, 0, 0),
      Op(D3DSIO_ENDLOOP),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_INPUT, 1),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 2), Src(D3DSPR_TEMP, 0),
      0x0000FFFF};
  // Where v0.x is above 0.5 the colour is texel times vertex colour, elsewhere the vertex colour
  // alone. Then vPos.y / 64 is added to all channels, for example 0.25 at row 16, so a position
  // counted from the bottom would turn the ramp over.
  const std::vector<DWORD> ps = {
      0xFFFF0300,
      Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 0), Float(0.5f), Float(1.0f / 64.0f), Float(0), Float(0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 3), Dst(D3DSPR_INPUT, 0, 0x3),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_IFC, 2, D3DSPC_GT), Src(D3DSPR_INPUT, 0, Swz(0, 0, 0, 0)), Src(D3DSPR_CONST, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1),
      Op(D3DSIO_ELSE),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1),
      Op(D3DSIO_ENDIF),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_MISCTYPE, D3DSMO_POSITION, Swz(1, 1, 1, 1)),
      Src(D3DSPR_CONST, 0, Swz(1, 1, 1, 1)), Src(D3DSPR_TEMP, 0),
      0x0000FFFF};
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  const DWORD t[4] = {0xFFFFFFFF, 0xFF808080, 0xFF808080, 0xFFFFFFFF};
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  // Eleven registers, so that c10, the start of the sum, exists; it stays zero.
  float constants[11][4] = {};
  // Each loop step contributes to different channels and the sum is (0.25, 0.5, 0.75, 1), so a
  // skipped or misindexed constant changes a recognisable channel.
  constants[4][0] = 0.25f, constants[5][1] = 0.5f, constants[6][2] = 0.75f, constants[6][3] = 1.0f;
  struct V { float x, y, z, u, v; };
  const std::vector<V> verts = {{-0.9f, 0.9f, 0.5f, 0, 0}, {0.9f, 0.9f, 0.5f, 1, 0}, {0.9f, -0.9f, 0.5f, 1, 1},
                                {-0.9f, 0.9f, 0.5f, 0, 0}, {0.9f, -0.9f, 0.5f, 1, 1}, {-0.9f, -0.9f, 0.5f, 0, 1}};
  D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                              {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  ExpectSimilar([&](DrawCall& c, Backend& b) {
    std::vector<DWORD> code;
    void* vp = nullptr;
    void* pp = nullptr;
    ASSERT_EQ(b.CreateShader(ShaderKind::Vertex, vs.data(), &code, &vp), D3D_OK);
    ASSERT_EQ(b.CreateShader(ShaderKind::Pixel, ps.data(), &code, &pp), D3D_OK);
    b.Written(texel);
    c.vertexShader = static_cast<const ShaderProgram*>(vp);
    c.pixelShader = static_cast<const ShaderProgram*>(pp);
    c.vsConstants = {&constants[0][0], 11, nullptr, nullptr};
    c.declaration = decl;
    c.declarationCount = 2;
    c.streams[0] = {reinterpret_cast<const BYTE*>(verts.data()), verts.size() * sizeof(V), 0, sizeof(V)};
    c.primitiveCount = 2;
    c.textures[0] = &view;
    c.samplerStates[0][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    c.renderStates[D3DRS_LIGHTING] = FALSE;
    EXPECT_EQ(b.Draw(c), D3D_OK);
    b.DestroyShader(vp);
    b.DestroyShader(pp);
    c.primitiveCount = 0;  // drawn here, with the shaders still alive
  }, 3, 8);
}

}  // namespace

namespace {

// One pixel shader and the fixed-function stages drawn under states that switch pixel stages
// on and off between draws (alpha test, table fog, sRGB reads): the device compiles a form of
// the shader per combination, and every draw must still look as on the rasteriser.
TEST(CrossCheck, PixelStagesSwitchedBetweenDrawsOfOneShader) {
  using namespace tokens;
  // Texture times vertex colour. The fixed-function run below sets up the same product, with alpha
  // from the vertices, so both runs should produce comparable pictures.
  const std::vector<DWORD> ps11 = {
      0xFFFF0101,
      Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_INPUT, 0),
      0x0000FFFF};
  Plane texel;
  ASSERT_TRUE(texel.Allocate(D3DFMT_A8R8G8B8, 2, 2));
  const DWORD t[4] = {0xFFC08040, 0xFF40C080, 0xFF8040C0, 0xFFA0A0A0};
  for (UINT y = 0; y < 2; ++y) std::memcpy(texel.bits + y * texel.pitch, t + 2 * y, 8);
  TextureView view;
  view.levelCount = 1;
  view.levels[0][0] = texel.View();
  struct V { float x, y, z, rhw; D3DCOLOR c0; float u, v; };
  // A quadrant of the target: alpha rising to the right, depth rising downwards.
  auto quadrant = [](float x, float y) {
    // (Texel edges fall between pixel centres: point sampling picks the same texel on both.)
    return std::vector<V>{{x, y, 0.2f, 1, 0x00FFFFFF, 0.13f, 0.13f}, {x + 16, y, 0.2f, 1, 0xFFFFFFFF, 0.93f, 0.13f},
                          {x, y + 16, 0.8f, 1, 0x00FFFFFF, 0.13f, 0.93f}, {x + 16, y + 16, 0.8f, 1, 0xFFFFFFFF, 0.93f, 0.93f}};
  };
  // Where a step draws its quadrant, and which of the optional pixel stages it switches on.
  struct Step { float x, y; bool alphaTest, fog, srgb; };
  const Step steps[] = {{0, 0, false, false, false}, {16, 0, true, false, false}, {0, 16, false, true, false},
                        {16, 16, true, false, true}};
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed-function stages" : "ps_1_1");
    ExpectSimilar([&](DrawCall& c, Backend& b) {
      void* pp = nullptr;
      // In the fixed-function run `pp` stays null and no shader is bound or destroyed.
      if (!fixed) {
        std::vector<DWORD> out;
        ASSERT_EQ(b.CreateShader(ShaderKind::Pixel, ps11.data(), &out, &pp), D3D_OK);
      }
      b.Written(texel);
      // One vertex array per step, declared outside the loop so that the memory the draws point to
      // lasts until the last of them.
      std::vector<V> q[4];
      for (int i = 0; i < 4; ++i) {
        const Step& s = steps[i];
        q[i] = quadrant(s.x, s.y);
        // A fresh copy of the call for each step, so that states set for one draw do not carry
        // over into the next.
        DrawCall d = c;
        d.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
        d.streams[0] = {reinterpret_cast<const BYTE*>(q[i].data()), q[i].size() * sizeof(V), 0, sizeof(V)};
        d.primitiveType = D3DPT_TRIANGLESTRIP;
        d.primitiveCount = 2;
        d.pixelShader = static_cast<const ShaderProgram*>(pp);
        d.renderStates[D3DRS_LIGHTING] = FALSE;
        d.renderStates[D3DRS_ZENABLE] = FALSE;
        d.renderStates[D3DRS_ALPHATESTENABLE] = s.alphaTest;
        d.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
        // Alpha rises from 0 to 255 over 16 pixels. A quarter of the way across it is about 64 and
        // the pixel is rejected; at three quarters it is about 191 and passes. The rejected part
        // keeps the clear colour.
        d.renderStates[D3DRS_ALPHAREF] = 0x70;
        d.renderStates[D3DRS_FOGENABLE] = s.fog;
        d.renderStates[D3DRS_FOGTABLEMODE] = D3DFOG_LINEAR;
        d.renderStates[D3DRS_FOGCOLOR] = 0xFFFF2000;
        d.renderStates[D3DRS_FOGSTART] = Bits(0.0f);
        // Start 0 and end 1 span the whole depth range, and the quadrant's depths of 0.2 to 0.8
        // lie inside it.
        d.renderStates[D3DRS_FOGEND] = Bits(1.0f);
        d.samplerStates[0][D3DSAMP_SRGBTEXTURE] = s.srgb;
        d.textures[0] = &view;
        d.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
        // Takes alpha from the second argument, by default the vertex colour at this stage. These
        // two stage states matter in the fixed-function run; a bound pixel shader replaces them.
        d.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG2;
        EXPECT_EQ(b.Draw(d), D3D_OK);
      }
      // The four draws share this one shader, so it is destroyed after the loop and not within it.
      if (pp) b.DestroyShader(pp);
      c.primitiveCount = 0;
    }, 3, 8);
  }
}

}  // namespace
