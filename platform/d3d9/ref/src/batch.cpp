// Batches: quads waiting for a straight pixel program, shaded up to 64 quads at a time across
// triangles: the batch's attributes interpolated in vectorised loops, the wide program run once
// per instruction, then each quad merged in the order it came. Writes the targets through
// FinishQuad (merge.cpp), or straight into an R32F / X8R8G8B8 / A8R8G8B8 target when nothing lies
// between shading and the write.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pipeline.h"

namespace d3d9::ref {

void PrepareWorkerThread() { ThreadBatch(); }

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i UnormAvx2(const float* c) {
  const __m256 f = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(c), _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// PackUnorm8 eight lanes at a time; returns the lanes done.
__attribute__((target("avx2"))) int PackUnorm8Avx2(const WideReg& o, int n, bool alpha, uint32_t* out) {
  int l = 0;
  for (; l + 8 <= n; l += 8) {
    const __m256i a = alpha ? UnormAvx2(o.c[3] + l) : _mm256_set1_epi32(255);
    const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(UnormAvx2(o.c[0] + l), 16)),
                                      _mm256_or_si256(_mm256_slli_epi32(UnormAvx2(o.c[1] + l), 8), UnormAvx2(o.c[2] + l)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + l), v);
  }
  return l;
}
#endif

}  // namespace

// Interpolate over lanes [first, first + lanes) of the batch, all of one triangle: the same
// operations in the same order, lane by lane.
__attribute__((target_clones("avx2", "default"))) void InterpolateBatch(
    const float (*weightRows)[kWideLanes], int first, int lanes, const float* const* vertexAttr, const float iw[3],
    unsigned slotMask, const uint8_t* comps, const bool* flatSlot, const float* provoking, float* wOut,
    WideReg* slots) {
  alignas(32) float p0[kWideLanes], p1[kWideLanes], p2[kWideLanes], sum[kWideLanes];
  const float* const weights[3] = {weightRows[0] + first, weightRows[1] + first, weightRows[2] + first};
  float* const w = wOut + first;
  // sum != 0 ? 1 / sum : 0, the division done on every lane (and its result dropped where the
  // sum is 0) in a loop of its own, so that both loops vectorise.
  for (int l = 0; l < lanes; ++l) {
    p0[l] = weights[0][l] * iw[0], p1[l] = weights[1][l] * iw[1], p2[l] = weights[2][l] * iw[2];
    sum[l] = p0[l] + p1[l] + p2[l];
    w[l] = 1.0f / sum[l];
  }
  for (int l = 0; l < lanes; ++l) {
    const float inv = sum[l] != 0.0f ? w[l] : 0.0f;
    w[l] = inv;
    p0[l] = p0[l] * inv, p1[l] = p1[l] * inv, p2[l] = p2[l] * inv;
  }
  for (unsigned m = slotMask; m; m &= m - 1) {
    const int s = __builtin_ctz(m);
    for (int c = 0; c < 4; ++c) {
      if (!(comps[s] & (1u << c))) continue;
      float* out = slots[s].c[c] + first;
      if (flatSlot[s]) {
        const float v = provoking[s * 4 + c];
        for (int l = 0; l < lanes; ++l) out[l] = v;
        continue;
      }
      // From the first vertex by the differences, as hardware does: a value the three
      // vertices share comes out exactly, whatever the weights add up to.
      const float a0 = vertexAttr[0][s * 4 + c], d1 = vertexAttr[1][s * 4 + c] - a0, d2 = vertexAttr[2][s * 4 + c] - a0;
      for (int l = 0; l < lanes; ++l) out[l] = a0 + p1[l] * d1 + p2[l] * d2;
    }
  }
}

// ToUnorm8(Sat(c)) of red, green and blue (and alpha, or 255) packed as the target stores them,
// over lanes [0, n): the same float product and sum, truncated (Sat as max then min: a NaN and
// everything below 0 become 0, as its selects do).
void PackUnorm8(const WideReg& o, int n, bool alpha, uint32_t* out) {
  int l = 0;
#if defined(__x86_64__)
  if (UseAvx2()) l = PackUnorm8Avx2(o, n, alpha, out);
#endif
  for (; l < n; ++l) {
    const DWORD a = alpha ? ToUnorm8(Sat(o.c[3][l])) : 255;
    out[l] = (a << 24) | (ToUnorm8(Sat(o.c[0][l])) << 16) | (ToUnorm8(Sat(o.c[1][l])) << 8) | ToUnorm8(Sat(o.c[2][l]));
  }
}

void FlushBatch(const DrawContext& dc, Batch& b) {
  if (dc.ffWide) return FlushStageBatch(dc, b);  // a fixed-function stage (stage_batch.cpp)
  const int n = b.count;
  if (n == 0) return;
  b.count = 0;
  b.triangleCount = 0;
  b.currentIndex = -1;
  {
    bool flat[kSlotCount] = {};
    if (dc.flat) flat[kSlotColor0] = flat[kSlotColor1] = true;
    alignas(32) float w[kWideLanes];
    // A run of quads of one triangle at a time.
    ForEachTriangleRun(b, n, [&](int first, int count, const float* const attrs[3], const float iw[3],
                                 const float* provoking) {
      InterpolateBatch(b.weights, kLanes * first, kLanes * count, attrs, iw, dc.slotMask, dc.wideComps, flat,
                       provoking, w, b.slots);
    });
    if (dc.wideWrite == D3DFMT_UNKNOWN)  // only FinishQuad reads the quads' w (table fog)
      for (int i = 0; i < n; ++i) std::memcpy(b.heads[i].w, w + kLanes * i, sizeof b.heads[i].w);
  }
  WideContext& ctx = b.ctx;
  if (b.ctxSerial != dc.serial) {
    // Set up once per draw on each thread (the draw's program, constants and registers).
    b.ctxSerial = dc.serial;
    ctx.program = dc.ps;
    ctx.constF = dc.psF;
    ctx.constFCount = kMaxPixelShaderConstantsF;
    ctx.samplers = dc.samplers;
    ctx.samplerCount = kMaxSamplers;
    for (int r = 0; r < 16; ++r) ctx.input[r] = dc.wideInput[r] >= 0 ? &b.slots[dc.wideInput[r]] : &b.zero;
    for (int t = 0; t < 8; ++t) ctx.texcoord[t] = dc.wideTexcoord[t] >= 0 ? &b.slots[dc.wideTexcoord[t]] : &b.zero;
    ctx.output = b.output;
    ctx.temp = b.temp;
    ctx.variant = dc.wideWrite == D3DFMT_R32F     ? &dc.ps->straightRed
                  : dc.wideWrite == D3DFMT_X8R8G8B8 ? &dc.ps->straightRgb
                                                    : nullptr;
  }
  ctx.lanes = n * kLanes;
  if (ctx.variant) {
    // Only the components the target keeps: the rest are neither computed nor read.
    for (int c = 0; c < 4; ++c)
      if ((ctx.variant->keeps & ~ctx.variant->outputWritten[0]) & (1u << c)) std::memset(b.output[0].c[c], 0, sizeof(float) * size_t(ctx.lanes));
  } else {
    for (UINT t = 0; t < dc.rtCount; ++t)
      for (int c = 0; c < 4; ++c)
        if (!(dc.ps->straightOutputWritten[t] & (1u << c))) std::memset(b.output[t].c[c], 0, sizeof(float) * size_t(ctx.lanes));
  }
  if (b.tapsSerial != dc.serial) {
    b.tapsSerial = dc.serial;
    FindTapRun(ctx.variant ? ctx.variant->ops : dc.ps->straightOps, &b.taps);
  }
  ExecuteStraightWideTaps(ctx, &b.taps);
  if (dc.wideWrite != D3DFMT_UNKNOWN) {
    // What WriteColor does for such a target, lane by lane.
    const SurfaceView& rt = dc.rt[0];
    const WideReg& o = b.output[0];
    // The 32-bit value of each lane: the float itself, or the packed colour.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(o.c[0]);
    if (dc.wideWrite != D3DFMT_R32F) {
      PackUnorm8(o, n * kLanes, dc.wideWrite == D3DFMT_A8R8G8B8, b.packed);
      words = b.packed;
    }
    for (int i = 0; i < n; ++i) {
      const QuadHead& q = b.heads[i];
      BYTE* row = static_cast<BYTE*>(rt.bits) + size_t(q.y) * rt.pitch + size_t(q.x) * 4;
      const uint32_t* w = words + kLanes * i;
      if (q.coverage == 0xF) {
        std::memcpy(row, w, 8);
        std::memcpy(row + rt.pitch, w + 2, 8);
        continue;
      }
      for (int l = 0; l < kLanes; ++l)
        if (q.coverage & (1u << l)) std::memcpy(row + (l >> 1) * size_t(rt.pitch) + (l & 1) * 4, &w[l], 4);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    float color[kMaxRenderTargets][4][kLanes];
    for (UINT t = 0; t < dc.rtCount; ++t)
      for (int c = 0; c < 4; ++c) std::memcpy(color[t][c], b.output[t].c[c] + kLanes * i, sizeof color[t][c]);
    static_cast<QuadHead&>(b.whole) = b.heads[i];
    if (dc.fog == 1)  // vertex fog, which FinishQuad reads from the quad
      std::memcpy(b.whole.attr[kSlotFog][0], b.slots[kSlotFog].c[0] + kLanes * i, sizeof(float) * kLanes);
    FinishQuad(dc, b.whole, color, b.heads[i].coverage, nullptr);
  }
}

}  // namespace d3d9::ref
