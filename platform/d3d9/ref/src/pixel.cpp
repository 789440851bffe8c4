// Pixel work: shades one 2x2 quad through a pixel shader (the four-lane interpreter) or the
// fixed-function texture stages, then hands it to merging (FinishQuad). Reads textures through
// the samplers; writes no surface itself.

#include "pipeline.h"

namespace d3d9::ref {

namespace {

// Picks the source the argument names and reads one channel of it for one lane. The alpha flag or
// ALPHAREPLICATE forces component 3 whatever the channel, and COMPLEMENT applies last: a
// replicated alpha of 0.25 with COMPLEMENT gives 0.75 in each colour channel.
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
    // A selector outside the named ones reads diffuse, so src is never left unset.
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
    // The premultiplied form takes a1 as already scaled by its alpha, so only a2 is weighted.
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1.0f - alphaTexture);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * alphaCurrent + a2 * (1.0f - alphaCurrent);
    case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
    // The third argument is the weight: a0 of 0.25 takes a quarter of a1 and three quarters of a2.
    case D3DTOP_LERP: return a0 * a1 + (1.0f - a0) * a2;
    default: return a1;
  }
}

// FixedPixel for DrawContext::ffSimple.
void SimplePixel(const DrawContext& dc, const Quad& q, float out[4][kLanes]) {
  const float(*diffuse)[kLanes] = q.attr[kSlotColor0];
  const float(*specular)[kLanes] = q.attr[kSlotColor1];
  // With the colour operation disabled the diffuse colour passes through whole, alpha included;
  // the specular sum at the end still applies.
  if (dc.ffColorOp == D3DTOP_DISABLE) {
    std::memcpy(out, diffuse, sizeof(float) * 4 * kLanes);
  } else {
    // An empty stage reads white, so untextured geometry shows its vertex colour.
    float texel[4][kLanes], broadcast[3][4][kLanes];
    // Indexed by FfSource, so the order must follow that enum: kFfTemp (4) comes before
    // kFfConstant (5), which is why broadcast[2] precedes broadcast[1]. The temp entry is all
    // zeros, as no earlier stage can have written it.
    const float(*sources[6])[kLanes] = {diffuse, texel, broadcast[0], specular, broadcast[2], broadcast[1]};
    for (int c = 0; c < 4; ++c)
      for (int l = 0; l < kLanes; ++l)
        broadcast[0][c][l] = dc.ffTfactor[c], broadcast[1][c][l] = dc.ffConstant[c], broadcast[2][c][l] = 0.0f;
    if (StageReadsTexture(dc.call->textureStageStates[0]) && dc.samplers[0].texture) {
      float coords[4][kLanes];
      // Copied because the quad is const and a projected read overwrites the fourth coordinate.
      std::memcpy(coords, q.attr[kSlotTex0], sizeof coords);
      bool projected = false;
      const DWORD flags = dc.texFlags[0];
      if ((flags & D3DTTFF_PROJECTED) && !dc.pretransformed) {
        // The low byte of the flags is the coordinate count, and the last counted coordinate is
        // the divisor. It is moved to component 3: a count of 3 copies coords[2] there, a count of
        // 4 changes nothing, and other counts leave the read unprojected.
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
    // Each result is saturated here. The default branch is MODULATE, so a draw may set ffSimple
    // only for the two selects and MODULATE; another operation would silently multiply.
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
    // In the first stage the current value is the diffuse colour, so that is what replaces the
    // missing texture. Only the three colour rows are copied; alpha is decided on its own below.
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
  // Specular is added after the stage and to colour only, then clamped: 0.75 + 0.5 ends as 1, and
  // alpha stays as it was.
  if (dc.rs[D3DRS_SPECULARENABLE])
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < kLanes; ++l) out[c][l] = Sat(out[c][l] + specular[c][l]);
}

// Fixed-function texture stages for four lanes.
void FixedPixel(const DrawContext& dc, const Quad& q, float out[4][kLanes]) {
  const DrawCall& call = *dc.call;
  float tfactor[4];
  ColorToFloat4(dc.rs[D3DRS_TEXTUREFACTOR], tfactor);
  // Coordinates come only from the quad, never from a stage's result, so every texture is sampled
  // for all four lanes first and the stages then run lane by lane. Entries of stages that do not
  // read a texture stay uninitialised; the second loop must test StageReadsTexture again before
  // using them.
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
    // Stage 0 sees the diffuse colour as its current value, and with no enabled stage that colour
    // is the result.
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
      // Replacing the operation keeps a missing texture out of the DOTPRODUCT3 and modulate-add
      // branches below, so control reaches the copy of current, and alpha still follows its own
      // operation.
      if (colorFromCurrent) cop = D3DTOP_SELECTARG1;
      auto arg = [&](DWORD a, int ch, bool alpha) {
        return StageArg(a, current, diffuse, specular, tex, tfactor, temp, constant, ch, alpha);
      };
      // Taken before the stage writes anything, so BLENDCURRENTALPHA weighs by the alpha the
      // previous stage left.
      const float alphaD = diffuse[3], alphaT = tex[3], alphaF = tfactor[3], alphaC = current[3];
      if (cop == D3DTOP_DOTPRODUCT3) {
        // Arguments in [0, 1] stand for [-1, 1]; the factor 4 restores the two halvings. Two
        // vectors of (1, 0.5, 0.5) sum to 0.25, which becomes 1.
        float d = 0.0f;
        for (int c = 0; c < 3; ++c)
          d += (arg(ts[D3DTSS_COLORARG1], c, false) - 0.5f) * (arg(ts[D3DTSS_COLORARG2], c, false) - 0.5f);
        d = Sat(4.0f * d);
        // The dot product fills alpha too, so the stage's alpha operation is skipped further down.
        result[0] = result[1] = result[2] = result[3] = d;
      } else if (cop == D3DTOP_MODULATEALPHA_ADDCOLOR || cop == D3DTOP_MODULATECOLOR_ADDALPHA ||
                 cop == D3DTOP_MODULATEINVALPHA_ADDCOLOR || cop == D3DTOP_MODULATEINVCOLOR_ADDALPHA) {
        for (int c = 0; c < 3; ++c) {
          const float a1 = arg(ts[D3DTSS_COLORARG1], c, false), a2 = arg(ts[D3DTSS_COLORARG2], c, false);
          // The same first argument read as alpha, with its complement if it has one. For
          // MODULATEALPHA_ADDCOLOR, a1 = 0.2, a1a = 0.5 and a2 = 0.6 give 0.2 + 0.5 * 0.6 = 0.5.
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
      // Clamping between stages matters to the next one: MODULATE2X of 0.8 and 0.9 is 1.44, but is
      // handed on as 1.
      for (int c = 0; c < 4; ++c) result[c] = Sat(result[c]);
      // A stage that writes temp leaves current untouched, so if the last stage does so, the
      // output is what an earlier stage left in current.
      if (ts[D3DTSS_RESULTARG] == D3DTA_TEMP) std::memcpy(temp, result, 16);
      else std::memcpy(current, result, 16);
    }
    if (dc.rs[D3DRS_SPECULARENABLE])
      for (int c = 0; c < 3; ++c) current[c] = Sat(current[c] + specular[c]);
    for (int c = 0; c < 4; ++c) out[c][l] = current[c];
  }
}

}  // namespace

// Runs the early depth test if the draw allows it, shades the lanes by shader or texture stages,
// and passes colour, surviving lanes and any shader depth to FinishQuad. The quad is not const
// because the early test narrows its coverage.
void ShadeQuad(const DrawContext& dc, Quad& q) {
  const bool earlyDepth = dc.earlyDepth;
  if (earlyDepth) {
    q.coverage = DepthStencil(dc, q, q.coverage, nullptr);
    if (!q.coverage) return;
  }
  // Left uninitialised: a shader fills the first rtCount targets, the fixed-function path only
  // target 0.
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
    // The context keeps pointers into this draw's constants and samplers, so it must be set up
    // again for each new serial. A fresh thread starts at 0, so a draw's serial must not be 0 or
    // the setup would be skipped.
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
    // Cleared for each quad, so an output the program does not write reads zero rather than the
    // previous quad's colour.
    for (UINT t = 0; t < dc.rtCount; ++t) ctx.output[t] = Reg{};
    if (dc.ps->writesDepth) ctx.depth = Reg{};
    const auto& prog = dc.ps->program;
    if (prog.major >= 3) {
      for (int r = 0; r < 10; ++r) {
        if (!(dc.ps->inputDeclared & (1u << r))) continue;
        const int slot = SlotOfSemantic(dc.ps->inputs[r].usage, dc.ps->inputs[r].index);
        // An input whose semantic has no varying slot keeps the zeros set at the start of the
        // draw.
        if (slot < 0) continue;
        std::memcpy(ctx.input[r].c, q.attr[slot], sizeof(Reg));
      }
      for (int l = 0; l < kLanes; ++l) {
        // Lane bit 0 steps x and bit 1 steps y: for a quad at (10, 20), lane 3 is pixel (11, 21).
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
    // One bit per lane: coverage 1111 with killed 0100 leaves 1011, so lane 2 is not written.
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
  // A null depth tells FinishQuad that the shader produced none of its own.
  FinishQuad(dc, q, color, alive, depthWritten ? depthOut : nullptr);
}

}  // namespace d3d9::ref
