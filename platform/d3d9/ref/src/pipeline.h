// What the stages of the draw pipeline share: the per-draw context, vertices, quads, the batches
// and primitive lists, the small helpers of the per-pixel code (inline, as they run per quad),
// and what each stage's file offers the others. The draw contract itself is in draw.h.
//
// A draw runs: draw.cpp (the draw, assembly, the scene) -> setup.cpp -> vertex_stage.cpp ->
// clip.cpp -> bin.cpp -> raster.cpp -> pixel.cpp or batch.cpp -> merge.cpp; clear.cpp clears,
// fills and copies surfaces.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"

namespace d3d9::ref {

void DecodeElement(BYTE type, const BYTE* data, float out[4]);  // missing parts read (0,0,0,1)

struct Vertex {
  float pos[4];  // clip space; after projection: screen x, y, z and 1/w
  float clip[kMaxClipPlanes];
  float attr[kSlotCount][4];
};

// Fixed-function vertex inputs.
enum FfInput { kInPos, kInNormal, kInColor0, kInColor1, kInPSize, kInTex0, kInCount = kInTex0 + 8 };

struct Element {
  WORD stream;
  WORD offset;
  BYTE type;
  int target;  // FfInput or v# register
};

struct Light {
  DWORD type;
  float diffuse[4], specular[4], ambient[4];
  float position[3], direction[3];  // camera space; direction toward the light for directional
  float range, falloff, att0, att1, att2, cosTheta, cosPhi;
};

struct DrawContext {
  const DrawCall* call;
  const DWORD* rs;
  SurfaceView rt[kMaxRenderTargets];
  UINT rtCount = 0;
  SurfaceView ds;
  int stencilBits = 0;
  int x0, y0, x1, y1;  // pixel rectangle that may be written, [x0,x1) x [y0,y1)

  Element elements[MAXD3DDECLLENGTH];
  UINT elementCount = 0;
  bool pretransformed = false;
  unsigned ffPresent = 0;  // FfInput bits present in the vertex
  int texDims[8] = {};     // components of each fixed-function texture coordinate set

  const ShaderProgram* vs = nullptr;
  const ShaderProgram* ps = nullptr;
  float vsF[kMaxVertexShaderConstantsF][4];
  int vsI[kMaxConstantsI][4];
  BOOL vsB[kMaxConstantsB];
  float psF[kMaxPixelShaderConstantsF][4];
  int psI[kMaxConstantsI][4];
  BOOL psB[kMaxConstantsB];
  Sampler samplers[kMaxSamplers];
  Sampler vsamplers[kMaxVertexSamplers];

  // Fixed-function vertex state.
  float worldView[4][4], wvp[4][4], normalMatrix[3][3], world[4][4];
  Light lights[kMaxLights];
  UINT lightCount = 0;
  bool lighting = false;
  float globalAmbient[4];
  DWORD diffuseSource, specularSource, ambientSource, emissiveSource;
  bool colorVertex, normalize, localViewer, specularEnable;
  float texMatrix[kMaxTextureStages][4][4];
  DWORD texFlags[kMaxTextureStages];
  UINT texIndex[kMaxTextureStages];
  UINT stageCount = 0;  // enabled fixed-function stages

  DWORD clipPlanes = 0;
  bool flat = false;
  DWORD cull = D3DCULL_CCW;
  DWORD fill = D3DFILL_SOLID;
  float depthBias = 0.0f, slopeBias = 0.0f;
  float vpX, vpY, vpW, vpH, vpMinZ, vpMaxZ;
  bool colorsSaturated = true;  // vertex colours reach the pixel stage clamped (pre-3.0 / FF)
  float pointSize = 1.0f;
  unsigned serial = 0;    // distinguishes draws for per-thread caches
  unsigned slotMask = 0;  // varying slots the pixel work reads
  // Fog: 0 none, 1 per vertex (factor in kSlotFog.x), 2 per pixel from depth ("table" fog).
  int fog = 0;
  DWORD fogTableMode = D3DFOG_NONE, fogVertexMode = D3DFOG_NONE;
  bool rangeFog = false, tableFogFromW = false;
  float fogStart = 0.0f, fogEnd = 1.0f, fogDensity = 1.0f, fogColor[4] = {0, 0, 0, 0};
  DWORD texGen[kMaxTextureStages] = {};
  UINT rtBpp[kMaxRenderTargets] = {};
  UINT dsBpp = 0;
  // Per-pixel choices made once per draw.
  bool earlyDepth = false;   // depth/stencil may run before shading
  bool depthOnlyD16 = false; // plain D16 depth test, no stencil: the short path
  bool lessEqualD16 = false; // ... with depth enabled and LESSEQUAL
  bool zWrite = false;
  bool plainWrite[kMaxRenderTargets] = {};  // no blend, no sRGB, all channels written
  // A straight pixel program runs over batches of quads; where its v# and t# come from (slot, or
  // -1 for a register that reads zero).
  bool wide = false;
  int wideInput[16];
  int wideTexcoord[8];
  uint8_t wideComps[kSlotCount] = {};  // components of each slot that are read
  // Batches whose colour goes straight into one target (nothing between shading and the
  // write): 0 no, else the target's format.
  D3DFORMAT wideWrite = D3DFMT_UNKNOWN;
  // One texture stage (or none) of SELECTARG1/SELECTARG2/MODULATE on plain arguments, written
  // to the current colour: what FixedPixel computes, with the choices made once per draw.
  bool ffSimple = false;
  DWORD ffColorOp = 0, ffAlphaOp = 0;
  int ffArg[4] = {};  // colour arg 1, 2, alpha arg 1, 2: FfSource
  float ffTfactor[4] = {}, ffConstant[4] = {};
  // Alpha blending of SRCALPHA / INVSRCALPHA, add, all channels, into A8R8G8B8 or X8R8G8B8.
  bool blendSrcAlpha = false;
  uint8_t ffComps[kSlotCount] = {};  // what SimplePixel (and fog) read of each slot
  // Such a stage's triangles also go through the thread's batch (wide is set): FlushBatch hands
  // them to FlushStageBatch (stage_batch.cpp), which computes what SimplePixel does, lane for lane.
  bool ffWide = false;
  bool ffSamples = false;       // the stage reads its texture, and has one (else it reads white)
  bool ffColorCurrent = false;  // colour taken from a missing texture: the diffuse colour as it is
  bool ffAlphaCurrent = false;  // alpha op DISABLE, or taken from a missing texture: Sat(diffuse)
  int ffProjectFrom = -1;       // a projected read: the coordinate it divides by, else -1
  // After the stage: no fog, the depth test done first or not at all, and target 0 an 8-bit RGB
  // one written plainly or blended by source alpha: alpha test and write lane by lane in place.
  bool ffDirectWrite = false;
};

enum FfSource { kFfDiffuse, kFfTexture, kFfTfactor, kFfSpecular, kFfTemp, kFfConstant };

inline float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

inline void Transform4(const float v[4], const float m[4][4], float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
}

inline void Normalize3(float v[3]) {
  const float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (d > 0.0f) {
    const float s = 1.0f / std::sqrt(d);
    v[0] *= s, v[1] *= s, v[2] *= s;
  }
}

inline float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// [0, 1], a NaN to 0; in two selects, which compile to max and min rather than branches.
inline float Sat(float v) {
  const float m = v > 0.0f ? v : 0.0f;
  return m < 1.0f ? m : 1.0f;
}

// EncodeColor's 8-bit channel: saturated, round to nearest.
inline DWORD ToUnorm8(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return DWORD(f * 255.0f + 0.5f);
}

struct QuadHead {
  int x, y;            // pixel of lane 0; lanes are (x,y) (x+1,y) (x,y+1) (x+1,y+1)
  unsigned coverage;   // lanes to write
  float z[kLanes];
  float w[kLanes];  // eye depth (1 / interpolated 1/w)
  float face;          // +1 front, -1 back
};

struct Quad : QuadHead {
  float attr[kSlotCount][4][kLanes];
};

inline bool CompareFunc(DWORD func, uint64_t a, uint64_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

// Depth in the format's own integer precision (float formats as their bits, which order the
// same way for non-negative values), and stencil.
struct DepthCell {
  BYTE* p;
  uint64_t depth;
  DWORD stencil;
};

// D16 without stencil: the comparison chosen once per quad (Func 0: read it from the state).
template <DWORD Func>
unsigned DepthD16(const DrawContext& dc, const QuadHead& q, unsigned alive, const float* zIn, bool zWrite) {
  const DWORD func = Func ? Func : dc.rs[D3DRS_ZFUNC];
  WORD zq[kLanes];
  // lround of a value in [0, 65535]: exact in double, and truncation is floor there.
#if defined(__SSE2__)
  {
    // Sat as max then min (a NaN becomes 0, -0 becomes +0, as Sat does), the same float
    // product, the same double sum, truncated.
    const __m128 z = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(zIn), _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 scaled = _mm_mul_ps(z, _mm_set1_ps(65535.0f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(scaled), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(scaled, scaled)), half));
    alignas(16) int32_t q[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(lo, hi));
    for (int l = 0; l < kLanes; ++l) zq[l] = WORD(q[l]);
  }
#else
  for (int l = 0; l < kLanes; ++l) {
    const float z = Sat(zIn[l]);
    zq[l] = WORD(double(z * 65535.0f) + 0.5);
  }
#endif
  BYTE* row = static_cast<BYTE*>(dc.ds.bits) + size_t(q.y) * dc.ds.pitch + size_t(q.x) * 2;
  if (Func && q.x >= 0 && q.y >= 0 && UINT(q.x) + 1 < dc.ds.width && UINT(q.y) + 1 < dc.ds.height) {
    // The whole quad lies in the buffer (and in this worker's tile): both rows are read and
    // written back whole, lanes that fail or are not drawn keeping their value.
    WORD stored[kLanes];
    std::memcpy(stored, row, 4);
    std::memcpy(stored + 2, row + dc.ds.pitch, 4);
    unsigned pass = 0;
    for (int l = 0; l < kLanes; ++l) pass |= unsigned(CompareFunc(Func, zq[l], stored[l])) << l;
    pass &= alive;
    if (zWrite && pass) {
      for (int l = 0; l < kLanes; ++l) stored[l] = (pass >> l) & 1 ? zq[l] : stored[l];
      std::memcpy(row, stored, 4);
      std::memcpy(row + dc.ds.pitch, stored + 2, 4);
    }
    return pass;
  }
  for (int l = 0; l < kLanes; ++l) {
    if (!(alive & (1u << l))) continue;
    BYTE* p = row + (l >> 1) * size_t(dc.ds.pitch) + (l & 1) * 2;
    WORD stored;
    std::memcpy(&stored, p, 2);
    if (!CompareFunc(func, zq[l], stored)) {
      alive &= ~(1u << l);
    } else if (zWrite) {
      std::memcpy(p, &zq[l], 2);
    }
  }
  return alive;
}

// Quads waiting for a straight pixel program (see WideReg), with their screen weights and the
// triangle each came from: the quads of many small triangles share one run of the program
// instead of paying for a run each. Their depth has been tested when it goes first; they are
// written afterwards in the order they came, so that a quad over the pixels of an earlier one
// ends as it would one quad after the other. A thread's batch holds quads of one draw only: it
// is shaded before the thread leaves its part of the draw (FinishBatch).
struct BatchTriangle {
  const Vertex* v[3];
  const Vertex* provoking;
};

// A straight program whose red output is one interpolated component times the reciprocal of
// another (the light pass's z / w), found in its R32F list by QuotientProgram: [0] is the
// numerator, [1] the denominator, each a v# (file 1) or t# (file 2) register and component.
struct QuotientForm {
  uint8_t file[2] = {}, index[2] = {}, comp[2] = {};
  bool numeratorFirst = true;  // the order of the multiplication's operands
};
bool QuotientProgram(const ShaderProgram& p, QuotientForm* out);  // shader_vm.cpp

// A run of texture reads of one sampler around one coordinate register (a filter's taps) in a
// straight list, found by FindTapRun: ops [first, end) are taps, each a texld of the coordinate
// itself or of `add rT, coordinate, constant` just before it. ExecuteStraightWideTaps runs
// them eight lanes at a time, all taps of those lanes together, where the sampler makes them
// clamped point reads of an R32F texture.
struct TapRun {
  static constexpr int kMaxTaps = 16;
  int first = -1, end = -1;  // first -1: the list has none
  int taps = 0;
  int add[kMaxTaps];  // the op of each tap's add, or -1
  int tex[kMaxTaps];  // the op of each tap's texld
};
bool FindTapRun(const std::vector<StraightOp>& ops, TapRun* out);  // shader_vm.cpp
void ExecuteStraightWideTaps(WideContext& ctx, const TapRun* run);

struct Batch {
  int count = 0;
  QuadHead heads[kWideQuads];
  uint8_t triangleOf[kWideQuads];    // index into triangles
  static_assert(kWideQuads <= 256, "triangleOf holds a quad's triangle in a byte");
  BatchTriangle triangles[kWideQuads];
  int triangleCount = 0;
  BatchTriangle current{};           // the triangle being rasterised
  int currentIndex = -1;             // its index in triangles, -1 until it has a quad here
  alignas(32) float weights[3][kWideLanes];  // screen-space weights of the three vertices
  WideReg slots[kSlotCount];  // the quads' attributes, lane 4q + l
  WideReg temp[32];
  WideReg output[kMaxRenderTargets];
  alignas(32) uint32_t packed[kWideLanes];  // colours as an 8-bit target stores them
  WideReg zero{};
  Quad whole;  // one quad as FinishQuad reads it
  WideContext ctx;
  unsigned ctxSerial = 0;  // the draw ctx was set up for (0: none)
  // Whether the draw's program is a QuotientForm over two interpolated slots, found once per draw
  // on each thread: the slot and component of the numerator and the denominator.
  unsigned quotientSerial = 0;
  bool quotient = false;
  int quotientSlot[2] = {}, quotientComp[2] = {};
  bool quotientNumeratorFirst = true;
  // The draw's program's tap run (see TapRun), found once per draw on each thread.
  unsigned tapsSerial = 0;
  TapRun taps;
};

// Calls run(first, count, attrs, iw, provoking) for each run of the batch's first n quads that
// belong to one triangle, in order: the triangle's three attribute blocks and 1/w values.
template <typename Run>
inline void ForEachTriangleRun(const Batch& b, int n, Run&& run) {
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && b.triangleOf[j] == b.triangleOf[i]) ++j;
    const BatchTriangle& t = b.triangles[b.triangleOf[i]];
    const float* attrs[3] = {&t.v[0]->attr[0][0], &t.v[1]->attr[0][0], &t.v[2]->attr[0][0]};
    const float iw[3] = {t.v[0]->pos[3], t.v[1]->pos[3], t.v[2]->pos[3]};
    run(i, j - i, attrs, iw, &t.provoking->attr[0][0]);
    i = j;
  }
}

inline Batch& ThreadBatch() {
  // One per thread for the process's lifetime (the pool's threads never end).
  static thread_local Batch* batch = new Batch();
  return *batch;
}

// The quad at heads[count] belongs to the current triangle.
inline void TagQuad(Batch& b) {
  if (b.currentIndex < 0) {
    b.triangles[b.triangleCount] = b.current;
    b.currentIndex = b.triangleCount++;
  }
  b.triangleOf[b.count] = uint8_t(b.currentIndex);
}

inline void BeginTriangle(Batch& b, const Vertex* const v[3], const Vertex& provoking) {
  b.current = {{v[0], v[1], v[2]}, &provoking};
  b.currentIndex = -1;
}

// The rectangle a primitive is drawn within: a tile, or the whole draw (see bin.cpp).
struct Clip {
  int x0, y0, x1, y1;  // [x0,x1) x [y0,y1), within the draw's rectangle
};

// Screen-space primitives of one draw, after clipping and projection.
constexpr int kBoundsUnknown = INT_MIN;
struct Prim {
  enum Kind : int { kTriangle, kLine, kPoint } kind;
  int a, b, c;
  bool lastPixel;
  // The pixels it may touch (see PrimBounds), found where it was assembled, or kBoundsUnknown.
  int box[4] = {kBoundsUnknown, 0, 0, 0};
};

// Vertices of a draw: grown as needed and never value-initialised (every element that is read
// has been written), so a draw does not first clear the memory it is about to fill.
class VertexBuffer {
 public:
  size_t size() const { return size_; }
  Vertex* data() { return data_.get(); }
  Vertex& operator[](size_t i) { return data_[i]; }
  const Vertex& operator[](size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  void resize(size_t n) {
    Reserve(n);
    size_ = n;
  }
  void push_back(const Vertex& v) {
    if (size_ == capacity_) Reserve(std::max<size_t>(64, capacity_ * 2));
    data_[size_++] = v;
  }

 private:
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    std::unique_ptr<Vertex[]> grown(new Vertex[n]);
    if (size_) std::memcpy(grown.get(), data_.get(), size_ * sizeof(Vertex));
    data_ = std::move(grown);
    capacity_ = n;
  }
  std::unique_ptr<Vertex[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

struct PrimList {
  VertexBuffer verts;
  std::vector<Prim> prims;
  double area = 0.0;  // estimated pixels, to decide whether workers pay off
  int base = 0;       // added to the numbers of the vertices added here (see AssembleInParallel)
  int Add(const Vertex& v) {
    verts.push_back(v);
    return base + int(verts.size()) - 1;
  }
};

constexpr float kMaxScreenCoord = 4.0e6f;

// Primitives binned to tiles: tile t draws prims[start[t] .. start[t + 1]), in order.
struct Bins {
  int shift = 6;              // tiles of 1 << shift pixels square
  int originX = 0, originY = 0;  // the first tile column and row the draw touches
  int columns = 0, rows = 0;     // the tiles over the rectangle the draw touches
  std::vector<int> bounds;    // per primitive: first and last tile column and row (from the
                              // origin), or -1
  std::vector<int> start;     // per tile, then the end
  std::vector<int> prims;
  std::vector<int> busy;      // tiles with something to draw, largest lists first
  std::vector<int> order, sorted;  // for sorting busy

  // The grid moves and changes size with what is drawn: room for the most tiles the draw's
  // target can have, taken on its first draw (binned or not), so that later frames allocate
  // nothing.
  void Reserve(const DrawContext& dc) {
    const size_t most = size_t(((dc.x1 - 1) >> 4) + 1) * size_t(((dc.y1 - 1) >> 4) + 1) + 1;
    if (start.capacity() < most) start.reserve(most), busy.reserve(most), sorted.reserve(most);
  }
};

// Clears left to the draws that follow (see clear.cpp): the targets of a draw that have
// one pending, each cleared block by block just before the first primitive drawn into it.
struct PendingClear;
struct DrawPending {
  PendingClear* p[kMaxRenderTargets + 1];
  int n = 0;
};

// --- what each stage offers the others ------------------------------------------------------
// The small ones that run per vertex, triangle or pixel are defined here, inline, so that the
// stages that call them keep them inline.

// setup.cpp
int StencilBits(D3DFORMAT f);
HRESULT Setup(const DrawCall& call, DrawContext& dc);

// vertex_stage.cpp
inline float FogFactor(const DrawContext& dc, DWORD mode, float d) {
  float f;
  switch (mode) {
    case D3DFOG_EXP: f = std::exp(-dc.fogDensity * d); break;
    case D3DFOG_EXP2: f = std::exp(-(dc.fogDensity * d) * (dc.fogDensity * d)); break;
    case D3DFOG_LINEAR:
      f = dc.fogEnd != dc.fogStart ? (dc.fogEnd - d) / (dc.fogEnd - dc.fogStart) : 1.0f;
      break;
    default: f = 1.0f; break;
  }
  return Sat(f);
}

void ProcessVerticesInParallel(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid,
                               Vertex* projected);

// clip.cpp
// Pretransformed vertices are clipped to depths 0..1 (the device reports CLIPTLVERTS); in x and y
// the guard band holds them.
inline bool OutsideDepthRange(const Vertex& v) { return !(v.pos[2] >= 0.0f && v.pos[2] <= 1.0f); }

// Guard band: sides are clipped this far outside the viewport only, to keep fixed point sane.
constexpr float kGuard = 16.0f;

inline int PlaneCount(const DrawContext& dc) { return dc.clipPlanes ? 7 + int(kMaxClipPlanes) : 7; }

inline float PlaneDistance(const DrawContext& dc, const Vertex& v, int plane) {
  const float x = v.pos[0], y = v.pos[1], z = v.pos[2], w = v.pos[3];
  switch (plane) {
    case 0: return z;          // near: z >= 0
    case 1: return w - z;      // far: z <= w
    case 2: return w - 1e-6f;  // in front of the eye
    case 3: return kGuard * w - x;
    case 4: return kGuard * w + x;
    case 5: return kGuard * w - y;
    case 6: return kGuard * w + y;
    default: {
      const int i = plane - 7;
      return (dc.clipPlanes & (1u << i)) ? v.clip[i] : 1.0f;
    }
  }
}

inline float ScreenArea(const Vertex& a, const Vertex& b, const Vertex& c) {
  const float area = 0.5f * std::fabs((b.pos[0] - a.pos[0]) * (c.pos[1] - a.pos[1]) -
                                      (c.pos[0] - a.pos[0]) * (b.pos[1] - a.pos[1]));
  return area == area ? std::min(area, 1.0e8f) : 0.0f;
}

// Whether a triangle crosses a clipping plane (DrawTriangle clips it, or drops it when it lies
// wholly outside one).
inline bool NeedsClipping(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c) {
  const int planes = PlaneCount(dc);
  for (int p = 0; p < planes; ++p)
    if (!(PlaneDistance(dc, a, p) >= 0.0f) || !(PlaneDistance(dc, b, p) >= 0.0f) || !(PlaneDistance(dc, c, p) >= 0.0f))
      return true;
  return false;
}

void DrawTriangle(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c, PrimList& out);
void DrawLine(const DrawContext& dc, const Vertex& a, const Vertex& b, PrimList& out);
void DrawPoint(const DrawContext& dc, const Vertex& a, PrimList& out);

// bin.cpp
bool PrimBounds(const DrawContext& dc, const VertexBuffer& verts, const Prim& p, int out[4]);
void BinPrims(const DrawContext& dc, const PrimList& list, Bins& b, int workers, const int* grid = nullptr);
void DrawTile(const DrawContext& dc, const PrimList& list, const Bins& b, int tile, const DrawPending& pend);
void RasteriseInParallel(const DrawContext& dc, const PrimList& list, Bins& bins, const DrawPending& pend);

// raster.cpp
inline void Project(const DrawContext& dc, Vertex& v) {
  if (dc.pretransformed) {
    // x, y, z and rhw as given; rhw of 0 would make every attribute infinite.
    if (!(v.pos[3] != 0.0f)) v.pos[3] = 1.0f;
    return;
  }
  const float iw = 1.0f / v.pos[3];
  const float x = v.pos[0] * iw, y = v.pos[1] * iw, z = v.pos[2] * iw;
  v.pos[0] = dc.vpX + (1.0f + x) * 0.5f * dc.vpW;
  v.pos[1] = dc.vpY + (1.0f - y) * 0.5f * dc.vpH;
  v.pos[2] = dc.vpMinZ + z * (dc.vpMaxZ - dc.vpMinZ);
  v.pos[3] = iw;
}

bool DrawsNothing(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c);
void RasterPrim(const DrawContext& dc, const PrimList& list, const Prim& p, const Clip& clip);

// batch.cpp
void FlushBatch(const DrawContext& dc, Batch& b);

// Triangles leave their last quads in the thread's batch; this shades them. A thread calls it
// before it leaves a part of the draw, and before anything that writes without the batch.
inline void FinishBatch(const DrawContext& dc) {
  if (dc.wide) FlushBatch(dc, ThreadBatch());
}

// pixel.cpp
// A stage samples its texture when an argument names it or the operation blends by its alpha.
inline bool StageReadsTexture(const DWORD* ts) {
  for (DWORD a : {ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_COLORARG0], ts[D3DTSS_ALPHAARG1],
                  ts[D3DTSS_ALPHAARG2], ts[D3DTSS_ALPHAARG0]})
    if ((a & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
  for (DWORD op : {ts[D3DTSS_COLOROP], ts[D3DTSS_ALPHAOP]})
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
  return false;
}

// An operation that takes an argument from a texture the stage does not have selects the current
// value instead (colour and alpha each on their own), as the platform does: the default stage 0
// (MODULATE of texture and current, SELECTARG1 of the texture's alpha) then passes the vertex
// colour through, alpha included.
inline bool TakesMissingTexture(DWORD op, DWORD arg1, DWORD arg2, DWORD arg0) {
  if (op == D3DTOP_DISABLE) return false;
  auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  return (tex(arg1) && op != D3DTOP_SELECTARG2) || (tex(arg2) && op != D3DTOP_SELECTARG1) ||
         (tex(arg0) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP));
}

void ShadeQuad(const DrawContext& dc, Quad& q);

// stage_batch.cpp
void FlushStageBatch(const DrawContext& dc, Batch& b);  // for DrawContext::ffWide

// merge.cpp
inline DepthCell ReadDepth(const SurfaceView& ds, UINT bpp, int x, int y) {
  DepthCell c{};
  const bool wide = bpp == 4;
  c.p = static_cast<BYTE*>(ds.bits) + size_t(y) * ds.pitch + size_t(x) * (wide ? 4 : 2);
  DWORD v = 0;
  if (wide) {
    std::memcpy(&v, c.p, 4);
  } else {
    WORD w;
    std::memcpy(&w, c.p, 2);
    v = w;
  }
  switch (ds.format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: c.depth = v & 0xFFFF; break;
    case D3DFMT_D15S1: c.depth = (v & 0xFFFF) >> 1, c.stencil = v & 1; break;
    case D3DFMT_D24X8: c.depth = v >> 8; break;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8: c.depth = v >> 8, c.stencil = v & 0xFF; break;
    case D3DFMT_D24X4S4: c.depth = v >> 8, c.stencil = v & 0xF; break;
    default: c.depth = v; break;  // D32, D32F_LOCKABLE
  }
  return c;
}

uint64_t QuantizeDepth(D3DFORMAT f, float z);
void WriteDepth(const SurfaceView& ds, BYTE* p, uint64_t depth, DWORD stencil);
unsigned DepthStencil(const DrawContext& dc, const QuadHead& q, unsigned alive, const float* depthOut);
void FinishQuad(const DrawContext& dc, const Quad& q, float (*color)[4][kLanes], unsigned alive,
                const float* depthOut);

// draw.cpp
void FlushDrawsNow();
// Hands the gathered draws out and returns while the pool draws them (draws them at once on one
// thread); what then reads or writes `bits` calls JoinDrawsTouching(bits) first.
void StartDraws();
void JoinDrawsTouching(const void* bits);
// Whether the draw may read pixel sampler i (or vertex sampler i): what its shaders declare.
bool ReadsSampler(const DrawCall& call, UINT i, bool vertex);
void ForgetDrawnIntoScene(const void* bits);  // written by the CPU, or freed: no longer only drawn into

// clear.cpp
// A gathered draw (`gathered`) leaves what its pixels sample to FinishClearsOfSampled, called
// when its scene is drawn.
void CollectPending(const DrawCall& call, const DrawContext& dc, DrawPending& out, bool gathered = false);
void FinishClearsOfSampled(const DrawCall& call, bool vertex);
// Pixels [x0,x1) x [y0,y1); `stream` for blocks no draw reads next.
void EnsureCleared(const DrawPending& pend, int x0, int y0, int x1, int y1, bool stream = false);

}  // namespace d3d9::ref
