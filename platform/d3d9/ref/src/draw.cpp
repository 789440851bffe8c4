// The draw: Draw, DrawLater and FlushDraws. A draw runs set-up, vertex work and primitive
// assembly (clip tests, clipping and culling; in runs on the workers for large draws), then
// binning and rasterisation. Draws into the same targets are gathered in a scene and rasterised
// tile by tile together when something needs their memory.
#include <atomic>
#include <climits>
#include <mutex>

#include "pipeline.h"

namespace d3d9::ref {

// Whether the draw may read sampler i (pixel) or vertex sampler i: what its shaders declare (a
// texture left bound to a sampler the shader does not use, as the shadow map while the light pass
// draws into it, is no reason to draw at once), every sampler for ps_1_x, the enabled stages for
// fixed function.
bool ReadsSampler(const DrawCall& call, UINT i, bool vertex) {
  if (vertex) {
    const ShaderProgram* vs = call.vertexShader;
    return vs && (vs->program.major < 3 || vs->samplerType[i] != 0);
  }
  if (const ShaderProgram* ps = call.pixelShader) return ps->program.major < 2 || ps->samplerType[i] != 0;
  for (UINT stage = 0; stage <= i && stage < kMaxTextureStages; ++stage)
    if (call.textureStageStates[stage][D3DTSS_COLOROP] == D3DTOP_DISABLE) return false;
  return i < kMaxTextureStages;
}

namespace {

UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT prims) {
  switch (type) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims ? prims + 1 : 0;
    case D3DPT_TRIANGLELIST: return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return prims ? prims + 2 : 0;
    default: return 0;
  }
}

// A part of a draw's triangles assembled apart (numbers of its own vertices from kChunkBase on).
constexpr int kChunkBase = 1 << 30;
constexpr UINT kChunkTriangles = 128;
// Vertex work of fewer vertices stays on the calling thread.
constexpr size_t kCallerVertices = 320;

struct Scratch {
  std::vector<long long> refs;     // vertex number of each reference
  std::vector<int> unique;         // reference -> processed vertex
  std::vector<long long> vnums;    // processed vertex -> vertex number
  std::vector<int> table;          // vertex number - lo -> processed vertex
  VertexBuffer verts;
  std::vector<char> valid;
  PrimList prims;
  std::vector<PrimList> chunks;  // triangles assembled on the workers, in order
  Bins bins;
};

// The references of triangle t of a list, strip or fan (strips keep one winding, fans their
// centre last).
inline void TriangleRefs(D3DPRIMITIVETYPE type, UINT t, UINT* ra, UINT* rb, UINT* rc) {
  switch (type) {
    case D3DPT_TRIANGLELIST: *ra = 3 * t, *rb = 3 * t + 1, *rc = 3 * t + 2; break;
    case D3DPT_TRIANGLESTRIP:
      if (t & 1) *ra = t, *rb = t + 2, *rc = t + 1;
      else *ra = t, *rb = t + 1, *rc = t + 2;
      break;
    default: *ra = t + 1, *rb = t + 2, *rc = 0; break;  // fan
  }
}

inline UINT TriangleCount(D3DPRIMITIVETYPE type, UINT refs) {
  if (refs < 3) return 0;
  return type == D3DPT_TRIANGLELIST ? refs / 3 : refs - 2;
}

// A solid triangle of three processed vertices (references into s.unique): one that needs no
// clipping uses the projected vertices (`projected`, numbered like s.verts), others are clipped
// and added to `into`.
void AssembleTriangle(const DrawContext& dc, const Scratch& s, const VertexBuffer& projected, bool shared, UINT ra,
                      UINT rb, UINT rc, PrimList& into) {
  const int ua = s.unique[ra], ub = s.unique[rb], uc = s.unique[rc];
  if (!s.valid[size_t(ua)] || !s.valid[size_t(ub)] || !s.valid[size_t(uc)]) return;
  const Vertex &va = s.verts[size_t(ua)], &vb = s.verts[size_t(ub)], &vc = s.verts[size_t(uc)];
  if (!shared || (dc.pretransformed ? OutsideDepthRange(va) || OutsideDepthRange(vb) || OutsideDepthRange(vc)
                                    : NeedsClipping(dc, va, vb, vc))) {
    DrawTriangle(dc, s.verts[size_t(ua)], s.verts[size_t(ub)], s.verts[size_t(uc)], into);
    return;
  }
  const Vertex &pa = projected[size_t(ua)], &pb = projected[size_t(ub)], &pc = projected[size_t(uc)];
  // Culled and empty triangles, and those outside the draw's rectangle, go no further: neither
  // binned nor set up again in each tile. The bounds are found here, where the vertices have
  // just been read (and, for large draws, on the workers), not again when binning.
  if (DrawsNothing(dc, pa, pb, pc)) return;
  Prim p{Prim::kTriangle, ua, ub, uc, false};
  if (!PrimBounds(dc, projected, p, p.box)) return;
  into.area += ScreenArea(pa, pb, pc);
  into.prims.push_back(p);
}

// Many triangles in runs on the workers, each run into a list of its own, then joined in order:
// the same primitives in the same order as one after the other (only the area estimate, which
// decides whether workers pay off, may be summed in another order).
void AssembleInParallel(const DrawContext& dc, Scratch& s, D3DPRIMITIVETYPE type, UINT count) {
  const UINT chunks = (count + kChunkTriangles - 1) / kChunkTriangles;
  if (s.chunks.size() < chunks) s.chunks.resize(chunks);
  for (UINT c = 0; c < chunks; ++c) {
    PrimList& l = s.chunks[c];
    l.verts.clear();
    l.prims.clear();
    l.area = 0.0;
    l.base = kChunkBase;
    // Culling keeps a varying number of a run's triangles: room for all, so that the lists do not
    // grow again in a later frame.
    l.prims.reserve(kChunkTriangles);
  }
  struct Job {
    const DrawContext* dc;
    Scratch* s;
    D3DPRIMITIVETYPE type;
    UINT count;
  } job{&dc, &s, type, count};
  RunOnWorkers(int(chunks), [](void* p, int i, int) {
    const Job* j = static_cast<const Job*>(p);
    const UINT first = UINT(i) * kChunkTriangles, last = std::min(j->count, first + kChunkTriangles);
    for (UINT t = first; t < last; ++t) {
      UINT ra, rb, rc;
      TriangleRefs(j->type, t, &ra, &rb, &rc);
      AssembleTriangle(*j->dc, *j->s, j->s->prims.verts, true, ra, rb, rc, j->s->chunks[size_t(i)]);
    }
  }, &job);
  PrimList& out = s.prims;
  for (UINT c = 0; c < chunks; ++c) {
    const PrimList& l = s.chunks[c];
    const int offset = int(out.verts.size());
    for (size_t v = 0; v < l.verts.size(); ++v) out.verts.push_back(l.verts[v]);
    auto number = [&](int n) { return n >= kChunkBase ? offset + (n - kChunkBase) : n; };
    for (Prim p : l.prims) {
      p.a = number(p.a), p.b = number(p.b), p.c = number(p.c);
      out.prims.push_back(p);
    }
    out.area += l.area;
  }
}

// The most vertices the bound streams can supply from vertex `first` on (UINT_MAX when every
// element repeats, stride 0).
UINT VerticesAvailable(const DrawContext& dc, long long first) {
  unsigned long long most = UINT_MAX;
  for (UINT i = 0; i < dc.elementCount; ++i) {
    const Element& e = dc.elements[i];
    const StreamView& st = dc.call->streams[e.stream];
    if (!st.data) continue;  // unset: zeros for every vertex
    const unsigned long long need = (unsigned long long)st.offset + e.offset + ElementSize(e.type);
    if (need > st.size) return 0;
    if (st.stride == 0) continue;
    const unsigned long long count = (st.size - need) / st.stride + 1;
    most = std::min(most, count > (unsigned long long)std::max(first, 0LL) ? count - std::max(first, 0LL) : 0ULL);
  }
  return UINT(most);
}

// A draw whose rasterisation waits in the scene: its own copy of the call, its state and its
// primitives binned on the scene's grid.
struct QueuedDraw {
  DrawCall call;
  DrawContext dc;
  Scratch s;
  DrawPending pend;
  bool binned = false;
};

HRESULT DrawImpl(const DrawCall& call, QueuedDraw* q);

// Draws into the same targets are gathered, and their tiles handed out once for all of them
// when something needs the memory (a draw into other targets or sampling these, a clear, a
// read, a copy, a fill, a shader destroyed): each tile's thread runs that tile's draws in order,
// so the picture is the one the draws make one at a time, with one hand-out instead of one per
// draw. A draw that samples a texture the CPU may write (anything not drawn into before) is
// drawn at once, after the scene, as the memory it reads may change when it returns.
struct Gathered {
  std::vector<std::unique_ptr<QueuedDraw>> slots;
  size_t count = 0;
  SurfaceView rt[kMaxRenderTargets];
  SurfaceView ds;
  int grid[3] = {6, 0, 0};      // shift, columns, rows
  std::vector<int> weight;      // per tile: queued primitives in it
  std::vector<int> tiles;       // tiles with something to draw
  DrawPending pend;         // the pending clears of the scene's targets, while it is drawn
  bool tileClears = false;  // ... done once per tile, every draw having the same
};

// Two scenes: while the tiles of one are drawn by the pool (a draw into other targets or a clear
// of other surfaces handed them out), the calling thread goes on gathering the next in the
// other (the hand-outs of its vertex work and assembly shared with the pool's threads between
// their tiles).
// Whatever reads or writes what the drawing scene draws or samples waits for it first.
struct Scene {
  std::recursive_mutex lock;
  Gathered both[2];
  Gathered* cur = &both[0];
  Gathered* drawing = nullptr;  // handed out and still being drawn
  const void* drawnInto[16] = {};  // surfaces drawn into: only draws change them
  int drawnCount = 0, drawnNext = 0;
};

constexpr size_t kMaxQueued = 96;

Scene& TheScene() {
  static Scene* scene = new Scene;  // never destroyed: draws may run at exit
  return *scene;
}

bool SameView(const SurfaceView& a, const SurfaceView& b) {
  return a.bits == b.bits && a.pitch == b.pitch && a.format == b.format && a.width == b.width && a.height == b.height;
}

bool DrawnInto(const Scene& sc, const void* bits) {
  for (int i = 0; i < sc.drawnCount; ++i)
    if (sc.drawnInto[i] == bits) return true;
  return false;
}

void NoteDrawnInto(Scene& sc, const void* bits) {
  if (!bits || DrawnInto(sc, bits)) return;
  sc.drawnInto[sc.drawnNext] = bits;
  sc.drawnNext = (sc.drawnNext + 1) % 16;
  sc.drawnCount = std::min(sc.drawnCount + 1, 16);
}

void ForgetDrawnInto(Scene& sc, const void* bits) {
  for (int i = 0; i < sc.drawnCount; ++i)
    if (sc.drawnInto[i] == bits) sc.drawnInto[i] = nullptr;
}

bool IsQueuedTarget(const Gathered& g, const void* bits) {
  if (!bits || !g.count) return false;
  for (const SurfaceView& v : g.rt)
    if (v.bits == bits) return true;
  return g.ds.bits == bits;
}

bool HasLevel(const TextureView* tex, const void* bits) {
  if (!tex) return false;
  for (UINT f = 0; f < std::min<UINT>(tex->faces, 6); ++f)
    for (UINT l = 0; l < std::min<UINT>(tex->levelCount, kMaxMipLevels); ++l)
      if (tex->levels[f][l].bits == bits) return true;
  return false;
}

// Whether the scene being drawn writes `bits` or one of its draws reads it.
bool DrawingTouches(const Scene& sc, const void* bits) {
  const Gathered* g = sc.drawing;
  if (!g || !bits) return false;
  if (IsQueuedTarget(*g, bits)) return true;
  for (size_t k = 0; k < g->count; ++k) {
    const DrawCall& call = g->slots[k]->call;
    for (UINT i = 0; i < kMaxSamplers; ++i)
      if (ReadsSampler(call, i, false) && HasLevel(call.textures[i], bits)) return true;
    for (UINT i = 0; i < kMaxVertexSamplers; ++i)
      if (ReadsSampler(call, i, true) && HasLevel(call.vertexTextures[i], bits)) return true;
  }
  return false;
}

// Whether a texture's levels are all surfaces that only draws write, none of them a target of
// the scene.
bool SafeToSample(const Scene& sc, const TextureView* tex) {
  if (!tex) return true;
  for (UINT f = 0; f < std::min<UINT>(tex->faces, 6); ++f)
    for (UINT l = 0; l < std::min<UINT>(tex->levelCount, kMaxMipLevels); ++l) {
      const void* bits = tex->levels[f][l].bits;
      if (!bits) continue;
      if (!DrawnInto(sc, bits) || IsQueuedTarget(*sc.cur, bits)) return false;
    }
  return true;
}

bool SamplesSafely(const Scene& sc, const DrawCall& call) {
  for (UINT i = 0; i < kMaxSamplers; ++i)
    if (call.textures[i] && ReadsSampler(call, i, false) && !SafeToSample(sc, call.textures[i])) return false;
  for (UINT i = 0; i < kMaxVertexSamplers; ++i)
    if (call.vertexTextures[i] && ReadsSampler(call, i, true) && !SafeToSample(sc, call.vertexTextures[i])) return false;
  return true;
}

void EndGathered(Gathered& g) {
  for (int t : g.tiles) g.weight[size_t(t)] = 0;
  g.tiles.clear();
  g.count = 0;
}

// Waits for the scene being drawn: the calling thread draws what tiles are left of it.
void Join(Scene& sc) {
  if (!sc.drawing) return;
  FinishOnWorkers();
  EndGathered(*sc.drawing);
  sc.drawing = nullptr;
}

void DrawGatheredTile(void* p, int i, int) {
  Gathered& scene = *static_cast<Gathered*>(p);
  if (size_t(i) >= scene.tiles.size()) {
    // A row of the grid: its tiles that no draw of the scene touches, filled from a pending clear
    // (streamed: nothing reads them next), as the surface is sampled soon after (the shadow map).
    const int row = i - int(scene.tiles.size()), shift = scene.grid[0];
    for (int x = 0; x < scene.grid[1];) {
      if (scene.weight[size_t(row) * size_t(scene.grid[1]) + size_t(x)]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < scene.grid[1] && !scene.weight[size_t(row) * size_t(scene.grid[1]) + size_t(end)]) ++end;
      EnsureCleared(scene.pend, x << shift, row << shift, end << shift, (row + 1) << shift, true);
      x = end;
    }
    return;
  }
  const int t = scene.tiles[size_t(i)];
  if (scene.tileClears && scene.pend.n) {
    const int shift = scene.grid[0], tx = t % scene.grid[1], ty = t / scene.grid[1];
    EnsureCleared(scene.pend, tx << shift, ty << shift, (tx + 1) << shift, (ty + 1) << shift);
  }
  static const DrawPending none{};
  for (size_t k = 0; k < scene.count; ++k) {
    QueuedDraw& q = *scene.slots[k];
    const Bins& b = q.s.bins;
    if (b.start[size_t(t) + 1] > b.start[size_t(t)]) DrawTile(q.dc, q.s.prims, b, t, scene.tileClears ? none : q.pend);
  }
}

// Draws the gathered scene; with `wait` false its tiles are only handed out (drawn while the
// caller goes on; Join waits for them). A scene still being drawn is waited for first.
void FlushScene(Scene& sc, bool wait = true) {
  Gathered& g = *sc.cur;
  if (wait || g.count) Join(sc);
  if (!g.count) return;
  // What the draws sample is made whole before any tile reads it (their pending clears were left
  // when they were gathered, as a scene drawn before them may still have been drawing them).
  for (size_t k = 0; k < g.count; ++k) FinishClearsOfSampled(g.slots[k]->call, false);
  std::sort(g.tiles.begin(), g.tiles.end(), [&](int a, int b) {
    return g.weight[size_t(a)] != g.weight[size_t(b)] ? g.weight[size_t(a)] > g.weight[size_t(b)] : a < b;
  });
  // The draws share their targets, so they have the same pending clears (nothing changes one
  // without drawing the scene first): then each tile's thread clears the whole tile once,
  // before its first draw, instead of each draw looking at the tile's blocks again.
  g.pend = g.slots[0]->pend;
  g.tileClears = true;
  for (size_t k = 1; k < g.count && g.tileClears; ++k) {
    const DrawPending& dp = g.slots[k]->pend;
    g.tileClears = dp.n == g.pend.n && std::equal(dp.p, dp.p + dp.n, g.pend.p);
  }
  // Handed out while the caller gathers the next scene, the scene's tiles come with the rest of
  // its targets' pending clears, one item per row of the grid after the tiles; drawn at once,
  // they are left to whoever reads the targets.
  const int rest = g.tileClears && g.pend.n ? g.grid[2] : 0;
  if (!wait && StartOnWorkers(int(g.tiles.size()) + rest, DrawGatheredTile, &g)) {
    sc.drawing = &g;
    sc.cur = &g == &sc.both[0] ? &sc.both[1] : &sc.both[0];
    return;
  }
  if (wait) RunOnWorkers(int(g.tiles.size()), DrawGatheredTile, &g);
  EndGathered(g);
}

}  // namespace

void FlushDrawsNow() {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  FlushScene(sc);
}

void StartDraws() {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  FlushScene(sc, WorkerCount() <= 1);
}

void JoinDrawsTouching(const void* bits) {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  if (DrawingTouches(sc, bits)) Join(sc);
}

namespace {

HRESULT DrawLaterImpl(const DrawCall& call) {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  const SurfaceView& rt0 = call.renderTargets[0];
  // One thread gains nothing from a scene, and draws by tiles set large primitives up once per
  // tile: drawn at once, primitive by primitive.
  if (WorkerCount() <= 1) {
    FlushScene(sc);
    return DrawImpl(call, nullptr);
  }
  Gathered& g = *sc.cur;
  bool fits = rt0.bits != nullptr && g.count < kMaxQueued;
  for (UINT i = 0; fits && i < kMaxRenderTargets; ++i)
    fits = !g.count || SameView(g.rt[i], call.renderTargets[i]);
  fits = fits && (!g.count || SameView(g.ds, call.depthStencil));
  bool samples = SamplesSafely(sc, call);
  if (!fits || !samples) {
    FlushScene(sc, false);  // drawn while this draw is gathered
    samples = SamplesSafely(sc, call);  // once the scene is drawn, its targets are not in the way
  }
  for (const SurfaceView& v : call.renderTargets) NoteDrawnInto(sc, v.bits);
  NoteDrawnInto(sc, call.depthStencil.bits);
  if (!samples || !rt0.bits) {
    Join(sc);
    return DrawImpl(call, nullptr);
  }
  // Gathered, its vertex work reads its vertex textures now; what its pixels sample is read when
  // its scene is drawn, after the scene being drawn now.
  for (UINT i = 0; sc.drawing && i < kMaxVertexSamplers; ++i)
    for (UINT f = 0; sc.drawing && call.vertexTextures[i] && f < std::min<UINT>(call.vertexTextures[i]->faces, 6); ++f)
      for (UINT l = 0; sc.drawing && l < std::min<UINT>(call.vertexTextures[i]->levelCount, kMaxMipLevels); ++l)
        if (DrawingTouches(sc, call.vertexTextures[i]->levels[f][l].bits)) Join(sc);
  Gathered& h = *sc.cur;
  if (!h.count) {
    for (UINT i = 0; i < kMaxRenderTargets; ++i) h.rt[i] = call.renderTargets[i];
    h.ds = call.depthStencil;
    // Tiles of 128 pixels on the shadow map (set up once per tile, each of the board's large
    // triangles costs less binning and set-up than in 64-pixel ones), 64 from a million pixels.
    const size_t pixels = size_t(rt0.width) * rt0.height;
    h.grid[0] = pixels >= (size_t(1) << 22) ? 7 : pixels >= (size_t(1) << 20) ? 6 : 5;
    h.grid[1] = int((rt0.width + (1u << h.grid[0]) - 1) >> h.grid[0]);
    h.grid[2] = int((rt0.height + (1u << h.grid[0]) - 1) >> h.grid[0]);
    const size_t tiles = size_t(h.grid[1]) * size_t(h.grid[2]);
    if (h.weight.size() < tiles) h.weight.resize(tiles, 0);
    if (h.tiles.capacity() < tiles) h.tiles.reserve(tiles);
  }
  if (h.slots.size() <= h.count) h.slots.push_back(std::make_unique<QueuedDraw>());
  QueuedDraw& q = *h.slots[h.count];
  q.call = call;
  q.binned = false;
  const HRESULT hr = DrawImpl(q.call, &q);
  if (hr != S_OK || !q.binned) return hr;
  const Bins& b = q.s.bins;
  for (int t : b.busy) {
    int& w = h.weight[size_t(t)];
    if (w == 0) h.tiles.push_back(t);
    w += b.start[size_t(t) + 1] - b.start[size_t(t)];
  }
  ++h.count;
  return S_OK;
}

}  // namespace

HRESULT Draw(const DrawCall& call) {
  // Nothing may escape the layer's API: running out of memory is reported, not thrown.
  try {
    Scene& sc = TheScene();
    std::lock_guard<std::recursive_mutex> hold(sc.lock);
    FlushScene(sc);
    return DrawImpl(call, nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT DrawLater(const DrawCall& call) {
  try {
    return DrawLaterImpl(call);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

void FlushDraws() { FlushDrawsNow(); }

void ForgetDrawnIntoScene(const void* bits) {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  ForgetDrawnInto(sc, bits);
}

namespace {

HRESULT DrawImpl(const DrawCall& call, QueuedDraw* q) {
  if (call.primitiveType < D3DPT_POINTLIST || call.primitiveType > D3DPT_TRIANGLEFAN) return kInvalidCall;
  if (call.primitiveCount > (1u << 26)) return kInvalidCall;
  static thread_local DrawContext* dcStore = new DrawContext;
  DrawContext& dc = q ? q->dc : *dcStore;
  dc = DrawContext{};
  const HRESULT hr = Setup(call, dc);
  if (hr != S_OK) return hr;
  static std::atomic<unsigned> serials{0};
  dc.serial = ++serials;
  if (dc.serial == 0) dc.serial = ++serials;  // 0 means never set up
  if (call.primitiveCount == 0 || dc.x0 >= dc.x1 || dc.y0 >= dc.y1) return S_OK;
  DrawPending ownPend;
  DrawPending& pend = q ? q->pend : ownPend;
  CollectPending(call, dc, pend, q != nullptr);

  static thread_local Scratch scratch;
  Scratch& s = q ? q->s : scratch;
  UINT nrefs = VertexCountFor(call.primitiveType, call.primitiveCount);
  // A non-indexed draw cannot use more vertices than the streams hold: no work (or memory) is
  // spent on the rest.
  if (!call.indexed) nrefs = std::min(nrefs, VerticesAvailable(dc, call.startVertex));
  s.refs.resize(nrefs);
  if (call.indexed) {
    if (!call.indices) return kInvalidCall;
    // Indices past the end of the buffer are not read: the draw stops before them.
    const size_t available = call.indexBufferSize / call.indexSize;
    const size_t have = call.startIndex < available ? available - call.startIndex : 0;
    if (nrefs > have) nrefs = UINT(have);
    s.refs.resize(nrefs);
    const BYTE* ib = static_cast<const BYTE*>(call.indices) + size_t(call.startIndex) * call.indexSize;
    for (UINT i = 0; i < nrefs; ++i) s.refs[i] = (long long)call.baseVertexIndex + ReadIndex(ib, call.indexSize, i);
  } else {
    for (UINT i = 0; i < nrefs; ++i) s.refs[i] = (long long)call.startVertex + i;
  }
  if (nrefs == 0) return S_OK;

  // Each distinct vertex is processed once.
  long long lo = s.refs[0], hi = s.refs[0];
  for (long long r : s.refs) lo = std::min(lo, r), hi = std::max(hi, r);
  s.unique.resize(nrefs);
  s.vnums.clear();
  if (hi - lo < (long long)nrefs * 4 + 4096) {
    s.table.assign(size_t(hi - lo + 1), -1);
    for (UINT i = 0; i < nrefs; ++i) {
      int& slot = s.table[size_t(s.refs[i] - lo)];
      if (slot < 0) {
        slot = int(s.vnums.size());
        s.vnums.push_back(s.refs[i]);
      }
      s.unique[i] = slot;
    }
  } else {
    for (UINT i = 0; i < nrefs; ++i) {
      s.unique[i] = int(i);
      s.vnums.push_back(s.refs[i]);
    }
  }
  s.verts.resize(s.vnums.size());
  s.valid.assign(s.vnums.size(), 0);
  PrimList& out = s.prims;
  out.verts.clear();
  out.prims.clear();
  out.area = 0.0;
  // Solid triangles use the processed vertices, projected once, where they need no clipping:
  // out.verts starts with them, clipped ones are added after.
  const bool shared = dc.fill == D3DFILL_SOLID && call.primitiveType >= D3DPT_TRIANGLELIST;
  if (shared) out.verts.resize(s.vnums.size());
  {
    // A few hundred vertices are done sooner than pool threads wake up (and waking them costs
    // more CPU than the work): on the calling thread.
    const CallerOnly here(s.vnums.size() < kCallerVertices);
    ProcessVerticesInParallel(dc, s.vnums.data(), s.vnums.size(), s.verts.data(), s.valid.data(),
                              shared ? out.verts.data() : nullptr);
  }

  auto V = [&](UINT ref) -> const Vertex* {
    const int u = s.unique[ref];
    return s.valid[size_t(u)] ? &s.verts[size_t(u)] : nullptr;
  };
  switch (call.primitiveType) {
    case D3DPT_POINTLIST:
      for (UINT i = 0; i < nrefs; ++i)
        if (const Vertex* a = V(i)) DrawPoint(dc, *a, out);
      break;
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP: {
      const bool strip = call.primitiveType == D3DPT_LINESTRIP;
      for (UINT i = 0; i + 1 < nrefs; i += strip ? 1 : 2) {
        const Vertex *a = V(i), *b = V(i + 1);
        if (a && b) DrawLine(dc, *a, *b, out);
      }
      break;
    }
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: {
      const UINT count = TriangleCount(call.primitiveType, nrefs);
      out.prims.reserve(count);  // as many as culling may leave, whatever the view
      if (shared && count >= 4 * kChunkTriangles && WorkerCount() > 1) {
        AssembleInParallel(dc, s, call.primitiveType, count);
        break;
      }
      for (UINT t = 0; t < count; ++t) {
        UINT ra, rb, rc;
        TriangleRefs(call.primitiveType, t, &ra, &rb, &rc);
        AssembleTriangle(dc, s, out.verts, shared, ra, rb, rc, out);
      }
      break;
    }
    default: break;
  }
  if (q) {
    s.bins.Reserve(dc);
    if (!out.prims.empty()) {
      BinPrims(dc, out, s.bins, WorkerCount(), TheScene().cur->grid);
      q->binned = !s.bins.busy.empty();
    }
    return S_OK;
  }
  RasteriseInParallel(dc, out, s.bins, pend);
  return S_OK;
}

}  // namespace

}  // namespace d3d9::ref
