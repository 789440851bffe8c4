// The reference rasteriser's contract with the Direct3D 9 runtime (D3DDEVTYPE_REF).
//
// The runtime keeps the device state; for every draw it fills a DrawCall (a plain-data snapshot
// of everything the draw reads) and calls Draw(). Nothing here keeps a pointer beyond the call,
// except ShaderProgram objects, which the runtime owns through CreateShaderProgram /
// DestroyShaderProgram. All functions are thread-compatible: distinct surfaces may be drawn
// from distinct threads; one surface is drawn by one thread at a time.
//
// Surface memory: linear rows, `pitch` bytes apart (for DXT formats a "row" is one row of 4x4
// blocks), so LockRect can hand out bits/pitch directly. AllocateSurfaceStorage makes such
// storage (aligned, zeroed); storage from elsewhere works too, as the rasteriser touches only
// the width x height texels at the given pitch (a target whose pitch is too small is refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "d3d9types.h"

namespace d3d9::ref {

// ---------------------------------------------------------------------------------------------
// Limits of the device (use them for D3DCAPS9 too).

inline constexpr UINT kMaxStreams = 16;             // D3DMAXSTREAMS
inline constexpr UINT kMaxTextureStages = 8;        // fixed-function stages
inline constexpr UINT kMaxSamplers = 16;            // pixel-shader samplers s0..s15
inline constexpr UINT kMaxVertexSamplers = 4;       // D3DVERTEXTEXTURESAMPLER0..3
inline constexpr UINT kMaxRenderTargets = 4;        // D3D_MAX_SIMULTANEOUS_RENDERTARGETS
inline constexpr UINT kMaxLights = 8;               // active fixed-function lights
inline constexpr UINT kMaxClipPlanes = 6;           // user clip planes
inline constexpr UINT kMaxMipLevels = 16;           // 32768 x 32768 and below
inline constexpr UINT kMaxVertexShaderConstantsF = 256;
inline constexpr UINT kMaxPixelShaderConstantsF = 224;
inline constexpr UINT kMaxConstantsI = 16;          // int4 registers, both shader kinds
inline constexpr UINT kMaxConstantsB = 16;          // bool registers, both shader kinds
inline constexpr UINT kRenderStateCount = 256;      // indexed by D3DRENDERSTATETYPE
inline constexpr UINT kTextureStageStateCount = 33; // indexed by D3DTEXTURESTAGESTATETYPE
inline constexpr UINT kSamplerStateCount = 14;      // indexed by D3DSAMPLERSTATETYPE

// ---------------------------------------------------------------------------------------------
// Pixel formats.

// Formats the rasteriser can sample / render into / use as depth-stencil. The runtime's
// CheckDeviceFormat and caps for the REF device should answer from these.
bool CanSample(D3DFORMAT format);
bool CanRenderTo(D3DFORMAT format);
bool IsDepthStencilFormat(D3DFORMAT format);
bool IsBlockCompressed(D3DFORMAT format);  // DXT1..DXT5

// Bits per pixel (DXT1: 4, DXT2..5: 8); 0 for a format the rasteriser does not know.
UINT BitsPerPixel(D3DFORMAT format);

// Row pitch in bytes (per row of 4x4 blocks for DXT) and the total byte size of a surface;
// 0 for an unknown format or an empty size.
UINT SurfacePitch(D3DFORMAT format, UINT width);
size_t SurfaceSize(D3DFORMAT format, UINT width, UINT height);

// Zero-filled storage for one surface; nullptr for an unknown format, an empty size or when
// memory runs out. *pitch receives the row pitch. Free with FreeSurfaceStorage.
void* AllocateSurfaceStorage(D3DFORMAT format, UINT width, UINT height, UINT* pitch);
void FreeSurfaceStorage(void* storage);

// One level of a texture, a render target or a depth-stencil buffer. bits == nullptr means
// "none bound".
struct SurfaceView {
  void* bits = nullptr;
  UINT pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0;
  UINT height = 0;
  // Volume texture levels only: `depth` slices of height rows each, `slicePitch` bytes apart.
  UINT depth = 1;
  UINT slicePitch = 0;
};

// The colour of texel (x, y) of a surface as the samplers read it, float RGBA. Missing channels
// read as the platform defines them: colour 0 and alpha 1 where absent, L8 gives (l,l,l,1),
// A8 gives (0,0,0,a), R32F/R16F give (r,1,1,1), G16R16F gives (r,g,1,1). Depth formats read
// depth in red. Returns false (and black) for an unknown format or a texel outside.
bool DecodeTexel(const SurfaceView& surface, UINT x, UINT y, float rgba[4]);

// Stores a float RGBA colour at texel (x, y) of a non-compressed surface in its format, with
// saturation and round-to-nearest for the unorm formats; float formats keep the float (R32F
// stores red, R16F stores red as a half). Returns false for an unknown or compressed format
// or a texel outside.
bool EncodeTexel(const SurfaceView& surface, UINT x, UINT y, const float rgba[4]);

// Same as the two above, on one element of packed pixel data in `format` (no DXT).
void DecodeColor(D3DFORMAT format, const void* texel, float rgba[4]);
void EncodeColor(D3DFORMAT format, const float rgba[4], void* texel);

// D3DCOLOR <-> float RGBA (x/255).
void ColorToFloat4(D3DCOLOR color, float rgba[4]);

// ---------------------------------------------------------------------------------------------
// Textures.

// A 2-D texture (faces == 1) or a cube texture (faces == 6, in D3DCUBEMAP_FACES order), or a
// volume texture (volume true, faces 1, each level a SurfaceView with depth and slicePitch).
// Levels run from the largest (0) down. Keep one TextureView inside each texture object and
// point DrawCall::textures at it; it must stay valid for the duration of Draw().
struct TextureView {
  UINT faces = 1;
  UINT levelCount = 0;
  SurfaceView levels[6][kMaxMipLevels];  // [face][level]
  bool volume = false;
};

// ---------------------------------------------------------------------------------------------
// Shaders.

enum class ShaderKind { Vertex, Pixel };

// A validated and prepared shader-model 1.1..3.0 program (opaque). Made from bytecode by
// CreateShaderProgram; owned by the runtime's IDirect3D*Shader9 object.
struct ShaderProgram;

// Validates `bytecode` (up to `maxDwords` DWORDs; pass SIZE_MAX when the caller, like
// CreateVertexShader, knows no length) and prepares it for execution. The version token must
// be of `kind`. Returns D3D_OK, or D3DERR_INVALIDCALL for null arguments or bytecode that is
// malformed or not of a supported model (vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_1_1..ps_1_4,
// ps_2_0, ps_2_x, ps_3_0), or E_OUTOFMEMORY.
HRESULT CreateShaderProgram(const DWORD* bytecode, size_t maxDwords, ShaderKind kind,
                            ShaderProgram** out);
void DestroyShaderProgram(ShaderProgram* program);

// The exact bytecode (through the end token) for GetFunction.
const DWORD* ShaderProgramBytecode(const ShaderProgram* program);
UINT ShaderProgramSizeInBytes(const ShaderProgram* program);
DWORD ShaderProgramVersion(const ShaderProgram* program);

// Constants as set by Set*ShaderConstantF/I/B. The rasteriser applies the program's own
// def/defi/defb on top, as the platform does.
struct ShaderConstants {
  const float* f = nullptr;  // 4 floats per register
  UINT fCount = 0;           // registers available in f
  const int* i = nullptr;    // 4 ints per register, kMaxConstantsI registers (or nullptr: 0s)
  const BOOL* b = nullptr;   // kMaxConstantsB registers (or nullptr: FALSE)
};

// ---------------------------------------------------------------------------------------------
// Vertex input.

// A vertex stream: SetStreamSource's buffer (data = start of the buffer's memory, size = its
// byte size, offset and stride as set). data == nullptr: stream not bound. For the *UP draws
// point data at the user's vertices with offset 0 and size = stride * vertices used.
struct StreamView {
  const BYTE* data = nullptr;
  size_t size = 0;
  UINT offset = 0;
  UINT stride = 0;
  // The contents' version when they belong to a buffer that keeps them between draws (the same
  // address and version: the same bytes, so a copy made for an earlier draw still holds); 0 for
  // data that is the draw's alone (the UP calls, dynamic buffers).
  uint64_t version = 0;
};

// FVF codes: the one decoder of them, for the runtime, both devices and D3DX.
// Whether the code is one a vertex can have: a known position type, at most 8 texture
// coordinate sets, no reserved bit 0.
bool IsValidFvf(DWORD fvf);

// Byte size of one vertex of an FVF code (0 if the code is invalid). D3DFVF_XYZB5 holds five
// betas (32 bytes with the position) with or without a LASTBETA bit.
UINT FvfVertexSize(DWORD fvf);

// The vertex declaration equivalent to an FVF code, stream 0, ending with D3DDECL_END, as the
// platform's runtime makes it: betas are BLENDWEIGHT, the last one BLENDINDICES with a LASTBETA
// bit (UBYTE4 where both are set), and the fifth of XYZB5 BLENDINDICES in a float without one.
// Returns the number of elements before the end marker, or 0 for an invalid code; *vertexSize
// (when given) receives FvfVertexSize. `out` must hold MAXD3DDECLLENGTH + 1 elements.
UINT DeclarationFromFvf(DWORD fvf, D3DVERTEXELEMENT9* out, UINT* vertexSize = nullptr);

// Bytes of one element of a D3DDECLTYPE; 0 for UNUSED or an unknown type.
UINT ElementSize(BYTE type);

// ---------------------------------------------------------------------------------------------
// The draw.

struct DrawCall {
  // --- what to draw -------------------------------------------------------------------------
  D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLELIST;
  UINT primitiveCount = 0;
  bool indexed = false;
  // DrawPrimitive: vertices startVertex ...
  UINT startVertex = 0;
  // DrawIndexedPrimitive: indices startIndex ..., vertex = baseVertexIndex + index.
  // minIndex/numVertices are the caller's hint of the index range (used to bound vertex work).
  INT baseVertexIndex = 0;
  UINT minIndex = 0;
  UINT numVertices = 0;
  UINT startIndex = 0;
  const void* indices = nullptr;  // start of the index buffer's memory (or the UP array)
  size_t indexBufferSize = 0;     // bytes available at `indices`
  UINT indexSize = 2;             // 2 (D3DFMT_INDEX16) or 4 (D3DFMT_INDEX32)
  uint64_t indexVersion = 0;      // as StreamView::version, for the index buffer's memory

  // --- vertex input ---------------------------------------------------------------------------
  // The declaration (without or with its D3DDECL_END), or, when declaration == nullptr, the FVF.
  const D3DVERTEXELEMENT9* declaration = nullptr;
  UINT declarationCount = 0;
  DWORD fvf = 0;
  StreamView streams[kMaxStreams];

  // --- vertex processing ----------------------------------------------------------------------
  const ShaderProgram* vertexShader = nullptr;  // nullptr: fixed function
  ShaderConstants vsConstants;
  // Fixed function (also D3DTS_TEXTURE* for texture transforms).
  D3DMATRIX world{};       // D3DTS_WORLD
  D3DMATRIX view{};        // D3DTS_VIEW
  D3DMATRIX projection{};  // D3DTS_PROJECTION
  D3DMATRIX textureTransforms[kMaxTextureStages]{};  // D3DTS_TEXTURE0..7
  D3DMATERIAL9 material{};
  D3DLIGHT9 lights[kMaxLights]{};  // the enabled lights only, in index order
  UINT lightCount = 0;
  float clipPlanes[kMaxClipPlanes][4]{};  // enabled by D3DRS_CLIPPLANEENABLE

  // --- rasterisation and output merging -------------------------------------------------------
  D3DVIEWPORT9 viewport{};
  RECT scissorRect{};  // used when D3DRS_SCISSORTESTENABLE
  DWORD renderStates[kRenderStateCount]{};  // every D3DRS_* with its current value

  // --- pixel processing -----------------------------------------------------------------------
  const ShaderProgram* pixelShader = nullptr;  // nullptr: fixed-function texture stages
  ShaderConstants psConstants;
  DWORD textureStageStates[kMaxTextureStages][kTextureStageStateCount]{};  // D3DTSS_*
  // Sampler i serves texture stage i (fixed function) and register s<i> (pixel shaders);
  // vertex samplers are D3DVERTEXTEXTURESAMPLER0..3. nullptr: no texture (a fixed-function
  // stage then reads white, a shader sampler (0,0,0,1)).
  const TextureView* textures[kMaxSamplers]{};
  DWORD samplerStates[kMaxSamplers][kSamplerStateCount]{};  // D3DSAMP_*
  const TextureView* vertexTextures[kMaxVertexSamplers]{};
  DWORD vertexSamplerStates[kMaxVertexSamplers][kSamplerStateCount]{};

  // --- targets --------------------------------------------------------------------------------
  SurfaceView renderTargets[kMaxRenderTargets];  // [0] must be bound
  SurfaceView depthStencil;                      // bits == nullptr: no depth-stencil buffer
};

// Entry i of an index array of 2- or 4-byte indices (DrawCall::indexSize; no alignment needed).
inline DWORD ReadIndex(const void* indices, UINT indexSize, size_t i) {
  const BYTE* at = static_cast<const BYTE*>(indices) + i * indexSize;
  if (indexSize == 2) {
    WORD w;
    std::memcpy(&w, at, 2);
    return w;
  }
  DWORD d;
  std::memcpy(&d, at, 4);
  return d;
}

// The platform's default states, the one table of them (the runtime's device state starts from
// it too): every D3DRS_* (D3DRS_ZENABLE TRUE, lighting on, cull CCW, ...), one texture stage's
// D3DTSS_* (stage 0 MODULATE/SELECTARG1, the others DISABLE; coordinate set = stage) and one
// sampler's D3DSAMP_* (WRAP/POINT/NONE). States without a default of their own are 0.
void DefaultRenderStates(DWORD rs[kRenderStateCount]);
void DefaultTextureStageStates(UINT stage, DWORD ts[kTextureStageStateCount]);
void DefaultSamplerStates(DWORD st[kSamplerStateCount]);

// Puts the platform's default device state into a DrawCall: every render state, texture stage
// state and sampler state at its documented default (D3DRS_ZENABLE TRUE, lighting on, cull CCW,
// stage 0 MODULATE/SELECTARG1, samplers WRAP/POINT/NONE ...), identity matrices, a white
// material-less default (all zero), and zeroed everything else. Devices may use it for their
// initial state and after Reset.
void InitDefaultStates(DrawCall* call);

// The fixed-function normal transform of a world-view matrix: the inverse transpose of its upper
// 3x3 (n' = n * out), whatever its last column; a singular matrix gives its cofactors. Both
// devices light with it.
void NormalTransform(const float worldView[4][4], float out[3][3]);

// Draws one primitive call. Returns D3D_OK; D3DERR_INVALIDCALL for a call that cannot be drawn
// (no render target 0, an unknown primitive type, index size not 2 or 4, a shader of the wrong
// kind, a declaration that does not match the vertex shader). Vertices or indices that fall
// outside their buffers are not read: the primitives that use them are skipped.
HRESULT Draw(const DrawCall& call);

// Draw, except that the rasterisation may wait: draws into the same targets are gathered and
// drawn together, tile by tile, when something needs their memory (any other call of this
// interface but DrawLater into the same targets, or FlushDraws). A draw that samples a texture
// not drawn into before is drawn at once. A caller that reads or writes memory itself calls
// FinishClear (which flushes) or FlushDraws first; ForgetClear and DestroyShaderProgram's
// callers flush too. Same results as Draw.
HRESULT DrawLater(const DrawCall& call);
void FlushDraws();

// Threads that rasterise large draws (rows are shared out; results do not depend on the count).
// 0: all of the machine's cores (the default); 1: the calling thread only. The environment
// variable SHADOWMAP_REF_THREADS, read once at first use, sets the initial count the same way.
void SetWorkerThreads(UINT count);

// IDirect3DDevice9::Clear on the bound targets. Flags D3DCLEAR_TARGET / ZBUFFER / STENCIL.
// The cleared area is the viewport, intersected with each rect (rectCount == 0 or rects ==
// nullptr: the whole viewport) and with the scissor rect when scissorEnable.
struct ClearCall {
  DWORD flags = 0;
  D3DCOLOR color = 0;
  float z = 1.0f;
  DWORD stencil = 0;
  const D3DRECT* rects = nullptr;
  UINT rectCount = 0;
  D3DVIEWPORT9 viewport{};
  bool scissorEnable = false;
  RECT scissorRect{};
  SurfaceView renderTargets[kMaxRenderTargets];
  SurfaceView depthStencil;
};
void Clear(const ClearCall& call);

// Clear, except that a clear of the whole of a large target (4 MB and more) may be left
// pending: each block of it is cleared by the draw that first writes there, just before, and
// the rest when FinishClear is called for it (also by FillSurface, StretchSurface, Clear and
// draws that sample it). A caller that reads or writes a surface's memory itself calls
// FinishClear(bits) first, or ForgetClear(bits) when the memory is replaced as a whole or
// freed. Nothing pending changes what is drawn.
void ClearLater(const ClearCall& call);
void FinishClear(const void* bits);
void ForgetClear(const void* bits);

// Fills a rectangle of one surface with a colour (ColorFill; StretchRect's source of truth
// stays with the runtime). `rect` nullptr: the whole surface.
void FillSurface(const SurfaceView& surface, const RECT* rect, D3DCOLOR color);

// Copies a rectangle between surfaces of any two formats the rasteriser can decode/encode,
// with point (filter D3DTEXF_POINT/NONE) or bilinear (D3DTEXF_LINEAR) scaling (StretchRect,
// UpdateSurface, GetRenderTargetData). nullptr rects: whole surfaces. Returns false when a
// format is unsupported.
bool StretchSurface(const SurfaceView& src, const RECT* srcRect, const SurfaceView& dst,
                    const RECT* dstRect, D3DTEXTUREFILTERTYPE filter);

}  // namespace d3d9::ref
