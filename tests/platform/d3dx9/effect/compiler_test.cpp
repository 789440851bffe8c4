// The HLSL compiler: bytecode that validates, the constant table, errors with positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <cmath>
#include <functional>
#include <vector>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"
#include "interpreter.h"

namespace {

// Everything a test may ask about one compilation, held as plain values so that it outlives the
// D3DX buffers. `hr` starts as E_FAIL and `valid` as false, so a Result that was never filled in
// reads as a failure. `text` and `validationError` are filled only when the compiler returned
// code; `errors` may hold text whatever `hr` says.
struct Result {
  HRESULT hr = E_FAIL;
  std::string errors;
  std::string text;  // disassembly
  std::string validationError;
  bool valid = false;
};

// Compiles from memory with no macros, no include handler and no flags, then passes the code to
// the disassembler, whose verdict becomes `valid`. Callers check both halves: on S_OK `valid` must
// hold, otherwise `errors` must contain a message. `src` is passed with its length, so a zero byte
// inside it is part of the input.
Result Compile(const std::string& src, const char* fn, const char* profile) {
  Result r;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  // The last argument is null because this helper needs no constant table; the tests that do need
  // one call D3DXCompileShader themselves.
  r.hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, fn, profile, 0, &code, &errs,
                           nullptr);
  if (errs) {
    // The text is copied into the string before the buffer is released, since the pointer belongs
    // to the buffer. This relies on the message being zero-terminated.
    r.errors = static_cast<const char*>(errs->GetBufferPointer());
    errs->Release();
  }
  if (code) {
    const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
    // GetBufferSize counts bytes while the disassembler takes a number of DWORD tokens, hence the
    // division by 4. A 120-byte shader is passed as 30 tokens.
    r.valid = d3d9::shader::Disassemble(t, code->GetBufferSize() / 4, &r.text, &r.validationError);
    code->Release();
  }
  return r;
}

}  // namespace

namespace {

using effect_testing::Interpreter;
using effect_testing::Vec4;

// The first letter of each name is used as data: 'p' selects the pixel entry point and anything
// else the vertex one. A profile added here is picked up by both tests that loop over the array,
// and every source in them must then fit its limits.
const char* kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};

// Compiles `body` as F(a, b) into every profile, runs it on two inputs and compares with `want`.
struct SemanticCase {
  // Spliced into the body of F, so it must be a list of statements that returns a float4, or
  // something convertible to it, on every path. It may use `a`, `b` and the helpers that Program
  // declares.
  const char* body;
  // The same calculation written in C++, called with the two vectors that the shader reads from
  // TEXCOORD0 and TEXCOORD1.
  std::function<Vec4(const Vec4&, const Vec4&)> want;
};

// Integers and bools passed here become floats, so an expected comparison result can be given
// directly: true arrives as 1 and false as 0, which is how the HLSL bool is expected to come out.
Vec4 V(float x, float y, float z, float w) { return Vec4{{x, y, z, w}}; }

// The determinant of an n x n matrix given row by row, by cofactors along the first row.
double Det(const std::vector<double>& m, int n) {
  // Ends the recursion. `m` must hold n * n values with n at least 1; n = 0 would skip the loop
  // below and return 0.
  if (n == 1) return m[0];
  double sum = 0;
  for (int j = 0; j < n; ++j) {
    // Collects rows 1 to n-1 without column j, again row by row, so the result is a valid (n-1) x
    // (n-1) argument for the recursive call.
    std::vector<double> minor;
    for (int i = 1; i < n; ++i)
      for (int k = 0; k < n; ++k)
        if (k != j) minor.push_back(m[i * n + k]);
    // The sign alternates along the first row. For n = 2 and m = {a, b, c, d}, j = 0 adds a * d
    // and j = 1 subtracts b * c. The sum stays in double, and callers narrow it to float once at
    // the end, which keeps rounding in the cancelling terms small.
    sum += (j & 1 ? -1 : 1) * m[j] * Det(minor, n - 1);
  }
  return sum;
}

// Builds one source that serves both stages: PS returns F(a, b) as a colour, while VS writes `a`
// to POSITION and F(a, b) to TEXCOORD0. The helpers around F cover inout and out arguments,
// overloads chosen by vector width, a writable static, a prototype and unnamed parameters. The
// values of kM are repeated by hand in the case that multiplies by it, so both must change
// together.
std::string Program(const std::string& body) {
  return R"(
struct Pair { float4 first; float second; };
static const float4x4 kM = float4x4(1, 2, 3, 4,  0, 1, 0, 0,  0, 0, 2, 0,  1, 0, 0, 1);
void Twice(inout float4 x, out float y) { x *= 2; y = x.x; }
float Pick(float x) { return 1; }
float Pick(float3 x) { return 3; }
float Pick(float4 x) { return 4; }
static float gFlag = 5;
float Unnamed(float, float);
float Unnamed(float x, float) { return x * 2; }
float4 F(float4 a, float4 b) {
)" + body + R"(
}
float4 PS(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return F(a, b); }
void VS(float4 a : TEXCOORD0, float4 b : TEXCOORD1, out float4 p : POSITION, out float4 o : TEXCOORD0) {
  p = a;
  o = F(a, b);
}
)";
}

// Each case is compiled for every profile, parsed, and run in the interpreter on two input pairs;
// the result is compared with the C++ lambda of the case. This checks the meaning of the code and
// not its instructions, so the compiler may pick other instructions without breaking the test.
TEST(Compiler, CodeComputesWhatTheSourceSays) {
  // Applies `f` to each component of `a` together with its index, so that a lambda can fetch the
  // matching component of `b`. The lambdas that use it capture by reference, which holds because
  // `cases` does not outlive this function.
  auto each = [](const Vec4& a, auto f) {
    Vec4 r;
    for (int i = 0; i < 4; ++i) r[i] = f(a[i], i);
    return r;
  };
  const SemanticCase cases[] = {
      {"return a + b * 2;", [&](const Vec4& a, const Vec4& b) { return each(a, [&](float x, int i) { return x + b[i] * 2; }); }},
      {"return a.wzyx * b.xxyy;", [](const Vec4& a, const Vec4& b) { return V(a[3] * b[0], a[2] * b[0], a[1] * b[1], a[0] * b[1]); }},
      {"return float4(a.xy, b.zw) - 1;", [](const Vec4& a, const Vec4& b) { return V(a[0] - 1, a[1] - 1, b[2] - 1, b[3] - 1); }},
      {"return dot(a.xyz, b.xyz).xxxx + dot(a, b) * float4(0, 1, 0, 0);",
       [](const Vec4& a, const Vec4& b) {
         // d3 leaves out w and d4 adds it, which tells the two dot widths apart. For the first
         // input pair d3 = -0.375 - 5 + 0.5 = -4.875 and d4 = -4.875 - 6 = -10.875, so y is -15.75
         // and the other components are -4.875.
         float d3 = a[0] * b[0] + a[1] * b[1] + a[2] * b[2], d4 = d3 + a[3] * b[3];
         return V(d3, d3 + d4, d3, d3);
       }},
      {"return float4(normalize(a.xyz), length(b));",
       [](const Vec4& a, const Vec4& b) {
         float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
         return V(a[0] / l, a[1] / l, a[2] / l, std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]));
       }},
      {"return float4(cross(a.xyz, b.xyz), distance(a.xy, b.xy));",
       [](const Vec4& a, const Vec4& b) {
         return V(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0],
                  std::hypot(a[0] - b[0], a[1] - b[1]));
       }},
      {"return saturate(a) + clamp(b, -1, 1) + min(a, b) * max(a, b);",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) {
           return std::clamp(x, 0.0f, 1.0f) + std::clamp(b[i], -1.0f, 1.0f) + std::min(x, b[i]) * std::max(x, b[i]);
         });
       }},
      {"return lerp(a, b, 0.25) + abs(a) + sign(b);",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) {
           // The nested conditional gives sign its third value, 0 for an input of exactly 0. With
           // x = 0.5 and b = -0.75 the terms are 0.1875 for the lerp, 0.5 for abs and -1 for sign,
           // together -0.3125.
           return x + (b[i] - x) * 0.25f + std::fabs(x) + (b[i] > 0 ? 1.0f : b[i] < 0 ? -1.0f : 0.0f);
         });
       }},
      {"return floor(a) + ceil(b) * 10 + frac(a) * 100;",
       [&](const Vec4& a, const Vec4& b) {
         // frac is x - floor(x), so it is not negative for negative input. The factors 10 and 100
         // keep the three functions apart in one number: x = -1.25 and b = 4 give -2 + 40 + 75 =
         // 113, where truncation in place of floor would give another sum.
         return each(a, [&](float x, int i) { return std::floor(x) + std::ceil(b[i]) * 10 + (x - std::floor(x)) * 100; });
       }},
      {"return fmod(b, 1.5) + a % 2;",
       [&](const Vec4& a, const Vec4& b) { return each(a, [&](float x, int i) { return std::fmod(b[i], 1.5f) + std::fmod(x, 2.0f); }); }},
      {"return step(a, b) + smoothstep(-1, 1, a);",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) {
           // smoothstep(-1, 1, x) first maps the range onto 0..1 and clamps it. x = 0.5 gives t =
           // 0.75 and 0.5625 * 1.5 = 0.84375.
           float t = std::clamp((x + 1) / 2, 0.0f, 1.0f);
           // step(a, b) is 1 where b has reached a, equality included, so the edge is the first
           // argument and the comparison reads b >= x.
           return (b[i] >= x ? 1.0f : 0.0f) + t * t * (3 - 2 * t);
         });
       }},
      {"return pow(abs(a), 2) + sqrt(abs(b)) + rsqrt(abs(b) + 1);",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) { return x * x + std::sqrt(std::fabs(b[i])) + 1 / std::sqrt(std::fabs(b[i]) + 1); });
       }},
      {"return exp(a * 0.5) + log(abs(b) + 1) + exp2(-a) + log2(abs(a) + 1);",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) {
           return std::exp(x * 0.5f) + std::log(std::fabs(b[i]) + 1) + std::exp2(-x) + std::log2(std::fabs(x) + 1);
         });
       }},
      {"return float4(reflect(a.xyz, normalize(b.xyz)), 1);",
       [](const Vec4& a, const Vec4& b) {
         // Only the second argument is normalised. The formula a - 2 * dot(a, n) * n mirrors
         // correctly just for a unit n, so the expected value has to divide by the length first.
         float l = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
         float n[3] = {b[0] / l, b[1] / l, b[2] / l};
         float d = a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
         return V(a[0] - 2 * d * n[0], a[1] - 2 * d * n[1], a[2] - 2 * d * n[2], 1);
       }},
      {"return a.x > b.x ? a : b;", [](const Vec4& a, const Vec4& b) { return a[0] > b[0] ? a : b; }},
      {"return (a < b) ? 1 : -1;", [&](const Vec4& a, const Vec4& b) { return each(a, [&](float x, int i) { return x < b[i] ? 1.0f : -1.0f; }); }},
      {"return (a == b.x) + (a != 2) * 2 + (a <= b) * 4 + (a >= b) * 8;",
       [&](const Vec4& a, const Vec4& b) {
         return each(a, [&](float x, int i) {
           // The weights 1, 2, 4 and 8 make the sum show which comparisons were true. For x = 0.5
           // against b = (-0.75, ...) only != and >= hold, which gives 2 + 8 = 10. The == term
           // compares with b[0] in every component, because the scalar b.x is widened to a vector.
           return (x == b[0] ? 1.0f : 0.0f) + (x != 2 ? 2.0f : 0.0f) + (x <= b[i] ? 4.0f : 0.0f) + (x >= b[i] ? 8.0f : 0.0f);
         });
       }},
      {"float4 r = a; if (a.x > 0) r = b; else r.y = 5; return r;",
       [](const Vec4& a, const Vec4& b) {
         Vec4 r = a;
         if (a[0] > 0) r = b;
         else r[1] = 5;
         return r;
       }},
      {"if (a.x < 0) return b; if (a.y < 0) { a.z = 7; return a; } return -a;",
       [](const Vec4& a, const Vec4& b) {
         Vec4 r = a;
         // The order of these tests is the point of the case: a return taken early must suppress
         // everything after it, including the write to z. The first input has x = 0.5 and y =
         // -1.25 and ends as (0.5, -1.25, 7, 3); the second has x = -0.5 and returns b untouched.
         if (a[0] < 0) return b;
         if (a[1] < 0) {
           r[2] = 7;
           return r;
         }
         return V(-a[0], -a[1], -a[2], -a[3]);
       }},
      {"float4 s = 0; for (int i = 0; i < 4; i++) s += a * i; int n = 3; while (n > 0) { s.x += n; n--; } return s;",
       [&](const Vec4& a, const Vec4&) {
         // The for loop adds a * 0 + a * 1 + a * 2 + a * 3, which is a * 6. The while loop then
         // adds 3 + 2 + 1 = 6 to x alone, so x = 0.5 ends as 9.
         Vec4 r = each(a, [&](float x, int) { return x * 6; });
         r[0] += 6;
         return r;
       }},
      {"float4 r = a; r *= 2; r.xy += b.zw; r.w /= 4; r.z -= 1; return r;",
       [](const Vec4& a, const Vec4& b) { return V(a[0] * 2 + b[2], a[1] * 2 + b[3], a[2] * 2 - 1, a[3] * 2 / 4); }},
      {"return float4(any(a > 2), all(b > -5), !(a.x > 0), (a.x > 0 && b.x > 0) || b.y > 3);",
       [](const Vec4& a, const Vec4& b) {
         // any and all reduce four comparisons to one value, so they are written out here per
         // component; the && and || in the last argument work on scalars.
         bool any = a[0] > 2 || a[1] > 2 || a[2] > 2 || a[3] > 2;
         bool all = b[0] > -5 && b[1] > -5 && b[2] > -5 && b[3] > -5;
         return V(any, all, !(a[0] > 0), (a[0] > 0 && b[0] > 0) || b[1] > 3);
       }},
      {"float y; float4 x = a; Twice(x, y); Pair p; p.first = x; p.second = y; return p.first + p.second;",
       [&](const Vec4& a, const Vec4&) { return each(a, [&](float x, int) { return 2 * x + 2 * a[0]; }); }},
      {"float3x3 m = float3x3(a.xyz, b.xyz, 1, 2, 3); return float4(mul(a, kM).xy, mul(m, b.xyz).yz);",
       [](const Vec4& a, const Vec4& b) {
         // A copy of kM from Program. mul(a, kM) treats `a` as a row vector, so r[j] sums a[i] *
         // k[i][j] down column j: the first input gives r[0] = 0.5 + 3 = 3.5 and r[1] = 1 - 1.25 =
         // -0.25.
         float k[4][4] = {{1, 2, 3, 4}, {0, 1, 0, 0}, {0, 0, 2, 0}, {1, 0, 0, 1}};
         float r[4] = {};
         for (int j = 0; j < 4; ++j)
           for (int i = 0; i < 4; ++i) r[j] += a[i] * k[i][j];
         // Here the vector stands on the right, so each result is a row of m times b.xyz. Row 1 is
         // b.xyz itself and row 2 is (1, 2, 3); for b = (-0.75, 4, 0.25) these give 16.625 and 8.
         float my = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
         float mz = b[0] * 1 + b[1] * 2 + b[2] * 3;
         return V(r[0], r[1], my, mz);
       }},
      {"return float4(Pick(a.x), Pick(a.xyz), Pick(a), 0);", [](const Vec4&, const Vec4&) { return V(1, 3, 4, 0); }},
      {"if (a.x > 0) gFlag = 1; return gFlag;", [](const Vec4& a, const Vec4&) {
         // gFlag starts at 5 from its initialiser and is overwritten only when a.x is positive, so
         // the first input expects 1 and the second 5. A write to a static must be seen by the
         // later read, and the initial value must survive on the path not taken.
         float g = a[0] > 0 ? 1.0f : 5.0f;
         return V(g, g, g, g);
       }},
      {"return float4(sin(a.x), cos(a.y), sin(b.z * 10), cos(b.w + 20));",
       [](const Vec4& a, const Vec4& b) { return V(std::sin(a[0]), std::cos(a[1]), std::sin(b[2] * 10), std::cos(b[3] + 20)); }},
      {"float2 s, c; sincos(a.xy * 3, s, c); return float4(s, c) + tan(b.x * 0.5) * float4(1, 0, 0, 0);",
       [](const Vec4& a, const Vec4& b) {
         return V(std::sin(a[0] * 3) + std::tan(b[0] * 0.5f), std::sin(a[1] * 3), std::cos(a[0] * 3), std::cos(a[1] * 3));
       }},
      {"return lit(a.x, b.y, 2) + lit(b.z, a.w, 0.5).yzyz;",
       [](const Vec4& a, const Vec4& b) {
         auto lit = [](float l, float h, float m) {
           // The specular term is 0 when either l or h is negative and h to the power m otherwise.
           // lit(0.5, 4, 2) gives (1, 0.5, 16, 1).
           return V(1, std::max(l, 0.0f), l < 0 || h < 0 ? 0.0f : std::pow(h, m), 1);
         };
         Vec4 x = lit(a[0], b[1], 2), y = lit(b[2], a[3], 0.5f);
         return V(x[0] + y[1], x[1] + y[2], x[2] + y[1], x[3] + y[2]);
       }},
      {"return float4(determinant(float4x4(a, b, a.yzwx * 2, b.wzyx + 1)), 0, 0, 0);",
       [](const Vec4& a, const Vec4& b) {
         // The rows in the order of the float4x4 constructor, with the swizzles written out:
         // a.yzwx * 2 becomes a[1], a[2], a[3], a[0], each doubled.
         std::vector<double> m = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3],
                                  a[1] * 2, a[2] * 2, a[3] * 2, a[0] * 2, b[3] + 1, b[2] + 1, b[1] + 1, b[0] + 1};
         return V(static_cast<float>(Det(m, 4)), 0, 0, 0);
       }},
      {"return determinant(float3x3(a.xyz, b.xyz, a.yzw + 1)) + float4(0, 0, determinant(float2x2(a.xy, b.zw)), 0);",
       [](const Vec4& a, const Vec4& b) {
         float d = static_cast<float>(Det({a[0], a[1], a[2], b[0], b[1], b[2], a[1] + 1, a[2] + 1, a[3] + 1}, 3));
         // The 3x3 determinant is a scalar and is added to all four components, while the 2x2 one,
         // a.x * b.w - a.y * b.z, lands in z alone.
         return V(d, d, d + a[0] * b[3] - a[1] * b[2], d);
       }},
      {"return dst(a, b) + transpose(b) * 0 + asfloat(a) * 2;",
       [](const Vec4& a, const Vec4& b) { return V(1 + a[0] * 2, a[1] * b[1] + a[1] * 2, a[2] * 3, b[3] + a[3] * 2); }},
      {"return float4(Unnamed(a.x, a.y), asfloat(0x3F800000), asint(2.0) == 0x40000000, asuint(-1) == 4294967295);",
       [](const Vec4& a, const Vec4&) { return V(a[0] * 2, 1, 1, 1); }},
  };
  // The two pairs differ in the sign of x, so conditions on a.x take both branches. They mix
  // positive, negative and fractional values, and a.z is exactly 2 in the first pair, which
  // exercises the equality in `a != 2`.
  const Vec4 inputs[2][2] = {{V(0.5f, -1.25f, 2, 3), V(-0.75f, 4, 0.25f, -2)}, {V(-0.5f, 1.25f, -2, 0.1f), V(0.6f, -3, 1.5f, 2)}};
  for (const SemanticCase& c : cases) {
    for (const char* prof : kProfiles) {
      bool pixel = prof[0] == 'p';
      Result r;
      ID3DXBuffer* code = nullptr;
      ID3DXBuffer* errs = nullptr;
      std::string src = Program(c.body);
      HRESULT hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, pixel ? "PS" : "VS", prof,
                                     0, &code, &errs, nullptr);
      // Copied before the release on the next line, because the assertion after it prints the
      // text.
      std::string errors = errs ? static_cast<const char*>(errs->GetBufferPointer()) : "";
      if (errs) errs->Release();
      ASSERT_EQ(hr, S_OK) << prof << ": " << c.body << "\n" << errors;
      d3d9::shader::Program p;
      std::string why;
      ASSERT_TRUE(d3d9::shader::Parse(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &p, &why))
          << prof << ": " << c.body << ": " << why;
      std::string text;
      // The disassembly is made only to be printed with a failing comparison, so its result is not
      // checked; Parse above has already asserted that the code is well formed.
      d3d9::shader::Disassemble(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &text);
      code->Release();
      for (auto& in : inputs) {
        // A new interpreter for every input, so registers and constants left by one run cannot
        // hide a value that the shader forgot to write in the next.
        Interpreter vm;
        vm.texcoord[0] = in[0];
        vm.texcoord[1] = in[1];
        Vec4 got;
        ASSERT_TRUE(vm.Run(p, got)) << prof << ": " << vm.error << "\n" << text;
        Vec4 want = c.want(in[0], in[1]);
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.001 for an
        // expected 0.2 and 0.113 for an expected 113. The larger results would otherwise fail on
        // float rounding alone.
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(got[k], want[k], 1e-3f * std::max(1.0f, std::fabs(want[k])))
              << prof << " component " << k << " of: " << c.body << "\n" << text;
      }
    }
  }
}

}  // namespace

namespace {

// Uniform parameters of the entry point that the caller gives no value are constants named
// "$name"; those with a default keep it.
TEST(Compiler, UniformEntryParametersAreConstants) {
  const char* src = "float4 PS(float4 a : TEXCOORD0, uniform float4 k, uniform float w = 2) : COLOR { return a * k * w; }\n";
  for (const char* prof : {"ps_2_0", "ps_3_0"}) {
    ID3DXBuffer* code = nullptr;
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "PS", prof, 0, &code, nullptr,
                                &table),
              S_OK)
        << prof;
    D3DXCONSTANT_DESC d;
    // In and out: the number of descriptors that `d` has room for, and on return the number
    // written.
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "$k"), &d, &n), S_OK) << prof;
    EXPECT_EQ(d.RegisterSet, D3DXRS_FLOAT4);
    EXPECT_EQ(d.RegisterCount, 1u);
    // `w` has a default, so its value must be part of the code and the table must not offer it to
    // the caller. The factor 2 in the results below shows that the default was used.
    EXPECT_EQ(table->GetConstantByName(nullptr, "$w"), nullptr);
    d3d9::shader::Program p;
    ASSERT_TRUE(d3d9::shader::Parse(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &p));
    Interpreter vm;
    vm.texcoord[0] = V(1, 1, 0.5f, 1);
    // The register comes from the table and is not assumed. With a = (1, 1, 0.5, 1), k = (1, 2, 3,
    // 4) and w = 2 the products are 2, 4, 3 and 8, all exact in float, which is why the checks use
    // plain equality.
    vm.constants[d.RegisterIndex] = V(1, 2, 3, 4);
    Vec4 got;
    ASSERT_TRUE(vm.Run(p, got)) << vm.error;
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[1], 4);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(got[3], 8);
    table->Release();
    code->Release();
  }
}

// register(profile, cN) binds only when compiling for that stage or profile.
TEST(Compiler, RegistersForOneProfile) {
  const char* src =
      "float4 a : register(ps, c5);\nfloat4 b : register(vs, c7);\nfloat4 c : register(ps_2_0, C3);\n"
      "float4 PS() : COLOR { return a + b + c; }\n";
  // Expected registers per profile. `a` is bound for every pixel profile and gets 5 in both. `b`
  // is bound for vertex shaders only, so here it takes the first free register, 0. `c` is bound
  // for ps_2_0 alone: there it gets 3, with the capital C accepted, and under ps_3_0 it falls to
  // the next free one, 1.
  struct {
    const char* profile;
    UINT a, b, c;
  } cases[] = {{"ps_3_0", 5, 0, 1}, {"ps_2_0", 5, 0, 3}};
  for (auto& k : cases) {
    ID3DXBuffer* code = nullptr;
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "PS", k.profile, 0, &code,
                                nullptr, &table),
              S_OK)
        << k.profile;
    D3DXCONSTANT_DESC d;
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "a"), &d, &n), S_OK);
    EXPECT_EQ(d.RegisterIndex, k.a) << k.profile;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "b"), &d, &n), S_OK);
    EXPECT_EQ(d.RegisterIndex, k.b) << k.profile;
    ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "c"), &d, &n), S_OK);
    EXPECT_EQ(d.RegisterIndex, k.c) << k.profile;
    table->Release();
    code->Release();
  }
}

TEST(Compiler, ConstantTableNamesRegisters) {
  // One source with two entry points, so that each compilation has globals it does not read: VS
  // uses mWVP and vArr, PS uses s and vCol. Names used by the other entry point must stay out of
  // the table.
  const char* src = R"(
float4x4 mWVP;
float4 vCol;
float3 vArr[3];
sampler2D s;
float4 VS(float4 p : POSITION) : POSITION { return mul(p, mWVP) + vArr[2].xyzz; }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) * vCol; }
)";
  ID3DXBuffer* code = nullptr;
  ID3DXConstantTable* table = nullptr;
  ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "VS", "vs_2_0", 0, &code, nullptr,
                              &table),
            S_OK);
  ASSERT_NE(table, nullptr);
  D3DXCONSTANT_DESC d;
  UINT n = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "mWVP"), &d, &n), S_OK);
  EXPECT_EQ(d.RegisterSet, D3DXRS_FLOAT4);
  EXPECT_EQ(d.RegisterCount, 4u);
  // No packing is given in the source, so the matrix gets the HLSL default, one column per
  // register.
  EXPECT_EQ(d.Class, D3DXPC_MATRIX_COLUMNS);
  ASSERT_EQ(table->GetConstantDesc("vArr", &d, &n), S_OK);
  // The shader reads only vArr[2], yet the table is expected to describe the whole array, so an
  // application can upload it from element 0 without knowing which elements are in use.
  EXPECT_EQ(d.RegisterCount, 3u);
  EXPECT_EQ(d.Elements, 3u);
  // Saved before `d` is overwritten with the description of the element, whose register must be
  // the base plus its index.
  UINT arrayBase = d.RegisterIndex;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantElement("vArr", 2), &d, &n), S_OK);
  EXPECT_EQ(d.RegisterIndex, arrayBase + 2);
  EXPECT_EQ(d.RegisterCount, 1u);
  EXPECT_EQ(d.Elements, 1u);
  EXPECT_EQ(table->GetConstantByName(nullptr, "vCol"), nullptr) << "unused by VS";
  // The bytecode reader sees the same table.
  d3d9::shader::Program p;
  ASSERT_TRUE(d3d9::shader::Parse(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &p));
  d3d9::shader::ConstantTable ct;
  ASSERT_TRUE(d3d9::shader::ReadConstantTable(p, &ct));
  EXPECT_EQ(ct.target, "vs_2_0");
  // mWVP and vArr; vCol and s are not read by VS.
  ASSERT_EQ(ct.constants.size(), 2u);
  EXPECT_EQ(D3DXGetShaderSize(static_cast<const DWORD*>(code->GetBufferPointer())), code->GetBufferSize());
  // The version token of a vertex shader: 0xFFFE marks the stage, followed by major version 2 and
  // minor version 0.
  EXPECT_EQ(D3DXGetShaderVersion(static_cast<const DWORD*>(code->GetBufferPointer())), 0xFFFE0200u);
  table->Release();
  code->Release();

  // `code` and `table` are reused, which is why both were released just above.
  ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "PS", "ps_2_0", 0, &code, nullptr,
                              &table),
            S_OK);
  EXPECT_EQ(table->GetSamplerIndex("s"), 0u);
  table->Release();
  code->Release();
}

// An array of samplers is one constant: a run of consecutive sampler registers, one per
// element, from the first free run (or from its register(sN)). What this relies on of the
// platform's compiler: the table gives the whole array (RegisterCount = Elements) once any
// element is read, an array that is not read takes no register, and only the registers the
// code reads are declared (dcl_2d / dcl_cube).
TEST(Compiler, ArraysOfSamplersInTheConstantTable) {
  // One source and what its table must say about `s`. `declared` is compared as a list, so it also
  // fixes the order in which the code declares its samplers. `type` comes last with a default, so
  // that only the cube map case has to name it.
  struct Case {
    const char* name;
    const char* source;
    const char* profile;
    UINT index, count;           // of "s"
    std::vector<UINT> declared;  // sampler registers the code declares
    D3DXPARAMETER_TYPE type = D3DXPT_SAMPLER2D;
  };
  // `index` and `count` describe the whole array, `declared` only what the code reads. In "at its
  // own register" s occupies 4 and 5, b takes the first free register, 0, and reading s[1] and b
  // declares {0, 5}. In the loop case i takes the values 1 and 3, so elements 0 and 2 have
  // registers but no declaration.
  const Case cases[] = {
      {"three, the middle one read",
       "sampler s[3];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[1], uv); }",
       "ps_2_0",
       0,
       3,
       {1}},
      {"after a register(s0)",
       "sampler2D a : register(s0);\nsampler2D s[2];\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv) + tex2D(s[1], uv) + tex2D(a, uv); }",
       "ps_3_0",
       1,
       2,
       {0, 1, 2}},
      {"at its own register",
       "sampler2D s[2] : register(s4);\nsampler2D b;\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[1], uv) + tex2D(b, uv); }",
       "ps_3_0",
       4,
       2,
       {0, 5}},
      {"cube maps in a loop",
       "samplerCUBE s[4];\nfloat4 PS(float3 d : TEXCOORD0) : COLOR {\n  float4 c = 0;\n"
       "  for (int i = 1; i < 4; i += 2) c += texCUBE(s[i], d);\n  return c;\n}",
       "ps_3_0",
       0,
       4,
       {1, 3},
       D3DXPT_SAMPLERCUBE},
      {"in a vertex shader",
       "sampler2D s[2];\nfloat4 VS(float4 p : POSITION) : POSITION { return p + tex2Dlod(s[1], p); }",
       "vs_3_0",
       0,
       2,
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errs = nullptr;
    ID3DXConstantTable* table = nullptr;
    const char* fn = c.profile[0] == 'v' ? "VS" : "PS";
    HRESULT hr = D3DXCompileShader(c.source, static_cast<UINT>(std::strlen(c.source)), nullptr, nullptr, fn, c.profile,
                                   0, &code, &errs, &table);
    EXPECT_EQ(hr, S_OK) << (errs ? static_cast<const char*>(errs->GetBufferPointer()) : "");
    if (errs) errs->Release();
    // The expectation above has already recorded the failure; going on to the next case lets one
    // run report on all of them.
    if (FAILED(hr) || !table) continue;
    D3DXHANDLE h = table->GetConstantByName(nullptr, "s");
    ASSERT_NE(h, nullptr);
    D3DXCONSTANT_DESC d;
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(h, &d, &n), S_OK);
    EXPECT_EQ(d.RegisterSet, D3DXRS_SAMPLER);
    EXPECT_EQ(d.RegisterIndex, c.index);
    EXPECT_EQ(d.RegisterCount, c.count);
    EXPECT_EQ(d.Elements, c.count);
    EXPECT_EQ(d.Class, D3DXPC_OBJECT);
    EXPECT_EQ(d.Type, c.type);
    EXPECT_EQ(table->GetSamplerIndex(h), c.index);
    for (UINT k = 0; k < c.count; ++k) {
      D3DXHANDLE e = table->GetConstantElement(h, k);
      ASSERT_NE(e, nullptr);
      // Elements follow one another: for an array at 4, element 0 is sampler 4 and element 1 is
      // sampler 5.
      EXPECT_EQ(table->GetSamplerIndex(e), c.index + k);
      ASSERT_EQ(table->GetConstantDesc(e, &d, &n), S_OK);
      EXPECT_EQ(d.RegisterIndex, c.index + k);
      EXPECT_EQ(d.RegisterCount, 1u);
      EXPECT_EQ(d.Elements, 1u);
      EXPECT_STREQ(d.Name, "s");
    }
    // The first index past the end gives a null handle and not the next constant in the table.
    EXPECT_EQ(table->GetConstantElement(h, c.count), nullptr);
    // A name may stand in for the handle of the array, and both routes must reach the same element
    // handle, not merely an equal description.
    EXPECT_EQ(table->GetConstantElement("s", 1), table->GetConstantElement(h, 1));
    d3d9::shader::Program p;
    ASSERT_TRUE(
        d3d9::shader::Parse(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &p));
    std::vector<UINT> declared;
    // Gathers the sampler registers from the dcl instructions, skipping the declarations of inputs
    // such as texture coordinates, whose destination is another register type.
    for (auto& i : p.instructions)
      if (i.opcode == D3DSIO_DCL && i.dst.type == D3DSPR_SAMPLER) declared.push_back(i.dst.index);
    EXPECT_EQ(declared, c.declared);
    table->Release();
    code->Release();
  }
  // An array no code reads takes no register.
  const char* unused =
      "sampler2D s[2];\nsampler2D t;\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(t, uv); }";
  ID3DXConstantTable* table = nullptr;
  // Only the table is wanted, so the code and error outputs are null, which the compiler must
  // accept.
  ASSERT_EQ(D3DXCompileShader(unused, static_cast<UINT>(std::strlen(unused)), nullptr, nullptr, "PS", "ps_2_0", 0,
                              nullptr, nullptr, &table),
            S_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetConstantByName(nullptr, "s"), nullptr);
  // `t` is declared after the two elements of `s` and still gets register 0, which shows that the
  // unread array reserved nothing.
  EXPECT_EQ(table->GetSamplerIndex("t"), 0u);
  table->Release();
}

TEST(Compiler, PreprocessorDefinesIncludesAndConditions) {
  const char* src = R"(
#define SCALE(x) ((x) * TWO)
#if defined(TWO) && TWO > 1
float4 PS() : COLOR { return SCALE(0.25); }
#else
#error TWO must be defined
#endif
)";
  // The list ends with a pair of null pointers. The first compilation gets TWO = 2 and takes the
  // #if branch; the second goes through Compile, which passes no macros, and must reach the
  // #error.
  D3DXMACRO defs[] = {{"TWO", "2"}, {nullptr, nullptr}};
  Result r;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  EXPECT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), defs, nullptr, "PS", "ps_2_0", 0, &code, &errs,
                              nullptr),
            S_OK);
  if (code) code->Release();
  if (errs) errs->Release();
  r = Compile(src, "PS", "ps_2_0");
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_NE(r.errors.find("memory(6,2): error: #error TWO must be defined"), std::string::npos) << r.errors;

  r = Compile("#include \"nothere.fxh\"\n", "PS", "ps_2_0");
  EXPECT_NE(r.errors.find("cannot open include file 'nothere.fxh'"), std::string::npos) << r.errors;
  r = Compile("float4 PS() : COLOR { return 1; }", "PS", "ps_9_9");
  EXPECT_NE(r.errors.find("unknown profile 'ps_9_9'"), std::string::npos) << r.errors;
}

// No prefix of a real effect crashes, hangs or succeeds wrongly: each either compiles or
// reports an error with a position.
TEST(Compiler, TruncatedSourceFailsCleanly) {
  std::string src;
  // The directory macro must expand to a string literal, since it is joined to the path by the
  // preprocessor. Binary mode keeps the bytes as they are on disk.
  FILE* f = std::fopen(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", "rb");
  ASSERT_TRUE(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
  std::fclose(f);
  // Cuts after 0, 13, 26 and so on bytes, which fall inside words, comments, argument lists and
  // blocks alike while needing far fewer compilations than a cut at every byte. S_OK is accepted
  // for a prefix, but its code must then validate.
  for (size_t len = 0; len < src.size(); len += 13) {
    Result r = Compile(src.substr(0, len), "ScenePS", "ps_2_0");
    if (r.hr == S_OK) {
      EXPECT_TRUE(r.valid) << len;
    } else {
      EXPECT_NE(r.errors.find("error: "), std::string::npos) << len;
    }
  }
}

}  // namespace

namespace {

// Hostile sources end in an error, quickly, without crashing.
TEST(Compiler, HostileSourcesFailCleanly) {
  // Nesting 5000 deep: a parser that descends once per bracket needs a depth limit here, or it
  // runs out of stack before it can report anything.
  std::string deepParens = "float4 PS() : COLOR { return " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; }";
  std::string deepBlocks = "float4 PS() : COLOR { " + std::string(5000, '{') + std::string(5000, '}') + " return 1; }";
  std::string bomb = "#define A0 x x\n";
  // Each macro names the previous one twice. A0 is two tokens, A1 four, and A39 would be 2 to the
  // power 40, about a million million, from a source of under 40 short lines. The expansion must
  // be stopped by a limit and not by memory.
  for (int i = 1; i < 40; ++i) bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
  bomb += "float4 PS() : COLOR { A39; return 1; }";
  // Besides the three built above, the list holds a macro and a function that call themselves,
  // loops of a million and of endless steps, indices out of range or known only at run time,
  // overflowing preprocessor arithmetic and numbers, wrong types and unterminated text. The last
  // has an explicit length of 40: 33 characters of valid source, a zero byte and 6 more, which
  // would be lost if it were built from a plain C string.
  const std::string cases[] = {
      deepParens,
      deepBlocks,
      bomb,
      "#define F(x) F(x)\nfloat4 PS() : COLOR { return F(1); }",
      "float4 PS() : COLOR { float4 c = 0; for (int i = 0; i < 1000; i++) for (int j = 0; j < 1000; j++) c += 1; return c; }",
      "float4 PS() : COLOR { float c = 0; for (int i = 0; i >= 0; i++) c += 1; return c; }",
      "float4 G(float4 x) { return G(x); }\nfloat4 PS() : COLOR { return G(1); }",
      "float4 PS() : COLOR { float a[4] = {1, 2, 3, 4}; return a[1e30]; }",
      "float4 PS(float2 t : TEXCOORD0) : COLOR { float a[4] = {1, 2, 3, 4}; return a[t.x]; }",
      "#if 9223372036854775807 * 3 - -9223372036854775807 / -1\n#endif\nfloat4 PS() : COLOR { return 1; }",
      "struct S {}; float4 PS() : COLOR { S s; return s; }",
      "sampler s; float4 PS() : COLOR { return s * 2 + tex2D(s, s); }",
      "float4 PS() : COLOR { return mul(1, 2, 3); }",
      "float4 PS() : COLOR { return vector<float, 99999999999>(1); }",
      "float4 PS() : COLOR { return float4x4(1); }",
      "\"unterminated",
      "/* unterminated",
      "float4 PS() : COLOR { return 1.0e99999; }",
      std::string("float4 PS() : COLOR { return 1; }\0garbage", 40),
  };
  for (const std::string& src : cases) {
    Result r = Compile(src, "PS", "ps_2_0");
    // Either outcome passes, since some entries are odd but may be legal. What is not accepted is
    // S_OK with invalid code, or a failure without a message.
    if (r.hr == S_OK) {
      // Only the first 200 characters are printed, because the nested sources are more than 10,000
      // long.
      EXPECT_TRUE(r.valid) << src.substr(0, 200);
    } else {
      EXPECT_NE(r.errors.find("error: "), std::string::npos) << src.substr(0, 200);
    }
  }
}

}  // namespace

namespace {

// Random edits of a real effect (fixed seed): every result compiles to valid code or
// reports an error; nothing crashes.
TEST(Compiler, MutatedSourcesFailCleanly) {
  std::string base;
  FILE* f = std::fopen(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", "rb");
  ASSERT_TRUE(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) base.append(buf, n);
  std::fclose(f);
  // Fragments that change the structure of a source when they land in it: brackets, operators,
  // keywords, and openers of strings, comments and directives that may swallow the text after
  // them.
  const char* pieces[] = {"(", ")", "{", "}", ";", ",", ".", "[", "]", "=", "+", "*", "/", "?", ":", "<", ">", "#",
                          "0", "1.5", "-", "x", "float4", "float4x4", "return", "if", "for", "struct", "compile",
                          "tex2D", "mul", "\"", "/*", "//", "\n", "#define", "#if", "sampler", "static", "out", "inout"};
  uint32_t seed = 12345;
  // A linear congruential generator on 32 bits with wrapping unsigned arithmetic. The low bits of
  // such a generator repeat after short periods, so they are shifted out before the callers take
  // remainders. With the fixed seed a failing round comes back on every run, provided the order of
  // the calls to `next` is kept.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::string src = base;
    int edits = 1 + next() % 4;
    for (int k = 0; k < edits; ++k) {
      // The + 1 allows a position at the very end and keeps the divisor above zero should the
      // source become empty. A position beyond size() would make the string functions throw.
      size_t at = next() % (src.size() + 1);
      switch (next() % 3) {
        case 0: src.insert(at, pieces[next() % (sizeof pieces / sizeof *pieces)]); break;
        // Removes 0 to 7 characters; near the end std::string cuts the count to what is left. An
        // edit may therefore change nothing, which is harmless here.
        case 1: src.erase(at, next() % 8); break;
        default: src.replace(at, next() % 4, pieces[next() % (sizeof pieces / sizeof *pieces)]); break;
      }
    }
    for (const char* fn : {"ScenePS", "SceneVS"}) {
      // Character 5 is the 'P' or 'V' of "ScenePS" and "SceneVS". Both are compiled from the same
      // edited text, so an edit in one function is also seen as unrelated damage by the other.
      Result r = Compile(src, fn, fn[5] == 'P' ? "ps_2_0" : "vs_1_1");
      if (r.hr == S_OK) {
        EXPECT_TRUE(r.valid) << r.validationError << "\n" << src;
      } else {
        EXPECT_NE(r.errors.find("error: "), std::string::npos) << src;
      }
    }
  }
}

}  // namespace

namespace {

// Uniform matrices in both packings, products in every order, read from the constant table's
// registers as the effect would upload them.
TEST(Compiler, UniformMatricesInBothPackings) {
  // The factors 1, 10, 100 and 1000 keep the four products apart in the sum. The matrix stands on
  // the right for mCol and mSmall and on the left for mRow, while `q` multiplies two matrices
  // built in the shader.
  const char* src = R"(
float4x4 mCol;
row_major float4x4 mRow;
float3x3 mSmall;
float4 F(float4 a) {
  float2x2 p = float2x2(a.x, a.y, a.z, a.w);
  float2x2 q = mul(p, float2x2(1, 2, 3, 4));
  return mul(a, mCol) + mul(mRow, a) * 10 + float4(mul(a.xyz, mSmall), 0) * 100 + float4(q._m00, q._m01, q._m10, q._m11) * 1000;
}
float4 PS(float4 a : TEXCOORD0) : COLOR { return F(a); }
void VS(float4 a : TEXCOORD0, out float4 p : POSITION, out float4 o : TEXCOORD0) { p = a; o = F(a); }
)";
  float M[4][4], R[4][4], S[3][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // No matrix here is symmetric, so a mistaken transpose changes the result: M[1][2] is 7/16
      // but M[2][1] is 10/16, R[1][2] is 2/8 but R[2][1] is 1/8, and S changes sign when its
      // indices are swapped.
      M[i][j] = static_cast<float>(i * 4 + j + 1) / 16.0f;
      R[i][j] = static_cast<float>((i + 2) * (j + 1) % 7) / 8.0f;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S[i][j] = static_cast<float>(i - j) / 4.0f;
  Vec4 a = V(0.5f, -1, 0.25f, 2);
  Vec4 want;
  for (int j = 0; j < 4; ++j) {
    float col = 0, row = 0;
    for (int i = 0; i < 4; ++i) {
      // a * M sums down column j of M, while R * a on the next line sums along row j of R; the
      // swapped indices are the difference between the two orders of mul.
      col += a[i] * M[i][j];
      row += R[j][i] * a[i];
    }
    want[j] = col + row * 10;
  }
  // Stops at j = 2 because the shader widens this float3 product with a 0, so w receives nothing
  // from mSmall.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) want[j] += a[i] * S[i][j] * 100;
  float p[2][2] = {{a[0], a[1]}, {a[2], a[3]}}, k[2][2] = {{1, 2}, {3, 4}};
  // Row i, column j of p * k goes to component i * 2 + j, matching the order _m00, _m01, _m10,
  // _m11. For i = j = 0 this is (0.5 * 1 + -1 * 3) * 1000 = -2500.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) want[i * 2 + j] += (p[i][0] * k[0][j] + p[i][1] * k[1][j]) * 1000;

  for (const char* prof : kProfiles) {
    bool pixel = prof[0] == 'p';
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errs = nullptr;
    ID3DXConstantTable* table = nullptr;
    HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, pixel ? "PS" : "VS", prof, 0,
                                   &code, &errs, &table);
    std::string errors = errs ? static_cast<const char*>(errs->GetBufferPointer()) : "";
    if (errs) errs->Release();
    ASSERT_EQ(hr, S_OK) << prof << errors;
    Interpreter vm;
    vm.texcoord[0] = a;
    D3DXCONSTANT_DESC d;
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc("mCol", &d, &n), S_OK);
    // Column packing: register j receives column j of M, so the first index runs inside the
    // vector.
    for (int j = 0; j < 4; ++j) vm.constants[d.RegisterIndex + j] = V(M[0][j], M[1][j], M[2][j], M[3][j]);
    ASSERT_EQ(table->GetConstantDesc("mRow", &d, &n), S_OK);
    EXPECT_EQ(d.Class, D3DXPC_MATRIX_ROWS);
    // Row packing: register i receives row i of R as it stands. Registers are looked up for each
    // profile, as nothing here fixes the order in which the compiler hands them out.
    for (int i = 0; i < 4; ++i) vm.constants[d.RegisterIndex + i] = V(R[i][0], R[i][1], R[i][2], R[i][3]);
    ASSERT_EQ(table->GetConstantDesc("mSmall", &d, &n), S_OK);
    EXPECT_EQ(d.RegisterCount, 3u);
    // A float3x3 packed by columns takes three registers of which only xyz matter; w is set to 0.
    for (int j = 0; j < 3; ++j) vm.constants[d.RegisterIndex + j] = V(S[0][j], S[1][j], S[2][j], 0);
    table->Release();
    d3d9::shader::Program prog;
    ASSERT_TRUE(d3d9::shader::Parse(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, &prog));
    code->Release();
    Vec4 got;
    ASSERT_TRUE(vm.Run(prog, got)) << vm.error;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-3f * std::max(1.0f, std::fabs(want[k]))) << prof << " " << k;
  }
}

}  // namespace
