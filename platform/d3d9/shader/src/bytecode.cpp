// Reading, validating and disassembling shader bytecode.
#include "d3d9/shader/bytecode.h"

#include <cstdio>
#include <cstring>

namespace d3d9::shader {
namespace {

// Turns shader token streams into Program values, turns those back into assembly text, and pulls
// constant tables out of their comments. ParseImpl walks the tokens with a Reader cursor, looks
// each opcode up in kOps and reads operands through ReadDestination and ReadSource, which check
// registers against RegisterCount. Parse wraps it against exceptions, and Validate and the token
// form of Disassemble go through Parse first. The text functions and ReadConstantTable work on a
// finished Program and never touch the raw stream. Output arguments other than the error text are
// written only on success.
constexpr DWORD kEnd = 0x0000FFFF;

// One row of the opcode table. `dst` says that a destination token follows the instruction token,
// even when the opcode only reads that register, as texkill does.
struct OpInfo {
  DWORD opcode;
  const char* name;
  bool dst;
  UINT minSrc, maxSrc;  // source operand counts accepted (model 2.0+: read from the length)
  int where;            // 1 vertex only, 2 pixel only, 3 both
  UINT minMajor;        // lowest major version that has it
};

// Opcodes that share a printed name, such as IF and IFC, keep separate rows because their operand
// counts differ. The source range is the widest over all models; ParseImpl narrows it for texld,
// sincos and sgn, whose count depends on the version.
const OpInfo kOps[] = {
    {D3DSIO_NOP, "nop", false, 0, 0, 3, 1},
    {D3DSIO_MOV, "mov", true, 1, 1, 3, 1},
    {D3DSIO_ADD, "add", true, 2, 2, 3, 1},
    {D3DSIO_SUB, "sub", true, 2, 2, 3, 1},
    {D3DSIO_MAD, "mad", true, 3, 3, 3, 1},
    {D3DSIO_MUL, "mul", true, 2, 2, 3, 1},
    {D3DSIO_RCP, "rcp", true, 1, 1, 3, 1},
    {D3DSIO_RSQ, "rsq", true, 1, 1, 3, 1},
    {D3DSIO_DP3, "dp3", true, 2, 2, 3, 1},
    {D3DSIO_DP4, "dp4", true, 2, 2, 3, 1},
    {D3DSIO_MIN, "min", true, 2, 2, 3, 1},
    {D3DSIO_MAX, "max", true, 2, 2, 3, 1},
    {D3DSIO_SLT, "slt", true, 2, 2, 3, 1},
    {D3DSIO_SGE, "sge", true, 2, 2, 3, 1},
    {D3DSIO_EXP, "exp", true, 1, 1, 3, 1},
    {D3DSIO_LOG, "log", true, 1, 1, 3, 1},
    {D3DSIO_LIT, "lit", true, 1, 1, 1, 1},
    {D3DSIO_DST, "dst", true, 2, 2, 1, 1},
    {D3DSIO_LRP, "lrp", true, 3, 3, 3, 1},
    {D3DSIO_FRC, "frc", true, 1, 1, 3, 1},
    {D3DSIO_M4x4, "m4x4", true, 2, 2, 3, 1},
    {D3DSIO_M4x3, "m4x3", true, 2, 2, 3, 1},
    {D3DSIO_M3x4, "m3x4", true, 2, 2, 3, 1},
    {D3DSIO_M3x3, "m3x3", true, 2, 2, 3, 1},
    {D3DSIO_M3x2, "m3x2", true, 2, 2, 3, 1},
    {D3DSIO_CALL, "call", false, 1, 1, 3, 2},
    {D3DSIO_CALLNZ, "callnz", false, 2, 2, 3, 2},
    {D3DSIO_LOOP, "loop", false, 2, 2, 3, 2},
    {D3DSIO_RET, "ret", false, 0, 0, 3, 2},
    {D3DSIO_ENDLOOP, "endloop", false, 0, 0, 3, 2},
    {D3DSIO_LABEL, "label", false, 1, 1, 3, 2},
    {D3DSIO_DCL, "dcl", true, 0, 0, 3, 1},
    {D3DSIO_POW, "pow", true, 2, 2, 3, 2},
    {D3DSIO_CRS, "crs", true, 2, 2, 3, 2},
    {D3DSIO_SGN, "sgn", true, 1, 3, 3, 2},
    {D3DSIO_ABS, "abs", true, 1, 1, 3, 2},
    {D3DSIO_NRM, "nrm", true, 1, 1, 3, 2},
    {D3DSIO_SINCOS, "sincos", true, 1, 3, 3, 2},
    {D3DSIO_REP, "rep", false, 1, 1, 3, 2},
    {D3DSIO_ENDREP, "endrep", false, 0, 0, 3, 2},
    {D3DSIO_IF, "if", false, 1, 1, 3, 2},
    {D3DSIO_IFC, "if", false, 2, 2, 3, 2},
    {D3DSIO_ELSE, "else", false, 0, 0, 3, 2},
    {D3DSIO_ENDIF, "endif", false, 0, 0, 3, 2},
    {D3DSIO_BREAK, "break", false, 0, 0, 3, 2},
    {D3DSIO_BREAKC, "break", false, 2, 2, 3, 2},
    {D3DSIO_MOVA, "mova", true, 1, 1, 1, 2},
    {D3DSIO_DEFB, "defb", true, 0, 0, 3, 2},
    {D3DSIO_DEFI, "defi", true, 0, 0, 3, 2},
    {D3DSIO_TEXCOORD, "texcoord", true, 0, 1, 2, 1},
    {D3DSIO_TEXKILL, "texkill", true, 0, 0, 2, 1},
    {D3DSIO_TEX, "texld", true, 0, 2, 2, 1},
    {D3DSIO_TEXBEM, "texbem", true, 1, 1, 2, 1},
    {D3DSIO_TEXBEML, "texbeml", true, 1, 1, 2, 1},
    {D3DSIO_TEXREG2AR, "texreg2ar", true, 1, 1, 2, 1},
    {D3DSIO_TEXREG2GB, "texreg2gb", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x2PAD, "texm3x2pad", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x2TEX, "texm3x2tex", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x3PAD, "texm3x3pad", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x3TEX, "texm3x3tex", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x3SPEC, "texm3x3spec", true, 2, 2, 2, 1},
    {D3DSIO_TEXM3x3VSPEC, "texm3x3vspec", true, 1, 1, 2, 1},
    {D3DSIO_EXPP, "expp", true, 1, 1, 3, 1},
    {D3DSIO_LOGP, "logp", true, 1, 1, 3, 1},
    {D3DSIO_CND, "cnd", true, 3, 3, 2, 1},
    {D3DSIO_DEF, "def", true, 0, 0, 3, 1},
    {D3DSIO_TEXREG2RGB, "texreg2rgb", true, 1, 1, 2, 1},
    {D3DSIO_TEXDP3TEX, "texdp3tex", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x2DEPTH, "texm3x2depth", true, 1, 1, 2, 1},
    {D3DSIO_TEXDP3, "texdp3", true, 1, 1, 2, 1},
    {D3DSIO_TEXM3x3, "texm3x3", true, 1, 1, 2, 1},
    {D3DSIO_TEXDEPTH, "texdepth", true, 0, 0, 2, 1},
    {D3DSIO_CMP, "cmp", true, 3, 3, 2, 1},
    {D3DSIO_BEM, "bem", true, 2, 2, 2, 1},
    {D3DSIO_DP2ADD, "dp2add", true, 3, 3, 2, 2},
    {D3DSIO_DSX, "dsx", true, 1, 1, 2, 2},
    {D3DSIO_DSY, "dsy", true, 1, 1, 2, 2},
    {D3DSIO_TEXLDD, "texldd", true, 4, 4, 2, 2},
    {D3DSIO_SETP, "setp", true, 2, 2, 3, 2},
    {D3DSIO_TEXLDL, "texldl", true, 2, 2, 3, 3},
    {D3DSIO_BREAKP, "break", false, 1, 1, 3, 2},
    {D3DSIO_PHASE, "phase", false, 0, 0, 2, 1},
};

// Linear search by opcode. Null means the opcode is unknown: ParseImpl refuses the program then,
// and OpcodeName prints "?".
const OpInfo* FindOp(DWORD opcode) {
  for (const OpInfo& op : kOps)
    if (op.opcode == opcode) return &op;
  return nullptr;
}

// The register type is split over two bit fields of the token: its low three bits sit in bits
// 28-30, its upper two in bits 11-12. A sampler (type 10) has 2 in the first field and bit 11 set,
// which gives 2 | 8 = 10.
DWORD RegType(DWORD token) {
  return ((token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) |
         ((token & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2);
}

// Cursor over the tokens. `pos` never exceeds `limit`, because Next stops there and the comment
// skip checks the remaining length first; the `limit - pos` subtractions in ParseImpl rely on
// that.
struct Reader {
  const DWORD* tokens;
  size_t limit;
  size_t pos = 0;
  std::string error;

  // Only the first failure is kept, so the precise reason from a nested reader survives the
  // broader one its caller adds, such as "bad source". `pos` has already moved past a token that
  // was read, so a fault in token 5 is reported at token 6. It returns false so that callers can
  // return its result directly.
  bool Fail(const char* what) {
    if (error.empty()) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s at token %zu", what, pos);
      error = buf;
    }
    return false;
  }
  // On failure neither the cursor nor *value changes.
  bool Next(DWORD* value) {
    if (pos >= limit) return Fail("truncated bytecode");
    *value = tokens[pos++];
    return true;
  }
};

// Bit 31 is set in parameter tokens and clear in instruction tokens, which is how a stream that
// has slipped out of step is noticed.
bool IsParamToken(DWORD t) { return (t & 0x80000000u) != 0; }

}  // namespace

// The limits behind every register check: valid indices run from 0 to the result minus 1, and 0
// makes CheckRegister refuse the type altogether. The high word of the version picks the vertex or
// pixel rules. For example, 0xFFFF0200 (ps_2_0) has 12 temporaries and 0xFFFF0201 (ps_2_x) has 32.
UINT RegisterCount(DWORD version, DWORD type) {
  const bool pixel = (version & 0xFFFF0000u) == 0xFFFF0000u;
  const UINT major = D3DSHADER_VERSION_MAJOR(version);
  const UINT minor = D3DSHADER_VERSION_MINOR(version);
  const bool x = major == 2 && minor != 0;  // vs_2_x / ps_2_x
  if (!pixel) {
    switch (type) {
      case D3DSPR_TEMP: return major >= 3 || x ? 32 : 12;
      case D3DSPR_INPUT: return 16;
      case D3DSPR_CONST: return 256;
      // ADDR and TEXTURE are the same type number, read as a0 in vertex shaders and as t# in pixel
      // shaders. That is why the pixel tables below list TEXTURE and no ADDR.
      case D3DSPR_ADDR: return 1;
      case D3DSPR_RASTOUT: return major < 3 ? 3 : 0;
      case D3DSPR_ATTROUT: return major < 3 ? 2 : 0;
      // One type number serves the oT# registers before model 3 and the general o# outputs from
      // model 3 on, where RASTOUT and ATTROUT disappear.
      case D3DSPR_OUTPUT: return major < 3 ? 8 : 12;
      case D3DSPR_CONSTINT: return major >= 2 ? 16 : 0;
      case D3DSPR_CONSTBOOL: return major >= 2 ? 16 : 0;
      case D3DSPR_LOOP: return major >= 2 ? 1 : 0;
      case D3DSPR_LABEL: return major >= 3 || x ? 2048 : major == 2 ? 16 : 0;
      case D3DSPR_PREDICATE: return major >= 3 || x ? 1 : 0;
      case D3DSPR_SAMPLER: return major >= 3 ? 4 : 0;
      default: return 0;
    }
  }
  if (major == 1) {
    switch (type) {
      case D3DSPR_TEMP: return minor >= 4 ? 6 : 2;
      case D3DSPR_INPUT: return 2;
      case D3DSPR_CONST: return 8;
      case D3DSPR_TEXTURE: return minor >= 4 ? 6 : 4;
      default: return 0;
    }
  }
  switch (type) {
    case D3DSPR_TEMP: return major >= 3 || x ? 32 : 12;
    case D3DSPR_INPUT: return major >= 3 ? 10 : 2;
    case D3DSPR_CONST: return major >= 3 ? 224 : 32;
    // The 0 for model 3 also rules out a0 as a relative address there, since it shares this type
    // number, and leaves aL as the one address register a ps_3_0 operand can use.
    case D3DSPR_TEXTURE: return major >= 3 ? 0 : 8;
    case D3DSPR_SAMPLER: return 16;
    case D3DSPR_COLOROUT: return 4;
    case D3DSPR_DEPTHOUT: return 1;
    case D3DSPR_CONSTINT: return major >= 3 || x ? 16 : 0;
    case D3DSPR_CONSTBOOL: return major >= 3 || x ? 16 : 0;
    case D3DSPR_LOOP: return major >= 3 ? 1 : 0;
    case D3DSPR_LABEL: return major >= 3 || x ? 2048 : 0;
    case D3DSPR_PREDICATE: return major >= 3 || x ? 1 : 0;
    case D3DSPR_MISCTYPE: return major >= 3 ? 2 : 0;
    default: return 0;
  }
}

namespace {

// In ps_2_0, with 32 float constants, c31 passes and c32 fails. For a relative operand this covers
// the base index written in the token; the address register's value exists only at execution.
bool CheckRegister(Reader& r, DWORD version, DWORD type, UINT index) {
  const UINT count = RegisterCount(version, type);
  // Tested before the index, because with a count of 0 any index would be out of range and the
  // message would hide the real reason.
  if (count == 0) return r.Fail("register type not in this shader model");
  if (index >= count) return r.Fail("register index out of range");
  return true;
}

// The extra relative-address token of models 2.0+ (a0 or aL with a component selector).
bool ReadRelative(Reader& r, DWORD version, DWORD* type, UINT* index, BYTE* component) {
  DWORD t;
  if (!r.Next(&t)) return false;
  // A clear bit 31 means the next instruction or the end token has been reached, so the address
  // token that the operand announced is absent.
  if (!IsParamToken(t)) return r.Fail("malformed relative address");
  *type = RegType(t);
  *index = t & D3DSP_REGNUM_MASK;
  *component = BYTE((t >> D3DSP_SWIZZLE_SHIFT) & 3);
  // The type test comes first because CheckRegister alone would accept any register the model has,
  // such as a temporary, as an address.
  if (*type != D3DSPR_ADDR && *type != D3DSPR_LOOP) return r.Fail("bad relative address register");
  return CheckRegister(r, version, *type, *index);
}

// Consumes one token, or two when a model 2.0+ operand is relatively addressed. Callers must
// therefore count operands by calling this, not by counting tokens.
bool ReadSource(Reader& r, DWORD version, Source* s) {
  DWORD t;
  if (!r.Next(&t)) return false;
  if (!IsParamToken(t)) return r.Fail("malformed source operand");
  s->type = RegType(t);
  s->index = t & D3DSP_REGNUM_MASK;
  const DWORD sw = (t & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT;
  // Two bits per component, x lowest. 0xE4 is 11 10 01 00 in binary and yields 0, 1, 2, 3 (no
  // swizzle); 0x1B yields 3, 2, 1, 0 (wzyx).
  for (int i = 0; i < 4; ++i) s->swizzle[i] = BYTE((sw >> (2 * i)) & 3);
  s->modifier = (t & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT;
  // 13 is the NOT modifier used on predicates and the last one SourceText can print.
  if (s->modifier > 13) return r.Fail("bad source modifier");
  const bool pixel = (version & 0xFFFF0000u) == 0xFFFF0000u;
  const UINT major = D3DSHADER_VERSION_MAJOR(version);
  if (s->type == D3DSPR_LABEL || s->type == D3DSPR_SAMPLER) {
    // Labels and samplers carry no meaningful swizzle.
  }
  if (!CheckRegister(r, version, s->type, s->index)) return false;
  s->relative = (t & D3DSHADER_ADDRESSMODE_MASK) != 0;
  if (s->relative) {
    // From model 2.0 on the address register has a token of its own. A vs_1_1 operand has only the
    // flag, so a0.x is filled in below without reading anything; reading a token there would
    // swallow the next operand.
    if (major >= 2) {
      if (!ReadRelative(r, version, &s->relType, &s->relIndex, &s->relComponent)) return false;
    } else if (pixel) {
      return r.Fail("relative addressing not in this shader model");
    } else {
      s->relType = D3DSPR_ADDR;
      s->relIndex = 0;
      s->relComponent = 0;
    }
  }
  return true;
}

// Checks the register's existence, not whether it may be written: dcl and def use this too, for
// inputs, samplers and constants that Writable would refuse.
bool ReadDestination(Reader& r, DWORD version, Destination* d) {
  DWORD t;
  if (!r.Next(&t)) return false;
  if (!IsParamToken(t)) return r.Fail("malformed destination operand");
  d->type = RegType(t);
  d->index = t & D3DSP_REGNUM_MASK;
  d->writeMask = BYTE((t & D3DSP_WRITEMASK_ALL) >> 16);
  // The modifiers are independent flag bits, so one destination can carry several at once.
  const DWORD mod = t & D3DSP_DSTMOD_MASK;
  d->saturate = (mod & D3DSPDM_SATURATE) != 0;
  d->partialPrecision = (mod & D3DSPDM_PARTIALPRECISION) != 0;
  d->centroid = (mod & D3DSPDM_MSAMPCENTROID) != 0;
  int shift = int((t & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT);
  // The field is a four-bit two's complement number: 1 stays 1 (_x2), 15 becomes -1 (_d2) and 13
  // becomes -3 (_d8).
  if (shift >= 8) shift -= 16;
  d->shift = shift;
  if (!CheckRegister(r, version, d->type, d->index)) return false;
  d->relative = (t & D3DSHADER_ADDRESSMODE_MASK) != 0;
  if (d->relative) {
    if (D3DSHADER_VERSION_MAJOR(version) < 3) return r.Fail("relative destination not in this shader model");
    if (!ReadRelative(r, version, &d->relType, &d->relIndex, &d->relComponent)) return false;
  }
  return true;
}

// Decides by register type alone, so it is meant to follow ReadDestination, which has already
// established that the register exists in this model. Constants, inputs, samplers and aL fall
// through to false.
bool Writable(DWORD version, DWORD type) {
  const bool pixel = (version & 0xFFFF0000u) == 0xFFFF0000u;
  const UINT major = D3DSHADER_VERSION_MAJOR(version);
  switch (type) {
    case D3DSPR_TEMP: return true;
    case D3DSPR_PREDICATE: return true;
    case D3DSPR_ADDR: return !pixel || major == 1;  // a0, or t# in ps_1_x
    case D3DSPR_RASTOUT:
    case D3DSPR_ATTROUT:
    case D3DSPR_OUTPUT: return !pixel;
    case D3DSPR_COLOROUT:
    case D3DSPR_DEPTHOUT: return pixel;
    default: return false;
  }
}

}  // namespace

namespace {
bool ParseImpl(const DWORD* tokens, size_t maxDwords, Program* out, std::string* error);
}

// ParseImpl fills a local Program and moves it out as its last step, so an exception on the way
// leaves *out as it was.
bool Parse(const DWORD* tokens, size_t maxDwords, Program* out, std::string* error) {
  try {
    return ParseImpl(tokens, maxDwords, out, error);
  } catch (...) {  // out of memory: refuse rather than throw through the API
    if (error) *error = "out of memory";
    return false;
  }
}

namespace {
bool ParseImpl(const DWORD* tokens, size_t maxDwords, Program* out, std::string* error) {
  // A null pointer gets a limit of 0, so the first Next fails instead of reading through it. The
  // caller then sees "truncated bytecode at token 0", since the first message wins over "empty
  // bytecode".
  Reader r{tokens, tokens ? maxDwords : 0, 0, {}};
  Program p;
  // Every failure below has to leave through this, as it is what copies the reader's message to
  // the caller.
  auto fail = [&](const char* what) {
    r.Fail(what);
    if (error) *error = r.error;
    return false;
  };
  DWORD version;
  if (!r.Next(&version)) return fail("empty bytecode");
  const DWORD kind = version & 0xFFFF0000u;
  if (kind != 0xFFFE0000u && kind != 0xFFFF0000u) return fail("bad version token");
  p.version = version;
  p.pixel = kind == 0xFFFF0000u;
  p.major = D3DSHADER_VERSION_MAJOR(version);
  p.minor = D3DSHADER_VERSION_MINOR(version);
  bool versionOk;
  // Minor 1 under major 2 is the "x" model. Settling the version here lets the rest of the loop
  // branch on major and minor without meeting other combinations.
  if (p.pixel)
    versionOk = (p.major == 1 && p.minor <= 4) || (p.major == 2 && (p.minor == 0 || p.minor == 1)) ||
                (p.major == 3 && p.minor == 0);
  else
    versionOk = (p.major == 1 && p.minor <= 1) || (p.major == 2 && (p.minor == 0 || p.minor == 1)) ||
                (p.major == 3 && p.minor == 0);
  if (!versionOk) return fail("unsupported shader version");

  bool ended = false;
  while (!ended) {
    // Taken before the token is read, so that tokenOffset names the instruction token itself and
    // not its first operand.
    const size_t at = r.pos;
    DWORD t;
    if (!r.Next(&t)) return fail("missing end token");
    // The whole token is compared, not just the opcode bits: 0x0001FFFF does not end the program
    // and is refused below as an unknown opcode.
    if (t == kEnd) {
      ended = true;
      break;
    }
    const DWORD opcode = t & D3DSI_OPCODE_MASK;
    if (opcode == D3DSIO_COMMENT) {
      // The count covers the data only, without the comment token: 0x0003FFFE is followed by three
      // DWORDs.
      const size_t n = (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
      if (t & 0x80000000u) return fail("malformed comment");
      // Written as a subtraction so that it cannot wrap, even when the limit is SIZE_MAX.
      if (r.limit - r.pos < n) return fail("truncated comment");
      Comment c;
      c.offset = r.pos;
      c.data.assign(tokens + r.pos, tokens + r.pos + n);
      p.comments.push_back(std::move(c));
      r.pos += n;
      continue;
    }
    // In model 1.x, where instructions carry no length, a surplus operand shows up here as the
    // supposed next instruction.
    if (t & 0x80000000u) return fail("parameter token where an instruction was expected");
    const OpInfo* op = FindOp(opcode);
    if (!op) return fail("unknown opcode");
    if ((op->where == 1 && p.pixel) || (op->where == 2 && !p.pixel) || p.major < op->minMajor)
      return fail("opcode not in this shader model");
    if (opcode == D3DSIO_DCL && p.pixel && p.major == 1) return fail("dcl not in this shader model");
    // kOps records only the major version, so opcodes that 2_x has and 2_0 lacks are turned away
    // here. A new opcode of that kind must be added to this list as well as to the table.
    if ((opcode == D3DSIO_SETP || opcode == D3DSIO_BREAKP || opcode == D3DSIO_DSX ||
         opcode == D3DSIO_DSY || opcode == D3DSIO_TEXLDD) &&
        p.major == 2 && p.minor == 0)
      return fail("opcode not in this shader model");

    Instruction ins;
    ins.opcode = opcode;
    ins.tokenOffset = at;
    ins.control = (t & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT;
    ins.coissue = (t & D3DSI_COISSUE) != 0;
    ins.predicated = (t & D3DSHADER_INSTRUCTION_PREDICATED) != 0;
    // Asking for the predicate register's count ties the flag to the models that have p0: 2_x and
    // 3.0.
    if (ins.predicated && RegisterCount(version, D3DSPR_PREDICATE) == 0)
      return fail("predication not in this shader model");

    // SIZE_MAX stays in place for model 1.x and switches off the length comparison at the end of
    // the loop.
    size_t end = SIZE_MAX;  // token index after the instruction, when the length says so
    if (p.major >= 2) {
      // The length leaves out the instruction token, which is already consumed, but includes
      // destination, predicate and relative address tokens. A plain mad with one destination and
      // three sources has length 4.
      const size_t len = (t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
      if (r.limit - r.pos < len) return fail("truncated instruction");
      end = r.pos + len;
    }

    // The usage token precedes the register, so all three of its fields are decoded before it is
    // known whether this is a sampler or an input. Which of them mean anything depends on
    // dst.type.
    if (opcode == D3DSIO_DCL) {
      DWORD d;
      if (!r.Next(&d)) return fail("truncated dcl");
      ins.usage = d & D3DSP_DCL_USAGE_MASK;
      ins.usageIndex = (d & D3DSP_DCL_USAGEINDEX_MASK) >> D3DSP_DCL_USAGEINDEX_SHIFT;
      ins.textureType = (d & D3DSP_TEXTURETYPE_MASK) >> D3DSP_TEXTURETYPE_SHIFT;
      ins.hasDestination = true;
      if (!ReadDestination(r, version, &ins.dst)) return fail("bad dcl register");
      // 2, 3 and 4 are 2D, cube and volume. For other registers these bits are not examined.
      if (ins.dst.type == D3DSPR_SAMPLER && ins.textureType != 2 && ins.textureType != 3 &&
          ins.textureType != 4)
        return fail("bad sampler type");
    } else if (opcode == D3DSIO_DEF || opcode == D3DSIO_DEFI || opcode == D3DSIO_DEFB) {
      ins.hasDestination = true;
      if (!ReadDestination(r, version, &ins.dst)) return fail("bad def register");
      const DWORD want = opcode == D3DSIO_DEF ? D3DSPR_CONST
                         : opcode == D3DSIO_DEFI ? D3DSPR_CONSTINT
                                                 : D3DSPR_CONSTBOOL;
      if (ins.dst.type != want) return fail("def of the wrong register type");
      // defb carries a single DWORD and the other two carry four. The bits are stored raw and
      // interpreted later, by FloatText for example.
      const int n = opcode == D3DSIO_DEFB ? 1 : 4;
      for (int i = 0; i < n; ++i)
        if (!r.Next(&ins.literal[i])) return fail("truncated def");
    } else {
      if (op->dst) {
        ins.hasDestination = true;
        if (!ReadDestination(r, version, &ins.dst)) return fail("bad destination");
        // texkill reads its register although it is encoded as a destination. Without this
        // exception `texkill t0` would be refused in ps_2_0, where t# is not writable.
        const bool kill = opcode == D3DSIO_TEXKILL;
        if (!kill && !Writable(version, ins.dst.type)) return fail("destination register not writable");
        if (ins.dst.writeMask == 0) return fail("empty write mask");
      }
      // The predicate token sits between the destination and the first source, so it must be read
      // at this point for the sources to line up.
      if (ins.predicated) {
        if (!ReadSource(r, version, &ins.predicate)) return fail("bad predicate");
        if (ins.predicate.type != D3DSPR_PREDICATE) return fail("predicate is not p0");
      }
      UINT count = 0;
      if (p.major >= 2) {
        // Operands are read until the length is used up, because a relative one takes two tokens.
        // The test for 4 comes before the read and keeps `src` within its bounds.
        while (r.pos < end) {
          if (count == 4) return fail("too many operands");
          if (!ReadSource(r, version, &ins.src[count])) return fail("bad source");
          ++count;
        }
      } else {
        count = op->maxSrc;
        // Before ps_1_4 the destination register alone names both the coordinates and the texture
        // stage, so there is no source; ps_1_4 adds one.
        if (opcode == D3DSIO_TEX || opcode == D3DSIO_TEXCOORD)
          count = (p.pixel && p.minor >= 4) ? 1 : 0;
        if (opcode == D3DSIO_SGN || opcode == D3DSIO_SINCOS) count = 3;
        for (UINT i = 0; i < count; ++i)
          if (!ReadSource(r, version, &ins.src[i])) return fail("bad source");
      }
      ins.sourceCount = count;
      UINT minSrc = op->minSrc, maxSrc = op->maxSrc;
      if (opcode == D3DSIO_TEX) {
        if (p.major >= 2) minSrc = maxSrc = 2;
        else minSrc = maxSrc = (p.minor >= 4 ? 1 : 0);
      }
      // In model 2 sincos takes two extra constant operands, as in `sincos r0.xy, r1.x, c0, c1`;
      // model 3 drops them. The table's range of 1 to 3 would let a count of 2 through, so it is
      // replaced by an exact one.
      if (opcode == D3DSIO_SINCOS) minSrc = maxSrc = (p.major >= 3 ? 1 : 3);
      if (opcode == D3DSIO_SGN) minSrc = maxSrc = (p.major >= 3 ? 1 : 3);
      if (count < minSrc || count > maxSrc) return fail("wrong operand count");
      // The operand count has been verified just above, so src[1] was really read from the stream
      // and is not a default value.
      if (opcode == D3DSIO_TEX && p.major >= 2 && ins.src[1].type != D3DSPR_SAMPLER)
        return fail("texld needs a sampler");
      if (opcode == D3DSIO_TEXLDL && ins.src[1].type != D3DSPR_SAMPLER)
        return fail("texldl needs a sampler");
      if (opcode == D3DSIO_TEXLDD && ins.src[1].type != D3DSPR_SAMPLER)
        return fail("texldd needs a sampler");
      // The converse of the checks above: a sampler is accepted only as the second source of these
      // three opcodes, so code that evaluates other sources never meets one.
      for (UINT i = 0; i < count; ++i)
        if (ins.src[i].type == D3DSPR_SAMPLER && !(i == 1 && (opcode == D3DSIO_TEX ||
                                                             opcode == D3DSIO_TEXLDL ||
                                                             opcode == D3DSIO_TEXLDD)))
          return fail("sampler used as a value");
    }
    // Catches a dcl or def whose length disagrees with its fixed layout, and a last operand whose
    // relative address token runs past the stated end.
    if (end != SIZE_MAX && r.pos != end) return fail("instruction length mismatch");
    p.instructions.push_back(ins);
  }
  // The cursor is just past the end token here, so that token is included and whatever follows it
  // in the buffer is not.
  p.tokens.assign(tokens, tokens + r.pos);
  if (out) *out = std::move(p);
  return true;
}
}  // namespace

// Does a full parse and discards the result, so it costs as much as Parse. A program of only a
// version and an end token gives 2 * 4 = 8 bytes. The size is left alone on failure.
bool Validate(const DWORD* tokens, size_t maxDwords, UINT* sizeInBytes, std::string* error) {
  Program p;
  if (!Parse(tokens, maxDwords, &p, error)) return false;
  if (sizeInBytes) *sizeInBytes = UINT(p.tokens.size() * sizeof(DWORD));
  return true;
}

const char* OpcodeName(DWORD opcode, DWORD version) {
  const bool pixel = (version & 0xFFFF0000u) == 0xFFFF0000u;
  const UINT major = D3DSHADER_VERSION_MAJOR(version);
  const UINT minor = D3DSHADER_VERSION_MINOR(version);
  // Two pixel opcodes changed their spelling at ps_1_4: tex became texld and texcoord became
  // texcrd. The table holds one name for each, and these lines supply the other.
  if (opcode == D3DSIO_TEX && pixel && major == 1 && minor < 4) return "tex";
  if (opcode == D3DSIO_TEXCOORD && pixel && major == 1 && minor >= 4) return "texcrd";
  const OpInfo* op = FindOp(opcode);
  return op ? op->name : "?";
}

namespace {

const char kComp[] = "xyzw";

// Needs the program as well as the type, because type numbers are reused: the same operand is t0
// in a pixel shader and a0 in a vertex shader, and o1 in vs_3_0 is oT1 before it.
std::string RegisterName(const Program& p, DWORD type, UINT index) {
  char buf[32];
  switch (type) {
    case D3DSPR_TEMP: std::snprintf(buf, sizeof buf, "r%u", index); break;
    case D3DSPR_INPUT: std::snprintf(buf, sizeof buf, "v%u", index); break;
    case D3DSPR_CONST: std::snprintf(buf, sizeof buf, "c%u", index); break;
    case D3DSPR_ADDR: std::snprintf(buf, sizeof buf, p.pixel ? "t%u" : "a%u", index); break;
    case D3DSPR_RASTOUT: {
      static const char* names[] = {"oPos", "oFog", "oPts"};
      std::snprintf(buf, sizeof buf, "%s", index < 3 ? names[index] : "oRast?");
      break;
    }
    case D3DSPR_ATTROUT: std::snprintf(buf, sizeof buf, "oD%u", index); break;
    case D3DSPR_OUTPUT: std::snprintf(buf, sizeof buf, p.major >= 3 ? "o%u" : "oT%u", index); break;
    case D3DSPR_CONSTINT: std::snprintf(buf, sizeof buf, "i%u", index); break;
    case D3DSPR_COLOROUT: std::snprintf(buf, sizeof buf, "oC%u", index); break;
    case D3DSPR_DEPTHOUT: std::snprintf(buf, sizeof buf, "oDepth"); break;
    case D3DSPR_SAMPLER: std::snprintf(buf, sizeof buf, "s%u", index); break;
    case D3DSPR_CONSTBOOL: std::snprintf(buf, sizeof buf, "b%u", index); break;
    case D3DSPR_LOOP: std::snprintf(buf, sizeof buf, "aL"); break;
    case D3DSPR_MISCTYPE: std::snprintf(buf, sizeof buf, index == 0 ? "vPos" : "vFace"); break;
    case D3DSPR_LABEL: std::snprintf(buf, sizeof buf, "l%u", index); break;
    case D3DSPR_PREDICATE: std::snprintf(buf, sizeof buf, "p%u", index); break;
    default: std::snprintf(buf, sizeof buf, "?%u", index); break;
  }
  return buf;
}

std::string RelativeText(const Program& p, DWORD type, UINT index, BYTE comp) {
  // Appended rather than "[" + name: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
  std::string s = "[";
  s += RegisterName(p, type, index);
  // aL is a single value, so a component after it would mean nothing; a0 prints as [a0.x].
  if (type != D3DSPR_LOOP) {
    s += '.';
    s += kComp[comp & 3];
  }
  return s + "]";
}

// Assembled as prefix, register with its relative address, modifier suffix, then swizzle. Modifier
// 5 on r2 with all components reading x gives "-r2_bx2.x".
std::string SourceText(const Program& p, const Source& s, bool showSwizzle = true) {
  std::string reg = RegisterName(p, s.type, s.index);
  if (s.relative) reg += RelativeText(p, s.relType, s.relIndex, s.relComponent);
  std::string pre, post;
  switch (s.modifier) {
    case 1: pre = "-"; break;
    case 2: post = "_bias"; break;
    case 3: pre = "-"; post = "_bias"; break;
    case 4: post = "_bx2"; break;
    case 5: pre = "-"; post = "_bx2"; break;
    case 6: pre = "1 - "; break;
    case 7: post = "_x2"; break;
    case 8: pre = "-"; post = "_x2"; break;
    case 9: post = "_dz"; break;
    case 10: post = "_dw"; break;
    case 11: post = "_abs"; break;
    case 12: pre = "-"; post = "_abs"; break;
    case 13: pre = "!"; break;
    default: break;
  }
  std::string sw;
  const bool identity = s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3;
  // Samplers and labels have no components to select, so whatever their swizzle bits hold is left
  // out of the text.
  if (showSwizzle && !identity && s.type != D3DSPR_SAMPLER && s.type != D3DSPR_LABEL) {
    sw = ".";
    if (s.swizzle[0] == s.swizzle[1] && s.swizzle[1] == s.swizzle[2] && s.swizzle[2] == s.swizzle[3]) {
      sw += kComp[s.swizzle[0]];
    } else {
      int n = 4;
      // Trailing repeats of the last component are implied ("xyzz" prints as "xyz").
      while (n > 1 && s.swizzle[n - 1] == s.swizzle[n - 2]) --n;
      for (int i = 0; i < n; ++i) sw += kComp[s.swizzle[i]];
    }
  }
  std::string out;
  out.reserve(pre.size() + reg.size() + post.size() + sw.size());
  out.append(pre).append(reg).append(post).append(sw);
  return out;
}

// A full mask prints nothing, as in the assembly language; 0x5 has bits 0 and 2 set and gives
// ".xz".
std::string MaskText(BYTE mask) {
  if (mask == 0xF) return "";
  std::string s = ".";
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) s += kComp[i];
  return s;
}

std::string DestinationText(const Program& p, const Destination& d) {
  std::string s = RegisterName(p, d.type, d.index);
  if (d.relative) s += RelativeText(p, d.relType, d.relIndex, d.relComponent);
  return s + MaskText(d.writeMask);
}

std::string FloatText(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  char buf[32];
  // Nine significant digits are enough to tell any two finite floats apart, so the text can be
  // read back to the same value. 0x3F000000 prints as 0.5.
  std::snprintf(buf, sizeof buf, "%.9g", double(f));
  return buf;
}

const char* UsageName(DWORD usage) {
  static const char* names[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                "color", "fog", "depth", "sample"};
  // ParseImpl stores the usage field without a range check, so the bound here is what keeps the
  // lookup inside the table.
  return usage < 14 ? names[usage] : "unknown";
}

// The codes combine bits: 1 is greater, 2 equal, 4 less, so 3 is _ge, 5 is _ne and 6 is _le.
// Masking with 7 keeps any control value within the eight entries.
const char* CompareSuffix(DWORD c) {
  static const char* names[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", ""};
  return names[c & 7];
}

}  // namespace

// Emits the line without indentation or a newline, which Disassemble adds. The definition opcodes
// return early because their literals are not stored as source operands.
std::string DisassembleInstruction(const Program& p, const Instruction& ins) {
  std::string line;
  if (ins.coissue) line += "+";
  if (ins.predicated) {
    line += '(';
    line += SourceText(p, ins.predicate);
    line += ") ";
  }
  if (ins.opcode == D3DSIO_DCL) {
    line += "dcl";
    const Destination& d = ins.dst;
    if (d.type == D3DSPR_SAMPLER) {
      line += ins.textureType == 3 ? "_cube" : ins.textureType == 4 ? "_volume" : "_2d";
    } else if (!p.pixel || p.major >= 3) {
      // vPos and vFace are identified by the register itself, so their dcl has no usage suffix.
      if (!(p.pixel && (d.type == D3DSPR_MISCTYPE))) {
        line += "_";
        line += UsageName(ins.usage);
        // Index 0 is left implied: dcl_texcoord, then dcl_texcoord1.
        if (ins.usageIndex) line += std::to_string(ins.usageIndex);
      }
    }
    if (d.centroid) line += "_centroid";
    if (d.partialPrecision) line += "_pp";
    return line + " " + DestinationText(p, d);
  }
  if (ins.opcode == D3DSIO_DEF) {
    line += "def " + DestinationText(p, ins.dst);
    for (int i = 0; i < 4; ++i) line += ", " + FloatText(ins.literal[i]);
    return line;
  }
  if (ins.opcode == D3DSIO_DEFI) {
    line += "defi " + DestinationText(p, ins.dst);
    // The cast to a signed type makes 0xFFFFFFFF print as -1.
    for (int i = 0; i < 4; ++i) line += ", " + std::to_string(int32_t(ins.literal[i]));
    return line;
  }
  if (ins.opcode == D3DSIO_DEFB) {
    return line + "defb " + DestinationText(p, ins.dst) + (ins.literal[0] ? ", true" : ", false");
  }
  line += OpcodeName(ins.opcode, p.version);
  if (ins.opcode == D3DSIO_TEX && p.major >= 2) {
    // Bit 0 selects the projected form, texldp, and bit 1 the biased form, texldb.
    if (ins.control & 1) line += "p";
    else if (ins.control & 2) line += "b";
  }
  if (ins.opcode == D3DSIO_IFC || ins.opcode == D3DSIO_BREAKC || ins.opcode == D3DSIO_SETP)
    line += CompareSuffix(ins.control);
  if (ins.hasDestination) {
    const Destination& d = ins.dst;
    if (d.saturate) line += "_sat";
    if (d.partialPrecision) line += "_pp";
    if (d.centroid) line += "_centroid";
    static const char* shifts[] = {"", "_x2", "_x4", "_x8", "", "", "", "", "",
                                   "", "", "", "", "_d8", "_d4", "_d2"};
    // The mask turns the signed shift back into its four-bit code for the lookup: -1 & 15 is 15,
    // "_d2", and -3 & 15 is 13, "_d8".
    line += shifts[d.shift & 15];
  }
  bool first = true;
  // Puts a space before the first operand and a comma before later ones, so an instruction without
  // operands ends with no trailing blank.
  auto sep = [&]() {
    line += first ? " " : ", ";
    first = false;
  };
  if (ins.hasDestination) {
    sep();
    line += DestinationText(p, ins.dst);
  }
  for (UINT i = 0; i < ins.sourceCount; ++i) {
    sep();
    line += SourceText(p, ins.src[i]);
  }
  return line;
}

std::string Disassemble(const Program& p) {
  char head[16];
  if (p.major == 2 && p.minor == 1)
    std::snprintf(head, sizeof head, "%s_2_x", p.pixel ? "ps" : "vs");
  else
    std::snprintf(head, sizeof head, "%s_%u_%u", p.pixel ? "ps" : "vs", p.major, p.minor);
  std::string text = head;
  text += "\n";
  int depth = 0;
  for (const Instruction& ins : p.instructions) {
    const DWORD op = ins.opcode;
    // Closing opcodes step back before their own line is written, so they align with their opener;
    // else also steps forward again afterwards. The clamp matters because parsing does not pair up
    // blocks, and a negative depth would turn into a huge size_t.
    if (op == D3DSIO_ENDIF || op == D3DSIO_ENDLOOP || op == D3DSIO_ENDREP || op == D3DSIO_ELSE)
      depth = depth > 0 ? depth - 1 : 0;
    text.append(size_t(depth) * 2, ' ');
    text += DisassembleInstruction(p, ins);
    text += "\n";
    if (op == D3DSIO_IF || op == D3DSIO_IFC || op == D3DSIO_LOOP || op == D3DSIO_REP ||
        op == D3DSIO_ELSE || (op == D3DSIO_SETP && false))
      ++depth;
  }
  return text;
}

bool Disassemble(const DWORD* tokens, size_t maxDwords, std::string* text, std::string* error) {
  Program p;
  if (!Parse(tokens, maxDwords, &p, error)) return false;
  if (text) *text = Disassemble(p);
  return true;
}

// Only the first CTAB comment is considered: if it is malformed the result is false and later
// comments are not tried. All offsets inside it are in bytes and count from the DWORD after the
// tag.
bool ReadConstantTable(const Program& program, ConstantTable* table) {
  const DWORD ctab = MAKEFOURCC('C', 'T', 'A', 'B');
  for (const Comment& c : program.comments) {
    if (c.data.empty() || c.data[0] != ctab) continue;
    const BYTE* base = reinterpret_cast<const BYTE*>(c.data.data() + 1);
    const size_t size = (c.data.size() - 1) * 4;
    // Comparing `off` with `size` first keeps the subtraction from wrapping. memcpy is used
    // because offsets come from the data and need not be aligned.
    auto dword = [&](size_t off, DWORD* v) {
      if (off > size || size - off < 4) return false;
      std::memcpy(v, base + off, 4);
      return true;
    };
    auto word = [&](size_t off, WORD* v) {
      if (off > size || size - off < 2) return false;
      std::memcpy(v, base + off, 2);
      return true;
    };
    // The terminating zero has to lie within the comment, so a string can never run on into memory
    // behind it.
    auto str = [&](DWORD off, std::string* s) {
      if (off >= size) return false;
      const char* b = reinterpret_cast<const char*>(base + off);
      const void* nul = std::memchr(b, 0, size - off);
      if (!nul) return false;
      *s = std::string(b, static_cast<const char*>(nul));
      return true;
    };
    DWORD hdrSize, creator, version, count, info, flags, target;
    if (!dword(0, &hdrSize) || !dword(4, &creator) || !dword(8, &version) || !dword(12, &count) ||
        !dword(16, &info) || !dword(20, &flags) || !dword(24, &target))
      return false;
    (void)flags;
    // The seven DWORDs read above take 7 * 4 = 28 bytes.
    if (hdrSize < 28) return false;
    ConstantTable t;
    t.version = version;
    // An offset of 0 means the string is absent, and the field stays empty without failing the
    // table.
    if (creator && !str(creator, &t.creator)) return false;
    if (target && !str(target, &t.target)) return false;
    // Each entry takes 20 bytes, so 100 bytes of data can hold at most 5. Refusing larger counts
    // here bounds the loop before it starts; the entry offsets are still checked one by one.
    if (count > size / 20) return false;
    for (DWORD i = 0; i < count; ++i) {
      const size_t at = size_t(info) + size_t(i) * 20;
      DWORD name;
      WORD set, index, regs;
      if (!dword(at, &name) || !word(at + 4, &set) || !word(at + 6, &index) || !word(at + 8, &regs))
        return false;
      ConstantInfo ci;
      if (!str(name, &ci.name)) return false;
      // Checked before the cast, so that registerSet always holds one of the four enumerators.
      if (set > 3) return false;
      ci.registerSet = RegisterSet(set);
      ci.registerIndex = index;
      ci.registerCount = regs;
      t.constants.push_back(std::move(ci));
    }
    // Reached only when every entry was read, so a caller never receives a partly filled table.
    if (table) *table = std::move(t);
    return true;
  }
  return false;
}

}  // namespace d3d9::shader
