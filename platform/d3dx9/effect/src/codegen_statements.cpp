// Statements and flow control: blocks and declarations, branches flattened under a condition
// (Predicated merges by select what a branch changed), return, break and continue as flags,
// loops unrolled or, in shader model 3, run as rep loops whose changing variables are carried
// in registers, switch, and discard and clip.
// Touches frames_, statics_, path_, hasFlow_, dynamicDepth_, totalIterations_ and quiet_, and
// code_ for flow instructions and texkill; a loop at run time also rewinds code_, cse_ and
// pool_ after probing its body.
#include <memory>

#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

// After a function's body: a function with a result must have returned on every path.
bool Gen::Returned(const Function& f) {
  if (f.ret.base == Base::Void || !f.body || AlwaysReturns(*f.body)) return true;
  return Err(f.loc, "'" + f.name + "': not all control paths return a value");
}

// Whether every way through `s` ends in a return (or discard); loops without a condition
// count as returning, since only a break or return leaves them.
bool Gen::AlwaysReturns(const Stmt& s) {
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
        if (!Declared(d, v)) return false;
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

}  // namespace d3dx9::hlsl::codegen
