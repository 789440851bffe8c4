// Clipping: whether a primitive crosses a plane of the view volume (near, far, the guard band,
// the user planes), and triangles, lines and points clipped against them, projected and added to
// a PrimList as screen-space primitives for binning. Touches no surface.

#include "pipeline.h"

namespace d3d9::ref {

namespace {

// Positions, clip distances and attributes all move by the same t, so a new corner can be tested
// against later planes like an original one. The positions must still be in clip space, where this
// linear step is right under perspective. With t = 0 the result is a.
void Lerp(const Vertex& a, const Vertex& b, float t, Vertex& out) {
  for (int c = 0; c < 4; ++c) out.pos[c] = a.pos[c] + (b.pos[c] - a.pos[c]) * t;
  for (UINT i = 0; i < kMaxClipPlanes; ++i) out.clip[i] = a.clip[i] + (b.clip[i] - a.clip[i]) * t;
  for (int s = 0; s < kSlotCount; ++s)
    for (int c = 0; c < 4; ++c) out.attr[s][c] = a.attr[s][c] + (b.attr[s][c] - a.attr[s][c]) * t;
}

void EmitTriangle(PrimList& out, const Vertex& a, const Vertex& b, const Vertex& c) {
  out.area += ScreenArea(a, b, c);
  const int ia = out.Add(a), ib = out.Add(b), ic = out.Add(c);
  out.prims.push_back({Prim::kTriangle, ia, ib, ic, false});
}

// Adds the line's horizontal plus vertical extent to the area: (2, 3) to (10, 5) adds 8 + 2 = 10.
// The unused third index repeats the second.
void EmitLine(PrimList& out, const Vertex& a, const Vertex& b, bool lastPixel) {
  out.area += std::fabs(b.pos[0] - a.pos[0]) + std::fabs(b.pos[1] - a.pos[1]);
  const int ia = out.Add(a), ib = out.Add(b);
  out.prims.push_back({Prim::kLine, ia, ib, ib, lastPixel});
}

void EmitPoint(PrimList& out, const Vertex& a) {
  out.area += 1.0;
  const int ia = out.Add(a);
  out.prims.push_back({Prim::kPoint, ia, ia, ia, false});
}

// The polygon `poly` (n corners) cut by plane `p`: the part on its inner side, into `next`
// (at most `capacity` corners). Returns the corners kept.
int ClipAgainstPlane(const DrawContext& dc, const Vertex* poly, int n, int p, Vertex* next, int capacity) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Vertex& s = poly[i];
    const Vertex& e = poly[(i + 1) % n];
    const float ds = PlaneDistance(dc, s, p), de = PlaneDistance(dc, e, p);
    const bool sin = ds >= 0.0f, ein = de >= 0.0f;
    if (sin && m < capacity) next[m++] = s;
    if (sin != ein && m < capacity) Lerp(s, e, ds / (ds - de), next[m++]);
  }
  return m;
}

// A pretransformed vertex back in clip space (w = 1 / rhw), where clipping interpolates as the
// hardware device does, and out again.
void ToClipSpace(Vertex& v) {
  // Here pos[3] holds rhw: 0.5 gives w = 2, and x = 100 becomes 200. An rhw of 0 is taken as w = 1
  // to avoid dividing by zero.
  const float w = v.pos[3] != 0.0f ? 1.0f / v.pos[3] : 1.0f;
  v.pos[0] *= w, v.pos[1] *= w, v.pos[2] *= w, v.pos[3] = w;
}

void FromClipSpace(Vertex& v) {
  const float iw = 1.0f / v.pos[3];
  v.pos[0] *= iw, v.pos[1] *= iw, v.pos[2] *= iw, v.pos[3] = iw;
}

void ClipPretransformed(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c, PrimList& out) {
  constexpr int kMaxPoly = 8;
  Vertex bufA[kMaxPoly], bufB[kMaxPoly];
  Vertex* poly = bufA;
  Vertex* next = bufB;
  int n = 3;
  poly[0] = a, poly[1] = b, poly[2] = c;
  for (int i = 0; i < 3; ++i) ToClipSpace(poly[i]);
  // Two planes add at most one corner each to the triangle, so 5 of the 8 places are enough. After
  // each swap `poly` is the latest result.
  for (int p = 0; p < 2 && n >= 3; ++p) {  // near (z >= 0), far (z <= w)
    n = ClipAgainstPlane(dc, poly, n, p, next, kMaxPoly);
    std::swap(poly, next);
  }
  if (n < 3) return;
  for (int i = 0; i < n; ++i) FromClipSpace(poly[i]);
  if (dc.fill == D3DFILL_POINT) {
    for (int i = 0; i < n; ++i) EmitPoint(out, poly[i]);
  } else if (dc.fill == D3DFILL_WIREFRAME) {
    for (int i = 0; i < n; ++i) EmitLine(out, poly[i], poly[(i + 1) % n], false);
  } else {
    for (int i = 1; i + 1 < n; ++i) EmitTriangle(out, poly[0], poly[i], poly[i + 1]);
  }
}

}  // namespace

void DrawTriangle(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c, PrimList& out) {
  // Pretransformed vertices are cut only by depth; the other planes are not tested for them.
  if (dc.pretransformed && (OutsideDepthRange(a) || OutsideDepthRange(b) || OutsideDepthRange(c))) {
    ClipPretransformed(dc, a, b, c, out);
    return;
  }
  if (dc.pretransformed) {
    Vertex p[3] = {a, b, c};
    for (Vertex& v : p) Project(dc, v);
    if (dc.fill == D3DFILL_POINT) {
      for (const Vertex& v : p) EmitPoint(out, v);
    } else if (dc.fill == D3DFILL_WIREFRAME) {
      // The outline is closed, so each edge leaves its last pixel to the edge that starts there.
      EmitLine(out, p[0], p[1], false), EmitLine(out, p[1], p[2], false), EmitLine(out, p[2], p[0], false);
    } else {
      EmitTriangle(out, p[0], p[1], p[2]);
    }
    return;
  }
  // Trivial accept / reject.
  unsigned outside = 0;
  bool any = false;
  const Vertex* in[3] = {&a, &b, &c};
  const int planes = PlaneCount(dc);
  for (int p = 0; p < planes; ++p) {
    int out = 0;
    // Written as a negated >= so that a NaN distance counts as outside.
    for (const Vertex* v : in)
      if (!(PlaneDistance(dc, *v, p) >= 0.0f)) ++out;
    // All three corners beyond one plane means nothing can be visible. Corners outside different
    // planes prove nothing, so those triangles go on to be cut.
    if (out == 3) return;
    if (out) {
      any = true;
      outside |= 1u << p;
    }
  }
  // A plane cutting a convex polygon adds at most one corner, so the size is the 3 original
  // corners plus room for the planes.
  constexpr int kMaxPoly = 3 + 7 + kMaxClipPlanes + 2;
  Vertex bufA[kMaxPoly], bufB[kMaxPoly];
  Vertex* poly = bufA;
  Vertex* next = bufB;
  int n = 3;
  poly[0] = a, poly[1] = b, poly[2] = c;
  if (any) {
    for (int p = 0; p < planes && n >= 3; ++p) {
      // Planes with all three original corners inside are skipped: cutting only makes points
      // between those corners, which stay inside too.
      if (!(outside & (1u << p))) continue;
      n = ClipAgainstPlane(dc, poly, n, p, next, kMaxPoly);
      std::swap(poly, next);
    }
    if (n < 3) return;
  }
  // Projection waits until the cutting is done, because Lerp needs clip-space positions.
  for (int i = 0; i < n; ++i) Project(dc, poly[i]);
  if (dc.fill == D3DFILL_POINT) {
    for (int i = 0; i < n; ++i) EmitPoint(out, poly[i]);
    return;
  }
  if (dc.fill == D3DFILL_WIREFRAME) {
    // Cull by the polygon's winding first, as solid fill would.
    const float area = (poly[1].pos[0] - poly[0].pos[0]) * (poly[2].pos[1] - poly[0].pos[1]) -
                       (poly[2].pos[0] - poly[0].pos[0]) * (poly[1].pos[1] - poly[0].pos[1]);
    // With y pointing down, a positive area is clockwise: (0, 0), (10, 0), (0, 10) gives 100. The
    // test has to come here, since separate lines no longer carry a winding.
    const bool cw = area > 0;
    if ((dc.cull == D3DCULL_CW && cw) || (dc.cull == D3DCULL_CCW && !cw)) return;
    for (int i = 0; i < n; ++i) EmitLine(out, poly[i], poly[(i + 1) % n], false);
    return;
  }
  // The provoking vertex stays first in every fan triangle.
  for (int i = 1; i + 1 < n; ++i) EmitTriangle(out, poly[0], poly[i], poly[i + 1]);
}

void DrawLine(const DrawContext& dc, const Vertex& a, const Vertex& b, PrimList& out) {
  Vertex p = a, q = b;
  if (!dc.pretransformed) {
    // The visible part is kept as a range t0 to t1 along a to b. Entering planes raise t0 and
    // leaving planes lower t1: distances -1 and 3 give t0 = 0.25, 3 and -1 give t1 = 0.75.
    float t0 = 0.0f, t1 = 1.0f;
    for (int pl = 0; pl < PlaneCount(dc); ++pl) {
      const float da = PlaneDistance(dc, a, pl), db = PlaneDistance(dc, b, pl);
      if (da < 0 && db < 0) return;
      if (da < 0) t0 = std::max(t0, da / (da - db));
      else if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    // No single plane rejected the line, but it leaves one before it enters another, so no part is
    // inside them all.
    if (t0 > t1) return;
    // Both ends are taken from the untouched a and b, which t0 and t1 refer to.
    Lerp(a, b, t0, p);
    Lerp(a, b, t1, q);
  } else if (OutsideDepthRange(a) || OutsideDepthRange(b)) {
    // The same range method on clip-space copies, against near and far only; the ends return to w
    // = 1 / rhw form before projection.
    Vertex ca = a, cb = b;
    ToClipSpace(ca), ToClipSpace(cb);
    float t0 = 0.0f, t1 = 1.0f;
    for (int pl = 0; pl < 2; ++pl) {
      const float da = PlaneDistance(dc, ca, pl), db = PlaneDistance(dc, cb, pl);
      if (!(da >= 0) && !(db >= 0)) return;
      if (da < 0) t0 = std::max(t0, da / (da - db));
      else if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    if (t0 > t1) return;
    Lerp(ca, cb, t0, p);
    Lerp(ca, cb, t1, q);
    FromClipSpace(p), FromClipSpace(q);
  }
  Project(dc, p);
  Project(dc, q);
  EmitLine(out, p, q, dc.rs[D3DRS_LASTPIXEL] != 0);
}

// A point is kept or dropped whole, never cut.
void DrawPoint(const DrawContext& dc, const Vertex& a, PrimList& out) {
  Vertex p = a;
  if (!dc.pretransformed) {
    for (int pl = 0; pl < 3; ++pl)
      if (!(PlaneDistance(dc, a, pl) >= 0.0f)) return;
    // Only planes enabled in the clipPlanes mask count, and a point exactly on one (distance 0) is
    // kept.
    for (UINT i = 0; i < kMaxClipPlanes; ++i)
      if ((dc.clipPlanes & (1u << i)) && a.clip[i] < 0.0f) return;
  } else if (OutsideDepthRange(a)) {
    return;
  }
  Project(dc, p);
  EmitPoint(out, p);
}

}  // namespace d3d9::ref
