// A small evaluator of the arithmetic the compiler emits, over the bytecode reader's
// decoded program: enough to check that compiled code computes what the source says,
// independently of any device.
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "d3d9/shader/bytecode.h"

namespace effect_testing {

// Executes a decoded shader program once, for a single vertex or pixel, on registers held in a map
// from type and index to four floats. Run loads inputs, constants and the program's own literals
// into that map, then walks the instructions in order. Each one fetches its sources through
// swizzle and modifier, computes four components and stores those in its write mask. The caller
// fills the public maps before Run and looks at error only after a false return.
struct Vec4 {
  float v[4] = {0, 0, 0, 0};
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};

class Interpreter {
 public:
  // Inputs by semantic: TEXCOORDn values; constants by register.
  std::map<int, Vec4> texcoord;
  std::map<int, Vec4> constants;
  std::string error;

  // Runs the program; returns the value written to COLOR0 (pixel) or TEXCOORD0 (vertex).
  bool Run(const d3d9::shader::Program& p, Vec4& result) {
    // A register read before anything wrote it comes out of operator[] as zeros, so an unset input
    // or constant is not an error.
    std::map<std::pair<DWORD, UINT>, Vec4> regs;
    // Inputs: ps_2_0 reads t#, the others read declared v# registers.
    for (auto& [n, v] : texcoord) regs[{D3DSPR_TEXTURE, static_cast<UINT>(n)}] = v;
    // Under major version 3 outputs have no fixed meaning, so the result register is found later
    // through its declared TEXCOORD index.
    std::map<UINT, int> outUsage;
    for (auto& in : p.instructions) {
      if (in.opcode != D3DSIO_DCL || in.usage != D3DDECLUSAGE_TEXCOORD) continue;
      if (in.dst.type == D3DSPR_INPUT && texcoord.count(in.usageIndex)) regs[{D3DSPR_INPUT, in.dst.index}] = texcoord[in.usageIndex];
      if (in.dst.type == D3DSPR_OUTPUT) outUsage[in.dst.index] = in.usageIndex;
    }
    for (auto& [n, v] : constants) regs[{D3DSPR_CONST, static_cast<UINT>(n)}] = v;
    // Literals go in after the caller's constants, so a DEF of c5 replaces constants[5].
    for (auto& in : p.instructions) {
      if (in.opcode == D3DSIO_DEF) {
        Vec4 v;
        std::memcpy(v.v, in.literal, 16);
        regs[{D3DSPR_CONST, in.dst.index}] = v;
      }
    }
    for (auto& in : p.instructions) {
      DWORD op = in.opcode;
      if (op == D3DSIO_DCL || op == D3DSIO_DEF) continue;
      Vec4 s[4];
      for (UINT k = 0; k < in.sourceCount; ++k) {
        const auto& src = in.src[k];
        Vec4 raw = regs[{src.type, src.index}];
        for (int c = 0; c < 4; ++c) {
          float x = raw[src.swizzle[c]];
          DWORD m = src.modifier;
          // The decoded modifier is already shifted down, so the D3DSPSM values are shifted to
          // match.
          if (m == (D3DSPSM_NEG >> D3DSP_SRCMOD_SHIFT)) x = -x;
          else if (m == (D3DSPSM_ABS >> D3DSP_SRCMOD_SHIFT)) x = std::fabs(x);
          else if (m == (D3DSPSM_ABSNEG >> D3DSP_SRCMOD_SHIFT)) x = -std::fabs(x);
          else if (m != 0) return Fail("source modifier");
          s[k][c] = x;
        }
      }
      Vec4 r;
      auto each = [&](auto f) {
        for (int c = 0; c < 4; ++c) r[c] = f(c);
      };
      auto all = [&](float x) { each([&](int) { return x; }); };
      switch (op) {
        case D3DSIO_MOV: r = s[0]; break;
        case D3DSIO_ADD: each([&](int c) { return s[0][c] + s[1][c]; }); break;
        case D3DSIO_MUL: each([&](int c) { return s[0][c] * s[1][c]; }); break;
        case D3DSIO_MAD: each([&](int c) { return s[0][c] * s[1][c] + s[2][c]; }); break;
        case D3DSIO_MIN: each([&](int c) { return std::min(s[0][c], s[1][c]); }); break;
        case D3DSIO_MAX: each([&](int c) { return std::max(s[0][c], s[1][c]); }); break;
        case D3DSIO_SLT: each([&](int c) { return s[0][c] < s[1][c] ? 1.0f : 0.0f; }); break;
        case D3DSIO_SGE: each([&](int c) { return s[0][c] >= s[1][c] ? 1.0f : 0.0f; }); break;
        // Zero counts as non-negative and picks the second source.
        case D3DSIO_CMP: each([&](int c) { return s[0][c] >= 0 ? s[1][c] : s[2][c]; }); break;
        case D3DSIO_LRP: each([&](int c) { return s[0][c] * (s[1][c] - s[2][c]) + s[2][c]; }); break;
        case D3DSIO_FRC: each([&](int c) { return s[0][c] - std::floor(s[0][c]); }); break;
        case D3DSIO_ABS: each([&](int c) { return std::fabs(s[0][c]); }); break;
        case D3DSIO_DP3: all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2]); break;
        case D3DSIO_DP4: all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3]); break;
        // Scalar operations read component 3 of the swizzled source; a replicate swizzle such as
        // .x puts the wanted value there too. Testing for zero first gives plus infinity even for
        // -0.
        case D3DSIO_RCP: all(s[0][3] == 0 ? INFINITY : 1.0f / s[0][3]); break;
        case D3DSIO_RSQ: all(s[0][3] == 0 ? INFINITY : 1.0f / std::sqrt(std::fabs(s[0][3]))); break;
        case D3DSIO_EXP: all(std::exp2(s[0][3])); break;
        case D3DSIO_LOG: all(s[0][3] == 0 ? -INFINITY : std::log2(std::fabs(s[0][3]))); break;
        case D3DSIO_POW: all(std::pow(std::fabs(s[0][3]), s[1][3])); break;
        // For x = 2.5 this yields 4, 0.5, about 5.657 and 1.
        case D3DSIO_EXPP: {
          float x = s[0][3];
          r[0] = std::exp2(std::floor(x));
          r[1] = x - std::floor(x);
          r[2] = std::exp2(x);
          r[3] = 1;
          break;
        }
        case D3DSIO_SINCOS: {
          // The limits lie just above pi, so pi rounded to float still passes.
          float x = p.major >= 3 ? s[0][0] : s[0][3];
          if (x < -3.1416f || x > 3.1416f) return Fail("sincos outside [-pi, pi]");
          r[0] = std::cos(x);
          r[1] = std::sin(x);
          break;
        }
        default:
          return Fail(std::string("opcode ") + d3d9::shader::OpcodeName(op, p.version));
      }
      // The sources were copied into s beforehand, so an instruction may overwrite a register it
      // also reads. Components outside the mask keep their earlier values.
      Vec4& d = regs[{in.dst.type, in.dst.index}];
      for (int c = 0; c < 4; ++c)
        if (in.dst.writeMask & (1 << c)) d[c] = in.dst.saturate ? std::min(1.0f, std::max(0.0f, r[c])) : r[c];
    }
    if (p.pixel) {
      result = regs[{D3DSPR_COLOROUT, 0}];
    } else if (p.major < 3) {
      result = regs[{D3DSPR_TEXCRDOUT, 0}];
    } else {
      // Without an output declared as TEXCOORD0, result keeps what the caller passed in.
      for (auto& [reg, usage] : outUsage)
        if (usage == 0) result = regs[{D3DSPR_OUTPUT, reg}];
    }
    return true;
  }

 private:
  bool Fail(const std::string& e) {
    error = e;
    return false;
  }
};

}  // namespace effect_testing
