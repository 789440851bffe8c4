// Flow control, drawn on both devices: switch, break / continue / return in loops, loops whose
// trip count is known only at run time (shader model 3), and the loop attributes' rules.
#include <string>

#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

// Each test builds a table of small HLSL shaders, each with the colour it must draw or the error
// it must give, and hands the table to the fixture's ExpectPixels or ExpectErrors. A shader turns
// its flow of control into numbers, such as passes counted or the branch taken, and returns them
// as colour channels, so a wrong path shows as a wrong colour. Expected colours are 0xRRGGBB, with
// 0.25, 0.5 and 0.75 giving 40, 80 and BF. The macro P supplies the parameters the conditions
// read; its values enter into the expected numbers.
class Flow : public DeviceFixture {};

// Parameters, so that conditions on them are decided at run time.
#define P "int n = 5;\nint zero = 0;\nint two = 2;\nfloat4 v = {0.5, -0.5, 2, 0.25};\n"

// Red takes case 0 (0.25) and green enters at case 2 (0.5). Blue multiplies Pick(1), which falls
// through to 0.25 + 0.5 = 0.75, by Pick(5), which reaches the default and gives 1. Together they
// make 0x4080BF.
const char* kSwitch = P R"(
float Pick(int k) {
  float r = 0;
  switch (k) {
    case 0: r = 0.25; break;
    case 1: r += 0.25;        // falls through
    case 2: r += 0.5; break;
    default: r = 1;
  }
  return r;
}
float4 PS() : COLOR { return float4(Pick(zero), Pick(two), Pick(1) * Pick(n), 1); })";

// With n = 5 and two = 2, the first loop adds 0.125 for i = 0, 1, 3 and 4, so s is 0.5. The second
// loop has no condition of its own, but j starts at a constant and its break comes at 3, so t is
// 0.75 after three passes.
const char* kUnrolledFlow = P R"(
float4 PS() : COLOR {
  float s = 0, t = 0;
  for (int i = 0; i < 8; i++) {
    if (i >= n) break;        // at run time: the rest of the iterations are skipped
    if (i == two) continue;
    s += 0.125;
  }
  int j = 0;
  while (true) {
    if (j == 3) break;
    t += 0.25;
    j++;
  }
  return float4(s, t, 0, 1);
})";

// The return must end the function, not just the loop. The value 2 sits at index 2 and gives 0.5,
// 7 is absent and gives the final 1, and 0.5 matches at index 0 and gives 0.
const char* kReturnInLoop = P R"(
float Find(float4 x, float what) {
  for (int i = 0; i < 4; i++)
    if (x[i] == what) return i / 4.0;
  return 1;
}
float4 PS() : COLOR { return float4(Find(v, 2), Find(v, 7), Find(v, 0.5), 1); })";

// The ps_2_0 entries repeat the same constructs in a profile without run-time loops, so their
// loops have constant bounds and only the conditions inside depend on parameters. In the constant
// switch, case 3 sets red and falls into case 4, which sets green and breaks before the default
// can touch blue.
TEST_P(Flow, SwitchBreakContinueReturn) {
  const PixelCase cases[] = {
      {"switch", kSwitch, 0x4080BF},
      {"switch in ps_2_0", P R"(
float4 PS() : COLOR {
  float r = 0;
  switch (two) {
    case 0: r = 0.25; break;
    case 1: r += 0.25;
    case 2: r += 0.5; break;
    default: r = 1;
  }
  return float4(r, 0, 0, 1);
})",
       0x800000, "ps_2_0"},
      {"break and continue in unrolled loops", kUnrolledFlow, 0x80BF00},
      {"break and continue in ps_2_0", P R"(
float4 PS() : COLOR {
  float s = 0;
  for (int i = 0; i < 4; i++) {
    if (i == zero) continue;
    if (i >= two + 1) break;
    s += 0.25;
  }
  return float4(s, 0, 0, 1);
})",
       0x800000, "ps_2_0"},
      {"return inside a loop", kReturnInLoop, 0x80FF00},
      {"return inside a loop in ps_2_0", P R"(
float Find(float4 x, float what) {
  for (int i = 0; i < 4; i++)
    if (x[i] == what) return i / 4.0;
  return 1;
}
float4 PS() : COLOR { return float4(Find(v, 2), 0, 0, 1); })",
       0x800000, "ps_2_0"},
      {"switch on a constant", R"(
float4 PS() : COLOR {
  float4 c = 0;
  [forcecase] switch (3) { case 3: c.r = 1; case 4: c.g = 1; break; default: c.b = 1; }
  return c;
})",
       0xFFFF00, "ps_2_0"},
  };
  ExpectPixels(cases, std::size(cases));
}

// These bounds or exits depend on parameters, and values changed in the body must carry over from
// pass to pass. In the while case the addition comes before the break test, so six passes run for
// i = 0 to 5, giving 0.75, 0.375 and 5 / 8. Count(zero) never enters its loop and returns 1. Five
// swaps, an odd number, leave a and b exchanged; an even n would hide a lost swap.
TEST_P(Flow, LoopsAtRunTime) {
  const PixelCase cases[] = {
      {"for to a parameter, with continue", P R"(
float4 PS() : COLOR {
  float s = 0;
  for (int i = 0; i < n; i++) {
    if (i == 3) continue;
    s += 0.1;
  }
  return float4(s, 0, 0, 1);
})",
       0x660000},
      {"while with break and a vector carried", P R"(
float4 PS() : COLOR {
  float4 acc = 0;
  int i = 0;
  while (i < 100) {
    acc += float4(0.125, 0.0625, 0, 0);
    if (i >= n) break;
    i++;
  }
  return float4(acc.xy, i / 8.0, 1);
})",
       0xBF609F},
      {"do-while runs once whatever its condition", P R"(
float4 PS() : COLOR {
  int k = 0;
  do { k++; } while (k < zero);
  int m = 0;
  do { m++; } while (m < n);
  return float4(k / 4.0, m / 8.0, 0, 1);
})",
       0x409F00},
      {"return from a loop at run time", P R"(
float Count(int limit) {
  float c = 0;
  for (int i = 0; i < limit; i++) {
    c += 0.25;
    if (c >= 0.5) return c;
  }
  return 1;
}
float4 PS() : COLOR { return float4(Count(n), Count(zero), 0, 1); })",
       0x80FF00},
      {"nested loops and a matrix carried", P R"(
float4 PS() : COLOR {
  float2x2 m = 0;
  for (int i = 0; i < two; i++)
    for (int j = 0; j < n; j++) {
      m[0][0] += 0.05;
      if (j == 0) m[1][1] += 0.25;
    }
  return float4(m[0][0], m[1][1], m[0][1], 1);
})",
       0x808000},
      {"swapping values each pass", P R"(
float4 PS() : COLOR {
  float a = 0.25, b = 0.75;
  for (int i = 0; i < n; i++) { float t = a; a = b; b = t; }
  return float4(a, b, 0, 1);
})",
       0xBF4000},
      {"unroll and loop attributes", P R"(
float4 PS() : COLOR {
  float s = 0, t = 0;
  [unroll(4)] for (int i = 0; i < 4; i++) s += 0.125;
  [loop] for (int j = 0; j < n; j++) t += 0.125;
  return float4(s, t, 0, 1);
})",
       0x809F00},
  };
  ExpectPixels(cases, std::size(cases));
}

// The loop runs in the vertex shader and its result reaches the pixel shader through TEXCOORD1.
// Every vertex computes the same 5 * 0.1 = 0.5, so interpolation leaves it unchanged and red is
// 0x80.
TEST_P(Flow, VertexLoopsAtRunTime) {
  const PixelCase cases[] = {
      {"vs_3_0", P R"(
void VS(float4 p : POSITION, out float4 o : POSITION, out float4 c : TEXCOORD1) {
  o = p;
  c = 0;
  for (int i = 0; i < n; i++) c.x += 0.1;
}
float4 PS(float4 c : TEXCOORD1) : COLOR { return float4(c.x, 0, 0, 1); })",
       0x800000, "ps_3_0", 2, "VS"},
  };
  ExpectPixels(cases, std::size(cases));
}

TEST_P(Flow, Refusals) {
  const ErrorCase cases[] = {
      {"unroll(1) on ten iterations", "float4 PS() : COLOR {\n  float s = 0;\n  [unroll(1)] for (int i = 0; i < 10; i++) s += 1;\n  return s;\n}",
       "[unroll(1)] cannot unroll it", 3},
      {"a run-time loop in ps_2_0", P "float4 PS() : COLOR {\n  float s = 0;\n  for (int i = 0; i < n; i++) s += 1;\n  return s;\n}",
       "has no loops at run time", 7, "ps_2_0"},
      {"unroll on a run-time loop", P "float4 PS() : COLOR {\n  float s = 0;\n  [unroll] for (int i = 0; i < n; i++) s += 1;\n  return s;\n}",
       "cannot unroll a loop whose trip count is not known", 7},
      {"unroll and loop together", "float4 PS() : COLOR {\n  float s = 0;\n  [unroll] [loop] for (int i = 0; i < 2; i++) s += 1;\n  return s;\n}",
       "both [unroll] and [loop]", 3},
      {"branch on a loop", "float4 PS() : COLOR {\n  float s = 0;\n  [branch] for (int i = 0; i < 2; i++) s += 1;\n  return s;\n}",
       "'branch' is not valid on a loop", 3},
      {"break outside a loop", "float4 PS() : COLOR {\n  break;\n  return 0;\n}", "break outside a loop or switch", 2},
      {"continue in a switch outside a loop", "int k;\nfloat4 PS() : COLOR {\n  switch (k) { case 0:\n continue; }\n  return 0;\n}",
       "continue outside a loop", 4},
      {"a case twice", "int k;\nfloat4 PS() : COLOR {\n  switch (k) { case 1: break;\n  case 1: break; }\n  return 0;\n}",
       "case 1 appears twice", 4},
      {"a case label that is not constant", "int k;\nfloat4 PS() : COLOR {\n  switch (k) { case k: break; }\n  return 0;\n}",
       "case label must be an integer constant", 3},
      {"a vector selector", "float4 PS() : COLOR {\n  switch (float2(1, 2)) { default: break; }\n  return 0;\n}",
       "switch selector must be a scalar", 2},
      {"two defaults", "int k;\nfloat4 PS() : COLOR {\n  switch (k) { default: break;\n default: break; }\n  return 0;\n}",
       "more than one default", 4},
  };
  ExpectErrors(cases, std::size(cases));
}

// Every table runs once per device type, so one expected colour has to hold for both the reference
// and the hardware device.
INSTANTIATE_TEST_SUITE_P(Devices, Flow, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL), language_testing::DeviceName);

}  // namespace
