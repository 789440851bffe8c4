// Shader-model 1.1..3.0 bytecode to GLSL 3.30. Registers become globals so that subroutines
// (label/call) can be plain functions; every instruction computes a vec4 and stores through
// its write mask, as the register machine does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "glsl.h"

namespace d3d9::gl {
namespace {

using shader::Destination;
using shader::Instruction;
using shader::Program;
using shader::Source;

// Turns a component number 0 to 3 into its GLSL letter. Callers mask the number with 3 or loop
// from 0 to 3, so the index stays inside the string.
const char* const kComp = "xyzw";

// Nine significant digits are enough to bring back the same float. NaN and infinity are written as
// divisions because printf's "nan" and "inf" are not GLSL literals. A whole number gets ".0" to be
// a float literal: 2 becomes "2.0", while 0.5 and exponent forms stay as printed.
std::string Float(float f) {
  if (f != f) return "(0.0/0.0)";
  if (f > 3.0e38f) return "(1.0/0.0)";
  if (f < -3.0e38f) return "(-1.0/0.0)";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", double(f));
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Numbers the varyings in one sequence: 0 and 1 colours, 2 to 9 texture coordinates, 10 fog, 11
// point size, 12 to 15 the g_x array. TEXCOORD3 gives 5, which SlotName turns into g_t[3].
// Position 0 gives -1 because it is no varying: Store sends it to o_pos before asking here.
int SlotOfSemantic(DWORD usage, DWORD index) {
  switch (usage) {
    case D3DDECLUSAGE_COLOR: return index < 2 ? int(index) : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? int(2 + index) : -1;
    case D3DDECLUSAGE_FOG: return 10;
    case D3DDECLUSAGE_PSIZE: return 11;
    case D3DDECLUSAGE_POSITION: return index > 0 ? 12 : -1;
    case D3DDECLUSAGE_NORMAL: return 13;
    case D3DDECLUSAGE_TANGENT: return 14;
    case D3DDECLUSAGE_BINORMAL: return 15;
    default: return -1;
  }
}

// An empty name means that no varying carries the slot, as for -1 and for 11 (point size). Callers
// must test for it: Store drops such a write, and Main leaves the pixel input at zero.
std::string SlotName(int slot) {
  if (slot == 0) return "g_c0";
  if (slot == 1) return "g_c1";
  if (slot >= 2 && slot < 10) return "g_t[" + std::to_string(slot - 2) + "]";
  if (slot == 10) return "g_fog";
  if (slot >= 12) return "g_x[" + std::to_string(slot - 12) + "]";
  return "";
}

// Translates one program in two passes. Scan collects declarations, labels and constant use, then
// Emit turns each instruction into GLSL text, reading operands through Src and writing results
// through Store. Header and Main wrap that text with declarations, a prologue and an epilogue. A
// method that returns false stops the translation, with the reason in why_ if there is one. An
// object serves one Run, as its members are never reset.
class Translator {
 public:
  Translator(const Program& p, Translated* out) : p_(p), out_(out) {}

  // The body is built before the header because Sample can still add samplers to samplerMask, and
  // Header declares what the mask holds. The shader's code goes into body_main rather than main so
  // that its "return" ends only that function and the epilogue still runs.
  bool Run(std::string* error) {
    out_->pixel = p_.pixel;
    out_->major = p_.major;
    out_->minor = p_.minor;
    if (!Scan()) return Fail(error);
    std::ostringstream body;
    bool inFunction = false;
    for (const Instruction& in : p_.instructions) {
      if (in.opcode == D3DSIO_LABEL) {
        // A label ends the function being written and opens the next, so the stream becomes
        // body_main followed by one function per label. The last one is closed after the loop.
        body << (inFunction ? "}\n" : "}\n");
        body << "void L" << in.src[0].index << "() {\n";
        inFunction = true;
        continue;
      }
      if (!Emit(in, body)) return Fail(error);
    }
    body << "}\n";
    std::ostringstream s;
    Header(s);
    s << "void body_main() {\n" << body.str();
    Main(s);
    out_->source = s.str();
    return true;
  }

 private:
  bool Fail(std::string* error) {
    // why_ is still empty when Raw refuses a register index, which sets no reason; the general
    // text is used then.
    if (error) *error = why_.empty() ? "unsupported shader" : why_;
    return false;
  }
  bool Unsupported(const std::string& what) {
    why_ = what;
    return false;
  }

  // Has to finish before the first Emit: a call may come ahead of its label in the stream, and
  // Store needs the output declarations to route writes.
  bool Scan() {
    for (const Instruction& in : p_.instructions) {
      switch (in.opcode) {
        case D3DSIO_DCL:
          // The index limits in these branches match the array sizes and keep the mask shifts in
          // range. A declaration beyond them is ignored.
          if (in.dst.type == D3DSPR_INPUT && in.dst.index < 16) {
            out_->inputMask |= 1u << in.dst.index;
            out_->inputUsage[in.dst.index] = in.usage;
            out_->inputIndex[in.dst.index] = in.usageIndex;
          } else if (in.dst.type == D3DSPR_OUTPUT && in.dst.index < 12) {
            outMask_ |= 1u << in.dst.index;
            outUsage_[in.dst.index] = in.usage;
            outIndex_[in.dst.index] = in.usageIndex;
          } else if (in.dst.type == D3DSPR_SAMPLER && in.dst.index < 16) {
            out_->samplerMask |= 1u << in.dst.index;
            out_->samplerType[in.dst.index] = in.textureType;
          }
          break;
        case D3DSIO_DEF: {
          Translated::DefF d{in.dst.index, {}};
          // Copies the 16 bytes unchanged, so the four literal words keep their exact bit patterns
          // as floats.
          std::memcpy(d.v, in.literal, 16);
          out_->defF.push_back(d);
          break;
        }
        case D3DSIO_DEFI: {
          Translated::DefI d{in.dst.index, {}};
          std::memcpy(d.v, in.literal, 16);
          out_->defI.push_back(d);
          break;
        }
        case D3DSIO_DEFB:
          out_->defB.push_back({in.dst.index, BOOL(in.literal[0] != 0)});
          break;
        case D3DSIO_LABEL:
          labels_.insert(in.src[0].index);
          break;
        default: break;
      }
      if (in.hasDestination && in.dst.type == D3DSPR_DEPTHOUT) out_->writesDepth = true;
      for (UINT i = 0; i < in.sourceCount; ++i) {
        const Source& s = in.src[i];
        // Tracks one past the highest float constant read. A matrix instruction names only its
        // first row, so up to three more registers are counted: m4x4 with c4 gives 5 + 3 = 8,
        // covering c4 to c7. For matrices with fewer rows this counts a little too many, which
        // only enlarges the range.
        if (s.type == D3DSPR_CONST) {
          if (s.relative) relConst_ = true;
          UINT top = s.index + 1;
          if (in.opcode >= D3DSIO_M4x4 && in.opcode <= D3DSIO_M3x2 && i == 1) top += 3;
          if (top > maxConst_) maxConst_ = top;
        }
        // A sampler used without an earlier declaration is taken as two-dimensional.
        if (s.type == D3DSPR_SAMPLER && s.index < 16 && !(out_->samplerMask & (1u << s.index))) {
          out_->samplerMask |= 1u << s.index;
          out_->samplerType[s.index] = 2;
        }
      }
      // Only vs_3_0 outputs without a predicate may be indexed by a register, because that is the
      // one case Store's relative branch writes out. Letting another through would send it to
      // output registers, whatever its type.
      if (in.hasDestination && in.dst.relative &&
          !(in.dst.type == D3DSPR_OUTPUT && !p_.pixel && p_.major >= 3 && !in.predicated))
        return Unsupported("relative destination register");
      // ps_1_x texture instructions sample the stage of their destination register.
      if (p_.pixel && p_.major < 2 && in.opcode == D3DSIO_TEX && in.dst.index < 8 &&
          !(out_->samplerMask & (1u << in.dst.index))) {
        out_->samplerMask |= 1u << in.dst.index;
        out_->samplerType[in.dst.index] = 2;
      }
      if (in.opcode >= D3DSIO_TEXBEM && in.opcode <= D3DSIO_TEXM3x3VSPEC)
        return Unsupported("ps_1_x texture addressing instruction");
      // The refused opcodes need two ranges because expp, logp, cnd and def have numbers between
      // them and are translated.
      if (in.opcode >= D3DSIO_TEXREG2RGB && in.opcode <= D3DSIO_TEXDEPTH)
        return Unsupported("ps_1_x texture addressing instruction");
      if (in.opcode == D3DSIO_BEM) return Unsupported("bem");
    }
    const UINT limit = p_.pixel ? ref::kMaxPixelShaderConstantsF : ref::kMaxVertexShaderConstantsF;
    for (const auto& d : out_->defF)
      if (d.index + 1 > maxConst_) maxConst_ = d.index + 1;
    // With relative addressing the index is known only when the shader runs, so the whole register
    // file counts as used. Otherwise the count is the highest register read or defined plus one,
    // cut to the limit.
    out_->constFUsed = relConst_ ? limit : std::min(maxConst_, limit);
    return true;
  }

  // The prefix keeps the constants of the two stages apart. Uniforms of a linked GL program share
  // one namespace, so a common name would make both stages read the same registers.
  const char* Pre() const { return p_.pixel ? "p" : "v"; }
  UINT ConstLimit() const {
    return p_.pixel ? ref::kMaxPixelShaderConstantsF : ref::kMaxVertexShaderConstantsF;
  }

  // Writes everything the body refers to, with globals and helpers ahead of their use as GLSL
  // requires. It reads samplerMask, so it must run after all instructions have been emitted.
  void Header(std::ostringstream& s) {
    const char* pre = Pre();
    s << "uniform vec4 " << pre << "c[" << ConstLimit() << "];\n";
    s << "uniform ivec4 " << pre << "i[16];\n";
    s << "uniform bool " << pre << "b[16];\n";
    // Relative constant reads go through this function, which returns zero outside the register
    // file; indexing a uniform array out of bounds is undefined in GLSL.
    s << "vec4 " << pre << "C(int i) { return (i >= 0 && i < " << ConstLimit() << ") ? " << pre
      << "c[i] : vec4(0.0); }\n";
    s << "vec4 r[32];\nivec4 a0 = ivec4(0);\nint aL = 0;\nbvec4 p0 = bvec4(false);\n";
    // In the reciprocal and the inverse root an input of exactly 1 returns exactly 1, whatever the
    // precision of the driver's own operation. The logarithm of zero is spelled out as minus
    // infinity because GLSL leaves log2(0) undefined.
    s << "float d3d_rcp(float x) { return x == 1.0 ? 1.0 : 1.0 / x; }\n";
    s << "float d3d_rsq(float x) { x = abs(x); return x == 1.0 ? 1.0 : inversesqrt(x); }\n";
    s << "float d3d_log(float x) { x = abs(x); return x == 0.0 ? (-1.0/0.0) : log2(x); }\n";
    s << "vec4 d3d_lit(vec4 a) { float w = clamp(a.w, -128.0, 128.0);\n"
         "  return vec4(1.0, max(a.x, 0.0), (a.x > 0.0 && a.y > 0.0) ? pow(a.y, w) : 0.0, 1.0); }\n";
    // The version 1 forms of expp and logp give a different partial result per component. For x =
    // 2.5 the first yields (4, 0.5, about 5.66, 1); for x = 10 the second yields (3, 1.25, about
    // 3.32, 1), as 10 = 2^3 * 1.25. Zero is handled apart to avoid log2(0).
    s << "vec4 d3d_expp1(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }\n";
    s << "vec4 d3d_logp1(float x) { float a = abs(x); if (a == 0.0) return vec4(-1.0/0.0, 1.0, -1.0/0.0, 1.0);\n"
         "  float e = floor(log2(a)); return vec4(e, a / exp2(e), log2(a), 1.0); }\n";
    for (UINT i = 0; i < 16; ++i) {
      if (!(out_->samplerMask & (1u << i))) continue;
      const char* type = out_->samplerType[i] == 3 ? "samplerCube" : out_->samplerType[i] == 4 ? "sampler3D" : "sampler2D";
      s << "uniform " << type << " " << (p_.pixel ? "ps" : "vs") << i << ";\n";
    }
    if (!p_.pixel) {
      s << VaryingBlock("out");
      s << "uniform vec4 u_pix;\nuniform vec4 u_clip[6];\nuniform float u_psize;\nout float gl_ClipDistance[6];\n";
      // The attribute location is the register number, so vertex data can be bound by register
      // without asking the linked program for locations.
      for (UINT i = 0; i < 16; ++i)
        if (out_->inputMask & (1u << i)) s << "layout(location = " << i << ") in vec4 v" << i << ";\n";
      s << "vec4 o_pos = vec4(0.0);\nfloat o_psize = 0.0;\nvec4 vin[16];\n";
    } else {
      s << VaryingBlock("in");
      s << "layout(location = 0) out vec4 oC0;\nlayout(location = 1) out vec4 oC1;\n"
           "layout(location = 2) out vec4 oC2;\nlayout(location = 3) out vec4 oC3;\n";
      s << "uniform float u_aref;\n";
      s << PixelCommonDeclarations();
      s << "vec4 v[10];\nvec4 t[8];\n";
    }
    // Prototypes for the label functions, since a call can stand before the function it names and
    // GLSL wants a declaration first.
    for (UINT l : labels_) s << "void L" << l << "();\n";
  }

  // Order matters here: registers and outputs get their defaults, inputs are copied, body_main
  // runs, then the results are converted. Defaults set after body_main would wipe its results, and
  // GLSL globals or outputs without a value are undefined.
  void Main(std::ostringstream& s) {
    s << "void main() {\n";
    s << "  for (int k = 0; k < 32; ++k) r[k] = vec4(0.0);\n";
    if (!p_.pixel) {
      // An unwritten fog output reads 0 (wholly fogged), as on the platform.
      s << "  g_c0 = vec4(0.0); g_c1 = vec4(0.0); g_fog = vec4(0.0);\n"
           "  for (int k = 0; k < 8; ++k) g_t[k] = vec4(0.0);\n"
           "  for (int k = 0; k < 4; ++k) g_x[k] = vec4(0.0);\n"
           "  o_psize = u_psize;\n";
      // Inputs indexed by a register are read from a copy.
      for (UINT i = 0; i < 16; ++i)
        s << "  vin[" << i << "] = " << ((out_->inputMask & (1u << i)) ? std::string("v").append(std::to_string(i)) : std::string("vec4(0.0, 0.0, 0.0, 1.0)"))
          << ";\n";
      s << "  body_main();\n";
      // Colour outputs below model 3 are limited to 0..1 before interpolation; model 3 outputs
      // pass through unclamped.
      if (p_.major < 3) s << "  g_c0 = clamp(g_c0, 0.0, 1.0); g_c1 = clamp(g_c1, 0.0, 1.0);\n";
      // Converts Direct3D clip space to GL's. The u_pix offset is scaled by w so that it is
      // constant after the perspective divide, y changes sign, and depth goes from 0..w to -w..w:
      // with w = 2, z = 1 becomes 0 and z = 2 becomes 2. The clip distances use o_pos itself, so
      // the planes in u_clip must be in the shader's own clip space.
      s << "  gl_Position = vec4(o_pos.x + o_pos.w * u_pix.x, -o_pos.y + o_pos.w * u_pix.y,\n"
           "                     2.0 * o_pos.z - o_pos.w, o_pos.w);\n"
           "  for (int k = 0; k < 6; ++k) gl_ClipDistance[k] = dot(u_clip[k], o_pos);\n"
           "  gl_PointSize = clamp(o_psize, 1.0, 256.0);\n";
    } else {
      s << "  oC0 = vec4(0.0); oC1 = vec4(0.0); oC2 = vec4(0.0); oC3 = vec4(0.0);\n";
      s << PixelCommonSetup();
      // A shader that writes gl_FragDepth on some paths leaves it undefined on the others, so the
      // interpolated depth is stored first.
      if (out_->writesDepth) s << "  gl_FragDepth = gl_FragCoord.z;\n";
      if (p_.major >= 3) {
        s << "  for (int k = 0; k < 10; ++k) v[k] = vec4(0.0);\n";
        // Model 3 inputs are matched by semantic, not by register number: v4 declared as TEXCOORD1
        // reads gt_[1]. Texture coordinates come from gt_ rather than g_t, as gt_ already has the
        // point-sprite replacement.
        for (UINT i = 0; i < 10; ++i) {
          if (!(out_->inputMask & (1u << i))) continue;
          const int slot = SlotOfSemantic(out_->inputUsage[i], out_->inputIndex[i]);
          std::string name = SlotName(slot);
          if (slot >= 2 && slot < 10) name = "gt_[" + std::to_string(slot - 2) + "]";
          if (!name.empty()) s << "  v[" << i << "] = " << name << ";\n";
        }
      } else {
        s << "  v[0] = g_c0; v[1] = g_c1;\n  for (int k = 0; k < 8; ++k) t[k] = gt_[k];\n";
      }
      s << "  body_main();\n";
      // Version 1 pixel shaders have no colour output register; their result is what r0 holds at
      // the end.
      if (p_.major < 2) s << "  oC0 = r[0];\n";
      // Fog blends before the sRGB encoding, so the blend works on the values the shader computed.
      // Neither step changes alpha, which leaves the alpha test with the shader's own value.
      if (p_.major < 3) s << FogCode("oC0");
      s << AlphaTestCode("oC0");
      for (const char* c : {"oC0", "oC1", "oC2", "oC3"}) s << SrgbWriteCode(c);
    }
    s << "}\n";
  }

  // --- operands --------------------------------------------------------------------------

  std::string RelOffset(const Source& s) const {
    // The offset is the loop counter or one component of the address register, both integers in
    // the generated code, so the sum can index an array directly.
    if (s.relType == D3DSPR_LOOP) return "aL";
    return std::string("a0.") + kComp[s.relComponent & 3];
  }

  // Gives the GLSL expression for a register before swizzle and modifier. It is a vec4 for every
  // type, including integer, boolean and address registers, so the code built around it need not
  // tell them apart. False means an unsupported type or an index beyond the register file.
  bool Raw(const Source& s, std::string* out) {
    const std::string idx = std::to_string(s.index);
    switch (s.type) {
      case D3DSPR_TEMP: *out = "r[" + idx + "]"; return s.index < 32;
      case D3DSPR_INPUT:
        // Vertex inputs are separate attributes and cannot be indexed, so a relative read uses the
        // vin copy filled in Main. The clamp keeps the index within the array.
        if (!p_.pixel && s.relative) *out = "vin[clamp(" + idx + " + " + RelOffset(s) + ", 0, 15)]";
        else if (!p_.pixel) *out = "v" + idx;
        else if (s.relative) *out = "v[clamp(" + idx + " + " + RelOffset(s) + ", 0, 9)]";
        else *out = "v[" + idx + "]";
        // No attribute exists for an undeclared register, so naming it would not compile; it reads
        // as (0, 0, 0, 1), the same value Main puts in vin.
        if (!p_.pixel && !s.relative && !(out_->inputMask & (1u << s.index))) *out = "vec4(0.0, 0.0, 0.0, 1.0)";
        return true;
      case D3DSPR_CONST:
        if (s.relative) *out = std::string(Pre()) + "C(" + idx + " + " + RelOffset(s) + ")";
        else if (s.index < ConstLimit()) *out = std::string(Pre()) + "c[" + idx + "]";
        else *out = "vec4(0.0)";
        return true;
      case D3DSPR_ADDR:  // also D3DSPR_TEXTURE
        if (p_.pixel) *out = "t[" + std::to_string(s.index & 7) + "]";
        else *out = "vec4(a0)";
        return true;
      case D3DSPR_CONSTINT: *out = "vec4(" + std::string(Pre()) + "i[" + idx + "])"; return s.index < 16;
      case D3DSPR_CONSTBOOL:
        *out = "vec4(" + std::string(Pre()) + "b[" + idx + "] ? 1.0 : 0.0)";
        return s.index < 16;
      case D3DSPR_LOOP: *out = "vec4(float(aL))"; return true;
      case D3DSPR_PREDICATE: *out = "vec4(p0)"; return true;
      case D3DSPR_MISCTYPE:
        // GL puts pixel centres at half coordinates and the position register counts whole pixels:
        // 10.5 becomes 10.
        if (s.index == D3DSMO_POSITION) *out = "vec4(gl_FragCoord.xy - 0.5, gl_FragCoord.z, 1.0)";
        else *out = "vec4(gl_FrontFacing ? 1.0 : -1.0)";
        return true;
      case D3DSPR_COLOROUT: *out = "oC" + std::to_string(s.index & 3); return true;
      default: return Unsupported("source register type " + std::to_string(s.type));
    }
  }

  static std::string Swizzle(const Source& s) {
    // The identity swizzle is left out only to keep the text short.
    if (s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3) return "";
    std::string r = ".";
    for (int i = 0; i < 4; ++i) r += kComp[s.swizzle[i] & 3];
    return r;
  }

  bool Src(const Source& s, std::string* out) {
    std::string raw;
    if (!Raw(s, &raw)) return false;
    // The parentheses keep the operand whole inside larger expressions, and they also serve as the
    // call brackets in the "abs" cases below, which put only the function name in front.
    std::string x = "(" + raw + Swizzle(s) + ")";
    switch (s.modifier) {
      case 0: break;
      case 1: x = "(-" + x + ")"; break;
      case 2: x = "(" + x + " - 0.5)"; break;
      case 3: x = "(0.5 - " + x + ")"; break;
      // Expands 0..1 to -1..1: 0.75 becomes 0.5. The next case is the same with the sign turned.
      case 4: x = "(2.0 * " + x + " - 1.0)"; break;
      case 5: x = "(1.0 - 2.0 * " + x + ")"; break;
      case 6: x = "(1.0 - " + x + ")"; break;
      case 7: x = "(2.0 * " + x + ")"; break;
      case 8: x = "(-2.0 * " + x + ")"; break;
      // The number is the component to divide by, 2 for z and 3 for w. The flag makes Translate
      // put the helper's definition in front of the source.
      case 9: x = "d3d_div(" + x + ", 2)"; needDiv_ = true; break;
      case 10: x = "d3d_div(" + x + ", 3)"; needDiv_ = true; break;
      case 11: x = "abs" + x; break;
      case 12: x = "(-abs" + x + ")"; break;
      case 13: x = "vec4(equal(" + x + ", vec4(0.0)))"; break;
      default: break;
    }
    *out = x;
    return true;
  }

  // Scalar sources read the last component the swizzle names (replicate swizzles: any).
  bool Scalar(const Source& s, std::string* out) {
    std::string v;
    // The suffix applies after Src's own swizzle: ".yyyy" ends in ".x" and reads y, while an
    // identity swizzle ends in ".w" and reads w.
    if (!Src(s, &v)) return false;
    *out = v + (s.swizzle[0] == s.swizzle[3] ? ".x" : ".w");
    return true;
  }

  // Bit 0 is x and bit 3 is w, so mask 5 gives "xz". An empty mask gives an empty string, which is
  // not valid after a dot; Store returns before that can happen.
  static std::string Mask(BYTE m) {
    std::string r;
    for (int i = 0; i < 4; ++i)
      if (m & (1 << i)) r += kComp[i];
    return r;
  }

  // Only the low three bits hold the comparison. Values that name none give null, and the callers
  // report it as unsupported.
  static const char* CompareOp(DWORD c) {
    switch (c & 7) {
      case D3DSPC_GT: return ">";
      case D3DSPC_EQ: return "==";
      case D3DSPC_GE: return ">=";
      case D3DSPC_LT: return "<";
      case D3DSPC_NE: return "!=";
      case D3DSPC_LE: return "<=";
      default: return nullptr;
    }
  }

  // The vector counterpart of CompareOp: GLSL's operators compare scalars here, while setp needs a
  // result per component.
  static const char* CompareFn(DWORD c) {
    switch (c & 7) {
      case D3DSPC_GT: return "greaterThan";
      case D3DSPC_EQ: return "equal";
      case D3DSPC_GE: return "greaterThanEqual";
      case D3DSPC_LT: return "lessThan";
      case D3DSPC_NE: return "notEqual";
      case D3DSPC_LE: return "lessThanEqual";
      default: return nullptr;
    }
  }

  // Reads only the first swizzle entry, so a caller wanting another component has to move it
  // there. Modifier 13 is the logical not.
  std::string PredicateComponent(const Source& s) const {
    std::string c = std::string("p0.") + kComp[s.swizzle[0] & 3];
    return s.modifier == 13 ? "!" + c : c;
  }

  // Stores `value` (a vec4 expression) through the destination of `in`.
  bool Store(const Instruction& in, const std::string& value, std::ostringstream& o, BYTE extra = 0xF) {
    const Destination& d = in.dst;
    // `extra` names the components the instruction defines at all. Those outside it keep their old
    // value even if the write mask asks for them, and if nothing is left no code is written.
    BYTE mask = BYTE(d.writeMask & extra);
    if (!mask) return true;
    if (d.relative) {
      // o[aL + n]: one branch per declared output register.
      o << "  { vec4 x_ = " << value << ";";
      if (d.shift) o << " x_ *= " << Float(std::ldexp(1.0f, d.shift)) << ";";
      if (d.saturate) o << " x_ = clamp(x_, 0.0, 1.0);";
      const std::string m = Mask(mask);
      o << " int i_ = " << d.index << " + " << (d.relType == D3DSPR_LOOP ? "aL" : std::string("a0.") + kComp[d.relComponent & 3])
        << ";";
      // The outputs are differently named variables that GLSL cannot index together, so each
      // declared register gets its own test against i_. An index that matches none writes nothing.
      for (UINT k = 0; k < 12; ++k) {
        if (!(outMask_ & (1u << k))) continue;
        const DWORD u = outUsage_[k], ui = outIndex_[k];
        std::string t;
        if (u == D3DDECLUSAGE_POSITION && ui == 0) t = "o_pos." + m;
        else if (u == D3DDECLUSAGE_PSIZE) t = "o_psize";
        else t = SlotName(SlotOfSemantic(u, ui));
        if (t.empty()) continue;
        if (t != "o_psize" && t.find('.') == std::string::npos) t += "." + m;
        o << " if (i_ == " << k << ") " << t << " = " << (t == "o_psize" ? std::string("x_.x") : "x_." + m) << ";";
      }
      o << " }\n";
      return true;
    }
    std::string target;
    bool vecTarget = true;
    switch (d.type) {
      case D3DSPR_TEMP: target = "r[" + std::to_string(d.index & 31) + "]"; break;
      case D3DSPR_ADDR:
        if (p_.pixel) {
          target = "t[" + std::to_string(d.index & 7) + "]";
        } else {
          target = "a0";
          vecTarget = false;
        }
        break;
      case D3DSPR_RASTOUT:
        if (d.index == D3DSRO_POSITION) target = "o_pos";
        else if (d.index == D3DSRO_FOG) target = "g_fog";
        else {
          target = "o_psize";
          vecTarget = false;
        }
        break;
      case D3DSPR_ATTROUT: target = d.index & 1 ? "g_c1" : "g_c0"; break;
      case D3DSPR_OUTPUT:
        if (p_.major >= 3) {
          // A write to an output without a declaration has nowhere to go and is dropped without
          // failing the translation; the same holds for a semantic that has no varying.
          if (d.index >= 12 || !(outMask_ & (1u << d.index))) return true;
          const DWORD u = outUsage_[d.index], ui = outIndex_[d.index];
          if (u == D3DDECLUSAGE_POSITION && ui == 0) {
            target = "o_pos";
          } else if (u == D3DDECLUSAGE_PSIZE) {
            target = "o_psize";
            vecTarget = false;
          } else {
            target = SlotName(SlotOfSemantic(u, ui));
            if (target.empty()) return true;
          }
        } else {
          // Below model 3 this register type number means a texture coordinate output.
          target = "g_t[" + std::to_string(d.index & 7) + "]";
        }
        break;
      case D3DSPR_COLOROUT: target = "oC" + std::to_string(d.index & 3); break;
      case D3DSPR_DEPTHOUT: target = "gl_FragDepth"; vecTarget = false; break;
      case D3DSPR_PREDICATE: target = "p0"; vecTarget = false; break;
      default: return Unsupported("destination register type " + std::to_string(d.type));
    }
    // The value is completed in x_ before the target changes, so an instruction may read the
    // register it writes, as in r0 = r0.yxzw. The braces let the next instruction use the name
    // again. The shift comes before the clamp: 0.7 with shift 1 becomes 1.4 and saturates to 1.
    o << "  { vec4 x_ = " << value << ";";
    if (d.shift) o << " x_ *= " << Float(std::ldexp(1.0f, d.shift)) << ";";
    if (d.saturate) o << " x_ = clamp(x_, 0.0, 1.0);";
    const std::string m = Mask(mask);
    if (target == "a0") {
      // mova rounds to the nearest integer and a plain mov rounds down: 1.7 gives 2 with the first
      // and 1 with the second.
      if (in.opcode == D3DSIO_MOVA) o << " a0." << m << " = ivec4(floor(x_ + 0.5))." << m << ";";
      else o << " a0." << m << " = ivec4(floor(x_))." << m << ";";
    } else if (target == "p0") {
      o << " p0." << m << " = notEqual(x_, vec4(0.0))." << m << ";";
    } else if (!vecTarget) {
      o << " " << target << " = x_.x;";
    } else if (in.predicated) {
      // Each component is chosen by its own predicate bit. Mix with a boolean selector picks one
      // side without arithmetic, so the old value survives exactly where the bit is false. The
      // source is copied with entry i moved to the front because PredicateComponent looks only
      // there.
      std::string pm = "bvec4(";
      for (int i = 0; i < 4; ++i) {
        if (i) pm += ", ";
        pm += PredicateComponent([&] {
          Source s = in.predicate;
          s.swizzle[0] = in.predicate.swizzle[i];
          return s;
        }());
      }
      pm += ")";
      o << " " << target << "." << m << " = mix(" << target << ", x_, " << pm << ")." << m << ";";
    } else {
      o << " " << target << "." << m << " = x_." << m << ";";
    }
    o << " }\n";
    return true;
  }

  std::string Sample(UINT sampler, const std::string& c, bool projected, bool bias,
                     const char* lod = nullptr, const std::string* ddx = nullptr,
                     const std::string* ddy = nullptr) {
    if (sampler >= 16) return "vec4(0.0, 0.0, 0.0, 1.0)";
    // Registers a sampler that Scan did not see, such as one named only by a destination register.
    // Header runs later and declares it.
    if (!(out_->samplerMask & (1u << sampler))) {
      out_->samplerMask |= 1u << sampler;
      out_->samplerType[sampler] = 2;
    }
    const DWORD type = out_->samplerType[sampler];
    const std::string name = (p_.pixel ? "ps" : "vs") + std::to_string(sampler);
    const char* co = type == 2 || type == 0 ? ".xy" : ".xyz";
    // The vertex stage has no screen derivatives to choose a mip level from, so the level is
    // always explicit, in w. The sRGB helper is declared only for pixel shaders, hence the plain
    // result.
    if (!p_.pixel) return "textureLod(" + name + ", " + c + co + ", " + c + ".w)";
    // For `lod` only null or not null counts; the level itself comes from w. Pixel samples are
    // wrapped with the unit number so that d3d_srgbr can test that unit's bit.
    if (lod) return "d3d_srgbr(textureLod(" + name + ", " + c + co + ", " + c + ".w), " + std::to_string(sampler) + ")";
    if (ddx) {
      return "d3d_srgbr(textureGrad(" + name + ", " + c + co + ", " + *ddx + co + ", " + *ddy + co + "), " +
             std::to_string(sampler) + ")";
    }
    std::string coords = c + co;
    if (projected) coords = "(" + c + co + " / " + c + ".w)";
    const std::string unit = std::to_string(sampler);
    if (bias) return "d3d_srgbr(texture(" + name + ", " + coords + ", " + c + ".w), " + unit + ")";
    return "d3d_srgbr(texture(" + name + ", " + coords + "), " + unit + ")";
  }

  // Appends the GLSL for one instruction. The && chains stop at the first operand that cannot be
  // translated, before Store has written anything. Operands are expressions, so one used twice is
  // repeated in the text, which is harmless as they have no side effects.
  bool Emit(const Instruction& in, std::ostringstream& o) {
    std::string a, b, c, d;
    auto src = [&](int i, std::string* s) { return Src(in.src[i], s); };
    switch (in.opcode) {
      case D3DSIO_NOP: case D3DSIO_DCL: case D3DSIO_DEF: case D3DSIO_DEFI: case D3DSIO_DEFB:
      case D3DSIO_PHASE: case D3DSIO_COMMENT: case D3DSIO_END:
        return true;
      case D3DSIO_MOV: case D3DSIO_MOVA:
        return src(0, &a) && Store(in, a, o);
      case D3DSIO_ADD: return src(0, &a) && src(1, &b) && Store(in, a + " + " + b, o);
      case D3DSIO_SUB: return src(0, &a) && src(1, &b) && Store(in, a + " - " + b, o);
      case D3DSIO_MUL: return src(0, &a) && src(1, &b) && Store(in, a + " * " + b, o);
      // Written as a selection instead of GLSL's min, whose result for NaN is undefined: a false
      // comparison picks the second operand, so a NaN in the first is dropped. Max follows the
      // same pattern.
      case D3DSIO_MIN: return src(0, &a) && src(1, &b) && Store(in, "mix(" + b + ", " + a + ", lessThan(" + a + ", " + b + "))", o);
      case D3DSIO_MAX: return src(0, &a) && src(1, &b) && Store(in, "mix(" + b + ", " + a + ", greaterThanEqual(" + a + ", " + b + "))", o);
      case D3DSIO_SLT: return src(0, &a) && src(1, &b) && Store(in, "vec4(lessThan(" + a + ", " + b + "))", o);
      case D3DSIO_SGE: return src(0, &a) && src(1, &b) && Store(in, "vec4(greaterThanEqual(" + a + ", " + b + "))", o);
      case D3DSIO_MAD: return src(0, &a) && src(1, &b) && src(2, &c) && Store(in, a + " * " + b + " + " + c, o);
      // The first operand is the weight of the second: 0.25 between 8 and 4 gives 0.25 * (8 - 4) +
      // 4 = 5.
      case D3DSIO_LRP: return src(0, &a) && src(1, &b) && src(2, &c) && Store(in, a + " * (" + b + " - " + c + ") + " + c, o);
      case D3DSIO_CMP: return src(0, &a) && src(1, &b) && src(2, &c) && Store(in, "mix(" + c + ", " + b + ", greaterThanEqual(" + a + ", vec4(0.0)))", o);
      case D3DSIO_CND: return src(0, &a) && src(1, &b) && src(2, &c) && Store(in, "mix(" + c + ", " + b + ", greaterThan(" + a + ", vec4(0.5)))", o);
      case D3DSIO_DP3: return src(0, &a) && src(1, &b) && Store(in, "vec4(dot(" + a + ".xyz, " + b + ".xyz))", o);
      case D3DSIO_DP4: return src(0, &a) && src(1, &b) && Store(in, "vec4(dot(" + a + ", " + b + "))", o);
      case D3DSIO_DP2ADD: return src(0, &a) && src(1, &b) && src(2, &c) && Store(in, "vec4(dot(" + a + ".xy, " + b + ".xy) + " + c + ".x)", o);
      case D3DSIO_RCP: return Scalar(in.src[0], &a) && Store(in, "vec4(d3d_rcp(" + a + "))", o);
      case D3DSIO_RSQ: return Scalar(in.src[0], &a) && Store(in, "vec4(d3d_rsq(" + a + "))", o);
      case D3DSIO_EXP: return Scalar(in.src[0], &a) && Store(in, "vec4(exp2(" + a + "))", o);
      case D3DSIO_LOG: return Scalar(in.src[0], &a) && Store(in, "vec4(d3d_log(" + a + "))", o);
      case D3DSIO_EXPP:
        if (!Scalar(in.src[0], &a)) return false;
        return Store(in, p_.major < 2 ? "d3d_expp1(" + a + ")" : "vec4(exp2(" + a + "))", o);
      case D3DSIO_LOGP:
        if (!Scalar(in.src[0], &a)) return false;
        return Store(in, p_.major < 2 ? "d3d_logp1(" + a + ")" : "vec4(d3d_log(" + a + "))", o);
      case D3DSIO_POW: return src(0, &a) && src(1, &b) && Store(in, "vec4(pow(abs(" + a + ".x), " + b + ".x))", o);
      case D3DSIO_FRC: return src(0, &a) && Store(in, "fract(" + a + ")", o);
      case D3DSIO_ABS: return src(0, &a) && Store(in, "abs(" + a + ")", o);
      case D3DSIO_SGN: return src(0, &a) && Store(in, "sign(" + a + ")", o);
      case D3DSIO_NRM:
        if (!src(0, &a)) return false;
        // All four components are scaled by the length of xyz. A zero vector gives zero instead of
        // a division by zero.
        return Store(in, "(" + a + " * (dot(" + a + ".xyz, " + a + ".xyz) > 0.0 ? inversesqrt(dot(" + a +
                             ".xyz, " + a + ".xyz)) : 0.0))", o);
      case D3DSIO_CRS: return src(0, &a) && src(1, &b) && Store(in, "vec4(cross(" + a + ".xyz, " + b + ".xyz), 0.0)", o, 0x7);
      case D3DSIO_SINCOS:
        if (!Scalar(in.src[0], &a)) return false;
        return Store(in, "vec4(cos(" + a + "), sin(" + a + "), 0.0, 0.0)", o, 0x3);
      case D3DSIO_LIT: return src(0, &a) && Store(in, "d3d_lit(" + a + ")", o);
      case D3DSIO_DST: return src(0, &a) && src(1, &b) && Store(in, "vec4(1.0, " + a + ".y * " + b + ".y, " + a + ".z, " + b + ".w)", o);
      case D3DSIO_M4x4: case D3DSIO_M4x3: case D3DSIO_M3x4: case D3DSIO_M3x3: case D3DSIO_M3x2: {
        const bool four = in.opcode == D3DSIO_M4x4 || in.opcode == D3DSIO_M4x3;
        // The rows are consecutive constant registers starting at the second operand, one dot
        // product each. m4x3 makes three four-component products and its mask is (1 << 3) - 1 = 7,
        // so w of the destination stays as it was.
        const int rows = in.opcode == D3DSIO_M4x4 || in.opcode == D3DSIO_M3x4 ? 4 : in.opcode == D3DSIO_M3x2 ? 2 : 3;
        if (!src(0, &a)) return false;
        std::string v = "vec4(";
        for (int row = 0; row < 4; ++row) {
          if (row) v += ", ";
          if (row >= rows) {
            v += "0.0";
            continue;
          }
          Source s = in.src[1];
          s.index += row;
          if (!Src(s, &b)) return false;
          v += four ? "dot(" + a + ", " + b + ")" : "dot(" + a + ".xyz, " + b + ".xyz)";
        }
        v += ")";
        return Store(in, v, o, BYTE((1u << rows) - 1));
      }
      case D3DSIO_SETP: {
        const char* fn = CompareFn(in.control);
        if (!fn) return Unsupported("comparison");
        // The comparison passes through Store as 0 or 1 per component, and Store turns it back
        // into booleans by testing against zero.
        return src(0, &a) && src(1, &b) && Store(in, std::string("vec4(") + fn + "(" + a + ", " + b + "))", o);
      }
      case D3DSIO_DSX: return src(0, &a) && Store(in, "dFdx(" + a + ")", o);
      case D3DSIO_DSY: return src(0, &a) && Store(in, "dFdy(" + a + ")", o);
      case D3DSIO_TEXKILL: {
        // The tested register is encoded as the destination, so it is rebuilt as a source for Raw.
        // Version 1 tests x, y and z whatever the mask says. The leading "false" lets every test
        // be added with "||".
        Source s;
        s.type = in.dst.type;
        s.index = in.dst.index;
        if (!Raw(s, &a)) return false;
        const BYTE mask = p_.major < 2 ? 0x7 : in.dst.writeMask;
        o << "  if (false";
        for (int k = 0; k < 4; ++k)
          if (mask & (1 << k)) o << " || " << a << "." << kComp[k] << " < 0.0";
        o << ") discard;\n";
        return true;
      }
      case D3DSIO_TEX:
        // From version 2 on the sampler is an operand and the control bits ask for projection (1)
        // or bias (2). Version 1 takes the sampler from the destination number; 1.4 names its
        // coordinates as an operand, and earlier ones use the t register of the same number.
        if (p_.major >= 2) {
          if (!src(0, &a)) return false;
          return Store(in, Sample(in.src[1].index, a, in.control & 1, in.control & 2), o);
        }
        if (p_.minor >= 4) {
          if (!src(0, &a)) return false;
          return Store(in, Sample(in.dst.index, a, false, false), o);
        }
        return Store(in, Sample(in.dst.index, "t[" + std::to_string(in.dst.index & 7) + "]", false, false), o);
      case D3DSIO_TEXLDL:
        if (!src(0, &a)) return false;
        return Store(in, Sample(in.src[1].index, a, false, false, "lod"), o);
      case D3DSIO_TEXLDD:
        if (!src(0, &a) || !src(2, &c) || !src(3, &d)) return false;
        return Store(in, Sample(in.src[1].index, a, false, false, nullptr, &c, &d), o);
      case D3DSIO_TEXCOORD:
        if (in.sourceCount > 0) {
          if (!src(0, &a)) return false;
        } else {
          a = "vec4(t[" + std::to_string(in.dst.index & 7) + "].xyz, 1.0)";
        }
        return Store(in, "clamp(" + a + ", 0.0, 1.0)", o);

      // --- flow control ------------------------------------------------------------------
      case D3DSIO_IF:
        if (in.src[0].type == D3DSPR_PREDICATE) o << "  if (" << PredicateComponent(in.src[0]) << ") {\n";
        else if (!src(0, &a)) return false;
        else o << "  if (" << a << ".x != 0.0) {\n";
        return true;
      case D3DSIO_IFC: {
        const char* op = CompareOp(in.control);
        // A null operator sets the reason here; a failed operand has already had its chance to set
        // one, so it must not be overwritten.
        if (!op || !src(0, &a) || !src(1, &b)) return op ? false : Unsupported("comparison");
        o << "  if (" << a << ".x " << op << " " << b << ".x) {\n";
        return true;
      }
      case D3DSIO_ELSE: o << "  } else {\n"; return true;
      case D3DSIO_ENDIF: o << "  }\n"; return true;
      case D3DSIO_LOOP: case D3DSIO_REP: {
        // The integer constant holds the count in x, and for loop also the start of aL in y and
        // its step in z: (3, 4, 2) runs three times with aL at 4, 6 and 8. The variable names
        // carry the nesting depth to keep inner and outer loops apart, and aL is saved for the
        // enclosing loop.
        const Source& cs = in.opcode == D3DSIO_LOOP ? in.src[1] : in.src[0];
        const std::string iv = std::string(Pre()) + "i[" + std::to_string(cs.index & 15) + "]";
        const int n = loopDepth_++;
        o << "  { int sav" << n << " = aL;";
        if (in.opcode == D3DSIO_LOOP) o << " aL = " << iv << ".y;";
        o << "\n  for (int k" << n << " = 0; k" << n << " < clamp(" << iv << ".x, 0, 255); ++k" << n;
        if (in.opcode == D3DSIO_LOOP) o << ", aL += " << iv << ".z";
        o << ") {\n";
        return true;
      }
      case D3DSIO_ENDLOOP: case D3DSIO_ENDREP:
        if (loopDepth_ == 0) return Unsupported("unbalanced loop");
        --loopDepth_;
        // Closes the for loop and the block around it, restoring aL in between while the saved
        // copy is still in scope. The depth was lowered first so that it matches the number the
        // loop was opened with.
        o << "  }\n  aL = sav" << loopDepth_ << "; }\n";
        return true;
      case D3DSIO_BREAK: o << "  break;\n"; return true;
      case D3DSIO_BREAKC: {
        const char* op = CompareOp(in.control);
        if (!op || !src(0, &a) || !src(1, &b)) return op ? false : Unsupported("comparison");
        o << "  if (" << a << ".x " << op << " " << b << ".x) break;\n";
        return true;
      }
      case D3DSIO_BREAKP: o << "  if (" << PredicateComponent(in.src[0]) << ") break;\n"; return true;
      case D3DSIO_CALL:
        // Scan has already gathered every label, so a missing one is caught here with a clear
        // reason rather than as a GLSL compile error.
        if (!labels_.count(in.src[0].index)) return Unsupported("call to a missing label");
        o << "  L" << in.src[0].index << "();\n";
        return true;
      case D3DSIO_CALLNZ:
        if (!labels_.count(in.src[0].index)) return Unsupported("call to a missing label");
        if (in.src[1].type == D3DSPR_PREDICATE) o << "  if (" << PredicateComponent(in.src[1]) << ")";
        else if (!src(1, &a)) return false;
        else o << "  if (" << a << ".x != 0.0)";
        o << " L" << in.src[0].index << "();\n";
        return true;
      case D3DSIO_RET: o << "  return;\n"; return true;
      default:
        return Unsupported(std::string("instruction ") + shader::OpcodeName(in.opcode, p_.version));
    }
  }

  const Program& p_;
  // Both the program and the output belong to the caller and must outlive this object.
  Translated* out_;
  std::string why_;
  std::set<UINT> labels_;
  // Bit r is set when output register r is declared; the usage arrays hold meaning only for those
  // registers.
  unsigned outMask_ = 0;
  DWORD outUsage_[12] = {}, outIndex_[12] = {};
  bool relConst_ = false;
  UINT maxConst_ = 0;
  int loopDepth_ = 0;
  bool needDiv_ = false;

 public:
  bool NeedsDiv() const { return needDiv_; }
};

}  // namespace

// GL matches varyings by name and type, so both stages should take the block from here. COLQ
// stands only on the colours; the other varyings are always interpolated.
std::string VaryingBlock(const char* dir) {
  std::string s;
  s += std::string("COLQ ") + dir + " vec4 g_c0;\n";
  s += std::string("COLQ ") + dir + " vec4 g_c1;\n";
  s += std::string(dir) + " vec4 g_t[8];\n";
  s += std::string(dir) + " vec4 g_fog;\n";
  s += std::string(dir) + " vec4 g_x[4];\n";
  return s;
}

std::string PixelCommonDeclarations() {
  // A stage the draw's state turns off is a constant (the backend's variants), so the compiler
  // drops its code.
  return "#ifdef D3D_NO_FOG\nconst int u_fog = 0;\n#else\nuniform int u_fog;\n#endif\n"
         "#ifdef D3D_NO_ATEST\nconst int u_atest = 0;\n#else\nuniform int u_atest;\n#endif\n"
         "#ifdef D3D_NO_SPRITE\nconst bool u_sprite = false;\n#else\nuniform bool u_sprite;\n#endif\n"
         "#ifdef D3D_NO_SRGB\nconst int u_srgb = 0;\n#else\nuniform int u_srgb;\n#endif\n"
         "#ifdef D3D_NO_SRGBW\nconst bool u_srgbw = false;\n#else\nuniform bool u_srgbw;\n#endif\n"
         "uniform int u_fogMode;\nuniform vec4 u_fogP;\nuniform vec4 u_fogColor;\nvec4 gt_[8];\n"
         "vec4 d3d_srgbr(vec4 t, int unit) {\n"
         "  if ((u_srgb & (1 << unit)) == 0) return t;\n"
         "  vec3 c = clamp(t.rgb, 0.0, 1.0);\n"
         "  return vec4(mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045))), t.a);\n}\n"
         "vec3 d3d_srgbw(vec3 v) {\n"
         "  vec3 c = clamp(v, 0.0, 1.0);\n"
         "  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));\n}\n"
         "float d3d_fog(int mode, float d) {\n"
         "  float f = 1.0;\n"
         "  if (mode == 1) f = exp(-u_fogP.z * d);\n"
         "  else if (mode == 2) f = exp(-(u_fogP.z * d) * (u_fogP.z * d));\n"
         "  else if (mode == 3) f = u_fogP.y != u_fogP.x ? (u_fogP.y - d) / (u_fogP.y - u_fogP.x) : 1.0;\n"
         "  return clamp(f, 0.0, 1.0);\n}\n";
}

// Must run before anything reads gt_. For point sprites x and y of all eight sets become the
// position within the point, while z and w keep their interpolated values.
std::string PixelCommonSetup() {
  return "  for (int k = 0; k < 8; ++k) gt_[k] = u_sprite ? vec4(gl_PointCoord, g_t[k].zw) : g_t[k];\n";
}

// Uses d3d_srgbw from PixelCommonDeclarations, which clamps to 0..1 before encoding; with the
// switch off the colour is left unclamped. Alpha is not encoded.
std::string SrgbWriteCode(const char* color) {
  std::string c = color;
  return "  if (u_srgbw) " + c + ".rgb = d3d_srgbw(" + c + ".rgb);\n";
}

std::string FogCode(const char* color) {
  std::string c = color;
  return "  if (u_fog != 0) {\n"
         "    float f = u_fog == 1 ? clamp(g_fog.x, 0.0, 1.0)\n"
         "              : d3d_fog(u_fogMode, u_fogP.w != 0.0 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z);\n"
         "    " + c + ".rgb = u_fogColor.rgb + (" + c + ".rgb - u_fogColor.rgb) * f;\n"
         "  }\n";
}

// Alpha is rounded to 0..255 before comparing, so equality works: 0.5 becomes floor(127.5 + 0.5) =
// 128. u_aref must be on that scale, and the surrounding shader has to declare it, as
// PixelCommonDeclarations provides only u_atest.
std::string AlphaTestCode(const char* color) {
  std::string c = color;
  return "  if (u_atest != 0) {\n"
         "    float a8 = floor(clamp(" + c + ".a, 0.0, 1.0) * 255.0 + 0.5);\n"
         "    bool pass = true;\n"
         "    if (u_atest == 1) pass = false;\n"
         "    else if (u_atest == 2) pass = a8 < u_aref;\n"
         "    else if (u_atest == 3) pass = a8 == u_aref;\n"
         "    else if (u_atest == 4) pass = a8 <= u_aref;\n"
         "    else if (u_atest == 5) pass = a8 > u_aref;\n"
         "    else if (u_atest == 6) pass = a8 != u_aref;\n"
         "    else if (u_atest == 7) pass = a8 >= u_aref;\n"
         "    if (!pass) discard;\n"
         "  }\n";
}

bool Translate(const shader::Program& program, Translated* out, std::string* error) {
  *out = Translated{};
  // The output was reset just before, so nothing remains from an earlier shader. After a failure
  // it may hold partial register data, but its source stays empty.
  Translator t(program, out);
  if (!t.Run(error)) return false;
  if (t.NeedsDiv()) {
    // The need for this helper is known only after all operands are written, so it goes in front
    // of the finished text, where it precedes each use. A zero divisor gives a zero vector; (4, 2,
    // 2, 1) divided by component 2 gives (2, 1, 1, 0.5).
    out->source = "vec4 d3d_div(vec4 v, int c) { float q = v[c]; return q != 0.0 ? v / q : vec4(0.0); }\n" +
                  out->source;
  }
  return true;
}

}  // namespace d3d9::gl
