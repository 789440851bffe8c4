// DXT1-5 blocks: the one reader of their layout, for the reference device's sampler and for
// D3DX's conversions. A block holds 4 x 4 texels, texel i = 4 * y + x, in 8 bytes (DXT1) or 16
// (DXT2-5: 8 bytes of alpha, then a colour block as in DXT1). What a texel is made of (which
// endpoint, which blend of them, which alpha) is decided here; the arithmetic of the blends is
// the caller's, since the sampler works in floats and D3DX in 8-bit integers that truncate.
// Plain data and inline functions, no state.
#pragma once

#include <cstdint>
#include <cstring>

#include "d3d9.h"

namespace d3d9::ref {

enum class DxtAlpha : BYTE {
  kNone,          // DXT1: opaque, or transparent black in three-colour mode
  kExplicit,      // DXT2/3: 4 bits per texel
  kInterpolated,  // DXT4/5: two 8-bit endpoints and a 3-bit index per texel
};

struct DxtBlock {
  WORD color0 = 0, color1 = 0;  // R5G6B5 endpoints
  DWORD colorIndices = 0;       // 2 bits per texel, texel i at bit 2i
  // DXT1 with color0 <= color1: index 2 is the midpoint, index 3 transparent black. Otherwise
  // (and always in DXT2-5) indices 2 and 3 are the blends 2:1 and 1:2.
  bool threeColors = false;
  DxtAlpha alpha = DxtAlpha::kNone;
  BYTE alpha0 = 0, alpha1 = 0;  // kInterpolated: the endpoints
  // kExplicit: 4 bits per texel, texel i at bit 4i; kInterpolated: 3 bits, texel i at bit 3i.
  uint64_t alphaBits = 0;

  UINT ColorIndex(UINT texel) const { return (colorIndices >> (2 * texel)) & 3; }
  UINT ExplicitAlpha(UINT texel) const { return UINT(alphaBits >> (4 * texel)) & 15; }
  UINT AlphaIndex(UINT texel) const { return UINT(alphaBits >> (3 * texel)) & 7; }
  // kInterpolated with alpha0 <= alpha1: indices 2 to 5 blend the endpoints in fifths, 6 is 0
  // and 7 is fully opaque; otherwise indices 2 to 7 blend them in sevenths.
  bool SixAlphas() const { return alpha0 <= alpha1; }
};

inline bool IsDxtFormat(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

inline UINT DxtBlockBytes(D3DFORMAT format) { return format == D3DFMT_DXT1 ? 8 : 16; }

// The block at `bytes` (DxtBlockBytes(format) of them, little-endian) of a DXT format.
inline DxtBlock ReadDxtBlock(D3DFORMAT format, const BYTE* bytes) {
  DxtBlock b;
  const BYTE* color = bytes;
  if (format != D3DFMT_DXT1) {
    color = bytes + 8;
    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
      b.alpha = DxtAlpha::kExplicit;
      std::memcpy(&b.alphaBits, bytes, 8);
    } else {
      b.alpha = DxtAlpha::kInterpolated;
      b.alpha0 = bytes[0];
      b.alpha1 = bytes[1];
      std::memcpy(&b.alphaBits, bytes + 2, 6);
    }
  }
  b.color0 = WORD(color[0] | (color[1] << 8));
  b.color1 = WORD(color[2] | (color[3] << 8));
  std::memcpy(&b.colorIndices, color + 4, 4);
  b.threeColors = format == D3DFMT_DXT1 && b.color0 <= b.color1;
  return b;
}

// The palette of a block in the caller's arithmetic `A`:
//   A::Color A::Endpoint(WORD r5g6b5);
//   A::Color A::Blend(const A::Color& c0, const A::Color& c1, int w0, int w1, int divisor);
//   A::Alpha A::Alpha4(UINT fourBits);   A::Alpha A::Alpha8(UINT byte);
//   A::Alpha A::BlendAlpha(A::Alpha a0, A::Alpha a1, int w0, int w1, int divisor);
//   A::Alpha A::Transparent();           A::Alpha A::Opaque();
// Blend is (c0 * w0 + c1 * w1) / divisor per channel in the caller's arithmetic; weights of 1
// and 0 over 1 must give the endpoint itself, and 0 and 0 over 1 black.

// Colour palette entry `index` (0 to 3) as (c0 * w0 + c1 * w1) / divisor.
struct DxtWeights {
  int w0, w1, divisor;
};
inline DxtWeights DxtColorWeights(const DxtBlock& b, UINT index) {
  static constexpr DxtWeights kWeights[2][4] = {
      {{1, 0, 1}, {0, 1, 1}, {2, 1, 3}, {1, 2, 3}},   // four colours
      {{1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {0, 0, 1}}};  // three colours and transparent black
  return kWeights[b.threeColors ? 1 : 0][index & 3];
}

// Colour palette entry `index` (0 to 3), from the endpoints c0 = A::Endpoint(b.color0) and
// c1 = A::Endpoint(b.color1). A texel's colour is entry b.ColorIndex(texel).
template <class A>
typename A::Color DxtColor(const DxtBlock& b, UINT index, const typename A::Color& c0,
                           const typename A::Color& c1) {
  const DxtWeights w = DxtColorWeights(b, index);
  return A::Blend(c0, c1, w.w0, w.w1, w.divisor);
}

// The alpha of colour palette entry `index` in a block without alpha data (kNone): DXT1's
// transparent black or opaque.
template <class A>
typename A::Alpha DxtColorAlpha(const DxtBlock& b, UINT index) {
  return b.threeColors && index == 3 ? A::Transparent() : A::Opaque();
}

// Alpha palette entry `index` (0 to 7) of a kInterpolated block, from its endpoints
// a0 = A::Alpha8(b.alpha0) and a1 = A::Alpha8(b.alpha1). A texel's is entry b.AlphaIndex(texel).
template <class A>
typename A::Alpha DxtInterpolatedAlpha(const DxtBlock& b, UINT index, typename A::Alpha a0, typename A::Alpha a1) {
  const int k = int(index);
  if (k == 0) return a0;
  if (k == 1) return a1;
  if (!b.SixAlphas()) return A::BlendAlpha(a0, a1, 8 - k, k - 1, 7);
  if (k == 6) return A::Transparent();
  if (k == 7) return A::Opaque();
  return A::BlendAlpha(a0, a1, 6 - k, k - 1, 5);
}

// The alpha of `texel`, whatever the block's kind.
template <class A>
typename A::Alpha DxtTexelAlpha(const DxtBlock& b, UINT texel) {
  switch (b.alpha) {
    case DxtAlpha::kExplicit: return A::Alpha4(b.ExplicitAlpha(texel));
    case DxtAlpha::kInterpolated:
      return DxtInterpolatedAlpha<A>(b, b.AlphaIndex(texel), A::Alpha8(b.alpha0), A::Alpha8(b.alpha1));
    default: return DxtColorAlpha<A>(b, b.ColorIndex(texel));
  }
}

}  // namespace d3d9::ref
