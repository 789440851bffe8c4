// Fixed-function batches: the triangles of a draw through one simple texture stage
// (DrawContext::ffSimple: SELECTARG1, SELECTARG2 or MODULATE of plain arguments, or no stage)
// wait in the thread's batch like those of a straight pixel program, and are shaded up to 64
// quads at a time: the attributes interpolated in vectorised loops, the texture sampled once for
// the batch, the stage computed a component at a time over every lane, then each quad merged in
// the order it came. Every lane gets what SimplePixel and FinishQuad give its quad: the same
// operations in the same order. Writes the target through FinishQuad, or, for 8-bit RGB targets
// written plainly or blended by source alpha with nothing else after the stage, in place.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pipeline.h"

namespace d3d9::ref {

// The batch's interpolation (FlushBatch's) over lanes [first, first + lanes), all of one
// triangle: 1/w, then each wanted component from the first vertex by the differences.
__attribute__((target_clones("avx2", "default"))) void InterpolateStageRun(
    const float (*weightRows)[kWideLanes], int first, int lanes, const float* const* vertexAttr, const float iw[3],
    unsigned slotMask, const uint8_t* comps, bool flat, const float* provoking, float* wOut, WideReg* slots) {
  alignas(32) float p1[kWideLanes], p2[kWideLanes], sum[kWideLanes];
  const float* const w0 = weightRows[0] + first;
  const float* const w1 = weightRows[1] + first;
  const float* const w2 = weightRows[2] + first;
  float* const w = wOut + first;
  for (int l = 0; l < lanes; ++l) {
    const float a = w0[l] * iw[0], b = w1[l] * iw[1], c = w2[l] * iw[2];
    p1[l] = b, p2[l] = c;
    sum[l] = a + b + c;
    w[l] = 1.0f / sum[l];
  }
  for (int l = 0; l < lanes; ++l) {
    const float inv = sum[l] != 0.0f ? w[l] : 0.0f;
    w[l] = inv;
    p1[l] = p1[l] * inv, p2[l] = p2[l] * inv;
  }
  for (unsigned m = slotMask; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    const bool flatSlot = flat && (s == kSlotColor0 || s == kSlotColor1);
    for (int c = 0; c < 4; ++c) {
      if (!(comps[s] & (1u << c))) continue;
      float* out = slots[s].c[c] + first;
      if (flatSlot) {
        const float v = provoking[s * 4 + c];
        for (int l = 0; l < lanes; ++l) out[l] = v;
        continue;
      }
      const float a0 = vertexAttr[0][s * 4 + c], d1 = vertexAttr[1][s * 4 + c] - a0, d2 = vertexAttr[2][s * 4 + c] - a0;
      for (int l = 0; l < lanes; ++l) out[l] = a0 + p1[l] * d1 + p2[l] * d2;
    }
  }
}

// SimplePixel over `lanes` lanes: the stage's colour and alpha from its sources (FfSource order:
// diffuse, texture, factor, specular, temp, constant), then the specular colour added.
__attribute__((target_clones("avx2", "default"))) void ShadeStageLanes(const DrawContext& dc,
                                                                       const WideReg* const* sources, int lanes,
                                                                       WideReg& out) {
  const WideReg& diffuse = *sources[kFfDiffuse];
  const WideReg& specular = *sources[kFfSpecular];
  auto sat = [](float v) {
    const float m = v > 0.0f ? v : 0.0f;
    return m < 1.0f ? m : 1.0f;
  };
  auto apply = [&](DWORD op, const float* a1, const float* a2, float* o) {
    switch (op) {
      case D3DTOP_SELECTARG1:
        for (int l = 0; l < lanes; ++l) o[l] = sat(a1[l]);
        break;
      case D3DTOP_SELECTARG2:
        for (int l = 0; l < lanes; ++l) o[l] = sat(a2[l]);
        break;
      default:
        for (int l = 0; l < lanes; ++l) o[l] = sat(a1[l] * a2[l]);
        break;
    }
  };
  if (dc.ffColorOp == D3DTOP_DISABLE) {
    for (int c = 0; c < 4; ++c) std::memcpy(out.c[c], diffuse.c[c], sizeof(float) * size_t(lanes));
  } else {
    for (int c = 0; c < 3; ++c) {
      if (dc.ffColorCurrent) std::memcpy(out.c[c], diffuse.c[c], sizeof(float) * size_t(lanes));
      else apply(dc.ffColorOp, sources[dc.ffArg[0]]->c[c], sources[dc.ffArg[1]]->c[c], out.c[c]);
    }
    if (dc.ffAlphaCurrent) {
      const float* a = diffuse.c[3];
      float* o = out.c[3];
      for (int l = 0; l < lanes; ++l) o[l] = sat(a[l]);
    } else {
      apply(dc.ffAlphaOp, sources[dc.ffArg[2]]->c[3], sources[dc.ffArg[3]]->c[3], out.c[3]);
    }
  }
  if (dc.rs[D3DRS_SPECULARENABLE])
    for (int c = 0; c < 3; ++c) {
      float* o = out.c[c];
      const float* s = specular.c[c];
      for (int l = 0; l < lanes; ++l) o[l] = sat(o[l] + s[l]);
    }
}

namespace {

// k / (2^bits - 1), the quotients DecodeColor reads channels as.
template <int Bits>
struct UnormQuotients {
  float v[1 << Bits];
  constexpr UnormQuotients() : v{} {
    for (int i = 0; i < (1 << Bits); ++i) v[i] = float(i) / float((1 << Bits) - 1);
  }
};
constexpr UnormQuotients<4> kUnorm4{};
constexpr UnormQuotients<8> kUnorm8q{};


// std::clamp to +-1e8: a NaN stays a NaN.
inline float ClampCoord(float c) {
  const float low = c < -1.0e8f ? -1.0e8f : c;
  return 1.0e8f < low ? 1.0e8f : low;
}

// The texel numbers (and for bilinear reads the weights) of SampleStageLanes' lanes [first, lanes).
void StageTexels(const float* u, const float* v, int first, int lanes, float fw, float fh, bool linear, int32_t* ix,
                 int32_t* iy, float* ax, float* ay) {
  for (int l = first; l < lanes; ++l) {
    if (linear) {
      const float x = ClampCoord(u[l] * fw - 0.5f), y = ClampCoord(v[l] * fh - 0.5f);
      const float x0 = std::floor(x), y0 = std::floor(y);
      ax[l] = x - x0, ay[l] = y - y0;
      ix[l] = int(x0), iy[l] = int(y0);
    } else {
      ix[l] = int(ClampCoord(std::floor(u[l] * fw)));
      iy[l] = int(ClampCoord(std::floor(v[l] * fh)));
    }
  }
}

#if defined(__x86_64__)
// StageTexels eight lanes at a time, the clamp as ordered comparisons and blends (so a NaN stays
// a NaN and converts as the scalar conversion does); returns the lanes done.
__attribute__((target("avx2"))) inline __m256 ClampCoordAvx2(__m256 c) {
  const __m256 lo = _mm256_set1_ps(-1.0e8f), hi = _mm256_set1_ps(1.0e8f);
  const __m256 low = _mm256_blendv_ps(c, lo, _mm256_cmp_ps(c, lo, _CMP_LT_OQ));
  return _mm256_blendv_ps(low, hi, _mm256_cmp_ps(hi, low, _CMP_LT_OQ));
}

__attribute__((target("avx2"))) int StageTexelsAvx2(const float* u, const float* v, int lanes, float fw, float fh,
                                                   bool linear, int32_t* ix, int32_t* iy, float* ax, float* ay) {
  const __m256 half = _mm256_set1_ps(0.5f), w8 = _mm256_set1_ps(fw), h8 = _mm256_set1_ps(fh);
  int l = 0;
  for (; l + 8 <= lanes; l += 8) {
    const __m256 su = _mm256_mul_ps(_mm256_loadu_ps(u + l), w8), sv = _mm256_mul_ps(_mm256_loadu_ps(v + l), h8);
    if (linear) {
      const __m256 x = ClampCoordAvx2(_mm256_sub_ps(su, half)), y = ClampCoordAvx2(_mm256_sub_ps(sv, half));
      const __m256 x0 = _mm256_floor_ps(x), y0 = _mm256_floor_ps(y);
      _mm256_storeu_ps(ax + l, _mm256_sub_ps(x, x0));
      _mm256_storeu_ps(ay + l, _mm256_sub_ps(y, y0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix + l), _mm256_cvttps_epi32(x0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(iy + l), _mm256_cvttps_epi32(y0));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix + l), _mm256_cvttps_epi32(ClampCoordAvx2(_mm256_floor_ps(su))));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(iy + l), _mm256_cvttps_epi32(ClampCoordAvx2(_mm256_floor_ps(sv))));
    }
  }
  return l;
}

__attribute__((target("avx2"))) inline __m256 ChannelAvx2(__m256i v, int shift, __m256i mask, __m256 scale) {
  return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(v, _mm_cvtsi32_si128(shift)), mask)), scale);
}

// The point reads of SampleStageLanes eight lanes at a time, from their texel numbers: the
// address modes where a lane lies outside, then the texels gathered and their channels divided
// as DecodeColor divides them (the same correctly rounded quotients). Returns the lanes done.
__attribute__((target("avx2"))) int PointReadsAvx2(int32_t* ix, int32_t* iy, int lanes, int w, int h,
                                                  const DWORD address[2], const BYTE* bits, int pitch,
                                                  D3DFORMAT f, float* const out[4]) {
  const __m256i wv = _mm256_set1_epi32(w), hv = _mm256_set1_epi32(h), zero = _mm256_setzero_si256();
  const __m256i pv = _mm256_set1_epi32(pitch);
  const bool wide = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
  const bool alpha = f == D3DFMT_A8R8G8B8 || f == D3DFMT_A4R4G4B4;
  const int bits4 = wide ? 8 : 4;
  const __m256 scale = _mm256_set1_ps(float((1 << bits4) - 1));
  const __m256i mask = _mm256_set1_epi32((1 << bits4) - 1);
  const int* base = reinterpret_cast<const int*>(bits);
  int l = 0;
  for (; l + 8 <= lanes; l += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + l));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iy + l));
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, x), _mm256_cmpgt_epi32(x, _mm256_sub_epi32(wv, _mm256_set1_epi32(1)))),
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, y), _mm256_cmpgt_epi32(y, _mm256_sub_epi32(hv, _mm256_set1_epi32(1)))));
    if (!_mm256_testz_si256(outside, outside)) {
      for (int k = l; k < l + 8; ++k) {
        if (!(ix[k] >= 0 && ix[k] < w)) ix[k] = TexelAddress(ix[k], w, address[0]);
        if (!(iy[k] >= 0 && iy[k] < h)) iy[k] = TexelAddress(iy[k], h, address[1]);
      }
      x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + l));
      y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iy + l));
    }
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y, pv), _mm256_slli_epi32(x, wide ? 2 : 1));
    __m256i v;
    if (wide) {
      v = _mm256_i32gather_epi32(base, at, 1);
    } else {
      // The aligned word that holds the texel (rows start at multiples of four), then its half.
      const __m256i word = _mm256_i32gather_epi32(base, _mm256_andnot_si256(_mm256_set1_epi32(3), at), 1);
      v = _mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(at, _mm256_set1_epi32(2)), 3));
    }
    _mm256_storeu_ps(out[0] + l, ChannelAvx2(v, 2 * bits4, mask, scale));
    _mm256_storeu_ps(out[1] + l, ChannelAvx2(v, bits4, mask, scale));
    _mm256_storeu_ps(out[2] + l, ChannelAvx2(v, 0, mask, scale));
    _mm256_storeu_ps(out[3] + l, alpha ? ChannelAvx2(v, 3 * bits4, mask, scale) : _mm256_set1_ps(1.0f));
  }
  return l;
}
#endif

// SampleWide's one-level reads (the level of detail cannot matter) for what the stages of the
// program read: point reads of A8R8G8B8, X8R8G8B8, A4R4G4B4 and X4R4G4B4 texels (the text's atlas)
// and bilinear reads of R32F (the shadow map in the corner), not projected, with no border and
// no sRGB. The same texel numbers, values and weights, with the per-lane choices made once;
// false where it does not apply.
bool SampleStageLanes(const Sampler& s, const float* u, const float* v, int lanes, float* const out[4]) {
  const TextureView* t = s.texture;
  if (!t || t->levelCount == 0 || !t->levels[0][0].bits || t->volume || t->faces == 6 || s.srgb) return false;
  if ((s.mipFilter != D3DTEXF_NONE && t->levelCount > 1) || s.minFilter != s.magFilter) return false;
  if (s.address[0] == D3DTADDRESS_BORDER || s.address[1] == D3DTADDRESS_BORDER) return false;
  const int maxLevel = int(std::min(t->levelCount, kMaxMipLevels)) - 1;
  const SurfaceView& level = t->levels[0][std::min(int(s.maxMipLevel), maxLevel)];
  if (!level.bits || !level.width || !level.height) return false;
  const bool linear = s.magFilter == D3DTEXF_LINEAR || s.magFilter == D3DTEXF_ANISOTROPIC;
  const D3DFORMAT f = level.format;
  const bool argb8 = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
  if (linear ? f != D3DFMT_R32F : !argb8 && f != D3DFMT_A4R4G4B4 && f != D3DFMT_X4R4G4B4) return false;
  const int w = int(level.width), h = int(level.height);
  const BYTE* bits = static_cast<const BYTE*>(level.bits);
  const size_t pitch = level.pitch;
  alignas(32) int32_t ix[kWideLanes], iy[kWideLanes];
  alignas(32) float ax[kWideLanes], ay[kWideLanes];
  int done = 0;
#if defined(__x86_64__)
  if (UseAvx2()) done = StageTexelsAvx2(u, v, lanes, float(level.width), float(level.height), linear, ix, iy, ax, ay);
#endif
  StageTexels(u, v, done, lanes, float(level.width), float(level.height), linear, ix, iy, ax, ay);
  if (linear) {
    alignas(32) float t00[kWideLanes], t10[kWideLanes], t01[kWideLanes], t11[kWideLanes];
    for (int l = 0; l < lanes; ++l) {
      int x0 = ix[l], x1 = ix[l] + 1, y0 = iy[l], y1 = iy[l] + 1;
      if (!(x0 >= 0 && x1 < w)) x0 = TexelAddress(x0, w, s.address[0]), x1 = TexelAddress(x1, w, s.address[0]);
      if (!(y0 >= 0 && y1 < h)) y0 = TexelAddress(y0, h, s.address[1]), y1 = TexelAddress(y1, h, s.address[1]);
      const BYTE* r0 = bits + size_t(y0) * pitch;
      const BYTE* r1 = bits + size_t(y1) * pitch;
      std::memcpy(&t00[l], r0 + size_t(x0) * 4, 4);
      std::memcpy(&t10[l], r0 + size_t(x1) * 4, 4);
      std::memcpy(&t01[l], r1 + size_t(x0) * 4, 4);
      std::memcpy(&t11[l], r1 + size_t(x1) * 4, 4);
    }
    for (int l = 0; l < lanes; ++l) {
      const float top = t00[l] + (t10[l] - t00[l]) * ax[l];
      const float bottom = t01[l] + (t11[l] - t01[l]) * ax[l];
      out[0][l] = top + (bottom - top) * ay[l];
    }
    // The other channels read 1 from every texel.
    for (int l = 0; l < lanes; ++l) {
      const float top = 1.0f + (1.0f - 1.0f) * ax[l];
      out[1][l] = top + (top - top) * ay[l];
    }
    std::memcpy(out[2], out[1], sizeof(float) * size_t(lanes));
    std::memcpy(out[3], out[1], sizeof(float) * size_t(lanes));
    return true;
  }
  done = 0;
#if defined(__x86_64__)
  if (UseAvx2() && reinterpret_cast<uintptr_t>(bits) % 4 == 0 && pitch % 4 == 0 &&
      pitch * size_t(level.height) < (size_t(1) << 31))
    done = PointReadsAvx2(ix, iy, lanes, w, h, s.address, bits, int(pitch), f, out);
#endif
  for (int l = done; l < lanes; ++l) {
    if (!(ix[l] >= 0 && ix[l] < w)) ix[l] = TexelAddress(ix[l], w, s.address[0]);
    if (!(iy[l] >= 0 && iy[l] < h)) iy[l] = TexelAddress(iy[l], h, s.address[1]);
  }
  if (argb8) {
    const bool alpha = f == D3DFMT_A8R8G8B8;
    for (int l = done; l < lanes; ++l) {
      DWORD c;
      std::memcpy(&c, bits + size_t(iy[l]) * pitch + size_t(ix[l]) * 4, 4);
      out[0][l] = kUnorm8q.v[(c >> 16) & 255];
      out[1][l] = kUnorm8q.v[(c >> 8) & 255];
      out[2][l] = kUnorm8q.v[c & 255];
      out[3][l] = alpha ? kUnorm8q.v[c >> 24] : 1.0f;
    }
    return true;
  }
  const bool alpha = f == D3DFMT_A4R4G4B4;
  for (int l = done; l < lanes; ++l) {
    WORD c;
    std::memcpy(&c, bits + size_t(iy[l]) * pitch + size_t(ix[l]) * 2, 2);
    out[0][l] = kUnorm4.v[(c >> 8) & 15];
    out[1][l] = kUnorm4.v[(c >> 4) & 15];
    out[2][l] = kUnorm4.v[c & 15];
    out[3][l] = alpha ? kUnorm4.v[c >> 12] : 1.0f;
  }
  return true;
}


// WriteColor's 8-bit arithmetic (k / 255, as ColorToFloat4 reads a channel).
struct Unorm8Table {
  float v[256];
  constexpr Unorm8Table() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
  }
};
constexpr Unorm8Table kUnorm8{};

// One lane of WriteDirect: the alpha test, then WriteColor's 8-bit arithmetic.
inline void WriteLane(BYTE* p, const float rgba[4], bool alphaTest, DWORD func, uint64_t ref, bool blend,
                      bool keepsAlpha) {
  float src[4] = {Sat(rgba[0]), Sat(rgba[1]), Sat(rgba[2]), Sat(rgba[3])};
  if (alphaTest && !CompareFunc(func, uint64_t(src[3] * 255.0f + 0.5f), ref)) return;
  if (blend) {
    DWORD v;
    std::memcpy(&v, p, 4);
    const float dst[4] = {kUnorm8.v[(v >> 16) & 255], kUnorm8.v[(v >> 8) & 255], kUnorm8.v[v & 255],
                          keepsAlpha ? kUnorm8.v[v >> 24] : 1.0f};
    const float sf = src[3], df = 1.0f - src[3];
    for (int c = 0; c < 4; ++c) src[c] = src[c] * sf + dst[c] * df;
  }
  const DWORD a = keepsAlpha ? ToUnorm8(src[3]) : 255;
  const DWORD v = (a << 24) | (ToUnorm8(src[0]) << 16) | (ToUnorm8(src[1]) << 8) | ToUnorm8(src[2]);
  std::memcpy(p, &v, 4);
}

#if defined(__SSE2__)
// Sat as max then min: a NaN becomes 0, -0 becomes +0.
inline __m128 Sat4(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

// ToUnorm8 of four lanes: 0 unless above 0, 255 from 1 on, else truncated f * 255 + 0.5.
inline __m128i ToUnorm8x4(__m128 f) {
  const __m128i scaled = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(f, _mm_setzero_ps()));
  const __m128i full = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(1.0f)));
  return _mm_or_si128(_mm_and_si128(full, _mm_set1_epi32(255)), _mm_andnot_si128(full, _mm_and_si128(above, scaled)));
}

// Lanes whose 8-bit alpha passes the alpha test (CompareFunc of a against ref).
inline unsigned AlphaPasses(__m128i a, DWORD func, int ref) {
  const __m128i r = _mm_set1_epi32(ref);
  __m128i pass;
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: pass = _mm_cmplt_epi32(a, r); break;
    case D3DCMP_EQUAL: pass = _mm_cmpeq_epi32(a, r); break;
    case D3DCMP_LESSEQUAL: pass = _mm_xor_si128(_mm_cmpgt_epi32(a, r), _mm_set1_epi32(-1)); break;
    case D3DCMP_GREATER: pass = _mm_cmpgt_epi32(a, r); break;
    case D3DCMP_NOTEQUAL: pass = _mm_xor_si128(_mm_cmpeq_epi32(a, r), _mm_set1_epi32(-1)); break;
    case D3DCMP_GREATEREQUAL: pass = _mm_xor_si128(_mm_cmplt_epi32(a, r), _mm_set1_epi32(-1)); break;
    default: return kAllLanes;
  }
  return unsigned(_mm_movemask_ps(_mm_castsi128_ps(pass)));
}

// Channel k / 255 of four pixels, as ColorToFloat4 reads it (the same correctly rounded quotient).
inline __m128 Channel(__m128i pixels, int shift) {
  const __m128i k = _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(255));
  return _mm_div_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(255.0f));
}
#endif

// FinishQuad for the quads of a batch when it comes down to the alpha test and the 8-bit write
// (DrawContext::ffDirectWrite), in the quads' order: a quad that lies in the target at once,
// its two rows read and written whole (lanes that fail or are not drawn keep their value).
void WriteDirect(const DrawContext& dc, const Batch& b, int n, const WideReg& o) {
  const SurfaceView& rt = dc.rt[0];
  const bool alphaTest = dc.rs[D3DRS_ALPHATESTENABLE] != 0;
  const DWORD func = dc.rs[D3DRS_ALPHAFUNC];
  const uint64_t ref = dc.rs[D3DRS_ALPHAREF] & 0xFF;
  const bool blend = dc.blendSrcAlpha, keepsAlpha = rt.format == D3DFMT_A8R8G8B8;
  for (int i = 0; i < n; ++i) {
    const QuadHead& q = b.heads[i];
    BYTE* row = static_cast<BYTE*>(rt.bits) + size_t(q.y) * rt.pitch + size_t(q.x) * 4;
    const int at = kLanes * i;
#if defined(__SSE2__)
    if (q.x >= 0 && q.y >= 0 && UINT(q.x) + 1 < rt.width && UINT(q.y) + 1 < rt.height) {
      __m128 src[4];
      for (int c = 0; c < 4; ++c) src[c] = Sat4(_mm_loadu_ps(&o.c[c][at]));
      unsigned alive = q.coverage;
      if (alphaTest) {
        const __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(src[3], _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
        alive &= AlphaPasses(a, func, int(ref));
      }
      if (!alive) continue;
      const __m128i stored = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + rt.pitch)));
      if (blend) {
        const __m128 dst[4] = {Channel(stored, 16), Channel(stored, 8), Channel(stored, 0),
                               keepsAlpha ? Channel(stored, 24) : _mm_set1_ps(1.0f)};
        const __m128 sf = src[3], df = _mm_sub_ps(_mm_set1_ps(1.0f), src[3]);
        for (int c = 0; c < 4; ++c) src[c] = _mm_add_ps(_mm_mul_ps(src[c], sf), _mm_mul_ps(dst[c], df));
      }
      const __m128i alpha = keepsAlpha ? _mm_slli_epi32(ToUnorm8x4(src[3]), 24) : _mm_set1_epi32(int(0xFF000000u));
      const __m128i v = _mm_or_si128(_mm_or_si128(alpha, _mm_slli_epi32(ToUnorm8x4(src[0]), 16)),
                                     _mm_or_si128(_mm_slli_epi32(ToUnorm8x4(src[1]), 8), ToUnorm8x4(src[2])));
      const __m128i lanes = _mm_set_epi32(alive & 8 ? -1 : 0, alive & 4 ? -1 : 0, alive & 2 ? -1 : 0, alive & 1 ? -1 : 0);
      const __m128i out = _mm_or_si128(_mm_and_si128(lanes, v), _mm_andnot_si128(lanes, stored));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), out);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + rt.pitch), _mm_unpackhi_epi64(out, out));
      continue;
    }
#endif
    for (int l = 0; l < kLanes; ++l) {
      if (!(q.coverage & (1u << l))) continue;
      const float rgba[4] = {o.c[0][at + l], o.c[1][at + l], o.c[2][at + l], o.c[3][at + l]};
      WriteLane(row + (l >> 1) * size_t(rt.pitch) + (l & 1) * 4, rgba, alphaTest, func, ref, blend, keepsAlpha);
    }
  }
}

}  // namespace

void FlushStageBatch(const DrawContext& dc, Batch& b) {
  const int n = b.count;
  if (n == 0) return;
  b.count = 0;
  b.triangleCount = 0;
  b.currentIndex = -1;
  const int lanes = n * kLanes;
  alignas(32) float w[kWideLanes];
  // A run of quads of one triangle at a time.
  ForEachTriangleRun(b, n, [&](int first, int count, const float* const attrs[3], const float iw[3],
                               const float* provoking) {
    InterpolateStageRun(b.weights, kLanes * first, kLanes * count, attrs, iw, dc.slotMask, dc.wideComps, dc.flat,
                        provoking, w, b.slots);
  });

  // The stage's sources: the texel in temp 0 (white without a read), the factor, temp (zero)
  // and constant broadcast in temps 1 to 3 where an argument names them.
  WideReg* texel = &b.temp[0];
  const WideReg* sources[6] = {&b.slots[kSlotColor0], texel, &b.temp[1], &b.slots[kSlotColor1], &b.temp[2], &b.temp[3]};
  if (dc.ffColorOp != D3DTOP_DISABLE) {
    bool named[6] = {};
    for (int a : dc.ffArg) named[a] = true;
    auto broadcast = [&](WideReg& r, const float value[4]) {
      for (int c = 0; c < 4; ++c) std::fill(r.c[c], r.c[c] + lanes, value[c]);
    };
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f}, kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (named[kFfTfactor]) broadcast(b.temp[1], dc.ffTfactor);
    if (named[kFfTemp]) broadcast(b.temp[2], kZero);
    if (named[kFfConstant]) broadcast(b.temp[3], dc.ffConstant);
    if (dc.ffSamples) {
      const WideReg& tc = b.slots[kSlotTex0];
      const float* const cs[4] = {tc.c[0], tc.c[1], tc.c[2], dc.ffProjectFrom >= 0 ? tc.c[dc.ffProjectFrom] : tc.c[3]};
      float* const outs[4] = {texel->c[0], texel->c[1], texel->c[2], texel->c[3]};
      if (dc.ffProjectFrom >= 0 || !SampleStageLanes(dc.samplers[0], cs[0], cs[1], lanes, outs))
        SampleWide(dc.samplers[0], cs, lanes, SampleMode::Implicit, nullptr, dc.ffProjectFrom >= 0, outs);
    } else if (named[kFfTexture]) {
      broadcast(*texel, kWhite);
    }
  }
  WideReg& color = b.output[0];
  ShadeStageLanes(dc, sources, lanes, color);

  if (dc.ffDirectWrite) {
    WriteDirect(dc, b, n, color);
    return;
  }
  for (int i = 0; i < n; ++i) {
    float out[kMaxRenderTargets][4][kLanes];
    for (int c = 0; c < 4; ++c) std::memcpy(out[0][c], color.c[c] + kLanes * i, sizeof out[0][c]);
    static_cast<QuadHead&>(b.whole) = b.heads[i];
    std::memcpy(b.whole.w, w + kLanes * i, sizeof b.whole.w);
    if (dc.fog == 1)  // vertex fog, which FinishQuad reads from the quad
      std::memcpy(b.whole.attr[kSlotFog][0], b.slots[kSlotFog].c[0] + kLanes * i, sizeof(float) * kLanes);
    FinishQuad(dc, b.whole, out, b.heads[i].coverage, nullptr);
  }
}

}  // namespace d3d9::ref
