// Registers: the layout of a uniform in constant registers, where parameters go (register(cN)
// and register(sN) bindings, the first free run, the declaration order of a second round),
// and the last pass of a compilation: dead code, outputs written in place, instruction
// limits, temporaries by linear scan, the literal pool after the parameters, the constant
// table and the tokens.
// Touches reserved_, reservedSamplers_, preConst_, preSampler_, constUsed_ and uniforms_ (and
// statics_, where a global static is read first); Finish rewrites code_ and reads all that
// the other parts gathered.
#include <cctype>

#include "codegen_internal.h"

namespace d3dx9::hlsl {

int UniformRegisters(const Type& t) {
  if (!t.moreDims.empty()) return t.arraySize * UniformRegisters(t.Element());
  int elems = t.arraySize ? t.arraySize : 1;
  int per;
  if (t.base == Base::Struct && t.def) {
    per = 0;
    for (auto& f : t.def->fields) per += UniformRegisters(f.type);
  } else {
    per = t.isMatrix ? (t.rowMajor ? t.rows : t.cols) : 1;
  }
  return elems * per;
}

namespace {
void Layout(const Type& t, int& reg, std::vector<int>& slots) {
  if (!t.moreDims.empty()) {
    for (int e = 0; e < t.arraySize; ++e) Layout(t.Element(), reg, slots);
    return;
  }
  int elems = t.arraySize ? t.arraySize : 1;
  for (int e = 0; e < elems; ++e) {
    if (t.base == Base::Struct && t.def) {
      for (auto& f : t.def->fields) Layout(f.type, reg, slots);
      continue;
    }
    for (int i = 0; i < t.rows; ++i)
      for (int j = 0; j < t.cols; ++j) {
        if (!t.isMatrix) slots.push_back(reg * 4 + j);
        else if (t.rowMajor) slots.push_back((reg + i) * 4 + j);
        else slots.push_back((reg + j) * 4 + i);
      }
    reg += t.isMatrix ? (t.rowMajor ? t.rows : t.cols) : 1;
  }
}
}  // namespace

void UniformLayout(const Type& t, std::vector<int>& slots) {
  slots.clear();
  int reg = 0;
  Layout(t, reg, slots);
}

namespace codegen {

// After a first compilation: the registers of the parameters it used, given in the order of
// their declaration (as the platform's compiler places them), for a second one.
void Gen::PlaceInDeclarationOrder(const Gen& first) {
  std::set<int> taken, takenS;
  for (auto& d : m_.globals) {
    if (d.isStatic) continue;
    if (int c = RegisterOf(d, 'c'); c >= 0)
      for (int r = c; r < c + RegisterCount(d.type); ++r) taken.insert(r);
    if (int sr = RegisterOf(d, 's'); sr >= 0 && d.type.base == Base::Sampler)
      for (int r = sr; r < sr + SamplerCount(d.type); ++r) takenS.insert(r);
  }
  for (size_t g = 0; g < m_.globals.size(); ++g) {
    const VarDecl& d = m_.globals[g];
    int gi = static_cast<int>(g);
    if (first.uniforms_.count(gi) && RegisterOf(d, 'c') < 0) {
      const int count = RegisterCount(d.type);
      const int base = FirstFreeRun(count, [&](int r) { return taken.count(r) != 0; });
      for (int r = base; r < base + count; ++r) taken.insert(r);
      preConst_[gi] = base;
    }
    if (first.samplers_.count(gi) && RegisterOf(d, 's') < 0) {
      const int count = SamplerCount(d.type);
      const int sr = FirstFreeRun(count, [&](int r) { return takenS.count(r) != 0; });
      for (int r = sr; r < sr + count; ++r) takenS.insert(r);
      preSampler_[gi] = sr;
    }
  }
}

// Registers that globals bound with register(cN) / register(sN) own, used or not.
void Gen::Reserve() {
  for (auto& d : m_.globals) {
    if (d.isStatic) continue;
    if (int c = RegisterOf(d, 'c'); c >= 0 && (d.type.IsNumeric() || d.type.base == Base::Struct))
      for (int r = c; r < c + RegisterCount(d.type); ++r) reserved_.insert(r);
    if (int sr = RegisterOf(d, 's'); sr >= 0 && d.type.base == Base::Sampler)
      for (int r = sr; r < sr + SamplerCount(d.type); ++r) reservedSamplers_.insert(r);
  }
}

// The register a global is bound to in this profile's file (`file` 'c' or 's'), -1 when none:
// register(ps, c2) and register(ps_3_0, c2) bind it only in that stage or profile.
int Gen::RegisterOf(const VarDecl& d, char file) const {
  if (d.registerFile != file || d.registerIndex < 0) return -1;
  if (!d.registerProfile.empty()) {
    std::string p = d.registerProfile;
    for (auto& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string stage = IsPS() ? "ps" : "vs";
    if (p != stage && p != ProfileName()) return -1;
  }
  return d.registerIndex;
}

// The value of a global by name: a uniform's registers, a static's current value.
bool Gen::GlobalValue(int g, const Loc& l, Value& out) {
  const VarDecl& d = m_.globals[g];
  if (d.isStatic) {
    auto it = statics_.find(d.name);
    if (it == statics_.end()) {
      Var v;
      if (!Declared(d, v)) return false;
      it = statics_.emplace(d.name, v).first;
    }
    out.type = it->second.type;
    out.c = it->second.c;
    return true;
  }
  out.type = d.type;
  if (d.type.base == Base::Sampler) {
    out.sampler = g;
    return true;
  }
  if (d.type.base == Base::Texture || d.type.base == Base::String)
    return Err(l, "'" + d.name + "' cannot be used in an expression");
  if (!d.type.IsNumeric() && d.type.base != Base::Struct) return Err(l, "'" + d.name + "' cannot be used in an expression");
  auto it = uniforms_.find(g);
  if (it == uniforms_.end()) {
    int count = RegisterCount(d.type);
    int base;
    if (RegisterOf(d, 'c') >= 0) {
      base = RegisterOf(d, 'c');
    } else if (preConst_.count(g)) {
      base = preConst_[g];
    } else {
      // The first run of free registers that no register(cN) of the program claims.
      base = FirstFreeRun(count, [&](int r) { return reserved_.count(r) || constUsed_.count(r); });
    }
    if (base + count > lim_.consts)
      return Err(l, "'" + d.name + "' does not fit in " + ProfileName() + "'s " + std::to_string(lim_.consts) +
                        " constant registers");
    for (int r = base; r < base + count; ++r) constUsed_.insert(r);
    it = uniforms_.emplace(g, Binding{g, 2, base, count}).first;
  }
  int base = it->second.regIndex;
  std::vector<int> slots;
  UniformLayout(d.type, slots);
  for (int sl : slots) {
    Comp c;
    c.file = D3DSPR_CONST;
    c.index = base + sl / 4;
    c.comp = sl % 4;
    out.c.push_back(c);
  }
  return true;
}

bool Gen::Finish(CompiledShader& out) {
  Loc l = where_;
  // Output moves.
  for (auto& o : outputs_) {
    int w = static_cast<int>(o.c.size());
    Src s = MakeSrc(o.c, w);
    int mask = (1 << w) - 1;
    if (o.file == D3DSPR_COLOROUT) mask = 0xF;
    if (o.file == D3DSPR_DEPTHOUT || (o.file == D3DSPR_RASTOUT && o.index != 0)) mask = 0x1;
    Emit(OP_MOV, Dst{o.file, o.index, mask, false}, {s});
  }
  if (Failed()) return false;
  // Dead code: keep what reaches an output or a texkill.
  {
    // Registers written back in a loop are read before they are written: repeat to a fixed point.
    std::set<int> live;
    for (size_t before = SIZE_MAX; before != live.size();) {
      before = live.size();
      for (auto it = code_.rbegin(); it != code_.rend(); ++it) {
        Ins& i = *it;
        bool keep = i.op == OP_TEXKILL || i.d.file != kVTemp || live.count(i.d.index);
        i.dead = !keep;
        if (!keep) continue;
        if (i.op == OP_TEXKILL) live.insert(i.d.index);
        for (auto& s : i.s)
          if (s.file == kVTemp) live.insert(s.index);
      }
      if (!hasFlow_) break;
    }
    std::vector<Ins> kept;
    for (auto& i : code_)
      if (!i.dead) kept.push_back(std::move(i));
    code_ = std::move(kept);
  }
  // Write outputs directly where a value is only computed for them.
  for (size_t k = 0; k < code_.size() && !hasFlow_; ++k) {
    Ins& mv = code_[k];
    if (mv.op != OP_MOV || mv.d.file == kVTemp || mv.s[0].file != kVTemp || mv.s[0].mod || mv.d.sat) continue;
    int v = mv.s[0].index;
    bool ident = true;
    for (int q = 0; q < 4; ++q)
      if (mv.d.mask & (1 << q)) ident &= mv.s[0].swz[q] == q;
    if (!ident) continue;
    std::vector<size_t> writers;
    bool ok = true;
    for (size_t j = 0; j < code_.size() && ok; ++j) {
      if (j == k) continue;
      Ins& i = code_[j];
      for (auto& s : i.s) ok &= !(s.file == kVTemp && s.index == v);
      if (i.op == OP_TEXKILL && i.d.index == v) ok = false;
      if (i.d.file == kVTemp && i.d.index == v && i.op != OP_TEXKILL) {
        writers.push_back(j);
        if (i.op == OP_TEX || i.op == OP_TEXLDL || i.op == OP_TEXLDD || i.op == OP_SINCOS || i.op == OP_EXPP) ok = false;
        if ((i.d.mask & ~mv.d.mask) != 0) ok = false;
      }
    }
    if (!ok || writers.empty()) continue;
    if (IsPS() && (writers.size() != 1 || code_[writers[0]].d.mask != 0xF)) continue;
    if (!IsPS() && prof_.major < 3 && mv.d.file == D3DSPR_RASTOUT && mv.d.index != 0) continue;
    for (size_t j : writers) {
      code_[j].d.file = mv.d.file;
      code_[j].d.index = mv.d.index;
    }
    mv.dead = true;
  }
  {
    std::vector<Ins> kept;
    for (auto& i : code_)
      if (!i.dead) kept.push_back(std::move(i));
    code_ = std::move(kept);
  }
  // Instruction limits.
  int arith = 0, tex = 0;
  for (auto& i : code_) {
    if (i.op == OP_TEX || i.op == OP_TEXLDL || i.op == OP_TEXLDD || i.op == OP_TEXKILL) ++tex;
    else if (i.op == OP_SINCOS) arith += 8;
    else if (i.op == OP_EXPP && !IsPS() && prof_.major == 1) ++arith;
    else ++arith;
  }
  out.instructionCount = arith + tex;
  if (IsPS() && prof_.major == 2) {
    if (arith > lim_.arith)
      return Err(l, "program uses " + std::to_string(arith) + " arithmetic instructions; ps_2_0 allows " +
                        std::to_string(lim_.arith));
    if (tex > lim_.tex)
      return Err(l, "program uses " + std::to_string(tex) + " texture instructions; ps_2_0 allows " +
                        std::to_string(lim_.tex));
  } else if (arith + tex > lim_.total) {
    return Err(l, "program uses " + std::to_string(arith + tex) + " instructions; " + ProfileName() + " allows " +
                      std::to_string(lim_.total));
  }
  // Register allocation by linear scan over live ranges.
  std::map<int, std::pair<int, int>> range;
  for (int k = 0; k < static_cast<int>(code_.size()); ++k) {
    Ins& i = code_[k];
    auto touch = [&](int v) {
      auto it = range.find(v);
      if (it == range.end()) range[v] = {k, k};
      else it->second.second = k;
    };
    if (i.d.file == kVTemp) touch(i.d.index);
    for (auto& s : i.s)
      if (s.file == kVTemp) touch(s.index);
  }
  if (hasFlow_) {
    // A register live into a loop stays live to its end: the next pass reads it again.
    std::vector<std::pair<int, int>> loops;
    std::vector<int> open;
    for (int k = 0; k < static_cast<int>(code_.size()); ++k) {
      if (code_[k].op == OP_REP) open.push_back(k);
      if (code_[k].op == OP_ENDREP && !open.empty()) {
        loops.push_back({open.back(), k});
        open.pop_back();
      }
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& [v, r] : range)
        for (auto& [ls, le] : loops)
          if (r.first < ls && r.second > ls && r.second < le) {
            r.second = le;
            changed = true;
          }
    }
  }
  std::vector<std::pair<int, int>> order;  // (start, vreg)
  for (auto& [v, r] : range) order.push_back({r.first, v});
  std::sort(order.begin(), order.end());
  std::map<int, int> phys;
  std::vector<int> busyUntil;  // per physical register
  int maxTemps = 0;
  for (auto& [start, v] : order) {
    int p = -1;
    for (size_t r = 0; r < busyUntil.size(); ++r)
      if (busyUntil[r] < start) {
        p = static_cast<int>(r);
        break;
      }
    if (p < 0) {
      p = static_cast<int>(busyUntil.size());
      busyUntil.push_back(0);
    }
    busyUntil[p] = range[v].second;
    phys[v] = p;
    maxTemps = std::max(maxTemps, p + 1);
  }
  if (maxTemps > lim_.temps)
    return Err(l, "program needs " + std::to_string(maxTemps) + " temporary registers; " + ProfileName() + " has " +
                      std::to_string(lim_.temps));
  // Literal pool registers follow the parameters.
  int litBase = 0;
  for (int r : constUsed_) litBase = std::max(litBase, r + 1);
  if (litBase + static_cast<int>(pool_.size()) > lim_.consts)
    return Err(l, "program needs " + std::to_string(litBase + pool_.size()) + " constant registers; " + ProfileName() +
                      " has " + std::to_string(lim_.consts));
  auto resolve = [&](int& file, int& index) {
    if (file == kVTemp) file = D3DSPR_TEMP, index = phys[index];
    else if (file == kLit) file = D3DSPR_CONST, index = litBase + index;
  };
  for (auto& i : code_) {
    resolve(i.d.file, i.d.index);
    for (auto& s : i.s) resolve(s.file, s.index);
  }
  // Bytecode.
  Writer w(prof_.stage == Stage::Pixel, prof_.major, prof_.minor);
  std::vector<CtabEntry> ctab;
  for (auto& [key, b] : uniforms_) {
    const VarDecl& d = m_.globals[b.global];
    CtabEntry e;
    e.name = d.name;
    e.regSet = b.regSet;
    e.regIndex = b.regIndex;
    e.regCount = b.regCount;
    const Type& t = d.type;
    if (t.base == Base::Sampler) {
      e.cls = 4;
      ObjDim dim = samplerDim_[b.global];
      e.type = dim == ObjDim::Cube ? 14 : dim == ObjDim::D3 ? 13 : dim == ObjDim::D1 ? 11 : 12;
      e.rows = e.cols = 1;
    } else if (t.base == Base::Struct) {
      // A struct: its registers as one entry (members are not described).
      e.cls = 5;
      e.type = 0;
      e.rows = 1;
      e.cols = t.ElemComps();
    } else {
      e.cls = t.isMatrix ? (t.rowMajor ? 2 : 3) : t.cols > 1 ? 1 : 0;
      e.type = t.base == Base::Bool ? 1 : t.base == Base::Int ? 2 : 3;
      e.rows = t.rows;
      e.cols = t.cols;
    }
    e.elements = t.arraySize ? t.arraySize : 1;
    if (t.base == Base::Sampler) e.elements = SamplerCount(t);
    ctab.push_back(e);
    out.bindings.push_back(b);
  }
  std::sort(out.bindings.begin(), out.bindings.end(),
            [](const Binding& a, const Binding& b) { return a.regSet != b.regSet ? a.regSet < b.regSet : a.regIndex < b.regIndex; });
  w.Ctab(ctab);
  for (size_t p = 0; p < pool_.size(); ++p) w.Def(litBase + static_cast<int>(p), pool_[p].v.data());
  // Loops at run time repeat up to 255 times (rep's largest count) unless they break.
  if (hasFlow_) w.Instruction(OP_DEFI, 0, {Writer::DstToken(D3DSPR_CONSTINT, 0, 0xF, false), 255, 0, 0, 0});
  // Declarations of what the code reads and writes.
  std::set<std::pair<int, int>> read;
  for (auto& i : code_)
    for (auto& s : i.s) read.insert({s.file, s.index});
  for (auto& in : inputs_) {
    if (!read.count({in.file, in.index})) continue;
    if (in.file == D3DSPR_MISCTYPE) w.Dcl(0, 0, false, in.file, in.index, in.index == 0 ? 0x3 : 0xF);
    else if (IsPS() && prof_.major == 2) w.Dcl(0, 0, false, in.file, in.index, 0xF);
    else w.Dcl(in.usage, in.usageIndex, true, in.file, in.index, 0xF);
  }
  if (!IsPS() && prof_.major == 3)
    for (auto& o : outputs_) w.Dcl(o.usage, o.usageIndex, true, o.file, o.index, (1 << o.c.size()) - 1);
  // Only the registers the code reads are declared (of an array, the elements it reads).
  for (auto& [s, dim] : samplerRegDim_) w.DclSampler(s, dim == ObjDim::Cube ? 3 : dim == ObjDim::D3 ? 4 : 2);
  for (auto& i : code_) {
    std::vector<uint32_t> params;
    if (i.hasDst) params.push_back(Writer::DstToken(i.d.file, i.d.index, i.d.mask, i.d.sat));
    for (auto& s : i.s) {
      uint32_t sw = s.swz[0] | (s.swz[1] << 2) | (s.swz[2] << 4) | (s.swz[3] << 6);
      params.push_back(Writer::SrcToken(s.file, s.index, sw, s.mod));
    }
    w.Instruction(i.op, i.ctrl, params);
  }
  out.code = w.Finish();
  out.profile = prof_;
  return true;
}

}  // namespace codegen
}  // namespace d3dx9::hlsl
