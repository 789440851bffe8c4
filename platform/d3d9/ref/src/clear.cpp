// Clears, fills and copies: Clear and ClearLater (a clear of a whole large surface left pending,
// each block of it cleared by the first draw into it), FinishClear and ForgetClear, FillSurface
// and StretchSurface. Writes targets and depth buffers directly.
#include <atomic>
#include <mutex>

#include "pipeline.h"

namespace d3d9::ref {

namespace {

struct Rect {
  long x0, y0, x1, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Rect Intersect(Rect a, Rect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

template <UINT Bpp>
void FillRows(const SurfaceView& s, Rect r, const BYTE* pixel, bool stream) {
  BYTE value[Bpp];
  std::memcpy(value, pixel, Bpp);
#if defined(__SSE2__)
  if constexpr (16 % Bpp == 0) {
    // Surfaces far larger than the caches (the shadow map and its depth buffer): streaming
    // stores, so the clear does not first read every line it overwrites. Aligned 16-byte
    // blocks start on pixel boundaries (rows start on them, and Bpp divides 16).
    if (stream && size_t(s.pitch) * s.height >= (size_t(4) << 20) && size_t(r.x1 - r.x0) * Bpp >= 256) {
      alignas(16) BYTE block[16];
      for (UINT i = 0; i < 16; i += Bpp) std::memcpy(block + i, value, Bpp);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
      for (long y = r.y0; y < r.y1; ++y) {
        BYTE* row = static_cast<BYTE*>(s.bits) + size_t(y) * s.pitch + size_t(r.x0) * Bpp;
        BYTE* const end = row + size_t(r.x1 - r.x0) * Bpp;
        while ((reinterpret_cast<uintptr_t>(row) & 15) && row < end) std::memcpy(row, value, Bpp), row += Bpp;
        if (!(reinterpret_cast<uintptr_t>(row) & 15))
          for (; row + 16 <= end; row += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(row), v);
        for (; row < end; row += Bpp) std::memcpy(row, value, Bpp);
      }
      _mm_sfence();  // the streamed lines are visible before the clear is reported done
      return;
    }
    // Otherwise 16 bytes at a time through the cache (a pending clear's blocks, which the draw
    // reads next).
    if (size_t(r.x1 - r.x0) * Bpp >= 16) {
      alignas(16) BYTE block[16];
      for (UINT i = 0; i < 16; i += Bpp) std::memcpy(block + i, value, Bpp);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
      const size_t bytes = size_t(r.x1 - r.x0) * Bpp;
      for (long y = r.y0; y < r.y1; ++y) {
        BYTE* row = static_cast<BYTE*>(s.bits) + size_t(y) * s.pitch + size_t(r.x0) * Bpp;
        size_t i = 0;
        for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
        if (i < bytes) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + bytes - 16), v);  // whole pixels: Bpp divides 16
      }
      return;
    }
  }
#endif
  for (long y = r.y0; y < r.y1; ++y) {
    BYTE* row = static_cast<BYTE*>(s.bits) + size_t(y) * s.pitch + size_t(r.x0) * Bpp;
    for (long x = r.x0; x < r.x1; ++x, row += Bpp) std::memcpy(row, value, Bpp);
  }
}

void FillRows(const SurfaceView& s, Rect r, const BYTE* pixel, UINT bpp, bool stream = true) {
  switch (bpp) {
    case 1: FillRows<1>(s, r, pixel, stream); break;
    case 2: FillRows<2>(s, r, pixel, stream); break;
    case 3: FillRows<3>(s, r, pixel, stream); break;
    case 4: FillRows<4>(s, r, pixel, stream); break;
    case 8: FillRows<8>(s, r, pixel, stream); break;
    case 16: FillRows<16>(s, r, pixel, stream); break;
    default:
      for (long y = r.y0; y < r.y1; ++y) {
        BYTE* row = static_cast<BYTE*>(s.bits) + size_t(y) * s.pitch + size_t(r.x0) * bpp;
        for (long x = r.x0; x < r.x1; ++x, row += bpp) std::memcpy(row, pixel, bpp);
      }
      break;
  }
}

// Fills a rectangle with one encoded pixel value; large ones in bands of rows on the workers.
void FillPattern(const SurfaceView& s, Rect r, const BYTE* pixel, UINT bpp) {
  r = Intersect(r, {0, 0, long(s.width), long(s.height)});
  if (r.Empty()) return;
  constexpr long kBandRows = 32;
  const long rows = r.y1 - r.y0;
  if ((r.x1 - r.x0) * rows * long(bpp) < (1L << 20) || WorkerCount() <= 1) {
    FillRows(s, r, pixel, bpp);
    return;
  }
  struct Job {
    const SurfaceView* s;
    Rect r;
    const BYTE* pixel;
    UINT bpp;
  } job{&s, r, pixel, bpp};
  RunOnWorkers(int((rows + kBandRows - 1) / kBandRows), [](void* p, int i, int) {
    const Job* j = static_cast<const Job*>(p);
    Rect band = j->r;
    band.y0 = j->r.y0 + long(i) * kBandRows;
    band.y1 = std::min(j->r.y1, band.y0 + kBandRows);
    FillRows(*j->s, band, j->pixel, j->bpp);
  }, &job);
}

// A clear of the whole of a large target (the shadow map and its depth buffer) is not written at
// once: the thread that first draws into a block of it clears that block just before, so the
// block is written once, while in cache, instead of streamed out by the clear and read again by
// the draw. Blocks that no draw touched are filled when the surface is next read (the runtime's
// read hook, a draw sampling it, a copy or a fill); a new clear of it, or memory replaced as a
// whole or freed, forgets the old one. The picture is the same as with the clear done at once.
constexpr int kBlockShift = 4;  // 16 pixels: every tile (16 to 64 pixels at multiples of its size) is whole blocks
constexpr size_t kDeferBytes = size_t(4) << 20;
constexpr int kMaxPending = 8;

}  // namespace

struct PendingClear {
  SurfaceView view{};
  BYTE pixel[16]{};
  UINT bpp = 0;
  int columns = 0, rows = 0;
  // Per block: 0 to clear, 2 done; the 4 x 4 blocks of each 64-pixel square side by side (see
  // Block), so that a tile's thread reads and writes few lines that others' tiles share.
  std::unique_ptr<std::atomic<unsigned char>[]> state;
  size_t capacity = 0;
  bool live = false;

  std::atomic<unsigned char>& Block(int bx, int by) const {
    const size_t square = size_t(by >> 2) * size_t((columns + 3) >> 2) + size_t(bx >> 2);
    return state[square * 16 + size_t(by & 3) * 4 + size_t(bx & 3)];
  }
};

namespace {

struct PendingTable {
  std::mutex lock;
  std::atomic<int> live{0};
  PendingClear slots[kMaxPending];
};

PendingTable& Pendings() {
  static PendingTable* table = new PendingTable;  // never destroyed: draws may run at exit
  return *table;
}

PendingClear* FindPending(PendingTable& t, const void* bits) {
  for (PendingClear& p : t.slots)
    if (p.live && p.view.bits == bits) return &p;
  return nullptr;
}

// One thread at a time works on a block: the tiles of a hand-out are whole blocks and disjoint,
// hand-outs follow one another, and a draw done primitive by primitive runs on the calling
// thread. So a block's state needs no exchange (a locked exchange on lines the other threads'
// tiles write cost more than the clear of the block itself).
void EnsureBlocks(PendingClear& p, int x0, int y0, int x1, int y1, bool stream) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, int(p.view.width)), y1 = std::min(y1, int(p.view.height));
  if (x0 >= x1 || y0 >= y1) return;
  const int bx1 = (x1 - 1) >> kBlockShift;
  for (int by = y0 >> kBlockShift; by <= (y1 - 1) >> kBlockShift; ++by)
    for (int bx = x0 >> kBlockShift; bx <= bx1;) {
      if (p.Block(bx, by).load(std::memory_order_relaxed) == 2) {
        ++bx;
        continue;
      }
      // A run of blocks to clear in this row, filled as one rectangle.
      int end = bx;
      for (; end <= bx1 && p.Block(end, by).load(std::memory_order_relaxed) != 2; ++end)
        p.Block(end, by).store(2, std::memory_order_relaxed);
      const Rect r{long(bx) << kBlockShift, long(by) << kBlockShift,
                   std::min(long(p.view.width), long(end) << kBlockShift),
                   std::min(long(p.view.height), long(by + 1) << kBlockShift)};
      FillRows(p.view, r, p.pixel, p.bpp, stream);  // unless streamed, kept in cache for the draw
      bx = end;
    }
}

// Fills the blocks no draw cleared (runs of them per row of blocks, rows on the workers) and
// forgets the clear. The table's lock is held.
void FinishPending(PendingTable& t, PendingClear& p) {
  struct Job {
    PendingClear* p;
  } job{&p};
  auto row = [](void* arg, int by, int) {
    PendingClear& q = *static_cast<Job*>(arg)->p;
    for (int bx = 0; bx < q.columns;) {
      if (q.Block(bx, by).load(std::memory_order_relaxed) == 2) {
        ++bx;
        continue;
      }
      int end = bx;
      while (end < q.columns && q.Block(end, by).load(std::memory_order_relaxed) != 2)
        ++end;
      const Rect r{long(bx) << kBlockShift, long(by) << kBlockShift,
                   std::min(long(q.view.width), long(end) << kBlockShift),
                   std::min(long(q.view.height), long(by + 1) << kBlockShift)};
      FillRows(q.view, r, q.pixel, q.bpp);
      bx = end;
    }
  };
  // Often the draws (or a scene's hand-out) have cleared every block already: no hand-out then.
  bool left = false;
  for (int by = 0; by < p.rows && !left; ++by)
    for (int bx = 0; bx < p.columns && !left; ++bx) left = p.Block(bx, by).load(std::memory_order_relaxed) != 2;
  if (left && WorkerCount() > 1) RunOnWorkers(p.rows, row, &job);
  else if (left)
    for (int by = 0; by < p.rows; ++by) row(&job, by, p.rows);
  p.live = false;
  t.live.fetch_sub(1);
}

// A clear of all of a large single surface: left pending where a slot is free.
bool Deferrable(const ClearCall& call, const SurfaceView& v) {
  if (!v.bits || v.depth > 1 || size_t(v.pitch) * v.height < kDeferBytes) return false;
  if (call.rects && call.rectCount) return false;
  const D3DVIEWPORT9& vp = call.viewport;
  if (vp.X != 0 || vp.Y != 0 || vp.Width < v.width || vp.Height < v.height) return false;
  const RECT& sc = call.scissorRect;
  return !call.scissorEnable || (sc.left <= 0 && sc.top <= 0 && sc.right >= LONG(v.width) && sc.bottom >= LONG(v.height));
}

bool Defer(const SurfaceView& v, const BYTE* pixel, UINT bpp) {
  PendingTable& t = Pendings();
  std::lock_guard<std::mutex> hold(t.lock);
  PendingClear* p = FindPending(t, v.bits);
  if (!p) {
    for (PendingClear& q : t.slots)
      if (!q.live) {
        p = &q;
        break;
      }
    if (!p) return false;
    t.live.fetch_add(1);
  }
  p->view = v;
  std::memcpy(p->pixel, pixel, bpp);
  p->bpp = bpp;
  p->columns = int((v.width + (1u << kBlockShift) - 1) >> kBlockShift);
  p->rows = int((v.height + (1u << kBlockShift) - 1) >> kBlockShift);
  const size_t blocks = size_t((p->columns + 3) >> 2) * size_t((p->rows + 3) >> 2) * 16;
  if (p->capacity < blocks) {
    p->state.reset(new std::atomic<unsigned char>[blocks]);
    p->capacity = blocks;
  }
  for (size_t i = 0; i < blocks; ++i) p->state[i].store(0, std::memory_order_relaxed);
  p->live = true;
  return true;
}

void FinishClearOf(const void* bits) {
  PendingTable& t = Pendings();
  if (!bits || t.live.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(t.lock);
  if (PendingClear* p = FindPending(t, bits)) FinishPending(t, *p);
}

void FinishClearsOfTexture(PendingTable& t, const TextureView* tex) {
  if (!tex) return;
  for (UINT f = 0; f < std::min<UINT>(tex->faces, 6); ++f)
    for (UINT l = 0; l < std::min<UINT>(tex->levelCount, kMaxMipLevels); ++l)
      if (PendingClear* p = FindPending(t, tex->levels[f][l].bits)) FinishPending(t, *p);
}

void ClearNow(const ClearCall& call);
void ClearBound(const ClearCall& call);  // Clear without drawing the gathered draws first

}  // namespace

void FinishClearsOfSampled(const DrawCall& call, bool vertex) {
  PendingTable& t = Pendings();
  if (t.live.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(t.lock);
  // A texture left bound where the draw reads nothing (the shadow map while the light pass draws
  // into it) stays pending.
  const TextureView* const* textures = vertex ? call.vertexTextures : call.textures;
  for (UINT i = 0; i < (vertex ? kMaxVertexSamplers : kMaxSamplers); ++i)
    if (textures[i] && ReadsSampler(call, i, vertex)) FinishClearsOfTexture(t, textures[i]);
}

void CollectPending(const DrawCall& call, const DrawContext&, DrawPending& out, bool gathered) {
  out.n = 0;
  PendingTable& t = Pendings();
  if (t.live.load(std::memory_order_acquire) == 0) return;
  // What the draw samples is read whole: finished first (what a gathered draw's pixels sample,
  // when its scene is drawn).
  FinishClearsOfSampled(call, true);
  if (!gathered) FinishClearsOfSampled(call, false);
  std::lock_guard<std::mutex> hold(t.lock);
  for (const SurfaceView& rt : call.renderTargets)
    if (PendingClear* p = rt.bits ? FindPending(t, rt.bits) : nullptr) out.p[out.n++] = p;
  if (PendingClear* p = call.depthStencil.bits ? FindPending(t, call.depthStencil.bits) : nullptr) out.p[out.n++] = p;
}

void EnsureCleared(const DrawPending& pend, int x0, int y0, int x1, int y1, bool stream) {
  for (int i = 0; i < pend.n; ++i) EnsureBlocks(*pend.p[i], x0, y0, x1, y1, stream);
}

void ClearLater(const ClearCall& call) {
  // The draws before it come first: they are handed out, and waited for only if this clear
  // writes what they draw or sample (the shadow map's tiles are drawn while the camera pass is
  // cleared and gathered).
  StartDraws();
  for (const SurfaceView& rt : call.renderTargets) JoinDrawsTouching(rt.bits);
  JoinDrawsTouching(call.depthStencil.bits);
  ClearCall now = call;
  if (call.flags & D3DCLEAR_TARGET) {
    float color[4];
    ColorToFloat4(call.color, color);
    for (UINT t = 0; t < kMaxRenderTargets; ++t) {
      const SurfaceView& rt = call.renderTargets[t];
      if (!rt.bits || !CanRenderTo(rt.format) || !Deferrable(call, rt)) continue;
      BYTE pixel[16] = {};
      EncodeColor(rt.format, color, pixel);
      if (Defer(rt, pixel, BitsPerPixel(rt.format) / 8)) now.renderTargets[t] = SurfaceView{};
    }
  }
  const SurfaceView& ds = call.depthStencil;
  const DWORD dsFlags = call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  if (dsFlags && ds.bits && IsDepthStencilFormat(ds.format) && Deferrable(call, ds)) {
    const int sbits = StencilBits(ds.format);
    const bool z = (dsFlags & D3DCLEAR_ZBUFFER) != 0;
    const bool st = (dsFlags & D3DCLEAR_STENCIL) && sbits > 0;
    if (z && (st || sbits == 0)) {  // every bit of the cell written: one value for all
      BYTE pixel[4] = {};
      WriteDepth(ds, pixel, QuantizeDepth(ds.format, call.z), call.stencil & ((1u << sbits) - 1));
      if (Defer(ds, pixel, BitsPerPixel(ds.format) / 8)) now.depthStencil = SurfaceView{}, now.flags &= ~dsFlags;
    }
  }
  ClearBound(now);
}

void FinishClear(const void* bits) {
  FlushDrawsNow();
  FinishClearOf(bits);
}

void ForgetClear(const void* bits) {
  FlushDrawsNow();
  ForgetDrawnIntoScene(bits);
  PendingTable& t = Pendings();
  if (!bits || t.live.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(t.lock);
  if (PendingClear* p = FindPending(t, bits)) {
    p->live = false;
    t.live.fetch_sub(1);
  }
}

void Clear(const ClearCall& call) {
  FlushDrawsNow();
  ClearBound(call);
}

namespace {

void ClearBound(const ClearCall& call) {
  // What this clears now may hold a pending clear of its own, which comes first.
  for (const SurfaceView& rt : call.renderTargets)
    if (call.flags & D3DCLEAR_TARGET) FinishClearOf(rt.bits);
  if (call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) FinishClearOf(call.depthStencil.bits);
  ClearNow(call);
}

}  // namespace

namespace {

void ClearNow(const ClearCall& call) {
  const D3DVIEWPORT9& vp = call.viewport;
  Rect area{long(vp.X), long(vp.Y), long(vp.X) + long(vp.Width), long(vp.Y) + long(vp.Height)};
  if (call.scissorEnable)
    area = Intersect(area, {call.scissorRect.left, call.scissorRect.top, call.scissorRect.right,
                            call.scissorRect.bottom});
  const UINT rectCount = call.rects ? call.rectCount : 0;
  auto forEachRect = [&](auto fn) {
    if (rectCount == 0) {
      fn(area);
      return;
    }
    for (UINT i = 0; i < rectCount; ++i) {
      const D3DRECT& r = call.rects[i];
      const Rect c = Intersect(area, {r.x1, r.y1, r.x2, r.y2});
      if (!c.Empty()) fn(c);
    }
  };
  if (call.flags & D3DCLEAR_TARGET) {
    float color[4];
    ColorToFloat4(call.color, color);
    for (UINT t = 0; t < kMaxRenderTargets; ++t) {
      const SurfaceView& rt = call.renderTargets[t];
      if (!rt.bits || !CanRenderTo(rt.format)) continue;
      BYTE pixel[16] = {};
      EncodeColor(rt.format, color, pixel);
      const UINT bpp = BitsPerPixel(rt.format) / 8;
      forEachRect([&](Rect r) { FillPattern(rt, r, pixel, bpp); });
    }
  }
  const SurfaceView& ds = call.depthStencil;
  const DWORD dsFlags = call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  if (dsFlags && ds.bits && IsDepthStencilFormat(ds.format)) {
    const int sbits = StencilBits(ds.format);
    const bool z = (dsFlags & D3DCLEAR_ZBUFFER) != 0;
    const bool st = (dsFlags & D3DCLEAR_STENCIL) && sbits > 0;
    if (!z && !st) return;
    const UINT bpp = BitsPerPixel(ds.format) / 8;
    const uint64_t zq = QuantizeDepth(ds.format, call.z);
    const DWORD sv = call.stencil & ((1u << sbits) - 1);
    if ((z && (st || sbits == 0))) {
      BYTE pixel[4] = {};
      WriteDepth(ds, pixel, zq, sv);
      forEachRect([&](Rect r) { FillPattern(ds, r, pixel, bpp); });
      return;
    }
    // Only one of depth and stencil: keep the other.
    forEachRect([&](Rect r) {
      r = Intersect(r, {0, 0, long(ds.width), long(ds.height)});
      for (long y = r.y0; y < r.y1; ++y)
        for (long x = r.x0; x < r.x1; ++x) {
          DepthCell c = ReadDepth(ds, BitsPerPixel(ds.format) / 8, int(x), int(y));
          WriteDepth(ds, c.p, z ? zq : c.depth, st ? sv : c.stencil);
        }
    });
  }
}

}  // namespace

void FillSurface(const SurfaceView& surface, const RECT* rect, D3DCOLOR color) {
  FlushDrawsNow();
  FinishClearOf(surface.bits);
  if (!surface.bits || IsBlockCompressed(surface.format) || IsDepthStencilFormat(surface.format)) return;
  const UINT bits = BitsPerPixel(surface.format);
  if (!bits) return;
  float c[4];
  ColorToFloat4(color, c);
  BYTE pixel[16] = {};
  EncodeColor(surface.format, c, pixel);
  Rect r{0, 0, long(surface.width), long(surface.height)};
  if (rect) r = Intersect(r, {rect->left, rect->top, rect->right, rect->bottom});
  FillPattern(surface, r, pixel, bits / 8);
}

bool StretchSurface(const SurfaceView& src, const RECT* srcRect, const SurfaceView& dst, const RECT* dstRect,
                    D3DTEXTUREFILTERTYPE filter) {
  FlushDrawsNow();
  FinishClearOf(src.bits);
  FinishClearOf(dst.bits);
  if (!src.bits || !dst.bits || !BitsPerPixel(src.format) || !BitsPerPixel(dst.format)) return false;
  if (IsBlockCompressed(dst.format) || IsDepthStencilFormat(dst.format)) return false;
  Rect s{0, 0, long(src.width), long(src.height)}, d{0, 0, long(dst.width), long(dst.height)};
  if (srcRect) s = Intersect(s, {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom});
  if (dstRect) d = Intersect(d, {dstRect->left, dstRect->top, dstRect->right, dstRect->bottom});
  if (s.Empty() || d.Empty()) return true;
  const float sx = float(s.x1 - s.x0) / float(d.x1 - d.x0), sy = float(s.y1 - s.y0) / float(d.y1 - d.y0);
  const UINT bpp = BitsPerPixel(dst.format) / 8;
  for (long y = d.y0; y < d.y1; ++y)
    for (long x = d.x0; x < d.x1; ++x) {
      const float fx = float(s.x0) + (float(x - d.x0) + 0.5f) * sx;
      const float fy = float(s.y0) + (float(y - d.y0) + 0.5f) * sy;
      float c[4];
      if (filter == D3DTEXF_LINEAR && (sx != 1.0f || sy != 1.0f)) {
        const float gx = std::clamp(fx - 0.5f, float(s.x0), float(s.x1 - 1));
        const float gy = std::clamp(fy - 0.5f, float(s.y0), float(s.y1 - 1));
        const long ix = long(gx), iy = long(gy);
        const long jx = std::min(ix + 1, s.x1 - 1), jy = std::min(iy + 1, s.y1 - 1);
        const float ax = gx - float(ix), ay = gy - float(iy);
        float t00[4], t10[4], t01[4], t11[4];
        DecodeTexel(src, UINT(ix), UINT(iy), t00);
        DecodeTexel(src, UINT(jx), UINT(iy), t10);
        DecodeTexel(src, UINT(ix), UINT(jy), t01);
        DecodeTexel(src, UINT(jx), UINT(jy), t11);
        for (int k = 0; k < 4; ++k) {
          const float top = t00[k] + (t10[k] - t00[k]) * ax, bottom = t01[k] + (t11[k] - t01[k]) * ax;
          c[k] = top + (bottom - top) * ay;
        }
      } else {
        const long ix = std::min(long(fx), s.x1 - 1), iy = std::min(long(fy), s.y1 - 1);
        DecodeTexel(src, UINT(ix), UINT(iy), c);
      }
      EncodeColor(dst.format, c, static_cast<BYTE*>(dst.bits) + size_t(y) * dst.pitch + size_t(x) * bpp);
    }
  return true;
}

}  // namespace d3d9::ref
