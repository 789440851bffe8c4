// ref_micro: the reference rasteriser's inner parts, one at a time, through its contract with the
// runtime (d3d9/ref/draw.h) and the program's own shaders compiled from media/shadowmap.fx.
//
//   ref_micro [--benchmark_filter=REGEX] [--threads=N] [Google Benchmark flags]
//
// Every case draws what a part of the real frame draws, on targets of the frame's sizes and
// formats: clears of the 2048 x 2048 R32F + D16 shadow map, a large fill with the depth test
// passing and failing (coverage, depth, early rejection), the light pass's shaders over grids
// of growing triangle counts (set-up and the shader interpreter), the camera pass's shaders with
// their nine shadow-map taps (interpreter and sampling), a textured quad (sampling, point and
// linear) and batches of small alpha-blended quads like the text. --threads sets the
// rasteriser's worker threads (1 by default, so that the figures are per core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d3d9/ref/draw.h"
#include "d3dx9.h"

namespace {

using namespace d3d9::ref;

// One surface of storage from the rasteriser's own allocator.
struct Surface {
  // Draw and clear calls take copies of this view, not of the texels behind it, so a Surface must
  // outlive each call built from it.
  SurfaceView view;
  Surface(D3DFORMAT format, UINT width, UINT height) {
    view.format = format;
    view.width = width;
    view.height = height;
    // The allocator picks the pitch, so code that fills a surface steps its rows by view.pitch and
    // not by width times texel size.
    view.bits = AllocateSurfaceStorage(format, width, height, &view.pitch);
  }
  ~Surface() { FreeSurfaceStorage(view.bits); }
  // Copying is off because two owners of the same bits would free them twice.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};

// A compiled shader of shadowmap.fx and its constant table.
struct Shader {
  ShaderProgram* program = nullptr;
  ID3DXConstantTable* table = nullptr;
  // Either pointer may still be null when a compile stopped half way, so a case can return early
  // and leave the release to this destructor.
  ~Shader() {
    if (program) DestroyShaderProgram(program);
    if (table) table->Release();
  }
  // The first register of a constant, or -1 when the shader does not use it.
  int Register(const char* name) const {
    D3DXHANDLE h = table ? table->GetConstantByName(nullptr, name) : nullptr;
    D3DXCONSTANT_DESC desc{};
    // GetConstantDesc reads this as the room in desc and writes back how many it found, so it must
    // be 1 on entry.
    UINT count = 1;
    if (!h || FAILED(table->GetConstantDesc(h, &desc, &count))) return -1;
    return static_cast<int>(desc.RegisterIndex);
  }
};

// The path is fixed at build time by SHADOWMAP_SOURCE_DIR, so the working directory does not
// matter. A file that cannot be opened yields an empty string and no error here.
std::string EffectSource() {
  std::ifstream in(std::string(SHADOWMAP_SOURCE_DIR) + "/media/shadowmap.fx");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compiles one function of the effect file to byte code, then turns that into a program the
// rasteriser can run. On failure `out` may be partly filled, and its destructor releases whatever
// is there.
bool Compile(const char* function, const char* profile, ShaderKind kind, Shader* out) {
  // Read on the first call and kept, so the later compiles use the same text without touching the
  // disk.
  static const std::string source = EffectSource();
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, function, profile,
                                 0, &code, &errors, &out->table);
  // The compiler may also hand back this buffer with mere warnings after a success, so it is
  // released in both cases but printed only on failure.
  if (errors) {
    if (FAILED(hr)) std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (FAILED(hr)) return false;
  // The buffer counts bytes while the program is measured in DWORD tokens, hence the division: 400
  // bytes are 100 tokens.
  hr = CreateShaderProgram(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4, kind,
                           &out->program);
  code->Release();
  return SUCCEEDED(hr);
}

// Writes a 4 x 4 transform into four registers as the compiled code reads it: register i holds
// the coefficients of output component i (the dp4 form of a column-major matrix).
void SetTransform(float* constants, int reg, const float rows[4][4]) {
  // Register() gives -1 for a constant the shader does not use; writing there would land in front
  // of the array.
  if (reg < 0) return;
  // A register is four floats, so a matrix at register 4 fills floats 16 to 31.
  std::memcpy(constants + 4 * reg, rows, sizeof(float) * 16);
}

// The grid's vertices are already in clip space, so the identity stands in for the world, view and
// projection matrices.
const float kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
// Clip space to shadow-map coordinates: u = 0.5 x + 0.5, v = 0.5 - 0.5 y.
const float kClipToTexture[4][4] = {{0.5f, 0, 0, 0.5f}, {0, -0.5f, 0, 0.5f}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// The common start of the draws: default states, one target, a viewport over all of it and no
// fixed-function lighting. Passing a null `depth` turns the depth test off. Callers add geometry,
// shaders and textures afterwards.
DrawCall BaseCall(const Surface& target, const Surface* depth) {
  DrawCall call;
  InitDefaultStates(&call);
  call.renderTargets[0] = target.view;
  if (depth) call.depthStencil = depth->view;
  call.viewport = {0, 0, target.view.width, target.view.height, 0.0f, 1.0f};
  call.renderStates[D3DRS_LIGHTING] = FALSE;
  // With culling off, the winding of the strips and of Grid's triangles cannot make a case draw
  // nothing.
  call.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  call.renderStates[D3DRS_ZENABLE] = depth ? TRUE : FALSE;
  // Equality has to pass: the fill case draws the same quad again and again without a clear, and
  // each draw after the first meets its own depth.
  call.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  return call;
}

ClearCall ClearOf(const Surface& target, const Surface& depth) {
  ClearCall clear;
  clear.flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
  // White stores 1.0 in the red channel of an R32F target, which is the value the shadow-map cases
  // pass to Covered as untouched.
  clear.color = 0xFFFFFFFF;
  clear.z = 1.0f;
  clear.viewport = {0, 0, target.view.width, target.view.height, 0.0f, 1.0f};
  clear.renderTargets[0] = target.view;
  clear.depthStencil = depth.view;
  return clear;
}

// Stores the pointer only, so the vertex array must stay alive and unmoved until the last Draw of
// the call.
void SetStream(DrawCall* call, const void* data, size_t bytes, UINT stride) {
  call->streams[0].data = static_cast<const BYTE*>(data);
  call->streams[0].size = bytes;
  call->streams[0].stride = stride;
}

// Tells whether a draw left a trace, by looking for a red value other than `untouched`. It looks
// at every seventh texel in both directions, 293 x 293 on a 2048 x 2048 map, and stops at the
// first hit. A shape that falls between those points goes unseen.
bool Covered(const Surface& s, float untouched) {
  float rgba[4];
  for (UINT y = 0; y < s.view.height; y += 7)
    for (UINT x = 0; x < s.view.width; x += 7)
      if (DecodeTexel(s.view, x, y, rgba) && rgba[0] != untouched) return true;
  return false;
}

// Written by main before the benchmarks run.
int threadsFlag = 1;

// ---- clears

void BM_ClearShadowMap(benchmark::State& state) {
  Surface target(D3DFMT_R32F, 2048, 2048), depth(D3DFMT_D16, 2048, 2048);
  const ClearCall clear = ClearOf(target, depth);
  const bool runtime = state.range(0) != 0;
  for (auto _ : state) {
    if (runtime) {
      ClearLater(clear);  // the reference device's clear: left pending, then made whole when read
      // A pending clear is settled per surface, by the address of its storage, so the colour
      // target and the depth buffer each need a call.
      FinishClear(target.view.bits);
      FinishClear(depth.view.bits);
    } else {
      Clear(clear);
    }
    // Makes the compiler assume that memory is observed here, so the writes of an iteration cannot
    // be dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetLabel(runtime ? "the device's clear (ClearLater, then read)" : "ref::Clear");
  // Four bytes of R32F and two of D16 per texel, 25,165,824 bytes for each iteration.
  state.SetBytesProcessed(state.iterations() * int64_t(2048) * 2048 * (4 + 2));
}
BENCHMARK(BM_ClearShadowMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- coverage and depth: two triangles over the whole 2048 x 2048 R32F target

struct ColorVertex {
  // The members must keep the order of D3DFVF_XYZRHW | D3DFVF_DIFFUSE, and the struct size, 20
  // bytes, is the stride.
  float x, y, z, rhw;
  DWORD color;
};

void BM_FillDepthTest(benchmark::State& state) {
  Surface target(D3DFMT_R32F, 2048, 2048), depth(D3DFMT_D16, 2048, 2048);
  ClearCall clear = ClearOf(target, depth);
  const bool rejected = state.range(0) != 0;
  if (rejected) clear.z = 0.0f;  // everything drawn at z 0.5 then fails LESSEQUAL
  Clear(clear);
  // Direct3D 9 puts pixel centres at whole coordinates, so edges at -0.5 and 2047.5 enclose
  // exactly the pixels 0 to 2047.
  const ColorVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF808080},
                               {2047.5f, -0.5f, 0.5f, 1, 0xFF808080},
                               {-0.5f, 2047.5f, 0.5f, 1, 0xFF808080},
                               {2047.5f, 2047.5f, 0.5f, 1, 0xFF808080}};
  DrawCall call = BaseCall(target, &depth);
  call.primitiveType = D3DPT_TRIANGLESTRIP;
  call.primitiveCount = 2;
  call.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  call.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  call.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
  SetStream(&call, quad, sizeof quad, sizeof(ColorVertex));
  // A trial draw outside the timing. The rejected variant is meant to leave the target alone, so
  // only its result code is checked. After SkipWithError the timed loop does not run.
  if (Draw(call) != D3D_OK || (!rejected && !Covered(target, 1.0f))) state.SkipWithError("the fill drew nothing");
  for (auto _ : state) {
    Draw(call);
    benchmark::ClobberMemory();
  }
  state.SetLabel(rejected ? "depth test fails everywhere" : "depth test passes, depth and colour written");
  // Items are pixels of the target, counted in the rejected variant too, so the two rates can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * int64_t(2048) * 2048);
}
BENCHMARK(BM_FillDepthTest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- the light pass's shaders over an n x n grid of quads covering the shadow map

struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
};

// Builds (n + 1) squared vertices and 2 n squared triangles across clip space. n must be at least
// 1, because it divides, and at most 255, because indices have 16 bits: 256 x 256 vertices end at
// index 65535. The largest case, 128, has 16,641 vertices and 32,768 triangles.
void Grid(int n, std::vector<MeshVertex>* vertices, std::vector<uint16_t>* indices) {
  vertices->clear();
  indices->clear();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      // Runs from -1 at i = 0 to 1 at i = n. The depth made from it below spans 0.25 to 0.55,
      // inside the 0 to 1 range that clipping keeps.
      const float x = -1.0f + 2.0f * float(i) / float(n), y = -1.0f + 2.0f * float(j) / float(n);
      // A gentle slope so that depth varies across the grid, like the board seen from the light.
      vertices->push_back({x, y, 0.4f + 0.1f * x + 0.05f * y, 0.0f, 0.0f, -1.0f});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The corners of one cell, with c and d one row further on. For n = 2, j = 1, i = 0 they are
      // 3, 4, 6 and 7, giving triangles 3 4 6 and 4 7 6 that share the edge 4-6.
      const uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
      indices->insert(indices->end(), {a, b, c, b, d, c});
    }
}

// The call points into both vectors, so neither may grow or be destroyed while it is still drawn.
void IndexedGridCall(DrawCall* call, const std::vector<MeshVertex>& vertices, const std::vector<uint16_t>& indices) {
  call->primitiveType = D3DPT_TRIANGLELIST;
  call->primitiveCount = UINT(indices.size() / 3);
  call->indexed = true;
  call->numVertices = UINT(vertices.size());
  call->indices = indices.data();
  call->indexBufferSize = indices.size() * sizeof(uint16_t);
  call->indexSize = 2;
  call->fvf = D3DFVF_XYZ | D3DFVF_NORMAL;
  SetStream(call, vertices.data(), vertices.size() * sizeof(MeshVertex), sizeof(MeshVertex));
}

void BM_LightPassShaders(benchmark::State& state) {
  Shader vs, ps;
  if (!Compile("DepthVS", "vs_2_0", ShaderKind::Vertex, &vs) || !Compile("DepthPS", "ps_2_0", ShaderKind::Pixel, &ps)) {
    state.SkipWithError("shadowmap.fx did not compile");
    return;
  }
  Surface target(D3DFMT_R32F, 2048, 2048), depth(D3DFMT_D16, 2048, 2048);
  const ClearCall clear = ClearOf(target, depth);
  // Room for the full register files, zeroed, so constants that are not set read as 0 and any
  // register of the table fits.
  std::vector<float> vsf(4 * kMaxVertexShaderConstantsF, 0.0f), psf(4 * kMaxPixelShaderConstantsF, 0.0f);
  SetTransform(vsf.data(), vs.Register("mWLP"), kIdentity);
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
  Grid(int(state.range(0)), &vertices, &indices);
  DrawCall call = BaseCall(target, &depth);
  IndexedGridCall(&call, vertices, indices);
  call.vertexShader = vs.program;
  call.pixelShader = ps.program;
  call.vsConstants = {vsf.data(), kMaxVertexShaderConstantsF, nullptr, nullptr};
  call.psConstants = {psf.data(), kMaxPixelShaderConstantsF, nullptr, nullptr};
  Clear(clear);
  if (Draw(call) != D3D_OK || !Covered(target, 1.0f)) state.SkipWithError("the light pass drew nothing");
  for (auto _ : state) {
    // The clear is needed for each iteration but is measured by its own case, so it stays off the
    // clock.
    state.PauseTiming();
    Clear(clear);  // every frame starts from a cleared map
    state.ResumeTiming();
    Draw(call);
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = double(call.primitiveCount);
  // The pixel count is the same for every grid size, so a lower rate at 16 or 128 comes from the
  // extra triangles.
  state.SetItemsProcessed(state.iterations() * int64_t(2048) * 2048);
}
BENCHMARK(BM_LightPassShaders)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

// ---- the camera pass's shaders: a 500 x 375 quad, nine shadow-map taps per pixel

void BM_CameraPassShaders(benchmark::State& state) {
  Shader vs, ps;
  if (!Compile("SceneVS", "vs_2_0", ShaderKind::Vertex, &vs) || !Compile("ScenePS", "ps_2_0", ShaderKind::Pixel, &ps)) {
    state.SkipWithError("shadowmap.fx did not compile");
    return;
  }
  Surface target(D3DFMT_X8R8G8B8, 500, 375), depth(D3DFMT_D16, 500, 375);
  Surface shadow(D3DFMT_R32F, 2048, 2048);
  for (UINT y = 0; y < 2048; ++y) {
    float* row = reinterpret_cast<float*>(static_cast<BYTE*>(shadow.view.bits) + size_t(y) * shadow.view.pitch);
    for (UINT x = 0; x < 2048; ++x) row[x] = ((x / 64 + y / 64) & 1) ? 0.3f : 1.0f;  // half in shadow
  }
  TextureView shadowTexture;
  shadowTexture.levelCount = 1;
  shadowTexture.levels[0][0] = shadow.view;

  std::vector<float> vsf(4 * kMaxVertexShaderConstantsF, 0.0f), psf(4 * kMaxPixelShaderConstantsF, 0.0f);
  SetTransform(vsf.data(), vs.Register("mWVP"), kIdentity);
  SetTransform(vsf.data(), vs.Register("mWLP"), kIdentity);
  // Takes the clip-space corner (-1, 1) to texture coordinate (0, 0) and (1, -1) to (1, 1), so the
  // quad spans the whole shadow map.
  SetTransform(vsf.data(), vs.Register("mWLPB"), kClipToTexture);
  const float colour[4] = {1, 1, 1, 1}, light[4] = {0, 0, -1, 0};
  if (int r = vs.Register("vCol"); r >= 0) std::memcpy(&vsf[4 * r], colour, sizeof colour);
  // Parallel to the grid's normals, which are also (0, 0, -1).
  if (int r = vs.Register("vLightDir"); r >= 0) std::memcpy(&vsf[4 * r], light, sizeof light);

  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
  Grid(int(state.range(0)), &vertices, &indices);
  DrawCall call = BaseCall(target, &depth);
  IndexedGridCall(&call, vertices, indices);
  call.vertexShader = vs.program;
  call.pixelShader = ps.program;
  call.vsConstants = {vsf.data(), kMaxVertexShaderConstantsF, nullptr, nullptr};
  call.psConstants = {psf.data(), kMaxPixelShaderConstantsF, nullptr, nullptr};
  const UINT sampler = ps.table ? ps.table->GetSamplerIndex(ps.table->GetConstantByName(nullptr, "ShadowMapSampler")) : 0;
  // GetSamplerIndex reports a missing sampler as -1, which is huge as a UINT, so this falls back
  // to sampler 0 and keeps the indexing below in range.
  const UINT s = sampler < kMaxSamplers ? sampler : 0;
  // Only the address is kept; shadowTexture and the surface behind it must live as long as the
  // call.
  call.textures[s] = &shadowTexture;
  call.samplerStates[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
  call.samplerStates[s][D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
  call.samplerStates[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  call.samplerStates[s][D3DSAMP_ADDRESSU] = D3DTADDRESS_CLAMP;
  call.samplerStates[s][D3DSAMP_ADDRESSV] = D3DTADDRESS_CLAMP;

  ClearCall clear = ClearOf(target, depth);
  clear.color = 0x00404080;
  Clear(clear);
  if (Draw(call) != D3D_OK || !Covered(target, 0.0f)) state.SkipWithError("the camera pass drew nothing");
  for (auto _ : state) {
    state.PauseTiming();
    Clear(clear);
    state.ResumeTiming();
    Draw(call);
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = double(call.primitiveCount);
  state.SetItemsProcessed(state.iterations() * int64_t(500) * 375);
}
BENCHMARK(BM_CameraPassShaders)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

// ---- sampling: a 512 x 384 quad from a 256 x 256 texture through the texture stages

struct TexVertex {
  float x, y, z, rhw, u, v;
};

void BM_TexturedQuad(benchmark::State& state) {
  Surface target(D3DFMT_X8R8G8B8, 512, 384), image(D3DFMT_A8R8G8B8, 256, 256);
  for (UINT y = 0; y < 256; ++y) {
    DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(image.view.bits) + size_t(y) * image.view.pitch);
    // Each texel differs from its neighbours: x = 5, y = 3 gives 0xFF050306.
    for (UINT x = 0; x < 256; ++x) row[x] = 0xFF000000u | (x << 16) | (y << 8) | ((x ^ y) & 0xFF);
  }
  TextureView texture;
  texture.levelCount = 1;
  texture.levels[0][0] = image.view;
  const TexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                             {511.5f, -0.5f, 0, 1, 1, 0},
                             {-0.5f, 383.5f, 0, 1, 0, 1},
                             {511.5f, 383.5f, 0, 1, 1, 1}};
  DrawCall call = BaseCall(target, nullptr);
  call.primitiveType = D3DPT_TRIANGLESTRIP;
  call.primitiveCount = 2;
  call.fvf = D3DFVF_XYZRHW | D3DFVF_TEX1;
  SetStream(&call, quad, sizeof quad, sizeof(TexVertex));
  call.textures[0] = &texture;
  call.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
  call.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  // The quad enlarges the texture, 2 times across and 1.5 times down, so the magnification filter
  // is the one at work; both are set alike.
  const DWORD filter = state.range(0) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  call.samplerStates[0][D3DSAMP_MINFILTER] = filter;
  call.samplerStates[0][D3DSAMP_MAGFILTER] = filter;
  if (Draw(call) != D3D_OK || !Covered(target, 0.0f)) state.SkipWithError("the quad drew nothing");
  // No clear is needed between draws: without depth test or blending, each one overwrites the same
  // pixels.
  for (auto _ : state) {
    Draw(call);
    benchmark::ClobberMemory();
  }
  state.SetLabel(filter == D3DTEXF_LINEAR ? "linear" : "point");
  state.SetItemsProcessed(state.iterations() * int64_t(512) * 384);
}
BENCHMARK(BM_TexturedQuad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- text-like: draws of 50 alpha-blended, alpha-tested 8 x 14 glyph quads from an atlas

struct GlyphVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};

void BM_GlyphBatches(benchmark::State& state) {
  Surface target(D3DFMT_X8R8G8B8, 500, 375), atlas(D3DFMT_A8R8G8B8, 256, 256);
  for (UINT y = 0; y < 256; ++y) {
    DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(atlas.view.bits) + size_t(y) * atlas.view.pitch);
    // Every third diagonal is opaque and the rest has alpha 0, so about two thirds of the texels
    // fail the alpha test.
    for (UINT x = 0; x < 256; ++x) row[x] = ((x + y) % 3 == 0) ? 0xFFFFFFFFu : 0x00FFFFFFu;
  }
  TextureView texture;
  texture.levelCount = 1;
  texture.levels[0][0] = atlas.view;
  constexpr int kGlyphs = 50;
  std::vector<GlyphVertex> vertices;
  for (int g = 0; g < kGlyphs; ++g) {
    const float x = 2.0f + 9.0f * float(g % 50), y = 2.0f + 16.0f * float(g / 50);
    // Atlas cells are 16 texels apart and a glyph takes 8 x 14 of one, a texel per pixel. Glyph 17
    // starts at u = v = 1/16, texel (16, 16).
    const float u = float(g % 16) / 16.0f, v = float(g / 16 % 16) / 16.0f, du = 8.0f / 256, dv = 14.0f / 256;
    const GlyphVertex a{x, y, 0, 1, 0xFFFFFF00, u, v}, b{x + 8, y, 0, 1, 0xFFFFFF00, u + du, v},
        c{x, y + 14, 0, 1, 0xFFFFFF00, u, v + dv}, d{x + 8, y + 14, 0, 1, 0xFFFFFF00, u + du, v + dv};
    // Six vertices per glyph without an index buffer, 300 for the batch.
    vertices.insert(vertices.end(), {a, b, c, b, d, c});
  }
  DrawCall call = BaseCall(target, nullptr);
  call.primitiveType = D3DPT_TRIANGLELIST;
  call.primitiveCount = 2 * kGlyphs;
  call.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  SetStream(&call, vertices.data(), vertices.size() * sizeof(GlyphVertex), sizeof(GlyphVertex));
  call.textures[0] = &texture;
  call.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
  call.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
  call.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
  call.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
  // Vertex alpha is 255, so the modulated alpha is the texel's own: 255 passes this threshold and
  // 0 is dropped before blending.
  call.renderStates[D3DRS_ALPHAREF] = 0x08;
  call.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
  call.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
  call.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  call.textureStageStates[0][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
  call.textureStageStates[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
  call.textureStageStates[0][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  call.textureStageStates[0][D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
  if (Draw(call) != D3D_OK || !Covered(target, 0.0f)) state.SkipWithError("the glyphs drew nothing");
  for (auto _ : state) {
    Draw(call);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_GlyphBatches)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; the rest is Google Benchmark's.
  std::vector<char*> rest;
  // Starts at 0 because Google Benchmark expects the program name as the first argument.
  for (int i = 0; i < argc; ++i) {
    // Negative counts become 0, and so does text that is not a number, since atoi returns 0 for
    // it.
    if (std::strncmp(argv[i], "--threads=", 10) == 0) threadsFlag = std::max(0, std::atoi(argv[i] + 10));
    else rest.push_back(argv[i]);
  }
  SetWorkerThreads(static_cast<UINT>(threadsFlag));
  benchmark::AddCustomContext("ref worker threads", std::to_string(threadsFlag));
  int n = static_cast<int>(rest.size());
  // Removes the flags it knows and lowers n, so whatever is left is unknown and ends the program
  // with 1 below.
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
