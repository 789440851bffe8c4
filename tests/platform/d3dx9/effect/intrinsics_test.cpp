// Intrinsic functions, drawn on both devices: values at run time and folded, texture reads of
// every form, and the ones a model does not have refused by name.
#include <string>

#include "d3dx9shader.h"
#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

// Adds nothing to DeviceFixture; the type gives these tests a suite name of their own, which
// INSTANTIATE_TEST_SUITE_P at the end must repeat. SetUp makes a new 8 x 8 window and device for
// each test on each device type.
class Intrinsics : public DeviceFixture {};

// A parameter, so that nothing below is folded at compile time unless the case says so.
#define V "float4 v = {0.5, -0.5, 2, 0.25};\nfloat zero = 0;\n"

// Checks results worked out on the device. ExpectPixels wraps each source in an effect, draws it
// over the target and compares pixel (2, 2), allowing a difference of 2 out of 255 in each
// channel. Since a channel holds 0 to 1, the expressions scale and shift their results into that
// range: angles are divided by pi or 2 pi, and moved up by 0.5 where they can be negative.
TEST_P(Intrinsics, ValuesAtRunTime) {
  // The wanted colours are the results times 255. With v = (0.5, -0.5, 2, 0.25), acos(0.5) / pi is
  // 1/3, or 0x55, and atan(2) / pi + 0.5 is 0.852, or 0xD9. atan2(0.5, -0.5) is 3 pi / 4, which
  // gives 0.375 + 0.5 = 0.875, or 0xDF. The 2 x 2 determinant is 0.5 * 0.25 - (-0.5 * 2) = 1.125,
  // halved to 0.5625, or 0x8F. frexp(6) is 0.75 * 2^3, so 0.75 and 3 / 4 both give 0xBF.
  const PixelCase cases[] = {
      {"acos asin atan", V "float4 PS() : COLOR { return float4(acos(v.x) / 3.14159265, asin(v.y) / 3.14159265 + 0.5, "
                           "atan(v.z) / 3.14159265 + 0.5, 1); }",
       0x5555D9},
      {"atan of large and negative values, acos of negatives",
       V "float4 PS() : COLOR { return float4(atan(-1.5 * v.z) / 3.14159265 + 0.5, atan(v.w) / 3.14159265 + 0.5, "
         "acos(v.y) / 3.14159265, 1); }",
       0x1A93AA},
      {"atan2 in three quadrants", V "float4 PS() : COLOR { return float4(atan2(v.x, v.y), atan2(v.y, v.y), "
                                     "atan2(v.y, v.x), 0) / 6.28318531 + 0.5; }",
       0xDF2060},
      {"tan sinh cosh", V "float4 PS() : COLOR { return float4(tan(v.w), sinh(v.x), cosh(v.x) - 1, 1); }", 0x418521},
      {"tanh, also far from 0", V "float4 PS() : COLOR { return float4(tanh(v.z), tanh(v.y) + 1, tanh(v.z * 15), 1); }",
       0xF689FF},
      {"determinant 2x2 3x3 4x4", V R"(float4 PS() : COLOR {
  float2x2 a = {v.x, v.y, v.z, v.w};
  float3x3 b = float3x3(v.x, 0, 0,  0, v.z, 0,  0, 0, v.w);
  float4x4 c = float4x4(2, 0, 0, 0,  0, v.x, 0, 0,  0, 0, v.z, 0,  1, 0, 0, v.w);
  return float4(determinant(a) / 2, determinant(b), determinant(c), 1);
})",
       0x8F4080},
      {"ldexp and lit", V "float4 PS() : COLOR { return float4(ldexp(v.x, 2) / 4, lit(v.x, v.x, 2).z, "
                          "lit(v.y, v.x, 2).z + lit(v.y, v.x, 2).y, 1); }",
       0x804000},
      {"lit's constant parts", V "float4 PS() : COLOR { float4 l = lit(v.x, v.y, 3); return float4(l.x, l.w, l.z, 1); }",
       0xFFFF00},
      {"refract", V "float4 PS() : COLOR { float3 i = normalize(float3(1, -1, 0) * v.z); "
                    "return float4(refract(i, float3(0, 1, 0), v.x) * 0.5 + 0.5, 1); }",
       0xAD0880},
      {"refract beyond the critical angle is 0", V "float4 PS() : COLOR { float3 i = normalize(float3(1, -0.1, 0) * v.z); "
                                                  "return float4(refract(i, float3(0, 1, 0), v.z * 2) + 0.5, 1); }",
       0x808080},
      {"faceforward", V "float4 PS() : COLOR { return float4(faceforward(float3(0, 0, 1), float3(0, 0, v.x), "
                        "float3(0, 0, 1)) * 0.5 + 0.5, 1) * float4(1, 1, 0, 1) + float4(0, 0, "
                        "faceforward(float3(0, 0, 1), float3(0, 0, v.y), float3(0, 0, 1)).z, 0); }",
       0x8080FF},
      {"sincos", V "float4 PS() : COLOR { float s, c; sincos(v.x, s, c); return float4(s, c, 0, 1); }", 0x7AE000},
      {"sincos into components", V "float4 PS() : COLOR { float4 r = 0; sincos(v.x, r.y, r.x); return float4(r.yx, 0, 1); }",
       0x7AE000},
      {"modf keeps the sign", V R"(float4 PS() : COLOR {
  float ip, ip2;
  float f = modf(v.z + 0.75, ip);
  float g = modf(-(v.z + 0.75), ip2);
  return float4(ip / 4, f, -g, 1) * float4(1, 1, ip2 == -2, 1);
})",
       0x80BFBF},
      {"frexp", V "float4 PS() : COLOR { float e; float m = frexp(v.z * 3, e); return float4(m, e / 4, 0, 1); }",
       0xBFBF00},
      {"isnan isinf isfinite", V R"(float4 PS() : COLOR {
  float n = zero / zero, inf = 1 / zero;
  return float4(isnan(n) && !isnan(v.x), isinf(inf) && !isinf(v.x) && !isinf(n),
                isfinite(v.x) && !isfinite(inf) && !isfinite(n), 1);
})",
       0xFFFFFF},
      {"ddx ddy fwidth", V "float4 PS(float2 uv : TEXCOORD0) : COLOR { return float4(ddx(uv.x) * 4, ddy(uv.y) * 4, "
                           "fwidth(uv * 4).x, 1); }",
       0x808080},
      {"D3DCOLORtoUBYTE4", V "float4 PS() : COLOR { return D3DCOLORtoUBYTE4(float4(v.x, v.w, 1, 0)) / 255.0; }",
       0xFF3F7F},
      {"folded at compile time", R"(float4 PS() : COLOR {
  float s, c;
  sincos(0.5, s, c);
  return float4(atan2(0.5, -0.5) / 6.28318531 + 0.5, acos(0.5) / 3.14159265 + s - sin(0.5), tanh(2) + c - cos(0.5), 1);
})",
       0xDF55F6},
  };
  // The derivative case depends on the 8-pixel target: uv.x grows by 1/8 per pixel, so ddx(uv.x) *
  // 4 is 0.5, or 0x80. Another kSize would change that colour and the uv at the probe.
  ExpectPixels(cases, std::size(cases));
}

// Some of the expressions above again under ps_2_0, which EffectSource pairs with vs_2_0. The
// wanted colours do not change with the profile, so a difference here points at the code generated
// for the older model.
TEST_P(Intrinsics, ValuesInPs20) {
  // sin(0.5) is 0.479, or 0x7A, and cos(0.5) is 0.878, or 0xE0. The last field of a case replaces
  // the default profile, ps_3_0.
  const PixelCase cases[] = {
      {"atan2", V "float4 PS() : COLOR { return float4(atan2(v.x, v.y) / 6.28318531 + 0.5, 0, 0, 1); }", 0xDF0000,
       "ps_2_0"},
      {"acos asin atan", V "float4 PS() : COLOR { return float4(acos(v.x) / 3.14159265, asin(v.y) / 3.14159265 + 0.5, "
                           "atan(v.z) / 3.14159265 + 0.5, 1); }",
       0x5555D9, "ps_2_0"},
      {"sincos", V "float4 PS() : COLOR { float s, c; sincos(v.x, s, c); return float4(s, c, 0, 1); }", 0x7AE000,
       "ps_2_0"},
  };
  ExpectPixels(cases, std::size(cases));
}

#define TEX                                                                                                 \
  "texture tex;\n"                                                                                          \
  "sampler2D s = sampler_state { Texture = <tex>; MinFilter = Point; MagFilter = Point; MipFilter = Point; " \
  "AddressU = Clamp; AddressV = Clamp; };\n"                                                                \
  "sampler1D s1 = sampler_state { Texture = <tex>; MinFilter = Point; MagFilter = Point; MipFilter = Point; };\n"

// The coordinate or the gradients decide which level the probe sees. tex2Dproj divides by w, so
// (0.5, 0.5) / 2 is (0.25, 0.25) again. A gradient of 4 in uv spans 8 texels of the 2-texel level
// 0, which asks for level log2(8) = 3 and is clamped to level 1, the last one, hence grey. Zero
// gradients stay on level 0, and so does a plain read, which moves a quarter of a texel per pixel.
TEST_P(Intrinsics, TextureReadsOfEveryForm) {
  // At the probe uv = (0.25, 0.25): texel (0, 0) of level 0 is red, level 1 is grey.
  const PixelCase cases[] = {
      {"tex2D", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }", 0xFF0000},
      {"tex2Dproj", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dproj(s, float4(uv * 2, 0, 2)); }",
       0xFF0000},
      {"tex2Dbias", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dbias(s, float4(uv, 0, 0)); }", 0xFF0000},
      {"tex2Dlod level 0", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(s, float4(uv, 0, 0)); }",
       0xFF0000},
      {"tex2Dlod level 1", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(s, float4(uv, 0, 1)); }",
       0x808080},
      {"tex2Dgrad small", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dgrad(s, uv, 0, 0); }", 0xFF0000},
      {"tex2D with gradients", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv, float2(4, 0), float2(0, 4)); }",
       0x808080},
      {"tex1D", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex1D(s1, uv.x); }", 0xFF0000},
      {"tex1D in ps_2_0", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex1D(s1, uv.x); }", 0xFF0000, "ps_2_0"},
      {"tex2Dproj in ps_2_0", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2Dproj(s, float4(uv * 2, 0, 2)); }",
       0xFF0000, "ps_2_0"},
  };
  ExpectPixels(cases, std::size(cases));
}

// ExpectErrors asks three things of a case: that compilation fails, that the error contains the
// message text and that it names the given line. Matching a part of the text leaves the rest of
// the wording free to change.
TEST_P(Intrinsics, RefusedWhereTheModelHasNoInstruction) {
  // Lines are counted from the start of the case's source, TEX included. The fwidth case names its
  // own function VS as the vertex shader, so that the call is compiled for vs_3_0; its PS is
  // valid, which leaves the vertex shader as the one thing to refuse.
  const ErrorCase cases[] = {
      {"ddx in ps_2_0", "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return ddx(uv.x);\n}", "'ddx' is not available in ps_2_0", 2,
       "ps_2_0"},
      {"fwidth in a vertex shader",
       "float4 VS(float4 p : POSITION) : POSITION {\n  return p * fwidth(p.x);\n}\nfloat4 PS() : COLOR { return 1; }",
       "'fwidth' is only available in pixel shaders", 2, "ps_3_0", "VS"},
      {"tex2Dgrad in ps_2_0", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2Dgrad(s, uv, 0, 0);\n}",
       "not available in ps_2_0", 5, "ps_2_0"},
      {"tex2Dlod in ps_2_0", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2Dlod(s, float4(uv, 0, 0));\n}",
       "needs a shader model 3 profile", 5, "ps_2_0"},
      {"noise", "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return noise(uv);\n}", "'noise' is only available in texture shaders", 2},
      {"determinant of a float2x3", "float2x3 m;\nfloat4 PS() : COLOR {\n  return determinant(m);\n}", "square matrix", 3},
      {"sincos with two arguments", "float4 PS() : COLOR {\n  float s;\n  sincos(1, s);\n  return s;\n}",
       "'sincos' takes 3 arguments", 3},
      {"sincos into a constant", "float4 PS() : COLOR {\n  float s;\n  sincos(1, s, 2);\n  return s;\n}", "not assignable", 3},
      {"bitwise and", "int a;\nfloat4 PS() : COLOR {\n  return a & 3;\n}", "bitwise operations", 3},
      {"texture coordinate too short", TEX "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2Dlod(s, uv);\n}",
       "needs a float4 coordinate", 5},
  };
  ExpectErrors(cases, std::size(cases));
}

// Every intrinsic of these models, called with values known only at run time, compiled for each
// profile: compiled where the profile has it, otherwise refused with an error naming it.
enum : unsigned { kVs11 = 1, kVs20 = 2, kVs30 = 4, kPs20 = 8, kPs30 = 16 };
// Bit i stands for profiles[i] in the test below, so the enum and that array must keep the same
// order: ps_2_0 is entry 3, and 1 << 3 is kPs20 = 8. kPixel is 8 + 16 = 24 and kSm3 is 4 + 16 =
// 20.
constexpr unsigned kAll = kVs11 | kVs20 | kVs30 | kPs20 | kPs30, kPixel = kPs20 | kPs30, kSm3 = kVs30 | kPs30;

// A piece of shader code and the set of profiles that must compile it. A case is tried against all
// five profiles, so the cleared bits matter as much as the set ones: there the body must fail.
struct ListCase {
  const char* body;  // statements that leave a float4 in r
  // A mask of the bits above; 0 means that all five profiles must refuse the body.
  unsigned accepted;
  // Not looked at where accepted is kAll, so those cases leave it out.
  const char* refusal = "";  // part of the error where it is refused
};

// A plain TEST without the device fixture: the shaders are compiled but not drawn, so this checks
// acceptance and error text, not values.
TEST(IntrinsicList, EachIsAcceptedWhereTheProfileHasItAndRefusedByNameElsewhere) {
  const ListCase cases[] = {
      {"r = abs(a) + abs(-2);", kAll},
      {"r = acos(a.x) + asin(a.y);", kAll},
      {"r = atan(a.z) + atan2(a.w, b.x);", kAll},
      {"r = atan2(a, b);", kAll},
      {"r = all(a) + any(a.xy) + all(float2x2(a));", kAll},
      {"r = asfloat(a) + asint(3) + asuint(2.5);", kAll},
      {"r = asint(a);", 0, "'asint' of a value known only at run time"},
      {"r = ceil(a) + floor(a) + frac(a) + round(a) + trunc(a);", kAll},
      {"r = clamp(a, 0.2, b) + saturate(a) + lerp(a, b, c) + smoothstep(a, b, c) + mad(a, b, c);", kAll},
      {"clip(a);", kPixel, "clip is only available in pixel shaders"},
      {"r = sin(a) + cos(a.x);", kAll},
      {"r = tan(a.xy).xyxy;", kAll},
      {"float4 s, co; sincos(a, s, co); r = s + co;", kAll},
      {"r = sinh(a) + cosh(a) + tanh(a);", kAll},
      {"r.xyz = cross(a.xyz, b.xyz);", kAll},
      {"r = D3DCOLORtoUBYTE4(a);", kAll},
      {"r = ddx(a) + ddy(a);", kPs30, "'ddx' is"},
      {"r = fwidth(a);", kPs30, "'fwidth' is"},
      {"r = degrees(a) + radians(a);", kAll},
      {"r = determinant(float2x2(a)) + determinant(float3x3(a.xyz, b.xyz, c.xyz));", kAll},
      {"r = determinant(float4x4(a, b, c, a.wzyx));", kAll},
      {"r = distance(a, b) + dot(a, b) + length(a) + dot(a.xy, b);", kAll},
      {"r = dst(a, b);", kAll},
      {"r = exp(a) + exp2(a) + log(a) + log10(a) + log2(a) + pow(a, b);", kAll},
      {"r.xyz = faceforward(a.xyz, b.xyz, c.xyz) + reflect(a.xyz, b.xyz) + refract(a.xyz, b.xyz, c.x);", kAll},
      {"float4 e, ip; r = frexp(a, e) + e + modf(b, ip) + ip + fmod(a, b) + ldexp(a, b);", kAll},
      {"r = isfinite(a) + isinf(a) + isnan(a);", kAll},
      {"r = lit(a.x, a.y, a.z);", kAll},
      {"r = max(a, b) + min(a, b) + sign(a) + step(a, b);", kAll},
      {"r = mul(a, float4x4(a, b, c, a)) + mul(float4x4(a, b, c, a), b) + mul(a.x, b) + mul(a, b);", kAll},
      {"r = noise(a);", 0, "'noise' is only available in texture shaders"},
      {"r = normalize(a) + rcp(a) + rsqrt(a) + sqrt(a);", kAll},
      {"r = transpose(float4x4(a, b, c, a))[1] + transpose(a);", kAll},
      {"r = tex1D(s1, a.x) + tex2D(s2, a.xy) + tex3D(s3, a.xyz) + texCUBE(sc, a.xyz);", kPixel,
       "cannot be used in a vertex shader; use tex1Dlod"},
      {"r = tex1Dproj(s1, a) + tex2Dproj(s2, a) + tex3Dproj(s3, a) + texCUBEproj(sc, a);", kPixel,
       "cannot be used in a vertex shader; use tex1Dlod"},
      {"r = tex1Dbias(s1, a) + tex2Dbias(s2, a) + tex3Dbias(s3, a) + texCUBEbias(sc, a);", kPixel,
       "cannot be used in a vertex shader; use tex1Dlod"},
      {"r = tex1Dlod(s1, a) + tex2Dlod(s2, a) + tex3Dlod(s3, a) + texCUBElod(sc, a);", kSm3,
       "tex1Dlod needs a shader model 3 profile"},
      {"r = tex1Dgrad(s1, a.x, b.x, c.x) + tex2Dgrad(s2, a.xy, b.xy, c.xy) + tex3Dgrad(s3, a.xyz, b.xyz, c.xyz) + "
       "texCUBEgrad(sc, a.xyz, b.xyz, c.xyz);",
       kPs30, "tex1Dgrad"},
      {"r = tex1D(s1, a.x, b.x, c.x) + tex2D(s2, a.xy, b.xy, c.xy) + tex3D(s3, a.xyz, b.xyz, c.xyz) + "
       "texCUBE(sc, a.xyz, b.xyz, c.xyz);",
       kPs30, "tex1D"},
      {"r = countbits(3);", 0, "'countbits' needs shader model 4 or later"},
      {"r = f32tof16(a);", 0, "'f32tof16' needs shader model 4 or later"},
      {"r = ddx_fine(a);", 0, "'ddx_fine' needs shader model 4 or later"},
  };
  // The position in this array is the bit number in ListCase::accepted. A new profile needs an
  // enum bit, an entry here and a higher limit in the loop below.
  const char* profiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};
  for (const ListCase& c : cases) {
    for (int i = 0; i < 5; ++i) {
      bool pixel = profiles[i][0] == 'p';
      std::string src = std::string("sampler1D s1; sampler2D s2; sampler3D s3; samplerCUBE sc;\n") +
                        "float4 F(float4 a : TEXCOORD0, float4 b : TEXCOORD1, float4 c : TEXCOORD2) : " +
                        (pixel ? "COLOR" : "POSITION") + " {\n  float4 r = 0;\n  " + c.body + "\n  return r;\n}\n";
      ID3DXBuffer* code = nullptr;
      ID3DXBuffer* errs = nullptr;
      // F is the entry point. No macros, include handler or flags are passed, and the last null
      // says that no constant table is wanted.
      HRESULT hr = D3DXCompileShader(src.data(), static_cast<UINT>(src.size()), nullptr, nullptr, "F", profiles[i], 0,
                                     &code, &errs, nullptr);
      // The text is copied before its buffer is released below; errs stays null when there is
      // nothing to report.
      std::string errors = errs ? static_cast<const char*>(errs->GetBufferPointer()) : "";
      if (errs) errs->Release();
      if (code) code->Release();
      // For kSm3 = 20 the test is true at i = 2 and i = 4, so vs_3_0 and ps_3_0 must compile the
      // body and the other three must refuse it.
      if (c.accepted & (1u << i)) {
        EXPECT_EQ(hr, S_OK) << profiles[i] << ": " << c.body << "\n" << errors;
      } else {
        // EXPECT instead of ASSERT keeps the loops going, so one failure does not hide the other
        // cases and profiles.
        EXPECT_TRUE(FAILED(hr)) << profiles[i] << ": " << c.body << " compiled";
        EXPECT_NE(errors.find(c.refusal), std::string::npos) << profiles[i] << ": " << c.body << "\n" << errors;
        EXPECT_NE(errors.find("(4,"), std::string::npos) << profiles[i] << ": not on line 4: " << errors;
      }
    }
  }
}

// Runs each TEST_P of the suite once per device type, with REF or HAL in the test's name. SetUp
// skips the HAL runs where no hardware device is available. IntrinsicList is a plain TEST and is
// not repeated.
INSTANTIATE_TEST_SUITE_P(Devices, Intrinsics, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),
                         language_testing::DeviceName);

}  // namespace
