// Programs that must not compile, each refused for its own fault with an error naming it and
// its line.
#include <string>

#include "d3dx9shader.h"
#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;

// Runs small HLSL pixel shader programs through the compiler and checks what it says about them.
// The parameterised suite keeps its programs in one table of label, source, expected text and
// expected line, and hands the whole table to ExpectErrors. The Warnings test stands apart: it
// takes no fixture and no device type, calls D3DXCompileShader itself and reads the messages of a
// compile that succeeds. The two share no state, so either can change without the other. The empty
// class gives this suite a name of its own, which TEST_P and the instantiation at the end must
// both use.
class Refusals : public DeviceFixture {};

// One test body covers the whole table, so the cases show up as a single test for each device
// type. The label that starts a row is what tells one case from another.
TEST_P(Refusals, TheProgramsOwnFault) {
  const ErrorCase cases[] = {
      {"uniform on a function", "uniform float4 F() { return 0; }\nfloat4 PS() : COLOR { return F(); }",
       "'uniform' cannot be applied to a function", 1},
      {"const local without an initialiser", "float4 PS() : COLOR {\n  const float k;\n  return k;\n}",
       "const variable 'k' needs an initial value", 2},
      {"static const global without an initialiser", "static const float k;\nfloat4 PS() : COLOR { return k; }",
       "const variable 'k' needs an initial value", 1},
      {"a function defined twice",
       "float F(float x) { return x; }\nfloat F(float y) { return y * 2; }\nfloat4 PS() : COLOR { return F(1); }",
       "redefinition of function 'F'", 2},
      {"overloads that differ only in their parameter names are the same",
       "float G(float4 a) { return 1; }\nfloat G(vector<float, 4> b) { return 2; }\nfloat4 PS() : COLOR { return G(0); "
       "}",
       "redefinition of function 'G'", 2},
      {"an array as an if condition",
       "float4 PS() : COLOR {\n  float a[1] = { 1 };\n  if (a) return 1;\n  return 0;\n}",
       "if condition must be a scalar, not 'float[1]'", 3},
      {"a vector as an if condition", "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  if (uv) return 1;\n  return 0;\n}",
       "if condition must be a scalar, not 'float2'", 2},
      {"an array as a loop condition", "float4 PS() : COLOR {\n  float a[1] = { 0 };\n  while (a) { }\n  return 0;\n}",
       "loop condition must be a scalar", 3},
      {"row_major twice", "row_major row_major float4x4 m;\nfloat4 PS() : COLOR { return m[0]; }",
       "'row_major' is repeated", 1},
      {"row_major and column_major",
       "float4 PS() : COLOR {\n  row_major column_major float2x2 m = 0;\n  return m[0].x;\n}",
       "both row_major and column_major", 2},
      {"?: with operands of two shapes",
       "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  float3 r = uv.x > 0.5 ? float2(1, 0) : float3(0, 1, 0);\n  "
       "return float4(r, 1);\n}",
       "the operands of '?:' have different shapes", 2},
      {"unroll(1) on a ten-iteration loop",
       "float4 PS() : COLOR {\n  float s = 0;\n  [unroll(1)] for (int i = 0; i < 10; ++i) s += 0.1;\n  return s;\n}",
       "[unroll(1)] cannot unroll it", 3},
      {"a variable declared twice in one scope",
       "float4 PS() : COLOR {\n  float a = 1;\n  float a = 2;\n  return a;\n}", "redefinition of 'a'", 3},
      {"a global declared twice", "float4 g;\nfloat4 g;\nfloat4 PS() : COLOR { return g; }", "redefinition of 'g'", 2},
      {"assigning to a const local", "float4 PS() : COLOR {\n  const float k = 1;\n  k = 2;\n  return k;\n}",
       "'k' is const and cannot be assigned", 3},
      {"assigning to a static const",
       "static const float k = 1;\nfloat4 PS() : COLOR {\n  float x = k;\n  k = 2;\n  return x;\n}",
       "'k' is const and cannot be assigned", 4},
      {"assigning to a parameter", "float4 g;\nfloat4 PS() : COLOR {\n  g = 1;\n  return g;\n}",
       "'g' is a uniform parameter and cannot be assigned", 3},
      {"uniform on a local", "float4 PS() : COLOR {\n  uniform float x = 1;\n  return x;\n}",
       "'uniform' cannot be applied to a local variable", 2},
      {"static on a parameter", "float F(static float x) { return x; }\nfloat4 PS() : COLOR { return F(1); }",
       "'static' cannot be applied to a parameter", 1},
      {"a parameter twice", "float F(float x, float x) { return x; }\nfloat4 PS() : COLOR { return F(1, 2); }",
       "parameter 'x' is declared twice", 1},
      {"out on a global", "out float4 g;\nfloat4 PS() : COLOR { return g; }",
       "'out' cannot be applied to a global variable", 1},
      {"a path without a return", "float F(float x) {\n  if (x > 0) return 1;\n}\nfloat4 PS() : COLOR { return F(1); }",
       "not all control paths return a value", 1},
      {"a call that no overload takes",
       "float H(float2 x) { return 1; }\nfloat4 PS() : COLOR {\n  return "
       "H(float4x4(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0));\n}",
       "no overload of 'H' takes (float4x4)", 3},
      {"an ambiguous call",
       "float A(float x, int y) { return 1; }\nfloat A(int x, float y) { return 2; }\nfloat4 PS() : COLOR {\n  return "
       "A(1, 1);\n}",
       "ambiguous call to 'A'", 4},
      {"division of integer constants by zero", "float4 PS() : COLOR {\n  int k = 1 / 0;\n  return k;\n}",
       "division by zero", 2},
      {"a void function's value", "void V() { }\nfloat4 PS() : COLOR {\n  return V();\n}",
       "cannot implicitly convert from 'void'", 3},
      {"a struct where a number goes",
       "struct S { float a; };\nfloat4 PS() : COLOR {\n  S s = (S)0;\n  return s + 1;\n}", "cannot be applied to 'S'",
       4},
      {"return with a value from void", "void V() {\n  return 1;\n}\nfloat4 PS() : COLOR { V(); return 0; }",
       "void function cannot return a value", 2},
      {"swizzle beyond the vector", "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return uv.z;\n}",
       "invalid swizzle 'z'", 2},
      {"writing a swizzle that repeats", "float4 PS() : COLOR {\n  float4 c = 0;\n  c.xx = 1;\n  return c;\n}",
       "repeats a component", 3},
      {"a local that redefines a parameter",
       "float F(float x) {\n  float x = 2;\n  return x;\n}\nfloat4 PS() : COLOR { return F(1); }",
       "redefinition of 'x'", 2},
      {"assigning to a const parameter",
       "float F(const float x) {\n  x = 2;\n  return x;\n}\nfloat4 PS() : COLOR { return F(1); }",
       "'x' is const and cannot be assigned", 2},
      {"a default value followed by none",
       "float F(float x = 1,\n        float y) { return x + y; }\nfloat4 PS() : COLOR { return F(1, 2); }",
       "parameter 'y' needs a default value", 2},
      {"a void local", "float4 PS() : COLOR {\n  void v;\n  return 0;\n}", "'v' cannot be of type void", 2},
      {"a vector of five", "float4 PS() : COLOR {\n  vector<float, 5> v = 0;\n  return 0;\n}", "invalid 'vector' type",
       2},
      {"a fault after #line", "#line 40 \"shader.fx\"\nfloat4 PS() : COLOR {\n  return b;\n}",
       "shader.fx(41,10): error: undeclared identifier 'b'", 41},
      {"a sampler array indexed at run time",
       "float4 k;\nsampler2D s[2];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[k.x], uv); }",
       "cannot index samplers at run time", 3},
      {"a buffer of a later model", "float4 PS() : COLOR { return 0; }\nStructuredBuffer<float4> b;",
       "'StructuredBuffer' needs shader model 4 or later", 2},
      {"a writable texture", "RWTexture2D<float4> t;\nfloat4 PS() : COLOR { return 0; }",
       "'RWTexture2D' needs shader model 4 or later", 1},
      {"group-shared memory", "float4 PS() : COLOR { return 0; }\n\ngroupshared float g[4];",
       "'groupshared' needs shader model 4", 3},
      {"a compute entry point", "float4 PS() : COLOR { return 0; }\n[numthreads(8, 8, 1)]\nvoid CS() { }",
       "'[numthreads]' needs shader model 4", 2},
      {"an interpolation mode of a later model",
       "struct V { float4 c : TEXCOORD0; };\nfloat4 PS(nointerpolation float4 c : TEXCOORD0) : COLOR { return c; }",
       "'nointerpolation' needs shader model 4 or later", 2},
      {"an interface", "interface I { float F(); };\nfloat4 PS() : COLOR { return 0; }",
       "'interface' needs shader model 4", 1},
      {"a system value of a later model", "float4 PS(uint id : SV_PrimitiveID) : COLOR {\n  return id;\n}",
       "'SV_PrimitiveID' needs shader model 4 or later", 1},
      {"a later-model intrinsic", "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return firstbithigh(3);\n}",
       "'firstbithigh' needs shader model 4 or later", 2},
  };
  // The count comes from the array itself, so a new row needs no other edit. This works only while
  // cases is a true array here; std::size does not accept a plain pointer.
  ExpectErrors(cases, std::size(cases));
}

// Implicit truncations compile, with a warning at their place in the messages buffer.
TEST(Warnings, ImplicitTruncationsAreReported) {
  const std::string src =
      "float4 v;\nfloat4x4 m;\nfloat4 PS() : COLOR {\n  float2 a = v;\n  float3x3 n = m;\n  float3 b = (float3)v;\n"
      "  return float4(a, n[0].x + b.x, 1);\n}\n";
  // Both buffers are COM objects that the compiler creates and the caller must release. Starting
  // from null lets the check after the call tell whether a messages buffer was handed back.
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* msgs = nullptr;
  // The result must be S_OK because a warning does not fail the compile. The length is passed
  // explicitly, and the last null means that no constant table is wanted.
  ASSERT_EQ(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "PS", "ps_3_0", 0, &code,
                              &msgs, nullptr),
            S_OK);
  // This has to be an ASSERT, since the next statement dereferences the pointer and an EXPECT
  // would carry on with null.
  ASSERT_NE(msgs, nullptr);
  // The buffer holds null-terminated text, and the string takes its own copy, so text stays valid
  // after the release below.
  std::string text = static_cast<const char*>(msgs->GetBufferPointer());
  // Source compiled from memory is reported under the name memory, followed by line and column.
  // The comma ends the line number, so 4 cannot match 40, and the column is left open.
  EXPECT_NE(text.find("memory(4,"), std::string::npos) << text;
  EXPECT_NE(text.find("warning: implicit truncation of vector type"), std::string::npos) << text;
  // The matrix truncation is looked for on its own line, so reporting only the vector one does not
  // satisfy the test.
  EXPECT_NE(text.find("memory(5,"), std::string::npos) << text;
  EXPECT_NE(text.find("implicit truncation of matrix type"), std::string::npos) << text;
  EXPECT_EQ(text.find("memory(6,"), std::string::npos) << "an explicit cast warns of nothing: " << text;
  // The checks on the text are EXPECTs, which record a failure and go on, so a wrong message still
  // reaches both releases.
  msgs->Release();
  code->Release();
}

// A TEST_P body runs only for the values listed here, in this case the reference device alone.
// Another device type added to Values would repeat the whole table on it, with DeviceName
// supplying the suffix of the test name. The Warnings test is a plain TEST and is not affected.
INSTANTIATE_TEST_SUITE_P(Devices, Refusals, ::testing::Values(D3DDEVTYPE_REF), language_testing::DeviceName);

}  // namespace
