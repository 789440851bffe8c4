// Binning: large draws are cut into square tiles, dealt to the workers one at a time; the worker
// of a tile draws every primitive that may touch it, in order, clipped to it. Tiles are of even
// size at even positions, so a 2x2 quad never spans two, and the result never depends on the
// number of workers or on the tile size. Touches no surface itself: a tile's pending clear is
// done through EnsureCleared (clear.cpp) before its primitives are rasterised.
#include <climits>

#include "pipeline.h"

namespace d3d9::ref {

// Pixels a primitive may touch (inclusive, a pixel of margin), within the draw's rectangle;
// false when it touches none. A primitive with a coordinate that is not a number may touch all.
bool PrimBounds(const DrawContext& dc, const VertexBuffer& verts, const Prim& p, int out[4]) {
  const int count = p.kind == Prim::kTriangle ? 3 : p.kind == Prim::kLine ? 2 : 1;
  const int index[3] = {p.a, p.b, p.c};
  float x0 = verts[size_t(p.a)].pos[0], x1 = x0, y0 = verts[size_t(p.a)].pos[1], y1 = y0;
  bool finite = true;
  for (int i = 0; i < count; ++i) {
    const float* pos = verts[size_t(index[i])].pos;
    if (!(std::fabs(pos[0]) < kMaxScreenCoord) || !(std::fabs(pos[1]) < kMaxScreenCoord)) finite = false;
    x0 = std::min(x0, pos[0]), x1 = std::max(x1, pos[0]);
    y0 = std::min(y0, pos[1]), y1 = std::max(y1, pos[1]);
  }
  if (!finite) {
    // Triangles and points with such coordinates draw nothing; a line still may.
    if (p.kind != Prim::kLine) return false;
    out[0] = dc.x0, out[1] = dc.y0, out[2] = dc.x1 - 1, out[3] = dc.y1 - 1;
    return true;
  }
  float margin = 1.0f;
  if (p.kind == Prim::kPoint) {
    float size = verts[size_t(p.a)].attr[kSlotPointSize][0];
    if (!(size >= 1.0f)) size = dc.pointSize;
    margin += std::clamp(size, 1.0f, 256.0f) * 0.5f;
  }
  out[0] = std::max(dc.x0, int(std::floor(x0 - margin)));
  out[1] = std::max(dc.y0, int(std::floor(y0 - margin)));
  out[2] = std::min(dc.x1 - 1, int(std::ceil(x1 + margin)));
  out[3] = std::min(dc.y1 - 1, int(std::ceil(y1 + margin)));
  return out[0] <= out[2] && out[1] <= out[3];
}

// A scene's draws share one grid (`grid`: shift, columns, rows, at the target's origin), so that
// a tile's draws can run one after the other on one thread; otherwise the draw picks its own.
void BinPrims(const DrawContext& dc, const PrimList& list, Bins& b, int workers, const int* grid) {
  const size_t n = list.prims.size();
  // As many as the list has room for: how many survive culling changes from frame to frame.
  if (b.bounds.capacity() < n * 4) b.bounds.reserve(std::max(n, list.prims.capacity()) * 4);
  b.bounds.resize(n * 4);
  // Pixel bounds first, and the rectangle they span.
  int ux0 = INT_MAX, uy0 = INT_MAX, ux1 = -1, uy1 = -1;
  for (size_t i = 0; i < n; ++i) {
    int* t = &b.bounds[i * 4];
    const Prim& p = list.prims[i];
    if (p.box[0] != kBoundsUnknown) {
      std::memcpy(t, p.box, sizeof p.box);
    } else if (!PrimBounds(dc, list.verts, p, t)) {
      t[0] = -1;
      continue;
    }
    ux0 = std::min(ux0, t[0]), uy0 = std::min(uy0, t[1]), ux1 = std::max(ux1, t[2]), uy1 = std::max(uy1, t[3]);
  }
  // Tiles of 64 pixels where the draw spans enough of them to keep every worker busy, smaller
  // ones (down to 16) where it covers only a small part of the target, like a model seen from
  // afar: a worker pays for each primitive in its tile, so smaller tiles only where needed.
  b.shift = 6;
  if (grid) {
    b.shift = grid[0], b.originX = 0, b.originY = 0, b.columns = grid[1], b.rows = grid[2];
  } else {
    if (ux1 >= 0)
      while (b.shift > 4 && (((ux1 >> b.shift) - (ux0 >> b.shift) + 1) * ((uy1 >> b.shift) - (uy0 >> b.shift) + 1)) <
                                4 * workers)
        --b.shift;
    b.originX = ux1 >= 0 ? ux0 >> b.shift : 0;
    b.originY = ux1 >= 0 ? uy0 >> b.shift : 0;
    b.columns = ux1 >= 0 ? (ux1 >> b.shift) - b.originX + 1 : 0;
    b.rows = ux1 >= 0 ? (uy1 >> b.shift) - b.originY + 1 : 0;
  }
  const size_t tiles = size_t(b.columns) * size_t(b.rows);
  b.start.assign(tiles + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    int* t = &b.bounds[i * 4];
    if (t[0] < 0) continue;
    t[0] = (t[0] >> b.shift) - b.originX, t[1] = (t[1] >> b.shift) - b.originY;
    t[2] = (t[2] >> b.shift) - b.originX, t[3] = (t[3] >> b.shift) - b.originY;
    for (int y = t[1]; y <= t[3]; ++y)
      for (int x = t[0]; x <= t[2]; ++x) ++b.start[size_t(y) * size_t(b.columns) + size_t(x) + 1];
  }
  for (size_t t = 0; t < tiles; ++t) b.start[t + 1] += b.start[t];
  const size_t entries = size_t(b.start[tiles]);
  if (b.prims.capacity() < entries) b.prims.reserve(entries * 2);  // the same draw next frame may need a little more
  b.prims.resize(entries);
  b.busy.clear();
  for (size_t t = 0; t < tiles; ++t)
    if (b.start[t + 1] > b.start[t]) b.busy.push_back(int(t));
  // Fill through a cursor per tile (start[t] moved up, then restored).
  for (size_t i = 0; i < n; ++i) {
    const int* t = &b.bounds[i * 4];
    if (t[0] < 0) continue;
    for (int y = t[1]; y <= t[3]; ++y)
      for (int x = t[0]; x <= t[2]; ++x) b.prims[size_t(b.start[size_t(y) * size_t(b.columns) + size_t(x)]++)] = int(i);
  }
  for (size_t t = tiles; t > 0; --t) b.start[t] = b.start[t - 1];
  b.start[0] = 0;
  // The longest lists first, so that no worker starts a long one last: a counting sort by length
  // (tiles of one length stay in order), as lengths are small and the tiles many.
  int longest = 0;
  for (int t : b.busy) longest = std::max(longest, b.start[size_t(t) + 1] - b.start[size_t(t)]);
  if (longest > 1 && b.busy.size() > 1) {
    // A tile's list is at most the draw's primitives, for which the list holds room every frame.
    if (b.order.capacity() < size_t(longest) + 2) b.order.reserve(std::max(size_t(longest), list.prims.capacity()) + 2);
    b.order.assign(size_t(longest) + 2, 0);  // order[k]: first place of the tiles with length longest - k + 1
    for (int t : b.busy) ++b.order[size_t(longest - (b.start[size_t(t) + 1] - b.start[size_t(t)])) + 1];
    for (size_t k = 1; k < b.order.size(); ++k) b.order[k] += b.order[k - 1];
    b.sorted.resize(b.busy.size());
    for (int t : b.busy) b.sorted[size_t(b.order[size_t(longest - (b.start[size_t(t) + 1] - b.start[size_t(t)]))]++)] = t;
    b.busy.swap(b.sorted);
  }
}

void DrawTile(const DrawContext& dc, const PrimList& list, const Bins& b, int tile, const DrawPending& pend) {
  const int tx = tile % b.columns + b.originX, ty = tile / b.columns + b.originY;
  const Clip clip{std::max(dc.x0, tx << b.shift), std::max(dc.y0, ty << b.shift),
                  std::min(dc.x1, (tx + 1) << b.shift), std::min(dc.y1, (ty + 1) << b.shift)};
  if (pend.n) EnsureCleared(pend, clip.x0, clip.y0, clip.x1, clip.y1);
  for (int i = b.start[size_t(tile)]; i < b.start[size_t(tile) + 1]; ++i)
    RasterPrim(dc, list, list.prims[size_t(b.prims[size_t(i)])], clip);
  FinishBatch(dc);
}

void RasteriseInParallel(const DrawContext& dc, const PrimList& list, Bins& bins, const DrawPending& pend) {
  bins.Reserve(dc);
  if (list.prims.empty()) return;
  const int workers = WorkerCount();
  // Tiny draws are not worth waking anyone for: handing a draw out costs about as much as
  // shading a few hundred pixels or setting up a hundred triangles. On one thread a primitive is
  // set up once, not once per tile; a pending clear is done over its bounds just before.
  const bool tiny = list.area < 256.0 && list.prims.size() < 128;
  if (tiny || workers <= 1) {
    const Clip all{dc.x0, dc.y0, dc.x1, dc.y1};
    for (const Prim& p : list.prims) {
      if (pend.n) {
        int box[4];
        if (p.box[0] != kBoundsUnknown) std::memcpy(box, p.box, sizeof box);
        else if (!PrimBounds(dc, list.verts, p, box)) box[0] = dc.x0, box[1] = dc.y0, box[2] = dc.x1 - 1, box[3] = dc.y1 - 1;
        EnsureCleared(pend, box[0], box[1], box[2] + 1, box[3] + 1);
      }
      RasterPrim(dc, list, p, all);
    }
    FinishBatch(dc);
    return;
  }
  BinPrims(dc, list, bins, workers);
  struct Job {
    const DrawContext* dc;
    const PrimList* list;
    const Bins* bins;
    const DrawPending* pend;
  } job{&dc, &list, &bins, &pend};
  RunOnWorkers(int(bins.busy.size()), [](void* p, int i, int) {
    const Job* j = static_cast<const Job*>(p);
    DrawTile(*j->dc, *j->list, *j->bins, j->bins->busy[size_t(i)], *j->pend);
  }, &job);
}

}  // namespace d3d9::ref
