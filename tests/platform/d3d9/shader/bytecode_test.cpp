/*
 * Token streams put together by hand are fed to the bytecode reader, and the tests compare the
 * decoded fields and the exact disassembly with what was encoded. VertexShader20 supplies a
 * well-formed program that the rejection test also cuts short to make broken ones. Parse fills a
 * Program, which Disassemble turns into text and ReadConstantTable searches for its table, so a
 * change in how Program is filled can show up in several tests. The text is matched character for
 * character, including spacing and indentation.
 */
#include "d3d9/shader/bytecode.h"

#include <gtest/gtest.h>

#include "tokens.h"

using namespace tokens;
using d3d9::shader::Program;

namespace {

// vs_2_0: position and texcoord in, transform by c0..c3, pass the texcoord.
std::vector<DWORD> VertexShader20() {
  // The second argument of Op counts the operand tokens that follow: 5 for DEF is one destination
  // and four raw floats, 4 for MAD is one destination and three sources. Changing an operand list
  // means changing that number too.
  return {D3DVS_VERSION(2, 0),
          Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
          Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD, 1), Dst(D3DSPR_INPUT, 1),
          Op(D3DSIO_DEF, 5), Dst(D3DSPR_CONST, 8), Float(1), Float(0.5f), Float(0), Float(-2),
          Op(D3DSIO_M4x4, 3), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0),
          Op(D3DSIO_MAD, 4, 0), Dst(D3DSPR_TEXCRDOUT, 0, 0x3, D3DSPDM_SATURATE),
          Src(D3DSPR_INPUT, 1, Swz(1, 0, 0, 0)), Src(D3DSPR_CONST, 8, Swz(0, 0, 0, 0), D3DSPSM_NEG),
          Src(D3DSPR_TEMP, 2, 0xE4, D3DSPSM_SIGN),
          D3DSHADER_COMMENT(1), 0x12345678,
          D3DVS_END()};
}

TEST(Bytecode, ReadsAndDisassemblesAVertexShader) {
  const auto code = VertexShader20();
  Program p;
  std::string error;
  ASSERT_TRUE(d3d9::shader::Parse(code.data(), code.size(), &p, &error)) << error;
  EXPECT_FALSE(p.pixel);
  EXPECT_EQ(p.major, 2u);
  // Two DCLs, DEF, M4x4 and MAD make five; the version, comment and end tokens are not
  // instructions.
  ASSERT_EQ(p.instructions.size(), 5u);
  // Literals are kept as raw 32-bit patterns, so the expected value goes through Float instead of
  // being compared as a number.
  EXPECT_EQ(p.instructions[2].literal[1], Float(0.5f));
  EXPECT_EQ(p.tokens.size(), code.size());
  ASSERT_EQ(p.comments.size(), 1u);
  // The payload begins after the comment's header token, so data[0] is the first word behind it.
  EXPECT_EQ(p.comments[0].data[0], 0x12345678u);
  // Repeated trailing swizzle components are dropped from the text: Swz(1, 0, 0, 0) prints as .yx,
  // Swz(0, 0, 0, 0) as .x, and the identity 0xE4 prints nothing.
  EXPECT_EQ(d3d9::shader::Disassemble(p),
            "vs_2_0\n"
            "dcl_position v0\n"
            "dcl_texcoord1 v1\n"
            "def c8, 1, 0.5, 0, -2\n"
            "m4x4 oPos, v0, c0\n"
            "mad_sat oT0.xy, v1.yx, -c8.x, r2_bx2\n");
  // The length is optional: the end token ends the program.
  UINT size = 0;
  // With SIZE_MAX as the count there is no usable bound, so the reader has to stop at the end
  // token. The size comes back in bytes, four per token.
  EXPECT_TRUE(d3d9::shader::Validate(code.data(), SIZE_MAX, &size));
  EXPECT_EQ(size, code.size() * 4);
}

TEST(Bytecode, ReadsPixelShaderModels) {
  // The control value 1 on D3DSIO_TEX turns texld into texldp. The t0 declaration has a usage
  // token with just its top bit set and prints as a plain dcl, while texkill encodes its one
  // operand as a destination.
  const std::vector<DWORD> ps20 = {
      D3DPS_VERSION(2, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3, 1), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_CMP, 4), Dst(D3DSPR_TEMP, 1, 0xF, D3DSPDM_PARTIALPRECISION), Src(D3DSPR_TEMP, 0),
      Src(D3DSPR_CONST, 1), Src(D3DSPR_CONST, 2, 0xE4, D3DSPSM_ABS),
      Op(D3DSIO_TEXKILL, 1), Dst(D3DSPR_TEMP, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 1),
      D3DPS_END()};
  std::string text, error;
  ASSERT_TRUE(d3d9::shader::Disassemble(ps20.data(), ps20.size(), &text, &error)) << error;
  EXPECT_EQ(text,
            "ps_2_0\n"
            "dcl t0.xy\n"
            "dcl_2d s0\n"
            "texldp r0, t0, s0\n"
            "cmp_pp r1, r0, c1, c2_abs\n"
            "texkill r0\n"
            "mov oC0, r1\n");

  // ps_1_1 has no instruction lengths: operand counts come from the opcode.
  const std::vector<DWORD> ps11 = {
      D3DPS_VERSION(1, 1),
      Op(D3DSIO_TEX), Dst(D3DSPR_TEXTURE, 0),
      Op(D3DSIO_MUL), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_INPUT, 0),
      D3DPS_END()};
  ASSERT_TRUE(d3d9::shader::Disassemble(ps11.data(), ps11.size(), &text, &error)) << error;
  // Here tex has a destination alone and mul has a destination and two sources. A wrong operand
  // count would make the reader take the next opcode for an operand.
  EXPECT_EQ(text, "ps_1_1\ntex t0\nmul r0, t0, v0\n");
}

TEST(Bytecode, ReadsFlowControlAndRelativeAddressing) {
  // A relatively addressed source is followed by one more token naming the address register, so
  // this ADD has length 4 and the MOV below has length 3. DEFI takes plain integers, and IFC
  // carries its comparison in the control bits, which is where the _lt suffix comes from.
  const std::vector<DWORD> vs30 = {
      D3DVS_VERSION(3, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_OUTPUT, 0),
      Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 3, 0, 1, 0,
      Op(D3DSIO_MOVA, 2), Dst(D3DSPR_ADDR, 0, 0x1), Src(D3DSPR_TEMP, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_LOOP, 2), Src(D3DSPR_LOOP, 0), Src(D3DSPR_CONSTINT, 0),
      Op(D3DSIO_ADD, 4), Dst(D3DSPR_TEMP, 1), Src(D3DSPR_TEMP, 1),
      Src(D3DSPR_CONST, 4) | D3DSHADER_ADDRMODE_RELATIVE, Src(D3DSPR_LOOP, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_ENDLOOP), 
      Op(D3DSIO_IFC, 2, D3DSPC_LT), Src(D3DSPR_TEMP, 1, Swz(0, 0, 0, 0)), Src(D3DSPR_TEMP, 1, Swz(1, 1, 1, 1)),
      Op(D3DSIO_MOV, 3), Dst(D3DSPR_OUTPUT, 0), Src(D3DSPR_CONST, 2) | D3DSHADER_ADDRMODE_RELATIVE,
      Src(D3DSPR_ADDR, 0, Swz(0, 0, 0, 0)),
      Op(D3DSIO_ENDIF),
      D3DVS_END()};
  const std::vector<DWORD>& code = vs30;
  std::string text, error;
  ASSERT_TRUE(d3d9::shader::Disassemble(code.data(), code.size(), &text, &error)) << error;
  EXPECT_EQ(text,
            "vs_3_0\n"
            "dcl_position o0\n"
            "defi i0, 3, 0, 1, 0\n"
            "mova a0.x, r0.x\n"
            "loop aL, i0\n"
            "  add r1, r1, c4[aL]\n"
            "endloop\n"
            "if_lt r1.x, r1.y\n"
            "  mov o0, c2[a0.x]\n"
            "endif\n");
}

TEST(Bytecode, RejectsMalformedBytecode) {
  const auto good = VertexShader20();
  // The what text appears only in failure messages, to tell which stream was wrongly accepted.
  struct Case {
    const char* what;
    std::vector<DWORD> code;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"bad version", {0x12340200u, D3DVS_END()}});
  cases.push_back({"vs_4_0", {D3DVS_VERSION(4, 0), D3DVS_END()}});
  cases.push_back({"ps_1_5", {D3DPS_VERSION(1, 5), D3DPS_END()}});
  cases.push_back({"missing end", std::vector<DWORD>(good.begin(), good.end() - 1)});
  // Twelve tokens are the version, two declarations of three tokens each, and DEF with its
  // destination and three of its four floats, so the cut falls inside an instruction.
  cases.push_back({"truncated instruction", std::vector<DWORD>(good.begin(), good.begin() + 12)});
  // Opcode 60 lies in the gap between D3DSIO_DEFI (48) and D3DSIO_TEXCOORD (64).
  cases.push_back({"unknown opcode", {D3DVS_VERSION(2, 0), Op(60, 0), D3DVS_END()}});
  // vs_2_0 has the temporaries r0 to r11, so 12 is the first index out of range.
  cases.push_back({"temp out of range",
                   {D3DVS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEMP, 12), Src(D3DSPR_TEMP, 0), D3DVS_END()}});
  // ps_2_0 has c0 to c31, so 32 is one past the last.
  cases.push_back({"ps_2_0 constant out of range",
                   {D3DPS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_CONST, 32), D3DPS_END()}});
  cases.push_back({"register type not in model",
                   {D3DVS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0), D3DVS_END()}});
  cases.push_back({"write to an input",
                   {D3DVS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_INPUT, 0), Src(D3DSPR_TEMP, 0), D3DVS_END()}});
  // The two operands present agree with the encoded length, but ADD needs three, so the length
  // must be checked against the opcode as well as the stream.
  cases.push_back({"length mismatch",
                   {D3DVS_VERSION(2, 0), Op(D3DSIO_ADD, 2), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), D3DVS_END()}});
  cases.push_back({"pixel opcode in a vertex shader",
                   {D3DVS_VERSION(2, 0), Op(D3DSIO_TEXKILL, 1), Dst(D3DSPR_TEMP, 0), D3DVS_END()}});
  cases.push_back({"texld without a sampler",
                   {D3DPS_VERSION(2, 0), Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0),
                    Src(D3DSPR_TEMP, 0), D3DPS_END()}});
  // The header claims five payload tokens and only two are left, so skipping the comment has to be
  // bounded by the stream.
  cases.push_back({"comment past the end", {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(5), 1, D3DVS_END()}});
  // Parameter tokens have the top bit set, and instruction tokens do not.
  cases.push_back({"parameter token as instruction",
                   {D3DVS_VERSION(2, 0), Src(D3DSPR_TEMP, 0), D3DVS_END()}});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(d3d9::shader::Validate(c.code.data(), c.code.size(), nullptr, &error)) << c.what;
    // Empty input has to fail, but no message is demanded for it.
    if (!c.code.empty()) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
  EXPECT_FALSE(d3d9::shader::Validate(nullptr, 10));
}

TEST(Bytecode, ReadsTheConstantTable) {
  // CTAB: header (28 bytes), one constant info (20 bytes), strings.
  std::vector<BYTE> ctab(28 + 20);
  // The fields are written with memcpy because the table is a byte vector, not an array of the
  // field types.
  auto put32 = [&](size_t at, DWORD v) { std::memcpy(&ctab[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { std::memcpy(&ctab[at], &v, 2); };
  // Returns the string's offset from the start of the table, which is the form the table's own
  // references take. The terminating zero is stored too.
  auto addString = [&](const char* s) {
    const DWORD at = DWORD(ctab.size());
    ctab.insert(ctab.end(), s, s + std::strlen(s) + 1);
    return at;
  };
  const DWORD creator = addString("test compiler");
  const DWORD target = addString("vs_2_0");
  const DWORD name = addString("mWorldViewProj");
  while (ctab.size() % 4) ctab.push_back(0);
  // Header fields in order: its own size, creator offset, version, number of constants, and the
  // offset of the first constant info, which follows directly at byte 28.
  put32(0, 28); put32(4, creator); put32(8, D3DVS_VERSION(2, 0)); put32(12, 1); put32(16, 28);
  put32(20, 0); put32(24, target);
  // The constant info holds the name offset, then 16-bit register set, first register and register
  // count. Here that is Float4, c4, four registers; the fields left at zero are the type and
  // default value offsets.
  put32(28, name); put16(32, 2); put16(34, 4); put16(36, 4);
  // The comment length counts the CTAB tag as well as the table. The strings take 14 + 7 + 15
  // bytes after the first 48, so the table is 84 bytes or 21 words, and the length is 22.
  std::vector<DWORD> code = {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(DWORD(1 + ctab.size() / 4)),
                             MAKEFOURCC('C', 'T', 'A', 'B')};
  for (size_t i = 0; i < ctab.size(); i += 4) {
    DWORD d;
    std::memcpy(&d, &ctab[i], 4);
    code.push_back(d);
  }
  code.push_back(D3DVS_END());
  Program p;
  ASSERT_TRUE(d3d9::shader::Parse(code.data(), code.size(), &p));
  d3d9::shader::ConstantTable table;
  ASSERT_TRUE(d3d9::shader::ReadConstantTable(p, &table));
  EXPECT_EQ(table.creator, "test compiler");
  EXPECT_EQ(table.target, "vs_2_0");
  ASSERT_EQ(table.constants.size(), 1u);
  EXPECT_EQ(table.constants[0].name, "mWorldViewProj");
  EXPECT_EQ(table.constants[0].registerSet, d3d9::shader::RegisterSet::Float4);
  EXPECT_EQ(table.constants[0].registerIndex, 4u);
  EXPECT_EQ(table.constants[0].registerCount, 4u);

  // A name offset past the comment is refused, not read.
  put32(28, 4000);
  // Three tokens (version, comment header, tag) precede the table, and byte 28 of the table is
  // word 7, so this patches the name offset in place.
  std::memcpy(&code[3 + 7], &ctab[28], 4);
  // Parse still succeeds because the contents of a comment do not matter to it; the bad offset is
  // found when the table is read.
  ASSERT_TRUE(d3d9::shader::Parse(code.data(), code.size(), &p));
  EXPECT_FALSE(d3d9::shader::ReadConstantTable(p, &table));
}

}  // namespace
