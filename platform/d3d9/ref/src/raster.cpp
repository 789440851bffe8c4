// Rasterisation: triangles (fixed-point edges, pixel centres at integers, the top-left fill rule),
// lines and points, walked in 2x2 quads within a tile's rectangle, with depth, 1/w and the
// attributes interpolated perspective-correct. Each quad goes to pixel work (ShadeQuad) or, for a
// straight pixel program, to the thread's batch (batch.cpp), its depth tested first where it may
// be. Writes the depth buffer only through those tests (merge).

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pipeline.h"

namespace d3d9::ref {

namespace {

constexpr int kSubBits = 8;

constexpr float kSubScale = float(1 << kSubBits);

// Attributes at four lanes from screen-space weights b[i][lane] of the three vertices. The lanes
// are one SSE register: the same IEEE operations in the same order as one lane at a time.
// Attribute (s, c) of lane l goes to attr[(s * 4 + c) * stride + l]; `comps` (or all) are the
// components to compute for each slot.
void Interpolate(const DrawContext& dc, const Vertex* const v[3], const float b[3][kLanes], float* zOut,
                 float* wOut, float* attr, int stride, const uint8_t* comps, const Vertex& provoking) {
#if defined(__SSE2__)
  const __m128 b0 = _mm_loadu_ps(b[0]), b1 = _mm_loadu_ps(b[1]), b2 = _mm_loadu_ps(b[2]);
  auto sum3 = [](__m128 p0, float a0, __m128 p1, float a1, __m128 p2, float a2) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, _mm_set1_ps(a0)), _mm_mul_ps(p1, _mm_set1_ps(a1))),
                      _mm_mul_ps(p2, _mm_set1_ps(a2)));
  };
  _mm_storeu_ps(zOut, sum3(b0, v[0]->pos[2], b1, v[1]->pos[2], b2, v[2]->pos[2]));
  const __m128 w0 = _mm_mul_ps(b0, _mm_set1_ps(v[0]->pos[3]));
  const __m128 w1 = _mm_mul_ps(b1, _mm_set1_ps(v[1]->pos[3]));
  const __m128 w2 = _mm_mul_ps(b2, _mm_set1_ps(v[2]->pos[3]));
  const __m128 sum = _mm_add_ps(_mm_add_ps(w0, w1), w2);
  // s != 0 ? 1 / s : 0 (NaN stays NaN, as the comparison is unordered).
  const __m128 inv = _mm_and_ps(_mm_cmpneq_ps(sum, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), sum));
  _mm_storeu_ps(wOut, inv);
  const __m128 p1 = _mm_mul_ps(w1, inv), p2 = _mm_mul_ps(w2, inv);
  for (unsigned m = dc.slotMask; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    const bool flatSlot = dc.flat && (s == kSlotColor0 || s == kSlotColor1);
    const unsigned want = comps ? comps[s] : 0xFu;
    for (int c = 0; c < 4; ++c) {
      if (!(want & (1u << c))) continue;
      const float a0 = v[0]->attr[s][c];
      const __m128 value =
          flatSlot ? _mm_set1_ps(provoking.attr[s][c])
                   : _mm_add_ps(_mm_add_ps(_mm_set1_ps(a0), _mm_mul_ps(p1, _mm_set1_ps(v[1]->attr[s][c] - a0))),
                                _mm_mul_ps(p2, _mm_set1_ps(v[2]->attr[s][c] - a0)));
      _mm_storeu_ps(attr + (s * 4 + c) * stride, value);
    }
  }
#else
  // Locals, so the lane loops do not reload through the vertex pointers.
  const float z0 = v[0]->pos[2], z1 = v[1]->pos[2], z2 = v[2]->pos[2];
  const float iw0 = v[0]->pos[3], iw1 = v[1]->pos[3], iw2 = v[2]->pos[3];
  for (int l = 0; l < kLanes; ++l) zOut[l] = b[0][l] * z0 + b[1][l] * z1 + b[2][l] * z2;
  float pw[3][kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const float w0 = b[0][l] * iw0, w1 = b[1][l] * iw1, w2 = b[2][l] * iw2;
    const float s = w0 + w1 + w2;
    const float inv = s != 0.0f ? 1.0f / s : 0.0f;
    wOut[l] = inv;
    pw[0][l] = w0 * inv, pw[1][l] = w1 * inv, pw[2][l] = w2 * inv;
  }
  for (unsigned m = dc.slotMask; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    const bool flatSlot = dc.flat && (s == kSlotColor0 || s == kSlotColor1);
    const unsigned want = comps ? comps[s] : 0xFu;
    for (int c = 0; c < 4; ++c) {
      if (!(want & (1u << c))) continue;
      float* out = attr + (s * 4 + c) * stride;
      if (flatSlot) {
        for (int l = 0; l < kLanes; ++l) out[l] = provoking.attr[s][c];
        continue;
      }
      const float a0 = v[0]->attr[s][c], d1 = v[1]->attr[s][c] - a0, d2 = v[2]->attr[s][c] - a0;
      for (int l = 0; l < kLanes; ++l) out[l] = a0 + pw[1][l] * d1 + pw[2][l] * d2;
    }
  }
#endif
}

void Interpolate(const DrawContext& dc, const Vertex* const v[3], const float b[3][kLanes], Quad& q,
                 const Vertex& provoking) {
  Interpolate(dc, v, b, q.z, q.w, &q.attr[0][0][0], kLanes, dc.ffSimple ? dc.ffComps : nullptr, provoking);
}

// The next rows of depth and colour a triangle will touch (rows of a surface are far apart in
// memory, so the hardware does not fetch them ahead by itself).
inline void PrefetchRows(const DrawContext& dc, int x0, int x1, int y0, int y1) {
  for (int y = y0; y <= y1; ++y) {
    if (dc.ds.bits && dc.dsBpp) {
      const BYTE* row = static_cast<const BYTE*>(dc.ds.bits) + size_t(y) * dc.ds.pitch;
      for (size_t at = size_t(x0) * dc.dsBpp; at <= size_t(x1) * dc.dsBpp; at += 64) __builtin_prefetch(row + at, 1);
    }
    const BYTE* row = static_cast<const BYTE*>(dc.rt[0].bits) + size_t(y) * dc.rt[0].pitch;
    for (size_t at = size_t(x0) * dc.rtBpp[0]; at <= size_t(x1) * dc.rtBpp[0]; at += 64) __builtin_prefetch(row + at, 1);
  }
}

#if defined(__x86_64__)

// One row pair of a triangle whose quads are depth-tested (D16 LESSEQUAL) before a wide
// program: what the SSE loop of RasterTriangle and DepthD16 do for each quad, a quad's four
// edge values in one register. The same double sums and products, the same float weights, z
// and quantisation, so the same quads, weights and depth values.
struct D16Span {
  double sx[3], sxy[3], sy[3], need[3], invArea;
  long long stepX[3], bias[3];
  float z0, z1, z2, zBias;
  int px1;
};

// quadsToSkip of RasterTriangle over a quad's edge values held in a register: how many quads to
// the right the first one that may be covered lies (no further than the row's end), -1 when no
// quad further right is.
__attribute__((target("avx2"))) inline long long QuadsToSkip(const D16Span& t, __m256d const e[3], int x) {
  alignas(32) double el[3][kLanes];
  for (int i = 0; i < 3; ++i) _mm256_store_pd(el[i], e[i]);
  long long skip = 0;
  for (int i = 0; i < 3; ++i) {
    long long most = (long long)el[i][0];
    for (int l = 1; l < kLanes; ++l) most = std::max(most, (long long)el[i][l]);
    most += t.bias[i];
    if (most >= 0) continue;
    if (t.stepX[i] <= 0) return -1;
    const long long per = 2 * t.stepX[i];
    skip = std::max(skip, (-most + per - 1) / per);
  }
  return std::min<long long>(skip, (t.px1 - x) / 2 + 1);
}

__attribute__((target("avx2"))) void RowLessEqualD16Avx2(const DrawContext& dc, const D16Span& t, Batch& batch,
                                                           double rowE0, double rowE1, double rowE2, int xStart,
                                                           int y, unsigned rows, float face) {
  __m256d off[3], needV[3];
  const double sx[3] = {t.sx[0], t.sx[1], t.sx[2]};
  for (int i = 0; i < 3; ++i) {
    off[i] = _mm256_set_pd(t.sxy[i], t.sy[i], t.sx[i], 0.0);
    needV[i] = _mm256_set1_pd(t.need[i]);
  }
  const __m256d invV = _mm256_set1_pd(t.invArea);
  const __m128 z0 = _mm_set1_ps(t.z0), z1 = _mm_set1_ps(t.z1), z2 = _mm_set1_ps(t.z2);
  double row[3] = {rowE0, rowE1, rowE2};
  const bool rowsInDepth = y >= 0 && UINT(y) + 1 < dc.ds.height;
  for (int x = xStart; x <= t.px1; x += 2) {
    __m256d e[3];
    for (int i = 0; i < 3; ++i) {
      e[i] = _mm256_add_pd(_mm256_set1_pd(row[i]), off[i]);
      row[i] = row[i] + 2.0 * sx[i];
    }
    const __m256d in = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(e[0], needV[0], _CMP_GE_OQ),
                                                   _mm256_cmp_pd(e[1], needV[1], _CMP_GE_OQ)),
                                     _mm256_cmp_pd(e[2], needV[2], _CMP_GE_OQ));
    const unsigned columns =
        (x >= dc.x0 && x < dc.x1 ? 0x5u : 0u) | (x + 1 >= dc.x0 && x + 1 < dc.x1 ? 0xAu : 0u);
    unsigned coverage = unsigned(_mm256_movemask_pd(in)) & rows & columns;
    if (!coverage) {
      const long long skip = QuadsToSkip(t, e, x);
      if (skip < 0) break;
      if (skip > 1) {
        x += 2 * int(skip - 1);
        for (int i = 0; i < 3; ++i) row[i] = row[i] + 2.0 * sx[i] * double(skip - 1);
      }
      continue;
    }
    const __m128 b0 = _mm256_cvtpd_ps(_mm256_mul_pd(e[0], invV));
    const __m128 b1 = _mm256_cvtpd_ps(_mm256_mul_pd(e[1], invV));
    const __m128 b2 = _mm256_cvtpd_ps(_mm256_mul_pd(e[2], invV));
    __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, z0), _mm_mul_ps(b1, z1)), _mm_mul_ps(b2, z2));
    if (t.zBias != 0.0f) z = _mm_add_ps(z, _mm_set1_ps(t.zBias));
    QuadHead& q = batch.heads[batch.count];
    q.x = x, q.y = y, q.face = face;
    _mm_storeu_ps(q.z, z);
    if (rowsInDepth && x >= 0 && UINT(x) + 1 < dc.ds.width) {
      // DepthD16's quantisation and its whole-quad test and write.
      const __m128 zs = _mm_mul_ps(_mm_min_ps(_mm_max_ps(z, _mm_setzero_ps()), _mm_set1_ps(1.0f)), _mm_set1_ps(65535.0f));
      const __m128i zq = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(zs), _mm256_set1_pd(0.5)));
      BYTE* p = static_cast<BYTE*>(dc.ds.bits) + size_t(y) * dc.ds.pitch + size_t(x) * 2;
      int top, bottom;
      std::memcpy(&top, p, 4);
      std::memcpy(&bottom, p + dc.ds.pitch, 4);
      const __m128i stored = _mm_cvtepu16_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(top), _mm_cvtsi32_si128(bottom)));
      const __m128i fail = _mm_cmpgt_epi32(zq, stored);
      coverage &= ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(fail)));
      if (!coverage) continue;
      if (dc.zWrite) {
        const __m128i passV = _mm_cmpeq_epi32(
            _mm_and_si128(_mm_set1_epi32(int(coverage)), _mm_set_epi32(8, 4, 2, 1)), _mm_set_epi32(8, 4, 2, 1));
        const __m128i merged = _mm_packus_epi32(_mm_blendv_epi8(stored, zq, passV), _mm_setzero_si128());
        top = _mm_cvtsi128_si32(merged);
        bottom = _mm_extract_epi32(merged, 1);
        std::memcpy(p, &top, 4);
        std::memcpy(p + dc.ds.pitch, &bottom, 4);
      }
    } else {
      coverage = DepthD16<D3DCMP_LESSEQUAL>(dc, q, coverage, q.z, dc.zWrite);
      if (!coverage) continue;
    }
    q.coverage = coverage;
    const int at = kLanes * batch.count;
    _mm_storeu_ps(batch.weights[0] + at, b0);
    _mm_storeu_ps(batch.weights[1] + at, b1);
    _mm_storeu_ps(batch.weights[2] + at, b2);
    TagQuad(batch);
    if (++batch.count == kWideQuads) FlushBatch(dc, batch);
  }
}

// The light pass whole: a triangle whose quads are depth-tested (D16 LESSEQUAL) before a program
// of QuotientForm into an R32F target with nothing between shading and the write. Two quads (8
// lanes) at a time: the edge values, weights and depth of RowLessEqualD16Avx2, the depth test
// and write over both quads' rows, then InterpolateBatch's arithmetic for the two components,
// the program's division and product and the colour store, with no batch. The same IEEE
// operations in the same order as the batch, so the same bits.
struct QuotientSpan {
  float iw[3];      // the vertices' 1/w
  float num[3], den[3];  // the first vertex's value and the differences to the other two
  bool numeratorFirst;
};

inline __attribute__((always_inline, target("avx2"))) void RowQuotientD16R32FAvx2(const DrawContext& dc, const D16Span& t,
                                                              const QuotientSpan& qs, double rowE0, double rowE1,
                                                              double rowE2, int xStart, int y, unsigned rows) {
  __m256d offA[3], offB[3], needV[3];
  const double sx[3] = {t.sx[0], t.sx[1], t.sx[2]};
  for (int i = 0; i < 3; ++i) {
    offA[i] = _mm256_set_pd(t.sxy[i], t.sy[i], t.sx[i], 0.0);
    // Exact: every edge value here is an integer below 2^51.
    offB[i] = _mm256_add_pd(offA[i], _mm256_set1_pd(2.0 * sx[i]));
    needV[i] = _mm256_set1_pd(t.need[i]);
  }
  const __m256d invV = _mm256_set1_pd(t.invArea);
  const __m256 z0 = _mm256_set1_ps(t.z0), z1 = _mm256_set1_ps(t.z1), z2 = _mm256_set1_ps(t.z2);
  const __m256 iw0 = _mm256_set1_ps(qs.iw[0]), iw1 = _mm256_set1_ps(qs.iw[1]), iw2 = _mm256_set1_ps(qs.iw[2]);
  const __m256 n0 = _mm256_set1_ps(qs.num[0]), n1 = _mm256_set1_ps(qs.num[1]), n2 = _mm256_set1_ps(qs.num[2]);
  const __m256 d0 = _mm256_set1_ps(qs.den[0]), d1 = _mm256_set1_ps(qs.den[1]), d2 = _mm256_set1_ps(qs.den[2]);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(65535.0f);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256i laneBits = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
  const bool rowsInDepth = y >= 0 && UINT(y) + 1 < dc.ds.height;
  const size_t dsPitch = dc.ds.pitch, rtPitch = dc.rt[0].pitch;
  BYTE* const dsRow = static_cast<BYTE*>(dc.ds.bits) + size_t(y) * dsPitch;
  BYTE* const rtRow = static_cast<BYTE*>(dc.rt[0].bits) + size_t(y) * rtPitch;
  const unsigned rowPair = rows | (rows << 4);
  double row[3] = {rowE0, rowE1, rowE2};
  auto columns = [&](int x) {
    return (x >= dc.x0 && x < dc.x1 ? 0x5u : 0u) | (x + 1 >= dc.x0 && x + 1 < dc.x1 ? 0xAu : 0u);
  };
  for (int x = xStart; x <= t.px1;) {
    __m256d ea[3], eb[3];
    for (int i = 0; i < 3; ++i) {
      const __m256d r = _mm256_set1_pd(row[i]);
      ea[i] = _mm256_add_pd(r, offA[i]);
      eb[i] = _mm256_add_pd(r, offB[i]);
    }
    const __m256d inA = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ea[0], needV[0], _CMP_GE_OQ),
                                                    _mm256_cmp_pd(ea[1], needV[1], _CMP_GE_OQ)),
                                      _mm256_cmp_pd(ea[2], needV[2], _CMP_GE_OQ));
    const __m256d inB = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(eb[0], needV[0], _CMP_GE_OQ),
                                                    _mm256_cmp_pd(eb[1], needV[1], _CMP_GE_OQ)),
                                      _mm256_cmp_pd(eb[2], needV[2], _CMP_GE_OQ));
    // The second quad only while it lies in the row's range (beyond it may be another tile).
    const bool pair = x + 2 <= t.px1;
    unsigned coverage = (unsigned(_mm256_movemask_pd(inA)) | (pair ? unsigned(_mm256_movemask_pd(inB)) << 4 : 0u)) &
                        rowPair & (columns(x) | (pair ? columns(x + 2) << 4 : 0u));
    if (!coverage) {
      // Counted from the first quad: both are empty, so at least as many.
      long long skip = QuadsToSkip(t, ea, x);
      if (skip < 0) break;
      skip = std::max<long long>(skip, pair ? 2 : 1);
      x += 2 * int(skip);
      for (int i = 0; i < 3; ++i) row[i] = row[i] + 2.0 * sx[i] * double(skip);
      continue;
    }
    const int at = x;
    x += pair ? 4 : 2;
    for (int i = 0; i < 3; ++i) row[i] = row[i] + (pair ? 4.0 : 2.0) * sx[i];
    const __m256 b0 = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(eb[0], invV)), _mm256_cvtpd_ps(_mm256_mul_pd(ea[0], invV)));
    const __m256 b1 = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(eb[1], invV)), _mm256_cvtpd_ps(_mm256_mul_pd(ea[1], invV)));
    const __m256 b2 = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(eb[2], invV)), _mm256_cvtpd_ps(_mm256_mul_pd(ea[2], invV)));
    __m256 z = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, z0), _mm256_mul_ps(b1, z1)), _mm256_mul_ps(b2, z2));
    if (t.zBias != 0.0f) z = _mm256_add_ps(z, _mm256_set1_ps(t.zBias));
    // DepthD16's quantisation.
    const __m256 zs = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(z, zero), one), scale);
    const __m256i zq = _mm256_set_m128i(
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(zs, 1)), half)),
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(zs)), half)));
    BYTE* const p = dsRow + size_t(at) * 2;
    if (rowsInDepth && at >= 0 && UINT(at) + (pair ? 3 : 1) < dc.ds.width) {
      // Lanes: the first quad's top pair, its bottom pair, then the second quad's.
      __m128i top, bottom;
      if (pair) {
        top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + dsPitch));
      } else {
        int a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + dsPitch, 4);
        top = _mm_cvtsi32_si128(a), bottom = _mm_cvtsi32_si128(b);
      }
      const __m256i stored = _mm256_cvtepu16_epi32(_mm_unpacklo_epi32(top, bottom));
      coverage &= ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(zq, stored))));
      if (!coverage) continue;
      if (dc.zWrite) {
        const __m256i pass = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(coverage)), laneBits), laneBits);
        const __m256i merged = _mm256_blendv_epi8(stored, zq, pass);
        // Back to the rows: [top a, bottom a, top b, bottom b] in 32-bit pairs of depths.
        const __m128i packed = _mm_shuffle_epi32(
            _mm_packus_epi32(_mm256_castsi256_si128(merged), _mm256_extracti128_si256(merged, 1)), _MM_SHUFFLE(3, 1, 2, 0));
        if (pair) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(p + dsPitch), _mm_unpackhi_epi64(packed, packed));
        } else {
          const int a = _mm_cvtsi128_si32(packed), b = _mm_extract_epi32(packed, 2);
          std::memcpy(p, &a, 4);
          std::memcpy(p + dsPitch, &b, 4);
        }
      }
    } else {
      // DepthD16's lane by lane path.
      alignas(32) int32_t q[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(q), zq);
      for (int l = 0; l < 8; ++l) {
        if (!(coverage & (1u << l))) continue;
        BYTE* cell = p + ((l >> 1) & 1) * dsPitch + (l & 1) * 2 + (l >> 2) * 4;
        WORD stored;
        std::memcpy(&stored, cell, 2);
        const WORD mine = WORD(q[l]);
        if (!(mine <= stored)) {
          coverage &= ~(1u << l);
        } else if (dc.zWrite) {
          std::memcpy(cell, &mine, 2);
        }
      }
      if (!coverage) continue;
    }
    // InterpolateBatch: the weights by 1/w, their reciprocal sum (0 where the sum is 0), the
    // two components from the first vertex by the differences.
    const __m256 p0 = _mm256_mul_ps(b0, iw0), p1 = _mm256_mul_ps(b1, iw1), p2 = _mm256_mul_ps(b2, iw2);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(p0, p1), p2);
    const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(sum, zero, _CMP_NEQ_UQ), _mm256_div_ps(one, sum));
    const __m256 q1 = _mm256_mul_ps(p1, inv), q2 = _mm256_mul_ps(p2, inv);
    const __m256 num = _mm256_add_ps(_mm256_add_ps(n0, _mm256_mul_ps(q1, n1)), _mm256_mul_ps(q2, n2));
    const __m256 den = _mm256_add_ps(_mm256_add_ps(d0, _mm256_mul_ps(q1, d1)), _mm256_mul_ps(q2, d2));
    const __m256 rcp = _mm256_div_ps(one, den);
    const __m256 red = qs.numeratorFirst ? _mm256_mul_ps(num, rcp) : _mm256_mul_ps(rcp, num);
    // To the rows: [top a, top b] and [bottom a, bottom b].
    const __m256 rowsOf = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(red), _MM_SHUFFLE(3, 1, 2, 0)));
    BYTE* const c = rtRow + size_t(at) * 4;
    if (coverage == 0xFF) {
      _mm_storeu_ps(reinterpret_cast<float*>(c), _mm256_castps256_ps128(rowsOf));
      _mm_storeu_ps(reinterpret_cast<float*>(c + rtPitch), _mm256_extractf128_ps(rowsOf, 1));
    } else if (coverage == 0xF) {
      _mm_storel_pi(reinterpret_cast<__m64*>(c), _mm256_castps256_ps128(rowsOf));
      _mm_storel_pi(reinterpret_cast<__m64*>(c + rtPitch), _mm256_extractf128_ps(rowsOf, 1));
    } else {
      alignas(32) float v[8];
      _mm256_store_ps(v, red);
      for (int l = 0; l < 8; ++l)
        if (coverage & (1u << l))
          std::memcpy(c + ((l >> 1) & 1) * rtPitch + (l & 1) * 4 + (l >> 2) * 8, &v[l], 4);
    }
  }
}

// The triangle's row pairs from py0 (even) to py1 through RowQuotientD16R32FAvx2, in one call, so
// that what the rows share is set up once: the edge values at (xStart, y) in 64-bit integers,
// stepping by stepY a row (exact), as RasterTriangle finds them.
__attribute__((target("avx2"))) void TriangleQuotientD16R32FAvx2(const DrawContext& dc, const D16Span& t,
                                                                   const QuotientSpan& qs, const long long edge0[3],
                                                                   const long long stepY[3], int xStart, int py0,
                                                                   int py1) {
  long long e[3] = {edge0[0], edge0[1], edge0[2]};
  for (int y = py0; y <= py1; y += 2) {
    PrefetchRows(dc, xStart, t.px1, y + 4, std::min(py1, y + 5));
    const unsigned rows = (y >= dc.y0 && y < dc.y1 ? 0x3u : 0u) | (y + 1 >= dc.y0 && y + 1 < dc.y1 ? 0xCu : 0u);
    RowQuotientD16R32FAvx2(dc, t, qs, double(e[0]), double(e[1]), double(e[2]), xStart, y, rows);
    for (int i = 0; i < 3; ++i) e[i] += 2 * stepY[i];
  }
}
#endif

// Whether the draw's program is a QuotientForm of two interpolated slots (batch.quotient*),
// decided once per draw on each thread.
bool QuotientDraw(const DrawContext& dc, Batch& batch) {
  if (batch.quotientSerial == dc.serial) return batch.quotient;
  batch.quotientSerial = dc.serial;
  batch.quotient = false;
  QuotientForm f;
  if (!dc.ps || !QuotientProgram(*dc.ps, &f)) return false;
  for (int k = 0; k < 2; ++k) {
    const int slot = f.file[k] == 1 ? (f.index[k] < 16 ? dc.wideInput[f.index[k]] : -1)
                                    : (f.index[k] < 8 ? dc.wideTexcoord[f.index[k]] : -1);
    // A register that reads zero, or a colour shaded flat, takes the batch.
    if (slot < 0 || (dc.flat && (slot == kSlotColor0 || slot == kSlotColor1))) return false;
    batch.quotientSlot[k] = slot, batch.quotientComp[k] = f.comp[k];
  }
  batch.quotientNumeratorFirst = f.numeratorFirst;
  batch.quotient = true;
  return true;
}

// A triangle's vertices in fixed point and its doubled signed area (positive is clockwise on
// screen, y growing downwards); 0 when it draws nothing: coordinates beyond the range where the
// 64-bit edge products hold (clipped geometry never gets there, the guard band is far smaller;
// only pretransformed vertices can), no area, or a culled winding.
long long FixedTriangle(const DrawContext& dc, const Vertex* const v[3], long long X[3], long long Y[3]) {
  for (int i = 0; i < 3; ++i) {
    const float fx = v[i]->pos[0], fy = v[i]->pos[1];
    if (!(std::fabs(fx) < kMaxScreenCoord) || !(std::fabs(fy) < kMaxScreenCoord)) return 0;
    X[i] = std::llround(double(fx) * kSubScale);
    Y[i] = std::llround(double(fy) * kSubScale);
  }
  const long long area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  const bool cw = area > 0;
  if ((dc.cull == D3DCULL_CW && cw) || (dc.cull == D3DCULL_CCW && !cw)) return 0;
  return area;
}

}  // namespace

// Whether RasterTriangle would draw no pixel of the triangle, known before it is binned.
bool DrawsNothing(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c) {
  const Vertex* v[3] = {&a, &b, &c};
  long long X[3], Y[3];
  return FixedTriangle(dc, v, X, Y) == 0;
}

namespace {

void RasterTriangle(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c, const Clip& clip) {
  const Vertex* v[3] = {&a, &b, &c};
  long long X[3], Y[3];
  long long area = FixedTriangle(dc, v, X, Y);
  if (area == 0) return;
  const bool cw = area > 0;
  const Vertex& provoking = a;
  if (!cw) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }
  // Edge i is opposite vertex i: from vertex (i+1) to (i+2).
  long long ex[3], ey[3], bias[3];
  for (int i = 0; i < 3; ++i) {
    const int p = (i + 1) % 3, n = (i + 2) % 3;
    ex[i] = X[n] - X[p];
    ey[i] = Y[n] - Y[p];
    const bool topLeft = ey[i] < 0 || (ey[i] == 0 && ex[i] > 0);
    bias[i] = topLeft ? 0 : -1;
  }
  auto edge = [&](int i, long long px, long long py) {
    const int p = (i + 1) % 3;
    return ex[i] * (py - Y[p]) - ey[i] * (px - X[p]);
  };
  long long minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
  long long minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
  const long long S = 1 << kSubBits;
  int px0 = int(std::max<long long>(clip.x0, (minX + S - 1) >> kSubBits));
  int py0 = int(std::max<long long>(clip.y0, (minY + S - 1) >> kSubBits));
  int px1 = int(std::min<long long>(clip.x1 - 1, maxX >> kSubBits));
  int py1 = int(std::min<long long>(clip.y1 - 1, maxY >> kSubBits));
  if (px0 > px1 || py0 > py1) return;

  // Depth bias: constant plus slope-scaled by the larger screen gradient of z.
  float zBias = dc.depthBias;
  if (dc.slopeBias != 0.0f) {
    const double fa = double(area) / (kSubScale * kSubScale);
    const double dzdx = ((v[1]->pos[2] - v[0]->pos[2]) * (double(Y[2] - Y[0]) / kSubScale) -
                         (v[2]->pos[2] - v[0]->pos[2]) * (double(Y[1] - Y[0]) / kSubScale)) / fa;
    const double dzdy = ((v[2]->pos[2] - v[0]->pos[2]) * (double(X[1] - X[0]) / kSubScale) -
                         (v[1]->pos[2] - v[0]->pos[2]) * (double(X[2] - X[0]) / kSubScale)) / fa;
    zBias += dc.slopeBias * float(std::max(std::fabs(dzdx), std::fabs(dzdy)));
  }

  const double invArea = 1.0 / double(area);
  // Edge values step by fixed amounts per pixel: evaluate once per row, then add.
  long long stepX[3], stepY[3];
  for (int i = 0; i < 3; ++i) stepX[i] = -ey[i] * (1 << kSubBits), stepY[i] = ex[i] * (1 << kSubBits);
  const int xStart = px0 & ~1;
  Batch* batch = dc.wide ? &ThreadBatch() : nullptr;
  if (batch) BeginTriangle(*batch, v, provoking);
  Quad single;
  const float face = cw ? 1.0f : -1.0f;
  const float z0 = v[0]->pos[2], z1 = v[1]->pos[2], z2 = v[2]->pos[2];
  auto shade = [&](int x, int y, unsigned coverage, const float bw[3][kLanes]) {
    if (!batch) {
      Quad& q = single;
      q.x = x, q.y = y, q.coverage = coverage, q.face = face;
      Interpolate(dc, v, bw, q, provoking);
      if (zBias != 0.0f)
        for (int l = 0; l < kLanes; ++l) q.z[l] += zBias;
      ShadeQuad(dc, q);
      return;
    }
    // Depth now; the rest of the interpolation for the whole batch when it is shaded.
    QuadHead& q = batch->heads[batch->count];
    q.x = x, q.y = y, q.coverage = coverage, q.face = face;
    for (int l = 0; l < kLanes; ++l) q.z[l] = bw[0][l] * z0 + bw[1][l] * z1 + bw[2][l] * z2;
    if (zBias != 0.0f)
      for (int l = 0; l < kLanes; ++l) q.z[l] += zBias;
    if (dc.earlyDepth) {
      // The light and camera passes' depth test without a call per quad.
      q.coverage = dc.lessEqualD16 ? DepthD16<D3DCMP_LESSEQUAL>(dc, q, q.coverage, q.z, dc.zWrite)
                                   : DepthStencil(dc, q, q.coverage, nullptr);
      if (!q.coverage) return;
    }
    for (int i = 0; i < 3; ++i) std::memcpy(batch->weights[i] + kLanes * batch->count, bw[i], sizeof bw[i]);
    TagQuad(*batch);
    if (++batch->count == kWideQuads) FlushBatch(dc, *batch);
  };
  // An edge that fails on all four lanes fails on every quad to the right while it does not
  // grow with x (the row is done, -1), and grows back only after a computable number of quads
  // (skipped): both exact, so thin and slanted triangles cost their pixels only.
  auto quadsToSkip = [&](const long long e[3][kLanes], int x) -> long long {
    long long skip = 0;
    for (int i = 0; i < 3; ++i) {
      const long long most = std::max(std::max(e[i][0], e[i][1]), std::max(e[i][2], e[i][3])) + bias[i];
      if (most >= 0) continue;
      if (stepX[i] <= 0) return -1;
      const long long per = 2 * stepX[i];
      skip = std::max(skip, (-most + per - 1) / per);
    }
    return std::min<long long>(skip, (px1 - x) / 2 + 1);  // no further than the row's end
  };
  // Lanes inside the draw's rectangle, by column and by row of the quad.
  auto columns = [&](int x) {
    return (x >= dc.x0 && x < dc.x1 ? 0x5u : 0u) | (x + 1 >= dc.x0 && x + 1 < dc.x1 ? 0xAu : 0u);
  };
  auto rowsIn = [&](int y) {
    return (y >= dc.y0 && y < dc.y1 ? 0x3u : 0u) | (y + 1 >= dc.y0 && y + 1 < dc.y1 ? 0xCu : 0u);
  };
  long long most = 0;
  for (int i = 0; i < 3; ++i) most = std::max({most, std::llabs(X[i]), std::llabs(Y[i])});
  if (most < (1LL << 24) && dc.x1 < (1 << 15) && dc.y1 < (1 << 15)) {
    // Every edge value here is an integer below 2^51: held in doubles, the sums are exact and
    // the weights double(e) * invArea the same, with fewer conversions.
    double sx[3], sy[3], sxy[3], need[3];
    for (int i = 0; i < 3; ++i) {
      sx[i] = double(stepX[i]), sy[i] = double(stepY[i]), sxy[i] = double(stepX[i] + stepY[i]);
      need[i] = double(-bias[i]);  // e + bias >= 0
    }
#if defined(__SSE2__)
    // Two lanes of one edge per register: lanes 0, 1 (offsets 0 and one step in x) and 2, 3.
    __m128d offLo[3], offHi[3], step2[3], needV[3];
    for (int i = 0; i < 3; ++i) {
      offLo[i] = _mm_set_pd(sx[i], 0.0);
      offHi[i] = _mm_set_pd(sxy[i], sy[i]);
      step2[i] = _mm_set1_pd(2.0 * sx[i]);
      needV[i] = _mm_set1_pd(need[i]);
    }
    const __m128d invV = _mm_set1_pd(invArea);
    // Two row pairs ahead: the first ones now, while the rest of the set-up runs.
    PrefetchRows(dc, xStart, px1, py0 & ~1, std::min(py1, (py0 & ~1) + 3));
#if defined(__x86_64__)
    if (batch && dc.earlyDepth && dc.lessEqualD16 && UseAvx2()) {
      D16Span t;
      for (int i = 0; i < 3; ++i) {
        t.sx[i] = sx[i], t.sy[i] = sy[i], t.sxy[i] = sxy[i], t.need[i] = need[i];
        t.stepX[i] = stepX[i], t.bias[i] = bias[i];
      }
      t.invArea = invArea, t.z0 = z0, t.z1 = z1, t.z2 = z2, t.zBias = zBias, t.px1 = px1;
      if (dc.wideWrite == D3DFMT_R32F && QuotientDraw(dc, *batch)) {
        // Written at once, so what waits in the batch goes first.
        if (batch->count) FlushBatch(dc, *batch);
        QuotientSpan qs;
        for (int i = 0; i < 3; ++i) qs.iw[i] = v[i]->pos[3];
        for (int k = 0; k < 2; ++k) {
          float* to = k == 0 ? qs.num : qs.den;
          const float a0 = v[0]->attr[batch->quotientSlot[k]][batch->quotientComp[k]];
          to[0] = a0;
          to[1] = v[1]->attr[batch->quotientSlot[k]][batch->quotientComp[k]] - a0;
          to[2] = v[2]->attr[batch->quotientSlot[k]][batch->quotientComp[k]] - a0;
        }
        qs.numeratorFirst = batch->quotientNumeratorFirst;
        const long long xs = (long long)xStart << kSubBits, ys = (long long)(py0 & ~1) << kSubBits;
        const long long first[3] = {edge(0, xs, ys), edge(1, xs, ys), edge(2, xs, ys)};
        TriangleQuotientD16R32FAvx2(dc, t, qs, first, stepY, xStart, py0 & ~1, py1);
        return;
      }
      for (int y = py0 & ~1; y <= py1; y += 2) {
        PrefetchRows(dc, xStart, px1, y + 4, std::min(py1, y + 5));
        const long long xs = (long long)xStart << kSubBits, ys = (long long)y << kSubBits;
        RowLessEqualD16Avx2(dc, t, *batch, double(edge(0, xs, ys)), double(edge(1, xs, ys)),
                            double(edge(2, xs, ys)), xStart, y, rowsIn(y), face);
      }
      return;
    }
#endif
    for (int y = py0 & ~1; y <= py1; y += 2) {
      const unsigned rows = rowsIn(y);
      PrefetchRows(dc, xStart, px1, y + 4, std::min(py1, y + 5));
      __m128d rowV[3];
      for (int i = 0; i < 3; ++i)
        rowV[i] = _mm_set1_pd(double(edge(i, (long long)xStart << kSubBits, (long long)y << kSubBits)));
      for (int x = xStart; x <= px1; x += 2) {
        __m128d lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
          lo[i] = _mm_add_pd(rowV[i], offLo[i]);
          hi[i] = _mm_add_pd(rowV[i], offHi[i]);
          rowV[i] = _mm_add_pd(rowV[i], step2[i]);
        }
        const __m128d inLo = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(lo[0], needV[0]), _mm_cmpge_pd(lo[1], needV[1])),
                                        _mm_cmpge_pd(lo[2], needV[2]));
        const __m128d inHi = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(hi[0], needV[0]), _mm_cmpge_pd(hi[1], needV[1])),
                                        _mm_cmpge_pd(hi[2], needV[2]));
        unsigned coverage = unsigned(_mm_movemask_pd(inLo)) | (unsigned(_mm_movemask_pd(inHi)) << 2);
        coverage &= rows & columns(x);
        if (!coverage) {
          double e[3][kLanes];
          long long el[3][kLanes];
          for (int i = 0; i < 3; ++i) {
            _mm_storeu_pd(e[i], lo[i]);
            _mm_storeu_pd(e[i] + 2, hi[i]);
            for (int l = 0; l < kLanes; ++l) el[i][l] = (long long)e[i][l];
          }
          const long long skip = quadsToSkip(el, x);
          if (skip < 0) break;
          if (skip > 1) {
            x += 2 * int(skip - 1);
            for (int i = 0; i < 3; ++i) rowV[i] = _mm_add_pd(rowV[i], _mm_set1_pd(2.0 * sx[i] * double(skip - 1)));
          }
          continue;
        }
        float bw[3][kLanes];
        for (int i = 0; i < 3; ++i)
          _mm_storeu_ps(bw[i], _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo[i], invV)), _mm_cvtpd_ps(_mm_mul_pd(hi[i], invV))));
        shade(x, y, coverage, bw);
      }
    }
    return;
#endif
    for (int y = py0 & ~1; y <= py1; y += 2) {
      const unsigned rows = rowsIn(y);
      double rowE[3];
      for (int i = 0; i < 3; ++i) rowE[i] = double(edge(i, (long long)xStart << kSubBits, (long long)y << kSubBits));
      for (int x = xStart; x <= px1; x += 2) {
        double e[3][kLanes];
        for (int i = 0; i < 3; ++i) {
          e[i][0] = rowE[i];
          e[i][1] = rowE[i] + sx[i];
          e[i][2] = rowE[i] + sy[i];
          e[i][3] = rowE[i] + sxy[i];
          rowE[i] += 2.0 * sx[i];
        }
        unsigned coverage = 0;
        for (int l = 0; l < kLanes; ++l)
          coverage |= unsigned(e[0][l] >= need[0] && e[1][l] >= need[1] && e[2][l] >= need[2]) << l;
        coverage &= rows & columns(x);
        if (!coverage) {
          long long el[3][kLanes];
          for (int i = 0; i < 3; ++i)
            for (int l = 0; l < kLanes; ++l) el[i][l] = (long long)e[i][l];
          const long long skip = quadsToSkip(el, x);
          if (skip < 0) break;
          if (skip > 1) {
            x += 2 * int(skip - 1);
            for (int i = 0; i < 3; ++i) rowE[i] += 2.0 * sx[i] * double(skip - 1);
          }
          continue;
        }
        float bw[3][kLanes];
        for (int i = 0; i < 3; ++i)
          for (int l = 0; l < kLanes; ++l) bw[i][l] = float(e[i][l] * invArea);
        shade(x, y, coverage, bw);
      }
    }
    return;
  }
  for (int y = py0 & ~1; y <= py1; y += 2) {
    const unsigned rows = rowsIn(y);
    long long rowE[3];
    for (int i = 0; i < 3; ++i) rowE[i] = edge(i, (long long)xStart << kSubBits, (long long)y << kSubBits);
    for (int x = xStart; x <= px1; x += 2) {
      long long e[3][kLanes];
      unsigned coverage = 0;
      for (int i = 0; i < 3; ++i) {
        e[i][0] = rowE[i];
        e[i][1] = rowE[i] + stepX[i];
        e[i][2] = rowE[i] + stepY[i];
        e[i][3] = rowE[i] + stepX[i] + stepY[i];
        rowE[i] += 2 * stepX[i];
      }
      for (int l = 0; l < kLanes; ++l)
        if (e[0][l] + bias[0] >= 0 && e[1][l] + bias[1] >= 0 && e[2][l] + bias[2] >= 0) coverage |= 1u << l;
      coverage &= rows & columns(x);
      if (!coverage) {
        const long long skip = quadsToSkip(e, x);
        if (skip < 0) break;
        if (skip > 1) {
          x += 2 * int(skip - 1);
          for (int i = 0; i < 3; ++i) rowE[i] += 2 * stepX[i] * (skip - 1);
        }
        continue;
      }
      float bw[3][kLanes];
      for (int i = 0; i < 3; ++i)
        for (int l = 0; l < kLanes; ++l) bw[i][l] = float(double(e[i][l]) * invArea);
      shade(x, y, coverage, bw);
    }
  }
}

// A one-pixel-wide line by stepping the major axis; pixels at integer centres.
void RasterLine(const DrawContext& dc, const Vertex& a, const Vertex& b, bool lastPixel, const Clip& clip) {
  const float dx = b.pos[0] - a.pos[0], dy = b.pos[1] - a.pos[1];
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  const float len = xMajor ? dx : dy;
  if (!(std::fabs(len) < kMaxScreenCoord)) return;
  const float start = xMajor ? a.pos[0] : a.pos[1];
  const float end = xMajor ? b.pos[0] : b.pos[1];
  const int i0 = int(std::lround(start)), i1 = int(std::lround(end));
  if (i0 == i1 && !lastPixel) return;
  const int step = i1 >= i0 ? 1 : -1;
  const int last = lastPixel ? i1 + step : i1;
  Quad q;
  q.face = 1.0f;
  const Vertex* v[3] = {&a, &b, &b};
  for (int i = i0; i != last; i += step) {
    const float t = len != 0.0f ? std::clamp((float(i) - start) / len, 0.0f, 1.0f) : 0.0f;
    const float other = xMajor ? a.pos[1] + t * dy : a.pos[0] + t * dx;
    const int px = xMajor ? i : int(std::lround(other));
    const int py = xMajor ? int(std::lround(other)) : i;
    if (px < clip.x0 || px >= clip.x1 || py < clip.y0 || py >= clip.y1) continue;
    float bw[3][kLanes];
    for (int l = 0; l < kLanes; ++l) bw[0][l] = 1.0f - t, bw[1][l] = t, bw[2][l] = 0.0f;
    q.x = px & ~1, q.y = py & ~1;
    q.coverage = 1u << ((px & 1) + 2 * (py & 1));
    Interpolate(dc, v, bw, q, a);
    ShadeQuad(dc, q);
  }
}

void RasterPoint(const DrawContext& dc, const Vertex& p, const Clip& clip) {
  float size = p.attr[kSlotPointSize][0];
  if (!(size >= 1.0f)) size = dc.pointSize;
  size = std::clamp(size, 1.0f, 256.0f);
  const float half = size * 0.5f;
  if (!(std::fabs(p.pos[0]) < kMaxScreenCoord) || !(std::fabs(p.pos[1]) < kMaxScreenCoord)) return;
  // Pixels whose centres lie in [x - s/2, x + s/2) x [y - s/2, y + s/2).
  const int px0 = std::max(clip.x0, int(std::ceil(p.pos[0] - half)));
  const int py0 = std::max(clip.y0, int(std::ceil(p.pos[1] - half)));
  const int px1 = std::min(clip.x1, int(std::ceil(p.pos[0] + half)));
  const int py1 = std::min(clip.y1, int(std::ceil(p.pos[1] + half)));
  const bool sprite = dc.rs[D3DRS_POINTSPRITEENABLE] != 0;
  Quad q;
  q.face = 1.0f;
  const Vertex* v[3] = {&p, &p, &p};
  float bw[3][kLanes];
  for (int l = 0; l < kLanes; ++l) bw[0][l] = 1.0f, bw[1][l] = bw[2][l] = 0.0f;
  for (int y = py0 & ~1; y < py1; y += 2) {
    for (int x = px0 & ~1; x < px1; x += 2) {
      unsigned coverage = 0;
      for (int l = 0; l < kLanes; ++l) {
        const int lx = x + (l & 1), ly = y + (l >> 1);
        if (lx >= px0 && lx < px1 && ly >= py0 && ly < py1) coverage |= 1u << l;
      }
      if (!coverage) continue;
      q.x = x, q.y = y, q.coverage = coverage;
      Interpolate(dc, v, bw, q, p);
      if (sprite) {
        for (int l = 0; l < kLanes; ++l) {
          const float u = (float(x + (l & 1)) - (p.pos[0] - half)) / size;
          const float w = (float(y + (l >> 1)) - (p.pos[1] - half)) / size;
          for (int t = 0; t < 8; ++t) q.attr[kSlotTex0 + t][0][l] = u, q.attr[kSlotTex0 + t][1][l] = w;
        }
      }
      ShadeQuad(dc, q);
    }
  }
}

}  // namespace

void RasterPrim(const DrawContext& dc, const PrimList& list, const Prim& p, const Clip& clip) {
  const Vertex& a = list.verts[size_t(p.a)];
  switch (p.kind) {
    case Prim::kTriangle: RasterTriangle(dc, a, list.verts[size_t(p.b)], list.verts[size_t(p.c)], clip); break;
    case Prim::kLine:
      FinishBatch(dc);
      RasterLine(dc, a, list.verts[size_t(p.b)], p.lastPixel, clip);
      break;
    default:
      FinishBatch(dc);
      RasterPoint(dc, a, clip);
      break;
  }
}

}  // namespace d3d9::ref
