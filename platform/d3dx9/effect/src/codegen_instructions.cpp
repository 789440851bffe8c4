// Instructions on virtual registers: sources (swizzles a profile can read, its read-port
// limits, immediates placed in the literal pool), constant folding, one instruction per
// distinct operation, and the arithmetic the other parts build on (dot, abs, frac, saturate,
// select, compare, truncation and division of integers held in floats).
// Touches code_, pool_, cse_ and nextV_; never the variables or the parameters' registers.
#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

// Places every value of `vals` into one pool register; returns its slot and each value's component.
int Gen::PoolPlace(const std::vector<float>& vals, std::vector<int>& compOf) {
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

int Gen::PoolExact(const std::array<float, 4>& v) {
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
bool Gen::SwizzleFits(const std::array<uint8_t, 4>& want, int width, std::array<uint8_t, 4>& out) const {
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

Ins& Gen::Emit(int op, Dst d, std::vector<Src> s) {
  Ins i;
  i.op = op;
  i.d = d;
  i.s = std::move(s);
  code_.push_back(std::move(i));
  if (code_.size() > 60000 && !Failed()) Err(where_, "shader too complex");
  return code_.back();
}

// Turns the first `width` components of `cs` (one component broadcasts) into one source.
Src Gen::MakeSrc(const Comps& csIn, int width, bool needIdentity) {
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

// Constant folding of one operation; false when the operation cannot be folded.
bool Gen::Fold(int op, int width, int srcWidth, const std::vector<const Comps*>& s, Comps& out) {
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

// One instruction writing `width` components of a new register from sources of `srcWidth`
// (or, with `into`, component `intoComp` of an existing one).
Comps Gen::Op(int op, int width, int srcWidth, const std::vector<const Comps*>& srcs, bool sat, int into,
              int intoComp) {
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

// Profiles read a limited number of distinct constant / input registers per instruction.
void Gen::ReadPorts(std::vector<Src>& s) {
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
Comps Gen::PerComp(int op, const Comps& a, const Comps* b) {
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

Comps Gen::Dot(const Comps& a, const Comps& b, int n, int into, int intoComp) {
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

Comps Gen::Abs(const Comps& a) {
  if (AllImm(a) || prof_.major >= 2) return Op(OP_ABS, static_cast<int>(a.size()), static_cast<int>(a.size()), {&a});
  Comps n = NegAll(a);
  return Max(a, n);
}

Comps Gen::Frac(const Comps& a) {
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

Comps Gen::Saturate(const Comps& a) {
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
Comps Gen::Select(const Comps& c, const Comps& a, const Comps& b) {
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
Comps Gen::Compare(const std::string& op, const Comps& a, const Comps& b) {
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
Comps Gen::ToBool(const Value& v) {
  if (v.type.base == Base::Bool) return v.c;
  Comps z{Imm(0)};
  return Compare("!=", v.c, z);
}

// Float to integer: toward zero.
Comps Gen::Trunc(const Comps& x, bool isUnsigned) {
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
Comps Gen::IntDivide(const Comps& a, const Comps& b) {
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

}  // namespace d3dx9::hlsl::codegen
