// The HLSL compiler: bytecode that validates, the constant table, errors with positions.
#include <gtest/gtest.h>

#include <string>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"

namespace {

struct Result {
  HRESULT hr = E_FAIL;
  std::string errors;
  std::string text;  // disassembly
  std::string validationError;
  bool valid = false;
};

Result Compile(const std::string& src, const char* fn, const char* profile) {
  Result r;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  r.hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, fn, profile, 0, &code, &errs,
                           nullptr);
  if (errs) {
    r.errors = static_cast<const char*>(errs->GetBufferPointer());
    errs->Release();
  }
  if (code) {
    const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
    r.valid = d3d9::shader::Disassemble(t, code->GetBufferSize() / 4, &r.text, &r.validationError);
    code->Release();
  }
  return r;
}

TEST(Compiler, Dump) {
  const char* src = R"(
float4x4 mWVP;
float4 vCol;
sampler2D s;
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) { VOut o; o.pos = mul(p, mWVP); o.uv = uv * 2; return o; }
float4 PS(float2 uv : TEXCOORD0) : COLOR { float4 t = tex2D(s, uv); return t * vCol + (uv.x > 0.5 ? 1 : 0); }
)";
  for (const char* prof : {"vs_1_1", "vs_2_0", "vs_3_0"}) {
    Result r = Compile(src, "VS", prof);
    EXPECT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_TRUE(r.valid) << r.validationError;
    std::printf("%s\n", r.text.c_str());
  }
  for (const char* prof : {"ps_2_0", "ps_3_0"}) {
    Result r = Compile(src, "PS", prof);
    EXPECT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_TRUE(r.valid) << r.validationError;
    std::printf("%s\n", r.text.c_str());
  }
}

}  // namespace

namespace {
TEST(Compiler, DumpShadow) {
  std::string src;
  FILE* f = std::fopen(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", "rb");
  ASSERT_TRUE(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
  std::fclose(f);
  for (auto [fn, prof] : {std::pair{"DepthVS", "vs_2_0"}, {"DepthPS", "ps_2_0"}, {"SceneVS", "vs_1_1"}, {"ScenePS", "ps_2_0"}}) {
    Result r = Compile(src, fn, prof);
    EXPECT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_TRUE(r.valid) << r.validationError;
    std::printf("%s\n", r.text.c_str());
  }
}
}  // namespace
