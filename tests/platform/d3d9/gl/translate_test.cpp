// Bytecode the translation cannot express is refused at creation, not at draw time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glsl.h"
#include "tokens.h"

namespace {

using namespace tokens;

// Both tests hand-assemble a token stream, and this turns it into the Program they pass to
// Translate. A failed parse is recorded without stopping the test, so p is returned either way.
d3d9::shader::Program Parse(const std::vector<DWORD>& t) {
  d3d9::shader::Program p;
  EXPECT_TRUE(d3d9::shader::Parse(t.data(), t.size(), &p));
  return p;
}

TEST(Translate, RecordsInputsSamplersConstantsAndDefs) {
  const auto p = Parse({0xFFFF0300,
                        Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 7), Float(1), Float(2), Float(3), Float(4),
                        Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 2), Dst(D3DSPR_INPUT, 3),
                        Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_CUBE), Dst(D3DSPR_SAMPLER, 5),
                        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 3), Src(D3DSPR_SAMPLER, 5),
                        Op(D3DSIO_MUL, 3), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 9),
                        0x0000FFFF});
  d3d9::gl::Translated t;
  std::string error;
  ASSERT_TRUE(d3d9::gl::Translate(p, &t, &error)) << error;
  EXPECT_EQ(t.samplerMask, 1u << 5);
  // D3DSTT_CUBE carries its type from bit 27 upward, so the 3 expected here is that token shifted
  // down to a small number.
  EXPECT_EQ(t.samplerType[5], 3u);
  // The highest float constant named is c9, so the expected value is 9 + 1 = 10, although only c7
  // and c9 appear.
  EXPECT_EQ(t.constFUsed, 10u);
  ASSERT_EQ(t.defF.size(), 1u);
  EXPECT_EQ(t.defF[0].index, 7u);
  EXPECT_FLOAT_EQ(t.defF[0].v[3], 4.0f);
  EXPECT_NE(t.source.find("samplerCube ps5"), std::string::npos);
  EXPECT_NE(t.source.find("v[3] = gt_[2]"), std::string::npos);  // ps_3_0 TEXCOORD2 reads slot t2
}

TEST(Translate, RefusesBumpMapping) {
  // Shader model 1 instruction tokens carry no length field, which is why Op takes no count here,
  // unlike the 3.0 stream above.
  const auto p = Parse({0xFFFF0101,
                        Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0),
                        Op(D3DSIO_TEXBEM), Dst(D3DSPR_TEXTURE, 1), Src(D3DSPR_TEXTURE, 0),
                        Op(D3DSIO_MOV), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 1),
                        0x0000FFFF});
  d3d9::gl::Translated t;
  std::string error;
  EXPECT_FALSE(d3d9::gl::Translate(p, &t, &error));
  // A refusal has to come with a reason.
  EXPECT_FALSE(error.empty());
}

}  // namespace
