// Shader programs: preparation from bytecode and the four-lane interpreter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pipeline.h"

namespace d3d9::ref {

using d3d9::shader::Destination;
using d3d9::shader::Instruction;
using d3d9::shader::Source;

// Maps a semantic to the slot in which the vertex side leaves a value and the pixel side finds it:
// Vm::Store writes model 3 outputs through this table and Setup looks up pixel inputs in it, so
// both must keep using the same one. -1 means no slot. POSITION0 has none because Store sends it
// to ctx.position.
int SlotOfSemantic(DWORD usage, DWORD index) {
  switch (usage) {
    case D3DDECLUSAGE_COLOR: return index < 2 ? int(kSlotColor0 + index) : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? int(kSlotTex0 + index) : -1;
    case D3DDECLUSAGE_FOG: return kSlotFog;
    case D3DDECLUSAGE_PSIZE: return kSlotPointSize;
    case D3DDECLUSAGE_POSITION: return index > 0 ? kSlotExtra : -1;
    case D3DDECLUSAGE_NORMAL: return kSlotExtra + 1;
    case D3DDECLUSAGE_TANGENT: return kSlotExtra + 2;
    case D3DDECLUSAGE_BINORMAL: return kSlotExtra + 3;
    default: return -1;
  }
}

// --- creation -------------------------------------------------------------------------------

namespace {
HRESULT CreateShaderProgramImpl(const DWORD* bytecode, size_t maxDwords, ShaderKind kind, ShaderProgram** out);
void PrepareStraight(ShaderProgram* p);
}

HRESULT CreateShaderProgram(const DWORD* bytecode, size_t maxDwords, ShaderKind kind,
                            ShaderProgram** out) {
  // The vectors filled while reading may throw, and the exception is turned into a result code
  // here. A null out is allowed to arrive: the inner function answers it with kInvalidCall, hence
  // the test before clearing it.
  try {
    return CreateShaderProgramImpl(bytecode, maxDwords, kind, out);
  } catch (...) {  // out of memory while reading
    if (out) *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

namespace {
// Parses the bytecode, links the flow control, collects what the program declares and uses, and at
// the end prepares its straight form. *out stays null until the last step, so a caller gets a
// finished program or none.
HRESULT CreateShaderProgramImpl(const DWORD* bytecode, size_t maxDwords, ShaderKind kind, ShaderProgram** out) {
  if (!out) return kInvalidCall;
  *out = nullptr;
  if (!bytecode) return kInvalidCall;
  ShaderProgram* p = new (std::nothrow) ShaderProgram;
  if (!p) return E_OUTOFMEMORY;
  p->kind = kind;
  // The bytecode itself says whether it is a pixel program. A mismatch with the requested kind is
  // refused like bytecode that does not parse.
  if (!d3d9::shader::Parse(bytecode, maxDwords, &p->program) ||
      p->program.pixel != (kind == ShaderKind::Pixel)) {
    delete p;
    return kInvalidCall;
  }
  const auto& ins = p->program.instructions;
  // -1 stands for no target. The scan fills jump with the partner of each block instruction and
  // labels with the position of each label, so that Run can branch without searching.
  p->jump.assign(ins.size(), -1);
  p->labels.assign(2048, -1);
  // Instruction indices of the blocks still open, innermost last. A closing instruction has to
  // match the top entry, which refuses crossed blocks and ends without a beginning.
  std::vector<int> stack;
  bool ok = true;
  for (size_t i = 0; i < ins.size() && ok; ++i) {
    const Instruction& in = ins[i];
    switch (in.opcode) {
      case D3DSIO_IF:
      case D3DSIO_IFC:
      case D3DSIO_LOOP:
      case D3DSIO_REP:
        stack.push_back(int(i));
        break;
      case D3DSIO_ELSE:
        if (stack.empty() || (ins[stack.back()].opcode != D3DSIO_IF && ins[stack.back()].opcode != D3DSIO_IFC)) {
          ok = false;
          break;
        }
        // The IF jumps to the ELSE, and the ELSE then takes its place on the stack so that ENDIF
        // completes it. With if at 4, else at 7 and endif at 9, jump[4] = 7 and jump[7] = 9;
        // without the else, jump[4] = 9.
        p->jump[stack.back()] = int(i);
        stack.back() = int(i);
        break;
      case D3DSIO_ENDIF:
        if (stack.empty()) { ok = false; break; }
        {
          const DWORD o = ins[stack.back()].opcode;
          if (o != D3DSIO_IF && o != D3DSIO_IFC && o != D3DSIO_ELSE) { ok = false; break; }
        }
        p->jump[stack.back()] = int(i);
        stack.pop_back();
        break;
      case D3DSIO_ENDLOOP:
      case D3DSIO_ENDREP: {
        const DWORD want = in.opcode == D3DSIO_ENDLOOP ? D3DSIO_LOOP : D3DSIO_REP;
        if (stack.empty() || ins[stack.back()].opcode != want) { ok = false; break; }
        // Start and end of a loop point at each other. With the start at 3 and the end at 8, a
        // loop that runs zero times goes on at jump[3] + 1 = 9.
        p->jump[stack.back()] = int(i);
        p->jump[i] = stack.back();
        stack.pop_back();
        break;
      }
      case D3DSIO_LABEL:
        if (in.src[0].index < 2048) p->labels[in.src[0].index] = int(i);
        break;
      case D3DSIO_DCL: {
        // Records which semantic each register carries. Output semantics exist only for vertex
        // programs of model 3; earlier models have output registers with a fixed meaning, which
        // Store handles by register type. The t# declarations of pixel programs are gathered after
        // the switch.
        const Destination& d = in.dst;
        if (d.type == D3DSPR_INPUT && d.index < 16) {
          p->inputs[d.index] = {in.usage, in.usageIndex};
          p->inputDeclared |= 1u << d.index;
        } else if (d.type == D3DSPR_OUTPUT && !p->program.pixel && p->program.major >= 3 && d.index < 12) {
          p->outputs[d.index] = {in.usage, in.usageIndex};
          p->outputDeclared |= 1u << d.index;
        } else if (d.type == D3DSPR_SAMPLER && d.index < 16) {
          p->samplerType[d.index] = in.textureType;
        }
        break;
      }
      case D3DSIO_TEXKILL: p->usesKill = true; break;
      default: break;
    }
    // Together with usesKill this decides in Setup whether depth may be tested before shading, so
    // an instruction that drops a pixel or replaces its depth has to set one of the two flags.
    if (in.hasDestination && in.dst.type == D3DSPR_DEPTHOUT) p->writesDepth = true;
    // Highest temp named plus one, over destinations and sources: a program whose highest temp is
    // r5 gets 6. The executors clear and size their work by it.
    if (in.hasDestination && in.dst.type == D3DSPR_TEMP) p->tempCount = std::max(p->tempCount, int(in.dst.index) + 1);
    for (UINT k = 0; k < in.sourceCount; ++k)
      if (in.src[k].type == D3DSPR_TEMP) p->tempCount = std::max(p->tempCount, int(in.src[k].index) + 1);
    if (p->program.pixel && in.opcode == D3DSIO_DCL && in.dst.type == D3DSPR_TEXTURE && in.dst.index < 8)
      p->textureDeclared |= 1u << in.dst.index;
  }
  // A block left open has no end to jump to, so the program is refused.
  if (!stack.empty()) ok = false;
  // Declarations lead the program; every invocation starts after them.
  while (size_t(p->firstBody) < ins.size()) {
    const DWORD op = ins[size_t(p->firstBody)].opcode;
    // Constant definitions can be passed over as well, because Setup has merged their literals
    // into the constants of the draw.
    if (op != D3DSIO_DCL && op != D3DSIO_DEF && op != D3DSIO_DEFI && op != D3DSIO_DEFB && op != D3DSIO_NOP) break;
    ++p->firstBody;
  }
  for (const Instruction& in : ins)
    if ((in.opcode == D3DSIO_CALL || in.opcode == D3DSIO_CALLNZ) && p->labels[in.src[0].index] < 0) ok = false;
  if (!ok) {
    delete p;
    return kInvalidCall;
  }
  // Uses firstBody, so it has to follow the loop above. A program it cannot take stays valid:
  // straight remains false and the interpreter runs it.
  PrepareStraight(p);
  *out = p;
  return S_OK;
}
}  // namespace

void DestroyShaderProgram(ShaderProgram* program) { delete program; }

// The pointer leads into the program's own tokens and is valid only as long as the program lives.
const DWORD* ShaderProgramBytecode(const ShaderProgram* p) { return p ? p->program.tokens.data() : nullptr; }
UINT ShaderProgramSizeInBytes(const ShaderProgram* p) {
  return p ? UINT(p->program.tokens.size() * sizeof(DWORD)) : 0;
}
DWORD ShaderProgramVersion(const ShaderProgram* p) { return p ? p->program.version : 0; }

// --- interpreter ----------------------------------------------------------------------------

namespace {

constexpr int kMaxSteps = 1 << 20;  // a program that runs longer is cut off, not hung on

// One open block of a running program. saved is the lane mask to return to when the block ends,
// cond lets ELSE pick the other lanes, broken keeps lanes out of the remaining iterations, and
// savedAL gives the outer loop its aL back.
struct Frame {
  DWORD opcode;
  int start;          // instruction index of the opening
  unsigned saved;     // mask at entry
  unsigned cond;      // if: lanes that took the branch
  unsigned broken;    // loop: lanes that left by break
  int remaining;      // loop: iterations left
  int step;           // loop: aL step
  int savedAL;
};

// Runs a program on kLanes lanes in step: each instruction is executed once for all of them, and
// active says which lanes may keep the result. A branch narrows active, and frames holds what is
// needed to widen it again. Execute makes a new Vm per run, so temps, a0 and predicates do not
// carry over.
struct Vm {
  VmContext& ctx;
  const ShaderProgram& sp;
  const d3d9::shader::Program& prog;
  bool pixel;
  UINT major;
  Reg temp[32];
  int addr[4][kLanes] = {};
  bool pred[4][kLanes] = {};
  int aL = 0;
  unsigned active;
  Frame frames[64];
  int frameCount = 0;
  int callStack[16];
  int callDepth = 0;

  // Members are initialised in the order of their declaration, not of this list, so prog has to
  // stay declared above pixel and major.
  Vm(VmContext& c) : ctx(c), sp(*c.program), prog(c.program->program), pixel(prog.pixel), major(prog.major),
                     active(c.laneMask) {
    // Clears only what the program can name. Matrix operations read up to three registers after
    // the one they name, so a program whose highest temp is r2 has tempCount 3 and gets r0 to r6
    // cleared.
    const int n = std::min(32, sp.tempCount + 4);  // + matrix rows
    for (int i = 0; i < n; ++i) temp[i] = Reg{};
  }

  // Lanes that have left the innermost loop by a break. ELSE and ENDIF must remove them, since the
  // mask they restore was saved before the break happened.
  unsigned LoopBroken() const {
    for (int i = frameCount - 1; i >= 0; --i)
      if (frames[i].opcode == D3DSIO_LOOP || frames[i].opcode == D3DSIO_REP) return frames[i].broken;
    return 0;
  }
  Frame* InnermostLoop() {
    for (int i = frameCount - 1; i >= 0; --i)
      if (frames[i].opcode == D3DSIO_LOOP || frames[i].opcode == D3DSIO_REP) return &frames[i];
    return nullptr;
  }

  // Register file for reading; nullptr for uniform files handled separately.
  const Reg* File(DWORD type, UINT index) {
    switch (type) {
      case D3DSPR_TEMP: return index < 32 ? &temp[index] : nullptr;
      case D3DSPR_INPUT: return index < 16 ? &ctx.input[index] : nullptr;
      // D3DSPR_TEXTURE has the same number as D3DSPR_ADDR, so only the program kind tells a t#
      // register from the vertex address register.
      case D3DSPR_TEXTURE: return pixel && index < 8 ? &ctx.texcoord[index] : nullptr;
      case D3DSPR_COLOROUT: return index < 4 ? &ctx.output[index] : nullptr;
      default: return nullptr;
    }
  }

  // Reads a source for all lanes, swizzle first and then the modifier. Inactive lanes are read
  // too, as the mask is applied only when storing. A float constant or plain register outside its
  // file counts as 0 and still passes through the modifier, so 1 - x yields 1.
  void Fetch(const Source& s, Reg& out) {
    // Fast path: a plain register file, no relative addressing.
    if (!s.relative && (s.type == D3DSPR_TEMP || s.type == D3DSPR_INPUT || (s.type == D3DSPR_TEXTURE && pixel) ||
                        s.type == D3DSPR_CONST)) {
      const float* src;
      if (s.type == D3DSPR_CONST) {
        if (s.index >= ctx.constFCount) {
          std::memset(&out, 0, sizeof out);
          return ApplyModifier(s, out);
        }
        const float* c = ctx.constF[s.index];
        for (int k = 0; k < 4; ++k) {
          const float v = c[s.swizzle[k]];
          for (int l = 0; l < kLanes; ++l) out.c[k][l] = v;
        }
        return ApplyModifier(s, out);
      }
      const Reg* r = File(s.type, s.index);
      if (!r) {
        std::memset(&out, 0, sizeof out);
        return ApplyModifier(s, out);
      }
      for (int k = 0; k < 4; ++k) {
        src = r->c[s.swizzle[k]];
        for (int l = 0; l < kLanes; ++l) out.c[k][l] = src[l];
      }
      return ApplyModifier(s, out);
    }
    Reg raw;
    const bool rel = s.relative;
    int offset[kLanes] = {0, 0, 0, 0};
    if (rel) {
      // aL is one value for all lanes while a0 is kept per lane, so a relative index may differ
      // between lanes and the register has to be looked up lane by lane.
      for (int l = 0; l < kLanes; ++l)
        offset[l] = s.relType == D3DSPR_LOOP ? aL : addr[s.relComponent & 3][l];
    }
    switch (s.type) {
      case D3DSPR_CONST:
        for (int l = 0; l < kLanes; ++l) {
          // Signed arithmetic makes a negative result visible: c5 with an offset of -7 is index -2
          // and reads 0, as does an index from constFCount on.
          const long idx = long(s.index) + offset[l];
          const bool in = idx >= 0 && idx < long(ctx.constFCount);
          for (int c = 0; c < 4; ++c) raw.c[c][l] = in ? ctx.constF[idx][c] : 0.0f;
        }
        break;
      case D3DSPR_CONSTINT: {
        const UINT i = s.index < kMaxConstantsI ? s.index : 0;
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < kLanes; ++l) raw.c[c][l] = float(ctx.constI[i][c]);
        break;
      }
      case D3DSPR_CONSTBOOL: {
        const float v = (s.index < kMaxConstantsB && ctx.constB[s.index]) ? 1.0f : 0.0f;
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < kLanes; ++l) raw.c[c][l] = v;
        break;
      }
      case D3DSPR_ADDR:
        if (pixel) {
          raw = ctx.texcoord[s.index & 7];
        } else {
          for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) raw.c[c][l] = float(addr[c][l]);
        }
        break;
      case D3DSPR_LOOP:
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < kLanes; ++l) raw.c[c][l] = float(aL);
        break;
      case D3DSPR_PREDICATE:
        for (int c = 0; c < 4; ++c)
          for (int l = 0; l < kLanes; ++l) raw.c[c][l] = pred[c][l] ? 1.0f : 0.0f;
        break;
      case D3DSPR_MISCTYPE:
        // Two registers share this type, told apart by index: the pixel position, which differs
        // per lane, and the face value, which is the same for all four lanes.
        if (s.index == D3DSMO_POSITION) {
          raw = ctx.position;
        } else {
          for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) raw.c[c][l] = ctx.face;
        }
        break;
      case D3DSPR_INPUT:
        if (rel) {
          for (int l = 0; l < kLanes; ++l) {
            const long idx = long(s.index) + offset[l];
            for (int c = 0; c < 4; ++c) raw.c[c][l] = idx >= 0 && idx < 16 ? ctx.input[idx].c[c][l] : 0.0f;
          }
          break;
        }
        [[fallthrough]];
      default: {
        const Reg* r = File(s.type, s.index);
        if (r) raw = *r;
        else std::memset(&raw, 0, sizeof raw);
        break;
      }
    }
    // The swizzle reads from the separate copy raw, so a component can be used several times,
    // whatever has already been written to out.
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l) out.c[c][l] = raw.c[s.swizzle[c]][l];
    ApplyModifier(s, out);
  }

  static void ApplyModifier(const Source& s, Reg& out) { ApplySourceModifier(s.modifier, out); }
  // Static and driven by a number, so FetchStraight applies the very same formulas. Modify repeats
  // them for single values, and a change here has to be made there too. Example: modifier 4
  // computes 2v - 1, taking 0.75 to 0.5 and 0 to -1.
  static void ApplySourceModifier(DWORD modifier, Reg& out) {
    struct { DWORD modifier; } s{modifier};
    switch (s.modifier) {
      case 0: break;
      case 1: Map(out, [](float v) { return -v; }); break;
      case 2: Map(out, [](float v) { return v - 0.5f; }); break;
      case 3: Map(out, [](float v) { return 0.5f - v; }); break;
      case 4: Map(out, [](float v) { return 2.0f * v - 1.0f; }); break;
      case 5: Map(out, [](float v) { return 1.0f - 2.0f * v; }); break;
      case 6: Map(out, [](float v) { return 1.0f - v; }); break;
      case 7: Map(out, [](float v) { return 2.0f * v; }); break;
      case 8: Map(out, [](float v) { return -2.0f * v; }); break;
      case 9:  // _dz: divide by z
      case 10: {  // _dw: divide by w
        const int d = s.modifier == 9 ? 2 : 3;
        for (int l = 0; l < kLanes; ++l) {
          // The divisor is copied per lane first, because the loop divides that component as well
          // and would go on with the changed value. A divisor of 0 gives 0, not infinity.
          const float q = out.c[d][l];
          for (int c = 0; c < 4; ++c) out.c[c][l] = q != 0.0f ? out.c[c][l] / q : 0.0f;
        }
        break;
      }
      case 11: Map(out, [](float v) { return std::fabs(v); }); break;
      case 12: Map(out, [](float v) { return -std::fabs(v); }); break;
      case 13: Map(out, [](float v) { return v != 0.0f ? 0.0f : 1.0f; }); break;
      default: break;
    }
  }

  template <class F>
  static void Each2(Reg& r, const Reg& a, const Reg& b, F f) {
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l) r.c[c][l] = f(a.c[c][l], b.c[c][l]);
  }
  template <class F>
  static void Each3(Reg& r, const Reg& a, const Reg& b, const Reg& d, F f) {
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l) r.c[c][l] = f(a.c[c][l], b.c[c][l], d.c[c][l]);
  }
  template <class F>
  static void Map(Reg& r, F f) {
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l) r.c[c][l] = f(r.c[c][l]);
  }

  // Component/lane mask of a write: write mask, active lanes and the predicate.
  void Store(const Instruction& in, const Reg& value, BYTE extraMask = 0xF) {
    const Destination& d = in.dst;
    // extraMask narrows the write for instructions that define fewer than four components, such as
    // the cross product; the remaining components of the destination keep their values.
    BYTE mask = BYTE(d.writeMask & extraMask);
    // Fast path: a temp or colour output, all lanes, no predicate, no shift.
    if (!in.predicated && d.shift == 0 && active == kAllLanes &&
        (d.type == D3DSPR_TEMP || (d.type == D3DSPR_COLOROUT && pixel))) {
      Reg& t = d.type == D3DSPR_TEMP ? temp[d.index & 31] : ctx.output[d.index & 3];
      for (int c = 0; c < 4; ++c) {
        if (!(mask & (1 << c))) continue;
        if (d.saturate) {
          for (int l = 0; l < kLanes; ++l) {
            const float v = value.c[c][l];
            t.c[c][l] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
          }
        } else {
          for (int l = 0; l < kLanes; ++l) t.c[c][l] = value.c[c][l];
        }
      }
      return;
    }
    // shift is a power of two applied to the result: 1 doubles, -1 halves. It comes before
    // saturation, so 0.75 with shift 1 becomes 1.5 and is then clamped to 1.
    const float scale = d.shift ? std::ldexp(1.0f, d.shift) : 1.0f;
    bool pmask[4][kLanes];
    if (in.predicated) {
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
          // The predicate has a swizzle of its own and may be negated by modifier 13, so a
          // component of the result can depend on a different component of the predicate.
          bool v = pred[in.predicate.swizzle[c]][l];
          if (in.predicate.modifier == 13) v = !v;
          pmask[c][l] = v;
        }
    }
    Reg* target = nullptr;
    int (*addrTarget)[kLanes] = nullptr;
    bool predTarget = false;
    switch (d.type) {
      case D3DSPR_TEMP: target = &temp[d.index & 31]; break;
      case D3DSPR_ADDR:
        if (pixel) target = &ctx.texcoord[d.index & 7];
        else addrTarget = addr;
        break;
      case D3DSPR_RASTOUT:
        if (d.index == D3DSRO_POSITION) target = &ctx.position;
        else if (d.index == D3DSRO_FOG) target = &ctx.output[kSlotFog];
        else target = &ctx.output[kSlotPointSize];
        break;
      case D3DSPR_ATTROUT: target = &ctx.output[kSlotColor0 + (d.index & 1)]; break;
      case D3DSPR_OUTPUT:
        if (major >= 3) {
          UINT index = d.index;
          if (d.relative) index += UINT(aL);
          // A model 3 output means what its declaration says. The write is dropped when the index,
          // after adding aL, is out of range or undeclared, or when its semantic has no slot.
          if (index >= 12 || !(sp.outputDeclared & (1u << index))) return;
          const Semantic& sem = sp.outputs[index];
          if (sem.usage == D3DDECLUSAGE_POSITION && sem.index == 0) {
            target = &ctx.position;
          } else {
            const int slot = SlotOfSemantic(sem.usage, sem.index);
            if (slot < 0) return;
            target = &ctx.output[slot];
          }
        } else {
          target = &ctx.output[kSlotTex0 + (d.index & 7)];
        }
        break;
      case D3DSPR_COLOROUT: target = &ctx.output[d.index & 3]; break;
      // Depth is a single value, so only x is stored even if the mask names more.
      case D3DSPR_DEPTHOUT: target = &ctx.depth; mask &= 1; break;
      case D3DSPR_PREDICATE: predTarget = true; break;
      default: return;
    }
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1 << c))) continue;
      for (int l = 0; l < kLanes; ++l) {
        if (!(active & (1u << l))) continue;
        if (in.predicated && !pmask[c][l]) continue;
        float v = value.c[c][l] * scale;
        if (d.saturate) v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN -> 0
        // Address registers hold integers. 1.7 becomes 2 by mova and 1 by mov; -1.5 becomes -1 by
        // mova and -2 by mov.
        if (addrTarget) {
          // mova rounds to nearest; vs_1_1 mov to a0 floors.
          addrTarget[c][l] = in.opcode == D3DSIO_MOVA ? int(std::floor(v + 0.5f)) : int(std::floor(v));
        } else if (predTarget) {
          pred[c][l] = v != 0.0f;
        } else {
          target->c[c][l] = v;
        }
      }
    }
  }

  static bool Compare(DWORD cmp, float a, float b) {
    // A comparison with NaN is false except for NE, as in C. An unknown code also gives false, so
    // a branch on it is not taken.
    switch (cmp) {
      case D3DSPC_GT: return a > b;
      case D3DSPC_EQ: return a == b;
      case D3DSPC_GE: return a >= b;
      case D3DSPC_LT: return a < b;
      case D3DSPC_NE: return a != b;
      case D3DSPC_LE: return a <= b;
      default: return false;
    }
  }

  // Zero needs no special case: IEEE division gives infinity. Rsq and Log2 drop the sign of their
  // argument first, so negative input does not turn into NaN.
  static float Rcp(float v) { return v == 1.0f ? 1.0f : 1.0f / v; }
  static float Rsq(float v) {
    v = std::fabs(v);
    return v == 1.0f ? 1.0f : 1.0f / std::sqrt(v);
  }
  static float Log2(float v) {
    v = std::fabs(v);
    return v == 0.0f ? -HUGE_VALF : std::log2(v);
  }

  void Texture(const Instruction& in, Reg& result, const Reg& coord, UINT sampler, SampleMode mode,
               const float* lod, bool projected) {
    float out[4][kLanes];
    // A sampler number beyond the context's samplers reads nothing and yields opaque black, 0 0 0
    // 1.
    if (sampler < ctx.samplerCount) {
      SampleLanes(ctx.samplers[sampler], coord.c, mode, lod, projected, out);
    } else {
      for (int l = 0; l < kLanes; ++l) out[0][l] = out[1][l] = out[2][l] = 0, out[3][l] = 1;
    }
    (void)in;
    std::memcpy(result.c, out, sizeof out);
  }

  // Returns false when the program runs too long or nests too deep; what it has written by then
  // stays written. ELSE, ENDIF and the loop ends use the top frame without asking, relying on the
  // pairing checked when the program was created.
  bool Run() {
    const auto& ins = prog.instructions;
    const int n = int(ins.size());
    // The skipped declarations count as steps, as when they were stepped over one by one.
    int steps = sp.firstBody;
    for (int pc = sp.firstBody; pc < n;) {
      if (++steps > kMaxSteps) return false;
      const Instruction& in = ins[pc];
      Reg a, b;
      switch (in.opcode) {
        // --- flow control -----------------------------------------------------------------
        case D3DSIO_IF:
        case D3DSIO_IFC: {
          unsigned cond = 0;
          Fetch(in.src[0], a);
          if (in.opcode == D3DSIO_IFC) Fetch(in.src[1], b);
          for (int l = 0; l < kLanes; ++l) {
            bool t;
            if (in.opcode == D3DSIO_IFC) t = Compare(in.control & 7, a.c[0][l], b.c[0][l]);
            else if (in.src[0].type == D3DSPR_PREDICATE) t = a.c[0][l] != 0.0f;
            else t = a.c[0][l] != 0.0f;
            if (t) cond |= 1u << l;
          }
          if (frameCount == 64) return false;
          frames[frameCount++] = {in.opcode, pc, active, cond, 0, 0, 0, 0};
          active &= cond;
          // The frame is pushed even when no lane takes the branch, because the jump leads to the
          // ELSE or ENDIF itself, which is then executed and needs the frame.
          if (!active) {
            pc = sp.jump[pc];
            continue;
          }
          break;
        }
        case D3DSIO_ELSE: {
          Frame& f = frames[frameCount - 1];
          // The lanes that came in but did not take the branch: with saved 1111 and cond 0101 this
          // part runs on 1010, less those that have left the surrounding loop meanwhile.
          active = f.saved & ~f.cond & ~LoopBroken();
          f.opcode = D3DSIO_ELSE;
          if (!active) {
            pc = sp.jump[pc];
            continue;
          }
          break;
        }
        case D3DSIO_ENDIF: {
          const unsigned saved = frames[--frameCount].saved;
          // saved is older than the block, so lanes that broke out of the loop inside it are taken
          // away again; otherwise they would resume in the middle of an iteration.
          active = saved & ~LoopBroken();
          break;
        }
        case D3DSIO_LOOP:
        case D3DSIO_REP: {
          // loop names aL first and its constant second, rep has only the constant. The constant
          // holds the count, then the start and step of aL: 4, 2, 3 runs four times with aL at 2,
          // 5, 8 and 11. rep leaves aL alone.
          const Source& cs = in.opcode == D3DSIO_LOOP ? in.src[1] : in.src[0];
          const int* iv = ctx.constI[cs.index < kMaxConstantsI ? cs.index : 0];
          int count = std::clamp(iv[0], 0, 255);
          if (frameCount == 64) return false;
          // The loop register's start and step have the platform's ranges (0..255 and
          // -128..127), so aL stays small whatever a constant holds.
          Frame f{in.opcode, pc, active, 0, 0, count, std::clamp(iv[2], -128, 127), aL};
          // Goes on behind the loop end, which is therefore not executed; that is why no frame may
          // have been pushed yet.
          if (count == 0 || !active) {
            pc = sp.jump[pc] + 1;
            continue;
          }
          frames[frameCount++] = f;
          if (in.opcode == D3DSIO_LOOP) aL = std::clamp(iv[1], 0, 255);
          break;
        }
        case D3DSIO_ENDLOOP:
        case D3DSIO_ENDREP: {
          Frame& f = frames[frameCount - 1];
          --f.remaining;
          if (in.opcode == D3DSIO_ENDLOOP) aL += f.step;
          // Lanes that broke out sit out the remaining iterations, and the loop stops early once
          // none is left. Afterwards all lanes that entered continue, and aL returns to its value
          // from before the loop.
          active = f.saved & ~f.broken;
          if (f.remaining > 0 && active) {
            pc = f.start + 1;
            continue;
          }
          active = f.saved;
          aL = f.savedAL;
          --frameCount;
          break;
        }
        case D3DSIO_BREAK:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP: {
          Frame* loop = InnermostLoop();
          if (!loop) break;
          unsigned cond = kAllLanes;
          if (in.opcode != D3DSIO_BREAK) {
            cond = 0;
            Fetch(in.src[0], a);
            if (in.opcode == D3DSIO_BREAKC) Fetch(in.src[1], b);
            for (int l = 0; l < kLanes; ++l) {
              const bool t = in.opcode == D3DSIO_BREAKC ? Compare(in.control & 7, a.c[0][l], b.c[0][l])
                                                        : a.c[0][l] != 0.0f;
              if (t) cond |= 1u << l;
            }
          }
          // Noted in the loop's frame as well as in active, since an ENDIF on the way rebuilds
          // active from its own saved mask. With no lane left the program is still followed to the
          // loop end, where the frame is removed.
          loop->broken |= active & cond;
          active &= ~cond;
          break;
        }
        case D3DSIO_CALL:
        case D3DSIO_CALLNZ: {
          bool go = true;
          if (in.opcode == D3DSIO_CALLNZ) {
            Fetch(in.src[1], a);
            go = false;
            for (int l = 0; l < kLanes; ++l)
              if ((active & (1u << l)) && a.c[0][l] != 0.0f) go = true;
          }
          if (go && active) {
            // The return stack has 16 entries, so deeper nesting, recursion included, ends the run
            // with false.
            if (callDepth == 16) return false;
            callStack[callDepth++] = pc + 1;
            pc = sp.labels[in.src[0].index] + 1;
            continue;
          }
          break;
        }
        case D3DSIO_RET:
          if (callDepth == 0) return true;
          pc = callStack[--callDepth];
          continue;
        case D3DSIO_LABEL:
          if (callDepth == 0) return true;  // the main program ends where subroutines start
          break;

        // --- declarations ----------------------------------------------------------------
        case D3DSIO_DCL:
        case D3DSIO_DEF:
        case D3DSIO_DEFI:
        case D3DSIO_DEFB:
        case D3DSIO_NOP:
        case D3DSIO_PHASE:
          break;

        // --- arithmetic --------------------------------------------------------------------
        default:
          // Flow control is followed even with no active lane, which keeps the frames in step.
          // Arithmetic could change nothing then and is left out.
          if (active) Arith(in);
          break;
      }
      ++pc;
    }
    return true;
  }

  // Computes the result for all lanes into r and leaves mask, saturation and predicate to Store.
  // Sources are fetched into locals, so an instruction may write a register it reads. Cases that
  // define only some components call Store themselves with a narrower mask and return.
  void Arith(const Instruction& in) {
    Reg a, b, c, r;
    auto lanes = [&](auto f) {
      for (int l = 0; l < kLanes; ++l) f(l);
    };
    switch (in.opcode) {
      case D3DSIO_MOV:
      case D3DSIO_MOVA:
        Fetch(in.src[0], r);
        break;
      case D3DSIO_ADD:
      case D3DSIO_SUB:
      case D3DSIO_MUL:
      case D3DSIO_MIN:
      case D3DSIO_MAX:
      case D3DSIO_SLT:
      case D3DSIO_SGE:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        // The operation is chosen once; the loops over 16 elements then vectorise.
        switch (in.opcode) {
          case D3DSIO_ADD: Each2(r, a, b, [](float x, float y) { return x + y; }); break;
          case D3DSIO_SUB: Each2(r, a, b, [](float x, float y) { return x - y; }); break;
          case D3DSIO_MUL: Each2(r, a, b, [](float x, float y) { return x * y; }); break;
          // With a NaN the comparison fails and min and max give the second operand: min(NaN, 3)
          // is 3. ExecuteStraight and RunStraightWide use the same expressions, and have to, for
          // their results to agree in such cases.
          case D3DSIO_MIN: Each2(r, a, b, [](float x, float y) { return x < y ? x : y; }); break;
          case D3DSIO_MAX: Each2(r, a, b, [](float x, float y) { return x >= y ? x : y; }); break;
          case D3DSIO_SLT: Each2(r, a, b, [](float x, float y) { return x < y ? 1.0f : 0.0f; }); break;
          default: Each2(r, a, b, [](float x, float y) { return x >= y ? 1.0f : 0.0f; }); break;
        }
        break;
      case D3DSIO_MAD:
      case D3DSIO_LRP:
      case D3DSIO_CMP:
      case D3DSIO_CND:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        Fetch(in.src[2], c);
        switch (in.opcode) {
          case D3DSIO_MAD: Each3(r, a, b, c, [](float x, float y, float z) { return x * y + z; }); break;
          // Interpolation with one multiplication: 0.25 between 8 and 4 gives 0.25 * (8 - 4) + 4 =
          // 5. Rearranging the formula would change the rounding against the straight paths.
          case D3DSIO_LRP: Each3(r, a, b, c, [](float x, float y, float z) { return x * (y - z) + z; }); break;
          case D3DSIO_CMP: Each3(r, a, b, c, [](float x, float y, float z) { return x >= 0.0f ? y : z; }); break;
          default: Each3(r, a, b, c, [](float x, float y, float z) { return x > 0.5f ? y : z; }); break;
        }
        break;
      case D3DSIO_DP3:
      case D3DSIO_DP4:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        lanes([&](int l) {
          float s = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + a.c[2][l] * b.c[2][l];
          if (in.opcode == D3DSIO_DP4) s += a.c[3][l] * b.c[3][l];
          for (int k = 0; k < 4; ++k) r.c[k][l] = s;
        });
        break;
      case D3DSIO_DP2ADD:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        Fetch(in.src[2], c);
        lanes([&](int l) {
          const float s = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + c.c[0][l];
          for (int k = 0; k < 4; ++k) r.c[k][l] = s;
        });
        break;
      case D3DSIO_RCP:
      case D3DSIO_RSQ:
      case D3DSIO_EXP:
      case D3DSIO_EXPP:
      case D3DSIO_LOG:
      case D3DSIO_LOGP:
        Fetch(in.src[0], a);
        lanes([&](int l) {
          // Scalar ops read the last component named by the swizzle (replicated "x" usually).
          const float x = a.c[in.src[0].swizzle[0] == in.src[0].swizzle[3] ? 0 : 3][l];
          float v;
          switch (in.opcode) {
            case D3DSIO_RCP: v = Rcp(x); break;
            case D3DSIO_RSQ: v = Rsq(x); break;
            case D3DSIO_EXP:
            case D3DSIO_EXPP: v = std::exp2(x); break;
            default: v = Log2(x); break;
          }
          for (int k = 0; k < 4; ++k) r.c[k][l] = v;
          // In model 1 expp fills four different components: the power of the whole part, the
          // fraction, the full power, and 1. For 2.5 that is 4, 0.5, about 5.657 and 1.
          if (in.opcode == D3DSIO_EXPP && major < 2) {
            const float fl = std::floor(x);
            r.c[0][l] = std::exp2(fl);
            r.c[1][l] = x - fl;
            r.c[2][l] = std::exp2(x);
            r.c[3][l] = 1.0f;
          }
          // In model 1 logp splits the value into exponent and mantissa. frexp gives a mantissa in
          // 0.5..1, so it is doubled and the exponent lowered by one: 10 is 0.625 * 2^4, stored as
          // 3 and 1.25, with the full logarithm, about 3.32, in z.
          if (in.opcode == D3DSIO_LOGP && major < 2) {
            const float ax = std::fabs(x);
            if (ax == 0.0f) {
              r.c[0][l] = r.c[2][l] = -HUGE_VALF;
              r.c[1][l] = 1.0f;
            } else {
              int e;
              const float m = std::frexp(ax, &e);
              r.c[0][l] = float(e - 1);
              r.c[1][l] = m * 2.0f;
              r.c[2][l] = std::log2(ax);
            }
            r.c[3][l] = 1.0f;
          }
        });
        break;
      case D3DSIO_POW:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        lanes([&](int l) {
          // The base is taken without its sign, so a negative base with a fractional exponent does
          // not give NaN.
          const float v = std::pow(std::fabs(a.c[0][l]), b.c[0][l]);
          for (int k = 0; k < 4; ++k) r.c[k][l] = v;
        });
        break;
      case D3DSIO_FRC:
        Fetch(in.src[0], a);
        // The distance from the next lower integer, so negative values wrap upwards: -0.25 gives
        // 0.75.
        for (int k = 0; k < 4; ++k) lanes([&](int l) { r.c[k][l] = a.c[k][l] - std::floor(a.c[k][l]); });
        break;
      case D3DSIO_ABS:
        Fetch(in.src[0], a);
        for (int k = 0; k < 4; ++k) lanes([&](int l) { r.c[k][l] = std::fabs(a.c[k][l]); });
        break;
      case D3DSIO_SGN:
        Fetch(in.src[0], a);
        for (int k = 0; k < 4; ++k)
          lanes([&](int l) { r.c[k][l] = a.c[k][l] > 0 ? 1.0f : a.c[k][l] < 0 ? -1.0f : 0.0f; });
        break;
      case D3DSIO_NRM:
        Fetch(in.src[0], a);
        lanes([&](int l) {
          const float d = a.c[0][l] * a.c[0][l] + a.c[1][l] * a.c[1][l] + a.c[2][l] * a.c[2][l];
          // A zero vector stays zero instead of dividing by zero. The length comes from x, y and
          // z, but w is scaled by the same factor.
          const float s = d > 0.0f ? 1.0f / std::sqrt(d) : 0.0f;
          for (int k = 0; k < 4; ++k) r.c[k][l] = a.c[k][l] * s;
        });
        break;
      case D3DSIO_CRS:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        lanes([&](int l) {
          r.c[0][l] = a.c[1][l] * b.c[2][l] - a.c[2][l] * b.c[1][l];
          r.c[1][l] = a.c[2][l] * b.c[0][l] - a.c[0][l] * b.c[2][l];
          r.c[2][l] = a.c[0][l] * b.c[1][l] - a.c[1][l] * b.c[0][l];
          r.c[3][l] = 0.0f;
        });
        // The cross product defines no fourth component, so w is kept out of the write whatever
        // the instruction's mask says.
        Store(in, r, 0x7);
        return;
      case D3DSIO_SINCOS:
        Fetch(in.src[0], a);
        lanes([&](int l) {
          const float x = a.c[in.src[0].swizzle[0] == in.src[0].swizzle[3] ? 0 : 3][l];
          // Cosine goes to x and sine to y. The mask 0x3 in the Store below leaves z and w of the
          // destination as they were.
          r.c[0][l] = std::cos(x);
          r.c[1][l] = std::sin(x);
          r.c[2][l] = r.c[3][l] = 0.0f;
        });
        Store(in, r, 0x3);
        return;
      case D3DSIO_LIT:
        Fetch(in.src[0], a);
        lanes([&](int l) {
          const float x = a.c[0][l], y = a.c[1][l];
          // The exponent is limited to -128..128, and the power is taken only where both x and y
          // are positive. For x = 0.5, y = 0.5, w = 2 the result is 1, 0.5, 0.25, 1.
          const float w = std::clamp(a.c[3][l], -128.0f, 128.0f);
          r.c[0][l] = 1.0f;
          r.c[1][l] = x > 0.0f ? x : 0.0f;
          r.c[2][l] = (x > 0.0f && y > 0.0f) ? std::pow(y, w) : 0.0f;
          r.c[3][l] = 1.0f;
        });
        break;
      case D3DSIO_DST:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        lanes([&](int l) {
          r.c[0][l] = 1.0f;
          r.c[1][l] = a.c[1][l] * b.c[1][l];
          r.c[2][l] = a.c[2][l];
          r.c[3][l] = b.c[3][l];
        });
        break;
      case D3DSIO_M4x4:
      case D3DSIO_M4x3:
      case D3DSIO_M3x4:
      case D3DSIO_M3x3:
      case D3DSIO_M3x2: {
        const int cols = (in.opcode == D3DSIO_M4x4 || in.opcode == D3DSIO_M4x3) ? 4 : 3;
        // The first digit of the name is the length of each dot product, the second the number of
        // rows. m4x3 makes three products of four components and writes x, y and z, by the mask (1
        // << 3) - 1 = 7.
        const int rows = in.opcode == D3DSIO_M4x4 || in.opcode == D3DSIO_M3x4 ? 4
                         : in.opcode == D3DSIO_M3x2                           ? 2
                                                                              : 3;
        Fetch(in.src[0], a);
        std::memset(&r, 0, sizeof r);
        for (int row = 0; row < rows; ++row) {
          // Row n of the matrix is the register n places after the one named. The source is copied
          // so that the instruction itself, shared by all runs, stays unchanged. A row past the
          // last temp reads as 0.
          Source s = in.src[1];
          s.index += row;
          Fetch(s, b);
          lanes([&](int l) {
            float sum = 0.0f;
            for (int k = 0; k < cols; ++k) sum += a.c[k][l] * b.c[k][l];
            r.c[row][l] = sum;
          });
        }
        Store(in, r, BYTE((1u << rows) - 1));
        return;
      }
      case D3DSIO_SETP:
        Fetch(in.src[0], a);
        Fetch(in.src[1], b);
        for (int k = 0; k < 4; ++k)
          lanes([&](int l) { r.c[k][l] = Compare(in.control & 7, a.c[k][l], b.c[k][l]) ? 1.0f : 0.0f; });
        break;
      case D3DSIO_DSX:
      case D3DSIO_DSY: {
        Fetch(in.src[0], a);
        // Lanes 0 and 1 are neighbours in x, as are 2 and 3; lanes 0 and 2 are neighbours in y, as
        // are 1 and 3. Each pair shares its difference: with x values 1, 4, 2, 8 the x derivative
        // is 3, 3, 6, 6 and the y derivative 1, 4, 1, 4.
        const bool x = in.opcode == D3DSIO_DSX;
        for (int k = 0; k < 4; ++k) {
          const float d0 = x ? a.c[k][1] - a.c[k][0] : a.c[k][2] - a.c[k][0];
          const float d1 = x ? a.c[k][3] - a.c[k][2] : a.c[k][3] - a.c[k][1];
          if (x) r.c[k][0] = r.c[k][1] = d0, r.c[k][2] = r.c[k][3] = d1;
          else r.c[k][0] = r.c[k][2] = d0, r.c[k][1] = r.c[k][3] = d1;
        }
        break;
      }
      case D3DSIO_TEXKILL: {
        const Destination& d = in.dst;
        // texkill names its register as a destination, so a source has to be built from it before
        // the value can be fetched.
        Source s;
        s.type = d.type;
        s.index = d.index;
        Fetch(s, a);
        // ps_1_x tests the first three components; later models the written ones.
        const BYTE mask = major < 2 ? 0x7 : d.writeMask;
        lanes([&](int l) {
          // Only notes the lane in ctx.killed. The lane goes on computing, so derivatives in its
          // neighbours still find its values. NaN is not below zero and does not kill.
          if (!(active & (1u << l))) return;
          for (int k = 0; k < 4; ++k)
            if ((mask & (1 << k)) && a.c[k][l] < 0.0f) ctx.killed |= 1u << l;
        });
        return;
      }
      case D3DSIO_TEX: {
        // From model 2 on, control bit 1 asks for projection and bit 2 for a level bias taken from
        // w. The bias array is filled in both cases, and the mode says whether it counts.
        if (major >= 2) {
          Fetch(in.src[0], a);
          const bool proj = (in.control & 1) != 0;
          const bool bias = (in.control & 2) != 0;
          float lod[kLanes];
          for (int l = 0; l < kLanes; ++l) lod[l] = a.c[3][l];
          Texture(in, r, a, in.src[1].index, bias ? SampleMode::Bias : SampleMode::Implicit, lod, proj);
        } else if (prog.minor >= 4) {
          // ps_1_4 texld r#, t#|r#: sampler = destination register number.
          Fetch(in.src[0], a);
          Texture(in, r, a, in.dst.index, SampleMode::Implicit, nullptr, false);
        } else {
          // ps_1_1..1_3 tex t#: sample stage # at texture coordinate set #.
          Texture(in, r, ctx.texcoord[in.dst.index & 7], in.dst.index, SampleMode::Implicit, nullptr, false);
        }
        break;
      }
      case D3DSIO_TEXLDL: {
        Fetch(in.src[0], a);
        float lod[kLanes];
        for (int l = 0; l < kLanes; ++l) lod[l] = a.c[3][l];
        Texture(in, r, a, in.src[1].index, SampleMode::Lod, lod, false);
        break;
      }
      case D3DSIO_TEXLDD: {
        // The level from the given gradients (in texels of level 0), not from the quad.
        Fetch(in.src[0], a);
        Reg dx, dy;
        Fetch(in.src[2], dx);
        Fetch(in.src[3], dy);
        const UINT sampler = in.src[1].index;
        const TextureView* t = sampler < ctx.samplerCount ? ctx.samplers[sampler].texture : nullptr;
        float size[3] = {1, 1, 1};
        if (t && t->levelCount) {
          size[0] = float(t->levels[0][0].width), size[1] = float(t->levels[0][0].height);
          if (t->volume) size[2] = float(t->levels[0][0].depth);
        }
        const int comps = t && t->volume ? 3 : 2;
        float lod[kLanes];
        for (int l = 0; l < kLanes; ++l) {
          float x2 = 0, y2 = 0;
          for (int k = 0; k < comps; ++k) {
            // Gradients come in texture coordinates; multiplying by the size of level 0 turns them
            // into texels. Without a texture the sizes stay 1.
            const float gx = dx.c[k][l] * size[k], gy = dy.c[k][l] * size[k];
            x2 += gx * gx, y2 += gy * gy;
          }
          // The longer of the two gradients decides. Halving the logarithm of the squared length
          // replaces a square root: a gradient of 4 / 256 on a texture 256 wide is 4 texels, rho2
          // is 16 and the level 2. A zero gradient has no logarithm and takes -100, far on the
          // magnified side.
          const float rho2 = std::max(x2, y2);
          lod[l] = rho2 > 0.0f ? 0.5f * std::log2(rho2) : -100.0f;
        }
        Texture(in, r, a, sampler, SampleMode::Lod, lod, false);
        break;
      }
      case D3DSIO_TEXCOORD:
        if (in.sourceCount > 0) {
          Fetch(in.src[0], r);
        } else {
          r = ctx.texcoord[in.dst.index & 7];
          for (int l = 0; l < kLanes; ++l) r.c[3][l] = 1.0f;
        }
        for (int k = 0; k < 4; ++k)
          lanes([&](int l) { r.c[k][l] = std::clamp(r.c[k][l], 0.0f, 1.0f); });
        break;
      default:
        return;  // bump mapping and the rarer ps_1_x texture ops: no effect
    }
    Store(in, r);
  }
};


// --- straight-line pixel programs -------------------------------------------------------------
//
// Most pixel programs (both of the scene's) are a list of arithmetic and texld with plain
// registers. They are resolved once into StraightOps and run without the interpreter's
// dispatch, computing exactly what the Vm computes for the same instructions on all lanes.

bool StraightOpcode(DWORD op) {
  // Operations without flow control, kill or derivatives. An opcode added here also needs a case
  // in ExecuteStraight and in RunStraightWide, where the default is the texture read, and in
  // SourceUse if it reads other components than it writes.
  switch (op) {
    case D3DSIO_MOV: case D3DSIO_ADD: case D3DSIO_SUB: case D3DSIO_MUL: case D3DSIO_MAD:
    case D3DSIO_MIN: case D3DSIO_MAX: case D3DSIO_SLT: case D3DSIO_SGE: case D3DSIO_DP3:
    case D3DSIO_DP4: case D3DSIO_DP2ADD: case D3DSIO_RCP: case D3DSIO_RSQ: case D3DSIO_CMP:
    case D3DSIO_CND: case D3DSIO_LRP: case D3DSIO_FRC: case D3DSIO_ABS: case D3DSIO_TEX:
      return true;
    default: return false;
  }
}

// Which swizzle positions of each source a straight operation uses (a texld reads its
// coordinate whole and nothing of its other sources).
void SourceUse(const StraightOp& o, uint8_t used[3]) {
  // Component-wise operations read the positions they write, so the mask is the starting point.
  // Dot products and scalar operations read fixed positions: dp3 r0.x, r1, r2 still needs x, y and
  // z of both. The callers map these positions through the swizzle.
  used[0] = used[1] = used[2] = o.mask;
  switch (o.opcode) {
    case D3DSIO_DP3: used[0] = used[1] = 0x7; break;
    case D3DSIO_DP4: used[0] = used[1] = 0xF; break;
    case D3DSIO_DP2ADD: used[0] = used[1] = 0x3, used[2] = 0x1; break;
    case D3DSIO_RCP:
    case D3DSIO_RSQ: used[0] = uint8_t(1u << o.src[0].scalar); break;
    case D3DSIO_TEX: used[0] = 0xF, used[1] = used[2] = 0; break;
    default: break;
  }
}

// Components nothing reads afterwards need not be computed: from the end backwards, each
// destination keeps only its live components, and an instruction left with none is dropped.
// `live0` are the components of oC0 the target keeps (oC1..3 are all live). Then what the
// remaining list reads first and writes; `inputs` and `texcoords` (when given) get the
// components of v# and t# it reads.
ShaderProgram::StraightVariant PrunedStraight(const std::vector<StraightOp>& ops, uint8_t live0, uint8_t* inputs,
                                              uint8_t* texcoords) {
  ShaderProgram::StraightVariant v;
  // Saved first, since live0 serves as working state and loses bits during the walk.
  v.keeps = live0;
  uint8_t live[32] = {};
  std::vector<StraightOp> kept;
  for (size_t i = ops.size(); i-- > 0;) {
    StraightOp o = ops[i];
    // Temps and oC0 are trimmed; oC1 to oC3 pass by and keep their whole mask.
    if (o.dstFile == 0 || o.dstIndex == 0) {
      uint8_t* l = o.dstFile == 0 ? &live[o.dstIndex] : &live0;
      const uint8_t mask = uint8_t(o.mask & *l);
      // Going backwards, a write ends the need for older values, so its components stop being live
      // before the sources are marked live. The other order would lose r0 in add r0, r0, c0, and
      // the instruction that set r0 would be dropped.
      if (o.dstFile == 0) *l = uint8_t(*l & ~o.mask);
      o.mask = mask;
      if (!mask) continue;
    }
    uint8_t used[3];
    SourceUse(o, used);
    const int sources = o.opcode == D3DSIO_TEX ? 1 : 3;
    for (int k = 0; k < sources; ++k) {
      const StraightSource& src = o.src[k];
      if (src.file != 0 || src.index >= 32) continue;
      for (int c = 0; c < 4; ++c)
        if (used[k] & (1u << c)) live[src.index] = uint8_t(live[src.index] | (1u << src.swizzle[c]));
    }
    kept.push_back(o);
  }
  // The list was collected from the end, so it is reversed back into program order.
  v.ops.assign(kept.rbegin(), kept.rend());
  if (inputs) std::memset(inputs, 0, 16);
  if (texcoords) std::memset(texcoords, 0, 8);
  // A second walk, forwards, finds components read before they are written. These must start as 0,
  // and the wide path clears only them. The reads of an instruction are counted before its own
  // write, so mul r0, r0, r1 on a fresh r0 counts as a first read.
  uint8_t tempWritten[32] = {};
  for (const StraightOp& o : v.ops) {
    uint8_t used[3];
    SourceUse(o, used);
    const int reads = o.opcode == D3DSIO_TEX ? 1 : 3;  // unused sources are temps, skipped below
    for (int k = 0; k < reads; ++k) {
      const StraightSource& src = o.src[k];
      uint8_t comps = 0;
      for (int c = 0; c < 4; ++c)
        if (used[k] & (1u << c)) comps |= uint8_t(1u << src.swizzle[c]);
      if (src.file == 1 && inputs) inputs[src.index] |= comps;
      else if (src.file == 2 && texcoords) texcoords[src.index] |= comps;
      // Unused source slots of an instruction are r0.xyzw by default: counted too, which only
      // zeroes r0 where it need not be.
      else if (src.file == 0 && src.index < 32) v.tempReadFirst[src.index] |= uint8_t(comps & ~tempWritten[src.index]);
    }
    if (o.dstFile == 0) tempWritten[o.dstIndex] |= o.mask;
    else v.outputWritten[o.dstIndex] |= o.mask;
  }
  return v;
}

void PrepareStraight(ShaderProgram* p) {
  const auto& prog = p->program;
  p->straight = false;
  p->straightOps.clear();
  // Model 1 leaves its colour in r0 and has other texture instructions, so it stays with the
  // interpreter. A program as long as the step limit would be cut off there; refusing it here
  // keeps both paths in agreement.
  if (!prog.pixel || prog.major < 2 || prog.instructions.size() >= size_t(kMaxSteps)) return;
  std::vector<StraightOp> ops;
  for (size_t i = size_t(p->firstBody); i < prog.instructions.size(); ++i) {
    const Instruction& in = prog.instructions[i];
    const DWORD op = in.opcode;
    if (op == D3DSIO_DCL || op == D3DSIO_DEF || op == D3DSIO_DEFI || op == D3DSIO_DEFB || op == D3DSIO_NOP) continue;
    // A program is taken whole or not at all: the first instruction that does not fit returns with
    // straight still false.
    if (!StraightOpcode(op) || in.predicated || !in.hasDestination) return;
    const Destination& d = in.dst;
    StraightOp o;
    o.opcode = op;
    o.control = in.control;
    if (d.shift != 0 || d.relative) return;
    if (d.type == D3DSPR_TEMP && d.index < 32) o.dstFile = 0;
    else if (d.type == D3DSPR_COLOROUT && d.index < 4) o.dstFile = 1;
    else return;
    o.dstIndex = uint8_t(d.index);
    o.mask = d.writeMask & 0xF;
    o.saturate = d.saturate;
    // The second source of texld is the sampler, of which only the number is kept further down, so
    // just the coordinate is resolved as a register.
    const UINT reads = op == D3DSIO_TEX ? 1 : in.sourceCount;
    if (reads > 3 || (op == D3DSIO_TEX && in.sourceCount < 2)) return;
    for (UINT k = 0; k < reads; ++k) {
      const Source& src = in.src[k];
      StraightSource& t = o.src[k];
      // Modifiers 9 and 10 divide by another component, which would break the rule that a
      // component can be fetched on its own.
      if (src.relative || src.modifier > 13 || src.modifier == 9 || src.modifier == 10) return;
      if (src.type == D3DSPR_TEMP && src.index < 32) t.file = 0;
      else if (src.type == D3DSPR_INPUT && src.index < 16) t.file = 1;
      else if (src.type == D3DSPR_TEXTURE && src.index < 8) t.file = 2;
      else if (src.type == D3DSPR_CONST) t.file = 3;
      else return;
      t.index = src.index;
      t.modifier = uint8_t(src.modifier);
      for (int c = 0; c < 4; ++c) t.swizzle[c] = src.swizzle[c] & 3;
      // The position a scalar operation reads, by the interpreter's rule: a replicated swizzle
      // such as .xxxx gives 0, while plain .xyzw gives 3, so w is read.
      t.scalar = src.swizzle[0] == src.swizzle[3] ? 0 : 3;
      t.identity = t.swizzle[0] == 0 && t.swizzle[1] == 1 && t.swizzle[2] == 2 && t.swizzle[3] == 3;
    }
    if (op == D3DSIO_TEX) o.sampler = in.src[1].index;
    ops.push_back(o);
  }
  // Shorter lists for targets that keep only red, or red, green and blue, of oC0. Only the whole
  // list fills the read masks that Setup uses for interpolation, and these cover the shorter lists
  // too.
  p->straightRed = PrunedStraight(ops, 0x1, nullptr, nullptr);
  p->straightRgb = PrunedStraight(ops, 0x7, nullptr, nullptr);
  ShaderProgram::StraightVariant whole = PrunedStraight(ops, 0xF, p->straightInputReads, p->straightTexcoordReads);
  p->straightOps = std::move(whole.ops);
  std::memcpy(p->straightTempReadFirst, whole.tempReadFirst, sizeof whole.tempReadFirst);
  std::memcpy(p->straightOutputWritten, whole.outputWritten, sizeof whole.outputWritten);
  p->straight = true;
}

inline __attribute__((always_inline)) void FetchStraight(const VmContext& ctx, const Reg* temp,
                                                        const StraightSource& s, Reg& out) {
  // The file numbers are those given by PrepareStraight: 0 temp, 1 v#, 2 t#, 3 constant. The lanes
  // of a component lie next to each other, so a swizzle moves whole rows, and without one the
  // register is copied in one go.
  if (s.file == 3) {
    if (s.index >= ctx.constFCount) {
      std::memset(&out, 0, sizeof out);
    } else {
      const float* c = ctx.constF[s.index];
      for (int k = 0; k < 4; ++k) {
        const float v = c[s.swizzle[k]];
        for (int l = 0; l < kLanes; ++l) out.c[k][l] = v;
      }
    }
  } else {
    const Reg* r = s.file == 0 ? &temp[s.index] : s.file == 1 ? &ctx.input[s.index] : &ctx.texcoord[s.index];
    if (s.identity) out = *r;
    else
      for (int k = 0; k < 4; ++k) std::memcpy(out.c[k], r->c[s.swizzle[k]], sizeof out.c[k]);
  }
  if (s.modifier) Vm::ApplySourceModifier(s.modifier, out);
}

// One source modifier on one value: the same formulas as the interpreter's.
inline float Modify(uint8_t modifier, float v) {
  // 9 and 10 have no case because PrepareStraight refuses programs that use them. The default
  // covers 0, no modifier.
  switch (modifier) {
    case 1: return -v;
    case 2: return v - 0.5f;
    case 3: return 0.5f - v;
    case 4: return 2.0f * v - 1.0f;
    case 5: return 1.0f - 2.0f * v;
    case 6: return 1.0f - v;
    case 7: return 2.0f * v;
    case 8: return -2.0f * v;
    case 11: return std::fabs(v);
    case 12: return -std::fabs(v);
    case 13: return v != 0.0f ? 0.0f : 1.0f;
    default: return v;
  }
}

// Component k (after the swizzle and modifier) of a source on all lanes.
inline __attribute__((always_inline)) void FetchComponent(const VmContext& ctx, const Reg* temp,
                                                         const StraightSource& s, int k, float out[kLanes]) {
  if (s.file == 3) {
    // One value for all lanes, so the modifier is applied once. An index out of range counts as 0
    // before the modifier, as in Vm::Fetch.
    const float v = s.index < ctx.constFCount ? Modify(s.modifier, ctx.constF[s.index][s.swizzle[k]]) : Modify(s.modifier, 0.0f);
    for (int l = 0; l < kLanes; ++l) out[l] = v;
    return;
  }
  const Reg* r = s.file == 0 ? &temp[s.index] : s.file == 1 ? &ctx.input[s.index] : &ctx.texcoord[s.index];
  const float* row = r->c[s.swizzle[k]];
  if (s.modifier == 0) {
    for (int l = 0; l < kLanes; ++l) out[l] = row[l];
  } else {
    for (int l = 0; l < kLanes; ++l) out[l] = Modify(s.modifier, row[l]);
  }
}

// Component-wise operations: each result component reads only the same component of its
// sources, so only the written components are computed (sources are all read before any
// write, as a destination may also be a source).
template <class F>
inline __attribute__((always_inline)) void ComponentWise(const VmContext& ctx, const Reg* temp, const StraightOp& o,
                                                        int sources, Reg& r, F f) {
  for (int k = 0; k < 4; ++k) {
    // Components outside the mask are left unset in r, so the caller may copy only the masked
    // ones. f takes three values in each case, and sources the operation lacks are passed as 0.
    if (!(o.mask & (1 << k))) continue;
    float a[kLanes], b[kLanes] = {}, c[kLanes] = {};
    FetchComponent(ctx, temp, o.src[0], k, a);
    if (sources > 1) FetchComponent(ctx, temp, o.src[1], k, b);
    if (sources > 2) FetchComponent(ctx, temp, o.src[2], k, c);
    for (int l = 0; l < kLanes; ++l) r.c[k][l] = f(a[l], b[l], c[l]);
  }
}

// Runs the resolved list on one quad. It has no lane mask, so it may be called only with all lanes
// active, as Execute does. Each result is completed in r before the destination is touched, so
// reading and writing the same register works.
void ExecuteStraight(VmContext& ctx) {
  const ShaderProgram& sp = *ctx.program;
  // No matrix operations here, so only the temps the program names can be read.
  Reg temp[32];
  const int n = std::min(32, sp.tempCount);
  for (int i = 0; i < n; ++i) temp[i] = Reg{};
  for (const StraightOp& o : sp.straightOps) {
    Reg a, b, c, r;
    switch (o.opcode) {
      case D3DSIO_MOV: ComponentWise(ctx, temp, o, 1, r, [](float x, float, float) { return x; }); break;
      case D3DSIO_ADD: ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x + y; }); break;
      case D3DSIO_SUB: ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x - y; }); break;
      case D3DSIO_MUL: ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x * y; }); break;
      case D3DSIO_MIN: ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x < y ? x : y; }); break;
      case D3DSIO_MAX: ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x >= y ? x : y; }); break;
      case D3DSIO_SLT:
        ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x < y ? 1.0f : 0.0f; });
        break;
      case D3DSIO_SGE:
        ComponentWise(ctx, temp, o, 2, r, [](float x, float y, float) { return x >= y ? 1.0f : 0.0f; });
        break;
      case D3DSIO_MAD: ComponentWise(ctx, temp, o, 3, r, [](float x, float y, float z) { return x * y + z; }); break;
      case D3DSIO_LRP:
        ComponentWise(ctx, temp, o, 3, r, [](float x, float y, float z) { return x * (y - z) + z; });
        break;
      case D3DSIO_CMP:
        ComponentWise(ctx, temp, o, 3, r, [](float x, float y, float z) { return x >= 0.0f ? y : z; });
        break;
      case D3DSIO_CND:
        ComponentWise(ctx, temp, o, 3, r, [](float x, float y, float z) { return x > 0.5f ? y : z; });
        break;
      case D3DSIO_FRC:
        ComponentWise(ctx, temp, o, 1, r, [](float x, float, float) { return x - std::floor(x); });
        break;
      case D3DSIO_ABS: ComponentWise(ctx, temp, o, 1, r, [](float x, float, float) { return std::fabs(x); }); break;
      case D3DSIO_DP3:
      case D3DSIO_DP4:
        FetchStraight(ctx, temp, o.src[0], a);
        FetchStraight(ctx, temp, o.src[1], b);
        for (int l = 0; l < kLanes; ++l) {
          float s = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + a.c[2][l] * b.c[2][l];
          if (o.opcode == D3DSIO_DP4) s += a.c[3][l] * b.c[3][l];
          for (int k = 0; k < 4; ++k) r.c[k][l] = s;
        }
        break;
      case D3DSIO_DP2ADD:
        FetchStraight(ctx, temp, o.src[0], a);
        FetchStraight(ctx, temp, o.src[1], b);
        FetchStraight(ctx, temp, o.src[2], c);
        for (int l = 0; l < kLanes; ++l) {
          const float s = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + c.c[0][l];
          for (int k = 0; k < 4; ++k) r.c[k][l] = s;
        }
        break;
      case D3DSIO_RCP:
      case D3DSIO_RSQ:
        FetchStraight(ctx, temp, o.src[0], a);
        for (int l = 0; l < kLanes; ++l) {
          // scalar was resolved by PrepareStraight; it indexes the fetched register, where the
          // swizzle has already been applied.
          const float x = a.c[o.src[0].scalar][l];
          const float v = o.opcode == D3DSIO_RCP ? Vm::Rcp(x) : Vm::Rsq(x);
          for (int k = 0; k < 4; ++k) r.c[k][l] = v;
        }
        break;
      default: {  // D3DSIO_TEX, model 2 and up
        FetchStraight(ctx, temp, o.src[0], a);
        const bool proj = (o.control & 1) != 0;
        const bool bias = (o.control & 2) != 0;
        float lod[kLanes];
        for (int l = 0; l < kLanes; ++l) lod[l] = a.c[3][l];
        if (o.sampler < ctx.samplerCount) {
          SampleLanes(ctx.samplers[o.sampler], a.c, bias ? SampleMode::Bias : SampleMode::Implicit, lod, proj, r.c);
        } else {
          for (int l = 0; l < kLanes; ++l) r.c[0][l] = r.c[1][l] = r.c[2][l] = 0, r.c[3][l] = 1;
        }
        break;
      }
    }
    Reg& t = o.dstFile == 0 ? temp[o.dstIndex] : ctx.output[o.dstIndex];
    // With a full mask r is complete and can be copied as a whole. Otherwise each component is
    // copied by mask, since the others were not computed or must not change.
    if (o.mask == 0xF && !o.saturate) {
      t = r;
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      if (!(o.mask & (1 << k))) continue;
      if (o.saturate) {
        for (int l = 0; l < kLanes; ++l) {
          const float v = r.c[k][l];
          t.c[k][l] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        }
      } else {
        std::memcpy(t.c[k], r.c[k], sizeof t.c[k]);
      }
    }
  }
}

// --- the same programs over many quads ---------------------------------------------------------
//
// Arithmetic runs over whole blocks of eight lanes (the lanes past the batch hold values of
// earlier batches, computed and never used), so each loop has a fixed length and vectorises.

constexpr int kBlock = 8;

// The lane count rounded up to a multiple of eight: 13 gives (13 + 7) & ~7 = 16. Register rows
// need room for the rounded count, because the loops write that far.
inline int Blocks(const WideContext& ctx) { return (ctx.lanes + kBlock - 1) & ~(kBlock - 1); }

// Component k of a source on all lanes: the register's own row where no modifier applies,
// else the modified values in `scratch`.
inline __attribute__((always_inline)) const float* WideSource(const WideContext& ctx, const WideReg* temp,
                                                             const StraightSource& s, int k, float* scratch) {
  const int n = Blocks(ctx);
  if (s.file == 3) {
    const float v = Modify(s.modifier, s.index < ctx.constFCount ? ctx.constF[s.index][s.swizzle[k]] : 0.0f);
    for (int b = 0; b < n; b += kBlock)
      for (int l = b; l < b + kBlock; ++l) scratch[l] = v;
    return scratch;
  }
  const WideReg* r = s.file == 0 ? &temp[s.index] : s.file == 1 ? ctx.input[s.index] : ctx.texcoord[s.index];
  const float* row = r->c[s.swizzle[k]];
  // Returns the register's own row, not a copy, so the caller must finish reading before it writes
  // that register. DestinationIsSource finds the instructions where this matters.
  if (s.modifier == 0) return row;
  // Three modifiers get loops of their own, which keeps the switch inside Modify out of the lane
  // loop. Their formulas have to match cases 1, 6 and 11 there.
  switch (s.modifier) {
    case 1:
      for (int b = 0; b < n; b += kBlock)
        for (int l = b; l < b + kBlock; ++l) scratch[l] = -row[l];
      break;
    case 6:
      for (int b = 0; b < n; b += kBlock)
        for (int l = b; l < b + kBlock; ++l) scratch[l] = 1.0f - row[l];
      break;
    case 11:
      for (int b = 0; b < n; b += kBlock)
        for (int l = b; l < b + kBlock; ++l) scratch[l] = std::fabs(row[l]);
      break;
    default:
      for (int b = 0; b < n; b += kBlock)
        for (int l = b; l < b + kBlock; ++l) scratch[l] = Modify(s.modifier, row[l]);
      break;
  }
  return scratch;
}

// NaN fails the first comparison and becomes 0, the same result as in Vm::Store.
inline __attribute__((always_inline)) float Saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// out = v (saturated when asked) over the blocks.
inline __attribute__((always_inline)) void WideStore(float* __restrict out, const float* __restrict v, int n,
                                                    bool saturate) {
  if (saturate) {
    for (int b = 0; b < n; b += kBlock)
      for (int l = b; l < b + kBlock; ++l) out[l] = Saturate(v[l]);
  } else {
    for (int b = 0; b < n; b += kBlock)
      for (int l = b; l < b + kBlock; ++l) out[l] = v[l];
  }
}

// A destination that is also a source is written only after all its components are read.
inline bool DestinationIsSource(const StraightOp& o, int sources) {
  // A straight program reads no output registers, so only temps can coincide. Whole registers are
  // compared, not components: mov r0.x, r0.y counts as well.
  if (o.dstFile != 0) return false;
  for (int k = 0; k < sources; ++k)
    if (o.src[k].file == 0 && o.src[k].index == o.dstIndex) return true;
  return false;
}

template <int Sources, class F>
inline __attribute__((always_inline)) void WideComponentWise(const WideContext& ctx, const WideReg* temp,
                                                            const StraightOp& o, WideReg& dst, WideReg& r,
                                                            WideReg& scratch, F f) {
  const int n = Blocks(ctx);
  const bool alias = DestinationIsSource(o, Sources);
  // When the destination is also a source, the results wait in r. Written directly, mov r0.xy,
  // r0.yx would overwrite x in the first round and then read the new x for y.
  WideReg& to = alias ? r : dst;
  for (int k = 0; k < 4; ++k) {
    if (!(o.mask & (1 << k))) continue;
    const float* __restrict a = WideSource(ctx, temp, o.src[0], k, scratch.c[0]);
    // Sources the operation lacks point at a, so f always gets readable lanes, which it ignores.
    const float* __restrict b = Sources > 1 ? WideSource(ctx, temp, o.src[1], k, scratch.c[1]) : a;
    const float* __restrict c = Sources > 2 ? WideSource(ctx, temp, o.src[2], k, scratch.c[2]) : a;
    float* __restrict out = to.c[k];
    if (o.saturate) {
      for (int bl = 0; bl < n; bl += kBlock)
        for (int l = bl; l < bl + kBlock; ++l) out[l] = Saturate(f(a[l], b[l], c[l]));
    } else {
      for (int bl = 0; bl < n; bl += kBlock)
        for (int l = bl; l < bl + kBlock; ++l) out[l] = f(a[l], b[l], c[l]);
    }
  }
  if (alias)
    for (int k = 0; k < 4; ++k)
      if (o.mask & (1 << k)) WideStore(dst.c[k], r.c[k], n, false);
}

// The level a tap run reads where its sampler makes every read a clamped point read of an R32F
// level (SampleWide's fastest path, whose texel numbers fit 32 bits), else null.
const SurfaceView* TapLevel(const WideContext& ctx, UINT sampler) {
  if (sampler >= ctx.samplerCount) return nullptr;
  const Sampler& s = ctx.samplers[sampler];
  const TextureView* t = s.texture;
  if (!t || t->levelCount == 0 || !t->levels[0][0].bits || t->volume || t->faces == 6) return nullptr;
  // With equal filters and no choice between mip levels, one level and one filter hold for all
  // lanes, so no derivatives are needed.
  if ((s.mipFilter != D3DTEXF_NONE && t->levelCount > 1) || s.minFilter != s.magFilter) return nullptr;
  const int maxLevel = int(std::min(t->levelCount, kMaxMipLevels)) - 1;
  // maxMipLevel is the most detailed level allowed; past the end of the chain it is cut to the
  // last one. A value of 5 with three levels reads level 2.
  const SurfaceView& level = t->levels[0][std::min(int(s.maxMipLevel), maxLevel)];
  const bool pointR32F = level.bits && level.width && level.height && level.format == D3DFMT_R32F &&
                         s.magFilter != D3DTEXF_LINEAR && s.magFilter != D3DTEXF_ANISOTROPIC && !s.srgb &&
                         s.address[0] == D3DTADDRESS_CLAMP && s.address[1] == D3DTADDRESS_CLAMP;
  // Texel numbers are computed as row * (pitch / 4) + column in signed 32-bit lanes, so a row must
  // be a whole number of floats and the level must stay below 2^31 of them.
  if (!pointR32F || level.pitch % 4 != 0 || level.pitch / 4 * size_t(level.height) >= (size_t(1) << 31)) return nullptr;
  return &level;
}

#if defined(__x86_64__)
// A tap run over lanes [0, n), eight at a time: for those lanes every tap's coordinate (the add),
// its texel number as ClampedIndicesAvx2 finds it, the read and the writes of the add's and the
// texld's destinations, in the list's order. Each of these instructions reads only its own lanes,
// so the registers end as the list leaves them, and the texels of a pixel's taps are read
// together, while their rows are in cache.
__attribute__((target("avx2"))) void TapsAvx2(const WideContext& ctx, WideReg* temp, const std::vector<StraightOp>& ops,
                                              const TapRun& run, const SurfaceView& level, int n) {
  // One tap with its registers resolved to rows and its constant to two numbers, so that the lane
  // loop has nothing left to decode. su and sv receive the sum of the add; a null entry in out is
  // a component the texld does not write.
  struct Tap {
    const float *u, *v;
    float cu, cv;
    bool add;
    float *su, *sv;
    float* out[4];
  };
  Tap taps[TapRun::kMaxTaps];
  for (int j = 0; j < run.taps; ++j) {
    const StraightOp& tex = ops[size_t(run.tex[j])];
    const StraightSource& c = tex.src[0];
    Tap& t = taps[j];
    if (run.add[j] >= 0) {
      const StraightOp& a = ops[size_t(run.add[j])];
      // Two swizzles follow one another: the texld says which components of the sum are u and v,
      // the add's swizzles say where those came from. With a coordinate read as .yx, ku is 1, so u
      // is built from position 1 of both add sources.
      const int ku = c.swizzle[0], kv = c.swizzle[1];
      const WideReg& base = temp[a.src[0].index];
      t.u = base.c[a.src[0].swizzle[ku]], t.v = base.c[a.src[0].swizzle[kv]];
      const StraightSource& k = a.src[1];
      t.cu = k.index < ctx.constFCount ? ctx.constF[k.index][k.swizzle[ku]] : 0.0f;
      t.cv = k.index < ctx.constFCount ? ctx.constF[k.index][k.swizzle[kv]] : 0.0f;
      t.add = true;
      t.su = temp[a.dstIndex].c[ku], t.sv = temp[a.dstIndex].c[kv];
    } else {
      t.u = temp[c.index].c[c.swizzle[0]], t.v = temp[c.index].c[c.swizzle[1]];
      t.cu = t.cv = 0.0f;
      t.add = false;
      t.su = t.sv = nullptr;
    }
    WideReg& d = tex.dstFile == 0 ? temp[tex.dstIndex] : ctx.output[tex.dstIndex];
    for (int k = 0; k < 4; ++k) t.out[k] = tex.mask & (1u << k) ? d.c[k] : nullptr;
  }
  const __m256 w8 = _mm256_set1_ps(float(level.width)), h8 = _mm256_set1_ps(float(level.height));
  // Bounds applied before the conversion to integers, which turns values out of range into the
  // smallest integer and would send a huge positive coordinate to the first column instead of the
  // last. The max returns its second operand for NaN, so NaN becomes lo and ends at texel 0.
  const __m256 lo = _mm256_set1_ps(-1.0e8f), hi = _mm256_set1_ps(1.0e8f), one = _mm256_set1_ps(1.0f);
  const __m256i zero = _mm256_setzero_si256(), wm = _mm256_set1_epi32(int(level.width) - 1);
  const __m256i hm = _mm256_set1_epi32(int(level.height) - 1), st = _mm256_set1_epi32(int(level.pitch / 4));
  const float* const bits = static_cast<const float*>(level.bits);
  // The rows of the taps from the first one's, by their constant offsets.
  float rowsLo = 0.0f, rowsHi = 0.0f;
  for (int j = 1; j < run.taps; ++j) {
    const float d = (taps[j].cv - taps[0].cv) * float(level.height);
    rowsLo = std::min(rowsLo, d), rowsHi = std::max(rowsHi, d);
  }
  // At most three rows to either side are fetched ahead, rounded outwards: taps 1.5 rows above and
  // below the first one give rows -2 to 2.
  const int rowLo = int(std::max(-3.0f, std::floor(rowsLo))), rowHi = int(std::min(3.0f, std::ceil(rowsHi)));
  constexpr int kAhead = 6 * kBlock;
  const ptrdiff_t pitch = ptrdiff_t(level.pitch);
  for (int b = 0; b < n; b += kBlock) {
    // Looks 48 lanes ahead, and only while those lanes still belong to this batch, since the
    // coordinates there are loaded from the registers.
    if (b + kAhead < n) {
      // The rows of the taps of the lanes a few blocks on, around their first tap: their texels
      // come from memory while these are read (NaN offsets leave only the first tap's row).
      const Tap& t = taps[0];
      const __m256 u = _mm256_add_ps(_mm256_loadu_ps(t.u + b + kAhead), _mm256_set1_ps(t.cu));
      const __m256 v = _mm256_add_ps(_mm256_loadu_ps(t.v + b + kAhead), _mm256_set1_ps(t.cv));
      const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(u, w8)), lo), hi);
      const __m256 y = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(v, h8)), lo), hi);
      const __m256i ax = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), zero), wm);
      const __m256i ay = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), zero), hm);
      alignas(32) int32_t at[kBlock];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(ay, st), ax));
      // Every second lane is sampled, as neighbouring pixels tend to share a cache line. A
      // prefetch is only a hint and does not fault, so the rows around the texel need no clamp to
      // the level.
      for (int l = 0; l < kBlock; l += 2) {
        const char* p = reinterpret_cast<const char*>(bits + at[l]);
        for (int r = rowLo; r <= rowHi; ++r) __builtin_prefetch(p + r * pitch);
      }
    }
    for (int j = 0; j < run.taps; ++j) {
      const Tap& t = taps[j];
      __m256 u = _mm256_loadu_ps(t.u + b), v = _mm256_loadu_ps(t.v + b);
      if (t.add) {
        u = _mm256_add_ps(u, _mm256_set1_ps(t.cu));
        v = _mm256_add_ps(v, _mm256_set1_ps(t.cv));
        _mm256_storeu_ps(t.su + b, u);
        _mm256_storeu_ps(t.sv + b, v);
      }
      const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(u, w8)), lo), hi);
      const __m256 y = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(v, h8)), lo), hi);
      const __m256i ax = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), zero), wm);
      const __m256i ay = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), zero), hm);
      const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(ay, st), ax);
      // The index counts floats, hence the scale of 4 bytes. The format has one channel: its value
      // goes to red, and the other components read as 1.
      if (t.out[0]) _mm256_storeu_ps(t.out[0] + b, _mm256_i32gather_ps(bits, index, 4));
      for (int k = 1; k < 4; ++k)
        if (t.out[k]) _mm256_storeu_ps(t.out[k] + b, one);
    }
  }
}
#endif

// ExecuteStraightWide, with a tap run of the list run together where it can be.
__attribute__((target_clones("avx2", "default"))) void RunStraightWide(WideContext& ctx, const TapRun* run) {
  // target_clones builds this function twice, with and without AVX2, and the processor decides
  // which one runs. The helpers with lane loops are forced inline so that they are compiled for
  // the same target.
  const ShaderProgram& sp = *ctx.program;
  const int n = Blocks(ctx);
  WideReg* temp = ctx.temp;
  const int tc = std::min(32, sp.tempCount);
  // The first reads and the list have to come from the same variant. A temp component that is read
  // first but not cleared would still hold values of an earlier batch.
  const uint8_t* readFirst = ctx.variant ? ctx.variant->tempReadFirst : sp.straightTempReadFirst;
  for (int i = 0; i < tc; ++i)
    for (int k = 0; k < 4; ++k)
      if (readFirst[i] & (1u << k)) std::memset(temp[i].c[k], 0, sizeof(float) * size_t(n));
  // Work registers kept per thread and not cleared: an instruction fills the rows it needs before
  // reading them.
  static thread_local WideReg r, scratch, coord, sa, sb;
  const std::vector<StraightOp>& ops = ctx.variant ? ctx.variant->ops : sp.straightOps;
  const SurfaceView* tapLevel = nullptr;
#if defined(__x86_64__)
  // The run holds positions in one particular list, so it has to belong to the list chosen above;
  // comparing end only keeps it within bounds. Without AVX2 or a fitting level tapLevel stays null
  // and the taps run one by one.
  if (run && run->first >= 0 && size_t(run->end) <= ops.size() && UseAvx2())
    tapLevel = TapLevel(ctx, ops[size_t(run->tex[0])].sampler);
#endif
  for (size_t i = 0; i < ops.size(); ++i) {
#if defined(__x86_64__)
    if (tapLevel && int(i) == run->first) {
      TapsAvx2(ctx, temp, ops, *run, *tapLevel, n);
      // The loop's own increment then leads to run.end, the first instruction after the run.
      i = size_t(run->end) - 1;
      continue;
    }
#endif
    const StraightOp& o = ops[i];
    WideReg& t = o.dstFile == 0 ? temp[o.dstIndex] : ctx.output[o.dstIndex];
    switch (o.opcode) {
      case D3DSIO_MOV:
        if (o.src[0].file == 3) {
          // A constant: each written component is one value, stored straight into the lanes.
          const StraightSource& c = o.src[0];
          for (int k = 0; k < 4; ++k) {
            if (!(o.mask & (1 << k))) continue;
            float v = Modify(c.modifier, c.index < ctx.constFCount ? ctx.constF[c.index][c.swizzle[k]] : 0.0f);
            if (o.saturate) v = Saturate(v);
            float* __restrict out = t.c[k];
            for (int bl = 0; bl < n; bl += kBlock)
              for (int l = bl; l < bl + kBlock; ++l) out[l] = v;
          }
          continue;
        }
        WideComponentWise<1>(ctx, temp, o, t, r, scratch, [](float x, float, float) { return x; });
        continue;
      case D3DSIO_ADD:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x + y; });
        continue;
      case D3DSIO_SUB:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x - y; });
        continue;
      case D3DSIO_MUL:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x * y; });
        continue;
      case D3DSIO_MIN:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x < y ? x : y; });
        continue;
      case D3DSIO_MAX:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x >= y ? x : y; });
        continue;
      case D3DSIO_SLT:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x < y ? 1.0f : 0.0f; });
        continue;
      case D3DSIO_SGE:
        WideComponentWise<2>(ctx, temp, o, t, r, scratch, [](float x, float y, float) { return x >= y ? 1.0f : 0.0f; });
        continue;
      case D3DSIO_MAD:
        WideComponentWise<3>(ctx, temp, o, t, r, scratch, [](float x, float y, float z) { return x * y + z; });
        continue;
      case D3DSIO_LRP:
        WideComponentWise<3>(ctx, temp, o, t, r, scratch, [](float x, float y, float z) { return x * (y - z) + z; });
        continue;
      case D3DSIO_CMP:
        WideComponentWise<3>(ctx, temp, o, t, r, scratch, [](float x, float y, float z) { return x >= 0.0f ? y : z; });
        continue;
      case D3DSIO_CND:
        WideComponentWise<3>(ctx, temp, o, t, r, scratch, [](float x, float y, float z) { return x > 0.5f ? y : z; });
        continue;
      case D3DSIO_FRC:
        WideComponentWise<1>(ctx, temp, o, t, r, scratch, [](float x, float, float) { return x - std::floor(x); });
        continue;
      case D3DSIO_ABS:
        WideComponentWise<1>(ctx, temp, o, t, r, scratch, [](float x, float, float) { return std::fabs(x); });
        continue;
      case D3DSIO_DP3:
      case D3DSIO_DP4:
      case D3DSIO_DP2ADD: {
        const float* a[4];
        const float* b[4];
        const int comps = o.opcode == D3DSIO_DP4 ? 4 : o.opcode == D3DSIO_DP3 ? 3 : 2;
        // Each component through its own scratch row (a source may need all four modified).
        for (int k = 0; k < comps; ++k) {
          a[k] = WideSource(ctx, temp, o.src[0], k, sa.c[k]);
          b[k] = WideSource(ctx, temp, o.src[1], k, sb.c[k]);
        }
        // The products are collected in r first, as the destination may be one of the sources, and
        // then stored to each masked component. They are added from left to right as in the Vm,
        // since another order could round differently.
        float* __restrict out = r.c[0];
        if (comps == 4) {
          for (int bl = 0; bl < n; bl += kBlock)
            for (int l = bl; l < bl + kBlock; ++l)
              out[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l] + a[3][l] * b[3][l];
        } else if (comps == 3) {
          for (int bl = 0; bl < n; bl += kBlock)
            for (int l = bl; l < bl + kBlock; ++l) out[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l];
        } else {
          const float* c = WideSource(ctx, temp, o.src[2], 0, scratch.c[0]);
          for (int bl = 0; bl < n; bl += kBlock)
            for (int l = bl; l < bl + kBlock; ++l) out[l] = a[0][l] * b[0][l] + a[1][l] * b[1][l] + c[l];
        }
        for (int k = 0; k < 4; ++k)
          if (o.mask & (1 << k)) WideStore(t.c[k], out, n, o.saturate);
        continue;
      }
      case D3DSIO_RCP:
      case D3DSIO_RSQ: {
        const float* x = WideSource(ctx, temp, o.src[0], o.src[0].scalar, scratch.c[0]);
        float* __restrict out = r.c[0];
        if (o.opcode == D3DSIO_RCP) {
          for (int bl = 0; bl < n; bl += kBlock)
            // Vm::Rcp: its special case 1 -> 1 is what the division gives anyway (1 / 1 is exact),
            // so the plain division, which vectorises, has the same bits.
            for (int l = bl; l < bl + kBlock; ++l) out[l] = 1.0f / x[l];
        } else {
          for (int bl = 0; bl < n; bl += kBlock)
            for (int l = bl; l < bl + kBlock; ++l) out[l] = Vm::Rsq(x[l]);
        }
        for (int k = 0; k < 4; ++k)
          if (o.mask & (1 << k)) WideStore(t.c[k], out, n, o.saturate);
        continue;
      }
      default: {  // D3DSIO_TEX, model 2 and up
        const float* cs[4];
        // All four rows are needed whatever the mask, as the fourth serves as divisor for
        // projection or as level bias. coord is filled only for rows changed by a modifier or
        // taken from a constant.
        for (int k = 0; k < 4; ++k) cs[k] = WideSource(ctx, temp, o.src[0], k, coord.c[k]);
        const bool proj = (o.control & 1) != 0;
        const bool bias = (o.control & 2) != 0;
        // Straight into the destination unless it must be saturated or is the coordinate.
        const bool direct = !o.saturate && !DestinationIsSource(o, 1);
        WideReg& to = direct ? t : r;
        // A component outside the mask gets a null pointer instead of a row, so the destination
        // keeps its old value there.
        float* const outs[4] = {o.mask & 1 ? to.c[0] : nullptr, o.mask & 2 ? to.c[1] : nullptr,
                                o.mask & 4 ? to.c[2] : nullptr, o.mask & 8 ? to.c[3] : nullptr};
        if (o.sampler < ctx.samplerCount) {
          // Uses the true lane count, not the rounded one: arithmetic on leftover lanes is cheap,
          // but texture reads for them would be wasted.
          SampleWide(ctx.samplers[o.sampler], cs, ctx.lanes, bias ? SampleMode::Bias : SampleMode::Implicit, cs[3], proj,
                     outs);
        } else {
          for (int k = 0; k < 4; ++k)
            if (outs[k])
              for (int l = 0; l < n; ++l) outs[k][l] = k == 3 ? 1.0f : 0.0f;
        }
        if (!direct)
          for (int k = 0; k < 4; ++k)
            if (o.mask & (1 << k)) WideStore(t.c[k], r.c[k], n, o.saturate);
        continue;
      }
    }
  }
}

}  // namespace

void ExecuteStraightWide(WideContext& ctx) { RunStraightWide(ctx, nullptr); }
// run must come from FindTapRun on the list this context executes. Null gives plain execution.
void ExecuteStraightWideTaps(WideContext& ctx, const TapRun* run) { RunStraightWide(ctx, run); }

// A tap: `texld rD, rT, s` after `add rT, rU, c` writing just the two components it reads as
// (u, v), or `texld rD, rU, s`; the run's taps share rU, which none of them writes, and s.
bool FindTapRun(const std::vector<StraightOp>& ops, TapRun* out) {
  // Cleared at the start, so after a false result first is -1, which RunStraightWide takes as no
  // run.
  out->first = out->end = -1;
  out->taps = 0;
  auto plainTex = [](const StraightOp& o) {
    return o.opcode == D3DSIO_TEX && o.control == 0 && !o.saturate && o.src[0].file == 0 && o.src[0].modifier == 0 &&
           o.src[0].index < 32;
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    // Each instruction is tried as a start, and the run grows for as long as the following taps
    // agree. A start with fewer than two taps is given up for the next one, as a single tap gains
    // nothing.
    TapRun run;
    run.first = int(i);
    int base = -1;
    UINT sampler = 0;
    size_t j = i;
    while (j < ops.size() && run.taps < TapRun::kMaxTaps) {
      const StraightOp& a = ops[j];
      int add = -1, tex = -1, from = -1;
      // The add has to write another register than it reads, or the shared base would change for
      // the next tap. Its mask must be exactly the two components the texld reads, because
      // TapsAvx2 stores only those two.
      if (a.opcode == D3DSIO_ADD && j + 1 < ops.size() && !a.saturate && a.dstFile == 0 && a.src[0].file == 0 &&
          a.src[0].modifier == 0 && a.src[0].index < 32 && a.src[1].file == 3 && a.src[1].modifier == 0 &&
          a.dstIndex != a.src[0].index) {
        const StraightOp& t = ops[j + 1];
        if (plainTex(t) && t.src[0].index == a.dstIndex &&
            a.mask == ((1u << t.src[0].swizzle[0]) | (1u << t.src[0].swizzle[1])))
          add = int(j), tex = int(j + 1), from = int(a.src[0].index);
      }
      // Otherwise the instruction may itself be a texld straight from the base register. An
      // instruction that is neither form ends the run.
      if (tex < 0 && plainTex(a)) tex = int(j), from = int(a.src[0].index);
      if (tex < 0) break;
      const StraightOp& t = ops[size_t(tex)];
      // The first tap sets the base register and sampler for all. A tap that writes the base is
      // not taken in, since the following ones would then read changed coordinates.
      if (base < 0) base = from, sampler = t.sampler;
      if (from != base || t.sampler != sampler || (t.dstFile == 0 && t.dstIndex == base)) break;
      run.add[run.taps] = add;
      run.tex[run.taps] = tex;
      ++run.taps;
      j = size_t(tex) + 1;
    }
    if (run.taps >= 2) {
      // j stands one past the last texld, so end is exclusive.
      run.end = int(j);
      *out = run;
      return true;
    }
  }
  return false;
}

// The R32F list followed symbolically: each temp component holds what it computes, and red
// output must come out as an interpolated register component times the reciprocal of another.
bool QuotientProgram(const ShaderProgram& p, QuotientForm* out) {
  if (!p.straight) return false;
  const std::vector<StraightOp>& ops = p.straightRed.ops;
  if (ops.size() > 32) return false;
  // Node 0 is zero (a temp read before it is written), node 1 anything else.
  struct Node {
    uint8_t kind;  // 0 zero, 1 other, 2 a register's component, 3 the reciprocal of a, 4 a * b
    uint8_t file, index, comp;
    int a, b;
  };
  // An instruction makes at most three nodes per component, two sources and a product, so 32
  // instructions need no more than 32 * 4 * 3 besides the two fixed nodes. The length test above
  // and this size belong together.
  Node nodes[2 + 32 * 4 * 3];
  int count = 2;
  nodes[0] = {0, 0, 0, 0, 0, 0};
  nodes[1] = {1, 0, 0, 0, 0, 0};
  int temp[32][4] = {};
  int red = 0;
  auto source = [&](const StraightSource& s, int c) -> int {
    // A modified source or a constant becomes node 1. A product or reciprocal built on it fails
    // the final test, so such programs are simply not recognised.
    if (s.modifier != 0) return 1;
    const uint8_t comp = s.swizzle[c];
    if (s.file == 0) return s.index < 32 ? temp[s.index][comp] : 1;
    if (s.file != 1 && s.file != 2) return 1;
    nodes[count] = {2, s.file, uint8_t(s.index), comp, 0, 0};
    return count++;
  };
  for (const StraightOp& o : ops) {
    // The whole instruction is evaluated before temp changes, so that mul r0.xy, r0.yx, r1 sees
    // the old r0 in both components. Saturated and unhandled operations keep node 1.
    int value[4] = {1, 1, 1, 1};
    for (int k = 0; k < 4; ++k) {
      if (!(o.mask & (1u << k)) || o.saturate) continue;
      switch (o.opcode) {
        case D3DSIO_MOV: value[k] = source(o.src[0], k); break;
        case D3DSIO_RCP: {
          const int a = source(o.src[0], o.src[0].scalar);
          nodes[count] = {3, 0, 0, 0, a, 0};
          value[k] = count++;
          break;
        }
        case D3DSIO_MUL: {
          const int a = source(o.src[0], k), b = source(o.src[1], k);
          nodes[count] = {4, 0, 0, 0, a, b};
          value[k] = count++;
          break;
        }
        default: break;
      }
    }
    for (int k = 0; k < 4; ++k) {
      if (!(o.mask & (1u << k))) continue;
      if (o.dstFile == 0) temp[o.dstIndex][k] = value[k];
      else if (o.dstIndex == 0 && k == 0) red = value[k];
    }
  }
  const Node& product = nodes[red];
  // Red that was never written is still node 0 and fails here, like anything else that is not a
  // product.
  if (product.kind != 4) return false;
  const int first = product.a, second = product.b;
  // The register component may be either factor, and the order is reported with the result.
  // Example: rcp r0.w, t0.w followed by mul r0.x, t0.z, r0.w gives numerator t0.z, denominator
  // t0.w and numeratorFirst true.
  const bool numeratorFirst = nodes[first].kind == 2;
  const Node& numerator = nodes[numeratorFirst ? first : second];
  const Node& reciprocal = nodes[numeratorFirst ? second : first];
  if (numerator.kind != 2 || reciprocal.kind != 3 || nodes[reciprocal.a].kind != 2) return false;
  const Node& denominator = nodes[reciprocal.a];
  for (int i = 0; i < 2; ++i) {
    const Node& n = i == 0 ? numerator : denominator;
    out->file[i] = n.file, out->index[i] = n.index, out->comp[i] = n.comp;
  }
  out->numeratorFirst = numeratorFirst;
  return true;
}

bool Execute(VmContext& ctx) {
  // Only the interpreter honours a partial lane mask, so the straight path is taken for full quads
  // alone. It has no loops or calls that could exceed a limit, hence the constant true.
  if (ctx.program->straight && ctx.laneMask == kAllLanes) {
    ExecuteStraight(ctx);
    return true;
  }
  Vm vm(ctx);
  const bool ok = vm.Run();
  // ps_1_x leaves its colour in r0.
  if (ctx.program->program.pixel && ctx.program->program.major < 2) ctx.output[0] = vm.temp[0];
  return ok;
}

}  // namespace d3d9::ref
