// Direct3D 9 shader token format: opcodes, register files and a writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3dx9::sm {

// Supplies the numbers and building blocks from which a Direct3D 9 shader is put together as a run
// of 32-bit tokens. The enum values go into tokens as they stand, so they must keep the values of
// that format. DstToken and SrcToken are static because each makes one operand word without
// touching a stream; the other writing calls work on one Writer, and Finish hands back the result.
enum Opcode : int {
  OP_NOP = 0, OP_MOV = 1, OP_ADD = 2, OP_SUB = 3, OP_MAD = 4, OP_MUL = 5, OP_RCP = 6, OP_RSQ = 7, OP_DP3 = 8,
  OP_DP4 = 9, OP_MIN = 10, OP_MAX = 11, OP_SLT = 12, OP_SGE = 13, OP_EXP = 14, OP_LOG = 15, OP_LIT = 16,
  OP_DST = 17, OP_LRP = 18, OP_FRC = 19, OP_M4x4 = 20, OP_M4x3 = 21, OP_M3x4 = 22, OP_M3x3 = 23, OP_M3x2 = 24,
  OP_DCL = 31, OP_POW = 32, OP_CRS = 33, OP_SGN = 34, OP_ABS = 35, OP_NRM = 36, OP_SINCOS = 37, OP_REP = 38, OP_ENDREP = 39, OP_BREAK = 44, OP_BREAKC = 45, OP_DEFI = 48, OP_MOVA = 46,
  OP_TEXKILL = 65, OP_TEX = 66, OP_EXPP = 78, OP_LOGP = 79, OP_CND = 80, OP_DEF = 81, OP_CMP = 88, OP_DP2ADD = 90,
  OP_DSX = 91, OP_DSY = 92, OP_TEXLDD = 93, OP_TEXLDL = 95, OP_COMMENT = 0xFFFE, OP_END = 0xFFFF
};

// Two numbers carry two names: 3 is the address register in a vertex shader but a texture register
// in a pixel shader, and 6 is a texture coordinate output before vs_3_0 and a general output
// there.
enum RegisterFile : int {
  D3DSPR_TEMP = 0, D3DSPR_INPUT = 1, D3DSPR_CONST = 2, D3DSPR_TEXTURE = 3, D3DSPR_ADDR = 3, D3DSPR_RASTOUT = 4,
  D3DSPR_ATTROUT = 5, D3DSPR_TEXCRDOUT = 6, D3DSPR_OUTPUT = 6, D3DSPR_CONSTINT = 7, D3DSPR_COLOROUT = 8,
  D3DSPR_DEPTHOUT = 9, D3DSPR_SAMPLER = 10, D3DSPR_CONSTBOOL = 14, D3DSPR_MISCTYPE = 17, D3DSPR_PREDICATE = 19
};

struct CtabEntry {
  std::string name;
  // The defaults describe a single 1 by 1 value that takes one register.
  int regSet = 2, regIndex = 0, regCount = 1;
  int cls = 0, type = 3, rows = 1, cols = 1, elements = 1;
};

class Writer {
 public:
  Writer(bool pixel, int major, int minor);
  static uint32_t DstToken(int file, int index, int mask, bool sat);
  static uint32_t SrcToken(int file, int index, uint32_t swizzle, int mod);
  void Ctab(const std::vector<CtabEntry>& entries);
  void Def(int reg, const float v[4]);
  void Dcl(int usage, int usageIndex, bool withUsage, int file, int index, int mask);
  void DclSampler(int reg, int textureType);
  void Instruction(int op, uint32_t ctrl, const std::vector<uint32_t>& params);
  void Comment(const std::vector<uint32_t>& data);
  std::vector<uint32_t> Finish();
  uint32_t Version() const { return version_; }
  size_t Size() const { return t_.size(); }  // tokens so far: where the next instruction starts

 private:
  uint32_t version_;
  int major_;
  std::vector<uint32_t> t_;
};

// Name of a profile as "vs_2_0" from a version token.
std::string ProfileName(uint32_t version);

}  // namespace d3dx9::sm
