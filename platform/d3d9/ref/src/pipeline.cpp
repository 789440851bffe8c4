// The draw pipeline: vertex fetch and processing, clipping, rasterisation, pixel work, merging.
//
// Vertex work runs first for every vertex a draw references (four at a time through a vertex
// shader); then primitives are clipped and rasterised in 2x2 quads, each quad shaded at once.
// All per-draw state is resolved into a DrawContext up front, so the per-pixel code reads
// plain arrays and switches only.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "internal.h"
#include "pipeline.h"

namespace d3d9::ref {
namespace {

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
};

enum FfSource { kFfDiffuse, kFfTexture, kFfTfactor, kFfSpecular, kFfTemp, kFfConstant };

float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

void MatMul(const D3DMATRIX& a, const D3DMATRIX& b, float out[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      out[i][j] = s;
    }
}

void MatMul(const float a[4][4], const D3DMATRIX& b, float out[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b.m[k][j];
      out[i][j] = s;
    }
}

void Transform4(const float v[4], const float m[4][4], float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
}

void Normalize3(float v[3]) {
  const float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (d > 0.0f) {
    const float s = 1.0f / std::sqrt(d);
    v[0] *= s, v[1] *= s, v[2] *= s;
  }
}

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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

void NormalMatrix(const float m[4][4], float out[3][3]) { NormalTransform(m, out); }

// --- set-up -----------------------------------------------------------------------------------

// A texture whose levels could not be read safely is treated as absent.
bool TextureUsable(const TextureView* t) {
  if (!t) return false;
  const UINT faces = t->faces == 6 && !t->volume ? 6 : 1;
  const UINT levels = std::min(t->levelCount, kMaxMipLevels);
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels; ++l) {
      const SurfaceView& v = t->levels[f][l];
      if (!v.bits) continue;
      const size_t minPitch = IsBlockCompressed(v.format) ? SurfacePitch(v.format, v.width)
                                                          : (size_t(v.width) * BitsPerPixel(v.format) + 7) / 8;
      if (!CanSample(v.format) || v.pitch < minPitch) return false;
      if (t->volume) {
        const size_t rows = IsBlockCompressed(v.format) ? (v.height + 3) / 4 : v.height;
        if (v.depth == 0 || (v.depth > 1 && v.slicePitch < size_t(v.pitch) * rows)) return false;
      }
    }
  return true;
}

void SetupSampler(Sampler& s, const TextureView* t, const DWORD* st) {
  s.texture = TextureUsable(t) ? t : nullptr;
  s.address[0] = st[D3DSAMP_ADDRESSU];
  s.address[1] = st[D3DSAMP_ADDRESSV];
  s.address[2] = st[D3DSAMP_ADDRESSW];
  ColorToFloat4(st[D3DSAMP_BORDERCOLOR], s.border);
  s.magFilter = st[D3DSAMP_MAGFILTER];
  s.minFilter = st[D3DSAMP_MINFILTER];
  s.mipFilter = st[D3DSAMP_MIPFILTER];
  s.lodBias = AsFloat(st[D3DSAMP_MIPMAPLODBIAS]);
  if (!(s.lodBias == s.lodBias)) s.lodBias = 0.0f;
  s.maxMipLevel = st[D3DSAMP_MAXMIPLEVEL];
  s.srgb = st[D3DSAMP_SRGBTEXTURE] != 0;
}

void MergeConstants(const ShaderProgram* p, const ShaderConstants& c, float (*f)[4], UINT fCount, int (*i)[4],
                    BOOL* b) {
  std::memset(f, 0, sizeof(float) * 4 * fCount);
  if (c.f) std::memcpy(f, c.f, sizeof(float) * 4 * std::min(fCount, c.fCount));
  if (c.i) std::memcpy(i, c.i, sizeof(int) * 4 * kMaxConstantsI);
  else std::memset(i, 0, sizeof(int) * 4 * kMaxConstantsI);
  if (c.b) std::memcpy(b, c.b, sizeof(BOOL) * kMaxConstantsB);
  else std::memset(b, 0, sizeof(BOOL) * kMaxConstantsB);
  if (!p) return;
  for (const auto& in : p->program.instructions) {
    if (in.opcode == D3DSIO_DEF && in.dst.index < fCount) std::memcpy(f[in.dst.index], in.literal, 16);
    else if (in.opcode == D3DSIO_DEFI && in.dst.index < kMaxConstantsI) std::memcpy(i[in.dst.index], in.literal, 16);
    else if (in.opcode == D3DSIO_DEFB && in.dst.index < kMaxConstantsB) b[in.dst.index] = in.literal[0] ? TRUE : FALSE;
  }
}

int StencilBits(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_D15S1: return 1;
    case D3DFMT_D24X4S4: return 4;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8: return 8;
    default: return 0;
  }
}

bool StageReadsTexture(const DWORD* ts);

HRESULT Setup(const DrawCall& call, DrawContext& dc) {
  dc.call = &call;
  dc.rs = call.renderStates;
  const DWORD* rs = call.renderStates;
  if (!call.renderTargets[0].bits || !CanRenderTo(call.renderTargets[0].format)) return kInvalidCall;
  // A pitch too small for the width would let rows overlap or run past the storage.
  auto pitchOk = [](const SurfaceView& v) { return v.pitch >= size_t(v.width) * (BitsPerPixel(v.format) / 8); };
  for (UINT i = 0; i < kMaxRenderTargets; ++i) {
    if (!call.renderTargets[i].bits) break;
    if (!CanRenderTo(call.renderTargets[i].format) || !pitchOk(call.renderTargets[i])) return kInvalidCall;
    dc.rt[dc.rtCount++] = call.renderTargets[i];
  }
  dc.ds = call.depthStencil;
  if (dc.ds.bits && (!IsDepthStencilFormat(dc.ds.format) || !pitchOk(dc.ds))) return kInvalidCall;
  dc.stencilBits = dc.ds.bits ? StencilBits(dc.ds.format) : 0;
  if (call.vertexShader && call.vertexShader->kind != ShaderKind::Vertex) return kInvalidCall;
  if (call.pixelShader && call.pixelShader->kind != ShaderKind::Pixel) return kInvalidCall;
  if (call.indexed && call.indexSize != 2 && call.indexSize != 4) return kInvalidCall;

  // Writable rectangle: the viewport within render target 0, and the scissor rectangle.
  const D3DVIEWPORT9& vp = call.viewport;
  dc.vpX = float(vp.X), dc.vpY = float(vp.Y), dc.vpW = float(vp.Width), dc.vpH = float(vp.Height);
  dc.vpMinZ = vp.MinZ, dc.vpMaxZ = vp.MaxZ;
  long x0 = vp.X, y0 = vp.Y, x1 = long(vp.X) + long(vp.Width), y1 = long(vp.Y) + long(vp.Height);
  x1 = std::min<long>(x1, dc.rt[0].width);
  y1 = std::min<long>(y1, dc.rt[0].height);
  for (UINT i = 1; i < dc.rtCount; ++i) {
    x1 = std::min<long>(x1, dc.rt[i].width);
    y1 = std::min<long>(y1, dc.rt[i].height);
  }
  if (dc.ds.bits) {
    x1 = std::min<long>(x1, dc.ds.width);
    y1 = std::min<long>(y1, dc.ds.height);
  }
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    x0 = std::max<long>(x0, call.scissorRect.left);
    y0 = std::max<long>(y0, call.scissorRect.top);
    x1 = std::min<long>(x1, call.scissorRect.right);
    y1 = std::min<long>(y1, call.scissorRect.bottom);
  }
  dc.x0 = int(x0), dc.y0 = int(y0), dc.x1 = int(std::max(x0, x1)), dc.y1 = int(std::max(y0, y1));

  // Vertex layout.
  D3DVERTEXELEMENT9 fvfDecl[MAXD3DDECLLENGTH + 1];
  const D3DVERTEXELEMENT9* decl = call.declaration;
  UINT declCount = call.declarationCount;
  if (!decl) {
    declCount = DeclarationFromFvf(call.fvf, fvfDecl);
    decl = fvfDecl;
  }
  dc.vs = call.vertexShader;
  dc.ps = call.pixelShader;
  for (UINT i = 0; i < declCount && i < MAXD3DDECLLENGTH; ++i) {
    const D3DVERTEXELEMENT9& e = decl[i];
    if (e.Stream == 0xFF || e.Type == D3DDECLTYPE_UNUSED) break;
    if (e.Stream >= kMaxStreams || ElementSize(e.Type) == 0) return kInvalidCall;
    int target = -1;
    if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) dc.pretransformed = true;
    if (dc.vs) {
      for (int r = 0; r < 16; ++r)
        if ((dc.vs->inputDeclared & (1u << r)) && dc.vs->inputs[r].usage == e.Usage &&
            dc.vs->inputs[r].index == e.UsageIndex)
          target = r;
    } else {
      switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: target = e.UsageIndex == 0 ? kInPos : -1; break;
        case D3DDECLUSAGE_NORMAL: target = e.UsageIndex == 0 ? kInNormal : -1; break;
        case D3DDECLUSAGE_COLOR: target = e.UsageIndex < 2 ? kInColor0 + e.UsageIndex : -1; break;
        case D3DDECLUSAGE_PSIZE: target = kInPSize; break;
        case D3DDECLUSAGE_TEXCOORD: target = e.UsageIndex < 8 ? kInTex0 + e.UsageIndex : -1; break;
        default: break;
      }
      if (target >= 0) dc.ffPresent |= 1u << target;
      if (target >= kInTex0 && target < kInTex0 + 8) {
        int dims = 4;
        switch (e.Type) {
          case D3DDECLTYPE_FLOAT1: dims = 1; break;
          case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N:
          case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_FLOAT16_2: dims = 2; break;
          case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: dims = 3; break;
          default: break;
        }
        dc.texDims[target - kInTex0] = dims;
      }
    }
    if (target < 0) continue;
    dc.elements[dc.elementCount++] = {e.Stream, e.Offset, e.Type, target};
  }
  // A vertex shader overrides pretransformed input: positions then come from the shader.
  if (dc.vs) dc.pretransformed = false;
  if (!dc.vs && !(dc.ffPresent & (1u << kInPos))) return kInvalidCall;

  // Shader constants and samplers.
  if (dc.vs)
    MergeConstants(dc.vs, call.vsConstants, dc.vsF, kMaxVertexShaderConstantsF, dc.vsI, dc.vsB);
  if (dc.ps)
    MergeConstants(dc.ps, call.psConstants, dc.psF, kMaxPixelShaderConstantsF, dc.psI, dc.psB);
  for (UINT i = 0; i < kMaxSamplers; ++i) SetupSampler(dc.samplers[i], call.textures[i], call.samplerStates[i]);
  for (UINT i = 0; i < kMaxVertexSamplers; ++i)
    SetupSampler(dc.vsamplers[i], call.vertexTextures[i], call.vertexSamplerStates[i]);

  // Fixed-function transform and lighting.
  if (!dc.vs) {
    MatMul(call.world, call.view, dc.worldView);
    MatMul(dc.worldView, call.projection, dc.wvp);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) dc.world[i][j] = call.world.m[i][j];
    NormalMatrix(dc.worldView, dc.normalMatrix);
    dc.lighting = rs[D3DRS_LIGHTING] != 0;
    ColorToFloat4(rs[D3DRS_AMBIENT], dc.globalAmbient);
    dc.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
    dc.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
    dc.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
    dc.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
    dc.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
    dc.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    dc.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    dc.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    dc.lightCount = std::min(call.lightCount, kMaxLights);
    for (UINT i = 0; i < dc.lightCount; ++i) {
      const D3DLIGHT9& l = call.lights[i];
      Light& o = dc.lights[i];
      o.type = l.Type;
      std::memcpy(o.diffuse, &l.Diffuse, 16);
      std::memcpy(o.specular, &l.Specular, 16);
      std::memcpy(o.ambient, &l.Ambient, 16);
      const float p[4] = {l.Position.x, l.Position.y, l.Position.z, 1.0f};
      const float d[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 0.0f};
      float pv[4], dv[4];
      float view[4][4];
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) view[a][b] = call.view.m[a][b];
      Transform4(p, view, pv);
      Transform4(d, view, dv);
      for (int k = 0; k < 3; ++k) o.position[k] = pv[k], o.direction[k] = -dv[k];
      Normalize3(o.direction);
      o.range = l.Range, o.falloff = l.Falloff;
      o.att0 = l.Attenuation0, o.att1 = l.Attenuation1, o.att2 = l.Attenuation2;
      o.cosTheta = std::cos(l.Theta * 0.5f), o.cosPhi = std::cos(l.Phi * 0.5f);
    }
  }
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    const DWORD* ts = call.textureStageStates[s];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) dc.texMatrix[s][i][j] = call.textureTransforms[s].m[i][j];
    dc.texFlags[s] = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    dc.texIndex[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    dc.texGen[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000;
  }
  dc.stageCount = 0;
  while (dc.stageCount < kMaxTextureStages &&
         call.textureStageStates[dc.stageCount][D3DTSS_COLOROP] != D3DTOP_DISABLE)
    ++dc.stageCount;

  dc.clipPlanes = rs[D3DRS_CLIPPLANEENABLE] & ((1u << kMaxClipPlanes) - 1);
  dc.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  dc.cull = rs[D3DRS_CULLMODE];
  dc.fill = rs[D3DRS_FILLMODE];
  dc.depthBias = AsFloat(rs[D3DRS_DEPTHBIAS]);
  dc.slopeBias = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (!(dc.depthBias == dc.depthBias)) dc.depthBias = 0.0f;
  if (!(dc.slopeBias == dc.slopeBias)) dc.slopeBias = 0.0f;
  dc.colorsSaturated = !dc.vs || dc.vs->program.major < 3;
  for (UINT i = 0; i < dc.rtCount; ++i) dc.rtBpp[i] = BitsPerPixel(dc.rt[i].format) / 8;
  dc.dsBpp = dc.ds.bits ? BitsPerPixel(dc.ds.format) / 8 : 0;
  // When nothing after shading can drop a pixel (no texkill, no alpha test, no shader depth),
  // depth and stencil go first and hidden pixels are not shaded, with the same result.
  dc.earlyDepth = !rs[D3DRS_ALPHATESTENABLE] && !(dc.ps && (dc.ps->usesKill || dc.ps->writesDepth));
  dc.depthOnlyD16 = dc.ds.bits && (dc.ds.format == D3DFMT_D16 || dc.ds.format == D3DFMT_D16_LOCKABLE) &&
                    !(dc.stencilBits > 0 && rs[D3DRS_STENCILENABLE]);
  dc.lessEqualD16 = dc.depthOnlyD16 && rs[D3DRS_ZENABLE] != D3DZB_FALSE && rs[D3DRS_ZFUNC] == D3DCMP_LESSEQUAL;
  dc.zWrite = dc.ds.bits && rs[D3DRS_ZENABLE] != D3DZB_FALSE && rs[D3DRS_ZWRITEENABLE];
  for (UINT i = 0; i < dc.rtCount; ++i) {
    const DWORD mask = i == 0 ? rs[D3DRS_COLORWRITEENABLE] : rs[D3DRS_COLORWRITEENABLE1 + i - 1];
    dc.plainWrite[i] = !rs[D3DRS_ALPHABLENDENABLE] && !rs[D3DRS_SRGBWRITEENABLE] && (mask & 0xF) == 0xF;
  }
  if (dc.ps && dc.ps->program.major >= 3) {
    for (int r = 0; r < 10; ++r) {
      if (!(dc.ps->inputDeclared & (1u << r))) continue;
      const int slot = SlotOfSemantic(dc.ps->inputs[r].usage, dc.ps->inputs[r].index);
      if (slot >= 0) dc.slotMask |= 1u << slot;
    }
  } else if (dc.ps && dc.ps->program.major == 2) {
    dc.slotMask = (dc.ps->inputDeclared & 3u) | (dc.ps->textureDeclared << kSlotTex0);
  } else if (dc.ps) {
    dc.slotMask = 0x3u | (0xFFu << kSlotTex0);
  } else {
    dc.slotMask = 0x3u | (((1u << dc.stageCount) - 1) << kSlotTex0);
  }
  if (rs[D3DRS_POINTSPRITEENABLE]) dc.slotMask |= 0xFFu << kSlotTex0;
  // Model 3 pixel shaders do their own fog.
  if (rs[D3DRS_FOGENABLE] && !(dc.ps && dc.ps->program.major >= 3)) {
    dc.fogTableMode = rs[D3DRS_FOGTABLEMODE];
    dc.fogVertexMode = rs[D3DRS_FOGVERTEXMODE];
    dc.fog = dc.fogTableMode != D3DFOG_NONE ? 2 : 1;
    dc.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    dc.fogStart = AsFloat(rs[D3DRS_FOGSTART]);
    dc.fogEnd = AsFloat(rs[D3DRS_FOGEND]);
    dc.fogDensity = AsFloat(rs[D3DRS_FOGDENSITY]);
    ColorToFloat4(rs[D3DRS_FOGCOLOR], dc.fogColor);
    // Eye depth (w) where the projection provides it, otherwise z.
    dc.tableFogFromW = !dc.pretransformed && call.projection._34 != 0.0f;
    if (dc.fog == 1) dc.slotMask |= 1u << kSlotFog;
  }
  if (dc.ps && dc.ps->straight) {
    // The same registers ShadeQuad fills for the four-lane path.
    dc.wide = true;
    for (int& i : dc.wideInput) i = -1;
    for (int& i : dc.wideTexcoord) i = -1;
    if (dc.ps->program.major >= 3) {
      for (int r = 0; r < 10; ++r)
        if (dc.ps->inputDeclared & (1u << r)) dc.wideInput[r] = SlotOfSemantic(dc.ps->inputs[r].usage, dc.ps->inputs[r].index);
    } else {
      for (int i = 0; i < 2; ++i)
        if (dc.slotMask & (1u << (kSlotColor0 + i))) dc.wideInput[i] = kSlotColor0 + i;
      for (int t = 0; t < 8; ++t)
        if (dc.slotMask & (1u << (kSlotTex0 + t))) dc.wideTexcoord[t] = kSlotTex0 + t;
    }
    for (int r = 0; r < 16; ++r)
      if (dc.wideInput[r] >= 0) dc.wideComps[dc.wideInput[r]] |= dc.ps->straightInputReads[r];
    for (int t = 0; t < 8; ++t)
      if (dc.wideTexcoord[t] >= 0) dc.wideComps[dc.wideTexcoord[t]] |= dc.ps->straightTexcoordReads[t];
    if (dc.fog == 1) dc.wideComps[kSlotFog] |= 1;
    const D3DFORMAT f = dc.rt[0].format;
    if (!dc.fog && !rs[D3DRS_ALPHATESTENABLE] && dc.earlyDepth && dc.rtCount == 1 && dc.plainWrite[0] &&
        (f == D3DFMT_R32F || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8))
      dc.wideWrite = f;
  }
  if (!dc.ps) {
    const DWORD* ts = call.textureStageStates[0];
    auto plainArg = [](DWORD a, int* out) {
      if (a & ~DWORD(D3DTA_SELECTMASK)) return false;  // complement, alpha replicate
      switch (a & D3DTA_SELECTMASK) {
        case D3DTA_TEXTURE: *out = kFfTexture; break;
        case D3DTA_TFACTOR: *out = kFfTfactor; break;
        case D3DTA_SPECULAR: *out = kFfSpecular; break;
        case D3DTA_TEMP: *out = kFfTemp; break;
        case D3DTA_CONSTANT: *out = kFfConstant; break;
        default: *out = kFfDiffuse; break;  // diffuse, and the current colour of the first stage
      }
      return true;
    };
    auto simpleOp = [](DWORD op, bool alpha) {
      return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE ||
             (alpha && op == D3DTOP_DISABLE);
    };
    if (dc.stageCount == 0) {
      dc.ffSimple = true;
      dc.ffColorOp = D3DTOP_DISABLE;
    } else if (dc.stageCount == 1 && ts[D3DTSS_RESULTARG] == D3DTA_CURRENT && simpleOp(ts[D3DTSS_COLOROP], false) &&
               simpleOp(ts[D3DTSS_ALPHAOP], true) && plainArg(ts[D3DTSS_COLORARG1], &dc.ffArg[0]) &&
               plainArg(ts[D3DTSS_COLORARG2], &dc.ffArg[1]) && plainArg(ts[D3DTSS_ALPHAARG1], &dc.ffArg[2]) &&
               plainArg(ts[D3DTSS_ALPHAARG2], &dc.ffArg[3])) {
      dc.ffSimple = true;
      dc.ffColorOp = ts[D3DTSS_COLOROP];
      dc.ffAlphaOp = ts[D3DTSS_ALPHAOP];
      ColorToFloat4(rs[D3DRS_TEXTUREFACTOR], dc.ffTfactor);
      ColorToFloat4(ts[D3DTSS_CONSTANT], dc.ffConstant);
    }
    if (dc.ffSimple) {
      // The diffuse colour always; the specular one where added or an argument; texture
      // coordinates where sampled (the four components: a projection may read any).
      dc.ffComps[kSlotColor0] = 0xF;
      bool specular = rs[D3DRS_SPECULARENABLE] != 0;
      for (int i = 0; i < 4; ++i) specular |= dc.stageCount == 1 && dc.ffArg[i] == kFfSpecular;
      if (specular) dc.ffComps[kSlotColor1] = 0xF;
      if (dc.stageCount == 1 && StageReadsTexture(ts)) dc.ffComps[kSlotTex0] = 0xF;
      dc.ffComps[kSlotFog] = 0x1;
      if (rs[D3DRS_POINTSPRITEENABLE]) dc.ffSimple = false;  // sprites set their own coordinates
    }
  }
  {
    const DWORD f = dc.rt[0].format;
    DWORD sb = rs[D3DRS_SRCBLEND], db = rs[D3DRS_DESTBLEND];
    if (sb == D3DBLEND_BOTHSRCALPHA) sb = D3DBLEND_SRCALPHA, db = D3DBLEND_INVSRCALPHA;
    dc.blendSrcAlpha = rs[D3DRS_ALPHABLENDENABLE] && !rs[D3DRS_SRGBWRITEENABLE] && !rs[D3DRS_SEPARATEALPHABLENDENABLE] &&
                       (rs[D3DRS_COLORWRITEENABLE] & 0xF) == 0xF && rs[D3DRS_BLENDOP] == D3DBLENDOP_ADD &&
                       sb == D3DBLEND_SRCALPHA && db == D3DBLEND_INVSRCALPHA &&
                       (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8);
  }
  dc.pointSize = AsFloat(rs[D3DRS_POINTSIZE]);
  if (!(dc.pointSize >= 1.0f)) dc.pointSize = 1.0f;
  if (dc.pointSize > 256.0f) dc.pointSize = 256.0f;
  return S_OK;
}

// --- vertex work -----------------------------------------------------------------------------

// Reads the elements of one vertex; false when any lies outside its stream.
bool FetchVertex(const DrawContext& dc, long long vnum, float (*regs)[4], UINT regCount) {
  for (UINT r = 0; r < regCount; ++r) regs[r][0] = regs[r][1] = regs[r][2] = 0.0f, regs[r][3] = 1.0f;
  if (vnum < 0) return false;
  for (UINT i = 0; i < dc.elementCount; ++i) {
    const Element& e = dc.elements[i];
    const StreamView& s = dc.call->streams[e.stream];
    if (!s.data) {
      // A stream left unset reads as zeros, as on the platform.
      static const BYTE zeros[16] = {};
      if (e.target >= 0 && UINT(e.target) < regCount) DecodeElement(e.type, zeros, regs[e.target]);
      continue;
    }
    const unsigned long long at = (unsigned long long)s.offset + (unsigned long long)vnum * s.stride + e.offset;
    const UINT size = ElementSize(e.type);
    if (at + size > s.size) return false;
    if (e.target >= 0 && UINT(e.target) < regCount) DecodeElement(e.type, s.data + at, regs[e.target]);
  }
  return true;
}

float FogFactor(const DrawContext& dc, DWORD mode, float d) {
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

void FixedLighting(const DrawContext& dc, const float in[kInCount][4], const float pc[4], const float n[3],
                   float diffuse[4], float specular[4]) {
  const D3DMATERIAL9& m = dc.call->material;
  const bool hasC0 = dc.ffPresent & (1u << kInColor0), hasC1 = dc.ffPresent & (1u << kInColor1);
  auto source = [&](DWORD src, const D3DCOLORVALUE& mat, float out[4]) {
    if (dc.colorVertex && src == D3DMCS_COLOR1 && hasC0) std::memcpy(out, in[kInColor0], 16);
    else if (dc.colorVertex && src == D3DMCS_COLOR2 && hasC1) std::memcpy(out, in[kInColor1], 16);
    else out[0] = mat.r, out[1] = mat.g, out[2] = mat.b, out[3] = mat.a;
  };
  float md[4], ms[4], ma[4], me[4];
  source(dc.diffuseSource, m.Diffuse, md);
  source(dc.specularSource, m.Specular, ms);
  source(dc.ambientSource, m.Ambient, ma);
  source(dc.emissiveSource, m.Emissive, me);

  float amb[3] = {0, 0, 0}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
  for (UINT i = 0; i < dc.lightCount; ++i) {
    const Light& l = dc.lights[i];
    float L[3];
    float att = 1.0f;
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      std::memcpy(L, l.direction, 12);
    } else {
      for (int k = 0; k < 3; ++k) L[k] = l.position[k] - pc[k];
      const float d = std::sqrt(Dot3(L, L));
      if (d > l.range) continue;
      if (d > 0.0f) L[0] /= d, L[1] /= d, L[2] /= d;
      const float den = l.att0 + l.att1 * d + l.att2 * d * d;
      att = den > 0.0f ? 1.0f / den : 1.0f;
      if (l.type == D3DLIGHT_SPOT) {
        float dir[3] = {l.direction[0], l.direction[1], l.direction[2]};  // toward the light
        const float rho = Dot3(L, dir);
        if (rho <= l.cosPhi) continue;
        if (rho < l.cosTheta) {
          const float t = (rho - l.cosPhi) / (l.cosTheta - l.cosPhi);
          att *= l.falloff == 1.0f ? t : std::pow(std::max(t, 0.0f), l.falloff);
        }
      }
    }
    const float ndl = std::max(Dot3(n, L), 0.0f);
    for (int k = 0; k < 3; ++k) {
      amb[k] += att * l.ambient[k];
      dif[k] += att * ndl * l.diffuse[k];
    }
    if (dc.specularEnable && ndl > 0.0f) {
      float v[3];
      if (dc.localViewer) {
        v[0] = -pc[0], v[1] = -pc[1], v[2] = -pc[2];
        Normalize3(v);
      } else {
        v[0] = 0, v[1] = 0, v[2] = -1;
      }
      float h[3] = {L[0] + v[0], L[1] + v[1], L[2] + v[2]};
      Normalize3(h);
      const float ndh = Dot3(n, h);
      if (ndh > 0.0f) {
        const float s = m.Power > 0.0f ? std::pow(ndh, m.Power) : 1.0f;
        for (int k = 0; k < 3; ++k) spe[k] += att * s * l.specular[k];
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    diffuse[k] = Sat(me[k] + ma[k] * (dc.globalAmbient[k] + amb[k]) + md[k] * dif[k]);
    specular[k] = Sat(ms[k] * spe[k]);
  }
  diffuse[3] = Sat(md[3]);
  specular[3] = Sat(ms[3]);
}

void FixedVertex(const DrawContext& dc, const float in[kInCount][4], Vertex& v) {
  if (dc.pretransformed) {
    std::memcpy(v.pos, in[kInPos], 16);
  } else {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    Transform4(p4, dc.wvp, v.pos);
  }
  float* c0 = v.attr[kSlotColor0];
  float* c1 = v.attr[kSlotColor1];
  const bool hasC0 = dc.ffPresent & (1u << kInColor0), hasC1 = dc.ffPresent & (1u << kInColor1);
  // Camera-space position and normal, for lighting, fog and generated texture coordinates.
  float pc[4] = {0, 0, 0, 1}, n[3] = {0, 0, 0};
  if (!dc.pretransformed) {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    Transform4(p4, dc.worldView, pc);
    if (dc.ffPresent & (1u << kInNormal)) {
      for (int k = 0; k < 3; ++k)
        n[k] = in[kInNormal][0] * dc.normalMatrix[0][k] + in[kInNormal][1] * dc.normalMatrix[1][k] +
               in[kInNormal][2] * dc.normalMatrix[2][k];
      if (dc.normalize) Normalize3(n);
    }
  }
  if (dc.lighting && !dc.pretransformed) {
    FixedLighting(dc, in, pc, n, c0, c1);
  } else {
    if (hasC0) std::memcpy(c0, in[kInColor0], 16);
    else c0[0] = c0[1] = c0[2] = c0[3] = 1.0f;
    if (hasC1) std::memcpy(c1, in[kInColor1], 16);
    else c1[0] = c1[1] = c1[2] = c1[3] = 0.0f;
  }
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    const UINT idx = dc.texIndex[s] < 8 ? dc.texIndex[s] : 0;
    const float* t = in[kInTex0 + idx];
    float generated[4] = {0, 0, 0, 1};
    if (dc.texGen[s] != D3DTSS_TCI_PASSTHRU && !dc.pretransformed) {
      float e[3] = {0, 0, -1};  // toward the viewer
      if (dc.localViewer) {
        e[0] = -pc[0], e[1] = -pc[1], e[2] = -pc[2];
        Normalize3(e);
      }
      const float ne = Dot3(n, e);
      const float r[3] = {2 * ne * n[0] - e[0], 2 * ne * n[1] - e[1], 2 * ne * n[2] - e[2]};
      switch (dc.texGen[s]) {
        case D3DTSS_TCI_CAMERASPACENORMAL: std::memcpy(generated, n, 12); break;
        case D3DTSS_TCI_CAMERASPACEPOSITION: std::memcpy(generated, pc, 12); break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: std::memcpy(generated, r, 12); break;
        case D3DTSS_TCI_SPHEREMAP: {
          const float m = 2.0f * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
          generated[0] = m > 0 ? r[0] / m + 0.5f : 0.5f;
          generated[1] = m > 0 ? r[1] / m + 0.5f : 0.5f;
          generated[2] = 0.0f;
          break;
        }
        default: break;
      }
      t = generated;
    }
    float* o = v.attr[kSlotTex0 + s];
    const DWORD flags = dc.texFlags[s] & ~DWORD(D3DTTFF_PROJECTED);
    if (flags != D3DTTFF_DISABLE && !dc.pretransformed) {
      // A set of n components is extended with a 1 after them, then zeros: (u, 1, 0, 0),
      // (u, v, 1, 0), (u, v, w, 1), so the row after the last one translates it.
      float src[4] = {t[0], t[1], t[2], t[3]};
      const int dims = t == generated ? 3 : dc.texDims[idx];
      if (dims >= 1 && dims < 4) {
        src[dims] = 1.0f;
        for (int k = dims + 1; k < 4; ++k) src[k] = 0.0f;
      }
      Transform4(src, dc.texMatrix[s], o);
    } else {
      std::memcpy(o, t, 16);
    }
  }
  v.attr[kSlotPointSize][0] = (dc.ffPresent & (1u << kInPSize)) ? in[kInPSize][0] : dc.pointSize;
  if (dc.fog == 1) {
    // Vertex fog from camera-space depth; without a vertex fog mode (and for pretransformed
    // vertices) the specular alpha is the fog factor.
    if (!dc.pretransformed && dc.fogVertexMode != D3DFOG_NONE) {
      const float d = dc.rangeFog ? std::sqrt(pc[0] * pc[0] + pc[1] * pc[1] + pc[2] * pc[2]) : pc[2];
      v.attr[kSlotFog][0] = FogFactor(dc, dc.fogVertexMode, d);
    } else {
      v.attr[kSlotFog][0] = c1[3];
    }
  }
  if (dc.clipPlanes) {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    float w[4];
    Transform4(p4, dc.world, w);
    for (UINT i = 0; i < kMaxClipPlanes; ++i) {
      const float* pl = dc.call->clipPlanes[i];
      v.clip[i] = pl[0] * w[0] + pl[1] * w[1] + pl[2] * w[2] + pl[3] * w[3];
    }
  }
}

// Processes `count` vertices; valid[i] false for a vertex that could not be read.
void ProcessVertices(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid) {
  if (!dc.vs) {
    float in[kInCount][4];
    for (size_t i = 0; i < count; ++i) {
      valid[i] = FetchVertex(dc, vnums[i], in, kInCount);
      std::memset(&out[i], 0, sizeof(Vertex));
      if (valid[i]) FixedVertex(dc, in, out[i]);
    }
    return;
  }
  VmContext ctx;
  ctx.program = dc.vs;
  ctx.constF = dc.vsF;
  ctx.constFCount = kMaxVertexShaderConstantsF;
  ctx.constI = dc.vsI;
  ctx.constB = dc.vsB;
  ctx.samplers = dc.vsamplers;
  ctx.samplerCount = kMaxVertexSamplers;
  for (size_t base = 0; base < count; base += kLanes) {
    const size_t n = std::min<size_t>(kLanes, count - base);
    std::memset(ctx.input, 0, sizeof ctx.input);
    std::memset(ctx.output, 0, sizeof ctx.output);
    std::memset(&ctx.position, 0, sizeof ctx.position);
    ctx.laneMask = 0;
    for (size_t l = 0; l < n; ++l) {
      float in[16][4];
      valid[base + l] = FetchVertex(dc, vnums[base + l], in, 16);
      if (!valid[base + l]) continue;
      ctx.laneMask |= 1u << l;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c) ctx.input[r].c[c][l] = in[r][c];
    }
    // An unwritten fog output reads 0: the vertex is wholly fogged, as on the platform.
    for (size_t l = 0; l < kLanes; ++l) ctx.output[kSlotFog].c[0][l] = 0.0f;
    if (ctx.laneMask && !Execute(ctx)) ctx.laneMask = 0;
    for (size_t l = 0; l < n; ++l) {
      Vertex& v = out[base + l];
      if (!(ctx.laneMask & (1u << l))) {
        valid[base + l] = false;
        continue;
      }
      for (int c = 0; c < 4; ++c) v.pos[c] = ctx.position.c[c][l];
      for (int s = 0; s < kSlotCount; ++s)
        for (int c = 0; c < 4; ++c) {
          float x = ctx.output[s].c[c][l];
          if (dc.colorsSaturated && (s == kSlotColor0 || s == kSlotColor1)) x = Sat(x);
          v.attr[s][c] = x;
        }
      for (UINT i = 0; i < kMaxClipPlanes; ++i) {
        const float* pl = dc.call->clipPlanes[i];
        v.clip[i] = pl[0] * v.pos[0] + pl[1] * v.pos[1] + pl[2] * v.pos[2] + pl[3] * v.pos[3];
      }
    }
  }
}

// Many vertices in runs of 16 on the workers, short enough to share even a model of a few hundred
// vertices out: each vertex's result depends on it alone (and runs start at multiples of four,
// so vertex shaders see the same groups of four).
constexpr size_t kRun = 16;

void Project(const DrawContext& dc, Vertex& v);

// ProcessVertices, and (projected != nullptr) each valid vertex also projected to the screen,
// as a triangle that needs no clipping uses it.
void ProcessAndProject(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid,
                       Vertex* projected) {
  ProcessVertices(dc, vnums, count, out, valid);
  if (!projected) return;
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    projected[i] = out[i];
    Project(dc, projected[i]);
  }
}

void ProcessVerticesInParallel(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid,
                               Vertex* projected) {
  if (count < 4 * kRun || WorkerCount() <= 1) {
    ProcessAndProject(dc, vnums, count, out, valid, projected);
    return;
  }
  struct Job {
    const DrawContext* dc;
    const long long* vnums;
    size_t count;
    Vertex* out;
    char* valid;
    Vertex* projected;
  } job{&dc, vnums, count, out, valid, projected};
  RunOnWorkers(int((count + kRun - 1) / kRun), [](void* p, int i, int) {
    const Job* j = static_cast<const Job*>(p);
    const size_t first = size_t(i) * kRun;
    ProcessAndProject(*j->dc, j->vnums + first, std::min(kRun, j->count - first), j->out + first, j->valid + first,
                      j->projected ? j->projected + first : nullptr);
  }, &job);
}

// --- pixel work ------------------------------------------------------------------------------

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

float StageArg(DWORD arg, const float current[4], const float diffuse[4], const float specular[4],
               const float texel[4], const float tfactor[4], const float temp[4], const float constant[4],
               int channel, bool alpha) {
  const float* src;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: src = diffuse; break;
    case D3DTA_CURRENT: src = current; break;
    case D3DTA_TEXTURE: src = texel; break;
    case D3DTA_TFACTOR: src = tfactor; break;
    case D3DTA_SPECULAR: src = specular; break;
    case D3DTA_TEMP: src = temp; break;
    case D3DTA_CONSTANT: src = constant; break;
    default: src = diffuse; break;
  }
  float v = (arg & D3DTA_ALPHAREPLICATE) || alpha ? src[3] : src[channel];
  if (arg & D3DTA_COMPLEMENT) v = 1.0f - v;
  return v;
}

float StageOp(DWORD op, float a1, float a2, float a0, float alphaDiffuse, float alphaTexture, float alphaFactor,
              float alphaCurrent) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return 2.0f * a1 * a2;
    case D3DTOP_MODULATE4X: return 4.0f * a1 * a2;
    case D3DTOP_ADD: return a1 + a2;
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5f;
    case D3DTOP_ADDSIGNED2X: return 2.0f * (a1 + a2 - 0.5f);
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * alphaDiffuse + a2 * (1.0f - alphaDiffuse);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * alphaTexture + a2 * (1.0f - alphaTexture);
    case D3DTOP_BLENDFACTORALPHA: return a1 * alphaFactor + a2 * (1.0f - alphaFactor);
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1.0f - alphaTexture);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * alphaCurrent + a2 * (1.0f - alphaCurrent);
    case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
    case D3DTOP_LERP: return a0 * a1 + (1.0f - a0) * a2;
    default: return a1;
  }
}

// An operation that takes an argument from a texture the stage does not have selects the current
// value instead (colour and alpha each on their own), as the platform does: the default stage 0
// (MODULATE of texture and current, SELECTARG1 of the texture's alpha) then passes the vertex
// colour through, alpha included.
bool TakesMissingTexture(DWORD op, DWORD arg1, DWORD arg2, DWORD arg0) {
  if (op == D3DTOP_DISABLE) return false;
  auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  return (tex(arg1) && op != D3DTOP_SELECTARG2) || (tex(arg2) && op != D3DTOP_SELECTARG1) ||
         (tex(arg0) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP));
}

// A stage samples its texture when an argument names it or the operation blends by its alpha.
bool StageReadsTexture(const DWORD* ts) {
  for (DWORD a : {ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_COLORARG0], ts[D3DTSS_ALPHAARG1],
                  ts[D3DTSS_ALPHAARG2], ts[D3DTSS_ALPHAARG0]})
    if ((a & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
  for (DWORD op : {ts[D3DTSS_COLOROP], ts[D3DTSS_ALPHAOP]})
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
  return false;
}

// FixedPixel for DrawContext::ffSimple.
void SimplePixel(const DrawContext& dc, const Quad& q, float out[4][kLanes]) {
  const float(*diffuse)[kLanes] = q.attr[kSlotColor0];
  const float(*specular)[kLanes] = q.attr[kSlotColor1];
  if (dc.ffColorOp == D3DTOP_DISABLE) {
    std::memcpy(out, diffuse, sizeof(float) * 4 * kLanes);
  } else {
    // An empty stage reads white, so untextured geometry shows its vertex colour.
    float texel[4][kLanes], broadcast[3][4][kLanes];
    const float(*sources[6])[kLanes] = {diffuse, texel, broadcast[0], specular, broadcast[2], broadcast[1]};
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l)
        broadcast[0][c][l] = dc.ffTfactor[c], broadcast[1][c][l] = dc.ffConstant[c], broadcast[2][c][l] = 0.0f;
    if (StageReadsTexture(dc.call->textureStageStates[0]) && dc.samplers[0].texture) {
      float coords[4][kLanes];
      std::memcpy(coords, q.attr[kSlotTex0], sizeof coords);
      bool projected = false;
      const DWORD flags = dc.texFlags[0];
      if ((flags & D3DTTFF_PROJECTED) && !dc.pretransformed) {
        const int count = int(flags & 0xFF);
        if (count >= 2 && count <= 4) {
          for (int l = 0; l < kLanes; ++l) coords[3][l] = coords[count - 1][l];
          projected = true;
        }
      }
      const float* const cs[4] = {coords[0], coords[1], coords[2], coords[3]};
      float* const outs[4] = {texel[0], texel[1], texel[2], texel[3]};
      SampleWide(dc.samplers[0], cs, kLanes, SampleMode::Implicit, nullptr, projected, outs);
    } else {
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) texel[c][l] = 1.0f;
    }
    auto apply = [](DWORD op, const float* a1, const float* a2, float* o) {
      switch (op) {
        case D3DTOP_SELECTARG1:
          for (int l = 0; l < kLanes; ++l) o[l] = Sat(a1[l]);
          break;
        case D3DTOP_SELECTARG2:
          for (int l = 0; l < kLanes; ++l) o[l] = Sat(a2[l]);
          break;
        default:
          for (int l = 0; l < kLanes; ++l) o[l] = Sat(a1[l] * a2[l]);
          break;
      }
    };
    const DWORD* ts = dc.call->textureStageStates[0];
    const bool noTexture = !dc.samplers[0].texture;
    if (noTexture && TakesMissingTexture(dc.ffColorOp, ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], 0))
      std::memcpy(out, diffuse, sizeof(float) * 3 * kLanes);
    else
      for (int c = 0; c < 3; ++c) apply(dc.ffColorOp, sources[dc.ffArg[0]][c], sources[dc.ffArg[1]][c], out[c]);
    if (noTexture && TakesMissingTexture(dc.ffAlphaOp, ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2], 0)) {
      for (int l = 0; l < kLanes; ++l) out[3][l] = Sat(diffuse[3][l]);
    } else if (dc.ffAlphaOp == D3DTOP_DISABLE) {
      for (int l = 0; l < kLanes; ++l) out[3][l] = Sat(diffuse[3][l]);
    } else {
      apply(dc.ffAlphaOp, sources[dc.ffArg[2]][3], sources[dc.ffArg[3]][3], out[3]);
    }
  }
  if (dc.rs[D3DRS_SPECULARENABLE])
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < kLanes; ++l) out[c][l] = Sat(out[c][l] + specular[c][l]);
}

// Fixed-function texture stages for four lanes.
void FixedPixel(const DrawContext& dc, const Quad& q, float out[4][kLanes]) {
  const DrawCall& call = *dc.call;
  float tfactor[4];
  ColorToFloat4(dc.rs[D3DRS_TEXTUREFACTOR], tfactor);
  float texel[kMaxTextureStages][4][kLanes];
  for (UINT s = 0; s < dc.stageCount; ++s) {
    const DWORD* ts = call.textureStageStates[s];
    bool needs = StageReadsTexture(ts);
    if (!needs) continue;
    float coords[4][kLanes];
    const DWORD flags = dc.texFlags[s];
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l) coords[c][l] = q.attr[kSlotTex0 + s][c][l];
    bool projected = false;
    if ((flags & D3DTTFF_PROJECTED) && !dc.pretransformed) {
      const int count = int(flags & 0xFF);
      if (count >= 2 && count <= 4) {
        for (int l = 0; l < kLanes; ++l) coords[3][l] = coords[count - 1][l];
        projected = true;
      }
    }
    SampleLanes(dc.samplers[s], coords, SampleMode::Implicit, nullptr, projected, texel[s]);
  }
  for (int l = 0; l < kLanes; ++l) {
    float diffuse[4], specular[4];
    for (int c = 0; c < 4; ++c) diffuse[c] = q.attr[kSlotColor0][c][l], specular[c] = q.attr[kSlotColor1][c][l];
    float current[4] = {diffuse[0], diffuse[1], diffuse[2], diffuse[3]};
    float temp[4] = {0, 0, 0, 0};
    for (UINT s = 0; s < dc.stageCount; ++s) {
      const DWORD* ts = call.textureStageStates[s];
      // An empty stage reads white, so untextured geometry shows its vertex colour.
      float tex[4] = {1, 1, 1, 1};
      const bool hasTex = StageReadsTexture(ts);
      if (hasTex && dc.samplers[s].texture)
        for (int c = 0; c < 4; ++c) tex[c] = texel[s][c][l];
      float constant[4];
      ColorToFloat4(ts[D3DTSS_CONSTANT], constant);
      float result[4];
      DWORD cop = ts[D3DTSS_COLOROP];
      DWORD aop = ts[D3DTSS_ALPHAOP];
      const bool colorFromCurrent =
          !dc.samplers[s].texture &&
          TakesMissingTexture(cop, ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_COLORARG0]);
      const bool alphaFromCurrent =
          !dc.samplers[s].texture &&
          TakesMissingTexture(aop, ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2], ts[D3DTSS_ALPHAARG0]);
      if (colorFromCurrent) cop = D3DTOP_SELECTARG1;
      auto arg = [&](DWORD a, int ch, bool alpha) {
        return StageArg(a, current, diffuse, specular, tex, tfactor, temp, constant, ch, alpha);
      };
      const float alphaD = diffuse[3], alphaT = tex[3], alphaF = tfactor[3], alphaC = current[3];
      if (cop == D3DTOP_DOTPRODUCT3) {
        float d = 0.0f;
        for (int c = 0; c < 3; ++c)
          d += (arg(ts[D3DTSS_COLORARG1], c, false) - 0.5f) * (arg(ts[D3DTSS_COLORARG2], c, false) - 0.5f);
        d = Sat(4.0f * d);
        result[0] = result[1] = result[2] = result[3] = d;
      } else if (cop == D3DTOP_MODULATEALPHA_ADDCOLOR || cop == D3DTOP_MODULATECOLOR_ADDALPHA ||
                 cop == D3DTOP_MODULATEINVALPHA_ADDCOLOR || cop == D3DTOP_MODULATEINVCOLOR_ADDALPHA) {
        for (int c = 0; c < 3; ++c) {
          const float a1 = arg(ts[D3DTSS_COLORARG1], c, false), a2 = arg(ts[D3DTSS_COLORARG2], c, false);
          const float a1a = arg(ts[D3DTSS_COLORARG1], c, true);
          switch (cop) {
            case D3DTOP_MODULATEALPHA_ADDCOLOR: result[c] = a1 + a1a * a2; break;
            case D3DTOP_MODULATECOLOR_ADDALPHA: result[c] = a1 * a2 + a1a; break;
            case D3DTOP_MODULATEINVALPHA_ADDCOLOR: result[c] = a1 + (1.0f - a1a) * a2; break;
            default: result[c] = (1.0f - a1) * a2 + a1a; break;
          }
        }
      } else if (colorFromCurrent) {
        for (int c = 0; c < 3; ++c) result[c] = current[c];
      } else {
        for (int c = 0; c < 3; ++c)
          result[c] = StageOp(cop, arg(ts[D3DTSS_COLORARG1], c, false), arg(ts[D3DTSS_COLORARG2], c, false),
                              arg(ts[D3DTSS_COLORARG0], c, false), alphaD, alphaT, alphaF, alphaC);
      }
      if (cop != D3DTOP_DOTPRODUCT3) {
        if (aop == D3DTOP_DISABLE || alphaFromCurrent) {
          result[3] = current[3];
        } else {
          result[3] = StageOp(aop, arg(ts[D3DTSS_ALPHAARG1], 3, true), arg(ts[D3DTSS_ALPHAARG2], 3, true),
                              arg(ts[D3DTSS_ALPHAARG0], 3, true), alphaD, alphaT, alphaF, alphaC);
        }
      }
      for (int c = 0; c < 4; ++c) result[c] = Sat(result[c]);
      if (ts[D3DTSS_RESULTARG] == D3DTA_TEMP) std::memcpy(temp, result, 16);
      else std::memcpy(current, result, 16);
    }
    if (dc.rs[D3DRS_SPECULARENABLE])
      for (int c = 0; c < 3; ++c) current[c] = Sat(current[c] + specular[c]);
    for (int c = 0; c < 4; ++c) out[c][l] = current[c];
  }
}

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

DepthCell ReadDepth(const SurfaceView& ds, UINT bpp, int x, int y) {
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

uint64_t QuantizeDepth(D3DFORMAT f, float z) {
  z = Sat(z);
  switch (f) {
    // Rounded exactly as the runtime's clears round, so a clear and a draw at one depth agree.
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return uint64_t(std::lround(z * 65535.0f));
    case D3DFMT_D15S1: return uint64_t(std::lround(z * 32767.0f));
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE: return uint64_t(std::llround(double(z) * 4294967295.0));
    case D3DFMT_D32F_LOCKABLE: {
      DWORD b;
      std::memcpy(&b, &z, 4);
      return b;
    }
    case D3DFMT_D24FS8: {
      // The top 24 bits of the float: ordered like the depth for values in [0, 1].
      DWORD b;
      std::memcpy(&b, &z, 4);
      return b >> 8;
    }
    default: return uint64_t(std::lround(z * 16777215.0f));
  }
}

void WriteDepth(const SurfaceView& ds, BYTE* p, uint64_t depth, DWORD stencil) {
  DWORD v;
  switch (ds.format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: {
      const WORD w = WORD(depth);
      std::memcpy(p, &w, 2);
      return;
    }
    case D3DFMT_D15S1: {
      const WORD w = WORD((depth << 1) | (stencil & 1));
      std::memcpy(p, &w, 2);
      return;
    }
    case D3DFMT_D24X8: v = DWORD(depth << 8); break;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8: v = DWORD(depth << 8) | (stencil & 0xFF); break;
    case D3DFMT_D24X4S4: v = DWORD(depth << 8) | (stencil & 0xF); break;
    default: v = DWORD(depth); break;
  }
  std::memcpy(p, &v, 4);
}

DWORD StencilOp(DWORD op, DWORD value, DWORD ref, DWORD max) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & max;
    case D3DSTENCILOP_INCRSAT: return value < max ? value + 1 : max;
    case D3DSTENCILOP_DECRSAT: return value > 0 ? value - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~value & max;
    case D3DSTENCILOP_INCR: return (value + 1) & max;
    case D3DSTENCILOP_DECR: return (value - 1) & max;
    default: return value;
  }
}

void BlendFactor(DWORD f, const float src[4], const float dst[4], const float factor[4], float out[4]) {
  for (int c = 0; c < 4; ++c) {
    float v;
    switch (f) {
      case D3DBLEND_ZERO: v = 0.0f; break;
      case D3DBLEND_ONE: v = 1.0f; break;
      case D3DBLEND_SRCCOLOR:
      case D3DBLEND_SRCCOLOR2: v = src[c]; break;
      case D3DBLEND_INVSRCCOLOR:
      case D3DBLEND_INVSRCCOLOR2: v = 1.0f - src[c]; break;
      case D3DBLEND_SRCALPHA:
      case D3DBLEND_BOTHSRCALPHA: v = src[3]; break;
      case D3DBLEND_INVSRCALPHA:
      case D3DBLEND_BOTHINVSRCALPHA: v = 1.0f - src[3]; break;
      case D3DBLEND_DESTALPHA: v = dst[3]; break;
      case D3DBLEND_INVDESTALPHA: v = 1.0f - dst[3]; break;
      case D3DBLEND_DESTCOLOR: v = dst[c]; break;
      case D3DBLEND_INVDESTCOLOR: v = 1.0f - dst[c]; break;
      case D3DBLEND_SRCALPHASAT: v = c == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]); break;
      case D3DBLEND_BLENDFACTOR: v = factor[c]; break;
      case D3DBLEND_INVBLENDFACTOR: v = 1.0f - factor[c]; break;
      default: v = 1.0f; break;
    }
    out[c] = v;
  }
}

float BlendOp(DWORD op, float s, float sf, float d, float df) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * sf - d * df;
    case D3DBLENDOP_REVSUBTRACT: return d * df - s * sf;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * sf + d * df;
  }
}

bool IsFloatFormat(D3DFORMAT f) {
  return f == D3DFMT_R16F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_R32F ||
         f == D3DFMT_G32R32F || f == D3DFMT_A32B32G32R32F;
}

void WriteColor(const DrawContext& dc, UINT target, int x, int y, const float color[4]) {
  const SurfaceView& rt = dc.rt[target];
  if (dc.plainWrite[target] && rt.format == D3DFMT_R32F) {
    // The light pass's target: the float is stored as it is.
    std::memcpy(static_cast<BYTE*>(rt.bits) + size_t(y) * rt.pitch + size_t(x) * 4, &color[0], 4);
    return;
  }
  if (target == 0 && (dc.blendSrcAlpha || (dc.plainWrite[0] && (rt.format == D3DFMT_X8R8G8B8 ||
                                                                 rt.format == D3DFMT_A8R8G8B8)))) {
    // The text (blended) and the corner quad (plain): the general path's arithmetic below.
    BYTE* p = static_cast<BYTE*>(rt.bits) + size_t(y) * rt.pitch + size_t(x) * 4;
    float src[4] = {Sat(color[0]), Sat(color[1]), Sat(color[2]), Sat(color[3])};
    if (dc.blendSrcAlpha) {
      DWORD v;
      std::memcpy(&v, p, 4);
      float dst[4];
      ColorToFloat4(v, dst);
      if (rt.format == D3DFMT_X8R8G8B8) dst[3] = 1.0f;
      const float sf = src[3], df = 1.0f - src[3];
      for (int c = 0; c < 4; ++c) src[c] = src[c] * sf + dst[c] * df;
    }
    const DWORD a = rt.format == D3DFMT_A8R8G8B8 ? ToUnorm8(src[3]) : 255;
    const DWORD v = (a << 24) | (ToUnorm8(src[0]) << 16) | (ToUnorm8(src[1]) << 8) | ToUnorm8(src[2]);
    std::memcpy(p, &v, 4);
    return;
  }
  const DWORD* rs = dc.rs;
  const DWORD writeMask = target == 0 ? rs[D3DRS_COLORWRITEENABLE] : rs[D3DRS_COLORWRITEENABLE1 + target - 1];
  if ((writeMask & 0xF) == 0) return;
  BYTE* p = static_cast<BYTE*>(rt.bits) + size_t(y) * rt.pitch + size_t(x) * dc.rtBpp[target];
  float src[4];
  const bool isFloat = IsFloatFormat(rt.format);
  for (int c = 0; c < 4; ++c) src[c] = isFloat ? color[c] : Sat(color[c]);
  if (rs[D3DRS_SRGBWRITEENABLE])
    for (int c = 0; c < 3; ++c) src[c] = LinearToSrgb(src[c]);
  float out[4] = {src[0], src[1], src[2], src[3]};
  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  if (blend || (writeMask & 0xF) != 0xF) {
    float dst[4];
    DecodeColor(rt.format, p, dst);
    if (blend) {
      float factor[4], sf[4], df[4];
      ColorToFloat4(rs[D3DRS_BLENDFACTOR], factor);
      DWORD srcBlend = rs[D3DRS_SRCBLEND], dstBlend = rs[D3DRS_DESTBLEND];
      if (srcBlend == D3DBLEND_BOTHSRCALPHA) dstBlend = D3DBLEND_INVSRCALPHA;
      if (srcBlend == D3DBLEND_BOTHINVSRCALPHA) dstBlend = D3DBLEND_SRCALPHA;
      BlendFactor(srcBlend, src, dst, factor, sf);
      BlendFactor(dstBlend, src, dst, factor, df);
      DWORD aop = rs[D3DRS_BLENDOP];
      float saf = sf[3], daf = df[3];
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        float t1[4], t2[4];
        DWORD sa = rs[D3DRS_SRCBLENDALPHA], da = rs[D3DRS_DESTBLENDALPHA];
        if (sa == D3DBLEND_BOTHSRCALPHA) da = D3DBLEND_INVSRCALPHA;
        if (sa == D3DBLEND_BOTHINVSRCALPHA) da = D3DBLEND_SRCALPHA;
        BlendFactor(sa, src, dst, factor, t1);
        BlendFactor(da, src, dst, factor, t2);
        saf = t1[3], daf = t2[3];
        aop = rs[D3DRS_BLENDOPALPHA];
      }
      for (int c = 0; c < 3; ++c) out[c] = BlendOp(rs[D3DRS_BLENDOP], src[c], sf[c], dst[c], df[c]);
      out[3] = BlendOp(aop, src[3], saf, dst[3], daf);
    }
    for (int c = 0; c < 4; ++c)
      if (!(writeMask & (1u << c))) out[c] = dst[c];
  }
  EncodeColor(rt.format, out, p);
}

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

// Depth and stencil tests and their writes for the lanes in `alive`; returns the lanes that pass.
unsigned DepthStencil(const DrawContext& dc, const QuadHead& q, unsigned alive, const float* depthOut) {
  const DWORD* rs = dc.rs;
  const bool hasDepth = dc.ds.bits != nullptr;
  const bool zEnable = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  const bool stencil = hasDepth && dc.stencilBits > 0 && rs[D3DRS_STENCILENABLE];
  if (!zEnable && !stencil) return alive;
  const bool zWrite = zEnable && rs[D3DRS_ZWRITEENABLE];
  if (dc.depthOnlyD16) {
    const float* z = depthOut ? depthOut : q.z;
    switch (rs[D3DRS_ZFUNC]) {
      case D3DCMP_LESSEQUAL: return DepthD16<D3DCMP_LESSEQUAL>(dc, q, alive, z, zWrite);
      case D3DCMP_LESS: return DepthD16<D3DCMP_LESS>(dc, q, alive, z, zWrite);
      default: return DepthD16<0>(dc, q, alive, z, zWrite);
    }
  }
  const bool ccw = stencil && rs[D3DRS_TWOSIDEDSTENCILMODE] && q.face < 0.0f;
  const DWORD smax = (1u << dc.stencilBits) - 1;
  for (int l = 0; l < kLanes; ++l) {
    if (!(alive & (1u << l))) continue;
    const int x = q.x + (l & 1), y = q.y + (l >> 1);
    DepthCell cell = ReadDepth(dc.ds, dc.dsBpp, x, y);
    const float z = depthOut ? depthOut[l] : q.z[l];
    const uint64_t zq = QuantizeDepth(dc.ds.format, z);
    bool pass = true;
    DWORD newStencil = cell.stencil;
    if (stencil) {
      const DWORD ref = rs[D3DRS_STENCILREF] & smax, mask = rs[D3DRS_STENCILMASK];
      const DWORD func = ccw ? rs[D3DRS_CCW_STENCILFUNC] : rs[D3DRS_STENCILFUNC];
      const bool spass = CompareFunc(func, uint64_t(ref & mask), uint64_t(cell.stencil & mask));
      bool zpass = true;
      if (spass && zEnable) zpass = CompareFunc(rs[D3DRS_ZFUNC], zq, cell.depth);
      DWORD op;
      if (!spass) op = ccw ? rs[D3DRS_CCW_STENCILFAIL] : rs[D3DRS_STENCILFAIL];
      else if (!zpass) op = ccw ? rs[D3DRS_CCW_STENCILZFAIL] : rs[D3DRS_STENCILZFAIL];
      else op = ccw ? rs[D3DRS_CCW_STENCILPASS] : rs[D3DRS_STENCILPASS];
      const DWORD result = StencilOp(op, cell.stencil, ref, smax);
      const DWORD wm = rs[D3DRS_STENCILWRITEMASK] & smax;
      newStencil = (cell.stencil & ~wm) | (result & wm);
      pass = spass && zpass;
    } else {
      pass = CompareFunc(rs[D3DRS_ZFUNC], zq, cell.depth);
    }
    const bool writeZ = pass && zWrite;
    if (writeZ || newStencil != cell.stencil) WriteDepth(dc.ds, cell.p, writeZ ? zq : cell.depth, newStencil);
    if (!pass) alive &= ~(1u << l);
  }
  return alive;
}

void FinishQuad(const DrawContext& dc, const Quad& q, float (*color)[4][kLanes], unsigned alive,
                const float* depthOut);

void ShadeQuad(const DrawContext& dc, Quad& q) {
  const bool earlyDepth = dc.earlyDepth;
  if (earlyDepth) {
    q.coverage = DepthStencil(dc, q, q.coverage, nullptr);
    if (!q.coverage) return;
  }
  float color[kMaxRenderTargets][4][kLanes];
  unsigned alive = q.coverage;
  float depthOut[kLanes];
  bool depthWritten = false;
  if (dc.ps) {
    // One context per thread, set up once per draw: registers a pixel shader cannot write
    // (inputs it does not read) are zeroed then, not per quad.
    static thread_local struct {
      VmContext ctx;
      unsigned serial = 0;
    } vm;
    VmContext& ctx = vm.ctx;
    if (vm.serial != dc.serial) {
      vm.serial = dc.serial;
      ctx.program = dc.ps;
      ctx.constF = dc.psF;
      ctx.constFCount = kMaxPixelShaderConstantsF;
      ctx.constI = dc.psI;
      ctx.constB = dc.psB;
      ctx.samplers = dc.samplers;
      ctx.samplerCount = kMaxSamplers;
      ctx.laneMask = kAllLanes;
      for (Reg& r : ctx.input) r = Reg{};
      for (Reg& r : ctx.texcoord) r = Reg{};
      ctx.depth = Reg{};
    }
    ctx.face = q.face;
    ctx.killed = 0;
    for (UINT t = 0; t < dc.rtCount; ++t) ctx.output[t] = Reg{};
    if (dc.ps->writesDepth) ctx.depth = Reg{};
    const auto& prog = dc.ps->program;
    if (prog.major >= 3) {
      for (int r = 0; r < 10; ++r) {
        if (!(dc.ps->inputDeclared & (1u << r))) continue;
        const int slot = SlotOfSemantic(dc.ps->inputs[r].usage, dc.ps->inputs[r].index);
        if (slot < 0) continue;
        std::memcpy(ctx.input[r].c, q.attr[slot], sizeof(Reg));
      }
      for (int l = 0; l < kLanes; ++l) {
        ctx.position.c[0][l] = float(q.x + (l & 1));
        ctx.position.c[1][l] = float(q.y + (l >> 1));
        ctx.position.c[2][l] = q.z[l];
        ctx.position.c[3][l] = 1.0f;
      }
    } else {
      for (int i = 0; i < 2; ++i)
        if (dc.slotMask & (1u << (kSlotColor0 + i))) std::memcpy(ctx.input[i].c, q.attr[kSlotColor0 + i], sizeof(Reg));
      // ps_1_x may overwrite t#, so every texture coordinate slot is copied for it (slotMask).
      for (int t = 0; t < 8; ++t)
        if (dc.slotMask & (1u << (kSlotTex0 + t))) std::memcpy(ctx.texcoord[t].c, q.attr[kSlotTex0 + t], sizeof(Reg));
    }
    if (!Execute(ctx)) return;
    alive &= ~ctx.killed;
    for (UINT t = 0; t < dc.rtCount; ++t) std::memcpy(color[t], ctx.output[t].c, sizeof(Reg));
    if (dc.ps->writesDepth) {
      depthWritten = true;
      for (int l = 0; l < kLanes; ++l) depthOut[l] = ctx.depth.c[0][l];
    }
  } else {
    if (dc.ffSimple) SimplePixel(dc, q, color[0]);
    else FixedPixel(dc, q, color[0]);
  }
  FinishQuad(dc, q, color, alive, depthWritten ? depthOut : nullptr);
}

// What follows shading: fog, alpha test, depth (when it did not run first) and the writes.
void FinishQuad(const DrawContext& dc, const Quad& q, float (*color)[4][kLanes], unsigned alive,
                const float* depthOut) {
  const DWORD* rs = dc.rs;
  if (!alive) return;

  if (dc.fog) {
    for (int l = 0; l < kLanes; ++l) {
      float f;
      if (dc.fog == 1) f = Sat(q.attr[kSlotFog][0][l]);
      else f = FogFactor(dc, dc.fogTableMode, dc.tableFogFromW ? q.w[l] : q.z[l]);
      for (int c = 0; c < 3; ++c) color[0][c][l] = dc.fogColor[c] + (color[0][c][l] - dc.fogColor[c]) * f;
    }
  }

  // Alpha test on the 8-bit alpha, as the platform compares.
  if (rs[D3DRS_ALPHATESTENABLE]) {
    const DWORD func = rs[D3DRS_ALPHAFUNC];
    const uint64_t ref = rs[D3DRS_ALPHAREF] & 0xFF;
    for (int l = 0; l < kLanes; ++l) {
      if (!(alive & (1u << l))) continue;
      const uint64_t a = uint64_t(Sat(color[0][3][l]) * 255.0f + 0.5f);
      if (!CompareFunc(func, a, ref)) alive &= ~(1u << l);
    }
    if (!alive) return;
  }

  if (!dc.earlyDepth) {
    alive = DepthStencil(dc, q, alive, depthOut);
    if (!alive) return;
  }
  for (int l = 0; l < kLanes; ++l) {
    if (!(alive & (1u << l))) continue;
    const int x = q.x + (l & 1), y = q.y + (l >> 1);
    for (UINT t = 0; t < dc.rtCount; ++t) {
      if (!dc.ps && t > 0) break;
      const float c[4] = {color[t][0][l], color[t][1][l], color[t][2][l], color[t][3][l]};
      WriteColor(dc, t, x, y, c);
    }
  }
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
  WideReg zero{};
  Quad whole;  // one quad as FinishQuad reads it
  WideContext ctx;
  unsigned ctxSerial = 0;  // the draw ctx was set up for (0: none)
};

Batch& ThreadBatch() {
  // One per thread for the process's lifetime (the pool's threads never end).
  static thread_local Batch* batch = new Batch();
  return *batch;
}

}  // namespace

void PrepareWorkerThread() { ThreadBatch(); }

void NormalTransform(const float m[4][4], float out[3][3]) {
  const float a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
              h = m[2][1], i = m[2][2];
  // Inverse-transpose equals the cofactor matrix over the determinant.
  out[0][0] = e * i - f * h, out[0][1] = -(d * i - f * g), out[0][2] = d * h - e * g;
  out[1][0] = -(b * i - c * h), out[1][1] = a * i - c * g, out[1][2] = -(a * h - b * g);
  out[2][0] = b * f - c * e, out[2][1] = -(a * f - c * d), out[2][2] = a * e - b * d;
  const float det = a * out[0][0] + b * out[0][1] + c * out[0][2];
  // A singular matrix keeps the cofactors: what the inverse-transpose tends to, up to its scale
  // (a matrix that flattens geometry onto a plane gives that plane's normal).
  if (!(std::fabs(det) >= 1e-30f) || !std::isfinite(det)) return;
  const float inv = 1.0f / det;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r][k] *= inv;
}

namespace {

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

namespace {

void FlushBatch(const DrawContext& dc, Batch& b) {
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
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && b.triangleOf[j] == b.triangleOf[i]) ++j;
      const BatchTriangle& t = b.triangles[b.triangleOf[i]];
      const float* attrs[3] = {&t.v[0]->attr[0][0], &t.v[1]->attr[0][0], &t.v[2]->attr[0][0]};
      const float iw[3] = {t.v[0]->pos[3], t.v[1]->pos[3], t.v[2]->pos[3]};
      InterpolateBatch(b.weights, kLanes * i, kLanes * (j - i), attrs, iw, dc.slotMask, dc.wideComps, flat,
                       &t.provoking->attr[0][0], w, b.slots);
      i = j;
    }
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
  ExecuteStraightWide(ctx);
  if (dc.wideWrite != D3DFMT_UNKNOWN) {
    // What WriteColor does for such a target, lane by lane.
    const SurfaceView& rt = dc.rt[0];
    const WideReg& o = b.output[0];
    for (int i = 0; i < n; ++i) {
      const QuadHead& q = b.heads[i];
      BYTE* row = static_cast<BYTE*>(rt.bits) + size_t(q.y) * rt.pitch + size_t(q.x) * 4;
      if (q.coverage == 0xF && dc.wideWrite == D3DFMT_R32F) {
        std::memcpy(row, &o.c[0][kLanes * i], 8);
        std::memcpy(row + rt.pitch, &o.c[0][kLanes * i + 2], 8);
        continue;
      }
      for (int l = 0; l < kLanes; ++l) {
        if (!(q.coverage & (1u << l))) continue;
        BYTE* p = row + (l >> 1) * size_t(rt.pitch) + (l & 1) * 4;
        const int at = kLanes * i + l;
        if (dc.wideWrite == D3DFMT_R32F) {
          std::memcpy(p, &o.c[0][at], 4);
          continue;
        }
        const DWORD a = dc.wideWrite == D3DFMT_A8R8G8B8 ? ToUnorm8(Sat(o.c[3][at])) : 255;
        const DWORD v = (a << 24) | (ToUnorm8(Sat(o.c[0][at])) << 16) | (ToUnorm8(Sat(o.c[1][at])) << 8) |
                        ToUnorm8(Sat(o.c[2][at]));
        std::memcpy(p, &v, 4);
      }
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

// --- rasterisation ---------------------------------------------------------------------------

// Large draws are cut into square tiles, dealt to the workers one at a time; the worker of a
// tile draws every primitive that may touch it, in order, clipped to it. Tiles are of even size
// at even positions, so a 2x2 quad never spans two, and the result never depends on the number
// of workers or on the tile size.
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

constexpr int kSubBits = 8;
constexpr float kMaxScreenCoord = 4.0e6f;
constexpr float kSubScale = float(1 << kSubBits);

void Project(const DrawContext& dc, Vertex& v) {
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
      // quadsToSkip of RasterTriangle.
      alignas(32) double el[3][kLanes];
      for (int i = 0; i < 3; ++i) _mm256_store_pd(el[i], e[i]);
      long long skip = 0;
      bool done = false;
      for (int i = 0; i < 3 && !done; ++i) {
        long long most = (long long)el[i][0];
        for (int l = 1; l < kLanes; ++l) most = std::max(most, (long long)el[i][l]);
        most += t.bias[i];
        if (most >= 0) continue;
        if (t.stepX[i] <= 0) {
          done = true;
          break;
        }
        const long long per = 2 * t.stepX[i];
        skip = std::max(skip, (-most + per - 1) / per);
      }
      if (done) break;
      skip = std::min<long long>(skip, (t.px1 - x) / 2 + 1);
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
#endif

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

// Whether RasterTriangle would draw no pixel of the triangle, known before it is binned.
bool DrawsNothing(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c) {
  const Vertex* v[3] = {&a, &b, &c};
  long long X[3], Y[3];
  return FixedTriangle(dc, v, X, Y) == 0;
}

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

// --- clipping --------------------------------------------------------------------------------

// Guard band: sides are clipped this far outside the viewport only, to keep fixed point sane.
constexpr float kGuard = 16.0f;

int PlaneCount(const DrawContext& dc) { return dc.clipPlanes ? 7 + int(kMaxClipPlanes) : 7; }

float PlaneDistance(const DrawContext& dc, const Vertex& v, int plane) {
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

void Lerp(const Vertex& a, const Vertex& b, float t, Vertex& out) {
  for (int c = 0; c < 4; ++c) out.pos[c] = a.pos[c] + (b.pos[c] - a.pos[c]) * t;
  for (UINT i = 0; i < kMaxClipPlanes; ++i) out.clip[i] = a.clip[i] + (b.clip[i] - a.clip[i]) * t;
  for (int s = 0; s < kSlotCount; ++s)
    for (int c = 0; c < 4; ++c) out.attr[s][c] = a.attr[s][c] + (b.attr[s][c] - a.attr[s][c]) * t;
}

float ScreenArea(const Vertex& a, const Vertex& b, const Vertex& c) {
  const float area = 0.5f * std::fabs((b.pos[0] - a.pos[0]) * (c.pos[1] - a.pos[1]) -
                                      (c.pos[0] - a.pos[0]) * (b.pos[1] - a.pos[1]));
  return area == area ? std::min(area, 1.0e8f) : 0.0f;
}

void EmitTriangle(PrimList& out, const Vertex& a, const Vertex& b, const Vertex& c) {
  out.area += ScreenArea(a, b, c);
  const int ia = out.Add(a), ib = out.Add(b), ic = out.Add(c);
  out.prims.push_back({Prim::kTriangle, ia, ib, ic, false});
}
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

// Whether a triangle crosses a clipping plane (DrawTriangle clips it, or drops it when it lies
// wholly outside one).
bool NeedsClipping(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c) {
  const int planes = PlaneCount(dc);
  for (int p = 0; p < planes; ++p)
    if (!(PlaneDistance(dc, a, p) >= 0.0f) || !(PlaneDistance(dc, b, p) >= 0.0f) || !(PlaneDistance(dc, c, p) >= 0.0f))
      return true;
  return false;
}

// Pretransformed vertices are clipped to depths 0..1 (the device reports CLIPTLVERTS); in x and y
// the guard band holds them.
bool OutsideDepthRange(const Vertex& v) { return !(v.pos[2] >= 0.0f && v.pos[2] <= 1.0f); }

// A pretransformed vertex back in clip space (w = 1 / rhw), where clipping interpolates as the
// hardware device does, and out again.
void ToClipSpace(Vertex& v) {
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
  for (int p = 0; p < 2 && n >= 3; ++p) {  // near (z >= 0), far (z <= w)
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const Vertex& s = poly[i];
      const Vertex& e = poly[(i + 1) % n];
      const float ds = PlaneDistance(dc, s, p), de = PlaneDistance(dc, e, p);
      const bool sin = ds >= 0.0f, ein = de >= 0.0f;
      if (sin && m < kMaxPoly) next[m++] = s;
      if (sin != ein && m < kMaxPoly) Lerp(s, e, ds / (ds - de), next[m++]);
    }
    std::swap(poly, next);
    n = m;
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

void DrawTriangle(const DrawContext& dc, const Vertex& a, const Vertex& b, const Vertex& c, PrimList& out) {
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
    for (const Vertex* v : in)
      if (!(PlaneDistance(dc, *v, p) >= 0.0f)) ++out;
    if (out == 3) return;
    if (out) {
      any = true;
      outside |= 1u << p;
    }
  }
  constexpr int kMaxPoly = 3 + 7 + kMaxClipPlanes + 2;
  Vertex bufA[kMaxPoly], bufB[kMaxPoly];
  Vertex* poly = bufA;
  Vertex* next = bufB;
  int n = 3;
  poly[0] = a, poly[1] = b, poly[2] = c;
  if (any) {
    for (int p = 0; p < planes && n >= 3; ++p) {
      if (!(outside & (1u << p))) continue;
      int m = 0;
      for (int i = 0; i < n; ++i) {
        const Vertex& s = poly[i];
        const Vertex& e = poly[(i + 1) % n];
        const float ds = PlaneDistance(dc, s, p), de = PlaneDistance(dc, e, p);
        const bool sin = ds >= 0.0f, ein = de >= 0.0f;
        if (sin && m < kMaxPoly) next[m++] = s;
        if (sin != ein && m < kMaxPoly) Lerp(s, e, ds / (ds - de), next[m++]);
      }
      std::swap(poly, next);
      n = m;
    }
    if (n < 3) return;
  }
  for (int i = 0; i < n; ++i) Project(dc, poly[i]);
  if (dc.fill == D3DFILL_POINT) {
    for (int i = 0; i < n; ++i) EmitPoint(out, poly[i]);
    return;
  }
  if (dc.fill == D3DFILL_WIREFRAME) {
    // Cull by the polygon's winding first, as solid fill would.
    const float area = (poly[1].pos[0] - poly[0].pos[0]) * (poly[2].pos[1] - poly[0].pos[1]) -
                       (poly[2].pos[0] - poly[0].pos[0]) * (poly[1].pos[1] - poly[0].pos[1]);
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
    float t0 = 0.0f, t1 = 1.0f;
    for (int pl = 0; pl < PlaneCount(dc); ++pl) {
      const float da = PlaneDistance(dc, a, pl), db = PlaneDistance(dc, b, pl);
      if (da < 0 && db < 0) return;
      if (da < 0) t0 = std::max(t0, da / (da - db));
      else if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    if (t0 > t1) return;
    Lerp(a, b, t0, p);
    Lerp(a, b, t1, q);
  } else if (OutsideDepthRange(a) || OutsideDepthRange(b)) {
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

void DrawPoint(const DrawContext& dc, const Vertex& a, PrimList& out) {
  Vertex p = a;
  if (!dc.pretransformed) {
    for (int pl = 0; pl < 3; ++pl)
      if (!(PlaneDistance(dc, a, pl) >= 0.0f)) return;
    for (UINT i = 0; i < kMaxClipPlanes; ++i)
      if ((dc.clipPlanes & (1u << i)) && a.clip[i] < 0.0f) return;
  } else if (OutsideDepthRange(a)) {
    return;
  }
  Project(dc, p);
  EmitPoint(out, p);
}

// Triangles leave their last quads in the thread's batch; this shades them. A thread calls it
// before it leaves a part of the draw, and before anything that writes without the batch.
void FinishBatch(const DrawContext& dc) {
  if (dc.wide) FlushBatch(dc, ThreadBatch());
}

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

// A scene's draws share one grid (`grid`: shift, columns, rows, at the target's origin), so that
// a tile's draws can run one after the other on one thread; otherwise the draw picks its own.
void BinPrims(const DrawContext& dc, const PrimList& list, Bins& b, int workers, const int* grid = nullptr) {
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

// Clears left to the draws that follow (see the clears below): the targets of a draw that have
// one pending, each cleared block by block just before the first primitive drawn into it.
struct PendingClear;
struct DrawPending {
  PendingClear* p[kMaxRenderTargets + 1];
  int n = 0;
};
void CollectPending(const DrawCall& call, const DrawContext& dc, DrawPending& out);
void EnsureCleared(const DrawPending& pend, int x0, int y0, int x1, int y1);  // pixels [x0,x1) x [y0,y1)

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

// --- the draw --------------------------------------------------------------------------------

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
struct Scene {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<QueuedDraw>> slots;
  size_t count = 0;
  SurfaceView rt[kMaxRenderTargets];
  SurfaceView ds;
  int grid[3] = {6, 0, 0};      // shift, columns, rows
  std::vector<int> weight;      // per tile: queued primitives in it
  std::vector<int> tiles;       // tiles with something to draw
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

bool IsQueuedTarget(const Scene& sc, const void* bits) {
  if (!bits || !sc.count) return false;
  for (const SurfaceView& v : sc.rt)
    if (v.bits == bits) return true;
  return sc.ds.bits == bits;
}

// Whether a texture's levels are all surfaces that only draws write, none of them a target of
// the scene.
bool SafeToSample(const Scene& sc, const TextureView* tex) {
  if (!tex) return true;
  for (UINT f = 0; f < std::min<UINT>(tex->faces, 6); ++f)
    for (UINT l = 0; l < std::min<UINT>(tex->levelCount, kMaxMipLevels); ++l) {
      const void* bits = tex->levels[f][l].bits;
      if (!bits) continue;
      if (!DrawnInto(sc, bits) || IsQueuedTarget(sc, bits)) return false;
    }
  return true;
}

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

bool SamplesSafely(const Scene& sc, const DrawCall& call) {
  for (UINT i = 0; i < kMaxSamplers; ++i)
    if (call.textures[i] && ReadsSampler(call, i, false) && !SafeToSample(sc, call.textures[i])) return false;
  for (UINT i = 0; i < kMaxVertexSamplers; ++i)
    if (call.vertexTextures[i] && ReadsSampler(call, i, true) && !SafeToSample(sc, call.vertexTextures[i])) return false;
  return true;
}

void FlushScene(Scene& sc) {
  if (!sc.count) return;
  std::sort(sc.tiles.begin(), sc.tiles.end(), [&](int a, int b) {
    return sc.weight[size_t(a)] != sc.weight[size_t(b)] ? sc.weight[size_t(a)] > sc.weight[size_t(b)] : a < b;
  });
  RunOnWorkers(int(sc.tiles.size()), [](void* p, int i, int) {
    Scene& scene = *static_cast<Scene*>(p);
    const int t = scene.tiles[size_t(i)];
    for (size_t k = 0; k < scene.count; ++k) {
      QueuedDraw& q = *scene.slots[k];
      const Bins& b = q.s.bins;
      if (b.start[size_t(t) + 1] > b.start[size_t(t)]) DrawTile(q.dc, q.s.prims, b, t, q.pend);
    }
  }, &sc);
  for (int t : sc.tiles) sc.weight[size_t(t)] = 0;
  sc.tiles.clear();
  sc.count = 0;
}

void FlushDrawsNow() {
  Scene& sc = TheScene();
  std::lock_guard<std::recursive_mutex> hold(sc.lock);
  FlushScene(sc);
}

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
  bool fits = rt0.bits != nullptr && sc.count < kMaxQueued;
  for (UINT i = 0; fits && i < kMaxRenderTargets; ++i)
    fits = !sc.count || SameView(sc.rt[i], call.renderTargets[i]);
  fits = fits && (!sc.count || SameView(sc.ds, call.depthStencil));
  bool samples = SamplesSafely(sc, call);
  if (!fits || !samples) {
    FlushScene(sc);
    samples = SamplesSafely(sc, call);  // once the scene is drawn, its targets are not in the way
  }
  for (const SurfaceView& v : call.renderTargets) NoteDrawnInto(sc, v.bits);
  NoteDrawnInto(sc, call.depthStencil.bits);
  if (!samples || !rt0.bits) return DrawImpl(call, nullptr);
  if (!sc.count) {
    for (UINT i = 0; i < kMaxRenderTargets; ++i) sc.rt[i] = call.renderTargets[i];
    sc.ds = call.depthStencil;
    sc.grid[0] = size_t(rt0.width) * rt0.height >= (size_t(1) << 20) ? 6 : 5;
    sc.grid[1] = int((rt0.width + (1u << sc.grid[0]) - 1) >> sc.grid[0]);
    sc.grid[2] = int((rt0.height + (1u << sc.grid[0]) - 1) >> sc.grid[0]);
    const size_t tiles = size_t(sc.grid[1]) * size_t(sc.grid[2]);
    if (sc.weight.size() < tiles) sc.weight.resize(tiles, 0);
    if (sc.tiles.capacity() < tiles) sc.tiles.reserve(tiles);
  }
  if (sc.slots.size() <= sc.count) sc.slots.push_back(std::make_unique<QueuedDraw>());
  QueuedDraw& q = *sc.slots[sc.count];
  q.call = call;
  q.binned = false;
  const HRESULT hr = DrawImpl(q.call, &q);
  if (hr != S_OK || !q.binned) return hr;
  const Bins& b = q.s.bins;
  for (int t : b.busy) {
    int& w = sc.weight[size_t(t)];
    if (w == 0) sc.tiles.push_back(t);
    w += b.start[size_t(t) + 1] - b.start[size_t(t)];
  }
  ++sc.count;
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
  CollectPending(call, dc, pend);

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
  ProcessVerticesInParallel(dc, s.vnums.data(), s.vnums.size(), s.verts.data(), s.valid.data(),
                            shared ? out.verts.data() : nullptr);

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
      BinPrims(dc, out, s.bins, WorkerCount(), TheScene().grid);
      q->binned = !s.bins.busy.empty();
    }
    return S_OK;
  }
  RasteriseInParallel(dc, out, s.bins, pend);
  return S_OK;
}

}  // namespace

// --- clears and copies ------------------------------------------------------------------------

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

struct PendingClear {
  SurfaceView view{};
  BYTE pixel[16]{};
  UINT bpp = 0;
  int columns = 0, rows = 0;
  std::unique_ptr<std::atomic<unsigned char>[]> state;  // per block: 0 to clear, 1 being cleared, 2 done
  size_t capacity = 0;
  bool live = false;
};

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

void EnsureBlocks(PendingClear& p, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, int(p.view.width)), y1 = std::min(y1, int(p.view.height));
  if (x0 >= x1 || y0 >= y1) return;
  for (int by = y0 >> kBlockShift; by <= (y1 - 1) >> kBlockShift; ++by)
    for (int bx = x0 >> kBlockShift; bx <= (x1 - 1) >> kBlockShift; ++bx) {
      std::atomic<unsigned char>& st = p.state[size_t(by) * size_t(p.columns) + size_t(bx)];
      unsigned char v = st.load(std::memory_order_acquire);
      if (v == 2) continue;
      if (v == 0 && st.compare_exchange_strong(v, 1, std::memory_order_acq_rel)) {
        const Rect r{long(bx) << kBlockShift, long(by) << kBlockShift,
                     std::min(long(p.view.width), long(bx + 1) << kBlockShift),
                     std::min(long(p.view.height), long(by + 1) << kBlockShift)};
        FillRows(p.view, r, p.pixel, p.bpp, false);  // the draw reads it next: keep it in cache
        st.store(2, std::memory_order_release);
        continue;
      }
      // Another thread's tile in the same block is clearing it: a block is a few microseconds.
      while (st.load(std::memory_order_acquire) != 2) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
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
      if (q.state[size_t(by) * size_t(q.columns) + size_t(bx)].load(std::memory_order_relaxed) == 2) {
        ++bx;
        continue;
      }
      int end = bx;
      while (end < q.columns && q.state[size_t(by) * size_t(q.columns) + size_t(end)].load(std::memory_order_relaxed) != 2)
        ++end;
      const Rect r{long(bx) << kBlockShift, long(by) << kBlockShift,
                   std::min(long(q.view.width), long(end) << kBlockShift),
                   std::min(long(q.view.height), long(by + 1) << kBlockShift)};
      FillRows(q.view, r, q.pixel, q.bpp);
      bx = end;
    }
  };
  if (WorkerCount() > 1) RunOnWorkers(p.rows, row, &job);
  else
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
  const size_t blocks = size_t(p->columns) * size_t(p->rows);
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

void CollectPending(const DrawCall& call, const DrawContext&, DrawPending& out) {
  out.n = 0;
  PendingTable& t = Pendings();
  if (t.live.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(t.lock);
  // What the draw samples is read whole: finished first.
  for (const TextureView* tex : call.textures) FinishClearsOfTexture(t, tex);
  for (const TextureView* tex : call.vertexTextures) FinishClearsOfTexture(t, tex);
  for (const SurfaceView& rt : call.renderTargets)
    if (PendingClear* p = rt.bits ? FindPending(t, rt.bits) : nullptr) out.p[out.n++] = p;
  if (PendingClear* p = call.depthStencil.bits ? FindPending(t, call.depthStencil.bits) : nullptr) out.p[out.n++] = p;
}

void EnsureCleared(const DrawPending& pend, int x0, int y0, int x1, int y1) {
  for (int i = 0; i < pend.n; ++i) EnsureBlocks(*pend.p[i], x0, y0, x1, y1);
}

}  // namespace

void ClearLater(const ClearCall& call) {
  FlushDrawsNow();  // the draws before it come first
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
  Clear(now);
}

void FinishClear(const void* bits) {
  FlushDrawsNow();
  FinishClearOf(bits);
}

void ForgetClear(const void* bits) {
  FlushDrawsNow();
  {
    Scene& sc = TheScene();
    std::lock_guard<std::recursive_mutex> hold(sc.lock);
    ForgetDrawnInto(sc, bits);  // written by the CPU, or freed: no longer only drawn into
  }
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
  // What this clears now may hold a pending clear of its own, which comes first.
  for (const SurfaceView& rt : call.renderTargets)
    if (call.flags & D3DCLEAR_TARGET) FinishClearOf(rt.bits);
  if (call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) FinishClearOf(call.depthStencil.bits);
  ClearNow(call);
}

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
