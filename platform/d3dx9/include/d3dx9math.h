// D3DX maths: vectors, matrices, quaternions, planes and colours in the row-vector,
// left-handed convention (a point p maps to p * M; A * B applies A first). Single precision.
#pragma once

#include <cmath>

#include "d3d9.h"

// Supplies the D3DX value types and the functions over them. The types are plain runs of floats
// with operators, and they convert to FLOAT* so they can be passed as raw arrays. Small
// component-wise functions are written inline here, while larger operations such as matrix
// products, projections and slerp are only declared. Functions that build a value write it through
// `out` and mostly return that pointer, so calls can be nested. The inline lengths, dot products
// and identity tests accept null inputs, but the inline functions with an `out` need valid
// pointers.
#define D3DX_PI ((FLOAT)3.141592654f)
#define D3DX_1BYPI ((FLOAT)0.318309886f)
// The argument is parenthesised so an expression converts as a whole. 90 degrees gives about
// 1.5708.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

#ifndef D3DX_DEFAULT
// All bits set, 0xFFFFFFFF for a 32-bit UINT. The guard keeps a definition that another header has
// already made.
#define D3DX_DEFAULT ((UINT)-1)
#endif

struct D3DXMATRIX;

// 2-vector
struct D3DXVECTOR2 {
  // The order matters: the pointer conversions below present these members as an array starting at
  // x.
  FLOAT x, y;

  // Leaves the members uninitialised in `D3DXVECTOR2 v;`, while `D3DXVECTOR2 v{}` zeroes them. The
  // other types here behave the same way.
  D3DXVECTOR2() = default;
  // Null gives the zero vector; otherwise two floats are read.
  D3DXVECTOR2(const FLOAT* f) : x(f ? f[0] : 0.0f), y(f ? f[1] : 0.0f) {}
  D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}

  // Also provides indexing, since v[1] goes through this pointer and reaches y.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) { x += v.x; y += v.y; return *this; }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) { x -= v.x; y -= v.y; return *this; }
  D3DXVECTOR2& operator*=(FLOAT f) { x *= f; y *= f; return *this; }
  // Divides once and multiplies by the reciprocal, so the last bit can differ from a true division
  // per component. A zero `f` yields infinities or NaNs, not an error. The other types divide the
  // same way.
  D3DXVECTOR2& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; return *this; }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }

  D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
  D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
  D3DXVECTOR2 operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXVECTOR2(x * inv, y * inv); }
  friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return D3DXVECTOR2(f * v.x, f * v.y); }

  // Exact comparison with no tolerance: results that differ only by rounding are unequal, and so
  // is a vector holding a NaN, even to itself.
  BOOL operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
  BOOL operator!=(const D3DXVECTOR2& v) const { return x != v.x || y != v.y; }
};
typedef D3DXVECTOR2* LPD3DXVECTOR2;

// 3-vector, layout-compatible with D3DVECTOR
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  // x, y and z belong to the D3DVECTOR base, so they are assigned in the body; an initialiser list
  // can name only a class's own members and its bases.
  D3DXVECTOR3(const FLOAT* f) {
    x = f ? f[0] : 0.0f;
    y = f ? f[1] : 0.0f;
    z = f ? f[2] : 0.0f;
  }
  // Not explicit, so a plain D3DVECTOR can be passed wherever a D3DXVECTOR3 is expected by value
  // or const reference.
  D3DXVECTOR3(const D3DVECTOR& v) { x = v.x; y = v.y; z = v.z; }
  D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) { x = fx; y = fy; z = fz; }

  // Relies on the base holding x, y and z one after the other.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  D3DXVECTOR3& operator*=(FLOAT f) { x *= f; y *= f; z *= f; return *this; }
  D3DXVECTOR3& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; z *= inv; return *this; }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }

  D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
  D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
  D3DXVECTOR3 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR3(x * inv, y * inv, z * inv);
  }
  friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return D3DXVECTOR3(f * v.x, f * v.y, f * v.z); }

  BOOL operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
  BOOL operator!=(const D3DXVECTOR3& v) const { return x != v.x || y != v.y || z != v.z; }
};
typedef D3DXVECTOR3* LPD3DXVECTOR3;

// 4-vector
struct D3DXVECTOR4 {
  FLOAT x, y, z, w;

  D3DXVECTOR4() = default;
  D3DXVECTOR4(const FLOAT* f)
      : x(f ? f[0] : 0.0f), y(f ? f[1] : 0.0f), z(f ? f[2] : 0.0f), w(f ? f[3] : 0.0f) {}
  // Extends a 3-vector. With row vectors, fw = 1 makes a point that a matrix's fourth row
  // translates, and fw = 0 a direction that it does not.
  D3DXVECTOR4(const D3DVECTOR& v, FLOAT fw) : x(v.x), y(v.y), z(v.z), w(fw) {}
  D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
  D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
  D3DXVECTOR4& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXVECTOR4& operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv; y *= inv; z *= inv; w *= inv;
    return *this;
  }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }

  D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w); }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w); }
  D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
  D3DXVECTOR4 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv);
  }
  friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) {
    return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w);
  }

  BOOL operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  // Defined as the negation of ==, so the two operators cannot disagree, even with NaN components.
  BOOL operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
typedef D3DXVECTOR4* LPD3DXVECTOR4;

// 4 x 4 matrix, layout-compatible with D3DMATRIX
struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  // Reads 16 floats row by row, so f[4] becomes _21. Null gives the all-zero matrix, not the
  // identity.
  D3DXMATRIX(const FLOAT* f) {
    // Walks the sixteen named elements as one array from _11, which depends on D3DMATRIX storing
    // its rows one after another without gaps. The element-wise operators below do the same.
    for (int i = 0; i < 16; ++i) (&_11)[i] = f ? f[i] : 0.0f;
  }
  D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
  // Arguments run row by row. In the row-vector convention a translation therefore goes in f41,
  // f42 and f43.
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
             FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
    _11 = f11; _12 = f12; _13 = f13; _14 = f14;
    _21 = f21; _22 = f22; _23 = f23; _24 = f24;
    _31 = f31; _32 = f32; _33 = f33; _34 = f34;
    _41 = f41; _42 = f42; _43 = f43; _44 = f44;
  }

  // Indices start at 0 while the member names start at 1: mat(3, 0) is _41. Both must be in 0..3.
  FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
  // The const form returns a copy, so a const matrix cannot be changed through it.
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

  // A single index counts through all sixteen elements, so mat[4] is _21, not a row.
  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }

  // The matrix product, not an element-wise one: the transform already held applies first and
  // `mat` after it. Swapping the operands generally gives a different transform.
  D3DXMATRIX& operator*=(const D3DXMATRIX& mat);
  // Each element depends only on its own counterpart, so adding a matrix to itself is well defined
  // and doubles it.
  D3DXMATRIX& operator+=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] += (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX& operator-=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] -= (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX& operator*=(FLOAT f) {
    for (int i = 0; i < 16; ++i) (&_11)[i] *= f;
    return *this;
  }
  // Reuses the scalar *=, so a zero `f` multiplies by infinity, and elements that are 0 become
  // NaN.
  D3DXMATRIX& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXMATRIX operator+() const { return *this; }
  // Works on a copy, as the other operators returning a new matrix do, because the compound
  // operators change their left operand.
  D3DXMATRIX operator-() const { D3DXMATRIX r(*this); return r *= -1.0f; }

  D3DXMATRIX operator*(const D3DXMATRIX& mat) const;
  D3DXMATRIX operator+(const D3DXMATRIX& mat) const { D3DXMATRIX r(*this); return r += mat; }
  D3DXMATRIX operator-(const D3DXMATRIX& mat) const { D3DXMATRIX r(*this); return r -= mat; }
  D3DXMATRIX operator*(FLOAT f) const { D3DXMATRIX r(*this); return r *= f; }
  D3DXMATRIX operator/(FLOAT f) const { D3DXMATRIX r(*this); return r /= f; }
  friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

  // Stops at the first differing element. Equality is exact, so a matrix multiplied by its
  // computed inverse will often not equal the identity.
  BOOL operator==(const D3DXMATRIX& mat) const {
    for (int i = 0; i < 16; ++i)
      if ((&_11)[i] != (&mat._11)[i]) return FALSE;
    return TRUE;
  }
  BOOL operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
typedef D3DXMATRIX* LPD3DXMATRIX;
// The platform aligns this one to 16 bytes for SIMD; alignment is all that differs.
struct alignas(16) D3DXMATRIXA16 : public D3DXMATRIX {
  D3DXMATRIXA16() = default;
  D3DXMATRIXA16(const FLOAT* f) : D3DXMATRIX(f) {}
  D3DXMATRIXA16(const D3DMATRIX& mat) : D3DXMATRIX(mat) {}
  D3DXMATRIXA16(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
      : D3DXMATRIX(f11, f12, f13, f14, f21, f22, f23, f24, f31, f32, f33, f34, f41, f42, f43, f44) {}
  // Accepts a plain D3DXMATRIX, the type that the inherited operators return, and hands back the
  // aligned type so that assignments can be chained. Only the elements are copied; alignment
  // belongs to the destination object.
  D3DXMATRIXA16& operator=(const D3DXMATRIX& mat) {
    D3DXMATRIX::operator=(mat);
    return *this;
  }
};
typedef D3DXMATRIXA16* LPD3DXMATRIXA16;

// Quaternion (x, y, z) vector part, w scalar part
struct D3DXQUATERNION {
  // w comes last, so the identity rotation is (0, 0, 0, 1). The array conversions and the
  // constructors use this order.
  FLOAT x, y, z, w;

  D3DXQUATERNION() = default;
  D3DXQUATERNION(const FLOAT* f)
      : x(f ? f[0] : 0.0f), y(f ? f[1] : 0.0f), z(f ? f[2] : 0.0f), w(f ? f[3] : 0.0f) {}
  D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
  D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
  // Composes rotations, unlike the scalar overload below, which scales all four components.
  D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);
  // Scaling changes the length, so a unit quaternion stops being one unless `f` is 1 or -1.
  D3DXQUATERNION& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXQUATERNION& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXQUATERNION operator+() const { return *this; }
  // Negating all four components still describes the same rotation. To reverse a rotation, use
  // D3DXQuaternionConjugate on a unit quaternion.
  D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }

  D3DXQUATERNION operator+(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w); }
  D3DXQUATERNION operator-(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w); }
  D3DXQUATERNION operator*(const D3DXQUATERNION& q) const;
  D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
  D3DXQUATERNION operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return q * f; }

  // Compares components, not rotations: q and -q turn a point identically but are unequal here.
  BOOL operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  BOOL operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
typedef D3DXQUATERNION* LPD3DXQUATERNION;

// Plane a x + b y + c z + d = 0
struct D3DXPLANE {
  // (a, b, c) is the normal and d the offset. For example, (0, 1, 0, -2) is the plane y = 2.
  FLOAT a, b, c, d;

  D3DXPLANE() = default;
  D3DXPLANE(const FLOAT* f)
      : a(f ? f[0] : 0.0f), b(f ? f[1] : 0.0f), c(f ? f[2] : 0.0f), d(f ? f[3] : 0.0f) {}
  D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd) : a(fa), b(fb), c(fc), d(fd) {}

  operator FLOAT*() { return &a; }
  operator const FLOAT*() const { return &a; }

  // Scales d along with the normal, so a non-zero `f` leaves the plane where it is but multiplies
  // the results of D3DXPlaneDotCoord.
  D3DXPLANE& operator*=(FLOAT f) { a *= f; b *= f; c *= f; d *= f; return *this; }
  D3DXPLANE& operator/=(FLOAT f) { return *this *= 1.0f / f; }
  D3DXPLANE operator+() const { return *this; }
  // Describes the same set of points facing the other way, so the sign of D3DXPlaneDotCoord flips.
  D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
  D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
  D3DXPLANE operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE& p) { return p * f; }

  // Compares coefficients, not geometry: (0, 1, 0, -2) and (0, 2, 0, -4) are the same plane but
  // unequal.
  BOOL operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  BOOL operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};
typedef D3DXPLANE* LPD3DXPLANE;

// Colour with float channels; converts to and from a packed ARGB D3DCOLOR.
struct D3DXCOLOR {
  // Stored r, g, b, a, while a packed D3DCOLOR has alpha in its top byte. The D3DCOLORVALUE
  // conversions below depend on this member order.
  FLOAT r, g, b, a;

  D3DXCOLOR() = default;
  // Dividing by 255 maps a full byte to exactly 1. For example, 0x80FF0000 gives r = 1, g = b = 0
  // and a of about 0.502.
  D3DXCOLOR(DWORD argb)
      : r(((argb >> 16) & 0xFF) / 255.0f),
        g(((argb >> 8) & 0xFF) / 255.0f),
        b((argb & 0xFF) / 255.0f),
        a(((argb >> 24) & 0xFF) / 255.0f) {}
  // Expects the floats as r, g, b, a, not in the packed ARGB order. Null gives transparent black.
  D3DXCOLOR(const FLOAT* f)
      : r(f ? f[0] : 0.0f), g(f ? f[1] : 0.0f), b(f ? f[2] : 0.0f), a(f ? f[3] : 0.0f) {}
  D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
  D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa) : r(fr), g(fg), b(fb), a(fa) {}

  // Channels are clamped to [0, 1] and rounded to the nearest step.
  operator DWORD() const {
    auto channel = [](FLOAT v) -> DWORD {
      // Written as a negated test so that NaN also ends here; converting NaN to an integer is
      // undefined.
      if (!(v > 0.0f)) return 0;
      // Catches infinity and overbright values before the conversion, keeping the result within
      // one byte.
      if (v >= 1.0f) return 255;
      // Adding 0.5 before truncation rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128, or 0x80.
      return (DWORD)(v * 255.0f + 0.5f);
    };
    // Each channel fits in 8 bits, so the shifted values cannot overlap. (1, 0.5, 0, 1) packs to
    // 0xFFFF8000.
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
  }
  operator FLOAT*() { return &r; }
  operator const FLOAT*() const { return &r; }
  // The four D3DCOLORVALUE conversions view this object in place rather than copying it. Writes
  // through the non-const ones change this colour, and the pointer or reference lasts only as long
  // as it does.
  operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
  operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

  // Arithmetic does not clamp, so channels can leave [0, 1] and keep the excess for later steps.
  // Clamping happens only on conversion to DWORD.
  D3DXCOLOR& operator+=(const D3DXCOLOR& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
  D3DXCOLOR& operator-=(const D3DXCOLOR& c) { r -= c.r; g -= c.g; b -= c.b; a -= c.a; return *this; }
  // Alpha is scaled together with the colour channels.
  D3DXCOLOR& operator*=(FLOAT f) { r *= f; g *= f; b *= f; a *= f; return *this; }
  D3DXCOLOR& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXCOLOR operator+() const { return *this; }
  // Arithmetic negation, giving channels of opposite sign; D3DXColorNegative is the one that
  // inverts a colour as 1 - c.
  D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
  D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
  D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
  D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
  D3DXCOLOR operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }

  BOOL operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  BOOL operator!=(const D3DXCOLOR& c) const { return !(*this == c); }
};
typedef D3DXCOLOR* LPD3DXCOLOR;

// ---- 2-vectors --------------------------------------------------------------------------
inline FLOAT D3DXVec2Length(const D3DXVECTOR2* v) { return v ? sqrtf(v->x * v->x + v->y * v->y) : 0.0f; }
// Saves the square root; since squaring keeps the order of lengths, it serves for comparing
// distances, provided any limit is squared too.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v ? v->x * v->x + v->y * v->y : 0.0f; }
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  return (a && b) ? a->x * b->x + a->y * b->y : 0.0f;
}
// z of the 3-D cross product of (a, 0) and (b, 0)
inline FLOAT D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  // The sign tells the turn from a to b. a = (1, 0) and b = (0, 1) give 1, counter-clockwise when
  // y points up; swapping them gives -1, and parallel vectors give 0.
  return (a && b) ? a->x * b->y - a->y * b->x : 0.0f;
}
// `out` may be a or b, because each component is written only after the same component of both
// inputs has been read.
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  out->x = a->x + b->x; out->y = a->y + b->y; return out;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  out->x = a->x - b->x; out->y = a->y - b->y; return out;
}
// Works per component, so the result may equal neither input: (1, 5) and (3, 2) give (1, 2). When
// either component is NaN the comparison is false and b's is taken.
inline D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  out->x = a->x < b->x ? a->x : b->x; out->y = a->y < b->y ? a->y : b->y; return out;
}
inline D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  out->x = a->x > b->x ? a->x : b->x; out->y = a->y > b->y ? a->y : b->y; return out;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* out, const D3DXVECTOR2* v, FLOAT s) {
  out->x = v->x * s; out->y = v->y * s; return out;
}
// `s` is not clamped: 0 gives a, 1 gives b up to rounding, and values outside that range
// extrapolate. From 2 to 10 at 0.25 the result is 2 + 0.25 * 8 = 4.
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s) {
  out->x = a->x + s * (b->x - a->x); out->y = a->y + s * (b->y - a->y); return out;
}
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v);
// Treats v as (x, y, 0, 1) and keeps all four result components, with no divide by w.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// Treats v as a point and divides the result by w, so a projection matrix can be used.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// Treats v as a direction, so the matrix's translation row has no effect.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);

// ---- 3-vectors --------------------------------------------------------------------------
inline FLOAT D3DXVec3Length(const D3DXVECTOR3* v) {
  return v ? sqrtf(v->x * v->x + v->y * v->y + v->z * v->z) : 0.0f;
}
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v ? v->x * v->x + v->y * v->y + v->z * v->z : 0.0f; }
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  return (a && b) ? a->x * b->x + a->y * b->y + a->z * b->z : 0.0f;
}
// The result is perpendicular to both inputs, and swapping them reverses it: (1, 0, 0) and (0, 1,
// 0) give (0, 0, 1).
inline D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  // Built in a temporary because every component needs others from both inputs. Writing straight
  // to `out` would corrupt the later ones when `out` is a or b.
  D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  *out = r;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  out->x = a->x + b->x; out->y = a->y + b->y; out->z = a->z + b->z; return out;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  out->x = a->x - b->x; out->y = a->y - b->y; out->z = a->z - b->z; return out;
}
inline D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  out->x = a->x < b->x ? a->x : b->x;
  out->y = a->y < b->y ? a->y : b->y;
  out->z = a->z < b->z ? a->z : b->z;
  return out;
}
// With D3DXVec3Minimize, running this over a set of points grows an axis-aligned bounding box.
inline D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  out->x = a->x > b->x ? a->x : b->x;
  out->y = a->y > b->y ? a->y : b->y;
  out->z = a->z > b->z ? a->z : b->z;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, FLOAT s) {
  out->x = v->x * s; out->y = v->y * s; out->z = v->z * s; return out;
}
// Interpolates on a straight line, so between two unit vectors the result is generally shorter
// than 1. Normalise it when a direction is wanted.
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s) {
  out->x = a->x + s * (b->x - a->x);
  out->y = a->y + s * (b->y - a->y);
  out->z = a->z + s * (b->z - a->z);
  return out;
}
// Scales to unit length and leaves the direction unchanged.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
// Takes v with w = 1 and returns the undivided 4-vector, so clip-space w is kept.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// As for 2-vectors, the result is divided by w, which suits points.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Ignores translation. Under non-uniform scaling, surface normals need the inverse transpose of
// the point matrix to stay perpendicular.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Strides are in bytes from one element to the next, not in elements, so vectors can be read from
// or written into larger vertex structures. `n` counts vectors.
D3DXVECTOR4* WINAPI D3DXVec3TransformArray(D3DXVECTOR4* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                           const D3DXMATRIX* m, UINT n);
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                UINT vStride, const D3DXMATRIX* m, UINT n);
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT vStride, const D3DXMATRIX* m, UINT n);
// Points on curves through v1 and v2: Hermite with tangents t1 and t2; Catmull-Rom through
// v0 to v3 between v1 and v2; barycentric v1 + f (v2 - v1) + g (v3 - v1).
D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                                    const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s);
// s = 0 gives v1 and s = 1 gives v2. The outer points v0 and v3 only shape the tangents, which
// lets successive segments join smoothly.
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                       const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s);
// f = g = 0 gives v1, f = 1 with g = 0 gives v2, and g = 1 with f = 0 gives v3. Points inside the
// triangle have f and g at least 0 and f + g at most 1.
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                        const D3DXVECTOR3* v3, FLOAT f, FLOAT g);
// The matrices apply in the order world, view, projection, the reverse of the parameter order,
// before the viewport mapping to screen coordinates.
D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                                    const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);
// Goes back from screen to object space, so it needs the same viewport and matrices as
// D3DXVec3Project, and their product must be invertible.
D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                                      const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);

// ---- 4-vectors --------------------------------------------------------------------------
inline FLOAT D3DXVec4Length(const D3DXVECTOR4* v) {
  return v ? sqrtf(v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w) : 0.0f;
}
inline FLOAT D3DXVec4LengthSq(const D3DXVECTOR4* v) {
  return v ? v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w : 0.0f;
}
// Includes the w terms, so for two points with w = 1 the result is one more than their 3-D dot
// product.
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return (a && b) ? a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w : 0.0f;
}
inline D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  out->x = a->x + b->x; out->y = a->y + b->y; out->z = a->z + b->z; out->w = a->w + b->w; return out;
}
inline D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  out->x = a->x - b->x; out->y = a->y - b->y; out->z = a->z - b->z; out->w = a->w - b->w; return out;
}
inline D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  out->x = a->x < b->x ? a->x : b->x;
  out->y = a->y < b->y ? a->y : b->y;
  out->z = a->z < b->z ? a->z : b->z;
  out->w = a->w < b->w ? a->w : b->w;
  return out;
}
inline D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  out->x = a->x > b->x ? a->x : b->x;
  out->y = a->y > b->y ? a->y : b->y;
  out->z = a->z > b->z ? a->z : b->z;
  out->w = a->w > b->w ? a->w : b->w;
  return out;
}
inline D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* out, const D3DXVECTOR4* v, FLOAT s) {
  out->x = v->x * s; out->y = v->y * s; out->z = v->z * s; out->w = v->w * s; return out;
}
// Blends w like the other components, without dividing by it.
inline D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s) {
  out->x = a->x + s * (b->x - a->x);
  out->y = a->y + s * (b->y - a->y);
  out->z = a->z + s * (b->z - a->z);
  out->w = a->w + s * (b->w - a->w);
  return out;
}
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v);
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);
// Takes three inputs because in four dimensions it takes three vectors to fix a perpendicular
// direction.
D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b,
                                  const D3DXVECTOR4* c);

// ---- matrices ---------------------------------------------------------------------------
inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return out;
}
// Null counts as not the identity. The test is exact, so a product that should cancel out can
// still return FALSE through rounding.
inline BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  if (!m) return FALSE;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m);
// a applies first, then b, so a world-view-projection matrix is built in that order from left to
// right.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Gives the transpose of a * b in one call, the layout wanted by shaders that read their constants
// column by column.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// Null when the matrix is singular (determinant 0); `determinant` may be null.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m);
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz);
// The offsets go in the fourth row, where a row vector with w = 1 picks them up.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);
// Angles are in radians in this and the other rotation functions; D3DXToRadian converts from
// degrees.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Rotations apply as roll about z, then pitch about x, then yaw about y, the reverse of the
// parameter order.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// The view's z axis points from `eye` towards `at`, so the two must differ, and `up` must not be
// parallel to that line.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// Here the z axis points from `at` back to `eye`, so visible points have negative view-space z.
// Pair it with the RH projections.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// `w` and `h` are the size of the view volume at the near plane, so changing `zn` alone also
// changes the field of view.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// `fovy` is the full vertical angle in radians and `aspect` is width over height. `zn` and `zf`
// are distances and must differ, as depth is scaled by their difference.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                                    FLOAT zf);
// Size on screen does not depend on distance, since w stays 1. Depths from `zn` to `zf` map to
// 0..1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf);
// Scaling, then rotation, then translation (any may be null: none), as one matrix.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation);
// Splits scale, rotation and translation out of a matrix made of them; fails for a singular one.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                                   const D3DXMATRIX* m);
// Projects onto the plane along the light (w 0: directional, w 1: point light).
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane);
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane);

// ---- quaternions ------------------------------------------------------------------------
inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  out->x = out->y = out->z = 0.0f;
  out->w = 1.0f;
  return out;
}
// Exact and by components: (0, 0, 0, -1) is also a rotation by nothing, yet it returns FALSE.
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* q) {
  return q && q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f;
}
inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) {
  return q ? sqrtf(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w) : 0.0f;
}
inline FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* q) {
  return q ? q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w : 0.0f;
}
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return (a && b) ? a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w : 0.0f;
}
// For a unit quaternion this is the inverse rotation; for other lengths use D3DXQuaternionInverse,
// which also accounts for the length.
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  out->x = -q->x; out->y = -q->y; out->z = -q->z; out->w = q->w; return out;
}
// a * b is the rotation a followed by b, as with matrices.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a,
                                              const D3DXQUATERNION* b);
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// The quaternion holds the sine and cosine of half the angle: a half turn about z gives (0, 0, 1,
// 0), up to rounding.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle);
// Expects a pure rotation; take scaling out first, for instance with D3DXMatrixDecompose.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m);
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Turns at a constant rate between two unit quaternions, from a at t = 0 to b at t = 1, unlike a
// component-wise blend.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                           FLOAT t);
// Both results go through pointers, with the angle in radians. The input should be a unit
// quaternion.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle);

// ---- planes -----------------------------------------------------------------------------
inline FLOAT D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) {
  return (p && v) ? p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w : 0.0f;
}
// Takes w as 1. The sign tells the side of the plane, and with a unit normal the value is the
// distance: plane (0, 1, 0, -2) and point (0, 5, 0) give 5 - 2 = 3.
inline FLOAT D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) {
  return (p && v) ? p->a * v->x + p->b * v->y + p->c * v->z + p->d : 0.0f;
}
// Takes w as 0, leaving d out, so it compares a direction with the normal; 0 means the direction
// runs along the plane.
inline FLOAT D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) {
  return (p && v) ? p->a * v->x + p->b * v->y + p->c * v->z : 0.0f;
}
// Divides all four coefficients by the length of (a, b, c), so d stays consistent and
// D3DXPlaneDotCoord then returns true distances.
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p);
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal);
// The order of the points decides which way the normal faces, and points on one line define no
// plane.
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                                      const D3DXVECTOR3* c);
// Null when the line is parallel to the plane.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* a,
                                           const D3DXVECTOR3* b);
// Transforms by m, which must be the inverse transpose of the point transform.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m);

// ---- colours ----------------------------------------------------------------------------
inline D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = *a + *b; return out;
}
inline D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = *a - *b; return out;
}
inline D3DXCOLOR* D3DXColorScale(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) { *out = *c * s; return out; }
// Multiplies channel by channel, alpha included, so white with alpha 1 leaves the other colour
// unchanged.
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return out;
}
// Inverts only r, g and b; alpha is carried over so the opacity stays as it was.
inline D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* out, const D3DXCOLOR* c) {
  *out = D3DXCOLOR(1.0f - c->r, 1.0f - c->g, 1.0f - c->b, c->a);
  return out;
}
// Alpha is blended along with the colour, and `s` is not clamped, so values outside 0..1 can push
// channels out of range.
inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s) {
  *out = D3DXCOLOR(a->r + s * (b->r - a->r), a->g + s * (b->g - a->g), a->b + s * (b->b - a->b),
                   a->a + s * (b->a - a->a));
  return out;
}

// ---- scalars ----------------------------------------------------------------------------
FLOAT WINAPI D3DXFresnelTerm(FLOAT cosTheta, FLOAT refractionIndex);
