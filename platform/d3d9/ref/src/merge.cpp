// Merging: what follows shading for a quad: fog, the alpha test, the depth and stencil tests and
// their writes (depth in the buffer's own precision), blending, the colour write masks and the
// writes into the render targets. With clear.cpp, the only code that writes targets and depth
// buffers.

#include "pipeline.h"

namespace d3d9::ref {

// Maps a depth to the integer code the buffer stores, so the depth test compares integers in the
// buffer's own precision. Input is clamped to [0, 1] first. With 16 bits, 0.5 becomes 32767.5 and
// std::lround takes it away from zero to 32768.
uint64_t QuantizeDepth(D3DFORMAT f, float z) {
  z = Sat(z);
  switch (f) {
    // Rounded exactly as the runtime's clears round, so a clear and a draw at one depth agree.
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return uint64_t(std::lround(z * 65535.0f));
    case D3DFMT_D15S1: return uint64_t(std::lround(z * 32767.0f));
    case D3DFMT_D32:
    // The product is formed in double because a float cannot hold 4294967295: it would round up to
    // 2^32, and a depth of 1.0 would then become 0 when cut to 32 bits.
    case D3DFMT_D32_LOCKABLE: return uint64_t(std::llround(double(z) * 4294967295.0));
    // The float's own bit pattern is the code. For the non-negative values left after clamping,
    // bit patterns order as the floats do, so the integer compare still works.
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

// Packs a depth code, as QuantizeDepth returns it, together with the stencil into the cell at p.
// It writes the whole cell, two bytes for the 16-bit formats and four for the rest, so a caller
// changing only one of the two must pass the old value of the other.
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
      // Depth takes the upper 15 bits and stencil bit 0: depth 32767 with stencil 1 gives 0xFFFF.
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

namespace {

// Computes the new stencil value before the write mask is applied. max is 2^bits - 1 and serves
// both as the saturation limit and as the wrap mask: with 8 bits, INCR takes 255 to 0 and DECR
// takes 0 to 255. KEEP and unknown operations return the value unchanged.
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

// Fills one factor per channel for either side of the blend. The BOTH modes yield only their
// source factor here; WriteColor picks the matching destination factor itself. Unknown modes act
// as ONE.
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
      // Colour channels are limited by the room left in the destination alpha: source alpha 0.75
      // over destination alpha 0.5 gives 0.5. The alpha channel's factor is 1.
      case D3DBLEND_SRCALPHASAT: v = c == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]); break;
      case D3DBLEND_BLENDFACTOR: v = factor[c]; break;
      case D3DBLEND_INVBLENDFACTOR: v = 1.0f - factor[c]; break;
      default: v = 1.0f; break;
    }
    out[c] = v;
  }
}

// MIN and MAX compare the raw colours and ignore both factors; an unknown operation adds.
float BlendOp(DWORD op, float s, float sf, float d, float df) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * sf - d * df;
    case D3DBLENDOP_REVSUBTRACT: return d * df - s * sf;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * sf + d * df;
  }
}

// Formats listed here keep values outside [0, 1] in WriteColor; for others the source is clamped
// before blending.
bool IsFloatFormat(D3DFORMAT f) {
  return f == D3DFMT_R16F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_R32F ||
         f == D3DFMT_G32R32F || f == D3DFMT_A32B32G32R32F;
}

// Writes one pixel of one target. Two shortcuts come first, for a plain R32F store and for common
// 32-bit colour cases on target 0; the rest goes through the general path, which honours the write
// mask, sRGB encoding and the full blend state.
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
    // Alpha is blended with the same factors as colour: source alpha 0.25 over destination alpha 1
    // gives 0.25 * 0.25 + 1 * 0.75 = 0.8125.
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
  // Target 0 has its own state, while targets 1 to 3 use consecutive ones, so target 2 reads
  // D3DRS_COLORWRITEENABLE1 + 1.
  const DWORD writeMask = target == 0 ? rs[D3DRS_COLORWRITEENABLE] : rs[D3DRS_COLORWRITEENABLE1 + target - 1];
  if ((writeMask & 0xF) == 0) return;
  BYTE* p = static_cast<BYTE*>(rt.bits) + size_t(y) * rt.pitch + size_t(x) * dc.rtBpp[target];
  float src[4];
  const bool isFloat = IsFloatFormat(rt.format);
  for (int c = 0; c < 4; ++c) src[c] = isFloat ? color[c] : Sat(color[c]);
  // Encoding comes ahead of the blend, so the blend works on encoded source colour. Alpha is not
  // converted.
  if (rs[D3DRS_SRGBWRITEENABLE])
    for (int c = 0; c < 3; ++c) src[c] = LinearToSrgb(src[c]);
  float out[4] = {src[0], src[1], src[2], src[3]};
  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  // The destination is read only when blending or a partial mask needs it; otherwise the pixel is
  // simply overwritten.
  if (blend || (writeMask & 0xF) != 0xF) {
    float dst[4];
    DecodeColor(rt.format, p, dst);
    if (blend) {
      float factor[4], sf[4], df[4];
      ColorToFloat4(rs[D3DRS_BLENDFACTOR], factor);
      DWORD srcBlend = rs[D3DRS_SRCBLEND], dstBlend = rs[D3DRS_DESTBLEND];
      // The BOTH modes, set as the source blend, decide both factors, so the destination blend
      // state is overridden.
      if (srcBlend == D3DBLEND_BOTHSRCALPHA) dstBlend = D3DBLEND_INVSRCALPHA;
      if (srcBlend == D3DBLEND_BOTHINVSRCALPHA) dstBlend = D3DBLEND_SRCALPHA;
      BlendFactor(srcBlend, src, dst, factor, sf);
      BlendFactor(dstBlend, src, dst, factor, df);
      DWORD aop = rs[D3DRS_BLENDOP];
      // Unless separate alpha blending is on, alpha uses the alpha component of the colour factors
      // and the colour operation.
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
    // EncodeColor writes all channels, so masked-off ones are put back from the destination first.
    // Bit c guards channel c: mask 0x7 writes red, green and blue and keeps the old alpha.
    for (int c = 0; c < 4; ++c)
      if (!(writeMask & (1u << c))) out[c] = dst[c];
  }
  EncodeColor(rt.format, out, p);
}

}  // namespace

// Depth and stencil tests and their writes for the lanes in `alive`; returns the lanes that pass.
unsigned DepthStencil(const DrawContext& dc, const QuadHead& q, unsigned alive, const float* depthOut) {
  const DWORD* rs = dc.rs;
  const bool hasDepth = dc.ds.bits != nullptr;
  const bool zEnable = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  const bool stencil = hasDepth && dc.stencilBits > 0 && rs[D3DRS_STENCILENABLE];
  if (!zEnable && !stencil) return alive;
  // Depth is written only while the depth test is enabled, whatever ZWRITEENABLE says.
  const bool zWrite = zEnable && rs[D3DRS_ZWRITEENABLE];
  // The two named compare functions are passed as template arguments, so each gets its own
  // instantiation; the others share the one for 0.
  if (dc.depthOnlyD16) {
    const float* z = depthOut ? depthOut : q.z;
    switch (rs[D3DRS_ZFUNC]) {
      case D3DCMP_LESSEQUAL: return DepthD16<D3DCMP_LESSEQUAL>(dc, q, alive, z, zWrite);
      case D3DCMP_LESS: return DepthD16<D3DCMP_LESS>(dc, q, alive, z, zWrite);
      default: return DepthD16<0>(dc, q, alive, z, zWrite);
    }
  }
  // The CCW states apply only in two-sided mode and to quads whose face is negative; otherwise the
  // plain states serve both facings.
  const bool ccw = stencil && rs[D3DRS_TWOSIDEDSTENCILMODE] && q.face < 0.0f;
  // All ones in the stencil's width: 8 bits give 255, 1 bit gives 1.
  const DWORD smax = (1u << dc.stencilBits) - 1;
  for (int l = 0; l < kLanes; ++l) {
    if (!(alive & (1u << l))) continue;
    const int x = q.x + (l & 1), y = q.y + (l >> 1);
    DepthCell cell = ReadDepth(dc.ds, dc.dsBpp, x, y);
    // A depth output by the shader replaces the interpolated one.
    const float z = depthOut ? depthOut[l] : q.z[l];
    const uint64_t zq = QuantizeDepth(dc.ds.format, z);
    bool pass = true;
    DWORD newStencil = cell.stencil;
    if (stencil) {
      const DWORD ref = rs[D3DRS_STENCILREF] & smax, mask = rs[D3DRS_STENCILMASK];
      const DWORD func = ccw ? rs[D3DRS_CCW_STENCILFUNC] : rs[D3DRS_STENCILFUNC];
      // The reference is the left operand, so LESS passes when the masked reference is below the
      // masked stored value.
      const bool spass = CompareFunc(func, uint64_t(ref & mask), uint64_t(cell.stencil & mask));
      bool zpass = true;
      // Depth is compared only after the stencil test passes. With the depth test off, zpass stays
      // true and the stencil pass operation is chosen.
      if (spass && zEnable) zpass = CompareFunc(rs[D3DRS_ZFUNC], zq, cell.depth);
      DWORD op;
      if (!spass) op = ccw ? rs[D3DRS_CCW_STENCILFAIL] : rs[D3DRS_STENCILFAIL];
      else if (!zpass) op = ccw ? rs[D3DRS_CCW_STENCILZFAIL] : rs[D3DRS_STENCILZFAIL];
      else op = ccw ? rs[D3DRS_CCW_STENCILPASS] : rs[D3DRS_STENCILPASS];
      const DWORD result = StencilOp(op, cell.stencil, ref, smax);
      const DWORD wm = rs[D3DRS_STENCILWRITEMASK] & smax;
      // Bits outside the write mask keep their old value: stored 0x5A, result 0xFF and mask 0x0F
      // give 0x5F.
      newStencil = (cell.stencil & ~wm) | (result & wm);
      pass = spass && zpass;
    } else {
      // Without stencil the depth test must be enabled here, since the early return above took the
      // case where both are off.
      pass = CompareFunc(rs[D3DRS_ZFUNC], zq, cell.depth);
    }
    const bool writeZ = pass && zWrite;
    // A failed lane can still change the stencil, so the write does not depend on pass alone. In
    // that case the old depth goes back in beside the new stencil.
    if (writeZ || newStencil != cell.stencil) WriteDepth(dc.ds, cell.p, writeZ ? zq : cell.depth, newStencil);
    if (!pass) alive &= ~(1u << l);
  }
  return alive;
}

// What follows shading: fog, alpha test, depth (when it did not run first) and the writes.
void FinishQuad(const DrawContext& dc, const Quad& q, float (*color)[4][kLanes], unsigned alive,
                const float* depthOut) {
  const DWORD* rs = dc.rs;
  if (!alive) return;

  // Fog changes the colour of target 0 only and leaves alpha alone. Factor 1 keeps the shaded
  // colour and 0 gives pure fog: colour 1, fog 0.5 and factor 0.25 give 0.5 + 0.5 * 0.25 = 0.625.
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
      // Adding 0.5 before truncation rounds to nearest: alpha 0.5 becomes 128, which passes
      // GREATEREQUAL against a reference of 128.
      const uint64_t a = uint64_t(Sat(color[0][3][l]) * 255.0f + 0.5f);
      if (!CompareFunc(func, a, ref)) alive &= ~(1u << l);
    }
    if (!alive) return;
  }

  // Running this after the alpha test keeps rejected lanes from touching depth or stencil. When
  // the test ran early it must not run again, or an incrementing stencil operation would count
  // twice.
  if (!dc.earlyDepth) {
    alive = DepthStencil(dc, q, alive, depthOut);
    if (!alive) return;
  }
  for (int l = 0; l < kLanes; ++l) {
    if (!(alive & (1u << l))) continue;
    const int x = q.x + (l & 1), y = q.y + (l >> 1);
    for (UINT t = 0; t < dc.rtCount; ++t) {
      // Without a pixel shader only target 0 is written.
      if (!dc.ps && t > 0) break;
      const float c[4] = {color[t][0][l], color[t][1][l], color[t][2][l], color[t][3][l]};
      WriteColor(dc, t, x, y, c);
    }
  }
}

}  // namespace d3d9::ref
