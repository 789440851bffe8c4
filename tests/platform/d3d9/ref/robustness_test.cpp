// Damaged shader bytecode: whatever the validator lets through must run without crashing or
// hanging; whatever it refuses is refused cleanly.
#include <gtest/gtest.h>

#include <random>

#include "d3d9/shader/bytecode.h"
#include "helpers.h"
#include "tokens.h"

using namespace reftest;
using namespace tokens;

namespace {

// Damages working shader programs and checks that creation either refuses them or yields something
// that can be drawn. Even rounds mutate a copy of the vertex shader and odd rounds the pixel
// shader, one to three edits each. A refused program must leave the output pointer null. An
// accepted one must disassemble, and is then drawn together with the intact shader of the other
// kind.
TEST(Robustness, MutatedShadersAreRefusedOrRunSafely) {
  // Its branch, counted loop and constant read at c2 + a0.x, with a0 taken from the vertex
  // position, give the mutations control flow and indexing to damage.
  const std::vector<DWORD> vs = {
      D3DVS_VERSION(3, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_OUTPUT, 1),
      Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 4, 0, 1, 0,
      Op(D3DSIO_MOVA, 2), Dst(D3DSPR_ADDR, 0, 1), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_LOOP, 2), Src(D3DSPR_LOOP, 0), Src(D3DSPR_CONSTINT, 0),
      Op(D3DSIO_ADD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0),
      Src(D3DSPR_CONST, 2) | D3DSHADER_ADDRMODE_RELATIVE, Src(D3DSPR_ADDR, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_ENDLOOP),
      Op(D3DSIO_IFC, 2, D3DSPC_GT), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 0),
      Op(D3DSIO_RCP, 2), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 0),
      Op(D3DSIO_ENDIF),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_OUTPUT, 1), Src(D3DSPR_TEMP, 1),
      D3DVS_END()};
  // The REP count comes from i1, which the program does not define, so the draw call's integer
  // constants supply it.
  const std::vector<DWORD> ps = {
      D3DPS_VERSION(3, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_REP, 1), Src(D3DSPR_CONSTINT, 1),
      Op(D3DSIO_MAD, 4), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_ENDREP),
      Op(D3DSIO_TEXKILL, 1), Dst(D3DSPR_TEMP, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
      D3DPS_END()};
  Surface rt(D3DFMT_A8R8G8B8, 8, 8);
  Texture tex(D3DFMT_DXT1, 4, 4);
  struct V {
    float x, y, z;
  };
  const std::vector<V> tri = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {0, 1, 0.5f}};
  // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    const bool pixel = round & 1;
    std::vector<DWORD> code = pixel ? ps : vs;
    const int flips = 1 + int(rng() % 3);
    // A truncation can leave only the version token. Stopping there keeps the modulo below from
    // dividing by zero.
    for (int f = 0; f < flips && code.size() > 1; ++f) {
      // Token 0, the version, is never touched: with 5 tokens the index runs from 1 to 4.
      const size_t at = 1 + rng() % (code.size() - 1);
      switch (rng() % 3) {
        case 0: code[at] ^= 1u << (rng() % 32); break;
        case 1: code[at] = rng(); break;
        default: code.resize(at); break;  // truncated
      }
    }
    ShaderProgram* p = nullptr;
    const HRESULT hr = CreateShaderProgram(code.data(), code.size(), pixel ? ShaderKind::Pixel : ShaderKind::Vertex, &p);
    if (hr != S_OK) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ++accepted;
    std::string text;
    EXPECT_TRUE(d3d9::shader::Disassemble(code.data(), code.size(), &text));
    ShaderProgram* other = nullptr;
    ASSERT_EQ(CreateShaderProgram(pixel ? vs.data() : ps.data(), pixel ? vs.size() : ps.size(),
                                  pixel ? ShaderKind::Vertex : ShaderKind::Pixel, &other),
              S_OK);
    DrawCall c = MakeCall(rt);
    c.vertexShader = pixel ? other : p;
    c.pixelShader = pixel ? p : other;
    c.textures[0] = &tex.view;
    // i0 gives the loop 4 passes from 0 in steps of 1; i1 gives the pixel shader's REP 255 passes.
    const int ints[16][4] = {{4, 0, 1, 0}, {255, 0, 0, 0}};
    c.vsConstants.i = &ints[0][0];
    c.psConstants.i = &ints[0][0];
    // The corners run counter-clockwise on screen, which D3DCULL_CCW would drop before any pixel
    // is shaded.
    c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
    SetVertices(c, tri, D3DFVF_XYZ);
    c.primitiveType = D3DPT_TRIANGLELIST;
    c.primitiveCount = 1;
    const HRESULT drawn = Draw(c);
    EXPECT_TRUE(drawn == S_OK || drawn == kInvalidCall);
    DestroyShaderProgram(p);
    DestroyShaderProgram(other);
  }
  EXPECT_GT(accepted, 10);  // the mutations reach execution, not only the validator
}

}  // namespace
