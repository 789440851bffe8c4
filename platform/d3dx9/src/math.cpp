// D3DX maths: the row-vector, left-handed definitions in single precision.
#include <cmath>
#include <type_traits>

#include "d3dx9math.h"

// Vector, matrix, quaternion and plane maths built from small free functions that take pointers
// and, except for the decompose, axis-angle and scalar ones, write through `out` and return it. A
// point is a row on the left of a matrix, so products read left to right in the order they apply,
// and translation sits in the fourth row. Larger operations chain the small ones: projection
// multiplies matrices and transforms a point, and plane matrices normalise the plane first.
// Results are mostly built in a local before being stored, so `out` may be one of the inputs. No
// state is kept between calls.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}

D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}

// As with matrices, the left operand's rotation applies first, so p * q turns by p and then by q.
D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &q);
  return r;
}

// ---- vectors ----------------------------------------------------------------------------

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  // The length is taken before anything is written, so normalising a vector in place works.
  // D3DXMatrixInverse-style failure does not exist here: the zero case still returns `out`.
  FLOAT len = D3DXVec2Length(v);
  // A zero vector has no direction: it stays zero rather than becoming NaN.
  if (len == 0.0f) {
    out->x = out->y = 0.0f;
  } else {
    out->x = v->x / len;
    out->y = v->y / len;
  }
  return out;
}

// Treats v as (x, y, 0, 1): the third row drops out and the fourth is added whole, which brings in
// the translation.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + m->_41, v->x * m->_12 + v->y * m->_22 + m->_42,
                v->x * m->_13 + v->y * m->_23 + m->_43, v->x * m->_14 + v->y * m->_24 + m->_44);
  *out = r;
  return out;
}

// Divides by the transformed w, which undoes a perspective matrix. An affine matrix gives w = 1
// and the division changes nothing. The matrix must not map the point to w = 0.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec2Transform(&r, v, m);
  out->x = r.x / r.w;
  out->y = r.y / r.w;
  return out;
}

// Treats v as a direction with w = 0, so the fourth row is left out and translation has no effect.
// The result is not renormalised, so scaling in m changes its length.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR2 r(v->x * m->_11 + v->y * m->_21, v->x * m->_12 + v->y * m->_22);
  *out = r;
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  FLOAT len = D3DXVec3Length(v);
  if (len == 0.0f) {
    out->x = out->y = out->z = 0.0f;
  } else {
    out->x = v->x / len;
    out->y = v->y / len;
    out->z = v->z / len;
  }
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
  *out = r;
  return out;
}

// Full transform with w = 1, then the perspective divide. The local r holds the result until the
// end, so `out` and `v` may be the same vector, as the projection helpers allow.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  out->x = r.x / r.w;
  out->y = r.y / r.w;
  out->z = r.z / r.w;
  return out;
}

// Uses the upper 3 x 3 only. For surface normals under non-uniform scaling the caller has to pass
// the inverse transpose, since this multiplies by m as given.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR3 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  *out = r;
  return out;
}

namespace {
// Steps `base` on by i strides counted in bytes, not elements, so vectors can be read from or
// written into larger vertex structs. The const is cast away for the byte arithmetic and comes
// back with the return type T*. Widening to size_t before multiplying avoids a 32-bit wrap on
// 64-bit builds.
template <class T>
T* At(T* base, UINT stride, UINT i) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(const_cast<std::remove_const_t<T>*>(base)) +
                              size_t(stride) * i);
}
}  // namespace

// Elements are handled in ascending order, each one read fully before it is written, so
// transforming an array in place with equal strides works. With n = 0 nothing is touched.
D3DXVECTOR4* WINAPI D3DXVec3TransformArray(D3DXVECTOR4* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                           const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3Transform(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                UINT vStride, const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformCoord(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT vStride, const D3DXMATRIX* m, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformNormal(At(out, outStride, i), At(v, vStride, i), m);
  return out;
}

// Combines in the order world, view, projection, which row vectors require. A null matrix is
// skipped and so counts as identity.
static D3DXMATRIX WorldViewProjection(const D3DXMATRIX* projection, const D3DXMATRIX* view,
                                      const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) m = m * *world;
  if (view) m = m * *view;
  if (projection) m = m * *projection;
  return m;
}

D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                                    const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(projection, view, world);
  D3DXVECTOR3 r;
  D3DXVec3TransformCoord(&r, v, &m);
  if (viewport) {
    // Maps clip space -1..1 to pixels, with y flipped because screen y grows downwards. With X = 0
    // and Width = 800, x = 0 lands on 400; with Y = 0, y = 1 lands on row 0, the top. Without a
    // viewport the result stays in clip space.
    r.x = viewport->X + (1.0f + r.x) * viewport->Width / 2.0f;
    r.y = viewport->Y + (1.0f - r.y) * viewport->Height / 2.0f;
    r.z = viewport->MinZ + r.z * (viewport->MaxZ - viewport->MinZ);
  }
  *out = r;
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                                      const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(projection, view, world);
  D3DXMATRIX inv;
  // A singular combined matrix has no way back: the result is null and `out` is left as it was.
  if (!D3DXMatrixInverse(&inv, nullptr, &m)) return nullptr;
  D3DXVECTOR3 p = *v;
  if (viewport) {
    // Exact reverse of the mapping in D3DXVec3Project: 400 in an 800 wide viewport at X = 0 gives
    // 2 * 400 / 800 - 1 = 0. Width and Height must not be zero, and MinZ must differ from MaxZ.
    p.x = 2.0f * (p.x - viewport->X) / viewport->Width - 1.0f;
    p.y = 1.0f - 2.0f * (p.y - viewport->Y) / viewport->Height;
    p.z = (p.z - viewport->MinZ) / (viewport->MaxZ - viewport->MinZ);
  }
  D3DXVec3TransformCoord(out, &p, &inv);
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                                    const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s) {
  FLOAT s2 = s * s, s3 = s2 * s;
  // Hermite weights: h1 and h2 blend the end points and always sum to 1, h3 and h4 weigh the
  // tangents. At s = 0 only h1 is non-zero, at s = 1 only h2; at s = 0.5 they are 0.5, 0.5, 0.125
  // and -0.125.
  FLOAT h1 = 2 * s3 - 3 * s2 + 1, h2 = -2 * s3 + 3 * s2, h3 = s3 - 2 * s2 + s, h4 = s3 - s2;
  *out = *v1 * h1 + *v2 * h2 + *t1 * h3 + *t2 * h4;
  return out;
}

D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                       const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s) {
  // Each tangent is half the chord between the neighbours on either side, so the curve runs from
  // v1 at s = 0 to v2 at s = 1, and segments sharing points join smoothly. v0 and v3 only shape
  // the tangents.
  D3DXVECTOR3 t1 = (*v2 - *v0) * 0.5f, t2 = (*v3 - *v1) * 0.5f;
  D3DXVECTOR3 a = *v1, b = *v2;
  return D3DXVec3Hermite(out, &a, &t1, &b, &t2, s);
}

// The weights are 1 - f - g for v1, f for v2 and g for v3; the point lies inside the triangle when
// none of the three is negative.
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                        const D3DXVECTOR3* v3, FLOAT f, FLOAT g) {
  *out = *v1 + (*v2 - *v1) * f + (*v3 - *v1) * g;
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  FLOAT len = D3DXVec4Length(v);
  if (len == 0.0f) {
    out->x = out->y = out->z = out->w = 0.0f;
  } else {
    out->x = v->x / len;
    out->y = v->y / len;
    out->z = v->z / len;
    out->w = v->w / len;
  }
  return out;
}

D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  *out = r;
  return out;
}

// The 4-D cross product: the vector orthogonal to a, b and c (cofactors of the 3 x 4 matrix).
D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b,
                                  const D3DXVECTOR4* c) {
  // e to j are the six 2 x 2 minors of b and c, expanded along a with alternating signs. The order
  // of the arguments sets the sign: the x, y and z unit axes give h = 1 and the result (0, 0, 0,
  // -1).
  FLOAT e = b->x * c->y - b->y * c->x;
  FLOAT f = b->x * c->z - b->z * c->x;
  FLOAT g = b->x * c->w - b->w * c->x;
  FLOAT h = b->y * c->z - b->z * c->y;
  FLOAT i = b->y * c->w - b->w * c->y;
  FLOAT j = b->z * c->w - b->w * c->z;
  D3DXVECTOR4 r(a->y * j - a->z * i + a->w * h, -(a->x * j - a->z * g + a->w * f), a->x * i - a->y * g + a->w * e,
                -(a->x * h - a->y * f + a->z * e));
  *out = r;
  return out;
}

// ---- matrices ---------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  // The product needs its own storage: operator*= passes the same matrix as `out` and `a`, and
  // writing straight into it would change entries still to be read.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, a, b);
  return D3DXMatrixTranspose(out, &r);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

namespace {
// Cofactor expansion; the adjugate's entries come out of the same 2 x 2 minors.
struct Minors {
  // s0 to s5 are the minors of the top two rows and c0 to c5 those of the bottom two, both over
  // column pairs 12, 13, 14, 23, 24, 34. Determinant() pairs each s with the c of the other two
  // columns, so the indices add up to 5.
  FLOAT s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
  explicit Minors(const D3DXMATRIX& a) {
    s0 = a._11 * a._22 - a._21 * a._12;
    s1 = a._11 * a._23 - a._21 * a._13;
    s2 = a._11 * a._24 - a._21 * a._14;
    s3 = a._12 * a._23 - a._22 * a._13;
    s4 = a._12 * a._24 - a._22 * a._14;
    s5 = a._13 * a._24 - a._23 * a._14;
    c5 = a._33 * a._44 - a._43 * a._34;
    c4 = a._32 * a._44 - a._42 * a._34;
    c3 = a._32 * a._43 - a._42 * a._33;
    c2 = a._31 * a._44 - a._41 * a._34;
    c1 = a._31 * a._43 - a._41 * a._33;
    c0 = a._31 * a._42 - a._41 * a._32;
  }
  FLOAT Determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};
}  // namespace

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m) { return Minors(*m).Determinant(); }

D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
  const D3DXMATRIX& a = *m;
  Minors k(a);
  FLOAT det = k.Determinant();
  // Stored before the singularity test, so a caller sees the determinant even when the inverse
  // fails.
  if (determinant) *determinant = det;
  // Only an exact zero, an infinity or a NaN is refused, and `out` is then untouched. A tiny but
  // non-zero determinant still gets inverted.
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  FLOAT inv = 1.0f / det;
  // `a` refers to the input itself, so the entries are gathered here in case `out` is the same
  // matrix.
  D3DXMATRIX r;
  r._11 = (a._22 * k.c5 - a._23 * k.c4 + a._24 * k.c3) * inv;
  r._12 = (-a._12 * k.c5 + a._13 * k.c4 - a._14 * k.c3) * inv;
  r._13 = (a._42 * k.s5 - a._43 * k.s4 + a._44 * k.s3) * inv;
  r._14 = (-a._32 * k.s5 + a._33 * k.s4 - a._34 * k.s3) * inv;
  r._21 = (-a._21 * k.c5 + a._23 * k.c2 - a._24 * k.c1) * inv;
  r._22 = (a._11 * k.c5 - a._13 * k.c2 + a._14 * k.c1) * inv;
  r._23 = (-a._41 * k.s5 + a._43 * k.s2 - a._44 * k.s1) * inv;
  r._24 = (a._31 * k.s5 - a._33 * k.s2 + a._34 * k.s1) * inv;
  r._31 = (a._21 * k.c4 - a._22 * k.c2 + a._24 * k.c0) * inv;
  r._32 = (-a._11 * k.c4 + a._12 * k.c2 - a._14 * k.c0) * inv;
  r._33 = (a._41 * k.s4 - a._42 * k.s2 + a._44 * k.s0) * inv;
  r._34 = (-a._31 * k.s4 + a._32 * k.s2 - a._34 * k.s0) * inv;
  r._41 = (-a._21 * k.c3 + a._22 * k.c1 - a._23 * k.c0) * inv;
  r._42 = (a._11 * k.c3 - a._12 * k.c1 + a._13 * k.c0) * inv;
  r._43 = (-a._41 * k.s3 + a._42 * k.s1 - a._43 * k.s0) * inv;
  r._44 = (a._31 * k.s3 - a._32 * k.s1 + a._33 * k.s0) * inv;
  *out = r;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
  D3DXMatrixIdentity(out);
  out->_11 = sx;
  out->_22 = sy;
  out->_33 = sz;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  D3DXMatrixIdentity(out);
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

// A positive angle turns y towards z: at 90 degrees the row for y becomes (0, 0, 1). Likewise the
// Y rotation turns z towards x and the Z rotation turns x towards y.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = sinf(angle), c = cosf(angle);
  D3DXMatrixIdentity(out);
  out->_22 = c;
  out->_23 = s;
  out->_32 = -s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = sinf(angle), c = cosf(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_13 = -s;
  out->_31 = s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
  FLOAT s = sinf(angle), c = cosf(angle);
  D3DXMatrixIdentity(out);
  out->_11 = c;
  out->_12 = s;
  out->_21 = -s;
  out->_22 = c;
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  // The formula below holds for a unit axis only. With the axis (0, 0, 1) it reduces to
  // D3DXMatrixRotationZ: _12 = s, _21 = -s and _33 = t + c = 1.
  D3DXVec3Normalize(&v, axis);
  FLOAT s = sinf(angle), c = cosf(angle), t = 1.0f - c;
  D3DXMatrixIdentity(out);
  out->_11 = t * v.x * v.x + c;
  out->_12 = t * v.x * v.y + s * v.z;
  out->_13 = t * v.x * v.z - s * v.y;
  out->_21 = t * v.x * v.y - s * v.z;
  out->_22 = t * v.y * v.y + c;
  out->_23 = t * v.y * v.z + s * v.x;
  out->_31 = t * v.x * v.z + s * v.y;
  out->_32 = t * v.y * v.z - s * v.x;
  out->_33 = t * v.z * v.z + c;
  return out;
}

// Expects a unit quaternion and does not normalise it. For (0, 0, 0.7071, 0.7071), a quarter turn
// about z, _11 = 1 - 2 * 0.5 = 0 and _12 = 2 * 0.5 = 1, as D3DXMatrixRotationZ gives.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  D3DXMatrixIdentity(out);
  out->_11 = 1.0f - 2.0f * (y * y + z * z);
  out->_12 = 2.0f * (x * y + z * w);
  out->_13 = 2.0f * (x * z - y * w);
  out->_21 = 2.0f * (x * y - z * w);
  out->_22 = 1.0f - 2.0f * (x * x + z * z);
  out->_23 = 2.0f * (y * z + x * w);
  out->_31 = 2.0f * (x * z + y * w);
  out->_32 = 2.0f * (y * z - x * w);
  out->_33 = 1.0f - 2.0f * (x * x + y * y);
  return out;
}

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = z * x * y;
  return out;
}

// The camera axes go into the columns, which inverts the rotation, and the negated dot products
// bring the eye to the origin. `up` must not be parallel to the view direction, or the cross
// product has no direction. With the eye at (0, 0, -5) looking along +z, the world origin lands at
// z = 5.
static D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxisIn,
                          const D3DXVECTOR3& up) {
  D3DXVECTOR3 zaxis, xaxis, yaxis;
  D3DXVec3Normalize(&zaxis, &zaxisIn);
  D3DXVec3Cross(&xaxis, &up, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  // Needs no normalising, since zaxis and xaxis are already unit length and at right angles.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f, xaxis.y, yaxis.y, zaxis.y, 0.0f, xaxis.z, yaxis.z, zaxis.z, 0.0f,
                    -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *at - *eye, *up);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up) {
  // Right-handed views look down -z, so the z axis points from the target back to the eye.
  return LookAt(out, *eye, *eye - *at, *up);
}

// w and h are the size of the view at the near plane. The fourth column copies z into w, and depth
// runs from 0 at zn to 1 at zf: with zn = 1 and zf = 2, _33 = 2 and _43 = -2, so z = 2 gives 2 / 2
// = 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / w, 0, 0, 0, 0, 2.0f * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1.0f, 0, 0,
                    zn * zf / (zn - zf), 0);
  return out;
}

// Visible points have negative z here, so -1 in _34 makes w positive. Depth still runs from 0 at
// zn to 1 at zf.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / w, 0, 0, 0, 0, 2.0f * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1.0f, 0, 0,
                    zn * zf / (zn - zf), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  // fovy is the full vertical angle in radians: 90 degrees gives a scale of 1, and an aspect of 2
  // then halves xScale to 0.5.
  FLOAT yScale = 1.0f / tanf(fovy / 2.0f);
  FLOAT xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1.0f, 0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT yScale = 1.0f / tanf(fovy / 2.0f);
  FLOAT xScale = yScale / aspect;
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zn - zf), -1.0f, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// The off-centre shift is in the third row so that it grows with z and survives the divide by w. A
// symmetric volume makes it zero and leaves D3DXMatrixPerspectiveLH.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                                    FLOAT zf) {
  *out = D3DXMATRIX(2.0f * zn / (r - l), 0, 0, 0, 0, 2.0f * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
                    zf / (zf - zn), 1.0f, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// w stays 1, so depth is linear: with zn = 1 and zf = 5, z = 3 maps to 3 * 0.25 - 0.25 = 0.5.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (zf - zn), 0, 0, 0, zn / (zn - zf), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (zn - zf), 0, 0, 0, zn / (zn - zf), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf) {
  *out = D3DXMATRIX(2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, 1.0f / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf) {
  *out = D3DXMATRIX(2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, 1.0f / (zn - zf), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1.0f);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, scaling, scaling, scaling);
  if (rotation) {
    D3DXMATRIX r, t;
    // Moves the centre to the origin, rotates, then moves it back. The scaling came earlier and is
    // about the origin, not the centre; without a rotation the centre has no effect.
    if (rotationCenter) m = m * *D3DXMatrixTranslation(&t, -rotationCenter->x, -rotationCenter->y, -rotationCenter->z);
    m = m * *D3DXMatrixRotationQuaternion(&r, rotation);
    if (rotationCenter) m = m * *D3DXMatrixTranslation(&t, rotationCenter->x, rotationCenter->y, rotationCenter->z);
  }
  if (translation) {
    // Adding to the fourth row equals multiplying by a translation on the right, because the
    // fourth column is still (0, 0, 0, 1).
    m._41 += translation->x;
    m._42 += translation->y;
    m._43 += translation->z;
  }
  *out = m;
  return out;
}

HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                                   const D3DXMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  D3DXVECTOR3 rows[3] = {{m->_11, m->_12, m->_13}, {m->_21, m->_22, m->_23}, {m->_31, m->_32, m->_33}};
  D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  // A row of zero length leaves the rotation undefined. This fails before any output is written.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
  // A mirrored matrix keeps its reflection in the scale, so that the rotation stays proper.
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &rows[0], &rows[1]);
  // A negative triple product means the axes are mirrored. The sign always goes to x, whichever
  // axis was flipped: diag(2, 3, -4) yields the scale (-2, 3, 4) and a half turn about y.
  if (D3DXVec3Dot(&c, &rows[2]) < 0) scale.x = -scale.x;
  D3DXMATRIX r;
  D3DXMatrixIdentity(&r);
  const FLOAT s[3] = {scale.x, scale.y, scale.z};
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = rows[i].x / s[i];
    r.m[i][1] = rows[i].y / s[i];
    r.m[i][2] = rows[i].z / s[i];
  }
  if (outScale) *outScale = scale;
  if (outRotation) {
    D3DXQuaternionRotationMatrix(outRotation, &r);
    D3DXQuaternionNormalize(outRotation, outRotation);
  }
  if (outTranslation) *outTranslation = D3DXVECTOR3(m->_41, m->_42, m->_43);
  return D3D_OK;
}

D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, plane);
  // Each point v becomes d * v - (v . plane) * light, which lies on the plane; points already on
  // it are only scaled by d, which the divide by w removes. light->w is 0 for a direction and 1
  // for a position.
  FLOAT d = p.a * light->x + p.b * light->y + p.c * light->z + p.d * light->w;
  const FLOAT pl[4] = {p.a, p.b, p.c, p.d};
  const FLOAT l[4] = {light->x, light->y, light->z, light->w};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = (i == j ? d : 0.0f) - pl[i] * l[j];
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
  D3DXPLANE p;
  // The factor of 2 below is right only for a unit normal. For the plane y = 2, (0, 1, 0, -2), _22
  // = -1 and _42 = 4, so y = 5 goes to -1.
  D3DXPlaneNormalize(&p, plane);
  const FLOAT n[4] = {p.a, p.b, p.c, p.d};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = j == 3 ? (i == 3 ? 1.0f : 0.0f) : (i == j ? 1.0f : 0.0f) - 2.0f * n[i] * n[j];
  return out;
}

// ---- quaternions ------------------------------------------------------------------------

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a,
                                              const D3DXQUATERNION* b) {
  // b * a in the Hamilton product, so that the rotation a applies first.
  D3DXQUATERNION r(b->w * a->x + b->x * a->w + b->y * a->z - b->z * a->y,
                   b->w * a->y - b->x * a->z + b->y * a->w + b->z * a->x,
                   b->w * a->z + b->x * a->y - b->y * a->x + b->z * a->w,
                   b->w * a->w - b->x * a->x - b->y * a->y - b->z * a->z);
  *out = r;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  FLOAT len = D3DXQuaternionLength(q);
  if (len == 0.0f) {
    out->x = out->y = out->z = out->w = 0.0f;
  } else {
    *out = *q / len;
  }
  return out;
}

// Conjugate over squared length, so it also inverts quaternions that are not unit length: (0, 0,
// 0, 2) gives w = 2 / 4 = 0.5. Zero has no inverse and stays zero.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  FLOAT lsq = D3DXQuaternionLengthSq(q);
  if (lsq == 0.0f) {
    out->x = out->y = out->z = out->w = 0.0f;
    return out;
  }
  D3DXQUATERNION c;
  D3DXQuaternionConjugate(&c, q);
  *out = c / lsq;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  FLOAT s = sinf(angle / 2.0f);
  *out = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, cosf(angle / 2.0f));
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  FLOAT trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  // Each branch solves for a component that is large enough to divide by; s is four times it, and
  // at least 2 for a proper rotation. A half turn about y has trace -1 and takes the _22 branch
  // with s = 4 and y = 1. The upper 3 x 3 must be free of scale, which is why D3DXMatrixDecompose
  // divides it out first.
  if (trace > 0.0f) {
    FLOAT s = sqrtf(trace + 1.0f) * 2.0f;
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    FLOAT s = sqrtf(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    FLOAT s = sqrtf(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    FLOAT s = sqrtf(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;
    q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch,
                                                          FLOAT roll) {
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, yaw, pitch, roll);
  return D3DXQuaternionRotationMatrix(out, &m);
}

D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                           FLOAT t) {
  FLOAT dot = D3DXQuaternionDot(a, b);
  FLOAT sign = 1.0f;
  // Take the short way round.
  if (dot < 0.0f) {
    dot = -dot;
    sign = -1.0f;
  }
  FLOAT wa, wb;
  // Close to equal, sin(theta) nears zero, so linear weights take over. That also keeps acosf in
  // its domain when rounding pushes the dot product of unit quaternions just above 1.
  if (1.0f - dot > 1e-5f) {
    FLOAT theta = acosf(dot);
    FLOAT st = sinf(theta);
    wa = sinf((1.0f - t) * theta) / st;
    wb = sinf(t * theta) / st;
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  // q and -q are the same rotation, so negating b's weight changes the path and not the end
  // orientation; t = 1 may therefore return -b.
  wb *= sign;
  *out = D3DXQUATERNION(wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z, wa * a->w + wb * b->w);
  return out;
}

// The axis is the raw vector part, of length sin(angle / 2) for a unit quaternion, and is not
// normalised. w is clamped because rounding past 1 would make acosf return NaN. Either output may
// be null.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  if (angle) *angle = 2.0f * acosf(q->w < -1.0f ? -1.0f : (q->w > 1.0f ? 1.0f : q->w));
}

// ---- planes -----------------------------------------------------------------------------

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  // Only the normal sets the length, but d is divided too, so the plane stays where it is: (0, 2,
  // 0, -4) becomes (0, 1, 0, -2).
  FLOAT len = sqrtf(p->a * p->a + p->b * p->b + p->c * p->c);
  if (len == 0.0f) {
    *out = D3DXPLANE(0, 0, 0, 0);
  } else {
    *out = *p / len;
  }
  return out;
}

D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

// The order of the points picks the side the normal faces: (0,0,0), (1,0,0), (0,1,0) give +z, and
// swapping the last two gives -z. Points on one line produce an all-zero plane.
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                                      const D3DXVECTOR3* c) {
  D3DXVECTOR3 e1 = *b - *a, e2 = *c - *a, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(out, a, &n);
}

D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* a,
                                           const D3DXVECTOR3* b) {
  D3DXVECTOR3 dir = *b - *a;
  FLOAT denom = D3DXPlaneDotNormal(p, &dir);
  // The line runs parallel to the plane or lies in it; null is returned and `out` is not written.
  if (denom == 0.0f) return nullptr;
  // t is not limited to 0..1, so the hit can lie beyond either point. For the plane y = 0 and a
  // line from y = 4 to y = 2, t = -4 / -2 = 2.
  FLOAT t = -D3DXPlaneDotCoord(p, a) / denom;
  *out = *a + dir * t;
  return out;
}

// Multiplies the plane as a plain row vector. To move a plane along with points transformed by M,
// the caller passes the inverse transpose of M.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  D3DXVECTOR4 v(p->a, p->b, p->c, p->d), r;
  D3DXVec4Transform(&r, &v, m);
  *out = D3DXPLANE(r.x, r.y, r.z, r.w);
  return out;
}

// The unpolarised Fresnel reflectance of a dielectric.
FLOAT WINAPI D3DXFresnelTerm(FLOAT cosTheta, FLOAT refractionIndex) {
  // The root is real whenever refractionIndex is at least 1. Head-on, cosTheta = 1, with an index
  // of 1.5: g = 1.5, a = 2.5, d = 0.5 and t1 = 1, giving a reflectance of 0.04.
  FLOAT g = sqrtf(refractionIndex * refractionIndex + cosTheta * cosTheta - 1.0f);
  FLOAT a = g + cosTheta, d = g - cosTheta;
  FLOAT t1 = (cosTheta * a - 1.0f) / (cosTheta * d + 1.0f);
  return 0.5f * (d * d) / (a * a) * (1.0f + t1 * t1);
}
