// ValidateDevice: whether the device can draw the current state in one pass, answered from the
// caps and the format tables, with the platform's codes for what it cannot do.
#include <algorithm>

#include "device.h"

namespace d3d9 {
namespace {

bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

// An argument this device can select: a source of D3DTA_CURRENT..D3DTA_CONSTANT with the
// complement and alpha-replicate modifiers only (temp and constant where the caps offer them).
bool ArgSupported(DWORD arg, const D3DCAPS9& caps) {
  if (arg & ~DWORD(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) return false;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
    case D3DTA_CURRENT:
    case D3DTA_TEXTURE:
    case D3DTA_TFACTOR:
    case D3DTA_SPECULAR: return true;
    case D3DTA_TEMP: return (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
    case D3DTA_CONSTANT: return (caps.PrimitiveMiscCaps & D3DPMISCCAPS_PERSTAGECONSTANT) != 0;
    default: return false;
  }
}

bool OpSupported(DWORD op, const D3DCAPS9& caps) {
  return op >= D3DTOP_SELECTARG1 && op <= D3DTOP_LERP && (caps.TextureOpCaps & (1u << (op - 1)));
}

// The arguments an operation reads: ARG1, ARG2, ARG0 in that order.
void ArgsUsed(DWORD op, bool used[3]) {
  used[0] = op != D3DTOP_SELECTARG2;
  used[1] = op != D3DTOP_SELECTARG1;
  used[2] = op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

bool StageReadsTexture(const DWORD* ts) {
  for (DWORD a : {ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_COLORARG0], ts[D3DTSS_ALPHAARG1],
                  ts[D3DTSS_ALPHAARG2], ts[D3DTSS_ALPHAARG0]})
    if ((a & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
  return ts[D3DTSS_COLOROP] == D3DTOP_BLENDTEXTUREALPHA || ts[D3DTSS_COLOROP] == D3DTOP_BLENDTEXTUREALPHAPM;
}

// Magnification and minification filters and their cap bits.
bool FilterSupported(DWORD filter, DWORD caps, bool mag) {
  DWORD bit = 0;
  switch (filter) {
    case D3DTEXF_POINT: bit = mag ? D3DPTFILTERCAPS_MAGFPOINT : D3DPTFILTERCAPS_MINFPOINT; break;
    case D3DTEXF_LINEAR: bit = mag ? D3DPTFILTERCAPS_MAGFLINEAR : D3DPTFILTERCAPS_MINFLINEAR; break;
    case D3DTEXF_ANISOTROPIC: bit = mag ? D3DPTFILTERCAPS_MAGFANISOTROPIC : D3DPTFILTERCAPS_MINFANISOTROPIC; break;
    case D3DTEXF_PYRAMIDALQUAD:
      bit = mag ? D3DPTFILTERCAPS_MAGFPYRAMIDALQUAD : D3DPTFILTERCAPS_MINFPYRAMIDALQUAD;
      break;
    case D3DTEXF_GAUSSIANQUAD: bit = mag ? D3DPTFILTERCAPS_MAGFGAUSSIANQUAD : D3DPTFILTERCAPS_MINFGAUSSIANQUAD; break;
    default: return false;  // NONE among them: only the mip filter may be off
  }
  return (caps & bit) != 0;
}

bool MipFilterSupported(DWORD filter, DWORD caps) {
  switch (filter) {
    case D3DTEXF_NONE: return true;
    case D3DTEXF_POINT: return (caps & D3DPTFILTERCAPS_MIPFPOINT) != 0;
    case D3DTEXF_LINEAR: return (caps & D3DPTFILTERCAPS_MIPFLINEAR) != 0;
    default: return false;
  }
}

}  // namespace

HRESULT Device::ValidateDevice(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  const DeviceState& s = state_;
  const D3DCAPS9& caps = caps_;

  // Blending into a target that does not blend after the pixel shader (32-bit floats).
  if (s.rs[D3DRS_ALPHABLENDENABLE])
    for (const auto& rt : renderTargets_)
      if (rt.get() && !Contains(profile_.blendableRenderTargetFormats, rt.get()->format())) return D3DERR_CONFLICTINGRENDERSTATE;

  // The texture stages, when no pixel shader replaces them.
  UINT stages = 0;
  while (stages < kStages && s.tss[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++stages;
  bool sampled[kSamplerSlots] = {};
  if (!s.ps.get()) {
    if (stages > caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
    UINT textures = 0;
    for (UINT i = 0; i < stages; ++i) {
      const DWORD* ts = s.tss[i];
      const DWORD cop = ts[D3DTSS_COLOROP], aop = ts[D3DTSS_ALPHAOP];
      if (!OpSupported(cop, caps)) return D3DERR_UNSUPPORTEDCOLOROPERATION;
      // (Alpha switched off in a stage whose colour is on keeps the current alpha.)
      if (aop != D3DTOP_DISABLE && !OpSupported(aop, caps)) return D3DERR_UNSUPPORTEDALPHAOPERATION;
      bool used[3];
      ArgsUsed(cop, used);
      const DWORD colorArgs[3] = {ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_COLORARG0]};
      for (int a = 0; a < 3; ++a)
        if (used[a] && !ArgSupported(colorArgs[a], caps)) return D3DERR_UNSUPPORTEDCOLORARG;
      if (aop == D3DTOP_DISABLE) used[0] = used[1] = used[2] = false;
      else ArgsUsed(aop, used);
      const DWORD alphaArgs[3] = {ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2], ts[D3DTSS_ALPHAARG0]};
      for (int a = 0; a < 3; ++a)
        if (used[a] && !ArgSupported(alphaArgs[a], caps)) return D3DERR_UNSUPPORTEDALPHAARG;
      const DWORD result = ts[D3DTSS_RESULTARG];
      if (result != D3DTA_CURRENT && !(result == D3DTA_TEMP && (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP)))
        return D3DERR_UNSUPPORTEDCOLORARG;
      if (s.textures[i].get() && StageReadsTexture(ts)) {
        sampled[i] = true;
        ++textures;
      }
    }
    if (textures > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
  } else {
    for (UINT i = 0; i < 16; ++i) sampled[i] = s.textures[i].get() != nullptr;
  }
  if (s.vs.get())
    for (UINT i = 17; i < kSamplerSlots; ++i) sampled[i] = s.textures[i].get() != nullptr;

  // The samplers that will be read: formats and filters.
  for (UINT slot = 0; slot < kSamplerSlots; ++slot) {
    if (!sampled[slot]) continue;
    TextureBase* t = s.textures[slot].get();
    const D3DFORMAT format = t->LevelPlane(0, 0).format;
    const bool vertex = slot >= 17;
    if (vertex ? !Contains(profile_.vertexTextureFormats, format)
               : !(t->Kind() == D3DRTYPE_VOLUMETEXTURE ? Contains(profile_.volumeFormats, format)
                                                      : profile_.IsTexture(format) || profile_.IsRenderTarget(format)))
      return D3DERR_WRONGTEXTUREFORMAT;
    const DWORD filterCaps = vertex                                         ? caps.VertexTextureFilterCaps
                             : t->Kind() == D3DRTYPE_CUBETEXTURE            ? caps.CubeTextureFilterCaps
                             : t->Kind() == D3DRTYPE_VOLUMETEXTURE          ? caps.VolumeTextureFilterCaps
                                                                            : caps.TextureFilterCaps;
    const DWORD* st = s.samp[slot];
    const DWORD mag = st[D3DSAMP_MAGFILTER], min = st[D3DSAMP_MINFILTER], mip = st[D3DSAMP_MIPFILTER];
    if (!FilterSupported(mag, filterCaps, true) || !FilterSupported(min, filterCaps, false) ||
        !MipFilterSupported(mip, filterCaps))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    // Formats without filtering take point sampling only (a point mip filter included).
    if (Contains(profile_.unfilterableFormats, format) &&
        (mag != D3DTEXF_POINT || min != D3DTEXF_POINT || mip == D3DTEXF_LINEAR))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    // Anisotropic filtering asked of more degrees than the device has.
    if ((mag == D3DTEXF_ANISOTROPIC || min == D3DTEXF_ANISOTROPIC) && st[D3DSAMP_MAXANISOTROPY] > caps.MaxAnisotropy)
      return D3DERR_CONFLICTINGTEXTUREFILTER;
  }
  *passes = 1;
  return D3D_OK;
}

}  // namespace d3d9
