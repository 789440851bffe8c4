// Indices known only at run time, the shapes of vectors and matrices, arrays, and the pixel
// shader's position and face inputs, drawn on both devices.
#include <string>

#include "d3dx9shader.h"
#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

// Draws programs whose result depends on run-time indices, vector and matrix shapes, arrays and
// the pixel position and face inputs, and compares the colour on the reference and the hardware
// device. Programs that must not compile go through ExpectErrors, which is given the expected
// message and its line. The conversion rules are tested separately, without a device: each short
// body is wrapped in a common shader, compiled, and judged by success, message text and line
// number. That makes the line layout of the wrapper part of the test.
class Shapes : public DeviceFixture {};

// Pasted in front of a program by string literal concatenation. The four are parameters rather
// than constants, so an index built from them is not known when the shader is compiled. Inside a
// raw string the letter P is plain text, so a program may still name a struct P.
#define P "int k = 1;\nint two = 2;\nint n = 3;\nfloat f = 1.7;\n"

// With k = 1, two = 2 and f = 1.7 truncated to 1, the sum is (0, 0.5, 0) + (0, 0, 0.75) + (0, 0.5,
// 0) = (0, 1, 0.75), or 0x00FFBF. Rounding f to 2 would leave green at 0x80.
const char* kRead = P R"(
float4 arr[3] = { 0.25, 0, 0, 1,  0, 0.5, 0, 1,  0, 0, 0.75, 1 };
float4 PS() : COLOR { return arr[k] + arr[two] + arr[f]; })";

TEST_P(Shapes, IndicesAtRunTime) {
  // The local array ends as 0, 0.5, 0.25, 1, and a[3] lifts blue from 0.25 to 0.75. In the vector
  // case blue is w[2] + m[1][2] * v[0] = 0 + 1 * 0.25, which also shows that writing w leaves v
  // alone. The loop adds three of four elements, 0.125 + 0.25 + 0.5 = 0.875 or 0xDF; one pass more
  // would give 0xFF.
  const PixelCase cases[] = {
      {"parameter array", kRead, 0x00FFBF},
      {"parameter array in ps_2_0", kRead, 0x00FFBF, "ps_2_0"},
      {"writes into a local array", P R"(
float4 PS() : COLOR {
  float a[4] = { 0, 0, 0, 0 };
  a[k] = 0.5;
  a[two] += 0.25;
  a[k + two] = 1;
  return float4(a[0], a[1], a[2], 1) + a[3] * float4(0, 0, 0.5, 0);
})",
       0x0080BF},
      {"vector components and matrix rows", P R"(
float4 v = { 0.25, 0.5, 0.75, 1 };
float3x3 m = { 0, 0, 0,  0.5, 0.25, 1,  0, 0, 0 };
float4 PS() : COLOR {
  float4 w = v;
  w[two] = 0;
  return float4(v[k], m[k].y, w[two] + m[k][two] * v[k - 1], 1);
})",
       0x804040},
      {"struct array element fields", P R"(
struct S { float a; float2 b; };
S s[2] = { 0.25, 0, 0,  0.5, 0.75, 1 };
float4 PS() : COLOR { return float4(s[k].a, s[k].b, 1); })",
       0x80BFFF},
      {"in a loop at run time", P R"(
float4 arr[4] = { 0.125, 0, 0, 0,  0.25, 0, 0, 0,  0.5, 0, 0, 0,  0.125, 0, 0, 0 };
float4 PS() : COLOR {
  float4 s = 0;
  for (int i = 0; i < n; i++) s += arr[i];
  return float4(s.x, 0, 0, 1);
})",
       0xDF0000},
      {"in a vertex shader", P R"(
float4 colors[3] = { 1, 0, 0, 1,  0, 1, 0, 1,  0, 0, 1, 1 };
void VS(float4 p : POSITION, out float4 o : POSITION, out float4 c : TEXCOORD1) { o = p; c = colors[two]; }
float4 PS(float4 c : TEXCOORD1) : COLOR { return c; })",
       0x0000FF, "ps_2_0", 2, "VS"},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Shapes, VectorsMatricesAndMul) {
  // Truncating a matrix keeps its upper left corner, and converting one to a scalar keeps the
  // first element. In the mul case red is 0.5 * 0.5 + 0.25 = 0.5, green is 0.25 + 0.75 = 1, and
  // blue is 0.0625 + 0.5 = 0.5625 or 0x8F. Operators work element by element: h[0][1] is 0.25 *
  // 0.25, times 8 is 0.5, where a true matrix product would saturate the channel. In the cast case
  // 1.7 and 0.4 pass through int2 and become 1 and 0.
  const PixelCase cases[] = {
      {"floatNx1 and float1xN as vectors", R"(
float4 PS() : COLOR {
  float4x1 c = { 0.25, 0.5, 0.75, 1 };
  float1x4 r = { 1, 0.75, 0.5, 0.25 };
  float4 a = c, b = r;
  float1 s = 0.5;
  return float4(a.x, b.y, s, 1) + float4(0, 0, 0, 0) * a;
})",
       0x40BF80},
      {"matrix truncation", R"(
float4x4 m = { 0.25, 0.5, 0.75, 1,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 1 };
float4 PS() : COLOR {
  float3x3 a = (float3x3)m;
  float2x2 b = (float2x2)m;
  return float4(a[0].z, b[0].y, a._m00, 1);
})",
       0xBF8040},
      {"mul of each pair", R"(
float3x3 m = { 1, 0, 0,  0, 0.5, 0,  0, 0, 0.25 };
float2x3 a = { 1, 0, 0,  0, 1, 0 };
float3x2 b = { 0.5, 0,  0, 0.25,  0, 0 };
float4 PS() : COLOR {
  float3 v = 1;
  float3 p = mul(v, m), q = mul(m, v);
  float2x2 ab = mul(a, b);
  float d = mul(float3(0.25, 0.25, 0.25), v);
  float4 s = mul(2, float4(0.125, 0, 0, 0));
  float1 one = mul(float4(0.25, 0, 0, 0), float4x1(1, 1, 1, 1));
  return float4(p.y * q.y + s.x, ab[1][1] + d, p.z * q.z + ab[0][0] + one * 0, 1);
})",
       0x80FF8F},
      {"one-column matrix to a shorter vector, matrix to scalar", R"(
float4x1 c = { 0.25, 0.5, 0.75, 1 };
float3x3 m = { 0.5, 1, 1,  1, 1, 1,  1, 1, 1 };
float4 PS() : COLOR {
  float2 v = c;
  float s = m;
  return float4(v, s, 1);
})",
       0x408080},
      {"matrix members written", R"(
float4 PS(float2 uv : TEXCOORD0) : COLOR {
  float2x2 n = 0;
  n._m01_m10 = uv * float2(1, 3);
  return float4(n._12, n._21, n._11, 1);
})",
       0x40BF00},
      {"casts component by component between structs, arrays and vectors", R"(
float4 k = { 0.25, 1.7, 0.4, 0.75 };
struct S { float a; int2 b; float c; };
struct P { float2 x; float2 y; };
float4 PS() : COLOR {
  S s = (S)k;
  float b[4] = (float[4])k;
  P p = (P)float4(b[3], b[2], b[1], b[0]);
  return float4(s.a, s.b.x, s.b.y, 1) * 0.5 + float4(p.y.y, ((float4)s).w, p.x.x, 0) * 0.5;
})",
       0x40DF60},
      {"operators mixing scalars, vectors and matrices", R"(
float4 PS() : COLOR {
  float2x2 m = { 0.5, 0.25, 0.125, 1 };
  float2x2 r = m * 2 - 0.5;
  float2x2 h = m * m;
  float4 v = float4(0.5, 0.5, 0.5, 0.5) * 0.5 + 0.25;
  return float4(r[0][0], h[0][1] * 8, v.x, 1);
})",
       0x808080},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Shapes, Arrays) {
  // Array sizes may be constant expressions: N * 2 - 2 is 4, so c[3] is the last element.
  // Initialisers fill the last dimension first, which puts 0.25 at a[0][1] and 0.5 at a[1][2]. For
  // varyings, each array element or matrix row takes the next semantic index: t covers TEXCOORD1
  // and 2, m covers 4 and 5, and the pixel shader can therefore read the rows of m as an array of
  // float4.
  const PixelCase cases[] = {
      {"two dimensions, sizes from constants and initialisers", R"(
static const int N = 3;
float4 PS() : COLOR {
  float a[2][N] = { 0, 0.25, 0,  0, 0, 0.5 };
  float b[] = { 0.125, 0.75 };
  float c[N * 2 - 2];
  c[3] = 1;
  return float4(a[0][1], a[1][2], b[1], 1) * c[3];
})",
       0x4080BF},
      {"array parameters and copies", R"(
float Sum(float x[3]) { return x[0] + x[1] + x[2]; }
void Fill(out float y[2]) { y[0] = 0.25; y[1] = 0.5; }
float4 PS() : COLOR {
  float x[3] = { 0.125, 0.25, 0.125 };
  float y[2];
  Fill(y);
  float z[2] = y;
  return float4(Sum(x), z[0], z[1], 1);
})",
       0x804080},
      {"parameter arrays of two dimensions", R"(
float2 g[2][2] = { 0.25, 0,  0, 0.5,  0.75, 0,  0, 1 };
float4 PS() : COLOR { return float4(g[0][0].x, g[0][1].y, g[1][0].x, 1); })",
       0x4080BF},
      {"array and matrix varyings", R"(
void VS(float4 p : POSITION, out float4 o : POSITION, out float4 t[2] : TEXCOORD1, out float2x4 m : TEXCOORD4) {
  o = p;
  t[0] = float4(0.25, 0, 0, 0);
  t[1] = float4(0, 0.5, 0, 0);
  m = float2x4(0, 0, 0.75, 0,  0, 0, 0, 1);
}
float4 PS(float4 a : TEXCOORD1, float4 b : TEXCOORD2, float4 c[2] : TEXCOORD4) : COLOR { return a + b + c[0] + c[1]; })",
       0x4080BF, "ps_3_0", 2, "VS"},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Shapes, PixelPositionAndFace) {
  // The expected 0x40 in red and green is 2 / 8, so the pixel looked at has VPOS (2, 2). Blue is 1
  // only if the face drawn counts as a front face.
  const PixelCase cases[] = {
      {"VPOS and VFACE", R"(
float4 PS(float2 p : VPOS, float face : VFACE) : COLOR { return float4(p / 8, face > 0, 1); })",
       0x4040FF},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Shapes, Refusals) {
  // The number after each message is the source line the error must name, counted from 1, so the
  // line breaks inside these programs matter. The message itself is only a fragment of the text.
  const ErrorCase cases[] = {
      {"VPOS in ps_2_0", "float4 PS(float2 p : VPOS) : COLOR {\n  return p.x;\n}", "can only be read in ps_3_0", 1, "ps_2_0"},
      {"array size that is not constant", "int k;\nfloat4 PS() : COLOR {\n  float a[k];\n  return 0;\n}",
       "array size must be a constant integer expression", 3},
      {"array size zero", "float4 PS() : COLOR {\n  float a[0];\n  return 0;\n}", "array size must be from 1 to 65536", 2},
      {"unsized without an initialiser", "float4 PS() : COLOR {\n  float a[];\n  return 0;\n}", "size of array 'a'", 2},
      {"index beyond a constant array", "float4 PS() : COLOR {\n  float a[2] = { 1, 2 };\n  return a[2];\n}",
       "array index 2 out of bounds", 3},
      {"index with a vector", "float4 PS() : COLOR {\n  float a[2] = { 1, 2 };\n  return a[float2(0, 1)];\n}",
       "an index must be a scalar", 3},
      {"mul of shapes that do not fit", "float2x3 a;\nfloat2x3 b;\nfloat4 PS() : COLOR {\n  return mul(a, b)[0].x;\n}",
       "do not match", 4},
  };
  ExpectErrors(cases, std::size(cases));
}

// Conversions between scalars, vectors and matrices, swizzles and matrix members: compiled
// silently, compiled with the truncation warning, or refused, each at its line.
struct ConversionCase {
  const char* name;
  const char* body;  // the statements of PS(float4 a : TEXCOORD0) after `float4 r = 0;`, on line 4
  const char* message;  // "" for a silent compile; "warning: ..." or "error: ..."
};

TEST(ShapeRules, ConversionsWarningsAndErrors) {
  // Three outcomes recur. Dropping components implicitly compiles with a warning, while an
  // explicit cast does it silently. Adding components is an error with or without a cast, except
  // that a scalar spreads to any vector or matrix. A float2x2 and a float4 convert silently,
  // having four components each. For mul, whichever operand is too large is cut: a float3 with m4
  // truncates the matrix, m3 with a float4 truncates the vector.
  const ConversionCase cases[] = {
      {"scalar to vector and matrix", "float3 v = a.x; float2x2 m = 2; r = float4(v, m._11);", ""},
      {"vector to scalar", "float s = a; r = s;", "warning: implicit truncation of vector type"},
      {"vector to a shorter vector", "float2 v = a; r.xy = v;", "warning: implicit truncation of vector type"},
      {"vector to a longer vector", "float4 v = a.xy; r = v;", "error: cannot implicitly convert from 'float2' to 'float4'"},
      {"matrix to a smaller matrix", "float2x2 n = m3; r.xy = n[0];", "warning: implicit truncation of matrix type"},
      {"matrix to a larger matrix", "float4x4 n = m3; r = n[0];", "error: cannot implicitly convert from 'float3x3' to 'float4x4'"},
      {"matrix to a transposed shape", "float3x2 n = m23; r.xy = n[0];",
       "error: cannot implicitly convert from 'float2x3' to 'float3x2'"},
      {"matrix to scalar", "float s = m3; r = s;", "warning: implicit truncation of matrix type"},
      {"float2x2 and float4 of one size", "float4 v = m2; float2x2 n = a; r = v + n[1].xyxy;", ""},
      {"matrix to a vector of another size", "float4 v = m3; r = v;", "error: cannot implicitly convert from 'float3x3' to 'float4'"},
      {"floatNx1 and float1xN to shorter vectors", "float2 v = c41; float3 w = r14; r = float4(v, w.xy);",
       "warning: implicit truncation of vector type"},
      {"float2x1 to float4", "float4 v = c21; r = v;", "error: cannot implicitly convert from 'float2x1' to 'float4'"},
      {"float1 and float1x1 as scalars", "float1 x = a.x; float y = x; float1x1 z = y; float w = z; r = float4(x, y, z, w);", ""},
      {"casts truncate silently", "r = (float)a + ((float2)a).xyxy + ((float2x2)m3)[0].xyxy + (float4)m2;", ""},
      {"a cast cannot widen", "r = (float4)a.xyz;", "error: cannot convert from 'float3' to 'float4'"},
      {"operands of two vector lengths", "r.xy = a + a.xy;", "warning: implicit truncation of vector type"},
      {"operands of two matrix shapes", "float2x2 n = m3 * m2; r.xy = n[0];", "warning: implicit truncation of matrix type"},
      {"a vector and a matrix", "float3 v = a.xyz + m3;", "error: operator '+' cannot be applied to 'float3' and 'float3x3'"},
      {"comparison of two lengths", "r.xy = a.xy < a;", "warning: implicit truncation of vector type"},
      {"assignment to a shorter swizzle", "r.xy = a;", "warning: implicit truncation of vector type"},
      {"return of a longer value", "r.xyz = Three(a);", "warning: implicit truncation of vector type"},
      {"argument to a shorter parameter", "r = Two(a);", "warning: implicit truncation of vector type"},
      {"argument to a longer parameter", "r = Four(a.xy);", "error: no overload of 'Four' takes (float2)"},
      {"struct to vector", "S s; s.p = a; float4 v = s;", "error: cannot implicitly convert from 'S' to 'float4'"},
      {"casts of structs and arrays", "S s = (S)a; float b[4] = (float[4])s; r = (float4)b + ((float2)s).xyxy;", ""},
      {"a cast that needs more components", "S s = (S)a.xyz;", "error: cannot convert from 'float3' to 'S'"},
      {"array to vector", "float b[4] = { 1, 2, 3, 4 }; float4 v = b;", "error: cannot implicitly convert from 'float[4]' to 'float4'"},
      {"vector to array", "float b[4] = a;", "error: cannot implicitly convert from 'float4' to 'float[4]'"},
      {"constructor with too many values", "r = float4(a, 1);", "error: 'float4' constructor needs 4 values, not 5"},
      {"constructor with too few values", "r = float4(a.xy, 1);", "error: 'float4' constructor needs 4 values, not 3"},
      {"constructors from matrices and vectors", "float2x2 n = float2x2(a.xy, a.zw); r = float4(m2) + n[1].xyxy;", ""},
      {"mul of a shorter vector and a matrix", "r = mul(a.xyz, m4);", "warning: implicit truncation of matrix type"},
      {"mul of a matrix and a longer vector", "r.xyz = mul(m3, a);", "warning: implicit truncation of vector type"},
      {"mul of fitting shapes", "r = mul(a, m4) + mul(m4, a) + mul(a.x, a) + mul(a, a) + float4(mul(m23, m3)[0], 0);", ""},
      {"mul of matrices that do not fit", "float2x2 n = mul(m3, m2);", "error: mul: 'float3x3' and 'float2x2' do not match"},
      {"a texture coordinate longer than the read takes", "r = tex2D(s2, a);", "warning: implicit truncation of vector type"},
      {"texture coordinates of the read's size", "r = tex2D(s2, a.xy) + tex2Dproj(s2, a) + tex2D(s2, a.x);", ""},
      {"swizzles of scalars", "float s = a.x; r = s.xxxx + s.rrrr;", ""},
      {"a scalar has only x", "float s = a.x; r = s.y;", "error: invalid swizzle 'y' on 'float'"},
      {"swizzle of five", "r = a.xyzwx;", "error: invalid member 'xyzwx' on 'float4'"},
      {"xyzw and rgba mixed", "r = a.xgba;", "error: invalid swizzle 'xgba' on 'float4' (xyzw and rgba mixed)"},
      {"beyond the vector", "r = a.xy.z;", "error: invalid swizzle 'z' on 'float2'"},
      {"repeated where written", "r.xx = a.xy;", "error: swizzle 'xx' repeats a component and cannot be assigned"},
      {"matrix members of both forms", "r = m4._m00_m11_m22_m33 + m4._11_12_13_14 + m4._m30;", ""},
      {"matrix member forms mixed", "r.xy = m4._m00_11;", "error: invalid matrix swizzle '_m00_11' (_mRC and _RC mixed)"},
      {"matrix member beyond the matrix", "r = m2._m22;", "error: invalid matrix swizzle '_m22'"},
      {"matrix members written", "float2x2 n = 0; n._m01_m10 = a.xy; n[1].y = 1; r = float4(n);", ""},
      {"matrix member repeated where written", "float2x2 n = 0; n._m00_m00 = a.xy; r = float4(n);",
       "error: swizzle '_m00_m00' repeats an element and cannot be assigned"},
  };
  const char* prelude =
      "float2x2 m2; float3x3 m3; float4x4 m4; float2x3 m23; float4x1 c41; float1x4 r14; float2x1 c21; struct S { float4 p; }; sampler2D s2;\n"
      "float3 Three(float4 x) { return x; } float Two(float2 x) { return x.x; } float Four(float4 x) { return x.x; }\n";
  for (const ConversionCase& c : cases) {
    std::string src = std::string(prelude) + "float4 PS(float4 a : TEXCOORD0) : COLOR {\n  float4 r = 0;\n  " + c.body +
                      "\n  return r;\n}\n";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errs = nullptr;
    HRESULT hr = D3DXCompileShader(src.data(), static_cast<UINT>(src.size()), nullptr, nullptr, "PS", "ps_3_0", 0, &code,
                                   &errs, nullptr);
    // The text is copied out before the buffer is released, because the checks below still print
    // it.
    std::string messages = errs ? static_cast<const char*>(errs->GetBufferPointer()) : "";
    if (errs) errs->Release();
    if (code) code->Release();
    std::string want = c.message;
    // Warnings leave the compile successful, so only the error prefix predicts failure. An empty
    // message compares unequal and counts as success.
    bool error = want.compare(0, 6, "error:") == 0;
    EXPECT_EQ(SUCCEEDED(hr), !error) << c.name << ": " << messages;
    // The truncation warning of Three's return is on line 2; every other message on line 5.
    if (want.empty()) {
      EXPECT_EQ(messages.find("(5,"), std::string::npos) << c.name << ": " << messages;
    } else {
      // A substring search, because the compiler puts the position around the text and may report
      // more than one message.
      EXPECT_NE(messages.find(want), std::string::npos) << c.name << ": " << messages;
      std::string at = std::string(c.body).find("Three") != std::string::npos ? "(2," : "(5,";
      EXPECT_NE(messages.find(at), std::string::npos) << c.name << ": not on its line: " << messages;
    }
  }
}

// Covers the Shapes tests only. The ShapeRules test calls nothing but the compiler, so it runs
// once rather than per device.
INSTANTIATE_TEST_SUITE_P(Devices, Shapes, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL), language_testing::DeviceName);

}  // namespace
