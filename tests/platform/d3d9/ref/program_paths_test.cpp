// Straight-line pixel programs run from a pre-resolved list; the same instructions behind a
// branch run through the full interpreter. Both must give the same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "helpers.h"
#include "tokens.h"

using namespace reftest;
using namespace tokens;

namespace {

// Source modifiers for the operand tokens. The combined one takes the absolute value first and
// then negates, so both 2 and -2 become -2.
constexpr DWORD kNeg = D3DSPSM_NEG, kAbs = D3DSPSM_ABS, kAbsNeg = D3DSPSM_ABSNEG;
// Destination modifier that clamps a result to 0..1 before it is written.
constexpr DWORD kSat = D3DSPDM_SATURATE;

// Every arithmetic form the list covers: modifiers, swizzles, masks, saturation, both texture
// formats the scene samples, constants set, defined and left unset, and all four colour outputs.
std::vector<DWORD> Program(bool withBranch) {
  // The version is 2.1 because 2.0 has no branches, and both variants carry it so that they differ
  // in the branch alone. The number given to Op is how many parameter tokens follow and must match
  // them. Register r4 is filled one component at a time (masks 1, 2, 4, 8) by the two dot
  // products, the reciprocal and the reciprocal square root. The later registers build on it, and
  // each temporary feeds some colour output, so a wrong intermediate can show up in a compared
  // target. Constant c31 is the one left unset.
  std::vector<DWORD> p = {
      D3DPS_VERSION(2, 1),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 1),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 1),
      Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 1), Float(0.5f), Float(-2.0f), Float(0.25f), Float(3.0f),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3, 1), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEXTURE, 1), Src(D3DSPR_SAMPLER, 1),  // texldp
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 2), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)), Src(D3DSPR_TEXTURE, 0, Swz(1, 0, 2, 3), kNeg),
      // The destination is also a swizzled source: every source component is read first.
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 2, 0x3), Src(D3DSPR_TEMP, 2, Swz(1, 0, 2, 3)), Src(D3DSPR_CONST, 0),
      Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 3, 0x3, kSat), Src(D3DSPR_TEMP, 2), Src(D3DSPR_CONST, 0),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEMP, 3, 0xC), Src(D3DSPR_TEXTURE, 1), Src(D3DSPR_CONST, 1, Swz(3, 2, 1, 0)), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_DP3, 3), Dst(D3DSPR_TEMP, 4, 0x1), Src(D3DSPR_TEMP, 3), Src(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_DP4, 3), Dst(D3DSPR_TEMP, 4, 0x2), Src(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 3, 0xE4, kAbsNeg),
      Op(D3DSIO_RCP, 2), Dst(D3DSPR_TEMP, 4, 0x4), Src(D3DSPR_TEMP, 2, Swz(0, 0, 0, 0)),
      Op(D3DSIO_RSQ, 2), Dst(D3DSPR_TEMP, 4, 0x8), Src(D3DSPR_TEMP, 3, Swz(2, 2, 2, 2)),
      Op(D3DSIO_MIN, 3), Dst(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 4), Src(D3DSPR_TEMP, 1),
      Op(D3DSIO_MAX, 3), Dst(D3DSPR_TEMP, 6), Src(D3DSPR_TEMP, 4), Src(D3DSPR_TEMP, 0, 0xE4, kAbs),
      Op(D3DSIO_SLT, 3), Dst(D3DSPR_TEMP, 7), Src(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 6),
      Op(D3DSIO_SGE, 3), Dst(D3DSPR_TEMP, 8), Src(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 2),
      Op(D3DSIO_CMP, 4), Dst(D3DSPR_TEMP, 9), Src(D3DSPR_TEMP, 2), Src(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 6),
      Op(D3DSIO_LRP, 4), Dst(D3DSPR_TEMP, 10), Src(D3DSPR_TEMP, 3, Swz(0, 0, 0, 0)), Src(D3DSPR_TEMP, 4), Src(D3DSPR_TEMP, 1),
      Op(D3DSIO_FRC, 2), Dst(D3DSPR_TEMP, 11), Src(D3DSPR_TEMP, 4),
      Op(D3DSIO_ABS, 2), Dst(D3DSPR_TEMP, 11, 0x3), Src(D3DSPR_TEMP, 2),
      Op(D3DSIO_DP2ADD, 4), Dst(D3DSPR_TEMP, 12), Src(D3DSPR_TEMP, 3), Src(D3DSPR_TEMP, 4), Src(D3DSPR_CONST, 31, Swz(1, 1, 1, 1)),
      Op(D3DSIO_SUB, 3), Dst(D3DSPR_TEMP, 13), Src(D3DSPR_TEMP, 9), Src(D3DSPR_TEMP, 10),
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 14), Src(D3DSPR_TEMP, 7), Src(D3DSPR_TEMP, 8),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 13),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 1), Src(D3DSPR_TEMP, 11),
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_COLOROUT, 2, 0xF, kSat), Src(D3DSPR_TEMP, 12), Src(D3DSPR_TEMP, 14),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 3), Src(D3DSPR_TEMP, 6),
  };
  if (withBranch) {
    // b0 is FALSE: nothing runs inside, but the program is no longer straight.
    p.push_back(Op(D3DSIO_IF, 1));
    p.push_back(Src(D3DSPR_CONSTBOOL, 0));
    // The skipped body overwrites the first output with c0, so taking the branch by mistake would
    // change that target and fail the comparison.
    p.push_back(Op(D3DSIO_MOV, 2));
    p.push_back(Dst(D3DSPR_COLOROUT, 0));
    p.push_back(Src(D3DSPR_CONST, 0));
    p.push_back(Op(D3DSIO_ENDIF));
  }
  // The end token comes last in both variants, so the optional branch has to be appended before
  // it.
  p.push_back(D3DPS_END());
  return p;
}

// The member order must follow the vertex format the tests pass, XYZRHW, DIFFUSE and TEX2: 16
// bytes of position, 4 of colour and two pairs of floats, 36 bytes in total. Tests whose program
// reads one coordinate set leave the second at zero.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};

// One register of four floats. The draw call keeps a pointer to it, which the static lifetime
// keeps valid. Constant c1 is not here because the program defines it itself.
const float kConstants[1][4] = {{1.5f, -0.75f, 0.125f, 2.0f}};

// The program of Program() with its constant c0 and its two textures (s0 depth, s1 colour).
void BindProgram(DrawCall& c, ShaderProgram* ps, const Texture& depth, const Texture& colour) {
  // The call stores addresses, not copies, of the program, the constants and the texture views, so
  // these must outlive the draws made with it.
  c.pixelShader = ps;
  c.psConstants.f = &kConstants[0][0];
  c.psConstants.fCount = 1;
  c.textures[0] = &depth.view;
  c.textures[1] = &colour.view;
}

// Renders the same triangle with the straight program and with the branching one, copies the four
// targets after each pass, and compares the copies target by target.
TEST(ProgramPaths, StraightListAndInterpreterAgreeBitForBit) {
  Texture depth(D3DFMT_R32F, 8, 8);
  Texture colour(D3DFMT_A8R8G8B8, 8, 8);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // The values run from -0.3 to about 1.13, so negative inputs and inputs above 1 reach the
      // arithmetic. Texel (2, 1) gives 13 % 11 = 2, and 2 / 7 - 0.3 is about -0.014.
      const float v = float((x * 5 + y * 3) % 11) / 7.0f - 0.3f;
      std::memcpy(depth.surface.At(x, y), &v, 4);
      // Neighbouring texels differ in several channels, so linear filtering has something to mix.
      // Texel (3, 1) gives 0x40000000 + 2 * 0x00302010 + 0x0F = 0x4060402F. For larger x ^ y the
      // red part carries into alpha, which does no harm because just the bit pattern matters.
      const DWORD c = 0x10000000u * ((x + y) & 15) + 0x00302010u * (x ^ y) + 0x0000000Fu * y;
      std::memcpy(colour.surface.At(x, y), &c, 4);
    }
  // The corners lie outside the 16 by 16 targets, so edges cross them and some pixels stay
  // uncovered. The unequal rhw values make the interpolation perspective-correct rather than
  // linear, and coordinates below 0 and above 1 bring the address modes into play.
  const std::vector<Vertex> tri = {{-1, -1, 0.2f, 1.0f, 0x80FF4020, -0.7f, 1.3f, 0.1f, -0.4f},
                                   {17, 2, 0.5f, 0.5f, 0x2040FF80, 1.6f, -0.2f, 2.2f, 0.9f},
                                   {3, 18, 0.9f, 0.25f, 0xFF108040, 0.4f, 0.6f, -1.1f, 1.7f}};
  // Index 0 holds the straight variant and index 1 the branching one, each with one byte vector
  // per render target.
  std::vector<std::vector<BYTE>> results[2];
  for (int variant = 0; variant < 2; ++variant) {
    ShaderProgram* ps = nullptr;
    const std::vector<DWORD> code = Program(variant == 1);
    ASSERT_EQ(CreateShaderProgram(code.data(), code.size(), ShaderKind::Pixel, &ps), S_OK) << variant;
    // The three float targets keep the outputs at full precision, so a difference in the last bit
    // is visible. The 8-bit one takes the third output, which the program saturates.
    Surface rt0(D3DFMT_A32B32G32R32F, 16, 16), rt1(D3DFMT_A32B32G32R32F, 16, 16), rt2(D3DFMT_A8R8G8B8, 16, 16),
        rt3(D3DFMT_A32B32G32R32F, 16, 16);
    DrawCall c = MakeCall(rt0);
    c.renderTargets[1] = rt1.view;
    c.renderTargets[2] = rt2.view;
    c.renderTargets[3] = rt3.view;
    BindProgram(c, ps, depth, colour);
    // The two samplers are set up differently so that one draw covers more than one path: s1
    // filters linearly and mirrors u, where 1.25 reads the same place as 0.75, while s0 clamps v.
    c.samplerStates[1][D3DSAMP_MINFILTER] = D3DTEXF_LINEAR;
    c.samplerStates[1][D3DSAMP_MAGFILTER] = D3DTEXF_LINEAR;
    c.samplerStates[1][D3DSAMP_ADDRESSU] = D3DTADDRESS_MIRROR;
    c.samplerStates[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
    SetVertices(c, tri, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    c.primitiveCount = 1;
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    ASSERT_EQ(Draw(c), S_OK);
    for (const Surface* s : {&rt0, &rt1, &rt2, &rt3}) {
      const BYTE* b = static_cast<const BYTE*>(s->view.bits);
      // The bytes are copied because the surfaces free their storage at the end of this iteration.
      // Whole rows are taken, pitch times height, including any padding.
      results[variant].emplace_back(b, b + size_t(s->view.pitch) * s->view.height);
    }
    DestroyShaderProgram(ps);
  }
  // Comparing bytes is stricter than comparing floats: it tells -0 from +0, and it lets a NaN with
  // the same bits match, which a float comparison would reject.
  for (size_t t = 0; t < 4; ++t) EXPECT_TRUE(results[0][t] == results[1][t]) << "render target " << t;
  // The draw did something: the first target is not left cleared.
  EXPECT_NE(results[0][0], std::vector<BYTE>(results[0][0].size(), 0));
}

// On a single target of a format that keeps only some of the colour's components, the list
// computes only those (and what feeds them); what is stored must not change.
TEST(ProgramPaths, SingleTargetsKeepingSomeComponentsStoreWhatTheInterpreterStores) {
  Texture depth(D3DFMT_R32F, 8, 8);
  Texture colour(D3DFMT_A8R8G8B8, 8, 8);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // The values run from 0 to 12 / 9, about 1.33, with none negative. Texel (2, 1) gives 11 /
      // 9.
      const float v = float((x * 3 + y * 5) % 13) / 9.0f;
      std::memcpy(depth.surface.At(x, y), &v, 4);
      // The factor is at most 31, so the largest channel is 31 * 4 = 124 and no channel carries
      // into the next. Texel (1, 2) has factor 9 and gives 0x09121B24.
      const DWORD c = 0x01020304u * ((x * 7 + y) & 31);
      std::memcpy(colour.surface.At(x, y), &c, 4);
    }
  const std::vector<Vertex> tri = {{-1, -1, 0.2f, 1.0f, 0x80FF4020, 0.1f, 0.9f, 0.3f, 0.2f},
                                   {17, 2, 0.5f, 0.5f, 0x2040FF80, 0.8f, 0.1f, 0.7f, 0.9f},
                                   {3, 18, 0.9f, 0.25f, 0xFF108040, 0.4f, 0.6f, 0.2f, 0.6f}};
  // R32F keeps red alone, X8R8G8B8 drops alpha, and A8R8G8B8 keeps the four components, as the
  // case where nothing can be left out of the first output.
  for (D3DFORMAT format : {D3DFMT_R32F, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
    std::vector<BYTE> results[2];
    for (int variant = 0; variant < 2; ++variant) {
      ShaderProgram* ps = nullptr;
      const std::vector<DWORD> code = Program(variant == 1);
      ASSERT_EQ(CreateShaderProgram(code.data(), code.size(), ShaderKind::Pixel, &ps), S_OK);
      Surface rt(format, 16, 16), ds(D3DFMT_D16, 16, 16);
      // All bits set is the farthest D16 depth, so the triangle is in front of what the buffer
      // holds.
      std::memset(ds.view.bits, 0xFF, size_t(ds.view.pitch) * ds.view.height);
      DrawCall c = MakeCall(rt, &ds);
      BindProgram(c, ps, depth, colour);
      SetVertices(c, tri, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
      c.primitiveCount = 1;
      c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
      ASSERT_EQ(Draw(c), S_OK);
      const BYTE* b = static_cast<const BYTE*>(rt.view.bits);
      results[variant].assign(b, b + size_t(rt.view.pitch) * rt.view.height);
      DestroyShaderProgram(ps);
    }
    EXPECT_TRUE(results[0] == results[1]) << "format " << format;
    // Agreement alone would also hold if both variants had stored nothing but zeros.
    EXPECT_NE(results[0], std::vector<BYTE>(results[0].size(), 0)) << "format " << format;
  }
}

}  // namespace

namespace {

// The quads of many small triangles are shaded together, across triangles: one draw of them all
// must give the bytes of one draw per triangle, where they overlap too (written in order, the
// depth test seeing every earlier triangle), whether the program's result is stored directly or
// blended, flat or smooth, on one thread or several.
TEST(ProgramPaths, SmallTrianglesShadedTogetherMatchOneDrawEach) {
  // Multiplies the vertex colour by 1 / v and saturates. The vertices below have v between 1 and
  // 2, so there the factor lies between 0.5 and 1 and the division never meets zero.
  const std::vector<DWORD> code = {
      D3DPS_VERSION(2, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_RCP, 2), Dst(D3DSPR_TEMP, 0, 0x1), Src(D3DSPR_TEXTURE, 0, Swz(1, 1, 1, 1)),
      Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_INPUT, 0), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0, 0xF, kSat), Src(D3DSPR_TEMP, 1),
      D3DPS_END(),
  };
  ShaderProgram* ps = nullptr;
  ASSERT_EQ(CreateShaderProgram(code.data(), code.size(), ShaderKind::Pixel, &ps), S_OK);
  std::vector<Vertex> tris;
  // A fixed seed makes the scene repeatable. The unsigned multiplication wraps by definition, and
  // the low 8 bits are dropped because they are the least random ones of such a generator. A call
  // with 4 yields 0 to 3.
  unsigned seed = 777;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % unsigned(n));
  };
  for (int i = 0; i < 400; ++i) {
    // Positions fall on quarter pixels, which varies the coverage of such small shapes. The
    // largest x is 69.75 + 6 = 75.75 and the largest y 49.75 + 6 = 55.75, so the triangles stay
    // inside the 80 by 60 target.
    const float x = float(next(70)) + 0.25f * float(next(4)), y = float(next(50)) + 0.25f * float(next(4));
    const float z = 0.05f + 0.002f * float(next(400));
    // Alpha runs from 0x40 to 0xFF, so the blended case mostly mixes with what lies underneath,
    // and the order of writing shows in the result.
    const D3DCOLOR c = D3DCOLOR_ARGB(0x40 + next(0xC0), next(256), next(256), next(256));
    const float s = 1.0f + float(next(6));
    tris.push_back({x, y, z, 1.0f, c, 0.0f, 1.0f + 0.01f * float(next(50)), 0, 0});
    // The exclusive or inverts red and blue here, and green at the third corner, so the colour
    // varies across the triangle and flat shading differs from smooth. For example, 0x80102030
    // becomes 0x80EF20CF, with alpha unchanged.
    tris.push_back({x + s, y + 0.5f, z + 0.01f, 0.5f, c ^ 0x00FF00FFu, 0.0f, 2.0f, 0, 0});
    tris.push_back({x + 0.5f, y + s, z + 0.02f, 0.8f, c ^ 0x0000FF00u, 0.0f, 1.5f, 0, 0});
  }
  struct Case {
    const char* name;
    bool blend, flat;
  };
  for (const Case& k : {Case{"stored", false, false}, Case{"blended", true, false}, Case{"flat", false, true}}) {
    // Draws the scene into fresh surfaces with the given thread count, either as one call or as
    // one call per triangle, and returns the colour bytes followed by the depth bytes.
    auto render = [&](UINT threads, bool oneDrawEach) {
      SetWorkerThreads(threads);
      Surface rt(D3DFMT_A8R8G8B8, 80, 60), ds(D3DFMT_D16, 80, 60);
      rt.Fill(0xFF204060);
      std::memset(ds.view.bits, 0xFF, size_t(ds.view.pitch) * ds.view.height);
      DrawCall c = MakeCall(rt, &ds);
      c.pixelShader = ps;
      c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
      // Equal depths pass, so where two triangles tie the later one wins, which again makes the
      // result depend on order.
      c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
      if (k.flat) c.renderStates[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
      if (k.blend) {
        c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
        c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
        c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
      }
      SetVertices(c, tris, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
      c.primitiveType = D3DPT_TRIANGLELIST;
      if (oneDrawEach) {
        c.primitiveCount = 1;
        for (UINT t = 0; t < tris.size() / 3; ++t) {
          // Moves along the same vertex data: triangle 2 starts at vertex 6 and uses 6 to 8.
          c.startVertex = 3 * t;
          // A fatal assertion returns without a value, which this lambda cannot do because it
          // returns the bytes, so the non-fatal check is used.
          EXPECT_EQ(Draw(c), S_OK);
        }
      } else {
        c.primitiveCount = UINT(tris.size() / 3);
        EXPECT_EQ(Draw(c), S_OK);
      }
      std::vector<BYTE> out(static_cast<const BYTE*>(rt.view.bits),
                            static_cast<const BYTE*>(rt.view.bits) + size_t(rt.view.pitch) * rt.view.height);
      // Appending the depth lets one comparison cover both buffers.
      out.insert(out.end(), static_cast<const BYTE*>(ds.view.bits),
                 static_cast<const BYTE*>(ds.view.bits) + size_t(ds.view.pitch) * ds.view.height);
      return out;
    };
    // The reference is one thread and one draw per triangle, where the order of writing is given
    // by the calls themselves.
    const std::vector<BYTE> each = render(1, true);
    EXPECT_TRUE(render(1, false) == each) << k.name;
    EXPECT_TRUE(render(4, false) == each) << k.name;
    EXPECT_TRUE(render(0, false) == each) << k.name;
  }
  // The thread count outlives the test, so it is put back for those that follow. The program was
  // shared by the renders above and can go after the last of them.
  SetWorkerThreads(0);
  DestroyShaderProgram(ps);
}

}  // namespace

namespace {

// A depth pass's program (one interpolated component over another) into an R32F target behind a
// D16 LESSEQUAL test is drawn without the batch: its colour and depth must be what the
// interpreter gives, for both orders of the product, with a depth bias, for large triangles and
// small ones overlapping in depth, at the targets' odd right edge and on the workers' tiles.
TEST(ProgramPaths, QuotientProgramsIntoR32FMatchTheInterpreter) {
  // Builds u / v as a reciprocal and a product, copied to all the output's components. The first
  // flag swaps the operands of the product, giving another token sequence for the same quotient;
  // the second adds the branch that is never entered.
  auto program = [](bool reciprocalFirst, bool withBranch) {
    std::vector<DWORD> p = {
        D3DPS_VERSION(2, 1),
        Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
        Op(D3DSIO_RCP, 2), Dst(D3DSPR_TEMP, 0, 0x1), Src(D3DSPR_TEXTURE, 0, Swz(1, 1, 1, 1)),
    };
    if (reciprocalFirst)
      p.insert(p.end(), {Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)),
                         Src(D3DSPR_TEXTURE, 0, Swz(0, 0, 0, 0))});
    else
      p.insert(p.end(), {Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEXTURE, 0, Swz(0, 0, 0, 0)),
                         Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0))});
    p.insert(p.end(), {Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 1)});
    if (withBranch)
      p.insert(p.end(), {Op(D3DSIO_IF, 1), Src(D3DSPR_CONSTBOOL, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0),
                         Src(D3DSPR_CONST, 0), Op(D3DSIO_ENDIF)});
    p.push_back(D3DPS_END());
    return p;
  };
  std::vector<Vertex> tris = {
      // Two large triangles over the whole target, at slants and depths that cross.
      {-3, -2, 0.9f, 0.3f, 0, 0.8f, 1.7f, 0, 0}, {140, 4, 0.1f, 1.0f, 0, -0.4f, 0.6f, 0, 0},
      {6, 120, 0.5f, 0.6f, 0, 0.2f, 3.1f, 0, 0},  {131, -5, 0.2f, 0.9f, 0, 1.3f, 0.9f, 0, 0},
      {129, 98, 0.95f, 0.2f, 0, -0.7f, 2.2f, 0, 0}, {-9, 77, 0.3f, 0.5f, 0, 0.4f, 0.7f, 0, 0},
  };
  unsigned seed = 4242;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % unsigned(n));
  };
  for (int i = 0; i < 300; ++i) {
    // Positions fall on eighths of a pixel. A start of up to 133.875 plus a size of up to 9
    // reaches 142.875, so some triangles cross the right edge of the 135-pixel target, and others
    // the bottom one.
    const float x = float(next(134)) + 0.125f * float(next(8)), y = float(next(94)) + 0.125f * float(next(8));
    // The start depth lies between 0.02 and 0.9675. With the corner offsets of +0.01 and -0.015
    // and the larger bias of 0.01, the corners stay inside 0..1.
    const float z = 0.02f + 0.0025f * float(next(380)), s = 1.0f + float(next(9));
    // The divisor v starts at 0.3 and grows at the other corners, so it is positive at each
    // vertex, while u takes both signs.
    const float u = 0.01f * float(next(200)) - 1.0f, v = 0.3f + 0.01f * float(next(300));
    tris.push_back({x, y, z, 1.0f, 0, u, v, 0, 0});
    tris.push_back({x + s, y + 0.375f, z + 0.01f, 0.5f, 0, u + 0.3f, v * 1.5f, 0, 0});
    tris.push_back({x + 0.625f, y + s, z - 0.015f, 0.75f, 0, -u, v + 0.2f, 0, 0});
  }
  for (bool reciprocalFirst : {false, true}) {
    for (float bias : {0.0f, 0.01f}) {
      std::vector<BYTE> results[2];
      for (int variant = 0; variant < 2; ++variant) {
        ShaderProgram* ps = nullptr;
        const std::vector<DWORD> code = program(reciprocalFirst, variant == 1);
        ASSERT_EQ(CreateShaderProgram(code.data(), code.size(), ShaderKind::Pixel, &ps), S_OK);
        // One thread must come first: its bytes are stored as the variant's result, and the second
        // pass is compared with them.
        for (UINT threads : {1u, 0u}) {
          SetWorkerThreads(threads);
          Surface rt(D3DFMT_R32F, 135, 95), ds(D3DFMT_D16, 135, 95);
          std::memset(rt.view.bits, 0, size_t(rt.view.pitch) * rt.view.height);
          std::memset(ds.view.bits, 0xFF, size_t(ds.view.pitch) * ds.view.height);
          DrawCall c = MakeCall(rt, &ds);
          c.pixelShader = ps;
          c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
          c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
          DWORD b;
          // Render states are DWORDs, so the float's bits are passed unchanged: 0.01f travels as
          // 0x3C23D70A. Converting the value instead would give 0.
          std::memcpy(&b, &bias, 4);
          c.renderStates[D3DRS_DEPTHBIAS] = b;
          SetVertices(c, tris, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
          c.primitiveType = D3DPT_TRIANGLELIST;
          c.primitiveCount = UINT(tris.size() / 3);
          ASSERT_EQ(Draw(c), S_OK);
          std::vector<BYTE> out(static_cast<const BYTE*>(rt.view.bits),
                                static_cast<const BYTE*>(rt.view.bits) + size_t(rt.view.pitch) * rt.view.height);
          out.insert(out.end(), static_cast<const BYTE*>(ds.view.bits),
                     static_cast<const BYTE*>(ds.view.bits) + size_t(ds.view.pitch) * ds.view.height);
          if (threads == 1) results[variant] = out;
          else EXPECT_TRUE(out == results[variant]) << "threads, variant " << variant;
        }
        DestroyShaderProgram(ps);
      }
      // Each variant's other thread setting was already compared with its stored result, so this
      // one comparison ties the four renders together.
      EXPECT_TRUE(results[0] == results[1]) << "reciprocal first " << reciprocalFirst << ", bias " << bias;
      EXPECT_NE(results[0], std::vector<BYTE>(results[0].size(), 0));
    }
  }
  SetWorkerThreads(0);
}

}  // namespace

namespace {

// A filter's taps (texture reads of one sampler around one coordinate, each offset by a constant)
// of a clamped, point-sampled R32F texture are read together: what the program leaves in the
// taps' registers, the offset coordinate included, must be what the interpreter gives, through
// coordinates beyond the texture's edges, into a float target and a target keeping red, green
// and blue.
TEST(ProgramPaths, FilterTapsOfAnR32FTextureMatchTheInterpreter) {
  auto program = [](bool withBranch) {
    // Constant c0.w is 1, so the first multiplication copies the coordinate into r1. On the
    // 16-texel map, c1 offsets the first tap by (-1, +1) texels and the second by (+2, -0.5). The
    // swizzled tap ends at u - 0.25, v + 0.5: from (0.5, 0.25), r4 is (0.75, 0.25) and is read
    // swapped, as (0.25, 0.75). The centre tap overwrites r2.x but leaves v - 1/32 in r2.y, which
    // the MAD then uses, so a lost offset coordinate shows in the output.
    std::vector<DWORD> p = {
        D3DPS_VERSION(2, 1),
        Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0),
        Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
        Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 1), Float(-0.0625f), Float(0.0625f), Float(0.125f), Float(-0.03125f),
        Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_CONST, 0, Swz(3, 3, 3, 3)),
        Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 2, 0x3), Src(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 1),
        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 3, 0x1), Src(D3DSPR_TEMP, 2), Src(D3DSPR_SAMPLER, 0),
        Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 2, 0x3), Src(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 1, Swz(2, 3, 0, 1)),
        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 3, 0x2), Src(D3DSPR_TEMP, 2), Src(D3DSPR_SAMPLER, 0),
        // Swizzled coordinates: u from y, v from x.
        Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 4, 0x3), Src(D3DSPR_TEMP, 1, Swz(1, 0, 2, 3)), Src(D3DSPR_CONST, 0),
        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 4, Swz(1, 0, 2, 3)), Src(D3DSPR_SAMPLER, 0),
        // The centre, into the offset coordinate's register.
        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 2, 0x1), Src(D3DSPR_TEMP, 1), Src(D3DSPR_SAMPLER, 0),
        Op(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 6, 0x3), Src(D3DSPR_TEMP, 3), Src(D3DSPR_TEMP, 2),
        Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEMP, 6, 0xC), Src(D3DSPR_TEMP, 5), Src(D3DSPR_TEMP, 2, Swz(1, 1, 1, 1)),
        Src(D3DSPR_TEMP, 4, Swz(0, 0, 1, 1)),
        Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 6),
    };
    if (withBranch)
      p.insert(p.end(), {Op(D3DSIO_IF, 1), Src(D3DSPR_CONSTBOOL, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0),
                         Src(D3DSPR_CONST, 0), Op(D3DSIO_ENDIF)});
    p.push_back(D3DPS_END());
    return p;
  };
  Texture map(D3DFMT_R32F, 16, 16);
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) {
      // Values are sixteenths from 0 to 1. Neither 7 nor 11 shares a factor with 17, so the 16
      // texels of a row or column all differ, and a tap that is off along one of them reads
      // another value. Texel (2, 1) gives 25 % 17 = 8, which is 0.5.
      const float v = float((x * 7 + y * 11) % 17) / 16.0f;
      std::memcpy(map.surface.At(x, y), &v, 4);
    }
  const float constants[1][4] = {{0.5f, -0.25f, 0.75f, 1.0f}};
  const std::vector<Vertex> tri = {{-2, -1, 0.2f, 1.0f, 0, -0.3f, 1.4f, 0, 0},
                                   {70, 3, 0.5f, 0.4f, 0, 1.3f, -0.2f, 0, 0},
                                   {5, 66, 0.9f, 0.7f, 0, 0.45f, 0.55f, 0, 0}};
  for (D3DFORMAT format : {D3DFMT_A32B32G32R32F, D3DFMT_X8R8G8B8}) {
    std::vector<BYTE> results[2];
    for (int variant = 0; variant < 2; ++variant) {
      ShaderProgram* ps = nullptr;
      const std::vector<DWORD> code = program(variant == 1);
      ASSERT_EQ(CreateShaderProgram(code.data(), code.size(), ShaderKind::Pixel, &ps), S_OK);
      Surface rt(format, 64, 64), ds(D3DFMT_D16, 64, 64);
      // Pixels the triangle does not cover stay zero in both variants, and the last check of the
      // loop can tell that something was drawn.
      std::memset(rt.view.bits, 0, size_t(rt.view.pitch) * rt.view.height);
      std::memset(ds.view.bits, 0xFF, size_t(ds.view.pitch) * ds.view.height);
      DrawCall c = MakeCall(rt, &ds);
      c.pixelShader = ps;
      c.psConstants.f = &constants[0][0];
      c.psConstants.fCount = 1;
      c.textures[0] = &map.view;
      // With clamping, a coordinate of -0.3 reads the first column and 1.3 the last. Offsets push
      // taps near the border over it as well.
      c.samplerStates[0][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
      c.samplerStates[0][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;
      c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
      SetVertices(c, tri, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
      c.primitiveCount = 1;
      ASSERT_EQ(Draw(c), S_OK);
      const BYTE* b = static_cast<const BYTE*>(rt.view.bits);
      results[variant].assign(b, b + size_t(rt.view.pitch) * rt.view.height);
      DestroyShaderProgram(ps);
    }
    EXPECT_TRUE(results[0] == results[1]) << "format " << format;
    EXPECT_NE(results[0], std::vector<BYTE>(results[0].size(), 0)) << "format " << format;
  }
}

}  // namespace
