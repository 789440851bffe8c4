// D3DX maths against values worked out independently (in double precision here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "d3dx9.h"

namespace {

// Calls the D3DX maths functions with small inputs and compares the results with values worked out
// by hand, in double precision, or by a second route through other D3DX functions. Vectors are
// rows, so a product applies its left operand first and a translation sits in the fourth row.
// CarWorld and LightDirection supply the matrices and vectors for the inverse and lighting tests.
// The tests share no state and can run in any order. kTol is the default tolerance; tests with
// larger or smaller values choose their own.
constexpr float kTol = 1e-5f;

// A tolerance of 0 demands equal elements, for results that must match exactly or outputs that
// must stay untouched.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = kTol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "row " << r << " col " << c;
}

// Copies the bit pattern, so a test can name an exact float without rounding a decimal.
float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Scales first, then moves, then turns, so the move keeps its full length of 1 and the origin
// circles the y axis at that radius. Moving before scaling would shrink the radius to 0.05.
D3DXMATRIX CarWorld(float t) {
  D3DXMATRIX s, tr, r;
  D3DXMatrixScaling(&s, 0.05f, 0.05f, 0.05f);
  D3DXMatrixTranslation(&tr, 1, 0, 0);
  D3DXMatrixRotationY(&r, t);
  return s * tr * r;
}

// Takes the light point into model space through the inverse. The transform assumes w = 1 on
// input, and the normalisation counts the resulting w in the length.
D3DXVECTOR4 LightDirection(const D3DXMATRIX& world) {
  D3DXMATRIX inv;
  EXPECT_NE(D3DXMatrixInverse(&inv, nullptr, &world), nullptr);
  D3DXVECTOR3 light(-5, 5, -2);
  D3DXVECTOR4 v;
  D3DXVec3Transform(&v, &light, &inv);
  D3DXVec4Normalize(&v, &v);
  return v;
}

TEST(D3DXMath, TypesKeepThePlatformLayout) {
  static_assert(sizeof(D3DXMATRIX) == 64 && sizeof(D3DXVECTOR3) == 12 && sizeof(D3DXVECTOR4) == 16);
  static_assert(sizeof(D3DXQUATERNION) == 16 && sizeof(D3DXPLANE) == 16 && sizeof(D3DXCOLOR) == 16);
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // The call operator counts from 0 and the named members from 1, so both lines read the same
  // element: 2 * 4 + 1 = 9, the tenth value.
  EXPECT_EQ(m(2, 1), 10.0f);
  EXPECT_EQ(m._32, 10.0f);
  EXPECT_EQ(static_cast<const float*>(m)[6], 7.0f);
}

TEST(D3DXMath, ProductAppliesLeftOperandFirst) {
  D3DXMATRIX t, r;
  D3DXMatrixTranslation(&t, 1, 0, 0);
  D3DXMatrixRotationY(&r, D3DX_PI / 2);
  D3DXVECTOR3 origin(0, 0, 0), out;
  // The other order would turn the origin first, leaving it in place, and end at (1, 0, 0).
  D3DXMATRIX tr = t * r;
  D3DXVec3TransformCoord(&out, &origin, &tr);
  // Translate to (1, 0, 0), then turn about y: +x goes to -z.
  EXPECT_NEAR(out.x, 0, kTol);
  EXPECT_NEAR(out.z, -1, kTol);
  D3DXMATRIX viaFunction;
  D3DXMatrixMultiply(&viaFunction, &t, &r);
  ExpectMatrixNear(viaFunction, tr, 0);
  D3DXMATRIX inPlace = t;
  inPlace *= r;
  ExpectMatrixNear(inPlace, tr, 0);
}

TEST(D3DXMath, RotationsAreLeftHanded) {
  struct Case {
    D3DXMATRIX* (*rotate)(D3DXMATRIX*, FLOAT);
    D3DXVECTOR3 in, expected;
  };
  // A quarter turn takes y to z, z to x and x to y; the opposite sense would flip the signs.
  const Case cases[] = {
      {D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}},
      {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}},
      {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    D3DXMATRIX m;
    c.rotate(&m, D3DX_PI / 2);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &c.in, &m);
    EXPECT_NEAR(out.x, c.expected.x, kTol);
    EXPECT_NEAR(out.y, c.expected.y, kTol);
    EXPECT_NEAR(out.z, c.expected.z, kTol);
  }
  D3DXMATRIX axis, y;
  // The axis has length 2 on purpose: the function must normalise it to match the plain y
  // rotation.
  D3DXVECTOR3 up(0, 2, 0);
  D3DXMatrixRotationAxis(&axis, &up, 0.7f);
  D3DXMatrixRotationY(&y, 0.7f);
  ExpectMatrixNear(axis, y);
  D3DXMATRIX ypr, expected, rx, rz;
  D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, 0.2f, 0.1f);
  D3DXMatrixRotationZ(&rz, 0.1f);
  D3DXMatrixRotationX(&rx, 0.2f);
  D3DXMatrixRotationY(&y, 0.3f);
  // Roll is applied first, then pitch, then yaw, although the arguments come in the reverse order.
  expected = rz * rx * y;
  ExpectMatrixNear(ypr, expected);
}

TEST(D3DXMath, InverseAndDeterminant) {
  D3DXMATRIX world = CarWorld(0.8f), inv, product, identity;
  FLOAT det = 0;
  ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &world), &inv);
  // Turning and moving leave the determinant alone, so it is the scale cubed, 0.000125. The
  // default tolerance would be 8 percent of that, hence the tighter one.
  EXPECT_NEAR(det, 0.05 * 0.05 * 0.05, 1e-9);
  product = world * inv;
  D3DXMatrixIdentity(&identity);
  ExpectMatrixNear(product, identity);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&identity));
  EXPECT_FALSE(D3DXMatrixIsIdentity(&world));

  // The second row is twice the first, so the determinant is 0 and no inverse exists.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  D3DXMATRIX untouched = identity;
  // Starting from 99 shows that the determinant is written even when the inversion fails.
  det = 99;
  EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  ExpectMatrixNear(untouched, identity, 0);  // output left as it was

  D3DXMATRIX m(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1), t;
  // The fourth row only moves, so the diagonal alone counts: 2 * 3 * 4 = 24.
  EXPECT_NEAR(D3DXMatrixDeterminant(&m), 24.0f, kTol);
  D3DXMatrixTranspose(&t, &m);
  EXPECT_EQ(t._14, 1.0f);
  EXPECT_EQ(t._41, 0.0f);
}

TEST(D3DXMath, LightDirectionsInModelSpace) {
  D3DXMATRIX board;
  D3DXMatrixIdentity(&board);
  D3DXVECTOR4 b = LightDirection(board);
  // With an identity world this is (-5, 5, -2, 1) divided by sqrt(55), as w counts in the length.
  EXPECT_NEAR(b.x, -0.674200, 1e-6);
  EXPECT_NEAR(b.y, 0.674200, 1e-6);
  EXPECT_NEAR(b.z, -0.269680, 1e-6);

  D3DXMATRIX inv, car = CarWorld(0);
  D3DXMatrixInverse(&inv, nullptr, &car);
  D3DXVECTOR3 light(-5, 5, -2);
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, &light, &inv);
  // The inverse takes the move off before undoing the scale: (-5 - 1) / 0.05 = -120, 5 / 0.05 =
  // 100 and -2 / 0.05 = -40.
  EXPECT_NEAR(p.x, -120, 1e-3);
  EXPECT_NEAR(p.y, 100, 1e-3);
  EXPECT_NEAR(p.z, -40, 1e-3);
  EXPECT_NEAR(p.w, 1, 1e-6);
  D3DXVECTOR4 c = LightDirection(car);
  // The final 1 is w squared, because all four components are normalised together.
  double len = std::sqrt(120.0 * 120 + 100.0 * 100 + 40.0 * 40 + 1);
  EXPECT_NEAR(c.x, -120 / len, 1e-6);
  EXPECT_NEAR(c.y, 100 / len, 1e-6);
  EXPECT_NEAR(c.z, -40 / len, 1e-6);
  EXPECT_NEAR(c.w, 1 / len, 1e-6);

  D3DXVECTOR3 origin(0, 0, 0), placed;
  D3DXMATRIX quarter = CarWorld(D3DX_PI / 2);
  D3DXVec3TransformCoord(&placed, &origin, &quarter);
  EXPECT_NEAR(placed.x, 0, 1e-6);
  EXPECT_NEAR(placed.y, 0, 1e-6);
  EXPECT_NEAR(placed.z, -1, 1e-6);
}

TEST(D3DXMath, LightViewProjectionAndHalfTexelBias) {
  D3DXVECTOR3 eye(-5, 5, -2), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view, proj;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  float fov = FromBits(0x3F28E45B);
  EXPECT_NEAR(fov, 0.21 * M_PI, 1e-7);
  D3DXMatrixPerspectiveFovLH(&proj, fov, 1.0f, 5.0f, 12.0f);

  // The view looks along normalised (at - eye) = (5, -5, 2) / sqrt(54).
  double len = std::sqrt(54.0);
  EXPECT_NEAR(view._13, 5 / len, 1e-6);
  EXPECT_NEAR(view._23, -5 / len, 1e-6);
  EXPECT_NEAR(view._33, 2 / len, 1e-6);
  // This is minus the dot product of eye and forward: (25 + 25 + 4) / sqrt(54), which is sqrt(54),
  // the distance from the eye to the target.
  EXPECT_NEAR(view._43, len, 1e-5);
  // The view's x axis is horizontal: up x forward.
  EXPECT_NEAR(view._21, 0, 1e-7);

  // The offset is 0.5 + 1/4096, which is half a texel for a map 2048 texels wide. The empty third
  // column makes z exactly 0.
  D3DXMATRIX bias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.500244140625f, 0.500244140625f, 0, 1);
  D3DXMATRIX wlpb = view * proj * bias;
  D3DXVECTOR3 centre(0, 0, 0);
  D3DXVECTOR4 t;
  D3DXVec3Transform(&t, &centre, &wlpb);
  // The point looked at lies on the view axis, so x and y are 0 before the bias and only the
  // offset is left after dividing by w.
  EXPECT_FLOAT_EQ(t.x / t.w, 0.500244140625f);
  EXPECT_FLOAT_EQ(t.y / t.w, 0.500244140625f);
  EXPECT_EQ(t.z, 0.0f);

  // Depth 0 at near, 1 at far.
  D3DXVECTOR3 nearPoint(0, 0, 5), farPoint(0, 0, 12), out;
  // Depth is z * 12/7 - 60/7, then divided by w = z. At 5 that is 0; at 12 it is 12 / 12 = 1.
  D3DXVec3TransformCoord(&out, &nearPoint, &proj);
  EXPECT_NEAR(out.z, 0, 1e-6);
  D3DXVec3TransformCoord(&out, &farPoint, &proj);
  EXPECT_NEAR(out.z, 1, 1e-6);
}

TEST(D3DXMath, CameraProjectionAtFourToThree) {
  D3DXMATRIX proj;
  float aspect = 500.0f / 375.0f;
  D3DXMatrixPerspectiveFovLH(&proj, FromBits(0x3F490FDB), aspect, 1.0f, 100.0f);
  // The scale is the cotangent of half the field of view, about 2.414; the x scale is that divided
  // by the aspect, hence the factor 0.75.
  double yScale = 1 / std::tan(M_PI / 8);
  EXPECT_NEAR(proj._22, yScale, 1e-5);
  EXPECT_NEAR(proj._11, yScale * 0.75, 1e-5);
  EXPECT_NEAR(proj._33, 100.0 / 99.0, 1e-6);
  EXPECT_NEAR(proj._43, -100.0 / 99.0, 1e-6);
  EXPECT_EQ(proj._34, 1.0f);
  EXPECT_EQ(proj._44, 0.0f);

  D3DXMATRIX rh;
  D3DXMatrixPerspectiveFovRH(&rh, FromBits(0x3F490FDB), aspect, 1.0f, 100.0f);
  // A right-handed view looks along -z, so w takes -z and the depth scale changes sign with it.
  EXPECT_EQ(rh._34, -1.0f);
  EXPECT_NEAR(rh._33, -100.0 / 99.0, 1e-6);

  D3DXMATRIX plh;
  // Here the arguments are the width and height at the near plane, so the scales are 2 * 1 / 2 and
  // 2 * 1 / 1.5.
  D3DXMatrixPerspectiveLH(&plh, 2.0f, 1.5f, 1.0f, 100.0f);
  EXPECT_NEAR(plh._11, 1.0, 1e-6);
  EXPECT_NEAR(plh._22, 2 / 1.5, 1e-6);
  EXPECT_NEAR(plh._33, proj._33, 1e-6);
}

TEST(D3DXMath, OrthographicMapsBoxToClipSpace) {
  D3DXMATRIX o, oc;
  // A width of 4 and a height of 2 centred on the axis describe the same box as -2 to 2 and -1 to
  // 1.
  D3DXMatrixOrthoLH(&o, 4, 2, 1, 11);
  D3DXMatrixOrthoOffCenterLH(&oc, -2, 2, -1, 1, 1, 11);
  ExpectMatrixNear(o, oc);
  D3DXMatrixOrthoOffCenterLH(&oc, 0, 10, 0, 20, 0, 1);
  D3DXVECTOR3 corner(10, 20, 1), out;
  D3DXVec3TransformCoord(&out, &corner, &oc);
  EXPECT_NEAR(out.x, 1, kTol);
  EXPECT_NEAR(out.y, 1, kTol);
  EXPECT_NEAR(out.z, 1, kTol);
}

TEST(D3DXMath, VectorOperations) {
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6), r;
  // The small whole numbers here are exact in float, so plain equality holds: 4 + 10 + 18 = 32.
  EXPECT_EQ(D3DXVec3Dot(&a, &b), 32.0f);
  D3DXVec3Cross(&r, &a, &b);
  EXPECT_TRUE(r == D3DXVECTOR3(-3, 6, -3));
  D3DXVec3Cross(&a, &a, &b);  // output may alias an input
  EXPECT_TRUE(a == D3DXVECTOR3(-3, 6, -3));
  a = D3DXVECTOR3(3, 4, 0);
  EXPECT_EQ(D3DXVec3Length(&a), 5.0f);
  EXPECT_EQ(D3DXVec3LengthSq(&a), 25.0f);
  D3DXVec3Normalize(&r, &a);
  EXPECT_NEAR(r.x, 0.6f, 1e-7);
  D3DXVECTOR3 zero(0, 0, 0);
  D3DXVec3Normalize(&r, &zero);
  EXPECT_TRUE(r == zero);  // no NaN from a zero vector
  D3DXVec3Lerp(&r, &zero, &a, 0.5f);
  EXPECT_TRUE(r == D3DXVECTOR3(1.5f, 2, 0));
  D3DXVECTOR3 m1(1, 5, -1), m2(2, 3, -4);
  D3DXVec3Minimize(&r, &m1, &m2);
  EXPECT_TRUE(r == D3DXVECTOR3(1, 3, -4));
  D3DXVec3Maximize(&r, &m1, &m2);
  EXPECT_TRUE(r == D3DXVECTOR3(2, 5, -1));
  // Twice m1 is (2, 10, -2) and half of m2 is (1, 1.5, -2), which leaves (1, 8.5, 0).
  EXPECT_TRUE(2.0f * m1 - m2 / 2.0f == D3DXVECTOR3(1, 8.5f, 0));
  EXPECT_TRUE(-m1 == D3DXVECTOR3(-1, -5, 1));

  D3DXVECTOR4 v(1, 2, 2, 4), n;
  D3DXVec4Normalize(&n, &v);
  // The length is sqrt(1 + 4 + 4 + 16) = 5, so w becomes 4 / 5.
  EXPECT_FLOAT_EQ(n.w, 0.8f);
  EXPECT_FLOAT_EQ(D3DXVec4Length(&n), 1.0f);
  D3DXVECTOR2 v2(3, 4), n2;
  D3DXVec2Normalize(&n2, &v2);
  EXPECT_FLOAT_EQ(n2.y, 0.8f);

  // TransformNormal ignores translation; TransformCoord divides by w.
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 10, 0, 0);
  D3DXVECTOR3 p(1, 1, 1);
  D3DXVec3TransformNormal(&r, &p, &t);
  EXPECT_TRUE(r == p);
  D3DXMATRIX halve;
  D3DXMatrixIdentity(&halve);
  // Every point now comes out with w = 2, so the division halves it.
  halve._44 = 2;
  D3DXVec3TransformCoord(&r, &p, &halve);
  EXPECT_TRUE(r == D3DXVECTOR3(0.5f, 0.5f, 0.5f));
}

TEST(D3DXMath, QuaternionsAgreeWithMatrices) {
  D3DXVECTOR3 axis(1, 2, 3);
  D3DXQUATERNION q, back;
  D3DXQuaternionRotationAxis(&q, &axis, 0.9f);
  D3DXMATRIX fromQ, fromAxis;
  D3DXMatrixRotationQuaternion(&fromQ, &q);
  D3DXMatrixRotationAxis(&fromAxis, &axis, 0.9f);
  ExpectMatrixNear(fromQ, fromAxis);
  D3DXQuaternionRotationMatrix(&back, &fromQ);
  // A quaternion and its negative stand for the same rotation, so only the size of the dot product
  // is checked.
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&back, &q)), 1.0f, kTol);

  // Quaternion products compose like matrix products: left operand first.
  D3DXQUATERNION qx, qy;
  D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0);
  D3DXQuaternionRotationAxis(&qx, &ax, 0.4f);
  D3DXQuaternionRotationAxis(&qy, &ay, 1.1f);
  D3DXQUATERNION qxy = qx * qy;
  D3DXMATRIX mx, my, mq;
  D3DXMatrixRotationX(&mx, 0.4f);
  D3DXMatrixRotationY(&my, 1.1f);
  D3DXMatrixRotationQuaternion(&mq, &qxy);
  ExpectMatrixNear(mq, mx * my);

  D3DXQUATERNION id, half;
  D3DXQuaternionIdentity(&id);
  // Halfway from no rotation to a turn of 1.1 is a turn of 0.55 about the same axis.
  D3DXQuaternionSlerp(&half, &id, &qy, 0.5f);
  D3DXQUATERNION expected;
  D3DXQuaternionRotationAxis(&expected, &ay, 0.55f);
  EXPECT_NEAR(half.y, expected.y, kTol);
  EXPECT_NEAR(half.w, expected.w, kTol);
}

TEST(D3DXMath, PlanesAndColours) {
  D3DXVECTOR3 a(0, 1, 0), b(0, 1, 1), c(1, 1, 0);
  D3DXPLANE p;
  // The points lie in the plane y = 1. Their order decides the side: (b - a) x (c - a) is (0, 1,
  // 0), and swapping b and c would turn both signs round.
  D3DXPlaneFromPoints(&p, &a, &b, &c);
  EXPECT_NEAR(p.b, 1, kTol);
  EXPECT_NEAR(p.d, -1, kTol);
  D3DXVECTOR3 top(2, 3, 4), bottom(2, -1, 4), hit;
  ASSERT_NE(D3DXPlaneIntersectLine(&hit, &p, &top, &bottom), nullptr);
  EXPECT_NEAR(hit.y, 1, kTol);
  D3DXVECTOR3 side(5, 3, 4);
  // Both ends have y = 3, so the line runs parallel to the plane and has no single meeting point.
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &p, &top, &side), nullptr);

  D3DXCOLOR col(0x80FF4000u);
  EXPECT_FLOAT_EQ(col.r, 1.0f);
  EXPECT_FLOAT_EQ(col.g, 64 / 255.0f);
  EXPECT_FLOAT_EQ(col.a, 128 / 255.0f);
  EXPECT_EQ((DWORD)col, 0x80FF4000u);
  // The half becomes 127.5 and rounds up to 0x80.
  EXPECT_EQ((DWORD)D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f), 0xFFFF0080u);  // clamped
}

TEST(D3DXMath, DecomposeUndoesAffineTransformation) {
  D3DXQUATERNION q;
  D3DXVECTOR3 axis(1, 2, -1), move(3, -4, 5);
  D3DXQuaternionRotationAxis(&q, &axis, 1.2f);
  D3DXMATRIX m;
  // The null argument is the centre of rotation, which puts it at the origin.
  D3DXMatrixAffineTransformation(&m, 2.5f, nullptr, &q, &move);
  // The same as scaling, then rotating, then translating.
  D3DXMATRIX s, r, t;
  D3DXMatrixScaling(&s, 2.5f, 2.5f, 2.5f);
  D3DXMatrixRotationQuaternion(&r, &q);
  D3DXMatrixTranslation(&t, 3, -4, 5);
  ExpectMatrixNear(m, s * r * t);
  D3DXVECTOR3 scale, translation;
  D3DXQUATERNION rotation;
  ASSERT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &m), D3D_OK);
  EXPECT_NEAR(scale.x, 2.5f, kTol);
  EXPECT_NEAR(scale.z, 2.5f, kTol);
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&rotation, &q)), 1.0f, kTol);
  EXPECT_TRUE(translation == move);
  D3DXMATRIX flat;
  // A scale of 0 in y loses the direction of that axis, so no rotation can be recovered and the
  // call fails.
  D3DXMatrixScaling(&flat, 1, 0, 1);
  EXPECT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &flat), D3DERR_INVALIDCALL);
}

TEST(D3DXMath, CurvesMeetTheirEndPoints) {
  D3DXVECTOR3 v0(0, 0, 0), v1(1, 0, 0), v2(2, 1, 0), v3(3, 1, 1), out;
  // The curve runs from the second point to the third; the outer two only shape it.
  D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, 0.0f);
  EXPECT_TRUE(out == v1);
  D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, 1.0f);
  EXPECT_TRUE(out == v2);
  D3DXVECTOR3 t(0, 0, 0);
  D3DXVec3Hermite(&out, &v1, &t, &v2, &t, 0.5f);
  EXPECT_TRUE(out == D3DXVECTOR3(1.5f, 0.5f, 0));  // flat tangents: the midpoint
  // This is v0 + 0.5 * (v1 - v0) + 0.5 * (v2 - v0), the middle of the edge between v1 and v2.
  D3DXVec3BaryCentric(&out, &v0, &v1, &v2, 0.5f, 0.5f);
  EXPECT_TRUE(out == D3DXVECTOR3(1.5f, 0.5f, 0));
}

}  // namespace
