// Shader-model 1.1 to 3.0 bytecode: reading, validating, disassembling.
//
// The token format is the platform's: a version token (0xFFFEmmnn vertex, 0xFFFFmmnn pixel),
// instruction tokens (opcode in bits 0-15, length in bits 24-27 from model 2.0 on), destination
// and source parameter tokens, comments (0xFFFE with a DWORD count in bits 16-30) and the end
// token 0x0000FFFF. Parse() both reads and validates; a Program it returns is safe to execute
// (register indices are within the model's files, every instruction has its operands).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9types.h"

namespace d3d9::shader {

// A source operand. `swizzle[i]` is the component read for component i (0=x .. 3=w).
struct Source {
  DWORD type = D3DSPR_TEMP;  // D3DSHADER_PARAM_REGISTER_TYPE
  UINT index = 0;
  BYTE swizzle[4] = {0, 1, 2, 3};
  DWORD modifier = 0;  // D3DSPSM_* >> D3DSP_SRCMOD_SHIFT
  // Relative addressing: register index + the component `relComponent` of `relType` register
  // `relIndex` (a0 or aL). vs_1_1 always uses a0.x.
  bool relative = false;
  DWORD relType = D3DSPR_ADDR;
  UINT relIndex = 0;
  BYTE relComponent = 0;
};

struct Destination {
  DWORD type = D3DSPR_TEMP;
  UINT index = 0;
  BYTE writeMask = 0xF;  // bit i = component i
  bool saturate = false;
  bool partialPrecision = false;
  bool centroid = false;
  int shift = 0;  // result scale 2^shift (ps_1_x: _x2 = 1, _d2 = -1 ...)
  bool relative = false;  // vs_3_0 o[aL] style output indexing
  DWORD relType = D3DSPR_ADDR;
  UINT relIndex = 0;
  BYTE relComponent = 0;
};

struct Instruction {
  DWORD opcode = D3DSIO_NOP;  // D3DSHADER_INSTRUCTION_OPCODE_TYPE
  DWORD control = 0;          // bits 16-23 of the instruction token (comparison, texld flags)
  bool coissue = false;
  bool predicated = false;
  Source predicate;  // when predicated: p0 with swizzle, modifier NOT for "!p0"
  bool hasDestination = false;
  Destination dst;
  UINT sourceCount = 0;
  Source src[4];
  // def / defi / defb: the literal values (float bits, ints, or a bool in [0]).
  DWORD literal[4] = {0, 0, 0, 0};
  // dcl: usage and usage index (vertex inputs/outputs, ps_3_0 inputs), or sampler texture type
  // (D3DSTT_* >> D3DSP_TEXTURETYPE_SHIFT) for samplers.
  DWORD usage = 0;
  DWORD usageIndex = 0;
  DWORD textureType = 0;
  size_t tokenOffset = 0;  // DWORD offset of the instruction token in the bytecode
};

struct Comment {
  size_t offset = 0;  // DWORD offset of the first data DWORD
  std::vector<DWORD> data;
};

struct Program {
  DWORD version = 0;
  bool pixel = false;
  UINT major = 0;
  UINT minor = 0;  // 0xFF for the "x" models is reported as 1 ("vs_2_x"/"ps_2_x")
  std::vector<Instruction> instructions;
  std::vector<Comment> comments;
  std::vector<DWORD> tokens;  // the bytecode from the version token through the end token
};

// Reads and validates. `maxDwords` bounds the read (SIZE_MAX when the length is unknown: the
// end token then marks the end). Returns false with a one-line reason in *error (if given) for
// a bad version token, truncated bytecode, an unknown or out-of-model opcode, a register or
// register type out of range for the model, a malformed operand or a missing end token.
bool Parse(const DWORD* tokens, size_t maxDwords, Program* out, std::string* error = nullptr);

// True when the bytecode parses; its byte size (through the end token) in *sizeInBytes.
bool Validate(const DWORD* tokens, size_t maxDwords, UINT* sizeInBytes = nullptr,
              std::string* error = nullptr);

// Text of a program, one instruction per line, the version first ("vs_2_0"), e.g.
//   dcl_position v0
//   m4x4 oPos, v0, c0
//   texld r0, t0, s0
//   mad_sat r0.xyz, r1, c2.x, -r2_bx2
//   def c4, 1, 0.5, 0, 0
std::string Disassemble(const Program& program);
std::string DisassembleInstruction(const Program& program, const Instruction& instruction);
// Parses then disassembles; false (and the error) when it does not parse.
bool Disassemble(const DWORD* tokens, size_t maxDwords, std::string* text,
                 std::string* error = nullptr);

// Opcode mnemonic ("mov", "texld" ...); "?" for an unknown opcode.
const char* OpcodeName(DWORD opcode, DWORD version);

// The constant table (the "CTAB" comment a compiler writes).
enum class RegisterSet { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };
struct ConstantInfo {
  std::string name;
  RegisterSet registerSet = RegisterSet::Float4;
  UINT registerIndex = 0;
  UINT registerCount = 0;
};
struct ConstantTable {
  std::string creator;
  std::string target;
  DWORD version = 0;
  std::vector<ConstantInfo> constants;
};
// False when the program has no CTAB comment or it is malformed.
bool ReadConstantTable(const Program& program, ConstantTable* table);

// Register file sizes of a model (0 when the model has no such register type).
UINT RegisterCount(DWORD version, DWORD registerType);

}  // namespace d3d9::shader
