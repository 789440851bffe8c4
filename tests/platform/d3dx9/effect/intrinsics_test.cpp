// Intrinsic functions, drawn on both devices: values at run time and folded, texture reads of
// every form, and the ones a model does not have refused by name.
#include <string>

#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

class Intrinsics : public DeviceFixture {};

// A parameter, so that nothing below is folded at compile time unless the case says so.
#define V "float4 v = {0.5, -0.5, 2, 0.25};\nfloat zero = 0;\n"

TEST_P(Intrinsics, ValuesAtRunTime) {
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
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Intrinsics, ValuesInPs20) {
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

TEST_P(Intrinsics, RefusedWhereTheModelHasNoInstruction) {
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

INSTANTIATE_TEST_SUITE_P(Devices, Intrinsics, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL),
                         language_testing::DeviceName);

}  // namespace
