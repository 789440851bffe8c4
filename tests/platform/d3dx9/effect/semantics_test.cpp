// What compiled programs compute, drawn on both devices: register placement, matrix packing,
// integer arithmetic, overloads, side effects, dot's shapes, IEEE comparisons, interpolation.
#include <string>

#include "d3dx9shader.h"
#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::PixelCase;

// Compiles small pixel shader programs and compares the colour they draw with one worked out by
// hand, so that a wrong register, overload or rounding rule shows as a wrong colour. The
// parameterised tests build tables of PixelCase and hand them to ExpectPixels, once for the
// reference device and once for the hardware device. The test of constant attributes draws for
// itself, because it looks at the whole image. The two plain tests at the end draw nothing: they
// compile a shader and read register numbers and counts from its constant table.
class Semantics : public DeviceFixture {};

// Expected colours are written 0xRRGGBB, without alpha. A channel is the value times 255, rounded:
// 0.25 gives 0x40, 0.5 gives 0x80 and 0.75 gives 0xBF.
constexpr uint32_t kGreen = 0x00FF00;

TEST_P(Semantics, UniformsAvoidReservedRegisters) {
  // Each parameter fills channels of its own, so two parameters placed in one register would
  // change the sum. In the second case the matrix needs four registers in a row and c1 is taken,
  // so it cannot start at c0; rows 1, 2 and 4 add up to (0.25, 0.5, 0, 1), and k supplies the 0.25
  // in blue.
  const PixelCase cases[] = {
      {"unbound before bound", R"(
float4 a = {0.25, 0, 0, 0};
float4 b : register(c0) = {0, 0.5, 0, 0};
float4 PS() : COLOR { return a + b + float4(0, 0, 0, 1); })",
       0x408000},
      {"matrix around a reservation", R"(
float4x4 m = {0.25, 0, 0, 0,  0, 0.5, 0, 0,  0, 0, 0.75, 0,  0, 0, 0, 1};
float4 k : register(c1) = {0, 0, 0.25, 0};
float4 PS() : COLOR { return mul(float4(1, 1, 0, 1), m) + k; })",
       0x408040},
      {"reservations in ps_2_0", R"(
float4 a = {0.5, 0, 0, 0};
float4 b = {0, 0.25, 0, 0};
float4 c : register(c1) = {0, 0, 1, 0};
float4 PS() : COLOR { return a + b + c; })",
       0x8040FF, "ps_2_0"},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, PackMatrixPragma) {
  const PixelCase cases[] = {
      {"row_major by pragma", R"(
#pragma pack_matrix(row_major)
float4x4 m = {0.25, 0.5, 0.75, 1,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0};
float4 PS() : COLOR { return float4(m[0].zyx, 1); })",
       0xBF8040},
      {"column_major by pragma after row_major", R"(
#pragma pack_matrix(row_major)
#pragma pack_matrix(column_major)
float3x3 m = {0.25, 0.5, 0.75,  0, 0, 0,  1, 1, 1};
float4 PS() : COLOR { return float4(m._m00_m01_m02, 1); })",
       0x4080BF},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, IntegersTruncateDivideAndWrap) {
  // The inputs separate truncation from other roundings: -2.7 must give -2, where rounding down
  // would give -3 and 0.75 in green. 9 / 3 is there because a quotient formed through a reciprocal
  // can land just under 3 and truncate to 2. The remainder takes the sign of the dividend, so -7 %
  // 3 is -1. In the last case 65536 * 65536 is 2 to the power 32, which leaves 0 in 32 bits, and
  // 0u - 1 becomes 4294967295.
  const PixelCase cases[] = {
      {"casts truncate toward zero", R"(
float u = 2.7;
float n = -2.7;
float4 PS() : COLOR {
  int a = (int)u;          // 2
  int b = n;               // -2
  int c = (int)10.3;       // 10
  return float4(a / 4.0, -b / 4.0, c / 20.0, 1);
})",
       0x808080},
      {"integer division and remainder", R"(
int a = 7;
int b = 2;
int nine = 9;
int three = 3;
float4 PS() : COLOR {
  int q = a / b;            // 3
  int r = nine / three;     // 3, exactly
  int m = a % three;        // 1
  int s = -a / b;           // -3
  return float4(q / 4.0, (r == 3 && s == -3) ? 1 : 0, m / 4.0, 1);
})",
       0xBFFF40},
      {"constant integer division", R"(
float4 PS() : COLOR {
  int q = 7 / 2;
  int m = -7 % 3;
  return float4(q / 4.0, m == -1 ? 1 : 0, (1 / 2) == 0 ? 1 : 0, 1);
})",
       0xBFFFFF},
      {"32-bit wrap in constant folding", R"(
float4 PS() : COLOR {
  int big = 2147483647;
  int wrapped = big + 1;
  int sq = 65536 * 65536;
  uint u = 0;
  u = u - 1;
  return float4(wrapped < 0 ? 1 : 0, sq == 0 ? 1 : 0, u > 4000000000 ? 1 : 0, 1);
})",
       0xFFFFFF},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, OverloadsPickTheBestMatch) {
  // Each overload returns a different constant, so the colour names the one that was called. G(2)
  // has to convert int to float, yet still prefers the scalar to float3; H has two candidates of
  // four components, and the vector must win. The user's lerp takes four arguments and the call
  // passes three, so the intrinsic answers with 0.5.
  const PixelCase cases[] = {
      {"by base and by shape", R"(
float F(float x) { return 0.25; }
float F(int x) { return 0.5; }
float F(float2 x) { return 0.75; }
float F(float4 x) { return 1; }
float4 PS() : COLOR { return float4(F(1.0), F(2), F(float2(1, 2)), F(float4(1, 2, 3, 4))); })",
       0x4080BF},
      {"scalar arguments prefer scalars to vectors", R"(
float G(float3 x) { return 0; }
float G(float x) { return 1; }
float H(float4 x) { return 1; }
float H(float2x2 x) { return 0; }
float4 PS() : COLOR { return float4(G(2), H(float4(1, 2, 3, 4)), 0, 1); })",
       0xFFFF00},
      {"a user function whose parameters do not fit falls back to the intrinsic", R"(
float3 lerp(float3 a, float3 b, float3 t, float extra) { return 0; }
float4 PS() : COLOR { return float4(lerp(0.0, 1.0, 0.5), 0, 0, 1); })",
       0x800000},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, SideEffectsInIndicesRunOnce) {
  // A compound assignment both reads and writes its element, so an index expanded twice would also
  // increment twice. In the first case i must end at 2, giving 2 / 4 = 0x80 in blue; running each
  // index twice would end at 4 and give 0xFF. In the second, the inner assignment stores 1 in x[1]
  // and yields index 1, so the outer one then overwrites that element with 0.5.
  const PixelCase cases[] = {
      {"compound assignment through a post-increment index", R"(
float4 PS() : COLOR {
  float4 x = 0;
  int i = 0;
  x[i++] += 1;
  x[i++] += 0.5;
  return float4(x.xy, i / 4.0, 1);
})",
       0xFF8080},
      {"an assignment inside the index", R"(
float4 PS() : COLOR {
  float4 x = 0;
  x[x[1] = 1] = 0.5;
  return float4(x.xyz, 1);
})",
       0x008000},
      {"reads through an incremented index", R"(
static const float4 y = {0.25, 0.5, 0.125, 1};
float4 PS() : COLOR {
  int j = 0;
  float v = y[j++];
  v += y[j++];
  return float4(v, j / 4.0, 0, 1);
})",
       0xBF8000},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, DotTruncatesTheWiderOperand) {
  // Only the components both operands have are multiplied: 1*3 + 2*4 = 11, and 11 / 16 is 0xAF. In
  // the second case 5*1 + 6*8 + 1*0 = 53.
  const PixelCase cases[] = {
      {"float2 . float4", R"(
float4 b = {3, 4, 5, 6};
float4 PS() : COLOR { return dot(float2(1, 2), b) / 16.0; })",
       0xAFAFAF},
      {"float4 . float3 constants", R"(
float4 PS() : COLOR { float d = dot(float4(5, 6, 1, 1), float3(1, 8, 0)); return float4(d == 53, 0, 0, 1); })",
       0xFF0000},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Semantics, ComparisonsFollowIeeeForNaN) {
  // n is NaN at run time (0 / 0 of a parameter) or folded (0 / 0 of constants).
  const char* tests[] = {"n < 1", "n >= 1", "!(n < 1)", "n == n", "n != n", "n > 1", "n <= 1", "!(n >= 1)"};
  // Matches tests entry by entry. With NaN every ordered comparison and == is false and != is
  // true, so !(n < 1) is true while n >= 1 is false; a compiler that rewrites one as the other
  // fails here.
  const bool want[] = {false, false, true, false, true, false, false, true};
  for (const char* profile : {"ps_2_0", "ps_3_0"}) {
    for (int folded = 0; folded < 2; ++folded) {
      for (size_t i = 0; i < std::size(tests); ++i) {
        std::string src = std::string(folded ? "static const float zero = 0;\n" : "float zero = 0;\n") +
                          "float4 PS() : COLOR { float n = zero / zero; return (" + tests[i] +
                          ") ? float4(0, 1, 0, 1) : float4(1, 0, 0, 1); }";
        // The case keeps pointers into src and name, so both strings are named locals that outlive
        // the ExpectPixels call.
        std::string name = std::string(profile) + (folded ? " folded " : " ") + tests[i];
        PixelCase c{name.c_str(), src.c_str(), want[i] ? kGreen : 0xFF0000u, profile};
        ExpectPixels(&c, 1);
      }
    }
  }
}

TEST_P(Semantics, ConstantAttributesInterpolateExactly) {
  // The same value at every vertex is that value at every pixel, also where perspective
  // weights (vertices at different w) do not add up to exactly 1 in floating point.
  static const char* kSource = R"(
float4 VS(float4 p : POSITION, float2 uv : TEXCOORD0, out float4 k : TEXCOORD1, out float4 c : COLOR0) : POSITION {
  k = float4(1, 0.5, 0.25, 3);
  c = float4(1, 0.2, 0.7, 0.1);
  float w = 1 + 2.7 * uv.x + 1.3 * uv.y;
  return float4(p.xyz * w, w);
}
float4 PS(float4 k : TEXCOORD1) : COLOR {
  return float4(k.x == 1, k.y == 0.5, k.z == 0.25 && k.w == 3, 1);
})";
  const PixelCase cases[] = {
      {"ps_3_0", kSource, 0xFFFFFF, "ps_3_0", 0, "VS"},
      {"ps_2_0", kSource, 0xFFFFFF, "ps_2_0", 0, "VS"},
  };
  // The position is multiplied by the same w it is later divided by, so the geometry stays put and
  // only the perspective weights vary over the image.
  for (auto c : cases) {
    // Every pixel, not only the probe.
    ID3DXEffect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(Make(language_testing::EffectSource(c.source, c.profile, "VS"), &effect, &errors), S_OK) << errors;
    auto p = Draw(effect);
    effect->Release();
    int off = 0;
    // The mask drops alpha; a channel is below 0xFF wherever one of the shader's exact comparisons
    // failed.
    for (uint32_t px : p) off += (px & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_EQ(off, 0) << c.name << ": pixels where a constant attribute was not exact";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Semantics, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),
                         language_testing::DeviceName);

// Parameters take registers in the order they are declared, whatever order the code uses them
// in; those it does not use take none; samplers likewise.
TEST(Registers, DeclarationOrderAroundReservations) {
  // Here a takes c0. The two columns of m need neighbouring registers, and c1 is reserved, so m
  // gets c2 and c3 and b follows at c4. The code samples s1 before s0, which must not swap them.
  const std::string src = R"(
float4 a;
float4 unused;
float4x2 m;
float4 fixed : register(c1);
float4 b;
sampler s0;
sampler s1;
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s1, uv) + tex2D(s0, uv) + b + mul(m, uv) .xyxy + fixed + a; }
)";
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  ID3DXConstantTable* table = nullptr;
  ASSERT_EQ(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "PS", "ps_3_0", 0, &code,
                              &errs, &table),
            S_OK)
      << (errs ? static_cast<const char*>(errs->GetBufferPointer()) : "");
  // Samplers are numbered in a register set of their own, which is why s0 and a can both have
  // index 0.
  struct Want {
    const char* name;
    UINT index;
  } want[] = {{"a", 0}, {"m", 2}, {"fixed", 1}, {"b", 4}, {"s0", 0}, {"s1", 1}};
  for (auto& w : want) {
    D3DXCONSTANT_DESC desc{};
    // Passed in as the room in desc, one entry, and overwritten with the number found, so it is
    // set anew for each name.
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, w.name), &desc, &n), S_OK) << w.name;
    EXPECT_EQ(desc.RegisterIndex, w.index) << w.name;
  }
  EXPECT_EQ(table->GetConstantByName(nullptr, "unused"), nullptr);
  table->Release();
  code->Release();
  if (errs) errs->Release();
}

// The packing shows in the constant table: rows of a row-major float4x3 take four registers.
TEST(PackMatrix, ConstantTableFollowsThePragma) {
  const std::string src = R"(
#pragma pack_matrix(row_major)
float4x3 a;
column_major float4x3 b;
#pragma pack_matrix(column_major)
float4x3 c;
row_major float4x3 d;
float4 PS() : COLOR { return float4(a[0] + b[1] + c[2] + d[3], 1); }
)";
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  ID3DXConstantTable* table = nullptr;
  ASSERT_EQ(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "PS", "ps_3_0", 0, &code,
                              &errs, &table),
            S_OK)
      << (errs ? static_cast<const char*>(errs->GetBufferPointer()) : "");
  struct Want {
    const char* name;
    UINT count;
    D3DXPARAMETER_CLASS cls;
  } want[] = {{"a", 4, D3DXPC_MATRIX_ROWS}, {"b", 3, D3DXPC_MATRIX_COLUMNS}, {"c", 3, D3DXPC_MATRIX_COLUMNS},
              {"d", 4, D3DXPC_MATRIX_ROWS}};
  for (auto& w : want) {
    D3DXCONSTANT_DESC desc{};
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, w.name), &desc, &n), S_OK) << w.name;
    EXPECT_EQ(desc.RegisterCount, w.count) << w.name;
    EXPECT_EQ(desc.Class, w.cls) << w.name;
  }
  table->Release();
  code->Release();
  if (errs) errs->Release();
}

}  // namespace
