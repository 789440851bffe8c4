// Lowering of HLSL functions to Direct3D 9 shader bytecode.
//
// Every function is inlined and every value is a list of components, each naming one
// component of a register (or an immediate). Assignments only rebind components, so the
// code is in SSA form: each instruction writes a fresh virtual register. Branches on values
// that are not constant are flattened (both sides run, the results are selected), loops
// must have constant bounds and are unrolled. Virtual registers get physical temporaries by
// linear scan at the end.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "bytecode.h"
#include "d3d9/shader/bytecode.h"
#include "hlsl.h"

namespace d3dx9::hlsl {

bool ParseProfile(const std::string& name, Profile& out) {
  static const struct {
    const char* name;
    Stage stage;
    int major, minor;
  } kProfiles[] = {{"vs_1_1", Stage::Vertex, 1, 1}, {"vs_2_0", Stage::Vertex, 2, 0}, {"vs_3_0", Stage::Vertex, 3, 0},
                   {"ps_2_0", Stage::Pixel, 2, 0},  {"ps_3_0", Stage::Pixel, 3, 0}};
  for (auto& p : kProfiles) {
    if (name == p.name) {
      out = {p.stage, p.major, p.minor};
      return true;
    }
  }
  return false;
}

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

// The lowest register from which `count` registers in a row are all free (`taken(r)` false).
template <class Taken>
int FirstFreeRun(int count, Taken taken) {
  for (int base = 0;; ++base) {
    bool free = true;
    for (int r = base; r < base + count && free; ++r) free = !taken(r);
    if (free) return base;
  }
}
}  // namespace

void UniformLayout(const Type& t, std::vector<int>& slots) {
  slots.clear();
  int reg = 0;
  Layout(t, reg, slots);
}

namespace {

using namespace d3dx9::sm;

// Files beyond the hardware ones, resolved before emission.
constexpr int kVTemp = 100;  // virtual temporary
constexpr int kImm = 101;    // immediate value (Comp::lit)
constexpr int kLit = 102;    // literal pool register (index = pool slot)
constexpr int kBad = 103;    // an input this profile cannot read (index = message id)

struct Comp {
  int file = kImm;
  int index = 0;
  int comp = 0;
  bool neg = false;
  float lit = 0;
  // Integer immediates keep their exact 32-bit value (a float holds only 24 bits).
  bool hasInt = false;
  long long ival = 0;
  bool operator==(const Comp& o) const {
    if (file != o.file) return false;
    if (file == kImm) return lit == o.lit || (std::isnan(lit) && std::isnan(o.lit));
    return index == o.index && comp == o.comp && neg == o.neg;
  }
};
using Comps = std::vector<Comp>;

Comp Imm(float v) {
  Comp c;
  c.file = kImm;
  c.lit = v;
  return c;
}
// An integer immediate wrapped to 32 bits, signed or not.
Comp ImmI(long long v, bool isUnsigned) {
  uint32_t u = static_cast<uint32_t>(static_cast<unsigned long long>(v));
  long long w = isUnsigned ? static_cast<long long>(u) : static_cast<long long>(static_cast<int32_t>(u));
  Comp c;
  c.file = kImm;
  c.lit = static_cast<float>(w);
  c.hasInt = true;
  c.ival = w;
  return c;
}
long long IntOf(const Comp& c) {
  if (c.hasInt) return c.ival;
  double t = std::trunc(static_cast<double>(c.lit));
  if (!(t >= -9.2e18 && t <= 9.2e18)) return 0;
  return static_cast<long long>(t);
}
Comp Neg(Comp c) {
  if (c.file == kImm) {
    c.lit = -c.lit;
    c.ival = -c.ival;
  } else {
    c.neg = !c.neg;
  }
  return c;
}

struct Value {
  Type type;
  Comps c;
  int sampler = -1;     // global index of a sampler value
  int samplerElem = 0;  // its first element, in an array of samplers
};

struct Src {
  int file = 0, index = 0;
  std::array<uint8_t, 4> swz{0, 1, 2, 3};
  int mod = 0;  // 0 none, 1 negate
};
struct Dst {
  int file = 0, index = 0;
  int mask = 0xF;
  bool sat = false;
};
struct Ins {
  int op = 0;
  uint32_t ctrl = 0;
  Dst d;
  bool hasDst = true;
  std::vector<Src> s;
  bool dead = false;
};

struct Var {
  Type type;
  Comps c;
  int sampler = -1;
  int samplerElem = 0;
  bool isConst = false;
};
using Scope = std::map<std::string, Var>;

struct Limits {
  int temps, consts, arith, tex, total;
};

Limits LimitsFor(const Profile& p) {
  if (p.stage == Stage::Pixel) {
    if (p.major == 2) return {12, 32, 64, 32, 96};
    return {32, 224, 512, 512, 512};
  }
  if (p.major == 1) return {12, 96, 128, 0, 128};
  if (p.major == 2) return {12, 256, 256, 0, 256};
  return {32, 256, 512, 512, 512};
}

struct Output {
  int file, index;
  Comps c;
  int usage = -1, usageIndex = 0;  // vs_3_0 outputs
  Loc loc;
};

bool SplitSemantic(const std::string& s, std::string& name, int& index) {
  size_t e = s.size();
  while (e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
  name = s.substr(0, e);
  for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (name.compare(0, 3, "SV_") == 0) name = name.substr(3);
  if (name == "TARGET") name = "COLOR";
  index = e < s.size() ? std::atoi(s.c_str() + e) : 0;
  return !name.empty() && index < 16;
}

int UsageCode(const std::string& n) {
  static const char* kUsages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                  "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                  "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
  for (int i = 0; i < 14; ++i)
    if (n == kUsages[i]) return i;
  return -1;
}

class Gen {
 public:
  Gen(const Module& m, const Profile& p, Diagnostics& d) : m_(m), prof_(p), lim_(LimitsFor(p)), diag_(d) {}

  bool Compile(const std::string& fn, const std::vector<const Expr*>& args, const Loc& where, CompiledShader& out);
  // After a first compilation: the registers of the parameters it used, given in the order of
  // their declaration (as the platform's compiler places them), for a second one.
  void PlaceInDeclarationOrder(const Gen& first) {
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
  bool EvalConst(const Expr& e, const Type& t, std::vector<float>& out);
  bool EvalAny(const Expr& e, std::vector<float>& out, int& comps);

 private:
  // ---- diagnostics ----
  bool Err(const Loc& l, const std::string& msg) {
    if (!diag_.failed)
      diag_.Error(l.file < static_cast<int>(m_.files.size()) ? m_.files[l.file] : "memory", l.line, l.col, msg);
    diag_.failed = true;
    return false;
  }
  void Warn(const Loc& l, const std::string& msg) {
    if (!diag_.failed && !quiet_)
      diag_.Warning(l.file < static_cast<int>(m_.files.size()) ? m_.files[l.file] : "memory", l.line, l.col, msg);
  }
  int quiet_ = 0;  // while probing a loop's body
  bool Failed() const { return diag_.failed; }
  bool IsPS() const { return prof_.stage == Stage::Pixel; }
  std::string ProfileName() const {
    return std::string(IsPS() ? "ps_" : "vs_") + std::to_string(prof_.major) + "_" + std::to_string(prof_.minor);
  }

  // ---- registers and instructions ----
  int NewV() { return nextV_++; }
  static Comps VComps(int v, int n) {
    Comps c(n);
    for (int i = 0; i < n; ++i) {
      c[i].file = kVTemp;
      c[i].index = v;
      c[i].comp = i;
    }
    return c;
  }

  // Literal pool: registers of up to four values, shared by every use.
  struct PoolReg {
    std::array<float, 4> v{};
    int used = 0;
    bool fixed = false;  // holds an exact vector (sincos constants)
  };
  std::vector<PoolReg> pool_;

  // Places every value of `vals` into one pool register; returns its slot and each value's component.
  int PoolPlace(const std::vector<float>& vals, std::vector<int>& compOf) {
    std::vector<float> distinct;
    for (float v : vals)
      if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    for (size_t r = 0; r < pool_.size(); ++r) {
      PoolReg& pr = pool_[r];
      int missing = 0;
      for (float v : distinct)
        if (std::find(pr.v.begin(), pr.v.begin() + pr.used, v) == pr.v.begin() + pr.used) ++missing;
      if (missing && (pr.fixed || pr.used + missing > 4)) continue;
      for (float v : distinct)
        if (std::find(pr.v.begin(), pr.v.begin() + pr.used, v) == pr.v.begin() + pr.used) pr.v[pr.used++] = v;
      compOf.clear();
      for (float v : vals) compOf.push_back(static_cast<int>(std::find(pr.v.begin(), pr.v.begin() + pr.used, v) - pr.v.begin()));
      return static_cast<int>(r);
    }
    PoolReg pr;
    for (float v : distinct) pr.v[pr.used++] = v;
    pool_.push_back(pr);
    compOf.clear();
    for (float v : vals) compOf.push_back(static_cast<int>(std::find(pr.v.begin(), pr.v.begin() + pr.used, v) - pr.v.begin()));
    return static_cast<int>(pool_.size()) - 1;
  }
  int PoolExact(const std::array<float, 4>& v) {
    for (size_t r = 0; r < pool_.size(); ++r)
      if (pool_[r].used == 4 && pool_[r].v == v) return static_cast<int>(r);
    PoolReg pr;
    pr.v = v;
    pr.used = 4;
    pr.fixed = true;
    pool_.push_back(pr);
    return static_cast<int>(pool_.size()) - 1;
  }

  // ps_2_0 reads only a few swizzles; everything else may swizzle freely.
  bool SwizzleFits(const std::array<uint8_t, 4>& want, int width, std::array<uint8_t, 4>& out) const {
    if (!(IsPS() && prof_.major == 2)) {
      out = want;
      return true;
    }
    static const std::array<uint8_t, 4> kAllowed[] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0},
                                                      {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    for (auto& a : kAllowed) {
      bool ok = true;
      for (int k = 0; k < width && ok; ++k) ok = a[k] == want[k];
      if (ok) {
        out = a;
        return true;
      }
    }
    return false;
  }

  Ins& Emit(int op, Dst d, std::vector<Src> s) {
    Ins i;
    i.op = op;
    i.d = d;
    i.s = std::move(s);
    code_.push_back(std::move(i));
    if (code_.size() > 60000 && !Failed()) Err(where_, "shader too complex");
    return code_.back();
  }

  // Turns the first `width` components of `cs` (one component broadcasts) into one source.
  Src MakeSrc(const Comps& csIn, int width, bool needIdentity = false) {
    if (width < 1 || width > 4 || csIn.empty()) {
      // A register holds four components: whatever asked for more has a shape error the
      // checks before it missed; report it here rather than write past the swizzle.
      Err(where_, "expression does not fit in a register (" + std::to_string(csIn.size()) + " components)");
      width = std::clamp(width, 1, 4);
      if (csIn.empty()) return Src();
    }
    Comps need(width);
    for (int k = 0; k < width; ++k) need[k] = csIn.size() == 1 ? csIn[0] : csIn[std::min<size_t>(k, csIn.size() - 1)];
    for (auto& c : need)
      if (c.file == kBad) {
        static const char* kWhat[] = {"this input cannot be read by ", "this semantic cannot be read by "};
        Err(where_, std::string(kWhat[c.index & 1]) + ProfileName());
        c = Imm(0);
      }
    // Immediates go to the pool, all of one source into one register where they fit.
    std::vector<float> vals;
    for (auto& c : need)
      if (c.file == kImm) vals.push_back(c.lit);
    if (!vals.empty()) {
      std::vector<int> compOf;
      bool allImm = vals.size() == need.size();
      if (allImm || vals.size() <= 4) {
        int r = PoolPlace(vals, compOf);
        if (allImm && IsPS() && prof_.major == 2 && width > 1) {
          std::array<uint8_t, 4> want{0, 1, 2, 3}, sw;
          for (int k = 0; k < width; ++k) want[k] = static_cast<uint8_t>(compOf[k]);
          if (!SwizzleFits(want, width, sw)) {
            // ps_2_0 cannot swizzle freely: keep these values in order in a register of their own.
            r = -1;
            for (size_t p = 0; p < pool_.size() && r < 0; ++p) {
              bool match = pool_[p].used >= width;
              for (int k = 0; k < width && match; ++k) match = pool_[p].v[k] == vals[k];
              if (match) r = static_cast<int>(p);
            }
            if (r < 0) {
              PoolReg pr;
              for (int k = 0; k < width; ++k) pr.v[k] = vals[k];
              pr.used = width;
              pool_.push_back(pr);
              r = static_cast<int>(pool_.size()) - 1;
            }
            for (int k = 0; k < width; ++k) compOf[k] = k;
          }
        }
        size_t q = 0;
        for (auto& c : need)
          if (c.file == kImm) {
            c.file = kLit;
            c.index = r;
            c.comp = compOf[q++];
            c.neg = false;
          }
      }
    }
    bool same = true;
    for (auto& c : need) same &= c.file == need[0].file && c.index == need[0].index && c.neg == need[0].neg;
    if (same) {
      std::array<uint8_t, 4> want{0, 1, 2, 3};
      bool ident = true;
      for (int k = 0; k < width; ++k) {
        want[k] = static_cast<uint8_t>(need[k].comp);
        ident &= need[k].comp == k;
      }
      if (!ident)
        for (int k = width; k < 4; ++k) want[k] = want[width - 1];
      std::array<uint8_t, 4> sw;
      if ((!needIdentity || ident) && SwizzleFits(want, width, sw)) {
        Src s;
        s.file = need[0].file;
        s.index = need[0].index;
        s.swz = sw;
        s.mod = need[0].neg ? 1 : 0;
        return s;
      }
    }
    // Gather into a fresh temporary, one move per register (or per component where
    // the profile cannot swizzle).
    int v = NewV();
    std::vector<bool> done(width, false);
    for (int k = 0; k < width; ++k) {
      if (done[k]) continue;
      int mask = 0;
      std::array<uint8_t, 4> want{0, 0, 0, 0};
      for (int q = k; q < width; ++q)
        if (!done[q] && need[q].file == need[k].file && need[q].index == need[k].index && need[q].neg == need[k].neg) {
          mask |= 1 << q;
          want[q] = static_cast<uint8_t>(need[q].comp);
        }
      std::array<uint8_t, 4> sw = want;
      bool ok = true;
      if (IsPS() && prof_.major == 2) {
        static const std::array<uint8_t, 4> kAllowed[] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0},
                                                          {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
        ok = false;
        for (auto& a : kAllowed) {
          bool m = true;
          for (int q = 0; q < 4; ++q)
            if (mask & (1 << q)) m &= a[q] == want[q];
          if (m) {
            sw = a;
            ok = true;
            break;
          }
        }
        if (!ok) {
          mask = 1 << k;
          sw = {want[k], want[k], want[k], want[k]};
        }
      }
      for (int q = 0; q < 4; ++q)
        if (mask & (1 << q)) done[q] = true;
      Src s;
      s.file = need[k].file;
      s.index = need[k].index;
      s.swz = sw;
      s.mod = need[k].neg ? 1 : 0;
      Emit(OP_MOV, Dst{kVTemp, v, mask, false}, {s});
    }
    Src s;
    s.file = kVTemp;
    s.index = v;
    return s;
  }

  static bool AllImm(const Comps& c) {
    for (auto& x : c)
      if (x.file != kImm) return false;
    return !c.empty();
  }
  static float At(const Comps& c, int k) { return c.size() == 1 ? c[0].lit : c[std::min<size_t>(k, c.size() - 1)].lit; }

  // Constant folding of one operation; false when the operation cannot be folded.
  bool Fold(int op, int width, int srcWidth, const std::vector<const Comps*>& s, Comps& out) {
    for (auto* x : s)
      if (!AllImm(*x)) return false;
    out.assign(width, Imm(0));
    auto a = [&](int i, int k) { return At(*s[i], k); };
    for (int k = 0; k < width; ++k) {
      float r = 0;
      switch (op) {
        case OP_MOV: r = a(0, k); break;
        case OP_ADD: r = a(0, k) + a(1, k); break;
        case OP_MUL: r = a(0, k) * a(1, k); break;
        case OP_MAD: r = a(0, k) * a(1, k) + a(2, k); break;
        case OP_RCP: r = a(0, 0) == 0 ? INFINITY : 1.0f / a(0, 0); break;
        case OP_RSQ: r = a(0, 0) == 0 ? INFINITY : 1.0f / std::sqrt(std::fabs(a(0, 0))); break;
        case OP_DP3:
        case OP_DP4:
          r = 0;
          for (int q = 0; q < srcWidth; ++q) r += a(0, q) * a(1, q);
          break;
        case OP_MIN: r = std::min(a(0, k), a(1, k)); break;
        case OP_MAX: r = std::max(a(0, k), a(1, k)); break;
        case OP_SLT: r = a(0, k) < a(1, k) ? 1.0f : 0.0f; break;
        case OP_SGE: r = a(0, k) >= a(1, k) ? 1.0f : 0.0f; break;
        case OP_EXP: r = std::exp2(a(0, 0)); break;
        case OP_LOG: r = a(0, 0) == 0 ? -INFINITY : std::log2(std::fabs(a(0, 0))); break;
        case OP_FRC: r = a(0, k) - std::floor(a(0, k)); break;
        case OP_POW: r = std::pow(std::fabs(a(0, 0)), a(1, 0)); break;
        case OP_CMP: r = a(0, k) >= 0 ? a(1, k) : a(2, k); break;
        case OP_LRP: r = a(0, k) * (a(1, k) - a(2, k)) + a(2, k); break;
        case OP_ABS: r = std::fabs(a(0, k)); break;
        default: return false;
      }
      out[k] = Imm(r);
    }
    return true;
  }

  // One instruction writing `width` components of a new register from sources of `srcWidth`.
  static bool AllLit(const Comps& c, float v) {
    for (auto& x : c)
      if (x.file != kImm || x.lit != v) return false;
    return !c.empty();
  }
  static Comps Fit(const Comps& c, int width) {
    Comps r(width);
    for (int k = 0; k < width; ++k) r[k] = c.size() == 1 ? c[0] : c[std::min<size_t>(k, c.size() - 1)];
    return r;
  }

  // One instruction writing `width` components of a new register from sources of `srcWidth`
  // (or, with `into`, component `intoComp` of an existing one).
  Comps Op(int op, int width, int srcWidth, const std::vector<const Comps*>& srcs, bool sat = false, int into = -1,
           int intoComp = 0) {
    if (width > 4 && srcWidth == width && into < 0) {
      // Component-wise work on a matrix: one instruction per four components.
      Comps out;
      for (int k0 = 0; k0 < width; k0 += 4) {
        int n = std::min(4, width - k0);
        std::vector<Comps> part(srcs.size());
        std::vector<const Comps*> ptrs;
        for (size_t i = 0; i < srcs.size(); ++i) {
          const Comps& x = *srcs[i];
          for (int k = 0; k < n && !x.empty(); ++k)
            part[i].push_back(x.size() == 1 ? x[0] : x[std::min<size_t>(k0 + k, x.size() - 1)]);
          ptrs.push_back(&part[i]);
        }
        Comps r = Op(op, n, n, ptrs, sat);
        out.insert(out.end(), r.begin(), r.end());
      }
      return out;
    }
    Comps folded;
    if (!sat && Fold(op, width, srcWidth, srcs, folded)) return folded;
    if (!sat && into < 0) {
      // x + 0, x * 1, a * b + 0 need no instruction.
      if (op == OP_ADD && AllLit(*srcs[1], 0)) return Fit(*srcs[0], width);
      if (op == OP_ADD && AllLit(*srcs[0], 0)) return Fit(*srcs[1], width);
      if (op == OP_MUL && AllLit(*srcs[1], 1)) return Fit(*srcs[0], width);
      if (op == OP_MUL && AllLit(*srcs[0], 1)) return Fit(*srcs[1], width);
      if (op == OP_MAD && AllLit(*srcs[2], 0)) return Op(OP_MUL, width, srcWidth, {srcs[0], srcs[1]});
      if (op == OP_MAD && AllLit(*srcs[1], 1)) return Op(OP_ADD, width, srcWidth, {srcs[0], srcs[2]});
      if (op == OP_MAD && AllLit(*srcs[0], 1)) return Op(OP_ADD, width, srcWidth, {srcs[1], srcs[2]});
      if (op == OP_MOV) return Fit(*srcs[0], width);
    }
    std::vector<Src> s;
    bool scalar = op == OP_RCP || op == OP_RSQ || op == OP_EXP || op == OP_LOG || op == OP_POW || op == OP_EXPP;
    for (auto* x : srcs) {
      if (scalar) {
        Comps one{(*x)[0]};
        s.push_back(MakeSrc(one, 1));
        auto c = s.back().swz[0];
        s.back().swz = {c, c, c, c};
      } else {
        s.push_back(MakeSrc(*x, srcWidth));
      }
    }
    ReadPorts(s);
    if (into >= 0) {
      Emit(op, Dst{kVTemp, into, 1 << intoComp, sat}, s);
      Comp c;
      c.file = kVTemp;
      c.index = into;
      c.comp = intoComp;
      return {c};
    }
    // The same operation on the same sources is computed once.
    std::string key = std::to_string(op) + ":" + std::to_string(width) + ":" + (sat ? "s" : "");
    for (auto& x : s) {
      key += "|" + std::to_string(x.file) + "," + std::to_string(x.index) + "," + std::to_string(x.mod) + ",";
      for (int k = 0; k < (scalar ? 1 : srcWidth); ++k) key += static_cast<char>('0' + x.swz[k]);
    }
    auto hit = cse_.find(key);
    if (hit != cse_.end()) return VComps(hit->second, width);
    int v = NewV();
    Emit(op, Dst{kVTemp, v, (1 << width) - 1, sat}, s);
    cse_[key] = v;
    return VComps(v, width);
  }
  std::map<std::string, int> cse_;

  // Profiles read a limited number of distinct constant / input registers per instruction.
  void ReadPorts(std::vector<Src>& s) {
    auto limitFor = [&](int file) {
      if (file == D3DSPR_CONST || file == kLit) return IsPS() ? 2 : 1;
      if (file == D3DSPR_INPUT) return IsPS() ? 1 : (prof_.major == 1 ? 1 : 16);
      if (file == D3DSPR_TEXTURE && IsPS()) return 1;
      return 16;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      int cls = s[i].file == kLit ? D3DSPR_CONST : s[i].file;
      int limit = limitFor(s[i].file);
      std::vector<std::pair<int, int>> seen;
      for (size_t j = 0; j < i; ++j) {
        int cj = s[j].file == kLit ? D3DSPR_CONST : s[j].file;
        if (cj == cls && std::find(seen.begin(), seen.end(), std::make_pair(s[j].file, s[j].index)) == seen.end())
          seen.push_back({s[j].file, s[j].index});
      }
      bool already = std::find(seen.begin(), seen.end(), std::make_pair(s[i].file, s[i].index)) != seen.end();
      if (!already && static_cast<int>(seen.size()) >= limit) {
        // Copy the whole register to a temporary and read that with the same swizzle.
        int v = NewV();
        Src from = s[i];
        from.mod = 0;
        from.swz = {0, 1, 2, 3};
        Emit(OP_MOV, Dst{kVTemp, v, 0xF, false}, {from});
        s[i].file = kVTemp;
        s[i].index = v;
      }
    }
  }

  // Scalar instructions run once per component.
  Comps PerComp(int op, const Comps& a, const Comps* b = nullptr) {
    Comps out;
    for (size_t k = 0; k < a.size(); ++k) {
      Comps x{a[k]};
      if (b) {
        Comps y{(*b)[std::min(k, b->size() - 1)]};
        auto r = Op(op, 1, 1, {&x, &y});
        out.push_back(r[0]);
      } else {
        auto r = Op(op, 1, 1, {&x});
        out.push_back(r[0]);
      }
    }
    return out;
  }

  Comps Add(const Comps& a, const Comps& b) { return Op(OP_ADD, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Sub(const Comps& a, const Comps& b) {
    Comps nb = NegAll(b);
    return Add(a, nb);
  }
  Comps Mul(const Comps& a, const Comps& b) { return Op(OP_MUL, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Mad(const Comps& a, const Comps& b, const Comps& c) {
    int w = std::max(Wid(a, b), static_cast<int>(c.size()));
    return Op(OP_MAD, w, w, {&a, &b, &c});
  }
  static int Wid(const Comps& a, const Comps& b) { return static_cast<int>(std::max(a.size(), b.size())); }
  static Comps NegAll(Comps a) {
    for (auto& c : a) c = Neg(c);
    return a;
  }
  static Comps Bcast(const Comps& a, size_t n) {
    if (a.size() == n) return a;
    Comps r(n, a[0]);
    return r;
  }
  Comps Rcp(const Comps& a) { return PerComp(OP_RCP, a); }
  Comps Rsq(const Comps& a) { return PerComp(OP_RSQ, a); }

  Comps Dot(const Comps& a, const Comps& b, int n, int into = -1, int intoComp = 0) {
    if (n == 4) return Op(OP_DP4, 1, 4, {&a, &b}, false, into, intoComp);
    if (n == 3) return Op(OP_DP3, 1, 3, {&a, &b}, false, into, intoComp);
    Comps a0{a[0]}, b0{b[0]};
    Comps r = Mul(a0, b0);
    for (int k = 1; k < n; ++k) {
      Comps ak{a[k]}, bk{b[k]};
      r = Mad(ak, bk, r);
    }
    return r;
  }

  Comps Min(const Comps& a, const Comps& b) { return Op(OP_MIN, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Max(const Comps& a, const Comps& b) { return Op(OP_MAX, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Abs(const Comps& a) {
    if (AllImm(a) || prof_.major >= 2) return Op(OP_ABS, static_cast<int>(a.size()), static_cast<int>(a.size()), {&a});
    Comps n = NegAll(a);
    return Max(a, n);
  }
  Comps Frac(const Comps& a) {
    if (prof_.stage == Stage::Vertex && prof_.major == 1 && !AllImm(a)) {
      // vs_1_1 has no full frc; expp's y is the fraction.
      Comps out;
      for (auto& c : a) {
        Comps x{c};
        if (AllImm(x)) {
          out.push_back(Imm(x[0].lit - std::floor(x[0].lit)));
          continue;
        }
        Src s = MakeSrc(x, 1);
        s.swz = {s.swz[0], s.swz[0], s.swz[0], s.swz[0]};
        int v = NewV();
        Emit(OP_EXPP, Dst{kVTemp, v, 2, false}, {s});
        Comp r;
        r.file = kVTemp;
        r.index = v;
        r.comp = 1;
        out.push_back(r);
      }
      return out;
    }
    return Op(OP_FRC, static_cast<int>(a.size()), static_cast<int>(a.size()), {&a});
  }
  Comps Saturate(const Comps& a) {
    if (AllImm(a)) {
      Comps r = a;
      for (auto& c : r) c.lit = std::min(1.0f, std::max(0.0f, c.lit));
      return r;
    }
    if (IsPS() || prof_.major == 3) return Op(OP_MOV, static_cast<int>(a.size()), static_cast<int>(a.size()), {&a}, true);
    Comps z{Imm(0)}, o{Imm(1)};
    return Min(Max(a, z), o);
  }
  // c is 0 or 1 per component; picks a where 1 and b where 0.
  Comps Select(const Comps& c, const Comps& a, const Comps& b) {
    size_t n = std::max({c.size(), a.size(), b.size()});
    Comps cc = Bcast(c, n), aa = Bcast(a, n), bb = Bcast(b, n);
    Comps out(n);
    // Components that do not differ, or whose condition is known, need no instruction.
    std::vector<int> todo;
    for (size_t k = 0; k < n; ++k) {
      if (aa[k] == bb[k]) out[k] = aa[k];
      else if (cc[k].file == kImm) out[k] = cc[k].lit != 0 ? aa[k] : bb[k];
      else todo.push_back(static_cast<int>(k));
    }
    if (todo.empty()) return out;
    if (todo.size() == n) {
      // c ? 1 : 0 is c itself.
      if (AllLit(aa, 1) && AllLit(bb, 0) && c.size() == n) return cc;
    }
    Comps sc, sa, sb;
    for (int k : todo) {
      sc.push_back(cc[k]);
      sa.push_back(aa[k]);
      sb.push_back(bb[k]);
    }
    int w = static_cast<int>(todo.size());
    Comps r;
    if (IsPS()) {
      Comps nc = NegAll(sc);
      r = Op(OP_CMP, w, w, {&nc, &sb, &sa});
    } else if (prof_.major >= 2) {
      r = Op(OP_LRP, w, w, {&sc, &sa, &sb});
    } else {
      Comps d = Sub(sa, sb);
      r = Mad(sc, d, sb);
    }
    for (size_t q = 0; q < todo.size(); ++q) out[todo[q]] = r[q];
    return out;
  }
  // Comparison to 0/1 per component.
  Comps Compare(const std::string& op, const Comps& a, const Comps& b) {
    int w = Wid(a, b);
    Comps aa = Bcast(a, w), bb = Bcast(b, w);
    Comps one{Imm(1)}, zero{Imm(0)};
    if (!IsPS() || (AllImm(aa) && AllImm(bb))) {
      if (op == "<") return Op(OP_SLT, w, w, {&aa, &bb});
      if (op == ">") return Op(OP_SLT, w, w, {&bb, &aa});
      if (op == ">=") return Op(OP_SGE, w, w, {&aa, &bb});
      if (op == "<=") return Op(OP_SGE, w, w, {&bb, &aa});
      Comps ge = Op(OP_SGE, w, w, {&aa, &bb}), le = Op(OP_SGE, w, w, {&bb, &aa});
      Comps eq = Mul(ge, le);
      if (op == "==") return eq;
      Comps neq = NegAll(eq);
      return Add(neq, one);
    }
    Comps ones = Bcast(one, w), zeros = Bcast(zero, w);
    if (aa == bb) {
      // x against itself is whether x is a number: x - x may be folded to 0 by a device's own
      // compiler, so ask the sign tests of x instead.
      if (op == "<" || op == ">") return zeros;
      Comps nx = NegAll(aa);
      Comps neg = Op(OP_CMP, w, w, {&nx, &ones, &zeros});
      Comps ordered = Op(OP_CMP, w, w, {&aa, &ones, &neg});
      if (op == "!=") return Add(NegAll(ordered), ones);
      return ordered;
    }
    Comps d = (op == ">" || op == "<=") ? Sub(bb, aa) : Sub(aa, bb);
    if (op == ">=" || op == "<=") return Op(OP_CMP, w, w, {&d, &ones, &zeros});
    if (op == "<" || op == ">") {
      // d < 0 as "not d >= 0, and -d >= 0", so that NaN compares false.
      Comps nd = NegAll(d);
      Comps le = Op(OP_CMP, w, w, {&nd, &ones, &zeros});
      return Op(OP_CMP, w, w, {&d, &zeros, &le});
    }
    Comps ge = Op(OP_CMP, w, w, {&d, &ones, &zeros});
    Comps nd = NegAll(d);
    if (op == "==") return Op(OP_CMP, w, w, {&nd, &ge, &zeros});
    Comps lt = Op(OP_CMP, w, w, {&d, &zeros, &ones});
    return Op(OP_CMP, w, w, {&nd, &lt, &ones});
  }
  // Any numeric value to 0/1.
  Comps ToBool(const Value& v) {
    if (v.type.base == Base::Bool) return v.c;
    Comps z{Imm(0)};
    return Compare("!=", v.c, z);
  }

  // ---- types ----
  static Type Scalar(Base b) {
    Type t;
    t.base = b;
    return t;
  }
  static Type Vec(Base b, int n) {
    Type t;
    t.base = b;
    t.cols = n;
    return t;
  }
  static Type WithBase(Type t, Base b) {
    t.base = b;
    return t;
  }
  static Base Promote(Base a, Base b) {
    auto rank = [](Base x) { return x == Base::Float ? 2 : x == Base::Int ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
  }

  // Implicit conversion of `v` to `t`; `what` names the context in the error.
  bool Convert(Value& v, const Type& t, const Loc& l, bool explicitCast = false) {
    const Type& f = v.type;
    auto fail = [&] {
      return Err(l, std::string(explicitCast ? "cannot convert from '" : "cannot implicitly convert from '") + f.Name() +
                        "' to '" + t.Name() + "'");
    };
    if (t.base == Base::Struct || f.base == Base::Struct || t.arraySize || f.arraySize) {
      if (t.base == f.base && t.def == f.def && t.SameArray(f) && t.rows == f.rows && t.cols == f.cols &&
          t.isMatrix == f.isMatrix) {
        v.type = t;
        return true;
      }
      if (explicitCast && f.IsScalar() && t.base == Base::Struct) {
        v.c = Bcast(v.c, t.Comps());
        v.type = t;
        return true;
      }
      // An explicit cast between structs, arrays, vectors and matrices goes component by
      // component, in order, when the source has at least as many (the rest are dropped).
      if (explicitCast && AllNumeric(f) && AllNumeric(t) && f.Comps() >= t.Comps()) {
        std::vector<Type> from, to;
        Flatten(f, from);
        Flatten(t, to);
        Comps c;
        for (size_t k = 0; k < to.size(); ++k) {
          Value one;
          one.type = from[k];
          one.c = {v.c[k]};
          if (!Convert(one, to[k], l, true)) return false;
          c.push_back(one.c[0]);
        }
        v.c = c;
        v.type = t;
        return true;
      }
      return fail();
    }
    if (!t.IsNumeric() || !f.IsNumeric()) {
      if (t.base == f.base) {
        v.type = t;
        return true;
      }
      return fail();
    }
    Comps c = v.c;
    int tn = t.Comps();
    if (f.Comps() == 1) {
      c = Bcast(c, tn);
    } else if (f.isMatrix && t.isMatrix) {
      if (t.rows > f.rows || t.cols > f.cols) return fail();
      if (!explicitCast && (t.rows < f.rows || t.cols < f.cols)) Warn(l, "implicit truncation of matrix type");
      Comps r;
      for (int i = 0; i < t.rows; ++i)
        for (int j = 0; j < t.cols; ++j) r.push_back(c[i * f.cols + j]);
      c = r;
    } else if (f.isMatrix != t.isMatrix) {
      // A matrix of one row or one column converts as the vector it holds; others only to a
      // vector of as many components, or to a scalar (its first element).
      const Type& m = f.isMatrix ? f : t;
      bool line = m.rows == 1 || m.cols == 1;
      if (tn == 1) {
        if (!explicitCast) Warn(l, f.isMatrix ? "implicit truncation of matrix type" : "implicit truncation of vector type");
      } else if (tn > f.Comps() || (tn < f.Comps() && !line && !explicitCast)) {
        return fail();
      } else if (tn < f.Comps() && !explicitCast) {
        Warn(l, "implicit truncation of vector type");
      }
      c.resize(tn);
    } else {
      if (tn > f.Comps()) return fail();
      if (!explicitCast && tn < f.Comps()) Warn(l, "implicit truncation of vector type");
      c.resize(tn);
    }
    // float to int or bool changes values.
    if (t.base == Base::Bool && f.base != Base::Bool) {
      Value tmp;
      tmp.type = f;
      tmp.c = c;
      Comps z{Imm(0)};
      c = Compare("!=", c, z);
    } else if (t.base == Base::Int && f.base == Base::Float) {
      c = Trunc(c, t.isUnsigned);
    } else if (t.base == Base::Int) {
      for (auto& x : c)
        if (x.file == kImm) x = ImmI(IntOf(x), t.isUnsigned);
    } else if (t.base == Base::Float && f.base != Base::Float) {
      for (auto& x : c)
        if (x.file == kImm) x.hasInt = false;
    }
    v.c = c;
    v.type = t;
    return true;
  }

  // Whether every component of `t` is a number (structs of numbers, arrays of them).
  static bool AllNumeric(const Type& t) {
    if (t.base == Base::Struct) {
      if (!t.def) return false;
      for (auto& f : t.def->fields)
        if (!AllNumeric(f.type)) return false;
      return true;
    }
    return t.IsNumeric();
  }
  // The scalar type of each component of `t`, in order.
  static void Flatten(const Type& t, std::vector<Type>& out) {
    int n = t.arraySize ? t.arraySize : 1;
    for (int d : t.moreDims) n *= d;
    Type e = t;
    e.arraySize = 0;
    e.moreDims.clear();
    for (int i = 0; i < n; ++i) {
      if (e.base == Base::Struct) {
        for (auto& f : e.def->fields) Flatten(f.type, out);
      } else {
        Type one = Scalar(e.base);
        one.isUnsigned = e.isUnsigned;
        for (int k = 0; k < e.Comps(); ++k) out.push_back(one);
      }
    }
  }

  // Float to integer: toward zero.
  Comps Trunc(const Comps& x, bool isUnsigned) {
    Comps out(x.size());
    Comps run, runAt;
    std::vector<size_t> where;
    for (size_t k = 0; k < x.size(); ++k) {
      if (x[k].file == kImm) {
        double t = std::trunc(static_cast<double>(x[k].lit));
        out[k] = std::isfinite(t) && std::fabs(t) < 9e18 ? ImmI(static_cast<long long>(t), isUnsigned) : Imm(0);
      } else {
        run.push_back(x[k]);
        where.push_back(k);
      }
    }
    if (run.empty()) return out;
    Comps ax = Abs(run);
    Comps fl = Sub(ax, Frac(ax));
    Comps z{Imm(0)};
    Comps r = Select(Compare(">=", run, z), fl, NegAll(fl));
    for (size_t q = 0; q < where.size(); ++q) out[where[q]] = r[q];
    return out;
  }

  // Integer quotient toward zero of values held in floats. a * rcp(b) may fall just below a
  // whole quotient; the remainder corrects it.
  Comps IntDivide(const Comps& a, const Comps& b) {
    int w = Wid(a, b);
    Comps aa = Bcast(a, w), bb = Bcast(b, w);
    Comps A = Abs(aa), B = Abs(bb);
    Comps q0 = Mul(A, Rcp(B));
    q0 = Sub(q0, Frac(q0));
    Comps r = Sub(A, Mul(q0, B));
    Comps z{Imm(0)};
    Comps up = Compare(">=", r, B), down = Compare("<", r, z);
    Comps q = Add(q0, Sub(up, down));
    Comps sameSign = Compare(">=", Mul(aa, bb), z);
    return Select(sameSign, q, NegAll(q));
  }

  // ---- environment ----
  struct Frame {
    std::vector<Scope> scopes;
    const Function* fn = nullptr;
  };
  std::vector<Frame> frames_;
  Scope statics_;  // global static variables, created on first use
  std::vector<std::pair<Comp, bool>> path_;  // conditions of the flattened branches we are in

  Var* Lookup(const std::string& n) {
    if (!frames_.empty()) {
      auto& sc = frames_.back().scopes;
      for (auto it = sc.rbegin(); it != sc.rend(); ++it) {
        auto f = it->find(n);
        if (f != it->end()) return &f->second;
      }
    }
    auto s = statics_.find(n);
    if (s != statics_.end()) return &s->second;
    return nullptr;
  }

  static int RegisterCount(const Type& t) { return UniformRegisters(t); }
  // Sampler registers of a sampler or an array of them: one per element.
  static int SamplerCount(const Type& t) {
    int n = t.arraySize ? t.arraySize : 1;
    for (int d : t.moreDims) n *= d;
    return n;
  }
  // Registers that globals bound with register(cN) / register(sN) own, used or not.
  void Reserve() {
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
  int RegisterOf(const VarDecl& d, char file) const {
    if (d.registerFile != file || d.registerIndex < 0) return -1;
    if (!d.registerProfile.empty()) {
      std::string p = d.registerProfile;
      for (auto& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string stage = IsPS() ? "ps" : "vs";
      if (p != stage && p != ProfileName()) return -1;
    }
    return d.registerIndex;
  }
  std::set<int> reserved_, reservedSamplers_;
  std::map<int, int> preConst_, preSampler_;

  // The value of a global by name: a uniform's registers, a static's current value.
  bool GlobalValue(int g, const Loc& l, Value& out) {
    const VarDecl& d = m_.globals[g];
    if (d.isStatic) {
      auto it = statics_.find(d.name);
      if (it == statics_.end()) {
        Var v;
        v.type = d.type;
        v.isConst = d.isConst;
        if (d.init) {
          Value iv;
          if (!EvalInit(*d.init, d.type, iv)) return false;
          v.c = iv.c;
        } else {
          v.c.assign(d.type.Comps(), Imm(0));
        }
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

  bool EvalInit(const Expr& e, const Type& t, Value& out) {
    if (e.kind == EK::InitList) {
      Comps flat;
      if (!Flatten(e, flat)) return false;
      if (static_cast<int>(flat.size()) != t.Comps()) {
        if (flat.size() == 1) flat = Bcast(flat, t.Comps());
        else return Err(e.loc, "initializer has " + std::to_string(flat.size()) + " values but '" + t.Name() + "' needs " +
                                   std::to_string(t.Comps()));
      }
      out.type = t;
      out.c = flat;
      return true;
    }
    if (!Eval(e, out)) return false;
    return Convert(out, t, e.loc);
  }
  bool Flatten(const Expr& e, Comps& flat) {
    if (e.kind == EK::InitList) {
      for (auto& a : e.args)
        if (!Flatten(*a, flat)) return false;
      return true;
    }
    Value v;
    if (!Eval(e, v)) return false;
    if (!v.type.IsNumeric() && v.type.base != Base::Struct) return Err(e.loc, "initializer must be numeric");
    flat.insert(flat.end(), v.c.begin(), v.c.end());
    return true;
  }

  // ---- l-values ----
  // Where an l-value lives: found once (its indices evaluated once), the variable looked up
  // again by place whenever it is read or written, as evaluation may move it.
  struct LRef {
    int frame = -1, scope = -1;  // frame -1: a global static
    std::string name;
    std::vector<int> idx;
    Type type;
    // An index known only at run time: each element it may pick, and where it picks it.
    std::vector<std::pair<Comp, std::vector<int>>> alts;
  };
  Var* Resolve(const LRef& r) {
    if (r.frame < 0) {
      auto it = statics_.find(r.name);
      return it == statics_.end() ? nullptr : &it->second;
    }
    if (r.frame >= static_cast<int>(frames_.size()) || r.scope >= static_cast<int>(frames_[r.frame].scopes.size()))
      return nullptr;
    auto& sc = frames_[r.frame].scopes[r.scope];
    auto it = sc.find(r.name);
    return it == sc.end() ? nullptr : &it->second;
  }
  bool Place(const std::string& n, LRef& r) {
    if (!frames_.empty()) {
      auto& sc = frames_.back().scopes;
      for (int i = static_cast<int>(sc.size()) - 1; i >= 0; --i)
        if (sc[i].count(n)) {
          r.frame = static_cast<int>(frames_.size()) - 1;
          r.scope = i;
          r.name = n;
          return true;
        }
    }
    if (statics_.count(n)) {
      r.frame = -1;
      r.name = n;
      return true;
    }
    return false;
  }
  Comps Load(const LRef& r) {
    Comps c;
    Var* v = Resolve(r);
    if (!v) return c;
    if (r.alts.empty()) {
      for (int i : r.idx) c.push_back(v->c[i]);
      return c;
    }
    for (size_t a = 0; a < r.alts.size(); ++a) {
      Comps x;
      for (int i : r.alts[a].second) x.push_back(v->c[i]);
      c = a == 0 ? x : Select(Comps{r.alts[a].first}, x, c);
    }
    return c;
  }
  // The index of a subscript: known (k) or at run time (an integer in `at`).
  bool IndexOf(const Expr& e, bool& known, int& k, Comp& at) {
    Value v;
    if (!Eval(e, v)) return false;
    if (!v.type.IsScalar()) return Err(e.loc, "an index must be a scalar, not '" + v.type.Name() + "'");
    known = v.c[0].file == kImm;
    if (known) {
      float f = std::floor(v.c[0].lit);
      if (!(f >= -65536.0f && f <= 65536.0f)) return Err(e.loc, "array index out of bounds");
      k = static_cast<int>(f);
      return true;
    }
    at = v.type.base == Base::Float ? Trunc(v.c, false)[0] : v.c[0];
    return true;
  }
  static int Elements(const Type& t) {
    if (t.arraySize) return t.arraySize;
    if (t.isMatrix) return t.rows;
    if (t.IsVector()) return t.cols;
    return 0;
  }
  bool LValue(const Expr& e, LRef& r) {
    switch (e.kind) {
      case EK::Name: {
        Var* v = Lookup(e.name);
        if (!v) {
          int g = m_.FindGlobal(e.name);
          if (g >= 0 && m_.globals[g].isStatic && !m_.globals[g].isConst) {
            Value tmp;
            if (!GlobalValue(g, e.loc, tmp)) return false;
            v = Lookup(e.name);
          } else if (g >= 0 && m_.globals[g].isStatic) {
            return Err(e.loc, "'" + e.name + "' is const and cannot be assigned");
          } else if (g >= 0) {
            return Err(e.loc, "'" + e.name + "' is a uniform parameter and cannot be assigned");
          } else {
            return Err(e.loc, "undeclared identifier '" + e.name + "'");
          }
        }
        if (!v || !Place(e.name, r)) return Err(e.loc, "undeclared identifier '" + e.name + "'");
        if (v->isConst) return Err(e.loc, "'" + e.name + "' is const and cannot be assigned");
        r.type = v->type;
        r.idx.resize(v->c.size());
        for (size_t i = 0; i < r.idx.size(); ++i) r.idx[i] = static_cast<int>(i);
        return true;
      }
      case EK::Member: {
        if (!LValue(*e.args[0], r)) return false;
        std::vector<int> sel;
        Type t;
        if (!Member(r.type, e.name, e.loc, sel, t, true)) return false;
        auto pick = [&](std::vector<int>& from) {
          std::vector<int> idx;
          for (int s : sel) idx.push_back(from[s]);
          from = idx;
        };
        pick(r.idx);
        for (auto& a : r.alts) pick(a.second);
        r.type = t;
        return true;
      }
      case EK::Index: {
        if (!LValue(*e.args[0], r)) return false;
        bool known;
        int k = 0;
        Comp at;
        if (!IndexOf(*e.args[1], known, k, at)) return false;
        std::vector<int> sel;
        Type t;
        auto map = [&](const std::vector<int>& from) {
          std::vector<int> idx;
          for (int s : sel) idx.push_back(from[s]);
          return idx;
        };
        if (known) {
          if (!IndexSel(r.type, k, e.loc, sel, t)) return false;
          r.idx = map(r.idx);
          for (auto& a : r.alts) a.second = map(a.second);
          r.type = t;
          return true;
        }
        // Every element the index may pick, each where the index equals it.
        int n = Elements(r.type);
        if (n == 0) return Err(e.loc, "'" + r.type.Name() + "' cannot be indexed");
        std::vector<std::pair<Comp, std::vector<int>>> alts;
        if (r.alts.empty()) r.alts.push_back({Imm(1), r.idx});
        for (int q = 0; q < n; ++q) {
          sel.clear();
          if (!IndexSel(r.type, q, e.loc, sel, t)) return false;
          Comps eq = Compare("==", Comps{at}, Comps{Imm(static_cast<float>(q))});
          for (auto& a : r.alts) alts.push_back({Mul(Comps{a.first}, eq)[0], map(a.second)});
        }
        r.alts = std::move(alts);
        r.idx.clear();
        r.type = t;
        return true;
      }
      default:
        return Err(e.loc, "expression is not assignable");
    }
  }
  void Store(LRef& r, const Value& v) {
    Var* var = Resolve(r);
    if (!var) return;
    if (r.alts.empty()) {
      for (size_t k = 0; k < r.idx.size() && k < v.c.size(); ++k) var->c[r.idx[k]] = v.c[k];
      return;
    }
    for (auto& [cond, idx] : r.alts) {
      Comps old, nv;
      for (size_t k = 0; k < idx.size() && k < v.c.size(); ++k) {
        old.push_back(var->c[idx[k]]);
        nv.push_back(v.c[k]);
      }
      if (old.empty()) continue;
      Comps sel = Select(Comps{cond}, nv, old);
      var = Resolve(r);
      for (size_t k = 0; k < sel.size(); ++k) var->c[idx[k]] = sel[k];
    }
  }

  bool ConstIndex(const Expr& e, int& k) {
    Value v;
    if (!Eval(e, v)) return false;
    if (!v.type.IsScalar() || v.c[0].file != kImm)
      return Err(e.loc, "array index must be a compile-time constant");
    float f = std::floor(v.c[0].lit);
    if (!(f >= -65536.0f && f <= 65536.0f)) return Err(e.loc, "array index out of bounds");
    k = static_cast<int>(f);
    return true;
  }
  bool IndexSel(const Type& t, int k, const Loc& l, std::vector<int>& sel, Type& out) {
    if (t.arraySize) {
      if (k < 0 || k >= t.arraySize) return Err(l, "array index " + std::to_string(k) + " out of bounds");
      out = t.Element();
      int n = out.Comps();
      for (int i = 0; i < n; ++i) sel.push_back(k * n + i);
      return true;
    }
    if (t.isMatrix) {
      if (k < 0 || k >= t.rows) return Err(l, "matrix row index " + std::to_string(k) + " out of bounds");
      for (int j = 0; j < t.cols; ++j) sel.push_back(k * t.cols + j);
      out = Vec(t.base, t.cols);
      return true;
    }
    if (t.IsVector()) {
      if (k < 0 || k >= t.cols) return Err(l, "vector index " + std::to_string(k) + " out of bounds");
      sel.push_back(k);
      out = Scalar(t.base);
      return true;
    }
    return Err(l, "'" + t.Name() + "' cannot be indexed");
  }
  bool Member(const Type& t, const std::string& name, const Loc& l, std::vector<int>& sel, Type& out, bool lvalue) {
    if (t.base == Base::Struct && !t.arraySize) {
      for (size_t i = 0; i < t.def->fields.size(); ++i)
        if (t.def->fields[i].name == name) {
          int o = t.def->Offset(i), n = t.def->fields[i].type.Comps();
          for (int k = 0; k < n; ++k) sel.push_back(o + k);
          out = t.def->fields[i].type;
          return true;
        }
      return Err(l, "'" + name + "' is not a member of '" + t.Name() + "'");
    }
    if (t.IsNumeric() && !t.arraySize && t.isMatrix && name.size() >= 3 && name[0] == '_') {
      // _m00 / _11 element swizzles
      size_t p = 0;
      int form = -1;  // 0: _m00, 1: _11; one swizzle uses one form
      while (p < name.size()) {
        if (name[p] != '_') return Err(l, "invalid matrix swizzle '" + name + "'");
        ++p;
        int base0 = 1;
        if (p < name.size() && name[p] == 'm') {
          base0 = 0;
          ++p;
        }
        if (form >= 0 && form != base0) return Err(l, "invalid matrix swizzle '" + name + "' (_mRC and _RC mixed)");
        form = base0;
        if (p + 2 > name.size()) return Err(l, "invalid matrix swizzle '" + name + "'");
        int i = name[p] - '0' - base0, j = name[p + 1] - '0' - base0;
        if (i < 0 || i >= t.rows || j < 0 || j >= t.cols) return Err(l, "invalid matrix swizzle '" + name + "'");
        int k = i * t.cols + j;
        if (lvalue && std::find(sel.begin(), sel.end(), k) != sel.end())
          return Err(l, "swizzle '" + name + "' repeats an element and cannot be assigned");
        sel.push_back(k);
        p += 2;
      }
      out = sel.size() == 1 ? Scalar(t.base) : Vec(t.base, static_cast<int>(sel.size()));
      return sel.size() <= 4 || Err(l, "invalid matrix swizzle '" + name + "'");
    }
    if (t.IsVector() && name.size() <= 4) {
      int set = -1;  // 0: xyzw, 1: rgba; one swizzle uses one set
      for (char ch : name) {
        const char* xyzw = "xyzw";
        const char* rgba = "rgba";
        const char* p = std::strchr(xyzw, ch);
        int k = p ? static_cast<int>(p - xyzw) : -1, in = 0;
        if (k < 0 && (p = std::strchr(rgba, ch))) k = static_cast<int>(p - rgba), in = 1;
        if (k < 0 || ch == '\0' || k >= t.cols) return Err(l, "invalid swizzle '" + name + "' on '" + t.Name() + "'");
        if (set >= 0 && set != in)
          return Err(l, "invalid swizzle '" + name + "' on '" + t.Name() + "' (xyzw and rgba mixed)");
        set = in;
        if (lvalue && std::find(sel.begin(), sel.end(), k) != sel.end())
          return Err(l, "swizzle '" + name + "' repeats a component and cannot be assigned");
        sel.push_back(k);
      }
      out = sel.size() == 1 ? Scalar(t.base) : Vec(t.base, static_cast<int>(sel.size()));
      return true;
    }
    return Err(l, "invalid member '" + name + "' on '" + t.Name() + "'");
  }

  // What passing an argument of type `a` to a parameter of type `p` costs: 0 for the same type,
  // more for a change of base, a broadcast or a truncation; -1 when it cannot be passed.
  static int ConversionCost(const Type& a, const Type& p) {
    if (a.base == Base::Struct || p.base == Base::Struct || a.arraySize || p.arraySize)
      return a.base == p.base && a.def == p.def && a.SameArray(p) && a.rows == p.rows && a.cols == p.cols
                 ? 0
                 : -1;
    if (!a.IsNumeric() || !p.IsNumeric()) {
      if (a.base != p.base) return -1;
      return a.dim == p.dim ? 0 : 1;
    }
    int shape;
    if (a.rows == p.rows && a.cols == p.cols && a.isMatrix == p.isMatrix) shape = 0;
    else if (a.Comps() == 1) shape = 2;
    else if (a.Comps() == p.Comps()) shape = 1;  // vector and matrix of one size
    else if (a.isMatrix == p.isMatrix && p.rows <= a.rows && p.cols <= a.cols) shape = 3;
    else if (!a.isMatrix && !p.isMatrix && p.Comps() < a.Comps()) shape = 3;
    else if (a.isMatrix != p.isMatrix && p.Comps() < a.Comps() &&
             (a.isMatrix ? a.rows == 1 || a.cols == 1 : p.rows == 1 || p.cols == 1))
      shape = 3;  // a one-row or one-column matrix and a vector
    else if (p.Comps() == 1) shape = 3;
    else return -1;
    int base = 0;
    if (a.base != p.base || a.isUnsigned != p.isUnsigned) base = p.base == Base::Float ? 1 : 2;
    return shape * 3 + base;
  }
  // The message for a semantic these models do not have: system values of later models by name.
  static std::string UnknownSemantic(const std::string& semantic) {
    std::string u = semantic;
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (u.compare(0, 3, "SV_") == 0)
      return "'" + semantic + "' needs shader model 4 or later; it is not available in shader models 2 and 3";
    return "unknown semantic '" + semantic + "'";
  }
  static bool IsIntrinsicName(const std::string& n);
  static bool LaterModelIntrinsic(const std::string& n);
  bool OutIntrinsic(const Expr& e, Value& out);

  // sin and cos of each component (one sincos each; model 2 wants its argument in [-pi, pi]).
  bool SinCos(const Comps& x, Comps& sn, Comps& cs) {
    sn.clear();
    cs.clear();
    if (AllImm(x)) {
      for (auto& c : x) {
        sn.push_back(Imm(std::sin(c.lit)));
        cs.push_back(Imm(std::cos(c.lit)));
      }
      return true;
    }
    Comps k{Imm(0.159154943f)}, half{Imm(0.5f)}, twoPi{Imm(6.28318531f)}, negPi{Imm(-3.14159265f)};
    Comps y = Mad(x, Bcast(k, x.size()), Bcast(half, x.size()));
    Comps f = Frac(y);
    Comps z = Mad(f, Bcast(twoPi, x.size()), Bcast(negPi, x.size()));
    if (prof_.major < 2) {
      // vs_1_1 has no sincos: z = x - 2 pi k is in [-pi, pi], where the Taylor series of sin
      // to z^15 and of cos to z^16 are within 1e-6.
      Comps z2 = Mul(z, z);
      Comps s = Poly(z2, {1.0f, -1.0f / 6, 1.0f / 120, -1.0f / 5040, 1.0f / 362880, -1.0f / 39916800,
                          1.0f / 6227020800.0f, -1.0f / 1307674368000.0f});
      sn = Mul(z, s);
      cs = Poly(z2, {1.0f, -1.0f / 2, 1.0f / 24, -1.0f / 720, 1.0f / 40320, -1.0f / 3628800, 1.0f / 479001600,
                     -1.0f / 87178291200.0f, 1.0f / 20922789888000.0f});
      return true;
    }
    for (auto& c : z) {
      Comps one{c};
      Src s = MakeSrc(one, 1);
      s.swz = {s.swz[0], s.swz[0], s.swz[0], s.swz[0]};
      int v = NewV();
      std::vector<Src> srcs{s};
      if (prof_.major == 2) {
        Src c1, c2;
        c1.file = c2.file = kLit;
        c1.index = PoolExact({-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f});
        c2.index = PoolExact({-0.020833334f, -0.12500000f, 1.0f, 0.50000000f});
        srcs.push_back(c1);
        srcs.push_back(c2);
      }
      Emit(OP_SINCOS, Dst{kVTemp, v, 3, false}, srcs);
      Comps r = VComps(v, 2);
      cs.push_back(r[0]);
      sn.push_back(r[1]);
    }
    return true;
  }

  // Constant arguments fold exactly; otherwise `run` builds the code.
  template <class F, class G>
  Comps Math(const Comps& x, F fold, G run) {
    if (AllImm(x)) {
      Comps r;
      for (auto& c : x) r.push_back(Imm(static_cast<float>(fold(static_cast<double>(c.lit)))));
      return r;
    }
    return run(x);
  }
  Comps Sqrt(const Comps& x) { return Rcp(Rsq(x)); }
  // |x|^y: vs_1_1 has no pow, only exp and log.
  Comps Pow(const Comps& x, const Comps& y) {
    if (prof_.major >= 2) return PerComp(OP_POW, x, &y);
    return PerComp(OP_EXP, Mul(PerComp(OP_LOG, x), y));
  }
  Comps Exp2(const Comps& x) { return PerComp(OP_EXP, x); }
  Comps Exp(const Comps& x) {
    Comps k{Imm(1.44269504f)};
    return Exp2(Mul(x, Bcast(k, x.size())));
  }
  Comps Const(float v, size_t n) { return Comps(n, Imm(v)); }
  Comps Floor(const Comps& x) { return Sub(x, Frac(x)); }
  // p(x) = c[0] + c[1] x + c[2] x^2 + ... by Horner's rule.
  Comps Poly(const Comps& x, std::initializer_list<float> c) {
    std::vector<float> k(c);
    Comps r = Const(k.back(), x.size());
    for (int i = static_cast<int>(k.size()) - 2; i >= 0; --i) r = Mad(r, x, Const(k[i], x.size()));
    return r;
  }
  // atan on [-1, 1] (error about 1e-5).
  Comps AtanUnit(const Comps& t) {
    Comps t2 = Mul(t, t);
    return Mul(t, Poly(t2, {0.9998660f, -0.3302995f, 0.1801410f, -0.0851330f, 0.0208351f}));
  }
  Comps Atan(const Comps& x) {
    size_t n = x.size();
    Comps ax = Abs(x);
    Comps big = Compare(">", ax, Const(1, n));
    Comps t = Mul(Min(ax, Const(1, n)), Rcp(Max(ax, Const(1, n))));
    Comps r = AtanUnit(t);
    r = Select(big, Sub(Const(1.57079633f, n), r), r);
    return Select(Compare("<", x, Const(0, n)), NegAll(r), r);
  }
  // atan2(y, x): the angle of (x, y), in (-pi, pi].
  Comps Atan2(const Comps& y, const Comps& x) {
    size_t n = std::max(x.size(), y.size());
    Comps xx = Bcast(x, n), yy = Bcast(y, n);
    Comps ax = Abs(xx), ay = Abs(yy);
    Comps mx = Max(ax, ay), mn = Min(ax, ay);
    Comps safe = Select(Compare("==", mx, Const(0, n)), Const(1, n), mx);
    Comps r = AtanUnit(Mul(mn, Rcp(safe)));
    r = Select(Compare(">", ay, ax), Sub(Const(1.57079633f, n), r), r);
    r = Select(Compare("<", xx, Const(0, n)), Sub(Const(3.14159265f, n), r), r);
    return Select(Compare("<", yy, Const(0, n)), NegAll(r), r);
  }
  // acos on [-1, 1]: sqrt(1 - |x|) p(|x|), mirrored for negative x (error about 7e-5).
  Comps Acos(const Comps& x) {
    size_t n = x.size();
    Comps ax = Abs(x);
    Comps r = Mul(Sqrt(Sub(Const(1, n), ax)), Poly(ax, {1.5707288f, -0.2121144f, 0.0742610f, -0.0187293f}));
    return Select(Compare("<", x, Const(0, n)), Sub(Const(3.14159265f, n), r), r);
  }
  Comps Determinant(const Comps& m, int n) {
    if (n == 1) return {m[0]};
    if (n == 2) {
      Comps a{m[0]}, d{m[3]}, b{m[1]}, c{m[2]};
      return Sub(Mul(a, d), Mul(b, c));
    }
    auto at = [&](int r, int c) { return m[r * n + c]; };
    // x*y - z*w, component by component.
    auto cross2 = [&](Comps x, Comps y, Comps z, Comps w) { return Sub(Mul(x, y), Mul(z, w)); };
    if (n == 3) {
      // row 0 . (row 1 x row 2)
      Comps cr = cross2({at(1, 1), at(1, 2), at(1, 0)}, {at(2, 2), at(2, 0), at(2, 1)}, {at(1, 2), at(1, 0), at(1, 1)},
                        {at(2, 1), at(2, 2), at(2, 0)});
      return Dot({at(0, 0), at(0, 1), at(0, 2)}, cr, 3);
    }
    if (n == 4) {
      // The 2x2 minors of the top two rows against those of the bottom two, with their signs
      // folded into the order of the bottom ones: (s0..s3) . (c5, -c4, c3, c2) + (s4, s5) . (-c1, c0).
      auto a = [&](int c) { return at(0, c); };
      auto b = [&](int c) { return at(1, c); };
      auto c = [&](int k) { return at(2, k); };
      auto d = [&](int k) { return at(3, k); };
      Comps s = cross2({a(0), a(0), a(0), a(1)}, {b(1), b(2), b(3), b(2)}, {b(0), b(0), b(0), b(1)}, {a(1), a(2), a(3), a(2)});
      Comps s2 = cross2({a(1), a(2)}, {b(3), b(3)}, {b(1), b(2)}, {a(3), a(3)});
      Comps t = cross2({c(2), d(1), c(1), c(0)}, {d(3), c(3), d(2), d(3)}, {d(2), c(1), d(1), d(0)}, {c(3), d(3), c(2), c(3)});
      Comps t2 = cross2({d(0), c(0)}, {c(2), d(1)}, {c(0), d(0)}, {d(2), c(1)});
      return Add(Dot(s, t, 4), Dot(s2, t2, 2));
    }
    Comps sum;
    for (int j = 0; j < n; ++j) {
      Comps minor;
      for (int i = 1; i < n; ++i)
        for (int k = 0; k < n; ++k)
          if (k != j) minor.push_back(m[i * n + k]);
      Comps term = Mul(Comps{m[j]}, Determinant(minor, n - 1));
      if (j & 1) term = NegAll(term);
      sum = j == 0 ? term : Add(sum, term);
    }
    return sum;
  }

  // ---- expressions ----
  bool Eval(const Expr& e, Value& out);
  bool EvalBinary(const std::string& op, Value a, Value b, const Loc& l, Value& out);
  bool Call(const Expr& e, Value& out);
  bool Intrinsic(const Expr& e, std::vector<Value>& a, Value& out, bool& found);
  bool Inline(const Function& f, const Expr& call, std::vector<Value>& args, Value& out);
  bool Texture(const std::string& name, std::vector<Value>& a, const Loc& l, Value& out);
  bool MulIntrinsic(const Value& a, const Value& b, const Loc& l, Value& out);

  // ---- statements ----
  bool Exec(const Stmt& s);
  bool ExecList(const std::vector<StmtP>& body, size_t from);
  Comps StopFlag(bool withContinue);
  void EmitFlow(int op, uint32_t ctrl, std::vector<Src> srcs);
  bool Iteration(const Stmt& s);
  bool DynamicLoop(const Stmt& s, bool skipFirstCondition);
  bool Loop(const Stmt& s);
  // After a function's body: a function with a result must have returned on every path.
  bool Returned(const Function& f) {
    if (f.ret.base == Base::Void || !f.body || AlwaysReturns(*f.body)) return true;
    return Err(f.loc, "'" + f.name + "': not all control paths return a value");
  }
  // Whether every way through `s` ends in a return (or discard); loops without a condition
  // count as returning, since only a break or return leaves them.
  static bool AlwaysReturns(const Stmt& s) {
    switch (s.kind) {
      case SK::Return:
      case SK::Discard:
        return true;
      case SK::Block:
        for (auto& b : s.body)
          if (AlwaysReturns(*b)) return true;
        return false;
      case SK::If:
        return s.otherwise && AlwaysReturns(*s.then) && AlwaysReturns(*s.otherwise);
      case SK::For:
      case SK::While:
      case SK::DoWhile:
        return !s.expr || (s.expr->kind == EK::Bool && s.expr->number != 0) ||
               (s.kind == SK::DoWhile && AlwaysReturns(*s.then));
      case SK::Switch: {
        bool def = false;
        for (auto& c : s.body) def |= !c->expr;
        if (!def || s.body.empty()) return false;
        for (auto& c : s.body) {
          bool ret = false, brk = false;
          for (auto& b : c->body) {
            if (AlwaysReturns(*b)) {
              ret = true;
              break;
            }
            if (b->kind == SK::Break) {
              brk = true;
              break;
            }
          }
          if (brk || (!ret && &c == &s.body.back())) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }
  bool Switch(const Stmt& s);
  bool hasFlow_ = false;
  int dynamicDepth_ = 0;
  // Runs `body` only where `cond` (0/1) is 1, selecting the results into the environment.
  template <class F>
  bool Predicated(const Comp& cond, bool negate, F body);
  bool Discard(const Comps* value, const Loc& l);

  std::vector<Frame> SnapshotEnv() const { return frames_; }

  // ---- entry ----
  bool BindInputs(const Type& t, const std::string& semantic, const Loc& l, Comps& out);
  bool BindInput(const std::string& semantic, const Type& t, const Loc& l, Comps& out);
  bool BindOutputs(const Type& t, const std::string& semantic, const Comps& c, const Loc& l);
  bool Finish(CompiledShader& out);

  const Module& m_;
  Profile prof_;
  Limits lim_;
  Diagnostics& diag_;
  Loc where_;
  std::vector<Ins> code_;
  int nextV_ = 0;
  int nextConst_ = 0;
  std::set<int> constUsed_;
  std::map<int, Binding> uniforms_;
  std::map<int, int> samplers_;  // global -> s#
  std::map<int, ObjDim> samplerDim_;
  std::map<int, ObjDim> samplerRegDim_;  // s# read -> how it is declared
  std::vector<Output> outputs_;
  struct Input {
    int file, index, usage, usageIndex;
  };
  std::vector<Input> inputs_;
  int nextInput_ = 0;
  int nextOutput_ = 0;
  int callDepth_ = 0;
  int totalIterations_ = 0;
};

// ---------------------------------------------------------------------------------------

bool Gen::Eval(const Expr& e, Value& out) {
  if (Failed()) return false;
  Loc saveWhere = where_;
  where_ = e.loc;
  struct Restore {
    Loc& w;
    Loc v;
    ~Restore() { w = v; }
  } restore{where_, saveWhere};
  out = Value();
  switch (e.kind) {
    case EK::Number:
      out.type = Scalar(e.isFloat ? Base::Float : Base::Int);
      if (e.isFloat) {
        out.c = {Imm(static_cast<float>(e.number))};
      } else {
        // Literals above INT_MAX are unsigned, as in C.
        out.type.isUnsigned = e.number > 2147483647.0;
        out.c = {ImmI(static_cast<long long>(e.number), out.type.isUnsigned)};
      }
      return true;
    case EK::Bool:
      out.type = Scalar(Base::Bool);
      out.c = {Imm(static_cast<float>(e.number))};
      return true;
    case EK::Name: {
      if (Var* v = Lookup(e.name)) {
        out.type = v->type;
        out.c = v->c;
        out.sampler = v->sampler;
        out.samplerElem = v->samplerElem;
        return true;
      }
      int g = m_.FindGlobal(e.name);
      if (g < 0) return Err(e.loc, "undeclared identifier '" + e.name + "'");
      return GlobalValue(g, e.loc, out);
    }
    case EK::Member: {
      Value b;
      if (!Eval(*e.args[0], b)) return false;
      std::vector<int> sel;
      Type t;
      if (!Member(b.type, e.name, e.loc, sel, t, false)) return false;
      out.type = t;
      for (int s : sel) out.c.push_back(b.c[s]);
      return true;
    }
    case EK::Index: {
      // The index first: the variable is read where the element is loaded.
      bool known;
      int k = 0;
      Comp at;
      if (!IndexOf(*e.args[1], known, k, at)) return false;
      Value b;
      if (!Eval(*e.args[0], b)) return false;
      if (b.sampler >= 0) {
        // An element of an array of samplers: its register is known only for a constant index.
        if (!b.type.arraySize) return Err(e.loc, "'" + b.type.Name() + "' cannot be indexed");
        if (!known)
          return Err(e.loc, "an array of samplers can only be indexed by a value known at compile time (" +
                                ProfileName() + " cannot index samplers at run time)");
        if (k < 0 || k >= b.type.arraySize) return Err(e.loc, "array index " + std::to_string(k) + " out of bounds");
        out = b;
        out.type = b.type.Element();
        out.samplerElem = b.samplerElem + k * SamplerCount(out.type);
        return true;
      }
      std::vector<int> sel;
      Type t;
      if (known) {
        if (!IndexSel(b.type, k, e.loc, sel, t)) return false;
        out.type = t;
        for (int s : sel) out.c.push_back(b.c[s]);
        return true;
      }
      // At run time: the element whose number the index equals (the first when none does).
      if (!b.type.IsNumeric() && b.type.base != Base::Struct)
        return Err(e.loc, "'" + b.type.Name() + "' can only be indexed by a constant");
      int n = Elements(b.type);
      if (n == 0) return Err(e.loc, "'" + b.type.Name() + "' cannot be indexed");
      for (int q = 0; q < n; ++q) {
        sel.clear();
        if (!IndexSel(b.type, q, e.loc, sel, t)) return false;
        Comps x;
        for (int s : sel) x.push_back(b.c[s]);
        out.c = q == 0 ? x : Select(Compare("==", Comps{at}, Comps{Imm(static_cast<float>(q))}), x, out.c);
      }
      out.type = t;
      return true;
    }
    case EK::Call:
      return Call(e, out);
    case EK::Construct: {
      const Type& t = e.type;
      if (!t.IsNumeric()) return Err(e.loc, "cannot construct '" + t.Name() + "'");
      Comps flat;
      for (auto& a : e.args) {
        Value v;
        if (!Eval(*a, v)) return false;
        if (!v.type.IsNumeric()) return Err(a->loc, "constructor arguments must be numeric");
        flat.insert(flat.end(), v.c.begin(), v.c.end());
      }
      if (flat.size() == 1 && t.Comps() > 1) flat = Bcast(flat, t.Comps());
      if (static_cast<int>(flat.size()) != t.Comps())
        return Err(e.loc, "'" + t.Name() + "' constructor needs " + std::to_string(t.Comps()) + " values, not " +
                              std::to_string(flat.size()));
      out.type = t;
      out.c = flat;
      return true;
    }
    case EK::Cast: {
      if (!Eval(*e.args[0], out)) return false;
      Value v = out;
      if (v.type.IsNumeric() && e.type.IsNumeric() && !e.type.arraySize && !v.type.arraySize &&
          v.type.Comps() > e.type.Comps() && !(v.type.isMatrix && e.type.isMatrix)) {
        v.c.resize(e.type.Comps());
        v.type = e.type;
        out = v;
        return true;
      }
      return Convert(out, e.type, e.loc, true);
    }
    case EK::Unary: {
      Value v;
      if (!Eval(*e.args[0], v)) return false;
      if (!v.type.IsNumeric()) return Err(e.loc, "operator '" + e.name + "' cannot be applied to '" + v.type.Name() + "'");
      if (e.name == "+") {
        out = v;
        return true;
      }
      if (e.name == "-") {
        out = v;
        if (out.type.base == Base::Bool) out.type.base = Base::Int;
        out.c = NegAll(v.c);
        return true;
      }
      if (e.name == "!") {
        Comps b = ToBool(v), one{Imm(1)};
        Comps nb = NegAll(b);
        out.type = WithBase(v.type, Base::Bool);
        out.c = Add(nb, Bcast(one, nb.size()));
        return true;
      }
      if (e.name == "~") return Err(e.loc, "bitwise operations ('~') are not supported in shader models 2 and 3");
      return Err(e.loc, "operator '" + e.name + "' is not supported");
    }
    case EK::Binary: {
      if (e.name == ",") {
        Value ignored;
        if (!Eval(*e.args[0], ignored)) return false;
        return Eval(*e.args[1], out);
      }
      Value a, b;
      if (!Eval(*e.args[0], a) || !Eval(*e.args[1], b)) return false;
      return EvalBinary(e.name, a, b, e.loc, out);
    }
    case EK::Ternary: {
      Value c, a, b;
      if (!Eval(*e.args[0], c)) return false;
      if (!c.type.IsNumeric() || c.type.arraySize)
        return Err(e.args[0]->loc, "the condition of '?:' cannot be '" + c.type.Name() + "'");
      Comps cb = ToBool(c);
      if (!Eval(*e.args[1], a) || !Eval(*e.args[2], b)) return false;
      if (!a.type.IsNumeric() || !b.type.IsNumeric()) {
        if (a.type.base == b.type.base && a.type.def == b.type.def && cb.size() == 1 && cb[0].file == kImm) {
          out = cb[0].lit != 0 ? a : b;
          return true;
        }
        return Err(e.loc, "the ternary operator needs numeric operands");
      }
      // Result type as for arithmetic; vectors or matrices of two shapes do not mix here.
      if (a.type.Comps() != 1 && b.type.Comps() != 1 &&
          (a.type.Comps() != b.type.Comps() || a.type.isMatrix != b.type.isMatrix || a.type.rows != b.type.rows))
        return Err(e.loc, "the operands of '?:' have different shapes ('" + a.type.Name() + "' and '" + b.type.Name() + "')");
      Value ta = a, tb = b;
      Type rt = a.type.Comps() >= b.type.Comps() ? a.type : b.type;
      if (a.type.Comps() != b.type.Comps() && a.type.Comps() != 1 && b.type.Comps() != 1) {
        rt = a.type.Comps() < b.type.Comps() ? a.type : b.type;
      }
      rt.base = Promote(a.type.base, b.type.base);
      rt.rowMajor = false;
      if (rt.Comps() == 1 && cb.size() > 1 && !c.type.isMatrix) rt = Vec(rt.base, static_cast<int>(cb.size()));
      if (!Convert(ta, rt, e.loc) || !Convert(tb, rt, e.loc)) return false;
      if (cb.size() != 1 && static_cast<int>(cb.size()) != rt.Comps())
        return Err(e.loc, "condition of '?:' must be a scalar or match the operands");
      out.type = rt;
      out.c = Select(cb, ta.c, tb.c);
      return true;
    }
    case EK::Assign: {
      LRef r;
      if (!LValue(*e.args[0], r)) return false;
      Value v;
      if (!Eval(*e.args[1], v)) return false;
      if (e.name != "=") {
        Value cur;
        cur.type = r.type;
        cur.c = Load(r);
        if (!EvalBinary(e.name.substr(0, 1), cur, v, e.loc, v)) return false;
      }
      if (!Convert(v, r.type, e.loc)) return false;
      Store(r, v);
      out = v;
      return true;
    }
    case EK::IncDec: {
      LRef r;
      if (!LValue(*e.args[0], r)) return false;
      Value cur;
      cur.type = r.type;
      cur.c = Load(r);
      if (!cur.type.IsNumeric()) return Err(e.loc, "operator '" + e.name + "' needs a numeric operand");
      Value one;
      one.type = Scalar(Base::Int);
      one.c = {Imm(1)};
      Value nv;
      if (!EvalBinary(e.name == "++" ? "+" : "-", cur, one, e.loc, nv)) return false;
      if (!Convert(nv, r.type, e.loc)) return false;
      Store(r, nv);
      out = e.prefix ? nv : cur;
      return true;
    }
    case EK::InitList:
      return Err(e.loc, "initializer lists are only allowed in declarations");
  }
  return Err(e.loc, "unsupported expression");
}

bool Gen::EvalBinary(const std::string& op, Value a, Value b, const Loc& l, Value& out) {
  if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>")
    return Err(l, "bitwise operations ('" + op + "') are not supported in shader models 2 and 3");
  if (!a.type.IsNumeric() || !b.type.IsNumeric() || a.type.arraySize || b.type.arraySize)
    return Err(l, "operator '" + op + "' cannot be applied to '" + a.type.Name() + "' and '" + b.type.Name() + "'");
  // Result shape: scalars broadcast; otherwise the smaller shape wins (HLSL truncates).
  Type rt;
  if (a.type.Comps() == 1) rt = b.type;
  else if (b.type.Comps() == 1) rt = a.type;
  else if (a.type.isMatrix != b.type.isMatrix)
    return Err(l, "operator '" + op + "' cannot be applied to '" + a.type.Name() + "' and '" + b.type.Name() + "'");
  else if (a.type.isMatrix) {
    rt = a.type;
    rt.rows = std::min(a.type.rows, b.type.rows);
    rt.cols = std::min(a.type.cols, b.type.cols);
  } else {
    rt = a.type.cols <= b.type.cols ? a.type : b.type;
  }
  rt.base = Promote(a.type.base, b.type.base);
  rt.isUnsigned = rt.base == Base::Int && ((a.type.base == Base::Int && a.type.isUnsigned) ||
                                           (b.type.base == Base::Int && b.type.isUnsigned));
  rt.rowMajor = false;
  bool logical = op == "&&" || op == "||";
  bool compare = op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=";
  Type ct = rt;
  if (logical) ct.base = Base::Bool;
  if (!Convert(a, ct, l) || !Convert(b, ct, l)) return false;
  out.type = rt;
  if (compare || logical) out.type.base = Base::Bool;
  bool integer = rt.base == Base::Int && !compare && !logical;
  if (integer && AllImm(a.c) && AllImm(b.c) && (op == "+" || op == "-" || op == "*" || op == "/" || op == "%")) {
    // Constant integer arithmetic wraps at 32 bits.
    int w = Wid(a.c, b.c);
    Comps ca = Bcast(a.c, w), cb = Bcast(b.c, w);
    out.c.clear();
    bool u = rt.isUnsigned;
    for (int k = 0; k < w; ++k) {
      long long x = IntOf(ca[k]), y = IntOf(cb[k]);
      unsigned long long ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      long long r = 0;
      if (op == "+") r = x + y;
      else if (op == "-") r = x - y;
      else if (op == "*") r = static_cast<long long>(ux * uy);
      else {
        if (y == 0) return Err(l, "division by zero");
        if (u) r = static_cast<long long>(op == "/" ? ux / uy : ux % uy);
        else {
          long long sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
          r = op == "/" ? sx / sy : sx % sy;
        }
      }
      out.c.push_back(ImmI(r, u));
    }
    return true;
  }
  if (op == "+") out.c = Add(a.c, b.c);
  else if (op == "-") out.c = Sub(a.c, b.c);
  else if (op == "*") out.c = Mul(a.c, b.c);
  else if (op == "/") {
    if (integer) {
      out.c = IntDivide(a.c, b.c);
    } else {
      Comps r = Rcp(b.c);
      out.c = Mul(a.c, r);
    }
  } else if (op == "%" && integer) {
    Comps q = IntDivide(a.c, b.c);
    out.c = Sub(Bcast(a.c, q.size()), Mul(q, b.c));
  } else if (op == "%") {
    Comps q = Mul(a.c, Rcp(b.c));
    Comps aq = Abs(q);
    Comps f = Frac(aq);
    Comps z{Imm(0)};
    Comps pos = Compare(">=", q, z);
    Comps nf = NegAll(f);
    Comps sf = Select(pos, f, nf);
    out.c = Mul(sf, b.c);
  } else if (compare) {
    out.c = Compare(op, a.c, b.c);
  } else if (op == "&&") {
    out.c = Mul(a.c, b.c);
  } else if (op == "||") {
    out.c = Max(a.c, b.c);
  } else {
    return Err(l, "operator '" + op + "' is not supported");
  }
  return true;
}

bool Gen::Call(const Expr& e, Value& out) {
  std::vector<Value> args;
  // User functions first: they may overload intrinsic names.
  std::vector<const Function*> candidates;
  for (auto& f : m_.functions)
    if (f->name == e.name && f->body && f->params.size() >= e.args.size()) {
      size_t required = 0;
      for (auto& p : f->params) required += p.def ? 0 : 1;
      if (e.args.size() >= required) candidates.push_back(f.get());
    }
  const Function* user = nullptr;
  if (!candidates.empty()) {
    // Overloads: the one whose parameters need the cheapest conversions of the arguments.
    std::vector<Frame> saveFrames = frames_;
    Scope saveStatics = statics_;
    std::vector<Type> types;
    for (auto& a : e.args) {
      Value v;
      if (!Eval(*a, v)) return false;
      types.push_back(v.sampler >= 0 && v.type.base != Base::Sampler ? m_.globals[v.sampler].type : v.type);
    }
    frames_ = saveFrames;
    statics_ = saveStatics;
    int best = -1;
    bool tie = false;
    for (const Function* f : candidates) {
      int cost = 0;
      for (size_t i = 0; i < types.size() && cost >= 0; ++i) {
        int c = ConversionCost(types[i], f->params[i].type);
        cost = c < 0 ? -1 : cost + c;
      }
      if (cost < 0) continue;
      if (best < 0 || cost < best) {
        best = cost;
        user = f;
        tie = false;
      } else if (cost == best) {
        tie = true;
      }
    }
    if (user && tie) return Err(e.loc, "ambiguous call to '" + e.name + "'");
    if (!user && !IsIntrinsicName(e.name)) {
      std::string shown;
      for (auto& t : types) shown += (shown.empty() ? "" : ", ") + t.Name();
      return Err(e.loc, "no overload of '" + e.name + "' takes (" + shown + ")");
    }
  }
  if (user) return Inline(*user, e, args, out);
  if (e.name == "sincos" || e.name == "modf" || e.name == "frexp") return OutIntrinsic(e, out);
  for (auto& a : e.args) {
    Value v;
    if (!Eval(*a, v)) return false;
    args.push_back(v);
  }
  bool found = false;
  if (!Intrinsic(e, args, out, found)) return false;
  if (!found) {
    for (auto& f : m_.functions)
      if (f->name == e.name)
        return Err(e.loc, f->body ? "no overload of '" + e.name + "' takes " + std::to_string(e.args.size()) + " arguments"
                                  : "function '" + e.name + "' is declared but not defined");
    if (LaterModelIntrinsic(e.name))
      return Err(e.loc, "'" + e.name + "' needs shader model 4 or later; it is not available in " + ProfileName());
    return Err(e.loc, "undeclared identifier '" + e.name + "'");
  }
  return true;
}

// Intrinsics of later shader models, named as such when a program calls one.
bool Gen::LaterModelIntrinsic(const std::string& n) {
  static const std::set<std::string> kNames = {
      "abort", "AllMemoryBarrier", "AllMemoryBarrierWithGroupSync", "asdouble", "CheckAccessFullyMapped", "countbits",
      "ddx_coarse", "ddx_fine", "ddy_coarse", "ddy_fine", "DeviceMemoryBarrier", "DeviceMemoryBarrierWithGroupSync",
      "errorf", "EvaluateAttributeAtCentroid", "EvaluateAttributeAtSample", "EvaluateAttributeSnapped", "f16tof32",
      "f32tof16", "firstbithigh", "firstbitlow", "fma", "GetRenderTargetSampleCount", "GetRenderTargetSamplePosition",
      "GroupMemoryBarrier", "GroupMemoryBarrierWithGroupSync", "InterlockedAdd", "InterlockedAnd",
      "InterlockedCompareExchange", "InterlockedCompareStore", "InterlockedExchange", "InterlockedMax", "InterlockedMin",
      "InterlockedOr", "InterlockedXor", "msad4", "printf", "Process2DQuadTessFactorsAvg", "Process2DQuadTessFactorsMax",
      "Process2DQuadTessFactorsMin", "ProcessIsolineTessFactors", "ProcessQuadTessFactorsAvg", "ProcessQuadTessFactorsMax",
      "ProcessQuadTessFactorsMin", "ProcessTriTessFactorsAvg", "ProcessTriTessFactorsMax", "ProcessTriTessFactorsMin",
      "reversebits"};
  return kNames.count(n) > 0;
}

bool Gen::Inline(const Function& f, const Expr& call, std::vector<Value>&, Value& out) {
  if (++callDepth_ > 32) return Err(call.loc, "recursive call to '" + f.name + "'");
  Frame fr;
  fr.fn = &f;
  fr.scopes.emplace_back();
  std::vector<LRef> outs(f.params.size());
  for (size_t i = 0; i < f.params.size(); ++i) {
    const Param& p = f.params[i];
    Var v;
    v.type = p.type;
    if (i < call.args.size()) {
      if (p.out) {
        if (!LValue(*call.args[i], outs[i])) return false;
        if (outs[i].type.Comps() != p.type.Comps() && !(outs[i].type.IsNumeric() && p.type.IsNumeric()))
          return Err(call.args[i]->loc, "cannot convert out argument");
      }
      if (p.in) {
        Value a;
        if (p.out) {
          // inout: the argument is evaluated once, as the place it is written back to.
          a.type = outs[i].type;
          a.c = Load(outs[i]);
        } else if (!Eval(*call.args[i], a)) {
          return false;
        }
        if (p.type.base == Base::Sampler) {
          if (a.sampler < 0) return Err(call.args[i]->loc, "argument " + std::to_string(i + 1) + " must be a sampler");
          if (!a.type.SameArray(p.type))
            return Err(call.args[i]->loc,
                       "cannot implicitly convert from '" + a.type.Name() + "' to '" + p.type.Name() + "'");
          v.sampler = a.sampler;
          v.samplerElem = a.samplerElem;
        } else {
          if (!Convert(a, p.type, call.args[i]->loc)) return false;
          v.c = a.c;
        }
      } else {
        v.c.assign(p.type.Comps(), Imm(0));
      }
    } else {
      Value a;
      if (!EvalInit(*p.def, p.type, a)) return false;
      v.c = a.c;
    }
    v.isConst = p.isConst;
    fr.scopes.back()[p.name] = v;
  }
  Var ret;
  ret.type = f.ret;
  ret.c.assign(f.ret.Comps(), Imm(0));
  fr.scopes.back()["@ret"] = ret;
  Var done;
  done.type = Scalar(Base::Bool);
  done.c = {Imm(0)};
  fr.scopes.back()["@done"] = done;
  frames_.push_back(std::move(fr));
  bool ok = Exec(*f.body) && Returned(f);
  Frame done_ = std::move(frames_.back());
  frames_.pop_back();
  --callDepth_;
  if (!ok) return false;
  for (size_t i = 0; i < f.params.size() && i < call.args.size(); ++i) {
    if (!f.params[i].out) continue;
    Value v;
    v.type = f.params[i].type;
    v.c = done_.scopes[0][f.params[i].name].c;
    LRef& r = outs[i];
    if (!Convert(v, r.type, call.args[i]->loc)) return false;
    Store(r, v);
  }
  out.type = f.ret;
  out.c = done_.scopes[0]["@ret"].c;
  return true;
}

bool Gen::MulIntrinsic(const Value& a, const Value& b, const Loc& l, Value& out) {
  const Type &ta = a.type, &tb = b.type;
  if (!ta.IsNumeric() || !tb.IsNumeric() || ta.arraySize || tb.arraySize) return Err(l, "mul needs numeric arguments");
  Base base = Promote(ta.base, tb.base);
  if (ta.Comps() == 1 || tb.Comps() == 1) {
    out.type = ta.Comps() == 1 ? tb : ta;
    out.type.base = base;
    out.type.rowMajor = false;
    out.c = Mul(a.c, b.c);
    return true;
  }
  auto colOf = [](const Value& m, int j, int n) {
    Comps c;
    for (int i = 0; i < n; ++i) c.push_back(m.c[i * m.type.cols + j]);
    return c;
  };
  auto rowOf = [](const Value& m, int i, int n) {
    Comps c;
    for (int j = 0; j < n; ++j) c.push_back(m.c[i * m.type.cols + j]);
    return c;
  };
  auto oneReg = [](const Comps& c) {
    for (auto& x : c)
      if (x.file == kImm || x.file != c[0].file || x.index != c[0].index || x.neg) return false;
    return true;
  };
  // v (n) times M (R x C): result C.
  auto vecMat = [&](const Comps& v, const Value& m, Comps& res) {
    int n = std::min<int>(static_cast<int>(v.size()), m.type.rows);
    int C = m.type.cols;
    if (oneReg(colOf(m, 0, n)) || n > 2 || !oneReg(rowOf(m, 0, C))) {
      int into = n >= 3 ? NewV() : -1;
      for (int j = 0; j < C; ++j) {
        Comps col = colOf(m, j, n);
        Comps d = Dot(v, col, n, into, j);
        res.push_back(d[0]);
      }
    } else {
      Comps acc;
      for (int i = 0; i < n; ++i) {
        Comps vi{v[i]}, row = rowOf(m, i, C);
        acc = i == 0 ? Mul(row, vi) : Mad(row, vi, acc);
      }
      res = acc;
    }
  };
  Comps res;
  if (!ta.isMatrix && !tb.isMatrix) {
    int n = std::min(ta.cols, tb.cols);
    out.type = Scalar(base);
    out.c = Dot(a.c, b.c, n);
    return true;
  }
  // A vector longer than the matrix's inner size is truncated, a matrix larger than the
  // vector's loses its last rows (or columns), each with the usual warning.
  auto inner = [&](int vecLen, int matLen) {
    if (vecLen > matLen) Warn(l, "implicit truncation of vector type");
    else if (vecLen < matLen) Warn(l, "implicit truncation of matrix type");
  };
  if (!ta.isMatrix) {
    inner(ta.cols, tb.rows);
    vecMat(a.c, b, res);
    out.type = Vec(base, tb.cols);
  } else if (!tb.isMatrix) {
    inner(tb.cols, ta.cols);
    // M (R x C) times v (n): result R, as the sum of v[j] times column j.
    int n = std::min(tb.cols, ta.cols), R = ta.rows;
    if (oneReg(colOf(a, 0, R)) || !oneReg(rowOf(a, 0, n))) {
      Comps acc;
      for (int j = 0; j < n; ++j) {
        Comps vj{b.c[j]}, col = colOf(a, j, R);
        acc = j == 0 ? Mul(col, vj) : Mad(col, vj, acc);
      }
      res = acc;
    } else {
      int into = n >= 3 ? NewV() : -1;
      for (int i = 0; i < R; ++i) {
        Comps row = rowOf(a, i, n);
        res.push_back(Dot(row, b.c, n, into, i)[0]);
      }
    }
    out.type = Vec(base, R);
  } else {
    if (ta.cols != tb.rows) return Err(l, "mul: '" + ta.Name() + "' and '" + tb.Name() + "' do not match");
    for (int i = 0; i < ta.rows; ++i) {
      Comps row = rowOf(a, i, ta.cols), r;
      vecMat(row, b, r);
      res.insert(res.end(), r.begin(), r.end());
    }
    out.type = tb;
    out.type.rows = ta.rows;
    out.type.base = base;
    out.type.rowMajor = false;
  }
  if (out.type.cols == 1 && !out.type.isMatrix) out.type = Scalar(base);
  out.c = res;
  return true;
}

bool Gen::Texture(const std::string& name, std::vector<Value>& a, const Loc& l, Value& out) {
  // tex{1D,2D,3D,CUBE}{,proj,bias,lod,grad}; tex*D(s, t, ddx, ddy) is grad.
  std::string rest = name.substr(3);
  ObjDim d;
  int dims;
  if (rest.compare(0, 4, "CUBE") == 0) d = ObjDim::Cube, dims = 3, rest = rest.substr(4);
  else if (rest.compare(0, 2, "1D") == 0) d = ObjDim::D1, dims = 1, rest = rest.substr(2);
  else if (rest.compare(0, 2, "2D") == 0) d = ObjDim::D2, dims = 2, rest = rest.substr(2);
  else d = ObjDim::D3, dims = 3, rest = rest.substr(2);
  bool lod = rest == "lod", proj = rest == "proj", bias = rest == "bias", grad = rest == "grad";
  if (rest.empty() && a.size() == 4) grad = true;
  size_t args = grad ? 4 : 2;
  if (a.size() != args) return Err(l, "'" + name + "' takes " + std::to_string(args) + " arguments");
  if (a[0].sampler < 0) return Err(l, name + " needs a sampler as its first argument");
  if (a[0].type.arraySize) return Err(l, name + " needs one sampler, not an array of them");
  int g = a[0].sampler;
  std::string lodName = name.substr(0, name.size() - rest.size()) + "lod";
  if (!IsPS() && !lod)
    return Err(l, name + " cannot be used in a vertex shader; use " + lodName +
                      (prof_.major < 3 ? " (vs_3_0 and later)" : ""));
  if (lod && prof_.major < 3) return Err(l, name + " needs a shader model 3 profile");
  if (!IsPS() && prof_.major < 3) return Err(l, name + " needs a shader model 3 profile");
  if (grad && prof_.major < 3) return Err(l, name + " (gradients) is not available in " + ProfileName());
  int width = (lod || proj || bias) ? 4 : dims;
  for (size_t i = 1; i < a.size(); ++i) {
    int need = i == 1 ? width : dims;
    if (!a[i].type.IsNumeric() || a[i].type.isMatrix || a[i].type.arraySize ||
        (a[i].type.Comps() != 1 && a[i].type.Comps() < need))
      return Err(l, name + " needs a float" + (need > 1 ? std::to_string(need) : std::string()) + " " +
                        (i == 1 ? "coordinate" : "gradient") + ", not '" + a[i].type.Name() + "'");
    if (a[i].type.Comps() > need) Warn(l, "implicit truncation of vector type");
  }
  const VarDecl& decl = m_.globals[g];
  ObjDim have = decl.type.dim;
  if (have != ObjDim::Any && have != d && !(have == ObjDim::D1 && d == ObjDim::D2) &&
      !(have == ObjDim::D2 && d == ObjDim::D1))
    return Err(l, name + " cannot read '" + decl.name + "'");
  if (d == ObjDim::D1) d = ObjDim::D2;  // a 1D texture is a 2D one of one row
  auto it = samplers_.find(g);
  if (it == samplers_.end()) {
    // An array of samplers takes a run of registers, one per element, from its first.
    int count = SamplerCount(decl.type);
    int s = 0;
    if (RegisterOf(decl, 's') >= 0) {
      s = RegisterOf(decl, 's');
    } else if (preSampler_.count(g)) {
      s = preSampler_[g];
    } else {
      for (;;) {
        bool taken = false;
        for (int r = s; r < s + count && !taken; ++r) {
          taken = reservedSamplers_.count(r) > 0;
          for (auto& [og, os] : samplers_) taken |= r >= os && r < os + SamplerCount(m_.globals[og].type);
        }
        if (!taken) break;
        ++s;
      }
    }
    int maxS = IsPS() ? 16 : 4;
    if (s + count > maxS) return Err(l, "too many samplers for " + ProfileName());
    it = samplers_.emplace(g, s).first;
    samplerDim_[g] = d;
    uniforms_.emplace(-1 - g, Binding{g, 3, s, count});
  }
  int reg = it->second + a[0].samplerElem;
  samplerRegDim_.emplace(reg, d);
  auto part = [&](const Value& v, int n) {
    Comps c = Fit(v.c, n);
    // A 1D coordinate reads the texture's only row; ps_2_0 wants the coordinate unswizzled.
    if (n == 1) c.push_back(Imm(0));
    return c;
  };
  int cw = width == 1 ? 2 : width;
  Comps coord = part(a[1], width);
  Src cs = MakeSrc(coord, cw, IsPS() && prof_.major == 2);
  Src ss;
  ss.file = D3DSPR_SAMPLER;
  ss.index = reg;
  std::vector<Src> srcs{cs, ss};
  if (grad) {
    int gw = dims == 1 ? 2 : dims;
    srcs.push_back(MakeSrc(part(a[2], dims), gw));
    srcs.push_back(MakeSrc(part(a[3], dims), gw));
  }
  int v = NewV();
  Ins& i = Emit(lod ? OP_TEXLDL : grad ? OP_TEXLDD : OP_TEX, Dst{kVTemp, v, 0xF, false}, srcs);
  if (proj) i.ctrl = 1u << 16;
  if (bias) i.ctrl = 2u << 16;
  out.type = Vec(Base::Float, 4);
  out.c = VComps(v, 4);
  return true;
}

// Intrinsics with out parameters: sincos(x, out s, out c), modf(x, out i), frexp(x, out e).
bool Gen::OutIntrinsic(const Expr& e, Value& out) {
  const std::string& n = e.name;
  size_t want = n == "sincos" ? 3 : 2;
  if (e.args.size() != want) return Err(e.loc, "'" + n + "' takes " + std::to_string(want) + " arguments");
  Value x;
  if (!Eval(*e.args[0], x)) return false;
  if (!x.type.IsNumeric() || x.type.arraySize) return Err(e.args[0]->loc, "'" + n + "' needs a numeric argument");
  Type t = WithBase(x.type, Base::Float);
  t.rowMajor = false;
  if (!Convert(x, t, e.loc)) return false;
  std::vector<LRef> outs(want - 1);
  for (size_t i = 1; i < want; ++i)
    if (!LValue(*e.args[i], outs[i - 1])) return false;
  auto store = [&](LRef& r, const Comps& c, const Loc& l) {
    Value v;
    v.type = t;
    v.c = c;
    if (!Convert(v, r.type, l)) return false;
    Store(r, v);
    return true;
  };
  const Comps& c = x.c;
  if (n == "sincos") {
    Comps sn, cs;
    if (!SinCos(c, sn, cs)) return false;
    if (!store(outs[0], sn, e.args[1]->loc) || !store(outs[1], cs, e.args[2]->loc)) return false;
    out.type = Scalar(Base::Void);
    return true;
  }
  if (n == "modf") {
    // The whole part toward zero, and what is left with the sign of x.
    Comps ip = Trunc(c, false);
    if (!store(outs[0], ip, e.args[1]->loc)) return false;
    out.type = t;
    out.c = Sub(c, ip);
    return true;
  }
  // frexp: x = m * 2^e with |m| in [0.5, 1); 0 gives 0 and 0.
  Comps ax = Abs(c);
  Comps z = Const(0, c.size());
  Comps zero = Compare("==", ax, z);
  Comps safe = Select(zero, Const(1, c.size()), ax);
  Comps ex = Add(Floor(Math(safe, [](double v) { return std::log2(v); }, [&](const Comps& y) { return PerComp(OP_LOG, y); })),
                 Const(1, c.size()));
  ex = Select(zero, z, ex);
  Comps m = Mul(c, Math(NegAll(ex), [](double v) { return std::exp2(v); }, [&](const Comps& y) { return Exp2(y); }));
  if (!store(outs[0], ex, e.args[1]->loc)) return false;
  out.type = t;
  out.c = m;
  return true;
}

bool Gen::IsIntrinsicName(const std::string& n) {
  static const std::set<std::string> kNames = {
      "abs", "acos", "all", "any", "asfloat", "asin", "asint", "asuint", "atan", "atan2", "ceil", "clamp", "clip", "cos", "cosh", "cross", "D3DCOLORtoUBYTE4",
      "ddx", "ddy", "degrees", "determinant", "distance", "dot", "dst", "exp", "exp2", "faceforward", "floor", "fmod", "frac",
      "frexp", "fwidth", "isfinite", "isinf", "isnan", "ldexp", "length", "lerp", "lit", "log", "log10", "log2", "mad", "max",
      "min", "modf", "mul", "noise", "normalize", "pow", "radians", "rcp", "reflect", "refract", "round", "rsqrt", "saturate",
      "sign", "sin", "sincos", "sinh", "smoothstep", "sqrt", "step", "tan", "tanh", "tex1D", "tex1Dbias", "tex1Dgrad",
      "tex1Dlod", "tex1Dproj", "tex2D", "tex2Dbias", "tex2Dgrad", "tex2Dlod", "tex2Dproj", "tex3D", "tex3Dbias",
      "tex3Dgrad", "tex3Dlod", "tex3Dproj", "texCUBE", "texCUBEbias", "texCUBEgrad", "texCUBElod", "texCUBEproj",
      "transpose", "trunc"};
  return kNames.count(n) > 0;
}

bool Gen::Intrinsic(const Expr& e, std::vector<Value>& a, Value& out, bool& found) {
  const std::string& n = e.name;
  const Loc& l = e.loc;
  found = true;
  auto need = [&](size_t k) {
    if (a.size() != k) return Err(l, "'" + n + "' takes " + std::to_string(k) + " argument" + (k == 1 ? "" : "s"));
    for (auto& v : a)
      if (!v.type.IsNumeric() || v.type.arraySize) return Err(l, "'" + n + "' needs numeric arguments");
    return true;
  };
  // Component-wise functions: arguments take the common shape, as for arithmetic.
  auto unify = [&](Type& t) {
    t = a[0].type;
    for (auto& v : a)
      if (v.type.Comps() > 1 && (t.Comps() == 1 || v.type.Comps() < t.Comps())) t = v.type;
    Base b = Base::Bool;
    for (auto& v : a) b = Promote(b, v.type.base);
    t.base = b == Base::Bool ? Base::Float : b;
    t.rowMajor = false;
    for (auto& v : a)
      if (!Convert(v, t, l)) return false;
    return true;
  };
  if (n.compare(0, 3, "tex") == 0 && IsIntrinsicName(n)) return Texture(n, a, l, out);
  if (n == "mul") return need(2) && MulIntrinsic(a[0], a[1], l, out);
  if (n == "dot") {
    if (!need(2)) return false;
    if (a[0].type.isMatrix || a[1].type.isMatrix) return Err(l, "dot needs vectors");
    // The wider operand is truncated to the narrower; a scalar is broadcast.
    int k = std::min(a[0].type.cols, a[1].type.cols);
    if (a[0].type.cols == 1) k = a[1].type.cols;
    if (a[1].type.cols == 1) k = a[0].type.cols;
    Comps x = Fit(a[0].c, k), y = Fit(a[1].c, k);
    out.type = Scalar(Promote(a[0].type.base, a[1].type.base));
    out.c = Dot(x, y, k);
    return true;
  }
  if (n == "cross") {
    if (!need(2)) return false;
    Type t = Vec(Base::Float, 3);
    if (!Convert(a[0], t, l) || !Convert(a[1], t, l)) return false;
    const Comps &x = a[0].c, &y = a[1].c;
    Comps x1{x[1], x[2], x[0]}, y1{y[2], y[0], y[1]}, x2{Neg(x[2]), Neg(x[0]), Neg(x[1])}, y2{y[1], y[2], y[0]};
    Comps t1 = Mul(x1, y1);
    out.type = t;
    out.c = Mad(x2, y2, t1);
    return true;
  }
  if (n == "normalize" || n == "length") {
    if (!need(1)) return false;
    if (a[0].type.isMatrix) return Err(l, n + " needs a vector");
    int k = a[0].type.cols;
    Comps d = Dot(a[0].c, a[0].c, k);
    Comps r = Rsq(d);
    if (n == "length") {
      out.type = Scalar(Base::Float);
      out.c = Rcp(r);
    } else {
      out.type = WithBase(a[0].type, Base::Float);
      out.c = Mul(a[0].c, r);
    }
    return true;
  }
  if (n == "distance") {
    if (!need(2)) return false;
    Type t;
    if (!unify(t)) return false;
    Comps d = Sub(a[0].c, a[1].c);
    Comps dd = Dot(d, d, t.cols);
    out.type = Scalar(Base::Float);
    out.c = Rcp(Rsq(dd));
    return true;
  }
  if (n == "reflect") {
    if (!need(2)) return false;
    Type t;
    if (!unify(t)) return false;
    Comps d = Dot(a[1].c, a[0].c, t.cols);
    Comps two{Imm(-2)};
    Comps m2 = Mul(d, two);
    out.type = t;
    out.c = Mad(Bcast(m2, a[1].c.size()), a[1].c, a[0].c);
    return true;
  }
  struct Unary {
    const char* name;
    int kind;
  };
  static const Unary kUnary[] = {{"saturate", 0}, {"abs", 1},   {"floor", 2}, {"ceil", 3},  {"frac", 4}, {"exp", 5},
                                 {"exp2", 6},     {"log", 7},   {"log2", 8},  {"sqrt", 9},  {"rsqrt", 10},
                                 {"sin", 11},     {"cos", 12},  {"sign", 13}, {"rcp", 14},  {"degrees", 15},
                                 {"radians", 16}, {"log10", 17}, {"round", 18}, {"trunc", 19}};
  for (auto& u : kUnary) {
    if (n != u.name) continue;
    if (!need(1)) return false;
    Type t;
    if (!unify(t)) return false;
    const Comps& x = a[0].c;
    out.type = t;
    switch (u.kind) {
      case 0: out.c = Saturate(x); break;
      case 1: out.c = Abs(x); break;
      case 2: out.c = Sub(x, Frac(x)); break;
      case 3: {
        Comps nx = NegAll(x);
        out.c = Add(x, Frac(nx));
        break;
      }
      case 4: out.c = Frac(x); break;
      case 5: {
        Comps k{Imm(1.44269504f)};
        out.c = PerComp(OP_EXP, Mul(x, k));
        break;
      }
      case 6: out.c = PerComp(OP_EXP, x); break;
      case 7:
      case 17: {
        Comps k{Imm(u.kind == 7 ? 0.693147181f : 0.301029996f)};
        out.c = Mul(PerComp(OP_LOG, x), k);
        break;
      }
      case 8: out.c = PerComp(OP_LOG, x); break;
      case 9: out.c = Rcp(Rsq(x)); break;
      case 10: out.c = Rsq(x); break;
      case 11:
      case 12: {
        Comps sn, cs;
        if (!SinCos(x, sn, cs)) return false;
        out.c = u.kind == 11 ? sn : cs;
        break;
      }
      case 13: {
        Comps z{Imm(0)};
        Comps pos = Compare(">", x, z), negv = Compare("<", x, z);
        out.c = Sub(pos, negv);
        break;
      }
      case 14: out.c = Rcp(x); break;
      case 15:
      case 16: {
        Comps k{Imm(u.kind == 15 ? 57.2957795f : 0.0174532925f)};
        out.c = Mul(x, k);
        break;
      }
      case 18: {
        Comps h{Imm(0.5f)};
        Comps y = Add(x, Bcast(h, x.size()));
        out.c = Sub(y, Frac(y));
        break;
      }
      case 19: {
        Comps ax = Abs(x);
        Comps fl = Sub(ax, Frac(ax));
        Comps z{Imm(0)};
        Comps pos = Compare(">=", x, z);
        out.c = Select(pos, fl, NegAll(fl));
        break;
      }
    }
    return true;
  }
  if (n == "min" || n == "max" || n == "pow" || n == "step" || n == "fmod" || n == "atan2x") {
    if (!need(2)) return false;
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    const Comps &x = a[0].c, &y = a[1].c;
    if (n == "min") out.c = Min(x, y);
    else if (n == "max") out.c = Max(x, y);
    else if (n == "step") {
      out.c = Compare(">=", y, x);
    } else if (n == "fmod") {
      Value r;
      if (!EvalBinary("%", a[0], a[1], l, r)) return false;
      out.c = r.c;
    } else {
      out.c = Pow(x, y);
    }
    return true;
  }
  if (n == "clamp" || n == "lerp" || n == "smoothstep" || n == "mad") {
    if (!need(3)) return false;
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    const Comps &x = a[0].c, &y = a[1].c, &z = a[2].c;
    if (n == "clamp") out.c = Min(Max(x, y), z);
    else if (n == "mad") out.c = Mad(x, y, z);
    else if (n == "lerp") {
      if (prof_.major >= 2) {
        int w = static_cast<int>(x.size());
        out.c = Op(OP_LRP, w, w, {&z, &y, &x});
      } else {
        Comps d = Sub(y, x);
        out.c = Mad(z, d, x);
      }
    } else {
      Comps d = Sub(y, x);
      Comps s = Mul(Sub(z, x), Rcp(d));
      Comps tt = Saturate(s);
      Comps three{Imm(3)}, m2{Imm(-2)};
      Comps k = Mad(tt, Bcast(m2, tt.size()), Bcast(three, tt.size()));
      out.c = Mul(Mul(tt, tt), k);
    }
    return true;
  }
  // Trigonometric and hyperbolic functions.
  static const char* kTrig[] = {"acos", "asin", "atan", "tan", "sinh", "cosh", "tanh"};
  for (const char* fn : kTrig) {
    if (n != fn) continue;
    if (!need(1)) return false;
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    const Comps& x = a[0].c;
    size_t k = x.size();
    if (n == "acos") out.c = Math(x, [](double v) { return std::acos(v); }, [&](const Comps& y) { return Acos(y); });
    else if (n == "asin")
      out.c = Math(x, [](double v) { return std::asin(v); },
                   [&](const Comps& y) { return Sub(Const(1.57079633f, k), Acos(y)); });
    else if (n == "atan") out.c = Math(x, [](double v) { return std::atan(v); }, [&](const Comps& y) { return Atan(y); });
    else if (n == "tan") {
      out.c = Math(x, [](double v) { return std::tan(v); }, [&](const Comps& y) {
        Comps sn, cs;
        SinCos(y, sn, cs);
        return Mul(sn, Rcp(cs));
      });
    } else if (n == "sinh" || n == "cosh") {
      bool sh = n == "sinh";
      out.c = Math(x, [sh](double v) { return sh ? std::sinh(v) : std::cosh(v); }, [&](const Comps& y) {
        Comps e = Exp(y), ne = Exp(NegAll(y));
        Comps r = sh ? Sub(e, ne) : Add(e, ne);
        return Mul(r, Const(0.5f, k));
      });
    } else {
      // 1 - 2 / (e^2x + 1): no inf / inf at large |x|.
      out.c = Math(x, [](double v) { return std::tanh(v); }, [&](const Comps& y) {
        Comps e = Exp(Add(y, y));
        return Sub(Const(1, k), Mul(Const(2, k), Rcp(Add(e, Const(1, k)))));
      });
    }
    return true;
  }
  if (n == "atan2") {
    if (!need(2)) return false;
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    if (AllImm(a[0].c) && AllImm(a[1].c)) {
      for (size_t k = 0; k < a[0].c.size(); ++k) out.c.push_back(Imm(std::atan2(a[0].c[k].lit, a[1].c[k].lit)));
    } else {
      out.c = Atan2(a[0].c, a[1].c);
    }
    return true;
  }
  if (n == "ddx" || n == "ddy" || n == "fwidth") {
    if (!need(1)) return false;
    if (!IsPS()) return Err(l, "'" + n + "' is only available in pixel shaders");
    if (prof_.major < 3) return Err(l, "'" + n + "' is not available in " + ProfileName());
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    const Comps& x = a[0].c;
    int w = static_cast<int>(x.size());
    if (AllImm(x)) {
      out.c = Const(0, x.size());
      return true;
    }
    auto deriv = [&](int op) {
      Comps r;
      for (int k0 = 0; k0 < w; k0 += 4) {
        Comps part(x.begin() + k0, x.begin() + std::min(w, k0 + 4));
        int pw = static_cast<int>(part.size());
        Src s = MakeSrc(part, pw);
        int v = NewV();
        Emit(op, Dst{kVTemp, v, (1 << pw) - 1, false}, {s});
        Comps c = VComps(v, pw);
        r.insert(r.end(), c.begin(), c.end());
      }
      return r;
    };
    if (n == "ddx") out.c = deriv(OP_DSX);
    else if (n == "ddy") out.c = deriv(OP_DSY);
    else out.c = Add(Abs(deriv(OP_DSX)), Abs(deriv(OP_DSY)));
    return true;
  }
  if (n == "determinant") {
    if (!need(1)) return false;
    const Type& t = a[0].type;
    if (!t.isMatrix && t.Comps() != 1) return Err(l, "determinant needs a square matrix");
    if (t.isMatrix && t.rows != t.cols) return Err(l, "determinant needs a square matrix, not '" + t.Name() + "'");
    out.type = Scalar(Base::Float);
    out.c = Determinant(a[0].c, t.isMatrix ? t.rows : 1);
    return true;
  }
  if (n == "ldexp") {
    if (!need(2)) return false;
    Type t;
    if (!unify(t)) return false;
    out.type = t;
    out.c = Mul(a[0].c, Math(a[1].c, [](double v) { return std::exp2(v); }, [&](const Comps& y) { return Exp2(y); }));
    return true;
  }
  if (n == "lit") {
    if (!need(3)) return false;
    for (auto& v : a)
      if (v.type.Comps() != 1) return Err(l, "lit takes three scalars");
    Comps ndl = a[0].c, ndh = a[1].c, m = a[2].c;
    Comps z{Imm(0)}, one{Imm(1)};
    Comps diffuse = Max(ndl, z);
    Comps pw = Math(ndh, [&](double v) { return m[0].file == kImm ? std::pow(std::fabs(v), m[0].lit) : 0.0; },
                    [&](const Comps& y) { return Pow(y, m); });
    if (AllImm(ndh) && !AllImm(m)) pw = Pow(ndh, m);
    Comps neg = Max(Compare("<", ndl, z), Compare("<", ndh, z));
    Comps spec = Select(neg, z, pw);
    out.type = Vec(Base::Float, 4);
    out.c = {one[0], diffuse[0], spec[0], one[0]};
    return true;
  }
  if (n == "refract") {
    if (!need(3)) return false;
    if (a[0].type.isMatrix || a[1].type.isMatrix || a[2].type.Comps() != 1)
      return Err(l, "refract takes two vectors and a scalar");
    Type t;
    Value eta = a[2];
    a.pop_back();
    if (!unify(t)) return false;
    if (!Convert(eta, Scalar(Base::Float), l)) return false;
    size_t k = a[0].c.size();
    Comps d = Dot(a[1].c, a[0].c, static_cast<int>(k));
    Comps e = eta.c;
    Comps kk = Sub(Comps{Imm(1)}, Mul(Mul(e, e), Sub(Comps{Imm(1)}, Mul(d, d))));
    Comps f = Add(Mul(e, d), Sqrt(kk));
    Comps r = Sub(Mul(a[0].c, Bcast(e, k)), Mul(a[1].c, Bcast(f, k)));
    out.type = t;
    out.c = Select(Bcast(Compare(">=", kk, Comps{Imm(0)}), k), r, Const(0, k));
    return true;
  }
  if (n == "faceforward") {
    if (!need(3)) return false;
    Type t;
    if (!unify(t)) return false;
    size_t k = a[0].c.size();
    Comps d = Dot(a[1].c, a[2].c, static_cast<int>(k));
    out.type = t;
    out.c = Select(Bcast(Compare("<", d, Comps{Imm(0)}), k), a[0].c, NegAll(a[0].c));
    return true;
  }
  if (n == "isnan" || n == "isinf" || n == "isfinite") {
    if (!need(1)) return false;
    Type t;
    if (!unify(t)) return false;
    const Comps& x = a[0].c;
    Comps nan = Compare("!=", x, x);
    Comps ax = Abs(x);
    Comps inf = Compare(">", ax, Const(3.40282347e38f, x.size()));
    out.type = WithBase(t, Base::Bool);
    if (n == "isnan") out.c = nan;
    else if (n == "isinf") out.c = inf;
    else out.c = Sub(Const(1, x.size()), Max(nan, inf));
    return true;
  }
  if (n == "D3DCOLORtoUBYTE4") {
    if (!need(1)) return false;
    if (a[0].type.Comps() != 4 || a[0].type.isMatrix) return Err(l, "D3DCOLORtoUBYTE4 takes a float4");
    const Comps& x = a[0].c;
    Comps sw{x[2], x[1], x[0], x[3]};
    out.type = Vec(Base::Int, 4);
    out.c = Trunc(Mul(sw, Const(255.001953f, 4)), false);
    return true;
  }
  if (n == "dst") {
    // The distance vector of the lighting instructions: (1, a.y * b.y, a.z, b.w).
    if (!need(2)) return false;
    Type t = Vec(Base::Float, 4);
    for (auto& v : a)
      if (v.type.isMatrix || v.type.cols != 4) return Err(l, "dst takes two float4 vectors, not '" + v.type.Name() + "'");
    if (!Convert(a[0], t, l) || !Convert(a[1], t, l)) return false;
    Comps y = Mul(Comps{a[0].c[1]}, Comps{a[1].c[1]});
    out.type = t;
    out.c = {Imm(1), y[0], a[0].c[2], a[1].c[3]};
    return true;
  }
  if (n == "asfloat" || n == "asint" || n == "asuint") {
    // These models hold every value as a float: the bits of a value known only at run time
    // cannot be read, so only a change that keeps the bits (asfloat of a float, asint of an
    // int ...) or a constant is allowed.
    if (!need(1)) return false;
    Base to = n == "asfloat" ? Base::Float : Base::Int;
    bool toUnsigned = n == "asuint";
    const Type& from = a[0].type;
    if (from.base == Base::Bool) return Err(l, "'" + n + "' does not take bool values");
    out.type = WithBase(from, to);
    out.type.isUnsigned = toUnsigned;
    bool same = from.base == to && (to == Base::Float || from.isUnsigned == toUnsigned);
    if (same) {
      out.c = a[0].c;
      return true;
    }
    if (!AllImm(a[0].c))
      return Err(l, "'" + n + "' of a value known only at run time is not available in " + ProfileName() +
                        " (integers are held as floats)");
    for (const Comp& c : a[0].c) {
      uint32_t bits;
      if (from.base == Base::Float) {
        std::memcpy(&bits, &c.lit, 4);
      } else {
        bits = static_cast<uint32_t>(static_cast<unsigned long long>(IntOf(c)));
      }
      if (to == Base::Float) {
        float f;
        std::memcpy(&f, &bits, 4);
        out.c.push_back(Imm(f));
      } else {
        out.c.push_back(ImmI(bits, toUnsigned));
      }
    }
    return true;
  }
  if (n == "noise") return Err(l, "'noise' is only available in texture shaders, not in " + ProfileName());
  if (n == "clip") {
    if (!need(1)) return false;
    if (!IsPS()) return Err(l, "clip is only available in pixel shaders");
    out.type = Scalar(Base::Void);
    return Discard(&a[0].c, l);
  }
  if (n == "any" || n == "all") {
    if (!need(1)) return false;
    Comps b = ToBool(a[0]);
    Comps r{b[0]};
    for (size_t k = 1; k < b.size(); ++k) {
      Comps bk{b[k]};
      r = n == "any" ? Max(r, bk) : Mul(r, bk);
    }
    out.type = Scalar(Base::Bool);
    out.c = r;
    return true;
  }
  if (n == "transpose") {
    if (!need(1)) return false;
    const Type& t = a[0].type;
    out.type = t;
    if (!t.isMatrix) {
      // A scalar or vector is its own transpose (1xN and Nx1 both convert to it).
      out.c = a[0].c;
      return true;
    }
    out.type.rows = t.cols;
    out.type.cols = t.rows;
    out.type.rowMajor = false;
    for (int i = 0; i < t.cols; ++i)
      for (int j = 0; j < t.rows; ++j) out.c.push_back(a[0].c[j * t.cols + i]);
    return true;
  }
  found = false;
  return true;
}

// ---- statements ----

template <class F>
bool Gen::Predicated(const Comp& cond, bool negate, F body) {
  if (cond.file == kImm) {
    bool run = (cond.lit != 0) != negate;
    return run ? body() : true;
  }
  std::vector<Frame> before = frames_;
  Scope staticsBefore = statics_;
  path_.push_back({cond, negate});
  bool ok = body();
  path_.pop_back();
  if (!ok) return false;
  // Merge: where the body changed a variable, pick the new value only where cond holds.
  Comps c{cond};
  if (negate) {
    Comps one{Imm(1)}, nc{Neg(cond)};
    c = Add(nc, one);
  }
  auto merge = [&](Var& now, const Var& old) {
    if (now.c.size() != old.c.size()) return;
    bool diff = false;
    for (size_t k = 0; k < now.c.size(); ++k) diff |= !(now.c[k] == old.c[k]);
    if (diff) now.c = Select(c, now.c, old.c);
  };
  for (size_t f = 0; f < before.size() && f < frames_.size(); ++f)
    for (size_t s = 0; s < before[f].scopes.size() && s < frames_[f].scopes.size(); ++s)
      for (auto& [name, var] : frames_[f].scopes[s]) {
        auto it = before[f].scopes[s].find(name);
        if (it != before[f].scopes[s].end()) merge(var, it->second);
      }
  std::vector<std::string> created;
  for (auto& [name, var] : statics_) {
    auto it = staticsBefore.find(name);
    if (it != staticsBefore.end()) merge(var, it->second);
    else created.push_back(name);
  }
  // A static first touched inside the branch keeps its initial value where cond fails.
  for (auto& name : created) {
    Var now = statics_[name];
    statics_.erase(name);
    Value init;
    if (!GlobalValue(m_.FindGlobal(name), where_, init)) return false;
    merge(now, statics_[name]);
    statics_[name] = now;
  }
  return !Failed();
}

bool Gen::Discard(const Comps* value, const Loc& l) {
  if (!IsPS()) return Err(l, "discard is only available in pixel shaders");
  // Kill where every branch condition holds (and, for clip, the value is negative).
  Comps p{Imm(1)};
  for (auto& [c, neg] : path_) {
    Comps cc{c};
    if (neg) {
      Comps one{Imm(1)};
      cc = Add(NegAll(cc), one);
    }
    p = Mul(p, cc);
  }
  Comp done = Lookup("@done") ? Lookup("@done")->c[0] : Imm(0);
  if (!(done.file == kImm && done.lit == 0)) {
    Comps d{done}, one{Imm(1)};
    p = Mul(p, Add(NegAll(d), one));
  }
  Comps kill;
  if (value) {
    // value < 0 kills; outside the branch use 0 (no kill).
    Comps z{Imm(0)};
    kill = Select(Bcast(p, value->size()), *value, Bcast(z, value->size()));
  } else {
    kill = NegAll(p);
  }
  Comps k4 = Bcast(kill, 4);
  if (kill.size() < 4)
    for (size_t q = kill.size(); q < 4; ++q) k4[q] = kill.back();
  if (AllImm(k4)) {
    bool any = false;
    for (auto& c : k4) any |= c.lit < 0;
    if (!any) return true;
  }
  Src s = MakeSrc(k4, 4, true);
  if (s.file != kVTemp || s.mod) {
    int v = NewV();
    Emit(OP_MOV, Dst{kVTemp, v, 0xF, false}, {s});
    s = Src();
    s.file = kVTemp;
    s.index = v;
  }
  Ins& i = Emit(OP_TEXKILL, Dst{s.file, s.index, 0xF, false}, {});
  (void)i;
  return true;
}

bool Gen::ExecList(const std::vector<StmtP>& body, size_t from) {
  for (size_t i = from; i < body.size(); ++i) {
    if (!Exec(*body[i])) return false;
    // After a return, break or continue the rest runs only where none happened.
    Comps f = StopFlag(true);
    if (f[0].file == kImm) {
      if (f[0].lit != 0) return true;
      continue;
    }
    if (i + 1 < body.size()) return Predicated(f[0], true, [&] { return ExecList(body, i + 1); });
    return true;
  }
  return true;
}

Comps Gen::StopFlag(bool withContinue) {
  Comps f{Imm(0)};
  for (const char* n : {"@done", "@brk", "@cont"}) {
    if (!withContinue && n[1] == 'c') continue;
    Var* v = Lookup(n);
    if (!v || v->c.empty()) continue;
    Comp c = v->c[0];
    if (c.file == kImm) {
      if (c.lit != 0) return {Imm(1)};
      continue;
    }
    Comps cc{c};
    f = f[0].file == kImm ? cc : Max(f, cc);
  }
  return f;
}

void Gen::EmitFlow(int op, uint32_t ctrl, std::vector<Src> srcs) {
  Ins i;
  i.op = op;
  i.ctrl = ctrl;
  i.hasDst = false;
  i.d.file = -1;
  i.s = std::move(srcs);
  code_.push_back(std::move(i));
  hasFlow_ = true;
}

// One pass of a loop's body and step (the caller decides whether it runs).
bool Gen::Iteration(const Stmt& s) {
  Lookup("@cont")->c = {Imm(0)};
  // The body where no break or return happened before this pass.
  Comps before = StopFlag(false);
  bool ok = Predicated(before[0], true, [&] {
    frames_.back().scopes.emplace_back();
    bool r = Exec(*s.then);
    frames_.back().scopes.pop_back();
    return r;
  });
  if (!ok) return false;
  // A continue ends here; a break or return skips the step too. When the step changes only
  // variables of the loop's own scope (its counter), nothing can see it run after a break, and
  // running it anyway keeps the counter known, so that the loop still unrolls.
  Lookup("@cont")->c = {Imm(0)};
  if (!s.step) return true;
  Comps stop = StopFlag(false);
  if (stop[0].file == kImm) return stop[0].lit != 0 || Exec(*s.step);
  size_t own = frames_.back().scopes.size() - 1;
  Frame frameBefore = frames_.back();
  Scope staticsBefore = statics_;
  if (!Exec(*s.step)) return false;
  bool outside = statics_.size() != staticsBefore.size();
  for (auto& [n, v] : statics_) {
    auto it = staticsBefore.find(n);
    outside |= it == staticsBefore.end() || !(it->second.c == v.c);
  }
  for (size_t i = 0; i < own && !outside; ++i)
    for (auto& [n, v] : frames_.back().scopes[i]) {
      auto it = frameBefore.scopes[i].find(n);
      outside |= it == frameBefore.scopes[i].end() || !(it->second.c == v.c);
    }
  if (!outside) return true;
  frames_.back() = frameBefore;
  statics_ = staticsBefore;
  return Predicated(stop[0], true, [&] { return Exec(*s.step); });
}

// The rest of a loop whose condition is known only at run time: rep ... endrep (shader model 3),
// its variables carried in registers that the body's last instructions write back.
bool Gen::DynamicLoop(const Stmt& s, bool skipFirstCondition) {
  if (++dynamicDepth_ > 4) return Err(s.loc, "loops nested more than four deep at run time");
  struct Slot {
    int scope;  // -1: a global static
    std::string name;
  };
  auto slots = [&] {
    std::vector<Slot> all;
    auto& sc = frames_.back().scopes;
    for (size_t i = 0; i < sc.size(); ++i)
      for (auto& [n, v] : sc[i])
        if (!v.c.empty() && v.sampler < 0) all.push_back({static_cast<int>(i), n});
    for (auto& [n, v] : statics_)
      if (!v.c.empty()) all.push_back({-1, n});
    return all;
  };
  auto var = [&](const Slot& k) -> Var* {
    if (k.scope < 0) {
      auto it = statics_.find(k.name);
      return it == statics_.end() ? nullptr : &it->second;
    }
    auto& sc = frames_.back().scopes;
    if (k.scope >= static_cast<int>(sc.size())) return nullptr;
    auto it = sc[k.scope].find(k.name);
    return it == sc[k.scope].end() ? nullptr : &it->second;
  };
  auto key = [](const Slot& k) { return std::to_string(k.scope) + ":" + k.name; };
  if (skipFirstCondition) {
    Var first;
    first.type = Scalar(Base::Bool);
    first.c = {Imm(1)};
    frames_.back().scopes.back()["@first"] = first;
  }
  // The body of one pass: leave when the condition fails or a break or return happened.
  auto pass = [&](bool emit) {
    Comps go{Imm(1)};
    if (s.expr) {
      Value c;
      if (!Eval(*s.expr, c)) return false;
      Comps cb = c.type.IsNumeric() ? ToBool(c) : Comps{};
      if (cb.size() != 1) return Err(s.expr->loc, "loop condition must be a scalar");
      go = cb;
      if (Var* f = Lookup("@first")) go = Max(go, f->c);
    }
    Comps one{Imm(1)};
    Comps leave = Max(Add(NegAll(go), one), StopFlag(false));
    if (emit && leave[0].file != kImm) {
      Comps z{Imm(0)};
      Src a = MakeSrc(leave, 1), b = MakeSrc(z, 1);
      a.swz = {a.swz[0], a.swz[0], a.swz[0], a.swz[0]};
      b.swz = {b.swz[0], b.swz[0], b.swz[0], b.swz[0]};
      EmitFlow(OP_BREAKC, 5u << 16, {a, b});  // break if leave != 0
    } else if (emit && leave[0].lit != 0) {
      EmitFlow(OP_BREAK, 0, {});
    }
    if (leave[0].file == kImm && leave[0].lit != 0) return true;
    if (!Iteration(s)) return false;
    if (Var* f = Lookup("@first")) f->c = {Imm(0)};
    return true;
  };
  // Which variables the loop changes: one pass with what is carried so far unknown, until no
  // new one changes (a value may move through several variables before it settles).
  Frame frameBefore = frames_.back();
  Scope staticsBefore = statics_;
  size_t codeBefore = code_.size();
  auto cseBefore = cse_;
  auto poolBefore = pool_;
  std::set<std::string> carried;
  auto bindUnknown = [&] {
    for (auto& k : slots()) {
      if (!carried.count(key(k))) continue;
      Var* v = var(k);
      Comps c;
      for (size_t o = 0; o < v->c.size(); o += 4) {
        Comps part = VComps(NewV(), static_cast<int>(std::min<size_t>(4, v->c.size() - o)));
        c.insert(c.end(), part.begin(), part.end());
      }
      v->c = c;
    }
  };
  ++quiet_;
  struct Loud {
    int& q;
    ~Loud() { --q; }
  };
  std::unique_ptr<Loud> loud(new Loud{quiet_});
  for (int round = 0; round < 8; ++round) {
    frames_.back() = frameBefore;
    statics_ = staticsBefore;
    bindUnknown();
    std::map<std::string, Comps> before;
    for (auto& k : slots()) before[key(k)] = var(k)->c;
    bool ok = pass(false);
    size_t grew = carried.size();
    if (ok)
      for (auto& k : slots()) {
        auto it = before.find(key(k));
        if (it == before.end()) continue;
        Var* v = var(k);
        bool same = v->c.size() == it->second.size();
        for (size_t q = 0; same && q < v->c.size(); ++q) same = v->c[q] == it->second[q];
        if (!same) carried.insert(key(k));
      }
    code_.resize(codeBefore);
    cse_ = cseBefore;
    pool_ = poolBefore;
    if (!ok) return false;
    if (carried.size() == grew) break;
  }
  frames_.back() = frameBefore;
  statics_ = staticsBefore;
  loud.reset();
  // Registers of the carried variables, set before the loop.
  std::set<int> carriedRegs;
  for (auto& k : slots()) {
    if (!carried.count(key(k))) continue;
    Var* v = var(k);
    Comps c;
    for (size_t o = 0; o < v->c.size(); o += 4) {
      int n = static_cast<int>(std::min<size_t>(4, v->c.size() - o));
      Comps part(v->c.begin() + o, v->c.begin() + o + n);
      int r = NewV();
      Src src = MakeSrc(part, n);
      Emit(OP_MOV, Dst{kVTemp, r, (1 << n) - 1, false}, {src});
      carriedRegs.insert(r);
      Comps rc = VComps(r, n);
      c.insert(c.end(), rc.begin(), rc.end());
    }
    v->c = c;
  }
  Src count;
  count.file = D3DSPR_CONSTINT;
  count.index = 0;
  EmitFlow(OP_REP, 0, {count});
  auto cseOutside = cse_;
  if (!pass(true)) return false;
  // Write back: read every new value before any carried register changes.
  std::vector<int> regs(carriedRegs.begin(), carriedRegs.end());  // in the order allocated above
  std::vector<std::pair<Dst, Src>> moves;
  size_t m = 0;
  for (auto& k : slots()) {
    if (!carried.count(key(k))) continue;
    Var* v = var(k);
    for (size_t o = 0; o < v->c.size() && m < regs.size(); o += 4) {
      int n = static_cast<int>(std::min<size_t>(4, v->c.size() - o));
      Comps part(v->c.begin() + o, v->c.begin() + o + n);
      moves.push_back({Dst{kVTemp, regs[m++], (1 << n) - 1, false}, MakeSrc(part, n)});
    }
  }
  for (auto& mv : moves) {
    if (mv.second.file == kVTemp && carriedRegs.count(mv.second.index) && mv.second.index != mv.first.index) {
      int t = NewV();
      Emit(OP_MOV, Dst{kVTemp, t, mv.first.mask, false}, {mv.second});
      mv.second = Src();
      mv.second.file = kVTemp;
      mv.second.index = t;
    }
  }
  for (auto& mv : moves) {
    bool same = mv.second.file == kVTemp && mv.second.index == mv.first.index && mv.second.mod == 0;
    for (int q = 0; q < 4 && same; ++q)
      if (mv.first.mask & (1 << q)) same = mv.second.swz[q] == q;
    if (!same) Emit(OP_MOV, mv.first, {mv.second});
  }
  m = 0;
  for (auto& k : slots()) {
    if (!carried.count(key(k))) continue;
    Var* v = var(k);
    Comps c;
    for (size_t o = 0; o < v->c.size() && m < regs.size(); o += 4) {
      Comps rc = VComps(regs[m++], static_cast<int>(std::min<size_t>(4, v->c.size() - o)));
      c.insert(c.end(), rc.begin(), rc.end());
    }
    v->c = c;
  }
  EmitFlow(OP_ENDREP, 0, {});
  cse_ = cseOutside;
  frames_.back().scopes.back().erase("@first");
  --dynamicDepth_;
  return !Failed();
}

bool Gen::Exec(const Stmt& s) {
  if (Failed()) return false;
  where_ = s.loc;
  switch (s.kind) {
    case SK::Empty:
      return true;
    case SK::Block: {
      frames_.back().scopes.emplace_back();
      bool ok = ExecList(s.body, 0);
      frames_.back().scopes.pop_back();
      return ok;
    }
    case SK::Var:
      for (auto& d : s.vars) {
        auto& sc = frames_.back().scopes;
        // A function's parameters and its body's outermost declarations share one scope.
        if (sc.back().count(d.name) || (sc.size() == 2 && frames_.back().fn && sc[0].count(d.name)))
          return Err(d.loc, "redefinition of '" + d.name + "'");
        if (d.type.base == Base::Void) return Err(d.loc, "'" + d.name + "' cannot be of type void");
        Var v;
        v.type = d.type;
        v.isConst = d.isConst;
        if (d.init) {
          Value iv;
          if (!EvalInit(*d.init, d.type, iv)) return false;
          v.c = iv.c;
        } else {
          v.c.assign(d.type.Comps(), Imm(0));
        }
        frames_.back().scopes.back()[d.name] = v;
      }
      return true;
    case SK::Expr: {
      Value v;
      return Eval(*s.expr, v);
    }
    case SK::If: {
      Value c;
      if (!Eval(*s.expr, c)) return false;
      if (!c.type.IsNumeric() || c.type.arraySize || c.type.Comps() != 1)
        return Err(s.expr->loc, "if condition must be a scalar, not '" + c.type.Name() + "'");
      Comp cb = ToBool(c)[0];
      auto scoped = [&](const Stmt& b) {
        frames_.back().scopes.emplace_back();
        bool ok = Exec(b);
        frames_.back().scopes.pop_back();
        return ok;
      };
      if (!Predicated(cb, false, [&] { return scoped(*s.then); })) return false;
      if (s.otherwise && !Predicated(cb, true, [&] { return scoped(*s.otherwise); })) return false;
      return true;
    }
    case SK::For:
    case SK::While:
    case SK::DoWhile:
      return Loop(s);
    case SK::Switch:
      return Switch(s);
    case SK::Case:
      return ExecList(s.body, 0);
    case SK::Return: {
      Var* ret = Lookup("@ret");
      if (!ret) return Err(s.loc, "return outside a function");
      if (s.expr) {
        Value v;
        Type rt = ret->type;  // evaluation may move the frames
        if (!Eval(*s.expr, v)) return false;
        if (rt.base == Base::Void) return Err(s.loc, "void function cannot return a value");
        if (!Convert(v, rt, s.expr->loc)) return false;
        Lookup("@ret")->c = v.c;
      } else if (ret->type.base != Base::Void) {
        return Err(s.loc, "function must return a value");
      }
      Lookup("@done")->c = {Imm(1)};
      return true;
    }
    case SK::Discard:
      return Discard(nullptr, s.loc);
    case SK::Break: {
      Var* b = Lookup("@brk");
      if (!b) return Err(s.loc, "break outside a loop or switch");
      b->c = {Imm(1)};
      return true;
    }
    case SK::Continue: {
      Var* c = Lookup("@cont");
      if (!c) return Err(s.loc, "continue outside a loop");
      c->c = {Imm(1)};
      return true;
    }
  }
  return true;
}

bool Gen::Loop(const Stmt& s) {
  bool unroll = false, loop = false;
  int limit = 1024;
  for (auto& a : s.attrs) {
    if (a.name == "unroll") {
      unroll = true;
      if (a.arg >= 0) limit = a.arg;
    } else if (a.name == "loop") {
      loop = true;
    } else if (a.name == "branch" || a.name == "flatten" || a.name == "forcecase" || a.name == "call") {
      return Err(a.loc, "attribute '" + a.name + "' is not valid on a loop");
    }
  }
  if (unroll && loop) return Err(s.loc, "a loop cannot be both [unroll] and [loop]");
  frames_.back().scopes.emplace_back();
  Var flag;
  flag.type = Scalar(Base::Bool);
  flag.c = {Imm(0)};
  frames_.back().scopes.back()["@brk"] = flag;
  frames_.back().scopes.back()["@cont"] = flag;
  bool ok = true;
  if (s.init) ok = Exec(*s.init);
  int iterations = 0;
  bool first = true;
  while (ok) {
    Comps stop = StopFlag(false);
    if (stop[0].file == kImm && stop[0].lit != 0) break;
    Comp cond = Imm(1);
    if (s.expr && !(s.kind == SK::DoWhile && first)) {
      Value c;
      if (!Eval(*s.expr, c)) {
        ok = false;
        break;
      }
      Comps cb = c.type.IsNumeric() && !c.type.arraySize ? ToBool(c) : Comps{};
      if (cb.size() != 1) {
        ok = Err(s.expr->loc, "loop condition must be a scalar, not '" + c.type.Name() + "'");
        break;
      }
      cond = cb[0];
    }
    if (cond.file == kImm && cond.lit == 0) break;
    bool known = cond.file == kImm;
    if (!known || iterations >= 1024) {
      // Not known at compile time (or too long to unroll): a loop at run time where the model has one.
      if (unroll)
        ok = Err(s.loc, known ? "loop does not end within 1024 iterations and cannot be unrolled"
                              : "cannot unroll a loop whose trip count is not known at compile time ([unroll])");
      else if (prof_.major < 3)
        ok = Err(s.loc, known ? "loop does not end within 1024 iterations"
                              : "loop condition is not known at compile time and " + ProfileName() +
                                    " has no loops at run time (it must be unrolled)");
      else
        ok = DynamicLoop(s, s.kind == SK::DoWhile && first);
      break;
    }
    if (++iterations > limit) {
      ok = Err(s.loc, "loop runs more than " + std::to_string(limit) + " times; [unroll(" + std::to_string(limit) +
                          ")] cannot unroll it");
      break;
    }
    // Nested unrolled loops multiply; keep the whole program's unrolling bounded.
    if (++totalIterations_ > 65536) {
      ok = Err(s.loc, "loops unroll to more than 65536 iterations");
      break;
    }
    first = false;
    ok = Iteration(s);
  }
  frames_.back().scopes.pop_back();
  return ok;
}

bool Gen::Switch(const Stmt& s) {
  for (auto& a : s.attrs)
    if (a.name != "branch" && a.name != "flatten" && a.name != "forcecase" && a.name != "call")
      return Err(a.loc, "attribute '" + a.name + "' is not valid on a switch");
  Value sel;
  if (!Eval(*s.expr, sel)) return false;
  if (!sel.type.IsNumeric() || sel.type.Comps() != 1 || sel.type.arraySize)
    return Err(s.expr->loc, "switch selector must be a scalar, not '" + sel.type.Name() + "'");
  if (sel.type.base == Base::Float) {
    Value t = sel;
    if (!Convert(t, Scalar(Base::Int), s.expr->loc)) return false;
    sel = t;
  }
  // Case labels: integer constants, each once.
  std::vector<Comps> labels(s.body.size());
  std::vector<long long> seen;
  bool sawDefault = false;
  for (size_t i = 0; i < s.body.size(); ++i) {
    const Stmt& c = *s.body[i];
    if (!c.expr) {
      if (sawDefault) return Err(c.loc, "switch has more than one default");
      sawDefault = true;
      continue;
    }
    Value v;
    if (!Eval(*c.expr, v)) return false;
    if (!v.type.IsNumeric() || v.type.Comps() != 1 || v.c[0].file != kImm)
      return Err(c.expr->loc, "case label must be an integer constant");
    if (v.type.base == Base::Float && v.c[0].lit != std::trunc(v.c[0].lit))
      return Err(c.expr->loc, "case label must be an integer constant");
    long long k = IntOf(v.c[0]);
    if (std::find(seen.begin(), seen.end(), k) != seen.end())
      return Err(c.expr->loc, "case " + std::to_string(k) + " appears twice in this switch");
    seen.push_back(k);
    labels[i] = {Imm(static_cast<float>(k))};
  }
  frames_.back().scopes.emplace_back();
  Var flag;
  flag.type = Scalar(Base::Bool);
  flag.c = {Imm(0)};
  frames_.back().scopes.back()["@brk"] = flag;
  // Default matches when no label does.
  Comps none{Imm(1)};
  for (auto& l : labels)
    if (!l.empty()) none = Mul(none, Compare("!=", sel.c, l));
  // Falling through: once a case matched, every later one runs until a break.
  Comps matched{Imm(0)};
  bool ok = true;
  for (size_t i = 0; i < s.body.size() && ok; ++i) {
    matched = Max(matched, labels[i].empty() ? none : Compare("==", sel.c, labels[i]));
    Comps one{Imm(1)};
    Comps run = Mul(matched, Add(NegAll(StopFlag(true)), one));
    frames_.back().scopes.emplace_back();
    ok = Predicated(run[0], false, [&] { return ExecList(s.body[i]->body, 0); });
    frames_.back().scopes.pop_back();
  }
  frames_.back().scopes.pop_back();
  return ok;
}

// ---- entry point ----

bool Gen::BindInput(const std::string& semantic, const Type& t, const Loc& l, Comps& out) {
  std::string name;
  int idx;
  if (semantic.empty()) return Err(l, "input is missing a semantic");
  if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
  int file = D3DSPR_INPUT, reg = -1;
  int usage = UsageCode(name);
  std::string upper = semantic;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (IsPS() && (name == "VPOS" || name == "VFACE" || upper == "SV_POSITION" || upper == "SV_ISFRONTFACE")) {
    // The pixel's position and the face's side: ps_3_0's vPos and vFace.
    if (prof_.major < 3) return Err(l, "'" + semantic + "' can only be read in ps_3_0");
    bool face = name == "VFACE" || upper == "SV_ISFRONTFACE";
    if (t.Comps() > (face ? 1 : 2) && !(face && t.Comps() == 1))
      return Err(l, "'" + semantic + "' has " + std::string(face ? "one component" : "two components (x and y)"));
    bool known = false;
    for (auto& in : inputs_) known |= in.file == D3DSPR_MISCTYPE && in.index == (face ? 1 : 0);
    if (!known) inputs_.push_back({D3DSPR_MISCTYPE, face ? 1 : 0, -1, 0});
    for (int k = 0; k < t.Comps(); ++k) {
      Comp c;
      c.file = D3DSPR_MISCTYPE;
      c.index = face ? 1 : 0;
      c.comp = face ? 0 : k;
      out.push_back(c);
    }
    return true;
  }
  if (IsPS() && prof_.major == 2) {
    if (name == "TEXCOORD" && idx < 8) file = D3DSPR_TEXTURE, reg = idx;
    else if (name == "COLOR" && idx < 2) reg = idx;
    else {
      // Not readable here; only an error if used.
      out.assign(t.Comps(), Comp{kBad, 1, 0, false, 0});
      return true;
    }
  } else {
    if (usage < 0) return Err(l, UnknownSemantic(semantic));
    if (IsPS() && (name == "POSITION" || name == "DEPTH")) {
      out.assign(t.Comps(), Comp{kBad, 1, 0, false, 0});
      return true;
    }
    for (auto& in : inputs_)
      if (in.usage == usage && in.usageIndex == idx) reg = in.index;
    if (reg < 0) {
      reg = nextInput_++;
      if (reg >= (IsPS() ? 10 : 16)) return Err(l, "too many inputs for " + ProfileName());
    }
  }
  bool known = false;
  for (auto& in : inputs_) known |= in.file == file && in.index == reg;
  if (!known) inputs_.push_back({file, reg, usage, idx});
  if (t.Comps() > 4) return Err(l, "input '" + semantic + "' must be at most four components");
  for (int k = 0; k < t.Comps(); ++k) {
    Comp c;
    c.file = file;
    c.index = reg;
    c.comp = k;
    out.push_back(c);
  }
  return true;
}

bool Gen::BindInputs(const Type& t, const std::string& semantic, const Loc& l, Comps& out) {
  if (t.base == Base::Struct && !t.arraySize) {
    for (auto& f : t.def->fields)
      if (!BindInputs(f.type, f.semantic, l, out)) return false;
    return true;
  }
  // Arrays and matrix rows take consecutive semantic indices: TEXCOORD2, TEXCOORD3, ...
  if ((t.arraySize || (t.IsNumeric() && t.isMatrix)) && !semantic.empty()) {
    std::string name;
    int idx;
    if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
    Type e = t.arraySize ? t.Element() : Vec(t.base, t.cols);
    int n = t.arraySize ? t.arraySize : t.rows;
    int step = t.arraySize && e.IsNumeric() && e.isMatrix ? e.rows : 1;
    for (int k = 0; k < n; ++k)
      if (!BindInputs(e, name + std::to_string(idx + k * step), l, out)) return false;
    return true;
  }
  if (!t.IsNumeric() || t.arraySize || t.isMatrix) return Err(l, "inputs must be scalars, vectors or structs");
  return BindInput(semantic, t, l, out);
}

bool Gen::BindOutputs(const Type& t, const std::string& semantic, const Comps& c, const Loc& l) {
  if (t.base == Base::Struct && !t.arraySize) {
    size_t o = 0;
    for (auto& f : t.def->fields) {
      Comps part(c.begin() + o, c.begin() + o + f.type.Comps());
      if (!BindOutputs(f.type, f.semantic, part, l)) return false;
      o += f.type.Comps();
    }
    return true;
  }
  if ((t.arraySize || (t.IsNumeric() && t.isMatrix)) && !semantic.empty()) {
    std::string name;
    int idx;
    if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
    Type e = t.arraySize ? t.Element() : Vec(t.base, t.cols);
    int n = t.arraySize ? t.arraySize : t.rows;
    int step = t.arraySize && e.IsNumeric() && e.isMatrix ? e.rows : 1;
    size_t per = static_cast<size_t>(e.Comps());
    for (int k = 0; k < n; ++k) {
      Comps part(c.begin() + k * per, c.begin() + (k + 1) * per);
      if (!BindOutputs(e, name + std::to_string(idx + k * step), part, l)) return false;
    }
    return true;
  }
  if (!t.IsNumeric() || t.arraySize || t.isMatrix || t.Comps() > 4) return Err(l, "outputs must be scalars or vectors");
  std::string name;
  int idx;
  if (semantic.empty()) return Err(l, "output is missing a semantic");
  if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
  Output o;
  o.c = c;
  o.loc = l;
  if (IsPS()) {
    if (name == "COLOR" && idx < 4) o.file = D3DSPR_COLOROUT, o.index = idx;
    else if (name == "DEPTH" && idx == 0) o.file = D3DSPR_DEPTHOUT, o.index = 0;
    else return Err(l, "'" + semantic + "' is not a pixel shader output");
    if (o.file == D3DSPR_COLOROUT)
      while (o.c.size() < 4) o.c.push_back(o.c.size() == 3 ? Imm(1) : Imm(0));
  } else if (prof_.major < 3) {
    if (name == "POSITION" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 0;
    else if (name == "FOG" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 1;
    else if (name == "PSIZE" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 2;
    else if (name == "COLOR" && idx < 2) o.file = D3DSPR_ATTROUT, o.index = idx;
    else if (name == "TEXCOORD" && idx < 8) o.file = D3DSPR_TEXCRDOUT, o.index = idx;
    else return Err(l, "'" + semantic + "' is not a " + ProfileName() + " output");
  } else {
    int usage = UsageCode(name);
    if (usage < 0) return Err(l, UnknownSemantic(semantic));
    o.file = D3DSPR_OUTPUT;
    o.index = nextOutput_++;
    if (o.index >= 12) return Err(l, "too many outputs for " + ProfileName());
    o.usage = usage;
    o.usageIndex = idx;
  }
  for (auto& p : outputs_)
    if (p.file == o.file && p.index == o.index && o.usage < 0)
      return Err(l, "semantic '" + semantic + "' is written twice");
  outputs_.push_back(o);
  return true;
}

bool Gen::Compile(const std::string& fnName, const std::vector<const Expr*>& args, const Loc& where,
                  CompiledShader& out) {
  where_ = where;
  Reserve();
  const Function* f = m_.FindFunction(fnName);
  if (!f) return Err(where, "entry point '" + fnName + "' not found");
  // Compile-statement arguments bind to the uniform parameters (or the first ones).
  std::vector<int> uniformParams;
  for (size_t i = 0; i < f->params.size(); ++i)
    if (f->params[i].uniform) uniformParams.push_back(static_cast<int>(i));
  if (uniformParams.empty())
    for (size_t i = 0; i < args.size() && i < f->params.size(); ++i) uniformParams.push_back(static_cast<int>(i));
  if (args.size() > uniformParams.size()) return Err(where, "too many arguments to '" + fnName + "'");
  Frame fr;
  fr.fn = f;
  fr.scopes.emplace_back();
  frames_.push_back(fr);  // compile arguments see globals only
  std::vector<std::pair<const Param*, Comps>> outParams;
  Scope params;
  for (size_t i = 0; i < f->params.size(); ++i) {
    const Param& p = f->params[i];
    Var v;
    v.type = p.type;
    auto u = std::find(uniformParams.begin(), uniformParams.end(), static_cast<int>(i));
    if (u != uniformParams.end() && static_cast<size_t>(u - uniformParams.begin()) < args.size()) {
      Value a;
      const Expr* ae = args[u - uniformParams.begin()];
      if (!Eval(*ae, a)) return false;
      if (p.type.base == Base::Sampler) {
        if (a.sampler < 0 || !a.type.SameArray(p.type)) return Err(ae->loc, "'" + p.name + "' needs a sampler");
        v.sampler = a.sampler;
        v.samplerElem = a.samplerElem;
      } else if (!Convert(a, p.type, ae->loc)) {
        return false;
      }
      v.c = a.c;
    } else if (p.uniform) {
      if (p.def) {
        Value a;
        if (!EvalInit(*p.def, p.type, a)) return false;
        v.c = a.c;
      } else {
        return Err(p.loc, "uniform parameter '" + p.name + "' needs a value in the compile statement");
      }
    } else if (p.in) {
      if (!BindInputs(p.type, p.semantic, p.loc, v.c)) return false;
    } else {
      v.c.assign(p.type.Comps(), Imm(0));
    }
    v.isConst = p.isConst;
    params[p.name] = v;
  }
  frames_.pop_back();
  // Run the body as an inlined call.
  fr.scopes[0] = params;
  Var ret;
  ret.type = f->ret;
  ret.c.assign(f->ret.Comps(), Imm(0));
  fr.scopes[0]["@ret"] = ret;
  Var done;
  done.type = Scalar(Base::Bool);
  done.c = {Imm(0)};
  fr.scopes[0]["@done"] = done;
  frames_.push_back(fr);
  if (!Exec(*f->body) || !Returned(*f)) return false;
  Frame fin = frames_.back();
  frames_.pop_back();
  if (f->ret.base != Base::Void && !BindOutputs(f->ret, f->semantic, fin.scopes[0]["@ret"].c, f->loc)) return false;
  for (auto& p : f->params)
    if (p.out && !BindOutputs(p.type, p.semantic, fin.scopes[0][p.name].c, p.loc)) return false;
  if (!IsPS()) {
    bool pos = false;
    for (auto& o : outputs_) pos |= (o.file == D3DSPR_RASTOUT && o.index == 0) || (o.usage == 0 && o.usageIndex == 0);
    if (!pos) return Err(f->loc, "vertex shader must write POSITION");
  } else {
    bool col = false;
    for (auto& o : outputs_) col |= o.file == D3DSPR_COLOROUT || o.file == D3DSPR_DEPTHOUT;
    if (!col) return Err(f->loc, "pixel shader must write COLOR");
  }
  where_ = f->loc;
  return Finish(out);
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
  int litBase = nextConst_;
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

bool Gen::EvalConst(const Expr& e, const Type& t, std::vector<float>& out) {
  Frame fr;
  fr.scopes.emplace_back();
  frames_.push_back(fr);
  Value v;
  bool ok = EvalInit(e, t, v);
  frames_.pop_back();
  if (!ok) return false;
  out.clear();
  for (auto& c : v.c) {
    if (c.file != kImm) return Err(e.loc, "initial value must be a constant");
    out.push_back(c.lit);
  }
  return code_.empty() || true;
}

bool Gen::EvalAny(const Expr& e, std::vector<float>& out, int& comps) {
  Frame fr;
  fr.scopes.emplace_back();
  frames_.push_back(fr);
  Value v;
  bool ok = Eval(e, v);
  frames_.pop_back();
  if (!ok) return false;
  if (!v.type.IsNumeric() || v.type.arraySize) return Err(e.loc, "a state value must be a number or a vector");
  out.clear();
  for (auto& c : v.c) {
    if (c.file != kImm) return Err(e.loc, "state value must be a constant");
    out.push_back(c.lit);
  }
  comps = v.type.Comps();
  return true;
}

}  // namespace

bool CompileFunction(const Module& module, const std::string& function, const Profile& profile,
                     const std::vector<const Expr*>& args, const Loc& where, CompiledShader& out, Diagnostics& diag) {
  CompiledShader firstOut;
  Gen first(module, profile, diag);
  if (!first.Compile(function, args, where, firstOut) || diag.failed) return false;
  Gen g(module, profile, diag);
  g.PlaceInDeclarationOrder(first);
  if (!g.Compile(function, args, where, out) || diag.failed) return false;
  // A shape the checks above missed must fail here, at the entry point, not in a device.
  std::string why;
  if (!d3d9::shader::Validate(reinterpret_cast<const DWORD*>(out.code.data()), out.code.size(), nullptr, &why)) {
    const Function* f = module.FindFunction(function);
    const Loc& l = f ? f->loc : where;
    diag.Error(l.file >= 0 && l.file < static_cast<int>(module.files.size()) ? module.files[l.file] : "memory", l.line, l.col, "internal error: code generated for '" + function + "' is invalid (" + why + ")");
    return false;
  }
  return true;
}

bool EvalConstant(const Module& module, const Expr& e, const Type& type, std::vector<float>& out, Diagnostics& diag) {
  Profile p{Stage::Vertex, 3, 0};
  Gen g(module, p, diag);
  return g.EvalConst(e, type, out);
}

bool EvalAnyConstant(const Module& module, const Expr& e, std::vector<float>& out, int& comps, Diagnostics& diag) {
  Profile p{Stage::Vertex, 3, 0};
  Gen g(module, p, diag);
  return g.EvalAny(e, out, comps);
}

}  // namespace d3dx9::hlsl
