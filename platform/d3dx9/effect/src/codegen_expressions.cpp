// Expressions: every kind evaluated to components, the binary operators (integer constants
// wrap at 32 bits), implicit and explicit conversions, initialisers, calls with overload
// resolution, and the inlining of user functions.
// Touches the variables (frames_, statics_) through assignments and calls, callDepth_ and
// where_ (the place a message names); writes instructions only through the instruction helpers.
#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

// Implicit conversion of `v` to `t`; `what` names the context in the error.
bool Gen::Convert(Value& v, const Type& t, const Loc& l, bool explicitCast) {
  // This refers to v.type itself, not to a copy. Each branch therefore sets v.type last, since f
  // would describe the target from then on. On failure v keeps both its type and its components.
  const Type& f = v.type;
  auto fail = [&] {
    return Err(l, std::string(explicitCast ? "cannot convert from '" : "cannot implicitly convert from '") + f.Name() +
                      "' to '" + t.Name() + "'");
  };
  // Structs and arrays match only as a whole: same definition, same dimensions, same element
  // shape. Then the components stay as they are and only the type is replaced.
  if (t.base == Base::Struct || f.base == Base::Struct || t.arraySize || f.arraySize) {
    if (t.base == f.base && t.def == f.def && t.SameArray(f) && t.rows == f.rows && t.cols == f.cols &&
        t.isMatrix == f.isMatrix) {
      v.type = t;
      return true;
    }
    // This is the (S)0 idiom: for a struct of seven components the one scalar is repeated seven
    // times.
    if (explicitCast && f.IsScalar() && t.base == Base::Struct) {
      v.c = Bcast(v.c, t.Comps());
      v.type = t;
      return true;
    }
    // An explicit cast between structs, arrays, vectors and matrices goes component by
    // component, in order, when the source has at least as many (the rest are dropped).
    if (explicitCast && AllNumeric(f) && AllNumeric(t) && f.Comps() >= t.Comps()) {
      // Both sides are spelled out as scalar types so that each component gets its own conversion.
      // Casting struct { float3 a; int b; } to float4 pairs float, float, float, int with four
      // floats. The recursive call sees only scalars, so it goes no deeper.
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
  // One component fills any shape, and this is tested before the shape rules, which would refuse
  // to widen. The scalar 2 converted to float3x3 becomes nine components.
  if (f.Comps() == 1) {
    c = Bcast(c, tn);
  } else if (f.isMatrix && t.isMatrix) {
    if (t.rows > f.rows || t.cols > f.cols) return fail();
    if (!explicitCast && (t.rows < f.rows || t.cols < f.cols)) Warn(l, "implicit truncation of matrix type");
    // The upper left corner is kept, so the source must be stepped by its own column count. From
    // float4x4 to float3x3 the components taken are 0, 1, 2, 4, 5, 6, 8, 9, 10; cutting the list
    // at nine would mix up the rows.
    Comps r;
    for (int i = 0; i < t.rows; ++i)
      for (int j = 0; j < t.cols; ++j) r.push_back(c[i * f.cols + j]);
    c = r;
  } else if (f.isMatrix != t.isMatrix) {
    // A matrix of one row or one column converts as the vector it holds; others only to a
    // vector of as many components, or to a scalar (its first element).
    const Type& m = f.isMatrix ? f : t;
    // Without a cast, float1x4 to float3 passes with a warning because it is a single line, while
    // float4x4 to float3 fails. float4 to float2x2 has four components on both sides and passes
    // without a warning.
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
    // Only literals are rebuilt with the signedness of the target; a component that is held in a
    // register passes through unchanged.
    for (auto& x : c)
      if (x.file == kImm) x = ImmI(IntOf(x), t.isUnsigned);
  } else if (t.base == Base::Float && f.base != Base::Float) {
    // The number itself stays; the literal only stops counting as an exact integer.
    for (auto& x : c)
      if (x.file == kImm) x.hasInt = false;
  }
  v.c = c;
  v.type = t;
  return true;
}

// Whether every component of `t` is a number (structs of numbers, arrays of them).
bool Gen::AllNumeric(const Type& t) {
  if (t.base == Base::Struct) {
    // A struct without a definition is refused here. The explicit cast in Convert relies on this,
    // because Flatten walks the fields without testing the definition.
    if (!t.def) return false;
    for (auto& f : t.def->fields)
      if (!AllNumeric(f.type)) return false;
    return true;
  }
  return t.IsNumeric();
}

// The scalar type of each component of `t`, in order.
void Gen::Flatten(const Type& t, std::vector<Type>& out) {
  // All dimensions multiply into one count: arraySize 2 with a further dimension of 3 gives 6
  // elements, and a plain type counts as one. An array of two struct { float2 a; int b; } yields
  // float, float, int, float, float, int.
  int n = t.arraySize ? t.arraySize : 1;
  for (int d : t.moreDims) n *= d;
  Type e = t;
  // The dimensions are removed from the copy so that Comps() below counts one element and not the
  // whole array again.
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

bool Gen::EvalInit(const Expr& e, const Type& t, Value& out) {
  // Braces only group: {{1, 2}, {3, 4}} gives the same four values as {1, 2, 3, 4}. The count must
  // match the type exactly, except that a single value such as {0} is repeated for every
  // component.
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

// Appends to flat, so nested lists and vectors run together in source order: {float2(1, 2), 3}
// gives three components. After a failure flat may hold part of the list, and EvalInit then drops
// it.
bool Gen::Flatten(const Expr& e, Comps& flat) {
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

// What passing an argument of type `a` to a parameter of type `p` costs: 0 for the same type,
// more for a change of base, a broadcast or a truncation; -1 when it cannot be passed.
int Gen::ConversionCost(const Type& a, const Type& p) {
  if (a.base == Base::Struct || p.base == Base::Struct || a.arraySize || p.arraySize)
    return a.base == p.base && a.def == p.def && a.SameArray(p) && a.rows == p.rows && a.cols == p.cols
               ? 0
               : -1;
  // Types that are not numbers must share their base, and an argument whose dim differs costs 1,
  // so an overload with the same dim wins.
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
  // A change to float costs less than a change to int or bool, so an int argument prefers a float
  // overload to a bool one of the same shape.
  int base = 0;
  if (a.base != p.base || a.isUnsigned != p.isUnsigned) base = p.base == Base::Float ? 1 : 2;
  // The base part is at most 2, so a better shape always outweighs it. float3 to int3 costs 0 * 3
  // + 2 = 2, int to float4 costs 2 * 3 + 1 = 7, and float3 to float2 costs 3 * 3 + 0 = 9.
  return shape * 3 + base;
}

bool Gen::Eval(const Expr& e, Value& out) {
  if (Failed()) return false;
  Loc saveWhere = where_;
  where_ = e.loc;
  // Nested calls to Eval move where_ to their own expressions. The destructor puts the caller's
  // place back on every return path, so later messages about the outer expression do not name an
  // inner one.
  struct Restore {
    Loc& w;
    Loc v;
    ~Restore() { w = v; }
  } restore{where_, saveWhere};
  // Several cases append to out.c, so whatever the caller left in it has to go first.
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
      // Variables in scope are looked up before the module's globals, so a local or a parameter
      // hides a global of the same name.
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
      // The selection lists component numbers in the order they are wanted, with repeats allowed:
      // .zx on a vector gives {2, 0} and .xxx gives {0, 0, 0}.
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
        // The offset counts single samplers across all dimensions. With s[2][3], s[1] starts at 1
        // * 3 = 3 and s[1][2] is at 3 + 2 = 5. The bounds check above matters because an index of
        // 3 in the inner dimension would silently reach the next row.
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
      // Element 0 seeds the result without a comparison, and each later element replaces it where
      // the index matches. With three elements and index 2, the result goes from element 0, kept
      // at q = 1, to element 2. The work grows with the number of elements.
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
      // A single value fills the type, as in float3(0). Otherwise the parts must add up exactly:
      // float4(v.xyz, 1) brings 3 + 1 components.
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
        // The negative of a bool is no longer 0 or 1, so -true becomes the int -1.
        if (out.type.base == Base::Bool) out.type.base = Base::Int;
        out.c = NegAll(v.c);
        return true;
      }
      if (e.name == "!") {
        // Computes 1 - b, which is a correct negation only for 0 and 1, hence ToBool first: an
        // operand of 3 becomes 1 and gives 0, where using it directly would give -2.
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
      // Both arms are evaluated whatever the condition holds, because the choice is made
      // afterwards for each component. An assignment inside either arm takes effect.
      if (!Eval(*e.args[1], a) || !Eval(*e.args[2], b)) return false;
      if (!a.type.IsNumeric() || !b.type.IsNumeric()) {
        // Values that are not numbers cannot be blended by Select. They can be chosen only when
        // the condition is one literal, so that the choice is settled during compilation.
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
      // Scalar arms grow to the size of a vector condition: with a float3 v, (v > 0) ? 1 : 0 has
      // three condition components and becomes an int3.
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
        // The old value is loaded after the right side has been evaluated, so a change the right
        // side makes to the same variable is taken into account.
        cur.c = Load(r);
        if (!EvalBinary(e.name.substr(0, 1), cur, v, e.loc, v)) return false;
      }
      if (!Convert(v, r.type, e.loc)) return false;
      Store(r, v);
      // The value of an assignment is what was stored, after conversion. In f = i = 2.5 with an
      // int i, f receives the converted value and not 2.5.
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
      // The postfix form yields the components loaded before the store, the prefix form the new
      // ones after conversion to the variable's type.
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
  // As in C, one unsigned operand makes the whole integer result unsigned, which changes how
  // division and remainder below read the bits.
  rt.isUnsigned = rt.base == Base::Int && ((a.type.base == Base::Int && a.type.isUnsigned) ||
                                           (b.type.base == Base::Int && b.type.isUnsigned));
  rt.rowMajor = false;
  bool logical = op == "&&" || op == "||";
  bool compare = op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=";
  // The operands are converted to this type, which may differ from the result's. A comparison
  // compares in the common type and yields bool; a logical operator needs bool operands so that
  // each component is 0 or 1.
  Type ct = rt;
  if (logical) ct.base = Base::Bool;
  if (!Convert(a, ct, l) || !Convert(b, ct, l)) return false;
  out.type = rt;
  if (compare || logical) out.type.base = Base::Bool;
  bool integer = rt.base == Base::Int && !compare && !logical;
  // Literals are folded in 64-bit integers, because a float holds every whole number exactly only
  // up to 2^24 and larger constants would lose their low bits.
  if (integer && AllImm(a.c) && AllImm(b.c) && (op == "+" || op == "-" || op == "*" || op == "/" || op == "%")) {
    // Constant integer arithmetic wraps at 32 bits.
    int w = Wid(a.c, b.c);
    Comps ca = Bcast(a.c, w), cb = Bcast(b.c, w);
    out.c.clear();
    bool u = rt.isUnsigned;
    for (int k = 0; k < w; ++k) {
      long long x = IntOf(ca[k]), y = IntOf(cb[k]);
      // The product is formed from the unsigned 32-bit patterns, which cannot overflow 64 bits,
      // and its low half is right for both signs. For -2 * 3, 4294967294 * 3 = 12884901882, whose
      // low 32 bits read as signed are -6.
      unsigned long long ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      long long r = 0;
      if (op == "+") r = x + y;
      else if (op == "-") r = x - y;
      else if (op == "*") r = static_cast<long long>(ux * uy);
      else {
        if (y == 0) return Err(l, "division by zero");
        // Signedness changes the answer: the pattern 0xFFFFFFFF divided by 2 is 2147483647 when
        // unsigned, but -1 / 2 is 0 when signed.
        if (u) r = static_cast<long long>(op == "/" ? ux / uy : ux % uy);
        else {
          // Dividing in 64 bits keeps -2147483648 / -1 defined: it gives 2147483648, which then
          // wraps like any other result. The remainder takes the sign of the dividend, so -7 % 3
          // is -1.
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
    // The remainder is what the whole quotient leaves over: for 7 % 3, q is 2 and 7 - 2 * 3 = 1.
    Comps q = IntDivide(a.c, b.c);
    out.c = Sub(Bcast(a.c, q.size()), Mul(q, b.c));
  } else if (op == "%") {
    // The fraction is taken from the absolute quotient and then gets the quotient's sign back, so
    // the result follows the sign of a. For -7.5 % 2, q is -3.75, the fraction 0.75 turns into
    // -0.75, and times 2 that is -1.5. The fraction of -3.75 itself would be 0.25 and give 0.5.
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
    // On components of 0 and 1 the product is a logical and, and the maximum below a logical or.
    // Both operands have been evaluated by now, so nothing is skipped when the left one decides.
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
      // Counts the parameters without a default: f(float a, float b = 1) can be called with one or
      // two arguments. A bare declaration has no body to inline and is never a candidate.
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
        // A tie matters only at the lowest cost, so a cheaper overload clears it. Costs of 4, 4
        // and 1 pick the third function without an error.
        tie = false;
      } else if (cost == best) {
        tie = true;
      }
    }
    if (user && tie) return Err(e.loc, "ambiguous call to '" + e.name + "'");
    // When no user overload fits but the name is also an intrinsic, the call goes on to the
    // intrinsic, so overloading a built-in name for one type does not hide it for others.
    if (!user && !IsIntrinsicName(e.name)) {
      std::string shown;
      for (auto& t : types) shown += (shown.empty() ? "" : ", ") + t.Name();
      return Err(e.loc, "no overload of '" + e.name + "' takes (" + shown + ")");
    }
  }
  if (user) return Inline(*user, e, args, out);
  // These intrinsics also write to their arguments, so they are given the call expression itself
  // before the arguments are reduced to values.
  if (e.name == "sincos" || e.name == "modf" || e.name == "frexp") return OutIntrinsic(e, out);
  for (auto& a : e.args) {
    Value v;
    if (!Eval(*a, v)) return false;
    args.push_back(v);
  }
  // Two outcomes are kept apart: a false return means the intrinsic was recognised or tried and
  // failed, while found staying false means there is none of this name and the reason is worked
  // out below.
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

bool Gen::Inline(const Function& f, const Expr& call, std::vector<Value>&, Value& out) {
  // Each call is expanded in place, so a recursive function would expand without end. The 33rd
  // nested level is taken as recursion and stops the compilation.
  if (++callDepth_ > 32) return Err(call.loc, "recursive call to '" + f.name + "'");
  Frame fr;
  fr.fn = &f;
  fr.scopes.emplace_back();
  // Keeps the place each out argument refers to. It is worked out once and used for both the inout
  // load and the write back, so the index in a[i++] takes effect a single time.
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
        // Samplers are handed down by identity, so a texture lookup in the callee still refers to
        // the sampler the caller named.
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
  // The callee's frame goes on the stack only after every argument has been evaluated, so names in
  // the arguments mean the caller's variables even when a parameter has the same name.
  frames_.push_back(std::move(fr));
  bool ok = Exec(*f.body) && Returned(f);
  // The frame is moved out and popped before the write back: its values are still needed, but the
  // stores must find the caller's frame on top.
  Frame done_ = std::move(frames_.back());
  frames_.pop_back();
  --callDepth_;
  if (!ok) return false;
  // Out parameters are copied back after the body has ended, in parameter order. If one variable
  // is passed for two of them, the later parameter's value remains. Each value is converted to the
  // type of its destination first.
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

}  // namespace d3dx9::hlsl::codegen
