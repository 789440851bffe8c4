// Internals of the code generator that lowers HLSL functions to Direct3D 9 shader bytecode,
// shared by its parts (codegen*.cpp) and by nothing else.
//
// Every function is inlined and every value is a list of components, each naming one
// component of a register (or an immediate). Assignments only rebind components, so the
// code is close to SSA form: instructions write fresh virtual registers, except where one is
// filled a few components at a time and where a loop at run time writes back the registers
// it carries. Branches on values that are not constant are flattened (both sides run, the
// results are selected). A loop is unrolled while its condition is known at compile time (up
// to 1024 passes); past that, shader model 3 runs the rest as a rep loop (unless the loop is
// marked [unroll]) and the earlier models refuse it. Virtual registers get physical
// temporaries by linear scan at the end.
//
// One Gen compiles one function for one profile. Its members are grouped below by the part
// that defines them; small helpers every part uses are defined here.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bytecode.h"
#include "hlsl.h"

namespace d3dx9::hlsl::codegen {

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

inline Comp Imm(float v) {
  Comp c;
  c.file = kImm;
  c.lit = v;
  return c;
}
// An integer immediate wrapped to 32 bits, signed or not.
inline Comp ImmI(long long v, bool isUnsigned) {
  uint32_t u = static_cast<uint32_t>(static_cast<unsigned long long>(v));
  long long w = isUnsigned ? static_cast<long long>(u) : static_cast<long long>(static_cast<int32_t>(u));
  Comp c;
  c.file = kImm;
  c.lit = static_cast<float>(w);
  c.hasInt = true;
  c.ival = w;
  return c;
}
inline long long IntOf(const Comp& c) {
  if (c.hasInt) return c.ival;
  double t = std::trunc(static_cast<double>(c.lit));
  if (!(t >= -9.2e18 && t <= 9.2e18)) return 0;
  return static_cast<long long>(t);
}
inline Comp Neg(Comp c) {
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

Limits LimitsFor(const Profile& p);

// The lowest register from which `count` registers in a row are all free (`taken(r)` false).
template <class Taken>
int FirstFreeRun(int count, Taken taken) {
  for (int base = 0;; ++base) {
    bool free = true;
    for (int r = base; r < base + count && free; ++r) free = !taken(r);
    if (free) return base;
  }
}

struct Output {
  int file, index;
  Comps c;
  int usage = -1, usageIndex = 0;  // vs_3_0 outputs
  Loc loc;
};

class Gen {
 public:
  Gen(const Module& m, const Profile& p, Diagnostics& d) : m_(m), prof_(p), lim_(LimitsFor(p)), diag_(d) {}

  // codegen.cpp
  bool Compile(const std::string& fn, const std::vector<const Expr*>& args, const Loc& where, CompiledShader& out);
  bool EvalConst(const Expr& e, const Type& t, std::vector<float>& out);
  bool EvalAny(const Expr& e, std::vector<float>& out, int& comps);
  // codegen_registers.cpp
  void PlaceInDeclarationOrder(const Gen& first);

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

  // ---- instructions and arithmetic (codegen_instructions.cpp) ----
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
  int PoolPlace(const std::vector<float>& vals, std::vector<int>& compOf);
  int PoolExact(const std::array<float, 4>& v);

  bool SwizzleFits(const std::array<uint8_t, 4>& want, int width, std::array<uint8_t, 4>& out) const;
  Ins& Emit(int op, Dst d, std::vector<Src> s);
  Src MakeSrc(const Comps& csIn, int width, bool needIdentity = false);

  static bool AllImm(const Comps& c) {
    for (auto& x : c)
      if (x.file != kImm) return false;
    return !c.empty();
  }
  static float At(const Comps& c, int k) { return c.size() == 1 ? c[0].lit : c[std::min<size_t>(k, c.size() - 1)].lit; }
  bool Fold(int op, int width, int srcWidth, const std::vector<const Comps*>& s, Comps& out);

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
  Comps Op(int op, int width, int srcWidth, const std::vector<const Comps*>& srcs, bool sat = false, int into = -1,
           int intoComp = 0);
  std::map<std::string, int> cse_;
  void ReadPorts(std::vector<Src>& s);
  Comps PerComp(int op, const Comps& a, const Comps* b = nullptr);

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
  Comps Dot(const Comps& a, const Comps& b, int n, int into = -1, int intoComp = 0);
  Comps Min(const Comps& a, const Comps& b) { return Op(OP_MIN, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Max(const Comps& a, const Comps& b) { return Op(OP_MAX, Wid(a, b), Wid(a, b), {&a, &b}); }
  Comps Abs(const Comps& a);
  Comps Frac(const Comps& a);
  Comps Saturate(const Comps& a);
  Comps Select(const Comps& c, const Comps& a, const Comps& b);
  Comps Compare(const std::string& op, const Comps& a, const Comps& b);
  Comps ToBool(const Value& v);
  Comps Trunc(const Comps& x, bool isUnsigned);
  Comps IntDivide(const Comps& a, const Comps& b);

  // ---- types; conversions (codegen_expressions.cpp) ----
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
  bool Convert(Value& v, const Type& t, const Loc& l, bool explicitCast = false);
  static bool AllNumeric(const Type& t);
  static void Flatten(const Type& t, std::vector<Type>& out);
  static int ConversionCost(const Type& a, const Type& p);

  // ---- variables and l-values (codegen_variables.cpp) ----
  struct Frame {
    std::vector<Scope> scopes;
    const Function* fn = nullptr;
  };
  std::vector<Frame> frames_;
  Scope statics_;  // global static variables, created on first use
  std::vector<std::pair<Comp, bool>> path_;  // conditions of the flattened branches we are in
  Var* Lookup(const std::string& n);
  bool Declared(const VarDecl& d, Var& v);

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
  Var* Resolve(const LRef& r);
  bool Place(const std::string& n, LRef& r);
  Comps Load(const LRef& r);
  bool IndexOf(const Expr& e, bool& known, int& k, Comp& at);
  static int Elements(const Type& t);
  bool LValue(const Expr& e, LRef& r);
  void Store(LRef& r, const Value& v);
  bool IndexSel(const Type& t, int k, const Loc& l, std::vector<int>& sel, Type& out);
  bool Member(const Type& t, const std::string& name, const Loc& l, std::vector<int>& sel, Type& out, bool lvalue);

  // ---- registers of parameters; the last pass (codegen_registers.cpp) ----
  static int RegisterCount(const Type& t) { return UniformRegisters(t); }
  // Sampler registers of a sampler or an array of them: one per element.
  static int SamplerCount(const Type& t) {
    int n = t.arraySize ? t.arraySize : 1;
    for (int d : t.moreDims) n *= d;
    return n;
  }
  void Reserve();
  int RegisterOf(const VarDecl& d, char file) const;
  std::set<int> reserved_, reservedSamplers_;
  std::map<int, int> preConst_, preSampler_;
  bool GlobalValue(int g, const Loc& l, Value& out);
  bool Finish(CompiledShader& out);

  // ---- expressions and calls (codegen_expressions.cpp) ----
  bool Eval(const Expr& e, Value& out);
  bool EvalBinary(const std::string& op, Value a, Value b, const Loc& l, Value& out);
  bool EvalInit(const Expr& e, const Type& t, Value& out);
  bool Flatten(const Expr& e, Comps& flat);
  bool Call(const Expr& e, Value& out);
  bool Inline(const Function& f, const Expr& call, std::vector<Value>& args, Value& out);

  // ---- intrinsics (codegen_intrinsics.cpp) ----
  static bool IsIntrinsicName(const std::string& n);
  static bool LaterModelIntrinsic(const std::string& n);
  bool Intrinsic(const Expr& e, std::vector<Value>& a, Value& out, bool& found);
  bool OutIntrinsic(const Expr& e, Value& out);
  bool Texture(const std::string& name, std::vector<Value>& a, const Loc& l, Value& out);
  bool MulIntrinsic(const Value& a, const Value& b, const Loc& l, Value& out);
  bool SinCos(const Comps& x, Comps& sn, Comps& cs);
  template <class F, class G>
  Comps Math(const Comps& x, F fold, G run);
  Comps Sqrt(const Comps& x);
  Comps Pow(const Comps& x, const Comps& y);
  Comps Exp2(const Comps& x);
  Comps Exp(const Comps& x);
  Comps Const(float v, size_t n);
  Comps Floor(const Comps& x);
  Comps Poly(const Comps& x, std::initializer_list<float> c);
  Comps AtanUnit(const Comps& t);
  Comps Atan(const Comps& x);
  Comps Atan2(const Comps& y, const Comps& x);
  Comps Acos(const Comps& x);
  Comps Determinant(const Comps& m, int n);

  // ---- statements and flow control (codegen_statements.cpp) ----
  bool Exec(const Stmt& s);
  bool ExecList(const std::vector<StmtP>& body, size_t from);
  Comps StopFlag(bool withContinue);
  void EmitFlow(int op, uint32_t ctrl, std::vector<Src> srcs);
  bool Iteration(const Stmt& s);
  bool DynamicLoop(const Stmt& s, bool skipFirstCondition);
  bool Loop(const Stmt& s);
  bool Returned(const Function& f);
  static bool AlwaysReturns(const Stmt& s);
  bool Switch(const Stmt& s);
  bool hasFlow_ = false;
  int dynamicDepth_ = 0;
  // Runs `body` only where `cond` (0/1) is 1, selecting the results into the environment.
  template <class F>
  bool Predicated(const Comp& cond, bool negate, F body);
  bool Discard(const Comps* value, const Loc& l);

  // ---- inputs and outputs (codegen_semantics.cpp) ----
  static std::string UnknownSemantic(const std::string& semantic);
  bool ElementSemantics(const Type& t, const std::string& semantic, const Loc& l, Type& e,
                        std::vector<std::string>& semantics);
  bool BindInputs(const Type& t, const std::string& semantic, const Loc& l, Comps& out);
  bool BindInput(const std::string& semantic, const Type& t, const Loc& l, Comps& out);
  bool BindOutputs(const Type& t, const std::string& semantic, const Comps& c, const Loc& l);

  const Module& m_;
  Profile prof_;
  Limits lim_;
  Diagnostics& diag_;
  Loc where_;
  std::vector<Ins> code_;
  int nextV_ = 0;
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

}  // namespace d3dx9::hlsl::codegen
