// Variables and the places in them: lookup by name, l-values (found once, then loaded and
// stored by place; an index known only at run time picks its element by selects),
// subscripts, struct members and swizzles.
// Touches frames_ and statics_ (Store writes a variable's components; a global static is
// created on its first use).
#include <cstring>

#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

// Turns names and assignable expressions into lists of component positions inside the variables
// held by frames_ and statics_. LValue works from the innermost expression outwards: a name yields
// all components of its variable, and member access or a known subscript narrows that list through
// Member or IndexSel. The resulting LRef holds a frame, scope and name instead of a pointer, so
// Load and Store find the variable again through Resolve and the place survives frames_ being
// reallocated in between. An index known only at run time makes the place a list of alternatives,
// each with its own condition. Names are searched in the current function's frame from the inner
// scope outwards and then among the statics, so a caller's locals are not visible.
Var* Gen::Lookup(const std::string& n) {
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

// A variable as its declaration starts it: the value of its initialiser, or zeros.
bool Gen::Declared(const VarDecl& d, Var& v) {
  v.type = d.type;
  v.isConst = d.isConst;
  // Exec enters the variable into its scope only after this returns, so an initialiser that
  // mentions the same name finds an outer variable, not this one.
  if (d.init) {
    Value iv;
    if (!EvalInit(*d.init, d.type, iv)) return false;
    v.c = iv.c;
  } else {
    v.c.assign(d.type.Comps(), Imm(0));
  }
  return true;
}

// A negative frame marks a global static. The result is null when the frame, scope or name no
// longer exists, and the pointer should not be kept across anything that can add frames or scopes.
Var* Gen::Resolve(const LRef& r) {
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

// Must search in the same order as Lookup: LValue takes the type and size from the variable Lookup
// found but records the place found here.
bool Gen::Place(const std::string& n, LRef& r) {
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

Comps Gen::Load(const LRef& r) {
  Comps c;
  Var* v = Resolve(r);
  if (!v) return c;
  if (r.alts.empty()) {
    for (int i : r.idx) c.push_back(v->c[i]);
    return c;
  }
  // The first alternative is taken without testing its condition, and each later one replaces it
  // where its own condition holds. For a three-element array and index 2, the result starts as
  // element 0, stays so at 1 and becomes element 2. An index of 7 matches nothing and reads
  // element 0.
  for (size_t a = 0; a < r.alts.size(); ++a) {
    Comps x;
    for (int i : r.alts[a].second) x.push_back(v->c[i]);
    c = a == 0 ? x : Select(Comps{r.alts[a].first}, x, c);
  }
  return c;
}

// The index of a subscript: known (k) or at run time (an integer in `at`).
bool Gen::IndexOf(const Expr& e, bool& known, int& k, Comp& at) {
  Value v;
  if (!Eval(e, v)) return false;
  if (!v.type.IsScalar()) return Err(e.loc, "an index must be a scalar, not '" + v.type.Name() + "'");
  known = v.c[0].file == kImm;
  if (known) {
    // Rounding down sends -0.5 to -1, which IndexSel then rejects; a plain cast would give element
    // 0.
    float f = std::floor(v.c[0].lit);
    // Checked before the cast, because converting a float outside the range of int is undefined.
    // The negated form also rejects NaN.
    if (!(f >= -65536.0f && f <= 65536.0f)) return Err(e.loc, "array index out of bounds");
    k = static_cast<int>(f);
    return true;
  }
  // A fractional index would equal none of the whole numbers LValue compares it with, so a float
  // is truncated first.
  at = v.type.base == Base::Float ? Trunc(v.c, false)[0] : v.c[0];
  return true;
}

// Tests array, matrix and vector in the same order as IndexSel, so an array of matrices counts its
// matrices, not rows. Zero means the type cannot be indexed.
int Gen::Elements(const Type& t) {
  if (t.arraySize) return t.arraySize;
  if (t.isMatrix) return t.rows;
  if (t.IsVector()) return t.cols;
  return 0;
}

bool Gen::LValue(const Expr& e, LRef& r) {
  switch (e.kind) {
    case EK::Name: {
      Var* v = Lookup(e.name);
      if (!v) {
        int g = m_.FindGlobal(e.name);
        if (g >= 0 && m_.globals[g].isStatic && !m_.globals[g].isConst) {
          // The value is not needed; the call is made because it creates the static's entry in
          // statics_, which the second Lookup then finds.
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
      // Starts with every component in order, 0 to 3 for a float4. Later selections index into
      // this list, so v.yzw.y goes from {1, 2, 3} to {2}, which is v.z.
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
      // A place without alternatives becomes a single one that always holds, so the first and
      // later run-time subscripts go through the same loop. For a float2x3 m, m[i] gives two
      // alternatives of three components, and m[i][j] gives six of one, each under the product of
      // its two comparisons.
      if (r.alts.empty()) r.alts.push_back({Imm(1), r.idx});
      for (int q = 0; q < n; ++q) {
        // IndexSel appends to sel, so the previous element's positions must go first.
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

// Writes even inside a branch without looking at its condition; Predicated compares the variables
// afterwards and merges old and new. Nothing is converted here, and the shorter of the two lists
// limits the copy.
void Gen::Store(LRef& r, const Value& v) {
  Var* var = Resolve(r);
  if (!var) return;
  if (r.alts.empty()) {
    for (size_t k = 0; k < r.idx.size() && k < v.c.size(); ++k) var->c[r.idx[k]] = v.c[k];
    return;
  }
  // Each alternative rewrites its components with either the new value or their old one, so an
  // index that matches no element leaves the variable unchanged.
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

// Positions are relative to the start of a value of type t and are appended to sel. Matrices are
// stored row by row: row 1 of a float3x4 is 4 to 7, and element 2 of a float3 array is 6 to 8.
bool Gen::IndexSel(const Type& t, int k, const Loc& l, std::vector<int>& sel, Type& out) {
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

// Expects sel to be empty, since the repeat checks search it and its size decides the result type.
// Repeats are refused only for an lvalue, where two values would compete for one component;
// reading v.xx is fine.
bool Gen::Member(const Type& t, const std::string& name, const Loc& l, std::vector<int>& sel, Type& out, bool lvalue) {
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
      // Both forms reach the same element: on a float3x4, _m12 and _23 both give row 1, column 2,
      // so k is 1 * 4 + 2 = 6. A zero in the one-based form becomes -1 and is refused below.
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
      // strchr also matches the terminating zero of its string, so a zero character has to be
      // refused by itself. The comparison with cols rejects letters past the vector's end, such as
      // z on a float2.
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

}  // namespace d3dx9::hlsl::codegen
