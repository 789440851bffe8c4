// Less common paths: lines, points, wireframe, flat shading, cube maps, texture transforms,
// user clip planes, ps_1_x, multiple render targets and depth output.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "helpers.h"
#include "tokens.h"

using namespace reftest;
using namespace tokens;

namespace {

// Any non-zero colour counts as drawn, so a black pixel shows as '.'. The top byte is masked off
// because an X8 format leaves it undefined. Pixels are read as DWORDs, so the target needs a
// 32-bit format. Every row ends in a newline, the last one too, which the expected strings must
// match.
std::string Mask(const Surface& rt) {
  std::string s;
  for (UINT y = 0; y < rt.view.height; ++y) {
    for (UINT x = 0; x < rt.view.width; ++x) s += (rt.U32(x, y) & 0xFFFFFF) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Clears the target as a side effect, at the moment the call is built and not when it is drawn. A
// test that draws the same DrawCall twice must therefore call Fill itself if leftovers of the
// first draw could show. The vertices are still unset on return, so SetVertices has to come before
// Draw. With culling off, the winding of a test's triangles does not matter.
DrawCall Prepare(Surface& rt, D3DPRIMITIVETYPE type, UINT prims) {
  rt.Fill(0);
  DrawCall c = MakeCall(rt);
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.primitiveType = type;
  c.primitiveCount = prims;
  return c;
}

TEST(Features, LinesPointsAndWireframe) {
  Surface rt(D3DFMT_X8R8G8B8, 6, 4);
  const D3DCOLOR w = 0xFFFFFFFF;
  // A horizontal line from centre (0,1) to (5,1): LASTPIXEL (default on) draws its end too.
  std::vector<TlVertex> line = {{0, 1, 0, 1, w}, {5, 1, 0, 1, w}};
  DrawCall c = Prepare(rt, D3DPT_LINELIST, 1);
  SetVertices(c, line, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(Mask(rt), "......\n######\n......\n......\n");
  c.renderStates[D3DRS_LASTPIXEL] = FALSE;
  // The second line covers a subset of the first. Without this clear the old pixel at (5,1) would
  // stay and hide the effect of LASTPIXEL.
  rt.Fill(0);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(Mask(rt), "......\n#####.\n......\n......\n");

  // Pixel centres lie on whole coordinates, so each point lights the one pixel with its own x and
  // y.
  std::vector<TlVertex> points = {{0, 0, 0, 1, w}, {3, 2, 0, 1, w}, {5, 3, 0, 1, w}};
  c = Prepare(rt, D3DPT_POINTLIST, 3);
  SetVertices(c, points, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(Mask(rt), "#.....\n......\n...#..\n.....#\n");

  // Wireframe: only the outline of a rectangle's two triangles (with its diagonal).
  Surface big(D3DFMT_X8R8G8B8, 8, 8);
  const auto rect = Rect(1, 1, 6, 6, w);
  c = Prepare(big, D3DPT_TRIANGLELIST, 2);
  c.renderStates[D3DRS_FILLMODE] = D3DFILL_WIREFRAME;
  SetVertices(c, rect, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(big.U32(1, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(big.U32(3, 3) & 0xFFFFFF, 0xFFFFFFu);  // the diagonal
  // This pixel and (2,4) lie on opposite sides of the diagonal, one inside each triangle, so a
  // filled interior in either triangle is caught.
  EXPECT_EQ(big.U32(4, 2) & 0xFFFFFF, 0u);         // inside, off the lines
  EXPECT_EQ(big.U32(2, 4) & 0xFFFFFF, 0u);
}

// A draw given by FVF code alone reads the colour after the position's betas: one per XYZBn,
// the last of them the indices with a LASTBETA bit, five for XYZB5 with or without one.
TEST(Features, FvfBetasComeBeforeTheColour) {
  // The count of betas includes the index DWORD where a LASTBETA bit is present, which is why
  // XYZB3 has 3 with and without it.
  const struct {
    DWORD fvf;
    UINT betas;
  } cases[] = {{D3DFVF_XYZB1, 1},
               {D3DFVF_XYZB3, 3},
               {D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4, 3},
               {D3DFVF_XYZB5, 5},
               {D3DFVF_XYZB5 | D3DFVF_LASTBETA_D3DCOLOR, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fvf);
    // Twelve bytes of position, four per beta and four of diffuse: XYZB1 gives 20, XYZB3 gives 28
    // and XYZB5 gives 36.
    EXPECT_EQ(FvfVertexSize(c.fvf | D3DFVF_DIFFUSE), 12 + 4 * c.betas + 4);
    Surface rt(D3DFMT_X8R8G8B8, 8, 8);
    rt.Fill(0);
    DrawCall call = MakeCall(rt);
    call.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    // Three vertices over the whole target in clip space, betas of 0, then the colour.
    const float corners[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
    std::vector<DWORD> words;
    for (const auto& xy : corners) {
      // The vector mixes floats with integer words, so each float is stored by its bit pattern; a
      // plain conversion to DWORD would lose the sign and the fraction.
      for (float f : {xy[0], xy[1], 0.5f}) words.push_back(std::bit_cast<DWORD>(f));
      // Zero betas make a wrong offset visible: a reader that looks for the colour too early finds
      // 0 and draws black.
      words.insert(words.end(), c.betas, 0u);
      words.push_back(0xFF20C040u);
    }
    SetVertices(call, words, c.fvf | D3DFVF_DIFFUSE);
    // The vector's elements are single DWORDs, so the size of one element is not the vertex
    // stride. A vertex is three position words, the betas and one colour word; XYZB3 gives 4 * 7 =
    // 28 bytes.
    call.streams[0].stride = 4 * (4 + c.betas);
    call.primitiveType = D3DPT_TRIANGLELIST;
    call.primitiveCount = 1;
    ASSERT_EQ(Draw(call), S_OK);
    EXPECT_EQ(rt.U32(4, 4) & 0xFFFFFF, 0x20C040u);
  }
}

TEST(Features, FlatShadingTakesTheFirstVertexColour) {
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  // The legs are 8 long so that the triangle covers the whole 4x4 target, and one step in x or y
  // moves the weights by 1/8.
  std::vector<TlVertex> tri = {{0, 0, 0, 1, 0xFFFF0000}, {8, 0, 0, 1, 0xFF00FF00}, {0, 8, 0, 1, 0xFF0000FF}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLELIST, 1);
  c.renderStates[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
  SetVertices(c, tri, kTlFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(0, 0) & 0xFFFFFF, 0xFF0000u);
  // This is the telling pixel. Interpolation would mix in 3/8 of green here, while (0,0) sits on
  // the first vertex and is red in either mode.
  EXPECT_EQ(rt.U32(3, 0) & 0xFFFFFF, 0xFF0000u);
  // Gouraud blends: at (2,1) weights are (5/8, 2/8, 1/8).
  c.renderStates[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  ASSERT_EQ(Draw(c), S_OK);
  // 255 times 5/8, 2/8 and 1/8 is 159.4, 63.75 and 31.9, rounded to 159, 64 and 32.
  EXPECT_EQ(rt.U32(2, 1) & 0xFFFFFF, D3DCOLOR_XRGB(159, 64, 32) & 0xFFFFFF);
}

TEST(Features, CubeMapsPickTheMajorAxisFace) {
  Surface faces[6] = {{D3DFMT_X8R8G8B8, 1, 1}, {D3DFMT_X8R8G8B8, 1, 1}, {D3DFMT_X8R8G8B8, 1, 1},
                      {D3DFMT_X8R8G8B8, 1, 1}, {D3DFMT_X8R8G8B8, 1, 1}, {D3DFMT_X8R8G8B8, 1, 1}};
  TextureView cube;
  cube.faces = 6;
  cube.levelCount = 1;
  for (int f = 0; f < 6; ++f) {
    // Each face gets its own non-zero blue value, 0x10 for face 0 up to 0x60 for face 5, so
    // neither a wrong face nor an untouched black target can pass.
    faces[f].Fill(DWORD(0x10 * (f + 1)));
    // The first index is the face and the second the mip level.
    cube.levels[f][0] = faces[f].view;
  }
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  // The order is +X, -X, +Y, -Y, +Z, -Z, the face order of Direct3D, so direction f must land on
  // face f. One component is 1 or -1 and the others are at most 0.2, which leaves no doubt about
  // the major axis.
  const float dirs[6][3] = {{1, 0.2f, 0.1f}, {-1, 0.1f, 0.2f}, {0.2f, 1, 0.1f},
                            {0.1f, -1, 0.2f}, {0.2f, 0.1f, 1}, {0.1f, 0.2f, -1}};
  for (int f = 0; f < 6; ++f) {
    const float* d = dirs[f];
    // All corners carry the same direction, so interpolation cannot change it across the quad.
    std::vector<V> quad = {{0, 0, 0, 1, d[0], d[1], d[2]}, {1, 0, 0, 1, d[0], d[1], d[2]},
                           {1, 1, 0, 1, d[0], d[1], d[2]}, {0, 1, 0, 1, d[0], d[1], d[2]}};
    DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
    c.textures[0] = &cube;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    // TEXCOORDSIZE3 is needed because a texture coordinate set in an FVF has two floats by
    // default; the third component, which faces 4 and 5 depend on, would not be part of the
    // declared vertex.
    SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    ASSERT_EQ(Draw(c), S_OK);
    EXPECT_EQ(rt.U32(0, 0) & 0xFF, DWORD(0x10 * (f + 1))) << "face " << f;
  }
}

TEST(Features, TextureTransformAndUserClipPlane) {
  Texture tex(D3DFMT_L8, 4, 1);
  const BYTE ramp[4] = {0, 85, 170, 255};
  std::memcpy(tex.surface.view.bits, ramp, 4);
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  struct V {
    float x, y, z, u, v;
  };
  // Clip-space quad with u = 0.1 everywhere; the texture matrix adds 0.5 through its third row.
  std::vector<V> quad = {{-1, 1, 0.5f, 0.1f, 0}, {1, 1, 0.5f, 0.1f, 0}, {1, -1, 0.5f, 0.1f, 0}, {-1, -1, 0.5f, 0.1f, 0}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  c.textureStageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
  // A two-component coordinate enters the matrix as (u, v, 1), so the third row acts as a
  // translation: u becomes 0.1 + 0.5 = 0.6, and 0.6 * 4 = 2.4 picks texel 2. Without the
  // transform, 0.1 would pick texel 0, which is black.
  c.textureTransforms[0]._31 = 0.5f;
  // Keep x <= 0 in world space: the plane (-1, 0, 0, 0).
  c.renderStates[D3DRS_CLIPPLANEENABLE] = 1;
  // A point is kept where its dot product with the plane is not negative, here where -x >= 0. Bit
  // 0 of D3DRS_CLIPPLANEENABLE switches on plane 0.
  c.clipPlanes[0][0] = -1.0f;
  SetVertices(c, quad, D3DFVF_XYZ | D3DFVF_TEX1);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ((rt.U32(0, 2) >> 16) & 0xFF, 170u);  // u 0.6 -> texel 2
  EXPECT_EQ((rt.U32(1, 2) >> 16) & 0xFF, 170u);
  // Pixel centres 0 to 3 map to x = -1, -0.5, 0 and 0.5. The clipped quad's right edge runs
  // through centre 2, and the top-left fill rule leaves out pixels on a right edge.
  EXPECT_EQ(rt.U32(2, 2) & 0xFFFFFF, 0u);  // x >= 0 clipped away (pixel centre 2 is on the plane)
  EXPECT_EQ(rt.U32(3, 2) & 0xFFFFFF, 0u);
}

TEST(Features, PixelShader1xAndMultipleTargetsAndDepthOutput) {
  Texture tex(D3DFMT_A8R8G8B8, 1, 1);
  // Four different bytes, so a swapped or dropped channel shows up in the comparison of the whole
  // DWORD.
  const DWORD texel = 0x80402010;
  std::memcpy(tex.surface.view.bits, &texel, 4);
  // ps_1_1: tex t0; mul r0, t0, v0  (v0 white) -> the texel.
  const std::vector<DWORD> ps11 = {D3DPS_VERSION(1, 1), Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0),
                                   Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_INPUT, 0),
                                   D3DPS_END()};
  // ps_2_0: oC0 = c0, oC1 = c1, oDepth = c2.x
  const std::vector<DWORD> ps20 = {D3DPS_VERSION(2, 0),
                                   Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_CONST, 0),
                                   Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 1), Src(D3DSPR_CONST, 1),
                                   Op(D3DSIO_MOV, 2), Dst(D3DSPR_DEPTHOUT, 0), Src(D3DSPR_CONST, 2, Swz(0, 0, 0, 0)),
                                   D3DPS_END()};
  ShaderProgram *p11 = nullptr, *p20 = nullptr;
  // The length is given in DWORD tokens, not in bytes.
  ASSERT_EQ(CreateShaderProgram(ps11.data(), ps11.size(), ShaderKind::Pixel, &p11), S_OK);
  ASSERT_EQ(CreateShaderProgram(ps20.data(), ps20.size(), ShaderKind::Pixel, &p20), S_OK);
  // The second target and the depth buffer match the colour target's 2x2 size but differ in
  // format, so each output is converted on its own.
  Surface rt(D3DFMT_A8R8G8B8, 2, 2), rt1(D3DFMT_R32F, 2, 2), ds(D3DFMT_D32, 2, 2);
  std::vector<TlTexVertex> quad = {{0, 0, 0.9f, 1, 0xFFFFFFFF, 0, 0}, {2, 0, 0.9f, 1, 0xFFFFFFFF, 1, 0},
                                   {2, 2, 0.9f, 1, 0xFFFFFFFF, 1, 1}, {0, 2, 0.9f, 1, 0xFFFFFFFF, 0, 1}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.pixelShader = p11;
  c.textures[0] = &tex.view;
  SetVertices(c, quad, kTlTexFvf);
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(1, 1), texel);

  // Prepare clears rt again, so the ps_1_1 result cannot be mistaken for output of the second
  // shader.
  DrawCall m = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  m.renderTargets[1] = rt1.view;
  m.depthStencil = ds.view;
  m.renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
  m.pixelShader = p20;
  // One row per constant register. c0 is opaque red, c1.x is a value outside the unorm range and
  // c2.x is the depth to write.
  const float k[3][4] = {{1, 0, 0, 1}, {-7.5f, 0, 0, 0}, {0.25f, 0, 0, 0}};
  m.psConstants.f = &k[0][0];
  // Counts registers of four floats, so three rows give 3 and not 12. The call refers to k by
  // pointer, so k has to live until Draw returns.
  m.psConstants.fCount = 3;
  ClearCall cl;
  cl.flags = D3DCLEAR_ZBUFFER;
  cl.z = 1.0f;
  cl.viewport = {0, 0, 2, 2, 0, 1};
  cl.depthStencil = ds.view;
  // Must run before the draw: the depth test is on, and the shader's 0.25 is compared with what
  // the buffer holds, now the far value 1.0.
  Clear(cl);
  SetVertices(m, quad, kTlTexFvf);
  ASSERT_EQ(Draw(m), S_OK);
  EXPECT_EQ(rt.U32(0, 1), 0xFFFF0000u);
  EXPECT_EQ(rt1.F32(0, 1), -7.5f);  // float targets keep values outside [0, 1]
  // 0.25 * 4294967295 is 1073741823.75, rounded to 1073741824. The product is formed in double
  // because a float has too few bits for the 32-bit scale. The vertex depth of 0.9 would give a
  // far larger number.
  EXPECT_EQ(ds.U32(1, 0), DWORD(std::llround(0.25 * 4294967295.0)));  // oDepth, not the vertex z
  // Both DrawCalls hold these programs as raw pointers, so they are released only after the last
  // draw.
  DestroyShaderProgram(p11);
  DestroyShaderProgram(p20);
}

}  // namespace

namespace {

// Render states are DWORDs, and states such as the fog range hold the bits of a float. 1.0f must
// be passed as 0x3F800000; a numeric cast would pass 1, which reads back as a tiny number close to
// zero.
DWORD AsDword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

TEST(Features, FogPerPixelAndPerVertex) {
  Surface rt(D3DFMT_X8R8G8B8, 2, 2);
  struct V {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
  };
  // Table fog, linear from 0 to 1 on z = 0.5: halfway between white and the fog colour.
  std::vector<V> quad = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0x40000000}, {2, 0, 0.5f, 1, 0xFFFFFFFF, 0x40000000},
                         {2, 2, 0.5f, 1, 0xFFFFFFFF, 0x40000000}, {0, 2, 0.5f, 1, 0xFFFFFFFF, 0x40000000}};
  // The vertices' specular alpha of 0x40 is already present in the table fog draw. It differs from
  // the expected 0x80, so a draw that took the factor from the wrong source would fail.
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
  c.renderStates[D3DRS_FOGENABLE] = TRUE;
  c.renderStates[D3DRS_FOGCOLOR] = 0x00000000;
  c.renderStates[D3DRS_FOGTABLEMODE] = D3DFOG_LINEAR;
  c.renderStates[D3DRS_FOGSTART] = AsDword(0.0f);
  c.renderStates[D3DRS_FOGEND] = AsDword(1.0f);
  SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  ASSERT_EQ(Draw(c), S_OK);
  // The linear factor is (end - z) / (end - start) = (1 - 0.5) / 1 = 0.5, and 255 * 0.5 = 127.5
  // rounds to 0x80.
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0x808080u);
  // Vertex fog: pretransformed vertices carry the factor in the specular alpha (0x40 / 255).
  c.renderStates[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
  // No clear is needed between these draws, as the quad covers every pixel and replaces the
  // earlier colour.
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(1, 1) & 0xFF, 0x40u);
  // Fog off: untouched.
  c.renderStates[D3DRS_FOGENABLE] = FALSE;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Features, GeneratedTextureCoordinates) {
  Texture tex(D3DFMT_L8, 4, 1);
  const BYTE ramp[4] = {0, 85, 170, 255};
  std::memcpy(tex.surface.view.bits, ramp, 4);
  Surface rt(D3DFMT_X8R8G8B8, 4, 1);
  struct V {
    float x, y, z;
  };
  std::vector<V> quad = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.textures[0] = &tex.view;
  // Clamping holds negative u at texel 0. Wrapping would send -0.5 to 0.5 and so to texel 2.
  c.samplerStates[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  // The coordinate is generated from the transformed position, which is why the vertices have no
  // texture coordinates and the FVF is XYZ alone.
  c.textureStageStates[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_CAMERASPACEPOSITION;
  SetVertices(c, quad, D3DFVF_XYZ);
  ASSERT_EQ(Draw(c), S_OK);
  // u = camera-space x: -1, -0.5, 0, 0.5 at the pixel centres.
  EXPECT_EQ((rt.U32(0, 0) >> 16) & 0xFF, 0u);
  EXPECT_EQ((rt.U32(2, 0) >> 16) & 0xFF, 0u);
  // u = 0.5 gives 0.5 * 4 = 2, the start of texel 2, whose value is 170.
  EXPECT_EQ((rt.U32(3, 0) >> 16) & 0xFF, 170u);
}

}  // namespace

namespace {

TEST(Features, SrgbReadsAndWrites) {
  Texture tex(D3DFMT_X8R8G8B8, 1, 1);
  const DWORD texel = 0xFF808080;
  std::memcpy(tex.surface.view.bits, &texel, 4);
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  std::vector<TlTexVertex> quad = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {1, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {1, 1, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 1, 0, 1, 0xFFFFFFFF, 0, 1}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  SetVertices(c, quad, kTlTexFvf);
  c.samplerStates[0][D3DSAMP_SRGBTEXTURE] = TRUE;
  ASSERT_EQ(Draw(c), S_OK);
  // 128 / 255 is 0.502; the sRGB curve turns it into 0.2159, and 0.2159 * 255 = 55.05.
  EXPECT_EQ(rt.U32(0, 0) & 0xFF, 55u);  // sRGB 128 is linear 0.2159
  // The sRGB read stays on, so decode and encode cancel out. Encoding alone would brighten 128 to
  // 188.
  c.renderStates[D3DRS_SRGBWRITEENABLE] = TRUE;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(0, 0) & 0xFF, 0x80u);  // and back
}

}  // namespace

namespace {

TEST(Features, ThirtyTwoBitIndicesAndTwoSidedStencil) {
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  Surface ds(D3DFMT_D24S8, 4, 4);
  ClearCall cl;
  cl.flags = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  cl.z = 1.0f;
  // A start value of 5 leaves room in both directions: an increment gives 6, a decrement 4, and
  // neither saturates.
  cl.stencil = 5;
  cl.viewport = {0, 0, 4, 4, 0, 1};
  cl.depthStencil = ds.view;
  Clear(cl);
  // Vertices 100000.. in a big buffer reached through 32-bit indices and a base vertex index.
  std::vector<TlVertex> verts(100004, TlVertex{0, 0, 0, 1, 0});
  verts[100000] = {0, 0, 0.5f, 1, 0xFFFFFFFF};
  verts[100001] = {4, 0, 0.5f, 1, 0xFFFFFFFF};
  verts[100002] = {4, 4, 0.5f, 1, 0xFFFFFFFF};
  verts[100003] = {0, 4, 0.5f, 1, 0xFFFFFFFF};
  // From index 3 with base 1: vertices 100000, 100003, 100002 = (0,0), (0,4), (4,4), counter-
  // clockwise (a back face); then 100000, 100003, 100004, whose last vertex is past the buffer.
  const DWORD indices[] = {99999, 100000, 100001, 99999, 100002, 100001, 99999, 100002, 100003};
  DrawCall c = MakeCall(rt, &ds);
  // The triangle under test is a back face, which counter-clockwise culling would drop before the
  // stencil test.
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.renderStates[D3DRS_STENCILENABLE] = TRUE;
  c.renderStates[D3DRS_STENCILPASS] = D3DSTENCILOP_INCR;
  c.renderStates[D3DRS_TWOSIDEDSTENCILMODE] = TRUE;
  // The plain stencil states serve clockwise faces and the CCW ones the other side. Opposite
  // operations make the stored value show which set was used.
  c.renderStates[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_DECR;
  SetVertices(c, verts, kTlFvf);
  c.indexed = true;
  c.indices = indices;
  // A size in bytes: nine 4-byte indices make 36.
  c.indexBufferSize = sizeof indices;
  c.indexSize = 4;
  c.baseVertexIndex = 1;
  // Counts indices, not bytes. The skipped triple would be a front face over the upper right half
  // and would raise the stencil there to 6.
  c.startIndex = 3;  // skip the first triple
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = 2;
  c.numVertices = 4;
  // The range is given before the base is added: 99999 to 100002 here, which is vertices 100000 to
  // 100003.
  c.minIndex = 99999;
  // The draw as a whole must still succeed although its second triangle names a vertex beyond the
  // buffer.
  ASSERT_EQ(Draw(c), S_OK);
  // D24S8 keeps the stencil in the low byte. Exactly one step down from 5 also shows that the
  // second triangle left no mark on this pixel.
  EXPECT_EQ(ds.U32(0, 3) & 0xFF, 4u);  // back face: decremented
  EXPECT_EQ(ds.U32(3, 0) & 0xFF, 5u);  // not covered
  EXPECT_EQ(rt.U32(0, 3) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Features, SamplesDxtThroughADraw) {
  Texture tex(D3DFMT_DXT1, 4, 4);
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x55};  // last row index 1: blue
  // A 4x4 DXT1 texture is a single block of 8 bytes, so one copy fills it.
  std::memcpy(tex.surface.view.bits, block, 8);
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  std::vector<TlTexVertex> quad = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {4, 4, 0, 1, 0xFFFFFFFF, 1, 1}, {0, 4, 0, 1, 0xFFFFFFFF, 0, 1}};
  DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  SetVertices(c, quad, kTlTexFvf);
  ASSERT_EQ(Draw(c), S_OK);
  // Four pixels span four texels, so pixel (x, y) samples texel (x, y). Row 1 has index 0, red,
  // and row 3 has index 1, blue.
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(rt.U32(2, 3) & 0xFFFFFF, 0x0000FFu);
}

}  // namespace

namespace {

TEST(Features, VolumeTexturesSampleTheirSlices) {
  // 2x2x2 L8 volume: slice 0 holds 10, 20 / 30, 40; slice 1 holds 110, 120 / 130, 140.
  const UINT pitch = 4, slicePitch = 8;
  // Rows are 2 texels wide but 4 bytes apart, and the padding stays 0. Texel (1,1,1) sits at 8 + 4
  // + 1 = 13; code that ignored the pitch would read padding or a wrong texel.
  std::vector<BYTE> texels(16, 0);
  const BYTE values[2][2][2] = {{{10, 20}, {30, 40}}, {{110, 120}, {130, 140}}};
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) texels[size_t(z) * slicePitch + size_t(y) * pitch + size_t(x)] = values[z][y][x];
  TextureView vol;
  vol.volume = true;
  vol.levelCount = 1;
  // The level points straight into texels, so that vector must not be resized or destroyed while
  // vol is in use.
  vol.levels[0][0] = {texels.data(), pitch, D3DFMT_L8, 2, 2, 2, slicePitch};
  Surface rt(D3DFMT_X8R8G8B8, 1, 1);
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  // All corners share one coordinate, so the footprint is zero, and both filters are set alike so
  // the choice between them has no effect. The volume is captured by reference, so later changes
  // to vol reach the next call.
  auto sample = [&](float u, float v, float w, DWORD filter) {
    std::vector<V> quad = {{0, 0, 0, 1, u, v, w}, {1, 0, 0, 1, u, v, w}, {1, 1, 0, 1, u, v, w}, {0, 1, 0, 1, u, v, w}};
    DrawCall c = Prepare(rt, D3DPT_TRIANGLEFAN, 2);
    c.textures[0] = &vol;
    c.samplerStates[0][D3DSAMP_MAGFILTER] = c.samplerStates[0][D3DSAMP_MINFILTER] = filter;
    c.samplerStates[0][D3DSAMP_ADDRESSU] = c.samplerStates[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    c.samplerStates[0][D3DSAMP_ADDRESSW] = D3DTADDRESS_CLAMP;
    c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    // EXPECT is used because ASSERT returns without a value and would not compile in a lambda that
    // returns the pixel.
    EXPECT_EQ(Draw(c), S_OK);
    return (rt.U32(0, 0) >> 16) & 0xFF;
  };
  EXPECT_EQ(sample(0.25f, 0.25f, 0.25f, D3DTEXF_POINT), 10u);
  EXPECT_EQ(sample(0.75f, 0.75f, 0.75f, D3DTEXF_POINT), 140u);
  EXPECT_EQ(sample(0.25f, 0.75f, 0.75f, D3DTEXF_POINT), 130u);
  // Halfway between the slices' centres: the mean of 20 and 120.
  EXPECT_EQ(sample(0.75f, 0.25f, 0.5f, D3DTEXF_LINEAR), 70u);
  // A slice pitch too small for the slices: no texture.
  vol.levels[0][0].slicePitch = 2;
  EXPECT_EQ(sample(0.25f, 0.25f, 0.25f, D3DTEXF_POINT), 255u);  // white from an empty stage
}

}  // namespace
