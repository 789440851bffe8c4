// The platform's default device state: one table, for the runtime's device state (at creation
// and after Reset) and for draw calls built by hand.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace d3d9::ref {
namespace {

// Builds the Direct3D 9 starting state for fixed arrays of DWORD states and for a whole DrawCall.
// Each Default function clears its entire array first and then writes the entries whose default is
// not zero, so earlier contents never survive. InitDefaultStates resets the call, then runs those
// functions over the render states and over every stage and sampler, and sets the matrices to
// identity. It wipes whatever the caller stored before, so it must run before any draw-specific
// field is filled in. Float-valued states are stored as their bit patterns, so 1.0f becomes
// 0x3F800000.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

void Identity(D3DMATRIX& m) {
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 1.0f;
}

}  // namespace

void DefaultRenderStates(DWORD rs[kRenderStateCount]) {
  // Zero stands for FALSE or none in the states not listed below. Enumerations such as blend
  // factors, comparisons and stencil operations start at 1, so they need explicit entries.
  std::fill(rs, rs + kRenderStateCount, 0u);
  rs[D3DRS_ZENABLE] = D3DZB_TRUE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGSTART] = Bits(0.0f);
  rs[D3DRS_FOGEND] = Bits(1.0f);
  rs[D3DRS_FOGDENSITY] = Bits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = Bits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = Bits(1.0f);
  rs[D3DRS_POINTSCALE_A] = Bits(1.0f);
  rs[D3DRS_POINTSCALE_B] = Bits(0.0f);
  rs[D3DRS_POINTSCALE_C] = Bits(0.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
  rs[D3DRS_DEBUGMONITORTOKEN] = D3DDMT_ENABLE;
  rs[D3DRS_POINTSIZE_MAX] = Bits(64.0f);
  // One bit for each of red, green, blue and alpha: 0xF writes all four.
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_TWEENFACTOR] = Bits(0.0f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = Bits(1.0f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = Bits(1.0f);
  rs[D3DRS_ADAPTIVETESS_X] = rs[D3DRS_ADAPTIVETESS_Y] = rs[D3DRS_ADAPTIVETESS_W] = Bits(0.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = Bits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] = rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
}

void DefaultTextureStageStates(UINT stage, DWORD ts[kTextureStageStateCount]) {
  std::fill(ts, ts + kTextureStageStateCount, 0u);
  // Stage 0 multiplies the texture by the current colour, which at the first stage is the diffuse
  // colour. The disabled operation at stage 1 ends the cascade there.
  ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
  ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
  ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
  ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  // Each stage starts with the coordinate set of its own number, so stage 3 reads set 3.
  ts[D3DTSS_TEXCOORDINDEX] = stage;
  ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
}

void DefaultSamplerStates(DWORD st[kSamplerStateCount]) {
  std::fill(st, st + kSamplerStateCount, 0u);
  st[D3DSAMP_ADDRESSU] = st[D3DSAMP_ADDRESSV] = st[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
  st[D3DSAMP_MAGFILTER] = st[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
  // No mip filter means that only one level is sampled, whatever the texture holds.
  st[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  st[D3DSAMP_MAXANISOTROPY] = 1;
}

void InitDefaultStates(DrawCall* call) {
  // A null call is ignored without any report to the caller.
  if (!call) return;
  *call = DrawCall{};
  DefaultRenderStates(call->renderStates);
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    DefaultTextureStageStates(s, call->textureStageStates[s]);
    Identity(call->textureTransforms[s]);
  }
  for (UINT s = 0; s < kMaxSamplers; ++s) DefaultSamplerStates(call->samplerStates[s]);
  for (UINT s = 0; s < kMaxVertexSamplers; ++s) DefaultSamplerStates(call->vertexSamplerStates[s]);
  Identity(call->world);
  Identity(call->view);
  Identity(call->projection);
  // Gives the viewport's depth range its usual far end; this function sets no viewport size, which
  // stays with the caller.
  call->viewport.MaxZ = 1.0f;
}

}  // namespace d3d9::ref
