// Structs, typedefs and constant buffers, drawn on both devices.
#include <string>

#include "d3dx9shader.h"
#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

// Draws small HLSL programs that use structs, typedefs and constant buffers and compares the
// resulting colour, or compares the compiler's message and line for sources it must refuse. The
// parameterised tests build a table of cases and hand it to the fixture's ExpectPixels or
// ExpectErrors, once for each device type. The last test needs no device: it compiles one shader
// and reads the register layout from its constant table.
class Types : public DeviceFixture {};

TEST_P(Types, Structs) {
  // The number is the expected colour as 0xRRGGBB. Channels of 0.25, 0.5 and 0.75 times 255 round
  // to 64, 128 and 191, which gives 0x4080BF. The last two cases also name a pixel profile and a
  // vertex shader entry, so the colour must travel through an interpolator whose two ends are
  // declared differently, one in a struct and one as a plain parameter.
  const PixelCase cases[] = {
      {"local definition", R"(
float4 PS() : COLOR {
  struct P { float a; float2 b; };
  P p;
  p.a = 0.25;
  p.b = float2(0.5, 0.75);
  return float4(p.a, p.b, 1);
})",
       0x4080BF},
      {"definition with declarators, 'struct T' as a type", R"(
struct Pair { float x; float y; } kUnused;
float Sum(struct Pair p) { return p.x + p.y; }
float4 PS() : COLOR {
  struct Pair q = { 0.25, 0.5 };
  return float4(Sum(q), q.x, q.y, 1);
})",
       0xBF4080},
      {"anonymous local", R"(
float4 PS() : COLOR {
  struct { float4 c; } s;
  s.c = float4(0.5, 0.25, 0, 1);
  return s.c;
})",
       0x804000},
      {"nested", R"(
struct Inner { float a; float2 b; };
struct Outer { Inner i; float4 c; Inner j[2]; };
float4 PS() : COLOR {
  Outer o = (Outer)0;
  o.i.b = float2(0.25, 0.5);
  o.j[1].a = 0.75;
  o.c = float4(o.i.b, o.j[1].a, 1);
  Outer copy = o;
  return copy.c;
})",
       0x4080BF},
      {"uniform with an initialiser, a parameter after it", R"(
struct Light { float3 dir; float4 color; };
Light L = { 0, 0, 1,  0.25, 0.5, 0.75, 1 };
float k = 0.5;
float4 PS() : COLOR { return float4(L.color.rgb * (L.dir.z * k * 2), 1); })",
       0x4080BF},
      {"uniform of nested structs and arrays", R"(
struct Inner { float a; float2 b; };
struct Outer { Inner i[2]; float4x2 m; };
Outer U = { 0.25, 0, 0,   0.5, 0.75, 0,   1, 0, 0, 1, 0, 0, 0, 0 };
float4 PS() : COLOR { return float4(U.i[0].a, U.i[1].a, U.i[1].b.x * U.m[1][1], 1); })",
       0x4080BF},
      {"pixel input and output structs", R"(
struct In { float2 uv : TEXCOORD0; float4 k : TEXCOORD1; };
struct Out { float4 color : COLOR0; };
Out PS(In i) {
  Out o;
  o.color = float4(i.k.yz, i.uv.x > 0.2 && i.uv.x < 0.3, 1);
  return o;
})",
       0x8040FF},
      {"vertex output struct read by a pixel input struct", R"(
struct V2P { float4 pos : POSITION; float4 c : TEXCOORD3; };
V2P VS(float4 p : POSITION) { V2P o; o.pos = p; o.c = float4(0.25, 0.5, 0.75, 1); return o; }
float4 PS(float4 c : TEXCOORD3) : COLOR { return c; })",
       0x4080BF, "ps_3_0", 2, "VS"},
      {"the same in ps_2_0", R"(
struct V2P { float4 pos : POSITION; float4 c : TEXCOORD3; };
V2P VS(float4 p : POSITION) { V2P o; o.pos = p; o.c = float4(0.25, 0.5, 0.75, 1); return o; }
float4 PS(float4 c : TEXCOORD3) : COLOR { return c; })",
       0x4080BF, "ps_2_0", 2, "VS"},
  };
  // The nested uniform shows why initialiser order matters: six floats fill i[0] and i[1], then
  // eight fill m row by row, so m[1] is (0, 1) and U.m[1][1] is 1. Filled by columns it would be 0
  // and the blue channel would vanish.
  ExpectPixels(cases, std::size(cases));
}

// The local typedef half3_t is a plain float despite its name, so float4(x.a, x.b, p[0].x, h) has
// exactly four components. In the buffer case gain has no initialiser and must read as zero, or
// every channel of tint would shift.
TEST_P(Types, TypedefsAndBuffers) {
  const PixelCase cases[] = {
      {"typedefs of vectors, structs and arrays", R"(
typedef float4 color;
typedef struct { float a; float b; } AB;
typedef float2 pair2[2];
typedef AB AB2;
float4 PS() : COLOR {
  typedef float half3_t;
  AB2 x = { 0.25, 0.5 };
  pair2 p = { 0.75, 0, 0, 1 };
  half3_t h = 1;
  color c = float4(x.a, x.b, p[0].x, h);
  return c;
})",
       0x4080BF},
      {"cbuffer members are parameters", R"(
cbuffer Frame : register(b0) {
  float4 tint = { 0.25, 0.5, 0.75, 1 };
  float gain;
};
tbuffer Other { float3 more = { 0, 0, 0 }; }
float4 PS() : COLOR { return tint + gain + float4(more, 0); })",
       0x4080BF},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Types, Refusals) {
  const ErrorCase cases[] = {
      {"a field twice", "struct S {\n  float a;\n  float a;\n};\nfloat4 PS() : COLOR { return 0; }", "'a' is already a field", 3},
      {"a struct twice", "struct S { float a; };\nstruct S { float b; };\nfloat4 PS() : COLOR { return 0; }",
       "redefinition of 'S'", 2},
      {"a typedef changing a type", "typedef float3 V;\ntypedef float4 V;\nfloat4 PS() : COLOR { return 0; }",
       "'V' is already a type", 2},
      {"static in a cbuffer", "cbuffer B {\n  static float x;\n};\nfloat4 PS() : COLOR { return 0; }",
       "'static' is not allowed on a buffer member", 2},
      {"an empty struct", "struct E {\n};\nfloat4 PS() : COLOR { return 0; }", "has no fields", 2},
      {"a field that is not there", "struct S { float a; };\nfloat4 PS() : COLOR {\n  S s = (S)0;\n  return s.b;\n}",
       "'b' is not a member of 'S'", 4},
  };
  ExpectErrors(cases, std::size(cases));
}

// Runs each TEST_P above once on the reference device and once on the hardware one. The plain TEST
// below is not part of this.
INSTANTIATE_TEST_SUITE_P(Devices, Types, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL), language_testing::DeviceName);

// A struct uniform's registers: one per field (and per element and matrix column), in order.
TEST(StructUniforms, ConstantTableAndRegisters) {
  // The shader reads every field of L, so none can be dropped as unused. m[0] is a row, and with
  // matrices stored by columns it takes one component from each of the two column registers.
  const std::string src = R"(
struct Light { float3 dir; float4 color; float2x2 m; };
Light L;
float4 after;
float4 PS() : COLOR { return float4(L.dir, 1) + L.color + L.m[0].xyxy + after; }
)";
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  ID3DXConstantTable* table = nullptr;
  ASSERT_EQ(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "PS", "ps_3_0", 0, &code,
                              &errs, &table),
            S_OK)
      << (errs ? static_cast<const char*>(errs->GetBufferPointer()) : "");
  D3DXCONSTANT_DESC light{}, after{};
  // The count goes in as the room in the description array and comes back as the number written,
  // so the second call can use it again.
  UINT n = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "L"), &light, &n), S_OK);
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "after"), &after, &n), S_OK);
  EXPECT_EQ(light.Class, D3DXPC_STRUCT);
  // dir and color take one register each and the two columns of m take two: 1 + 1 + 2 = 4.
  EXPECT_EQ(light.RegisterCount, 4u);
  // The order of the two uniforms is left open, but they may not overlap. With L at register 0,
  // after may start at 4 but not at 2.
  EXPECT_TRUE(after.RegisterIndex >= light.RegisterIndex + 4 || after.RegisterIndex < light.RegisterIndex);
  table->Release();
  code->Release();
  if (errs) errs->Release();
}

}  // namespace
