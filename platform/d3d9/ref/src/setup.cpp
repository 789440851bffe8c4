// Set-up: turns a DrawCall into the DrawContext every later stage reads: the targets and the
// rectangle a draw may write, the vertex layout, the merged shader constants, the samplers, the
// fixed-function transform, lights and texture stages, fog, and the per-draw choices of the short
// paths (depth first, the wide programs, the simple texture stage, plain writes and blends).
// Reads the call; writes nothing but the context.

#include "pipeline.h"

namespace d3d9::ref {

namespace {

// Row-vector product a * b: row i of a against column j of b, so the matrix applied first stands
// on the left, as in world * view * projection. out is filled while the operands are still being
// read.
void MatMul(const D3DMATRIX& a, const D3DMATRIX& b, float out[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      out[i][j] = s;
    }
}

// The same product with a plain array on the left, so an intermediate result such as worldView can
// be multiplied on without turning it back into a D3DMATRIX.
void MatMul(const float a[4][4], const D3DMATRIX& b, float out[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b.m[k][j];
      out[i][j] = s;
    }
}

void NormalMatrix(const float m[4][4], float out[3][3]) { NormalTransform(m, out); }

// A texture whose levels could not be read safely is treated as absent.
bool TextureUsable(const TextureView* t) {
  if (!t) return false;
  // Six faces are checked only for a non-volume texture; another face count checks face 0 alone.
  // Levels from kMaxMipLevels on are not looked at, so code that picks a level has to apply the
  // same cap, as TapLevel does in shader_vm.cpp.
  const UINT faces = t->faces == 6 && !t->volume ? 6 : 1;
  const UINT levels = std::min(t->levelCount, kMaxMipLevels);
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels; ++l) {
      const SurfaceView& v = t->levels[f][l];
      // A level without storage is skipped, not refused: the texture stays usable, and a reader
      // has to test bits itself.
      if (!v.bits) continue;
      // Smallest row in bytes, rounded up: 5 texels of 16 bits need (80 + 7) / 8 = 10.
      // Block-compressed rows cannot be counted per texel, so SurfacePitch gives theirs.
      const size_t minPitch = IsBlockCompressed(v.format) ? SurfacePitch(v.format, v.width)
                                                          : (size_t(v.width) * BitsPerPixel(v.format) + 7) / 8;
      if (!CanSample(v.format) || v.pitch < minPitch) return false;
      if (t->volume) {
        // A compressed slice stores one row of blocks per four texel rows, rounded up: height 10
        // needs (10 + 3) / 4 = 3 rows of pitch bytes. The slice pitch matters only from the second
        // slice on, so a depth of 1 passes with whatever value it has.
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
  // The state holds the bits of a float, so they are reinterpreted, not converted. Only a NaN
  // differs from itself; it becomes 0 so that it cannot spread into the choice of a level.
  s.lodBias = AsFloat(st[D3DSAMP_MIPMAPLODBIAS]);
  if (!(s.lodBias == s.lodBias)) s.lodBias = 0.0f;
  s.maxMipLevel = st[D3DSAMP_MAXMIPLEVEL];
  s.srgb = st[D3DSAMP_SRGBTEXTURE] != 0;
}

void MergeConstants(const ShaderProgram* p, const ShaderConstants& c, float (*f)[4], UINT fCount, int (*i)[4],
                    BOOL* b) {
  // The order is the precedence: zeros, then the application's values, then the shader's own
  // literals. With fCount 256 and c.fCount 10, c10 to c255 read as 0 unless a DEF sets them.
  std::memset(f, 0, sizeof(float) * 4 * fCount);
  if (c.f) std::memcpy(f, c.f, sizeof(float) * 4 * std::min(fCount, c.fCount));
  // Unlike the floats, these arrays come without a count: a non-null c.i or c.b must cover
  // kMaxConstantsI or kMaxConstantsB entries.
  if (c.i) std::memcpy(i, c.i, sizeof(int) * 4 * kMaxConstantsI);
  else std::memset(i, 0, sizeof(int) * 4 * kMaxConstantsI);
  if (c.b) std::memcpy(b, c.b, sizeof(BOOL) * kMaxConstantsB);
  else std::memset(b, 0, sizeof(BOOL) * kMaxConstantsB);
  if (!p) return;
  for (const auto& in : p->program.instructions) {
    // Literals win over values set by the application. One literal is four 32-bit words, the 16
    // bytes of a float or integer register; an index past the array is ignored. With this done per
    // draw, the shader code can step over its definitions.
    if (in.opcode == D3DSIO_DEF && in.dst.index < fCount) std::memcpy(f[in.dst.index], in.literal, 16);
    else if (in.opcode == D3DSIO_DEFI && in.dst.index < kMaxConstantsI) std::memcpy(i[in.dst.index], in.literal, 16);
    else if (in.opcode == D3DSIO_DEFB && in.dst.index < kMaxConstantsB) b[in.dst.index] = in.literal[0] ? TRUE : FALSE;
  }
}

}  // namespace

int StencilBits(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_D15S1: return 1;
    case D3DFMT_D24X4S4: return 4;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8: return 8;
    default: return 0;
  }
}

// Expects a fresh dc: rtCount, elementCount and ffPresent are only added to here, so a reused
// context would keep the previous draw's entries. dc holds pointers into the call, which must
// therefore outlive it. On kInvalidCall dc is left partly filled.
HRESULT Setup(const DrawCall& call, DrawContext& dc) {
  dc.call = &call;
  dc.rs = call.renderStates;
  const DWORD* rs = call.renderStates;
  if (!call.renderTargets[0].bits || !CanRenderTo(call.renderTargets[0].format)) return kInvalidCall;
  // A pitch too small for the width would let rows overlap or run past the storage.
  auto pitchOk = [](const SurfaceView& v) { return v.pitch >= size_t(v.width) * (BitsPerPixel(v.format) / 8); };
  // Targets are taken in order up to the first one without storage: with targets 0 and 2 bound,
  // only target 0 is drawn.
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
  // Half-open rectangle in target pixels: x1 and y1 are the first column and row not written. It
  // is cut to the smallest of the bound surfaces, so one set of bounds serves the colour targets
  // and the depth surface alike.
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
  // An empty intersection becomes a rectangle of zero size, not a negative one. A viewport ending
  // at 640 with a scissor starting at 700 gives x0 = 700 and x1 = max(700, 640) = 700.
  dc.x0 = int(x0), dc.y0 = int(y0), dc.x1 = int(std::max(x0, x1)), dc.y1 = int(std::max(y0, y1));

  // Vertex layout.
  D3DVERTEXELEMENT9 fvfDecl[MAXD3DDECLLENGTH + 1];
  const D3DVERTEXELEMENT9* decl = call.declaration;
  UINT declCount = call.declarationCount;
  // A vertex format code is expanded into a declaration, so that one loop serves both. fvfDecl is
  // local to this call; dc.elements takes the fields by value and keeps no pointer into it.
  if (!decl) {
    declCount = DeclarationFromFvf(call.fvf, fvfDecl);
    decl = fvfDecl;
  }
  dc.vs = call.vertexShader;
  dc.ps = call.pixelShader;
  for (UINT i = 0; i < declCount && i < MAXD3DDECLLENGTH; ++i) {
    const D3DVERTEXELEMENT9& e = decl[i];
    // Stream 0xFF is the end marker of a declaration. A stream number out of range or a type
    // without a size refuses the whole draw, while an element that nothing reads is merely skipped
    // below (target < 0).
    if (e.Stream == 0xFF || e.Type == D3DDECLTYPE_UNUSED) break;
    if (e.Stream >= kMaxStreams || ElementSize(e.Type) == 0) return kInvalidCall;
    int target = -1;
    if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) dc.pretransformed = true;
    if (dc.vs) {
      // An element goes to the register declared with the same usage and index, whatever its place
      // in the declaration: TEXCOORD1 declared on v3 gives target 3. If several registers declare
      // the same semantic, the highest one wins, since the loop runs on.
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
    // worldView has to be complete before the two steps that use it: wvp extends it by the
    // projection, and the normal matrix is taken from it because lighting works in camera space.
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
      // Lights arrive in world space and are moved to camera space. w = 1 lets the view's
      // translation move the position, w = 0 keeps it out of the direction. The direction is then
      // negated, so that it points against the light's travel and can be multiplied with a normal.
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
      // Theta and Phi are full cone angles, so half of each is the angle from the axis. As cosines
      // they compare directly with a dot product: a Theta of 60 degrees is stored as cos 30, about
      // 0.866.
      o.cosTheta = std::cos(l.Theta * 0.5f), o.cosPhi = std::cos(l.Phi * 0.5f);
    }
  }
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    const DWORD* ts = call.textureStageStates[s];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) dc.texMatrix[s][i][j] = call.textureTransforms[s].m[i][j];
    dc.texFlags[s] = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
    // One state packs two values, the coordinate set in the low word and the generation mode in
    // the high one: 0x00020001 splits into set 1 and mode 0x00020000.
    dc.texIndex[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
    dc.texGen[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000;
  }
  // The first stage whose colour operation is DISABLE ends the list, even if later ones are set
  // up: with 0 and 1 active, 2 disabled and 3 active, the count is 2.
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
    // Target 0 has a write mask state with a number of its own; those of targets 1 to 3 are
    // consecutive, hence the offset i - 1.
    const DWORD mask = i == 0 ? rs[D3DRS_COLORWRITEENABLE] : rs[D3DRS_COLORWRITEENABLE1 + i - 1];
    dc.plainWrite[i] = !rs[D3DRS_ALPHABLENDENABLE] && !rs[D3DRS_SRGBWRITEENABLE] && (mask & 0xF) == 0xF;
  }
  // slotMask names the interpolated slots the pixel stage may read. Model 3 goes by declared
  // semantics, model 2 by its declared v0, v1 and t#, model 1 gets both colours and all eight
  // sets, and fixed function gets one set per active stage: three stages give (1 << 3) - 1 = 7.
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
    // 2 is fog from the depth of the pixel, 1 is fog from the vertex stage; the table mode wins
    // when both are set. Only the second kind needs an interpolated factor, hence the extra slot
    // at the end.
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
    // -1 marks a register with no slot behind it, which the loops below skip instead of using it
    // as an index.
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
    // The program's read masks are translated from registers to slots, and or-ed because two
    // registers may share one. A program that reads only t0.xy leaves 0x3 for the slot of set 0.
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
    // Turns a stage argument into an ffArg code or refuses it. ffArg may be partly filled when a
    // later condition of the chain fails, so it has a meaning only together with ffSimple.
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
    // DISABLE is accepted for alpha alone, where the current alpha passes through. For the colour
    // operation it would have ended the stage list, which the stageCount 0 branch covers.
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
    if (dc.ffSimple) {
      // Its triangles are shaded in batches (stage_batch.cpp), with SimplePixel's choices made here.
      dc.wide = dc.ffWide = true;
      const bool noTexture = !dc.samplers[0].texture;
      if (dc.stageCount == 1) {
        dc.ffSamples = StageReadsTexture(ts) && !noTexture;
        // Decided once per draw: where the operation falls back to the current value for lack of a
        // texture, that value is the diffuse colour in the first stage, so the masks below then
        // ask for diffuse components.
        dc.ffColorCurrent = noTexture && TakesMissingTexture(dc.ffColorOp, ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], 0);
        dc.ffAlphaCurrent = dc.ffAlphaOp == D3DTOP_DISABLE ||
                            (noTexture && TakesMissingTexture(dc.ffAlphaOp, ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2], 0));
        const DWORD flags = dc.texFlags[0];
        const int count = int(flags & 0xFF);
        // The count says how many coordinates the transform yields, and the last of them is the
        // divisor: a count of 3 gives component 2.
        if ((flags & D3DTTFF_PROJECTED) && !dc.pretransformed && count >= 2 && count <= 4) dc.ffProjectFrom = count - 1;
      }
      // The batch interpolates only the components the stage reads: the colours per argument
      // (red, green and blue for the colour operation, alpha for the alpha one), u and v of a
      // 2-D texture read without projection.
      if (dc.stageCount == 0) {
        dc.wideComps[kSlotColor0] = 0xF;
      } else {
        auto reads = [&](int arg, uint8_t comps) {
          if (arg == kFfDiffuse) dc.wideComps[kSlotColor0] |= comps;
          if (arg == kFfSpecular) dc.wideComps[kSlotColor1] |= comps;
        };
        // SELECTARG1 and SELECTARG2 each leave one argument unread, so its colour need not be
        // interpolated; MODULATE reads both.
        auto operands = [&](DWORD op, int a1, int a2, uint8_t comps) {
          if (op != D3DTOP_SELECTARG2) reads(a1, comps);
          if (op != D3DTOP_SELECTARG1) reads(a2, comps);
        };
        if (dc.ffColorCurrent) dc.wideComps[kSlotColor0] |= 0x7;
        else operands(dc.ffColorOp, dc.ffArg[0], dc.ffArg[1], 0x7);
        if (dc.ffAlphaCurrent) dc.wideComps[kSlotColor0] |= 0x8;
        else operands(dc.ffAlphaOp, dc.ffArg[2], dc.ffArg[3], 0x8);
      }
      if (rs[D3DRS_SPECULARENABLE]) dc.wideComps[kSlotColor1] |= 0x7;
      if (dc.ffSamples) {
        const TextureView* t = dc.samplers[0].texture;
        dc.wideComps[kSlotTex0] = dc.ffProjectFrom < 0 && !t->volume && t->faces != 6 ? 0x3 : 0xF;
      }
      dc.wideComps[kSlotFog] = dc.ffComps[kSlotFog];
    }
  }
  {
    const DWORD f = dc.rt[0].format;
    DWORD sb = rs[D3DRS_SRCBLEND], db = rs[D3DRS_DESTBLEND];
    // BOTHSRCALPHA sets both factors and overrides the destination state, so it is rewritten
    // before the comparison. Only the local copies change.
    if (sb == D3DBLEND_BOTHSRCALPHA) sb = D3DBLEND_SRCALPHA, db = D3DBLEND_INVSRCALPHA;
    dc.blendSrcAlpha = rs[D3DRS_ALPHABLENDENABLE] && !rs[D3DRS_SRGBWRITEENABLE] && !rs[D3DRS_SEPARATEALPHABLENDENABLE] &&
                       (rs[D3DRS_COLORWRITEENABLE] & 0xF) == 0xF && rs[D3DRS_BLENDOP] == D3DBLENDOP_ADD &&
                       sb == D3DBLEND_SRCALPHA && db == D3DBLEND_INVSRCALPHA &&
                       (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8);
    if (dc.ffWide) {
      // What FinishQuad would do after the stage comes down to the alpha test and WriteColor's
      // 8-bit path (no fog; depth and stencil tested first, or not at all).
      const bool depthAfter =
          dc.ds.bits && (rs[D3DRS_ZENABLE] != D3DZB_FALSE || (dc.stencilBits > 0 && rs[D3DRS_STENCILENABLE]));
      dc.ffDirectWrite = !dc.fog && (dc.earlyDepth || !depthAfter) &&
                         (dc.blendSrcAlpha || (dc.plainWrite[0] && (f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8)));
    }
  }
  dc.pointSize = AsFloat(rs[D3DRS_POINTSIZE]);
  // The negated comparison also catches NaN: sizes of 0.25 or NaN become 1, and 300 becomes 256.
  if (!(dc.pointSize >= 1.0f)) dc.pointSize = 1.0f;
  if (dc.pointSize > 256.0f) dc.pointSize = 256.0f;
  return S_OK;
}

// Only the upper 3x3 of m takes part, since a translation moves points without turning directions.
// The result does not keep lengths, so a unit normal may need normalising again.
void NormalTransform(const float m[4][4], float out[3][3]) {
  const float a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
              h = m[2][1], i = m[2][2];
  // Inverse-transpose equals the cofactor matrix over the determinant.
  out[0][0] = e * i - f * h, out[0][1] = -(d * i - f * g), out[0][2] = d * h - e * g;
  out[1][0] = -(b * i - c * h), out[1][1] = a * i - c * g, out[1][2] = -(a * h - b * g);
  out[2][0] = b * f - c * e, out[2][1] = -(a * f - c * d), out[2][2] = a * e - b * d;
  // Expansion along the first row, from the cofactors just computed. For a scale of 2, 1, 1 the
  // diagonal holds 1, 2, 2 and det is 2, so the result is 0.5, 1, 1, which keeps normals
  // perpendicular to the scaled surface.
  const float det = a * out[0][0] + b * out[0][1] + c * out[0][2];
  // A singular matrix keeps the cofactors: what the inverse-transpose tends to, up to its scale
  // (a matrix that flattens geometry onto a plane gives that plane's normal).
  if (!(std::fabs(det) >= 1e-30f) || !std::isfinite(det)) return;
  const float inv = 1.0f / det;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r][k] *= inv;
}

}  // namespace d3d9::ref
