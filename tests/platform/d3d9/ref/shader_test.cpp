// Shaders from hand-assembled bytecode, and the fixed-function paths the program draws with.
#include <gtest/gtest.h>

#include <cmath>

#include "helpers.h"
#include "tokens.h"

using namespace reftest;
using namespace tokens;

namespace {

// Assembles shaders token by token, draws small quads with them and compares the pixels with
// values worked out by hand; the fixed-function tests do the same through stage, blend and light
// states. Program ties a shader's life to the test's scope: it creates the shader on construction
// and destroys it at the end. A failed creation is only recorded there, so the tests assert that
// the pointer is set before they draw. A DrawCall is given pointers to constants, textures and
// declarations, so these are declared in the test and outlive the draw.
struct Program {
  ShaderProgram* p = nullptr;
  Program(const std::vector<DWORD>& code, ShaderKind kind) {
    EXPECT_EQ(CreateShaderProgram(code.data(), code.size(), kind, &p), S_OK);
  }
  ~Program() { DestroyShaderProgram(p); }
};

// The vertex declaration repeats this layout by hand: three floats put the colour at byte 12.
struct ClipVertex {
  float x, y, z;
  D3DCOLOR c;
};

// Fills c0 to c3 for the M4x4 instruction, so positions reach clip space unchanged.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Sends a vertex colour and a constant texture coordinate through both shaders and checks their
// combination at all 16 pixels.
TEST(Shaders, VertexAndPixelShaderProduceAKnownColour) {
  // M4x4 names only c0 but reads four registers, c0 to c3, which is why the texture coordinate's
  // constant sits in c4.
  const Program vs({D3DVS_VERSION(2, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_INPUT, 1),
                    Op(D3DSIO_M4x4, 3), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_INPUT, 1),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEXCRDOUT, 0), Src(D3DSPR_CONST, 4),
                    D3DVS_END()},
                   ShaderKind::Vertex);
  // Computes v0 * c0 + t0. The 0.25 that is added arrives from the vertex shader's c4 by way of
  // t0.
  const Program ps({D3DPS_VERSION(2, 0),
                    Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_INPUT, 0),
                    Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
                    Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 1), Float(0.25f), Float(0.25f), Float(0.25f), Float(0),
                    Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0),
                    Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
                    D3DPS_END()},
                   ShaderKind::Pixel);
  ASSERT_TRUE(vs.p && ps.p);
  Surface rt(D3DFMT_X8R8G8B8, 4, 4);
  DrawCall c = MakeCall(rt);
  c.vertexShader = vs.p;
  c.pixelShader = ps.p;
  float vsc[5][4] = {};
  std::memcpy(vsc, kIdentity, sizeof kIdentity);
  vsc[4][0] = vsc[4][1] = vsc[4][2] = 0.25f;  // becomes t0, overridden by nothing
  c.vsConstants.f = &vsc[0][0];
  // Five registers: four matrix rows and c4.
  c.vsConstants.fCount = 5;
  const float psc[1][4] = {{0.5f, 0.5f, 1.0f, 1.0f}};
  c.psConstants.f = &psc[0][0];
  c.psConstants.fCount = 1;
  const D3DCOLOR col = D3DCOLOR_ARGB(255, 255, 102, 51);  // (1, 0.4, 0.2)
  const std::vector<ClipVertex> v = {{-1, 1, 0.5f, col}, {1, 1, 0.5f, col}, {1, -1, 0.5f, col}, {-1, -1, 0.5f, col}};
  // Usages, not positions in the list, tie these elements to the shader's DCL instructions:
  // POSITION feeds v0 and COLOR feeds v1.
  const D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    D3DDECL_END()};
  // The FVF is 0 because the declaration describes the vertices here.
  SetVertices(c, v, 0);
  c.declaration = decl;
  // The count includes the D3DDECL_END marker.
  c.declarationCount = 3;
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  // In 8 bits, 0.75 * 255 = 191.25 is stored as 0xBF and 0.45 * 255 = 114.75 as 0x73. The checks
  // mask off the top byte, which holds no colour in an X8 format.
  ASSERT_EQ(Draw(c), S_OK);
  // (1,0.4,0.2) * (0.5,0.5,1) + 0.25 = (0.75, 0.45, 0.45).
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(rt.U32(x, y) & 0xFFFFFF, 0xBF7373u) << x << "," << y;

  // A shader of the wrong kind is refused.
  DrawCall wrong = c;
  // Everything else is copied from the draw that just succeeded, so the shader's kind is the only
  // reason left to refuse this one.
  wrong.vertexShader = ps.p;
  EXPECT_EQ(Draw(wrong), kInvalidCall);
}

// Sums constants in a loop and passes the result on as TEXCOORD3. The vertex shader writes it to
// o1 and the pixel shader reads it from v0, so the two must be linked by usage and index, not by
// register number.
TEST(Shaders, Model3LoopsRelativeConstantsAndSemantics) {
  // i0 = (3, 0, 1, 0) means 3 passes with aL starting at 0 and stepping by 1, so c[4 + aL] reads
  // c4, c5 and c6 in turn.
  const Program vs({D3DVS_VERSION(3, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 3), Dst(D3DSPR_OUTPUT, 1),
                    Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 3, 0, 1, 0,
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 10),
                    Op(D3DSIO_LOOP, 2), Src(D3DSPR_LOOP, 0), Src(D3DSPR_CONSTINT, 0),
                    Op(D3DSIO_ADD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0),
                    Src(D3DSPR_CONST, 4) | D3DSHADER_ADDRMODE_RELATIVE, Src(D3DSPR_LOOP, 0, Swz(0, 0, 0, 0)),
                    Op(D3DSIO_ENDLOOP),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_TEMP, 0),
                    D3DVS_END()},
                   ShaderKind::Vertex);
  // ps_3_0: red = texcoord3.x, but pixels with vPos.x >= 2 are killed.
  const Program ps({D3DPS_VERSION(3, 0),
                    Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 3), Dst(D3DSPR_INPUT, 0),
                    Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_MISCTYPE, D3DSMO_POSITION),
                    Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 0), Float(1.5f), Float(0), Float(0), Float(0),
                    Op(D3DSIO_SUB, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 0), Src(D3DSPR_MISCTYPE, D3DSMO_POSITION),
                    Op(D3DSIO_TEXKILL, 1), Dst(D3DSPR_TEMP, 0, 0x1),
                    Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_INPUT, 0),
                    D3DPS_END()},
                   ShaderKind::Pixel);
  ASSERT_TRUE(vs.p && ps.p);
  Surface rt(D3DFMT_R32F, 4, 1);
  // Killed pixels are not written, so the target needs a known value for them to keep.
  FillSurface(rt.view, nullptr, 0);
  DrawCall c = MakeCall(rt);
  c.vertexShader = vs.p;
  c.pixelShader = ps.p;
  // c10 stays zero and is the starting value of r0. A fourth pass of the loop would add c7 and
  // give 8.875 instead of 0.875.
  float vsc[11][4] = {};
  vsc[4][0] = 0.125f, vsc[5][0] = 0.25f, vsc[6][0] = 0.5f, vsc[7][0] = 8.0f;  // c7 is past the loop
  c.vsConstants.f = &vsc[0][0];
  c.vsConstants.fCount = 11;
  struct P {
    float x, y, z;
  };
  const std::vector<P> v = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
  SetVertices(c, v, D3DFVF_XYZ);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  // 0.125 + 0.25 + 0.5 = 0.875 is exact in binary, so no tolerance is needed.
  EXPECT_EQ(rt.F32(0, 0), 0.875f);
  EXPECT_EQ(rt.F32(1, 0), 0.875f);
  // TEXKILL tests 1.5 - vPos.x, which is 1.5 and 0.5 for the first two pixels but -0.5 and -1.5
  // for these, so they keep the cleared value.
  EXPECT_EQ(rt.F32(2, 0), 0.0f);
  EXPECT_EQ(rt.F32(3, 0), 0.0f);
}

// Offers creation a wrong kind, a short length, no code and unbalanced flow control, each of which
// must be refused, then reads a good program back.
TEST(Shaders, CreationValidatesTheProgram) {
  ShaderProgram* p = nullptr;
  const std::vector<DWORD> ps = {D3DPS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0),
                                 Src(D3DSPR_CONST, 0), D3DPS_END()};
  EXPECT_EQ(CreateShaderProgram(ps.data(), ps.size(), ShaderKind::Vertex, &p), kInvalidCall);
  EXPECT_EQ(p, nullptr);
  // Three tokens are the version, the MOV and its destination; the source and the end token are
  // cut off.
  EXPECT_EQ(CreateShaderProgram(ps.data(), 3, ShaderKind::Pixel, &p), kInvalidCall);  // truncated
  EXPECT_EQ(CreateShaderProgram(nullptr, 0, ShaderKind::Pixel, &p), kInvalidCall);
  // An ENDIF with no IF open before it.
  const std::vector<DWORD> unmatched = {D3DVS_VERSION(2, 0), Op(D3DSIO_ENDIF), D3DVS_END()};
  EXPECT_EQ(CreateShaderProgram(unmatched.data(), unmatched.size(), ShaderKind::Vertex, &p), kInvalidCall);
  // With SIZE_MAX the length says nothing, so creation has to find the end token itself. The size
  // reported must then be the real one, 5 tokens or 20 bytes.
  ASSERT_EQ(CreateShaderProgram(ps.data(), SIZE_MAX, ShaderKind::Pixel, &p), S_OK);
  EXPECT_EQ(ShaderProgramSizeInBytes(p), ps.size() * 4);
  EXPECT_EQ(std::memcmp(ShaderProgramBytecode(p), ps.data(), ps.size() * 4), 0);
  EXPECT_EQ(ShaderProgramVersion(p), DWORD(D3DPS_VERSION(2, 0)));
  DestroyShaderProgram(p);
}

TEST(FixedFunction, TextPathModulatesBlendsAndAlphaTests) {
  // A glyph texture: left texel opaque white, right texel transparent.
  Texture tex(D3DFMT_A8R8G8B8, 2, 1);
  // Both texels are white and differ only in alpha, so whatever separates the two halves of the
  // quad comes from alpha.
  const DWORD texels[2] = {0xFFFFFFFF, 0x00FFFFFF};
  std::memcpy(tex.surface.view.bits, texels, 8);
  Surface rt(D3DFMT_X8R8G8B8, 4, 2);
  rt.Fill(0x000080);
  DrawCall c = MakeCall(rt);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  c.textureStageStates[0][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  c.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
  c.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  c.textureStageStates[0][D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
  c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
  c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
  c.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
  // Alpha is 0xC0 over the left texel and passes; it is 0 over the right one and fails, so the
  // background stays there.
  c.renderStates[D3DRS_ALPHAREF] = 0x08;
  c.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
  const D3DCOLOR yellow = 0xC0FFFF00;  // 75% opaque
  // The quad is 4 pixels wide and u = x / 4, so columns 0 and 1 take the left texel and columns 2
  // and 3 the right one.
  const std::vector<TlTexVertex> quad = {{0, 0, 0, 1, yellow, 0, 0}, {4, 0, 0, 1, yellow, 1, 0},
                                         {4, 2, 0, 1, yellow, 1, 1}, {0, 2, 0, 1, yellow, 0, 1}};
  SetVertices(c, quad, kTlTexFvf);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  // Yellow at 0xC0/255 over dark blue: 255*0.7529 = 192, blue 128*(1-0.7529) = 31.6 -> 32.
  EXPECT_EQ(rt.U32(0, 0) & 0xFFFFFF, 0xC0C020u);
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0xC0C020u);
  EXPECT_EQ(rt.U32(2, 0) & 0xFFFFFF, 0x000080u);
  EXPECT_EQ(rt.U32(3, 1) & 0xFFFFFF, 0x000080u);
}

// Checks that a texture with only a red channel reads as 1 in green and blue, and that texels land
// one to one on pixels.
TEST(FixedFunction, CornerQuadShowsAnR32FTexture) {
  Texture tex(D3DFMT_R32F, 4, 4);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      // Each texel gets its own value, from 0 to 15/16, so a shifted or flipped lookup shows.
      const float v = float(x + 4 * y) / 16.0f;
      std::memcpy(tex.surface.At(x, y), &v, 4);
    }
  Surface rt(D3DFMT_X8R8G8B8, 6, 6);
  rt.Fill(0x404080);
  DrawCall c = MakeCall(rt);
  c.textures[0] = &tex.view;
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  // Ends the chain after stage 0, so the texture colour is the final one.
  c.textureStageStates[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
  struct V {
    float x, y, z, rhw, u, v;
  };
  const std::vector<V> quad = {{0, 0, 0, 1, 0, 0}, {4, 0, 0, 1, 1, 0}, {4, 4, 0, 1, 1, 1}, {0, 4, 0, 1, 0, 1}};
  SetVertices(c, quad, D3DFVF_XYZRHW | D3DFVF_TEX1);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      // At (1, 2) the texel is 9/16, and 0.5625 * 255 = 143.4 rounds to 143, so the pixel is
      // 0x8FFFFF.
      const DWORD red = DWORD(std::lround(float(x + 4 * y) / 16.0f * 255.0f));
      EXPECT_EQ(rt.U32(x, y) & 0xFFFFFF, (red << 16) | 0xFFFF) << x << "," << y;  // (r, 1, 1)
    }
  // The quad's right and bottom edges lie at 4 and are not filled, so this pixel keeps the
  // background.
  EXPECT_EQ(rt.U32(4, 4) & 0xFFFFFF, 0x404080u);
}

TEST(FixedFunction, DirectionalLightAndAmbient) {
  Surface rt(D3DFMT_X8R8G8B8, 2, 2);
  DrawCall c = MakeCall(rt);
  c.renderStates[D3DRS_LIGHTING] = TRUE;
  c.renderStates[D3DRS_AMBIENT] = D3DCOLOR_XRGB(0x20, 0x20, 0x20);
  // The diffuse channels differ, so each colour channel checks its own product.
  c.material.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
  c.material.Ambient = {1, 1, 1, 1};
  c.lightCount = 1;
  c.lights[0].Type = D3DLIGHT_DIRECTIONAL;
  c.lights[0].Diffuse = {1, 1, 1, 1};
  c.lights[0].Direction = {0, 0, 1};  // shining into the screen
  struct V {
    float x, y, z, nx, ny, nz;
  };
  // Facing the viewer at 60 degrees: N.L = 0.5.
  const float s = std::sqrt(3.0f) / 2;
  // s keeps the normal at unit length: 0.75 + 0.25 = 1. The direction to the light is (0, 0, -1),
  // so the dot product is -0.5 * -1 = 0.5.
  const std::vector<V> quad = {{-1, 1, 0.5f, s, 0, -0.5f}, {1, 1, 0.5f, s, 0, -0.5f},
                               {1, -1, 0.5f, s, 0, -0.5f}, {-1, -1, 0.5f, s, 0, -0.5f}};
  SetVertices(c, quad, D3DFVF_XYZ | D3DFVF_NORMAL);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  ASSERT_EQ(Draw(c), S_OK);
  const DWORD p = rt.U32(1, 1);
  const float amb = 0x20 / 255.0f;
  // Red is 32 + 0.25 * 255 = 95.75, which rounds to 96.
  EXPECT_EQ((p >> 16) & 0xFF, DWORD(std::lround((amb + 0.5f * 0.5f) * 255)));
  EXPECT_EQ((p >> 8) & 0xFF, DWORD(std::lround((amb + 0.25f * 0.5f) * 255)));
  EXPECT_EQ(p & 0xFF, DWORD(std::lround((amb + 1.0f * 0.5f) * 255)));
}

}  // namespace

namespace {

// In this model the relative flag alone implies a0.x; no address token follows the source as it
// does in the model 3 test.
TEST(Shaders, Model1AddressRegisterIndexesConstants) {
  // vs_1_1 (no instruction lengths): a0.x = floor(c0.x) = 2; oD0 = c[1 + a0.x] = c3.
  const Program vs({D3DVS_VERSION(1, 1),
                    Op(D3DSIO_DCL), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
                    Op(D3DSIO_MOV), Dst(D3DSPR_ADDR, 0, 0x1), Src(D3DSPR_CONST, 0, Swz(0, 0, 0, 0)),
                    Op(D3DSIO_MOV), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0),
                    Op(D3DSIO_MOV), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_CONST, 1) | D3DVS_ADDRMODE_RELATIVE,
                    D3DVS_END()},
                   ShaderKind::Vertex);
  ASSERT_TRUE(vs.p);
  Surface rt(D3DFMT_X8R8G8B8, 2, 2);
  DrawCall c = MakeCall(rt);
  c.vertexShader = vs.p;
  // 2.7 tells floor from rounding, which would give 3 and point past the last constant. c1 is red,
  // c2 green and c3 blue, so the colour drawn names the register that was read.
  const float k[4][4] = {{2.7f, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  c.vsConstants.f = &k[0][0];
  c.vsConstants.fCount = 4;
  struct P {
    float x, y, z;
  };
  const std::vector<P> v = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
  SetVertices(c, v, D3DFVF_XYZ);
  c.primitiveType = D3DPT_TRIANGLEFAN;
  c.primitiveCount = 2;
  // The test sets no pixel shader, so oD0 reaches the target through stage 0, which passes diffuse
  // on unchanged.
  c.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  c.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
  ASSERT_EQ(Draw(c), S_OK);
  EXPECT_EQ(rt.U32(1, 1) & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
