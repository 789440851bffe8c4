// D3DXAssembleShader: assembly text to bytecode, checked by the bytecode reader and by a
// round trip through the disassembler of everything the compiler emits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9/shader/bytecode.h"
#include "d3dx9shader.h"

namespace {

// Returns the tokens, or an empty vector when assembly fails. The errors string is written only if
// an error buffer came back, so a string reused between calls can still hold the text of an
// earlier one.
std::vector<DWORD> Assemble(const std::string& text, std::string* errors = nullptr) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errs = nullptr;
  HRESULT hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errs);
  if (errs) {
    if (errors) *errors = static_cast<const char*>(errs->GetBufferPointer());
    errs->Release();
  }
  std::vector<DWORD> out;
  if (SUCCEEDED(hr) && code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // The buffer size is in bytes and a token is four bytes. The tokens are copied out because the
    // buffer is released below.
    out.assign(p, p + code->GetBufferSize() / 4);
  }
  if (code) code->Release();
  return out;
}

// Instructions only: comments (the compiler's constant table) dropped.
std::vector<DWORD> WithoutComments(const std::vector<DWORD>& t) {
  std::vector<DWORD> out;
  for (size_t i = 0; i < t.size();) {
    // A comment token has 0xFFFE in its low half and its payload length in the high half. For
    // example, 0x0003FFFE skips four tokens: the header and three payload words.
    if (i > 0 && (t[i] & 0xFFFF) == 0xFFFE) {
      i += 1 + (t[i] >> 16);
      continue;
    }
    out.push_back(t[i++]);
  }
  return out;
}

TEST(Assembler, AssemblesWhatTheReaderAccepts) {
  std::string errors;
  auto code = Assemble(R"(
vs_2_0
def c8, 1, 0.5, -2, 0   ; constants
dcl_position v0
dcl_texcoord1 v3
m4x4 oPos, v0, c0
mad oT0.xy, v3, c8.y, -c8.zwzw
mov oD0, c8.x
)",
                       &errors);
  ASSERT_FALSE(code.empty()) << errors;
  EXPECT_EQ(code[0], 0xFFFE0200u);
  d3d9::shader::Program p;
  std::string why;
  ASSERT_TRUE(d3d9::shader::Parse(code.data(), code.size(), &p, &why)) << why;
  ASSERT_EQ(p.instructions.size(), 6u);
  // Instruction 2 is dcl_texcoord1, and its index comes from the usage suffix, not from the
  // register v3.
  EXPECT_EQ(p.instructions[2].usageIndex, 1u);
  const auto& mad = p.instructions[4];
  EXPECT_EQ(mad.dst.writeMask, 0x3);
  // The modifier is stored shifted down to a small number, so 1 is negation. In .zwzw the second
  // component is w, hence 3 below.
  EXPECT_EQ(mad.src[2].modifier, 1u);
  EXPECT_EQ(mad.src[2].swizzle[1], 3);

  code = Assemble("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul_sat r0, r0, c0\nmov oC0, r0\n", &errors);
  // If assembly failed, the code is empty and this parse fails too, so both messages are printed.
  ASSERT_TRUE(d3d9::shader::Parse(code.data(), code.size(), &p, &why)) << errors << why;
  EXPECT_TRUE(p.instructions[3].dst.saturate);
}

TEST(Assembler, ErrorsNameLineAndColumn) {
  // Each message is looked for as a substring. Lines and columns count from 1: in "mov r0, q1" the
  // q stands at column 9. For the add with a missing operand, column 9 is where r1 starts, not the
  // end of the line.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"vs_2_0\nmov r0, q1\n", "memory(2,9): error: unknown register 'q1'"},
      {"vs_2_0\nfrob r0, r1\n", "memory(2,1): error: unknown instruction 'frob'"},
      {"mov r0, r1\n", "memory(1,1): error: expected a shader version"},
      {"ps_1_4\n", "unsupported shader version 'ps_1_4'"},
      {"vs_2_0\nadd r0, r1\n", "memory(2,9): error: expected ','"},
      {"vs_2_0\nmov r0.yx, r1\n", "write mask components must be in order"},
  };
  for (auto& c : cases) {
    std::string errors;
    EXPECT_TRUE(Assemble(c.text, &errors).empty());
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\ngot: " << errors;
  }
}

// Disassembling the compiler's output and assembling it again gives the same instructions.
TEST(Assembler, RoundTripsCompiledShaders) {
  std::string src;
  // Binary mode hands the compiler the file's bytes unchanged.
  FILE* f = std::fopen(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", "rb");
  ASSERT_TRUE(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
  std::fclose(f);
  // The scene shaders are compiled for more than one model because the encoding differs between
  // them; vs_1_1, for instance, has no instruction lengths.
  const std::pair<const char*, const char*> shaders[] = {{"DepthVS", "vs_1_1"}, {"DepthPS", "ps_2_0"}, {"SceneVS", "vs_2_0"}, {"SceneVS", "vs_1_1"},
                                                         {"ScenePS", "ps_2_0"}, {"SceneVS", "vs_3_0"}, {"ScenePS", "ps_3_0"}};
  for (auto [fn, prof] : shaders) {
    ID3DXBuffer* code = nullptr;
    ASSERT_EQ(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, fn, prof, 0, &code, nullptr,
                                nullptr),
              S_OK)
        << fn << " " << prof;
    const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
    // Copied before the release, because t points into the buffer.
    std::vector<DWORD> compiled(t, t + code->GetBufferSize() / 4);
    code->Release();
    std::string text, why;
    ASSERT_TRUE(d3d9::shader::Disassemble(compiled.data(), compiled.size(), &text, &why)) << why;
    std::string errors;
    auto again = Assemble(text, &errors);
    ASSERT_FALSE(again.empty()) << errors << "\n" << text;
    // The compiled stream can carry the constant table as a comment, which does not survive as
    // text, so comments are removed from that side alone.
    EXPECT_EQ(WithoutComments(compiled), again) << fn << " " << prof << "\n" << text;
  }
}

}  // namespace
