// Shader token writer, including the constant table comment that D3DX readers expect.
#include "bytecode.h"

#include <cstring>

namespace d3dx9::sm {

// Builds a shader as a growing list of 32-bit tokens. The constructor puts the version token
// first, the emitting methods append to t_, and Finish adds the end token and hands the list over.
// Def, Dcl and DclSampler pack their operands with DstToken and go through Instruction, while Ctab
// lays out its table as bytes and passes it to Comment. The order of calls is the order in the
// shader, so the table, definitions and declarations must come before the code.
Writer::Writer(bool pixel, int major, int minor) : major_(major) {
  version_ = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (static_cast<uint32_t>(major) << 8) | static_cast<uint32_t>(minor);
  t_.push_back(version_);
}

uint32_t Writer::DstToken(int file, int index, int mask, bool sat) {
  // The register file number is split: its low three bits go to bit 28, the next two to bit 11.
  // File 10 (sampler), index 0, mask 0xF gives 0xA00F0800.
  return 0x80000000u | (static_cast<uint32_t>(index) & 0x7FF) | ((static_cast<uint32_t>(file) & 7) << 28) |
         ((static_cast<uint32_t>(file) & 0x18) << 8) | ((static_cast<uint32_t>(mask) & 0xF) << 16) | (sat ? 1u << 20 : 0);
}

uint32_t Writer::SrcToken(int file, int index, uint32_t swizzle, int mod) {
  return 0x80000000u | (static_cast<uint32_t>(index) & 0x7FF) | ((static_cast<uint32_t>(file) & 7) << 28) |
         ((static_cast<uint32_t>(file) & 0x18) << 8) | ((swizzle & 0xFF) << 16) | ((static_cast<uint32_t>(mod) & 0xF) << 24);
}

void Writer::Instruction(int op, uint32_t ctrl, const std::vector<uint32_t>& params) {
  uint32_t tok = static_cast<uint32_t>(op) | (ctrl & 0x00FF0000u);
  // Only shader model 2 and later carry the operand count in the opcode token, so a model 1 shader
  // leaves these bits zero.
  if (major_ >= 2) tok |= (static_cast<uint32_t>(params.size()) & 0xF) << 24;
  t_.push_back(tok);
  t_.insert(t_.end(), params.begin(), params.end());
}

void Writer::Def(int reg, const float v[4]) {
  std::vector<uint32_t> p{DstToken(D3DSPR_CONST, reg, 0xF, false)};
  for (int k = 0; k < 4; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &v[k], 4);
    p.push_back(bits);
  }
  Instruction(OP_DEF, 0, p);
}

void Writer::Dcl(int usage, int usageIndex, bool withUsage, int file, int index, int mask) {
  uint32_t d = 0x80000000u;
  if (withUsage) d |= (static_cast<uint32_t>(usage) & 0x1F) | ((static_cast<uint32_t>(usageIndex) & 0xF) << 16);
  Instruction(OP_DCL, 0, {d, DstToken(file, index, mask, false)});
}

void Writer::DclSampler(int reg, int textureType) {
  Instruction(OP_DCL, 0, {0x80000000u | (static_cast<uint32_t>(textureType) << 27), DstToken(D3DSPR_SAMPLER, reg, 0xF, false)});
}

void Writer::Comment(const std::vector<uint32_t>& data) {
  t_.push_back(OP_COMMENT | (static_cast<uint32_t>(data.size()) << 16));
  t_.insert(t_.end(), data.begin(), data.end());
}

void Writer::Ctab(const std::vector<CtabEntry>& entries) {
  // Layout: header (28 bytes), constant infos (20 each), type infos (16 each), strings.
  std::vector<uint8_t> b;
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
  size_t n = entries.size();
  // Offsets count from the header, not from the tag word before it. With two entries the infos
  // start at 28, the types at 68 and the strings at 100.
  size_t infoAt = 28, typeAt = infoAt + 20 * n, strAt = typeAt + 16 * n;
  b.resize(strAt, 0);
  auto addString = [&](const std::string& s) {
    // The string lands past the fixed tables, which were sized beforehand so that put32 and put16
    // can fill them while strings grow.
    size_t at = b.size();
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return static_cast<uint32_t>(at);
  };
  std::string target = ProfileName(version_);
  uint32_t creator = addString("shadowmap HLSL compiler");
  uint32_t targetOff = addString(target);
  put32(0, 28);
  put32(4, creator);
  put32(8, version_);
  put32(12, static_cast<uint32_t>(n));
  put32(16, static_cast<uint32_t>(infoAt));
  put32(20, 0);
  put32(24, targetOff);
  for (size_t i = 0; i < n; ++i) {
    const CtabEntry& e = entries[i];
    uint32_t name = addString(e.name);
    size_t ci = infoAt + 20 * i, ti = typeAt + 16 * i;
    put32(ci, name);
    put16(ci + 4, static_cast<uint16_t>(e.regSet));
    put16(ci + 6, static_cast<uint16_t>(e.regIndex));
    put16(ci + 8, static_cast<uint16_t>(e.regCount));
    put32(ci + 12, static_cast<uint32_t>(ti));
    put32(ci + 16, 0);
    put16(ti, static_cast<uint16_t>(e.cls));
    put16(ti + 2, static_cast<uint16_t>(e.type));
    put16(ti + 4, static_cast<uint16_t>(e.rows));
    put16(ti + 6, static_cast<uint16_t>(e.cols));
    put16(ti + 8, static_cast<uint16_t>(e.elements));
  }
  while (b.size() % 4) b.push_back(0);
  // Comment lengths count whole words, hence the padding above; the extra word holds the tag.
  std::vector<uint32_t> words(1 + b.size() / 4);
  words[0] = 0x42415443u;  // 'CTAB'
  std::memcpy(&words[1], b.data(), b.size());
  Comment(words);
}

std::vector<uint32_t> Writer::Finish() {
  t_.push_back(OP_END);
  // Moves the tokens out, so the writer is spent after this call.
  return std::move(t_);
}

std::string ProfileName(uint32_t version) {
  std::string s = ((version >> 16) == 0xFFFF) ? "ps_" : "vs_";
  return s + std::to_string((version >> 8) & 0xFF) + "_" + std::to_string(version & 0xFF);
}

}  // namespace d3dx9::sm
