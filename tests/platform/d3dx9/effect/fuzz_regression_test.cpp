// Inputs the fuzzers once broke the compiler and the assembler with (the first of each table
// as found, the rest their neighbours): each must now fail with a code and a message naming
// where, never crash or hand out bytecode the devices reject.
#include <gtest/gtest.h>

#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9effect.h"
#include "state_device.h"

namespace {

// Source text goes through the D3DX assembler, effect and shader compiler entry points, and the
// outcome is checked by result code, message and bytecode. The two regression suites share the
// Case table type and expect E_FAIL with a located message, while the matrix suite expects S_OK
// and valid bytecode. Text turns an error buffer into a string and releases it, so a buffer must
// not be used after that call; a null buffer gives an empty string. ExpectValid only reads its
// buffer, which the caller still has to release.
std::string Text(ID3DXBuffer* b) {
  if (!b) return "";
  std::string s(static_cast<const char*>(b->GetBufferPointer()));
  b->Release();
  return s;
}

struct Case {
  // Owned text rather than a pointer, since one input is put together at run time from 20000
  // parentheses.
  std::string input;
  const char* where;  // "(line,col)" the message must name
  const char* what;   // part of the message
};

// Bytecode handed out must pass the validator the devices use.
void ExpectValid(ID3DXBuffer* code) {
  std::string why;
  // The buffer size is in bytes and the validator takes a count of DWORDs, hence the division by
  // 4. The check does not stop the test, so callers still reach their Release.
  EXPECT_TRUE(d3d9::shader::Validate(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4,
                                     nullptr, &why))
      << why;
}

class AssemblerRegression : public testing::TestWithParam<Case> {};

// The message is taken first so that every later check can print it. The checks on code and text
// do not stop the test, so one run shows all that is wrong with an input.
TEST_P(AssemblerRegression, FailsWithWhere) {
  std::string text = GetParam().input;
  ASSERT_FALSE(text.empty());
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
  std::string msg = Text(errors);
  // Looked at before the result code and whatever that code is: a buffer handed out must hold
  // valid bytecode and be released, even if the call should have failed.
  if (code) {
    ExpectValid(code);
    code->Release();
  }
  EXPECT_EQ(hr, E_FAIL) << msg;
  EXPECT_NE(msg.find(GetParam().where), std::string::npos) << msg;
  EXPECT_NE(msg.find(GetParam().what), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(
    Fuzz, AssemblerRegression,
    testing::Values(Case{"ps_3_0\ndcl_texcoord0 v0.xy\nmov r1, -r1\nendif\nmov o90, r1\n", "(4,1)", "endif"},
                    Case{"ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s0\nmov r1, c1\nloop  oC5, r1\n", "(5,7)", "oC5"},
                    Case{"ps_3_0\ndcl_texcoord0 t0", "(2,15)", "t0"},
                    Case{"ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s302\n", "(3,8)", "s302"},
                    Case{"ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, r1, -r0.x\nadd r0, r0, r1\nmov oC0 ,r0\n", "(4,15)", "sampler"},
                    Case{"vs_3_0\nloop aL, c0\nendloop\n", "(2,10)", "i#"},
                    Case{"vs_3_0\nloop r0, i0\nendloop\n", "(2,6)", "aL"},
                    Case{"vs_3_0\nrep i0\nendloop\n", "(3,1)", "'endloop' without a matching 'loop'"},
                    Case{"ps_3_0\nif b0\nmov oC0, c0\n", "(2,1)", "'if' without 'endif'"},
                    Case{"ps_3_0\nelse\nendif\n", "(2,1)", "'else' without"},
                    Case{"ps_3_0\nbreak\n", "(2,1)", "outside a loop"},
                    Case{"ps_2_0\ndef r0, 1, 2, 3, 4\n", "(2,5)", "def cannot define 'r0'"},
                    Case{"ps_2_0\ndcl_2d v0\n", "(2,8)", "s#"},
                    Case{"ps_2_0\ndcl s0\n", "(2,5)", "dcl_2d"},
                    Case{"ps_2_0\ndcl_2d s0\ntexld r0, s0, s0\n", "(3,11)", "cannot be used as a value"},
                    Case{"ps_3_0\ndefi i0, 3, 07777777777777777777777, 1, 0\n", "(2,13)", "out of the integer range"},
                    Case{"vs_2_0\n#if " + std::string(20000, '(') + "1\n#endif\n", "(2,2)", "invalid #if expression"},
                    Case{"ps_2_0\nmov c0, r0\n", "(2,5)", "cannot be written"},
                    Case{"ps_2_0\nmov r0, a0\n", "(2,9)", "unknown register 'a0'"},
                    Case{"vs_2_0\nmov oPos, t0\n", "(2,11)", "unknown register 't0'"},
                    Case{"vs_2_0\nmov oPos, c256\n", "(2,11)", "out of range"}));

class EffectRegression : public testing::TestWithParam<Case> {};

// Follows the assembler test, but through effect creation, which also involves a device whose
// references must balance.
TEST_P(EffectRegression, FailsWithWhere) {
  std::string text = GetParam().input;
  ASSERT_FALSE(text.empty());
  auto* device = new effect_testing::StateDevice();
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCreateEffect(device, text.data(), UINT(text.size()), nullptr, nullptr, 0, nullptr, &effect, &errors);
  std::string msg = Text(errors);
  // Released before the device, because an effect can hold a reference to its device and would
  // upset the count checked next.
  if (effect) effect->Release();
  // The test owns the one remaining reference, so the count must reach zero; anything higher means
  // that effect creation left a reference behind.
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(hr, E_FAIL) << msg;
  EXPECT_NE(msg.find(GetParam().where), std::string::npos) << msg;
  EXPECT_NE(msg.find(GetParam().what), std::string::npos) << msg;
}

// In the second effect, mul of a float1 and a matrix scales the matrix, so the result is still
// float4x4; the error points at the assignment sign in column 5. In the last input each factor
// fits in 64 bits, but the product, about 3.0e23, does not, so the overflow has to be caught while
// the constant is folded.
INSTANTIATE_TEST_SUITE_P(
    Fuzz, EffectRegression,
    testing::Values(Case{"float2x4 mWLP;\nfloat4 VS(float4 Pos : POSITION) : POSITION {\n"
                         "  return mul(Pos, mWLP/ 9.0, 1.0 / 9.0, 1.0 / 9.0);\n}\n"
                         "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n",
                         "(3,10)", "'mul' takes 2 arguments"},
                    Case{"float4x4 mWVP;\nfloat fScale = 2.0;\n"
                         "float4 VS(float1 p : POSITION) : POSITION {\n  float4 o;\n  o = mul(p, mWVP) * fScale;\n  return o;\n}\n"
                         "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n",
                         "(5,5)", "cannot implicitly convert from 'float4x4' to 'float4'"},
                    // Array sizes beyond a 64-bit integer: a literal, a float, a product.
                    Case{"float3 vLight[666666666666666666666666666666666660000008270111995715736916];\n", "(1,15)",
                         "array size must be a constant integer expression"},
                    Case{"float2 v[1e60];\n", "(1,10)", "array size must be a constant integer expression"},
                    Case{"float2 v[549755813887 * 549755813887];\n", "(1,10)",
                         "array size must be a constant integer expression"}));

// The valid neighbours of those effects: component-wise arithmetic on matrices wider than
// one register compiles, four components per instruction, to bytecode the devices accept.
struct Shader {
  const char* profile;
  const char* source;
};

class MatrixArithmetic : public testing::TestWithParam<Shader> {};

// Every source must name its entry point main, as that name is passed for all of them.
TEST_P(MatrixArithmetic, CompilesToValidBytecode) {
  std::string src = GetParam().source;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCompileShader(src.data(), UINT(src.size()), nullptr, nullptr, "main", GetParam().profile, 0, &code,
                                 &errors, nullptr);
  std::string msg = Text(errors);
  // A failure stops the test here, with the compiler's message, before the code pointer is used.
  ASSERT_EQ(hr, S_OK) << msg;
  ASSERT_NE(code, nullptr);
  ExpectValid(code);
  code->Release();
}

// The matrices hold 8, 16 or 9 components, all more than one four-component register; 9 is not
// even a multiple of four. The vs_1_1 entry scales a matrix by a float1 and takes row 2 of the
// result, a valid form of the product refused above.
INSTANTIATE_TEST_SUITE_P(
    Fuzz, MatrixArithmetic,
    testing::Values(
        Shader{"vs_2_0", "float2x4 m; float4 main(float4 p : POSITION) : POSITION { return mul(p.xy, m / 9.0); }"},
        Shader{"vs_1_1", "float4x4 m; float s; float4 main(float1 p : POSITION) : POSITION { return mul(p, m)[2] * s; }"},
        Shader{"vs_3_0", "float4x4 a, b; float4 main(float4 p : POSITION) : POSITION { return mul(p, a + b * 2 - a); }"},
        Shader{"ps_2_0", "float3x3 a; float4 main(float3 c : TEXCOORD0) : COLOR { return float4(mul(c, max(a, 0.5)), 1); }"}));

}  // namespace
