/*
 * Fills, selects and copies the state that a Direct3D 9 device draws with. StateMask::For picks
 * the parts that a kind of state block holds, and CopyState moves just those parts from one
 * DeviceState to another. A StateBlock joins a mask with a DeviceState of its own: Capture has the
 * device fill that state, and Apply hands it back with the same mask. Stage and sampler tables
 * have two dimensions but are flattened to one bit index in the mask, so For and CopyState must
 * agree on that layout.
 */
#include "state.h"

#include <cstring>

#include "device.h"

namespace d3d9 {

// Sampler numbers jump from 15 to D3DDMAPSAMPLER (256), and slots close that gap so that they can
// index arrays of kSamplerSlots. D3DVERTEXTEXTURESAMPLER0 is 257 and gives 16 + 1 = 17. A caller
// must test for -1 before indexing.
int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return int(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return int(16 + (sampler - D3DDMAPSAMPLER));
  return -1;
}

namespace {

// D3DRS_SHADEMODE and the fog start, end and density also stand in kVertexRenderStates, so both
// partial block types hold them.
const D3DRENDERSTATETYPE kPixelRenderStates[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF,
    D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
    D3DRS_ALPHABLENDENABLE, D3DRS_DEPTHBIAS, D3DRS_STENCILENABLE, D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF,
    D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR, D3DRS_WRAP0, D3DRS_WRAP1,
    D3DRS_WRAP2, D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5, D3DRS_WRAP6, D3DRS_WRAP7, D3DRS_WRAP8,
    D3DRS_WRAP9, D3DRS_WRAP10, D3DRS_WRAP11, D3DRS_WRAP12, D3DRS_WRAP13, D3DRS_WRAP14,
    D3DRS_WRAP15, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP, D3DRS_SCISSORTESTENABLE,
    D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_ANTIALIASEDLINEENABLE, D3DRS_TWOSIDEDSTENCILMODE,
    D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFUNC,
    D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3,
    D3DRS_BLENDFACTOR, D3DRS_SRGBWRITEENABLE, D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};

const D3DRENDERSTATETYPE kVertexRenderStates[] = {
    D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART,
    D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX,
    D3DRS_FOGVERTEXMODE, D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_LOCALVIEWER,
    D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND, D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE,
    D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE, D3DRS_POINTSCALE_A,
    D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE,
    D3DRS_TWEENFACTOR, D3DRS_POSITIONDEGREE, D3DRS_NORMALDEGREE, D3DRS_MINTESSELLATIONLEVEL,
    D3DRS_MAXTESSELLATIONLEVEL, D3DRS_ADAPTIVETESS_X, D3DRS_ADAPTIVETESS_Y,
    D3DRS_ADAPTIVETESS_Z, D3DRS_ADAPTIVETESS_W, D3DRS_ENABLEADAPTIVETESSELLATION,
    D3DRS_NORMALIZENORMALS, D3DRS_SPECULARENABLE, D3DRS_SHADEMODE};

}  // namespace

// Starts from an empty mask, and a type other than the three handled gets it back empty.
// Transforms, material, textures, stream buffers, clip planes, indices, viewport and scissor are
// held by D3DSBT_ALL alone.
StateMask StateMask::For(D3DSTATEBLOCKTYPE type) {
  StateMask m;
  if (type == D3DSBT_ALL) {
    for (UINT s : kPixelRenderStates) m.rs.set(s);
    for (UINT s : kVertexRenderStates) m.rs.set(s);
    m.tss.set();
    m.samp.set();
    m.transforms.set();
    m.material = true;
    // The per-index light map stays empty here, because allLights makes CopyState take the whole
    // map.
    m.allLights = true;
    m.clipPlanes.set();
    m.textures.set();
    m.streams.set();
    m.streamFreq.set();
    m.indices = m.decl = m.vs = m.ps = true;
    m.vsF.set();
    m.vsI.set();
    m.vsB.set();
    m.psF.set();
    m.psI.set();
    m.psB.set();
    m.viewport = m.scissor = true;
  } else if (type == D3DSBT_PIXELSTATE) {
    for (UINT s : kPixelRenderStates) m.rs.set(s);
    // Bits run stage by stage: stage 2 with D3DTSS_TEXCOORDINDEX (11) is bit 2 * 33 + 11 = 77,
    // which CopyState splits back into 77 / 33 = 2 and 77 % 33 = 11. The two states left out
    // belong to the vertex block.
    for (UINT stage = 0; stage < kStages; ++stage)
      for (UINT t = 0; t < kStageStates; ++t)
        if (t != D3DTSS_TEXCOORDINDEX && t != D3DTSS_TEXTURETRANSFORMFLAGS)
          m.tss.set(stage * kStageStates + t);
    for (UINT slot = 0; slot < kSamplerSlots; ++slot)
      for (UINT t = 0; t < kSamplerStates; ++t)
        if (t != D3DSAMP_DMAPOFFSET) m.samp.set(slot * kSamplerStates + t);
    m.ps = true;
    m.psF.set();
    m.psI.set();
    m.psB.set();
  } else if (type == D3DSBT_VERTEXSTATE) {
    for (UINT s : kVertexRenderStates) m.rs.set(s);
    for (UINT stage = 0; stage < kStages; ++stage) {
      m.tss.set(stage * kStageStates + D3DTSS_TEXCOORDINDEX);
      m.tss.set(stage * kStageStates + D3DTSS_TEXTURETRANSFORMFLAGS);
    }
    // This is the one sampler state that the pixel block skips, so the two partial types split the
    // sampler states without overlap.
    for (UINT slot = 0; slot < kSamplerSlots; ++slot)
      m.samp.set(slot * kSamplerStates + D3DSAMP_DMAPOFFSET);
    m.allLights = true;
    m.streamFreq.set();
    m.decl = m.vs = true;
    m.vsF.set();
    m.vsI.set();
    m.vsB.set();
  }
  return m;
}

void SetDefaultState(DeviceState* s, DWORD zEnable, const D3DVIEWPORT9& viewport) {
  // Ties the array sizes to ref's counts, since the default functions below are handed these
  // arrays without a length.
  static_assert(kRenderStates == ref::kRenderStateCount && kStageStates == ref::kTextureStageStateCount &&
                kSamplerStates == ref::kSamplerStateCount);
  ref::DefaultRenderStates(s->rs);
  // Must follow the defaults, which could otherwise replace the caller's value.
  s->rs[D3DRS_ZENABLE] = zEnable;
  for (UINT stage = 0; stage < kStages; ++stage) ref::DefaultTextureStageStates(stage, s->tss[stage]);
  for (UINT slot = 0; slot < kSamplerSlots; ++slot) ref::DefaultSamplerStates(s->samp[slot]);
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  // Identity rather than zero, because a zeroed matrix would send every point to the origin.
  for (D3DMATRIX& m : s->transforms) m = identity;
  s->material = D3DMATERIAL9{};
  s->lights.clear();
  std::memset(s->clipPlanes, 0, sizeof(s->clipPlanes));
  for (auto& t : s->textures) t.Reset(nullptr);
  for (auto& st : s->streams) {
    st.buffer.Reset(nullptr);
    st.offset = st.stride = 0;
  }
  // A frequency of 1 is plain, non-instanced reading of a stream.
  for (UINT& f : s->streamFreq) f = 1;
  s->indices.Reset(nullptr);
  s->decl.Reset(nullptr);
  s->fvf = 0;
  s->vs.Reset(nullptr);
  s->ps.Reset(nullptr);
  std::memset(s->vsF, 0, sizeof(s->vsF));
  std::memset(s->vsI, 0, sizeof(s->vsI));
  std::memset(s->vsB, 0, sizeof(s->vsB));
  std::memset(s->psF, 0, sizeof(s->psF));
  std::memset(s->psI, 0, sizeof(s->psI));
  std::memset(s->psB, 0, sizeof(s->psB));
  s->viewport = viewport;
  // RECT holds edges, not a size: X = 10 with Width = 100 gives left 10 and right 110.
  s->scissor = RECT{LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
                    LONG(viewport.Y + viewport.Height)};
}

// Parts whose bit is clear keep their value in `to`, so a partial block can be laid over a full
// state.
void CopyState(DeviceState* to, const DeviceState& from, const StateMask& m) {
  for (UINT i = 0; i < kRenderStates; ++i)
    if (m.rs[i]) to->rs[i] = from.rs[i];
  for (UINT i = 0; i < kStages * kStageStates; ++i)
    if (m.tss[i]) to->tss[i / kStageStates][i % kStageStates] = from.tss[i / kStageStates][i % kStageStates];
  for (UINT i = 0; i < kSamplerSlots * kSamplerStates; ++i)
    if (m.samp[i])
      to->samp[i / kSamplerStates][i % kSamplerStates] =
          from.samp[i / kSamplerStates][i % kSamplerStates];
  for (UINT i = 0; i < kTransforms; ++i)
    if (m.transforms[i]) to->transforms[i] = from.transforms[i];
  if (m.material) to->material = from.material;
  if (m.allLights) {
    // Replaces the map, so lights that only `to` had are gone afterwards.
    to->lights = from.lights;
  } else {
    // Merges by index instead: a held light that `from` lacks leaves the one in `to` as it was.
    for (const auto& [index, held] : m.lights) {
      if (!held) continue;
      auto it = from.lights.find(index);
      if (it != from.lights.end()) to->lights[index] = it->second;
    }
  }
  for (UINT i = 0; i < kClipPlanes; ++i)
    if (m.clipPlanes[i]) std::memcpy(to->clipPlanes[i], from.clipPlanes[i], sizeof(float) * 4);
  for (UINT i = 0; i < kSamplerSlots; ++i)
    if (m.textures[i]) to->textures[i] = from.textures[i];
  for (UINT i = 0; i < D3DMAXSTREAMS; ++i) {
    if (m.streams[i]) to->streams[i] = from.streams[i];
    if (m.streamFreq[i]) to->streamFreq[i] = from.streamFreq[i];
  }
  if (m.indices) to->indices = from.indices;
  // The declaration and the FVF code share one bit, so a copy cannot pair a new declaration with
  // an old code.
  if (m.decl) {
    to->decl = from.decl;
    to->fvf = from.fvf;
  }
  if (m.vs) to->vs = from.vs;
  if (m.ps) to->ps = from.ps;
  for (UINT i = 0; i < kVsConstantsF; ++i)
    if (m.vsF[i]) std::memcpy(to->vsF[i], from.vsF[i], sizeof(float) * 4);
  for (UINT i = 0; i < kPsConstantsF; ++i)
    if (m.psF[i]) std::memcpy(to->psF[i], from.psF[i], sizeof(float) * 4);
  // Vertex and pixel shaders have equal counts of integer and Boolean constants, so they share
  // these loops; the float counts differ (256 and 224).
  for (UINT i = 0; i < kConstantsI; ++i) {
    if (m.vsI[i]) std::memcpy(to->vsI[i], from.vsI[i], sizeof(int) * 4);
    if (m.psI[i]) std::memcpy(to->psI[i], from.psI[i], sizeof(int) * 4);
  }
  for (UINT i = 0; i < kConstantsB; ++i) {
    if (m.vsB[i]) to->vsB[i] = from.vsB[i];
    if (m.psB[i]) to->psB[i] = from.psB[i];
  }
  if (m.viewport) to->viewport = from.viewport;
  if (m.scissor) to->scissor = from.scissor;
}

HRESULT StateBlock::Capture() {
  // The platform's Capture takes a stream's buffer and stride but keeps the offset the block
  // already holds.
  UINT offsets[D3DMAXSTREAMS];
  // Saved first because the device is given state_ to write into. If the block holds offset 16 and
  // the device has 64, a masked stream ends with 16.
  for (UINT i = 0; i < D3DMAXSTREAMS; ++i) offsets[i] = state_.streams[i].offset;
  device()->CaptureState(&state_, mask_);
  for (UINT i = 0; i < D3DMAXSTREAMS; ++i)
    if (mask_.streams[i]) state_.streams[i].offset = offsets[i];
  return D3D_OK;
}

HRESULT StateBlock::Apply() {
  // The mask goes along because state_ has room for everything, and values outside the mask are
  // not settings that the block holds.
  device()->ApplyState(state_, mask_);
  return D3D_OK;
}

}  // namespace d3d9
