// Intrinsic functions: mul, the texture reads (which place the sampler registers), the
// component-wise and geometric functions, the ones with out parameters (sincos, modf, frexp),
// and the series that stand in for what a profile lacks (sin and cos on vs_1_1, atan, acos).
// Touches samplers_, samplerDim_, samplerRegDim_ and uniforms_ (sampler bindings, placed
// around reservedSamplers_ and preSampler_) besides the instructions; clip goes to the
// statements' Discard.
#include <cstring>

#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

// sin and cos of each component (one sincos each; model 2 wants its argument in [-pi, pi]).
bool Gen::SinCos(const Comps& x, Comps& sn, Comps& cs) {
  // The results are appended one component at a time, so both outputs must start empty; neither
  // may be the same object as x, which is read after this.
  sn.clear();
  cs.clear();
  // Known arguments fold through the C library, with no range reduction and no instructions.
  if (AllImm(x)) {
    for (auto& c : x) {
      sn.push_back(Imm(std::sin(c.lit)));
      cs.push_back(Imm(std::cos(c.lit)));
    }
    return true;
  }
  // k is 1 / (2 pi). Taking the fraction of x / (2 pi) + 0.5 and mapping [0, 1) back onto [-pi,
  // pi) removes whole turns without changing the sine or cosine. For x = 4: 0.6366 + 0.5 = 1.1366,
  // the fraction 0.1366 times 2 pi is 0.8584, less pi is -2.2832, which is 4 - 2 pi.
  Comps k{Imm(0.159154943f)}, half{Imm(0.5f)}, twoPi{Imm(6.28318531f)}, negPi{Imm(-3.14159265f)};
  Comps y = Mad(x, Bcast(k, x.size()), Bcast(half, x.size()));
  Comps f = Frac(y);
  Comps z = Mad(f, Bcast(twoPi, x.size()), Bcast(negPi, x.size()));
  if (prof_.major < 2) {
    // vs_1_1 has no sincos: z = x - 2 pi k is in [-pi, pi], where the Taylor series of sin
    // to z^15 and of cos to z^16 are within 1e-6.
    Comps z2 = Mul(z, z);
    // These are the coefficients of sin(z) / z in powers of z^2, so the sum still has to be
    // multiplied by z; the cosine series is even and needs no such factor.
    Comps s = Poly(z2, {1.0f, -1.0f / 6, 1.0f / 120, -1.0f / 5040, 1.0f / 362880, -1.0f / 39916800,
                        1.0f / 6227020800.0f, -1.0f / 1307674368000.0f});
    sn = Mul(z, s);
    cs = Poly(z2, {1.0f, -1.0f / 2, 1.0f / 24, -1.0f / 720, 1.0f / 40320, -1.0f / 3628800, 1.0f / 479001600,
                   -1.0f / 87178291200.0f, 1.0f / 20922789888000.0f});
    return true;
  }
  // One sincos handles a single angle, so a float3 argument costs three of them, each with its own
  // temporary.
  for (auto& c : z) {
    Comps one{c};
    Src s = MakeSrc(one, 1);
    // The instruction reads a scalar, so the one used component is replicated across the whole
    // swizzle.
    s.swz = {s.swz[0], s.swz[0], s.swz[0], s.swz[0]};
    int v = NewV();
    std::vector<Src> srcs{s};
    // The model 2 form of sincos takes two extra constant operands holding its series
    // coefficients, and both the order of the values and the order of the two operands matter. The
    // model 3 form takes the angle alone.
    if (prof_.major == 2) {
      Src c1, c2;
      c1.file = c2.file = kLit;
      c1.index = PoolExact({-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f});
      c2.index = PoolExact({-0.020833334f, -0.12500000f, 1.0f, 0.50000000f});
      srcs.push_back(c1);
      srcs.push_back(c2);
    }
    // The write mask 3 selects x and y: the instruction puts the cosine in x and the sine in y,
    // which is why r[0] goes to cs and r[1] to sn.
    Emit(OP_SINCOS, Dst{kVTemp, v, 3, false}, srcs);
    Comps r = VComps(v, 2);
    cs.push_back(r[0]);
    sn.push_back(r[1]);
  }
  return true;
}

// Constant arguments fold exactly; otherwise `run` builds the code.
template <class F, class G>
Comps Gen::Math(const Comps& x, F fold, G run) {
  // `fold` works in double and is narrowed to float once at the end. A single component that is
  // not a constant sends the whole vector to `run`, including its constant components.
  if (AllImm(x)) {
    Comps r;
    for (auto& c : x) r.push_back(Imm(static_cast<float>(fold(static_cast<double>(c.lit)))));
    return r;
  }
  return run(x);
}

// There is no square root instruction in these models, so it is the reciprocal of the reciprocal
// root: 4 gives 0.5, then 2.
Comps Gen::Sqrt(const Comps& x) { return Rcp(Rsq(x)); }

// |x|^y: vs_1_1 has no pow, only exp and log.
Comps Gen::Pow(const Comps& x, const Comps& y) {
  if (prof_.major >= 2) return PerComp(OP_POW, x, &y);
  // Uses base 2 throughout: x = 8, y = 2 gives log 3, product 6, and exp 64.
  return PerComp(OP_EXP, Mul(PerComp(OP_LOG, x), y));
}

Comps Gen::Exp2(const Comps& x) { return PerComp(OP_EXP, x); }

Comps Gen::Exp(const Comps& x) {
  // e^x is 2^(x log2 e), and 1.4427 is log2 e.
  Comps k{Imm(1.44269504f)};
  return Exp2(Mul(x, Bcast(k, x.size())));
}

Comps Gen::Const(float v, size_t n) { return Comps(n, Imm(v)); }

// This holds for negative values too because the fraction is in [0, 1): for -1.25 it is 0.75,
// giving -2.
Comps Gen::Floor(const Comps& x) { return Sub(x, Frac(x)); }

// p(x) = c[0] + c[1] x + c[2] x^2 + ... by Horner's rule.
Comps Gen::Poly(const Comps& x, std::initializer_list<float> c) {
  // The list must not be empty, since the highest coefficient starts the sum.
  std::vector<float> k(c);
  Comps r = Const(k.back(), x.size());
  // Runs from the second highest coefficient down to c[0], one multiply-add per step. For {1, 2,
  // 3} at x = 2: 3, then 3 * 2 + 2 = 8, then 8 * 2 + 1 = 17.
  for (int i = static_cast<int>(k.size()) - 2; i >= 0; --i) r = Mad(r, x, Const(k[i], x.size()));
  return r;
}

// atan on [-1, 1] (error about 1e-5).
Comps Gen::AtanUnit(const Comps& t) {
  // atan is odd, so a polynomial in t^2 times t covers both signs. Atan and Atan2 bring their
  // ratio into [0, 1] before calling this.
  Comps t2 = Mul(t, t);
  return Mul(t, Poly(t2, {0.9998660f, -0.3302995f, 0.1801410f, -0.0851330f, 0.0208351f}));
}

Comps Gen::Atan(const Comps& x) {
  size_t n = x.size();
  Comps ax = Abs(x);
  Comps big = Compare(">", ax, Const(1, n));
  // Smaller over larger gives |x| up to 1 and 1 / |x| beyond it, so one expression serves both
  // ranges and the divisor is at least 1.
  Comps t = Mul(Min(ax, Const(1, n)), Rcp(Max(ax, Const(1, n))));
  Comps r = AtanUnit(t);
  // For |x| > 1, atan(|x|) is pi/2 - atan(1 / |x|), and the sign of x is put back last. For x =
  // -2: t = 0.5, r is about 0.4636, pi/2 - r is 1.1071, and the result is -1.1071.
  r = Select(big, Sub(Const(1.57079633f, n), r), r);
  return Select(Compare("<", x, Const(0, n)), NegAll(r), r);
}

// atan2(y, x): the angle of (x, y), in (-pi, pi].
Comps Gen::Atan2(const Comps& y, const Comps& x) {
  size_t n = std::max(x.size(), y.size());
  Comps xx = Bcast(x, n), yy = Bcast(y, n);
  Comps ax = Abs(xx), ay = Abs(yy);
  Comps mx = Max(ax, ay), mn = Min(ax, ay);
  // At the origin both magnitudes are zero; dividing by 1 instead keeps the ratio at 0 and makes
  // the angle 0.
  Comps safe = Select(Compare("==", mx, Const(0, n)), Const(1, n), mx);
  Comps r = AtanUnit(Mul(mn, Rcp(safe)));
  // The first-octant angle is unfolded in a fixed order: across the diagonal when |y| > |x|, then
  // across the y axis for negative x, then across the x axis for negative y. For y = 1, x = -2:
  // the ratio 0.5 gives 0.4636, the diagonal step leaves it, and negative x makes it pi - 0.4636 =
  // 2.678.
  r = Select(Compare(">", ay, ax), Sub(Const(1.57079633f, n), r), r);
  r = Select(Compare("<", xx, Const(0, n)), Sub(Const(3.14159265f, n), r), r);
  return Select(Compare("<", yy, Const(0, n)), NegAll(r), r);
}

// acos on [-1, 1]: sqrt(1 - |x|) p(|x|), mirrored for negative x (error about 7e-5).
Comps Gen::Acos(const Comps& x) {
  size_t n = x.size();
  Comps ax = Abs(x);
  // For x = -0.5: sqrt(0.5) is 0.7071 and the polynomial at 0.5 is 1.4809, so r is 1.0472; the
  // mirror step then gives pi - 1.0472 = 2.0944.
  Comps r = Mul(Sqrt(Sub(Const(1, n), ax)), Poly(ax, {1.5707288f, -0.2121144f, 0.0742610f, -0.0187293f}));
  return Select(Compare("<", x, Const(0, n)), Sub(Const(3.14159265f, n), r), r);
}

// m holds n * n components row by row. The small sizes are written out so that their products
// group into vector operations.
Comps Gen::Determinant(const Comps& m, int n) {
  if (n == 1) return {m[0]};
  if (n == 2) {
    // The components are a b / c d in row order, so {1, 2, 3, 4} gives 1 * 4 - 2 * 3 = -2.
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
    // Lane by lane these are the minors of rows 0 and 1 for the column pairs (0,1), (0,2), (0,3),
    // (1,2); s2 adds (1,3) and (2,3). Six minors do not fit a four-component register, hence the
    // split into four and two.
    Comps s = cross2({a(0), a(0), a(0), a(1)}, {b(1), b(2), b(3), b(2)}, {b(0), b(0), b(0), b(1)}, {a(1), a(2), a(3), a(2)});
    Comps s2 = cross2({a(1), a(2)}, {b(3), b(3)}, {b(1), b(2)}, {a(3), a(3)});
    // Each lane is the minor of rows 2 and 3 over the two columns its partner in s leaves out:
    // (2,3), (3,1), (1,2), (0,3), and in t2 (2,0), (0,1). A reversed pair carries the minus sign
    // of the expansion, so changing the lane order in s or t alone breaks the result.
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

// The shapes choose the method: a one-component operand scales the other, two vectors give a dot
// product, and a matrix with a vector or another matrix is built from dot products or from
// multiply-add chains, whichever suits how the matrix lies in registers. Matrix components are
// indexed row by row here, whatever their registers.
bool Gen::MulIntrinsic(const Value& a, const Value& b, const Loc& l, Value& out) {
  const Type &ta = a.type, &tb = b.type;
  if (!ta.IsNumeric() || !tb.IsNumeric() || ta.arraySize || tb.arraySize) return Err(l, "mul needs numeric arguments");
  Base base = Promote(ta.base, tb.base);
  // This comes before the matrix and vector cases, so a single component multiplies everything and
  // the result keeps the other operand's shape.
  if (ta.Comps() == 1 || tb.Comps() == 1) {
    out.type = ta.Comps() == 1 ? tb : ta;
    out.type.base = base;
    out.type.rowMajor = false;
    out.c = Mul(a.c, b.c);
    return true;
  }
  // Component (i, j) is at i * cols + j. The count n may be smaller than the matrix's own size,
  // which is how a truncated product leaves out the trailing rows or columns.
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
  // Tells whether the components can be one instruction operand through a swizzle alone: same
  // register file and index, no constants and no negation.
  auto oneReg = [](const Comps& c) {
    for (auto& x : c)
      if (x.file == kImm || x.file != c[0].file || x.index != c[0].index || x.neg) return false;
    return true;
  };
  // v (n) times M (R x C): result C.
  auto vecMat = [&](const Comps& v, const Value& m, Comps& res) {
    // The shorter side sets how many terms there are; surplus vector components or matrix rows are
    // never read.
    int n = std::min<int>(static_cast<int>(v.size()), m.type.rows);
    int C = m.type.cols;
    // One dot per column is used when the columns are whole registers, when there are more than
    // two terms, or when the rows are not whole registers either. What remains is a sum of scaled
    // rows: a float2 times a 2x4 matrix with its rows in registers takes one multiply and one
    // multiply-add instead of four dots.
    if (oneReg(colOf(m, 0, n)) || n > 2 || !oneReg(rowOf(m, 0, C))) {
      // With three or more terms, every dot writes component j of one shared register, so the
      // result ends up together and can be used as one operand. Shorter dots pass -1 and ask for
      // no such register.
      int into = n >= 3 ? NewV() : -1;
      for (int j = 0; j < C; ++j) {
        Comps col = colOf(m, j, n);
        Comps d = Dot(v, col, n, into, j);
        res.push_back(d[0]);
      }
    } else {
      Comps acc;
      // Adds v[i] times row i: the first row starts the sum with a plain multiply and the later
      // ones accumulate onto it.
      for (int i = 0; i < n; ++i) {
        Comps vi{v[i]}, row = rowOf(m, i, C);
        acc = i == 0 ? Mul(row, vi) : Mad(row, vi, acc);
      }
      res = acc;
    }
  };
  Comps res;
  if (!ta.isMatrix && !tb.isMatrix) {
    // The longer vector is cut to the shorter: a float4 with a float3 sums three products.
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
    // The preference is the reverse of vecMat's. Columns held in whole registers make a
    // multiply-add chain, so a 4x4 matrix stored by columns takes one multiply and three
    // multiply-adds. Dots per row are used only if row 0 lies in one register and column 0 does
    // not.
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
    // Two matrices must agree exactly on the inner size; the truncation allowed with a vector does
    // not apply here.
    if (ta.cols != tb.rows) return Err(l, "mul: '" + ta.Name() + "' and '" + tb.Name() + "' do not match");
    // Each row of the left matrix goes through vecMat as a vector, and the results are appended in
    // row order. A 2x3 times a 3x4 therefore yields two rows of four, eight components.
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
  // A one-column product, such as a float3 times a 3x1 matrix, would otherwise be left as a vector
  // of length one.
  if (out.type.cols == 1 && !out.type.isMatrix) out.type = Scalar(base);
  out.c = res;
  return true;
}

// Checks the call, binds the sampler to a register the first time it is read, and emits one
// texture instruction. Intrinsic passes on only names that IsIntrinsicName lists, so the name can
// be cut up here without further checks.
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
  // The unsuffixed four-argument form is treated as grad from here on, including in the argument
  // count and the profile checks.
  if (rest.empty() && a.size() == 4) grad = true;
  size_t args = grad ? 4 : 2;
  if (a.size() != args) return Err(l, "'" + name + "' takes " + std::to_string(args) + " arguments");
  // The index refers to m_.globals; a negative one marks a value that is not a sampler.
  if (a[0].sampler < 0) return Err(l, name + " needs a sampler as its first argument");
  if (a[0].type.arraySize) return Err(l, name + " needs one sampler, not an array of them");
  int g = a[0].sampler;
  // Swaps the suffix for the message: tex2Dproj loses its four-letter suffix and becomes tex2Dlod.
  std::string lodName = name.substr(0, name.size() - rest.size()) + "lod";
  // Implicit mip selection needs screen-space derivatives, which a vertex shader does not have, so
  // there the level must be given explicitly.
  if (!IsPS() && !lod)
    return Err(l, name + " cannot be used in a vertex shader; use " + lodName +
                      (prof_.major < 3 ? " (vs_3_0 and later)" : ""));
  if (lod && prof_.major < 3) return Err(l, name + " needs a shader model 3 profile");
  if (!IsPS() && prof_.major < 3) return Err(l, name + " needs a shader model 3 profile");
  if (grad && prof_.major < 3) return Err(l, name + " (gradients) is not available in " + ProfileName());
  // The level, the divisor and the bias travel in w, so these forms need four components whatever
  // the texture's dimension: tex1Dlod takes a float4, while tex1D takes one.
  int width = (lod || proj || bias) ? 4 : dims;
  for (size_t i = 1; i < a.size(); ++i) {
    // Argument 1 is the coordinate; later ones are gradients, which have the texture's own
    // dimension. A single component is accepted at either width.
    int need = i == 1 ? width : dims;
    if (!a[i].type.IsNumeric() || a[i].type.isMatrix || a[i].type.arraySize ||
        (a[i].type.Comps() != 1 && a[i].type.Comps() < need))
      return Err(l, name + " needs a float" + (need > 1 ? std::to_string(need) : std::string()) + " " +
                        (i == 1 ? "coordinate" : "gradient") + ", not '" + a[i].type.Name() + "'");
    if (a[i].type.Comps() > need) Warn(l, "implicit truncation of vector type");
  }
  const VarDecl& decl = m_.globals[g];
  ObjDim have = decl.type.dim;
  // 1D and 2D samplers can stand in for each other because both are read as 2D; apart from those
  // declared Any, others must match the function.
  if (have != ObjDim::Any && have != d && !(have == ObjDim::D1 && d == ObjDim::D2) &&
      !(have == ObjDim::D2 && d == ObjDim::D1))
    return Err(l, name + " cannot read '" + decl.name + "'");
  if (d == ObjDim::D1) d = ObjDim::D2;  // a 1D texture is a 2D one of one row
  // A sampler gets its registers on the first read, and later reads find the entry and keep the
  // same ones.
  auto it = samplers_.find(g);
  if (it == samplers_.end()) {
    // An array of samplers takes a run of registers, one per element, from its first.
    int count = SamplerCount(decl.type);
    int s = 0;
    // An explicit register wins, then a place chosen beforehand in preSampler_, then a search for
    // a free run.
    if (RegisterOf(decl, 's') >= 0) {
      s = RegisterOf(decl, 's');
    } else if (preSampler_.count(g)) {
      s = preSampler_[g];
    } else {
      // The first run of registers that no register(sN) claims and no other sampler holds.
      s = FirstFreeRun(count, [&](int r) {
        // A placed sampler holds the half-open range from its first register over its element
        // count: an array of three at s2 blocks 2, 3 and 4, and leaves 5 free.
        bool taken = reservedSamplers_.count(r) > 0;
        for (auto& [og, os] : samplers_) taken |= r >= os && r < os + SamplerCount(m_.globals[og].type);
        return taken;
      });
    }
    // Pixel shaders have 16 sampler registers and vertex shaders 4. The whole run has to fit:
    // three elements starting at s14 would end at 17 and are refused.
    int maxS = IsPS() ? 16 : 4;
    if (s + count > maxS) return Err(l, "too many samplers for " + ProfileName());
    it = samplers_.emplace(g, s).first;
    samplerDim_[g] = d;
    // The key -1 - g is negative for every global index (0 gives -1, 3 gives -4), so sampler
    // entries cannot meet entries with keys from 0 up.
    uniforms_.emplace(-1 - g, Binding{g, 3, s, count});
  }
  // For an element of a sampler array the element number is added to the array's first register.
  int reg = it->second + a[0].samplerElem;
  // emplace leaves an existing entry alone, so the dimension of the first read of a register
  // stands.
  samplerRegDim_.emplace(reg, d);
  auto part = [&](const Value& v, int n) {
    Comps c = Fit(v.c, n);
    // A 1D coordinate reads the texture's only row; ps_2_0 wants the coordinate unswizzled.
    if (n == 1) c.push_back(Imm(0));
    return c;
  };
  // A plain 1D coordinate has grown to two components in `part`, and the source width must follow
  // it.
  int cw = width == 1 ? 2 : width;
  Comps coord = part(a[1], width);
  Src cs = MakeSrc(coord, cw, IsPS() && prof_.major == 2);
  Src ss;
  ss.file = D3DSPR_SAMPLER;
  ss.index = reg;
  std::vector<Src> srcs{cs, ss};
  if (grad) {
    // 1D gradients get the same padding: a zero in y and a width of two.
    int gw = dims == 1 ? 2 : dims;
    srcs.push_back(MakeSrc(part(a[2], dims), gw));
    srcs.push_back(MakeSrc(part(a[3], dims), gw));
  }
  int v = NewV();
  Ins& i = Emit(lod ? OP_TEXLDL : grad ? OP_TEXLDD : OP_TEX, Dst{kVTemp, v, 0xF, false}, srcs);
  // Projection and bias share the plain texture opcode and differ only in the control bits from
  // bit 16 up: 1 divides by w, 2 adds w to the mip level.
  if (proj) i.ctrl = 1u << 16;
  if (bias) i.ctrl = 2u << 16;
  out.type = Vec(Base::Float, 4);
  out.c = VComps(v, 4);
  return true;
}

// Intrinsics with out parameters: sincos(x, out s, out c), modf(x, out i), frexp(x, out e).
bool Gen::OutIntrinsic(const Expr& e, Value& out) {
  // This takes the unevaluated call because the out arguments have to be resolved as places to
  // write to, not as values. Results are computed as floats in the shape of x and converted to
  // each destination's type when stored.
  const std::string& n = e.name;
  size_t want = n == "sincos" ? 3 : 2;
  if (e.args.size() != want) return Err(e.loc, "'" + n + "' takes " + std::to_string(want) + " arguments");
  Value x;
  if (!Eval(*e.args[0], x)) return false;
  if (!x.type.IsNumeric() || x.type.arraySize) return Err(e.args[0]->loc, "'" + n + "' needs a numeric argument");
  Type t = WithBase(x.type, Base::Float);
  t.rowMajor = false;
  if (!Convert(x, t, e.loc)) return false;
  // All destinations are resolved before anything is stored, so a bad out argument fails the call
  // before the first write.
  std::vector<LRef> outs(want - 1);
  for (size_t i = 1; i < want; ++i)
    if (!LValue(*e.args[i], outs[i - 1])) return false;
  // The conversion lets the destination differ in type from the result, such as an int that
  // receives the exponent of frexp.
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
    // For -2.75 the out argument gets -2 and the function returns -0.75.
    out.c = Sub(c, ip);
    return true;
  }
  // frexp: x = m * 2^e with |m| in [0.5, 1); 0 gives 0 and 0.
  Comps ax = Abs(c);
  Comps z = Const(0, c.size());
  Comps zero = Compare("==", ax, z);
  // Zero is swapped for 1 before the logarithm, which has no finite value at 0; the exponent is
  // forced back to 0 afterwards, so the mantissa becomes 0 * 2^0 = 0.
  Comps safe = Select(zero, Const(1, c.size()), ax);
  // The exponent is floor(log2 |x|) + 1. For x = -6: log2 6 is 2.585, so the exponent is 3 and the
  // mantissa -6 * 2^-3 = -0.75, with the sign coming from c.
  Comps ex = Add(Floor(Math(safe, [](double v) { return std::log2(v); }, [&](const Comps& y) { return PerComp(OP_LOG, y); })),
                 Const(1, c.size()));
  ex = Select(zero, z, ex);
  Comps m = Mul(c, Math(NegAll(ex), [](double v) { return std::exp2(v); }, [&](const Comps& y) { return Exp2(y); }));
  if (!store(outs[0], ex, e.args[1]->loc)) return false;
  out.type = t;
  out.c = m;
  return true;
}

// The list has to keep step with the code that handles the names: sincos, modf and frexp belong to
// OutIntrinsic, the rest to Intrinsic. Intrinsic also consults it before sending a name to
// Texture, so a texture read missing here would not get there.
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

// The arguments arrive evaluated, and many branches convert them in place. A false result means an
// error; true with `found` false means that no branch here knows the name.
bool Gen::Intrinsic(const Expr& e, std::vector<Value>& a, Value& out, bool& found) {
  const std::string& n = e.name;
  const Loc& l = e.loc;
  found = true;
  // Checks the argument count and that each one is numeric and not an array; branches that index
  // `a` rely on it having run first.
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
  // Texture reads go first because their sampler argument would fail the numeric check in `need`.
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
    // x.yzx * y.zxy - x.zxy * y.yzx, with the minus moved into x2 so that a multiply and one
    // multiply-add are enough. For (1,0,0) and (0,1,0) the first product is (0,0,1) and the second
    // is zero.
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
    // Both functions share the reciprocal length. For (3, 4): the dot is 25 and r is 0.2, so
    // length returns 5 and normalize (0.6, 0.8).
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
    // Computes i - 2 (n . i) n, which is a true reflection only for a normal of unit length. For i
    // = (1, -1) and n = (0, 1): the dot is -1, the factor 2, and the result (1, 1).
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
  // The number beside each name is its case in the switch below, so the two have to change
  // together.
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
        // ceil is x + frac(-x): for 1.25 the fraction of -1.25 is 0.75, giving 2, and a whole
        // number gains 0.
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
        // The instruction gives log2, which ln 2 turns into the natural logarithm and log10 2 into
        // the decimal one: log10 of 100 is 6.644 * 0.30103 = 2.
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
        // The comparisons yield 1 or 0, so their difference is 1, 0 or -1; zero fails both and
        // stays 0.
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
        // Rounds as floor(x + 0.5), so halves go up: 2.5 gives 3 and -2.5 gives -2.
        Comps y = Add(x, Bcast(h, x.size()));
        out.c = Sub(y, Frac(y));
        break;
      }
      case 19: {
        // Takes the floor of the magnitude and then restores the sign, which moves toward zero on
        // both sides: -2.75 gives 2, then -2.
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
      // The first argument is the edge, so the operands are swapped: step(0.5, 0.7) tests 0.7 >=
      // 0.5. A value equal to the edge gives 1.
      out.c = Compare(">=", y, x);
    } else if (n == "fmod") {
      Value r;
      // Goes through the % operator so that fmod and % give the same result for the same operands.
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
    // The lower bound is applied first, so if the bounds are crossed the upper one wins.
    if (n == "clamp") out.c = Min(Max(x, y), z);
    else if (n == "mad") out.c = Mad(x, y, z);
    else if (n == "lerp") {
      if (prof_.major >= 2) {
        int w = static_cast<int>(x.size());
        // lrp takes the weight first, then the value at weight 1, then the value at weight 0, the
        // reverse of the intrinsic's order. vs_1_1 has no lrp and uses x + z (y - x) instead.
        out.c = Op(OP_LRP, w, w, {&z, &y, &x});
      } else {
        Comps d = Sub(y, x);
        out.c = Mad(z, d, x);
      }
    } else {
      // Here x and y are the edges and z is the value. With edges 0 and 2 and value 0.5: t = 0.25,
      // k = 3 - 2t = 2.5, and t * t * k = 0.15625.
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
    // In this group constants take the exact library function and only run-time values use the
    // approximations above.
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
        // Half the difference or the sum of e^x and e^-x: at x = 1, sinh is (2.7183 - 0.3679) / 2
        // = 1.1752.
        Comps e = Exp(y), ne = Exp(NegAll(y));
        Comps r = sh ? Sub(e, ne) : Add(e, ne);
        return Mul(r, Const(0.5f, k));
      });
    } else {
      // 1 - 2 / (e^2x + 1): no inf / inf at large |x|.
      out.c = Math(x, [](double v) { return std::tanh(v); }, [&](const Comps& y) {
        // At x = 1, e^2x is 7.389 and the result 1 - 2 / 8.389 = 0.7616. When the exponential
        // overflows, the quotient goes to 0 and the result to 1; when it vanishes, the result is
        // -1.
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
    // Math folds functions of one argument, so the two-argument case is folded here, and only if
    // both sides are constant.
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
    // A constant does not vary across the screen, so its derivative is 0 and needs no instruction.
    if (AllImm(x)) {
      out.c = Const(0, x.size());
      return true;
    }
    auto deriv = [&](int op) {
      Comps r;
      // An instruction handles at most four components, so larger values go in pieces: a 3x3
      // matrix as 4, 4 and 1. The mask covers just the piece, 7 for three components.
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
    // A constant exponent folds to a constant factor: 4 becomes a multiplication by 16.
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
    // The 0.0 is only a placeholder for a constant base with a run-time exponent, where nothing
    // can be folded; the next statement replaces it with real code.
    Comps pw = Math(ndh, [&](double v) { return m[0].file == kImm ? std::pow(std::fabs(v), m[0].lit) : 0.0; },
                    [&](const Comps& y) { return Pow(y, m); });
    if (AllImm(ndh) && !AllImm(m)) pw = Pow(ndh, m);
    // A negative value in either of the first two arguments clears the specular term, the diffuse
    // term having its own clamp. lit(0.5, 0.5, 2) gives (1, 0.5, 0.25, 1).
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
    // The ratio is taken off the list before unify so that it stays a single component instead of
    // being widened to the vectors' shape.
    Value eta = a[2];
    a.pop_back();
    if (!unify(t)) return false;
    if (!Convert(eta, Scalar(Base::Float), l)) return false;
    size_t k = a[0].c.size();
    Comps d = Dot(a[1].c, a[0].c, static_cast<int>(k));
    Comps e = eta.c;
    // kk is 1 - eta^2 (1 - d^2), the squared cosine of the refracted angle. For i = (0, -1), n =
    // (0, 1), eta = 0.5: d = -1, kk = 1, f = -0.5 + 1 = 0.5, and the result is (0, -1), straight
    // through.
    Comps kk = Sub(Comps{Imm(1)}, Mul(Mul(e, e), Sub(Comps{Imm(1)}, Mul(d, d))));
    Comps f = Add(Mul(e, d), Sqrt(kk));
    Comps r = Sub(Mul(a[0].c, Bcast(e, k)), Mul(a[1].c, Bcast(f, k)));
    out.type = t;
    // A negative kk is total internal reflection: the root computed from it is discarded and the
    // zero vector returned.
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
    // The first vector is kept only when the other two point against each other; a dot of exactly
    // 0 counts as not facing and negates it.
    out.c = Select(Bcast(Compare("<", d, Comps{Imm(0)}), k), a[0].c, NegAll(a[0].c));
    return true;
  }
  if (n == "isnan" || n == "isinf" || n == "isfinite") {
    if (!need(1)) return false;
    Type t;
    if (!unify(t)) return false;
    const Comps& x = a[0].c;
    // By IEEE rules only NaN differs from itself, and only an infinity has a magnitude above the
    // largest finite float.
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
    // Red and blue change places because a D3DCOLOR stores its channels in the order blue, green,
    // red, alpha.
    Comps sw{x[2], x[1], x[0], x[3]};
    out.type = Vec(Base::Int, 4);
    // The factor is slightly above 255 so that a channel that comes out a hair low still truncates
    // to its own integer: 1.0 gives 255, and 0.5 gives 127.5, then 127.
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
    // asint and asuint share the Int base and differ only in isUnsigned, so going between int and
    // uint does not count as the same type and needs a constant.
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
        // Copies the bit pattern without converting the value: asint(1.0) is 0x3F800000, or
        // 1065353216, and asfloat takes that back to 1.0.
        std::memcpy(&bits, &c.lit, 4);
      } else {
        // Narrowing through a wide unsigned type keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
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
    // With components of 0 or 1, the maximum acts as "or" and the product as "and": (1, 0, 1)
    // gives any = 1 and all = 0.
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
    // Only reorders the components and emits nothing. Row i of the result is column i of the
    // source: a 2x3 holding 1 2 3 / 4 5 6 becomes 1 4 / 2 5 / 3 6.
    for (int i = 0; i < t.cols; ++i)
      for (int j = 0; j < t.rows; ++j) out.c.push_back(a[0].c[j * t.cols + i]);
    return true;
  }
  // No branch matched; this is not an error here, so the caller has to look at `found` before
  // using `out`.
  found = false;
  return true;
}

}  // namespace d3dx9::hlsl::codegen
