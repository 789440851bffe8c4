// Pixel formats: sizes, storage, and texel decode/encode.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "d3d9/ref/draw.h"
#include "d3d9/ref/dxt.h"
#include "internal.h"

namespace d3d9::ref {

namespace {

// Describes the supported Direct3D 9 pixel formats and converts single texels between their stored
// form and four floats in red, green, blue, alpha order. Capability queries search a table, while
// sizes come from a switch on which pitch, surface size and texel addresses are built. DecodeTexel
// and EncodeTexel check the surface and coordinates, find the address and pass it to DecodeColor
// or EncodeColor, which check neither. Block-compressed formats take a separate path and can only
// be decoded. A new format therefore needs an entry in the table, in the size switch and in the
// conversion switches.
enum Use : unsigned { kSample = 1, kRender = 2, kDepth = 4 };

struct FormatInfo {
  D3DFORMAT format;
  UINT bits;
  // Use flags ORed together; the Can and Is queries test one bit each.
  unsigned use;
};

// Block formats give the average per texel: a DXT1 block of 8 bytes covers 16 texels, hence 4
// bits.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 32, kSample | kRender},
    {D3DFMT_X8R8G8B8, 32, kSample | kRender},
    {D3DFMT_R8G8B8, 24, kSample},
    {D3DFMT_R5G6B5, 16, kSample | kRender},
    {D3DFMT_X1R5G5B5, 16, kSample | kRender},
    {D3DFMT_A1R5G5B5, 16, kSample | kRender},
    {D3DFMT_A4R4G4B4, 16, kSample | kRender},
    {D3DFMT_X4R4G4B4, 16, kSample | kRender},
    {D3DFMT_R3G3B2, 8, kSample},
    {D3DFMT_A8R3G3B2, 16, kSample},
    {D3DFMT_A8, 8, kSample | kRender},
    {D3DFMT_L8, 8, kSample},
    {D3DFMT_A8L8, 16, kSample},
    {D3DFMT_A4L4, 8, kSample},
    {D3DFMT_L16, 16, kSample},
    {D3DFMT_A8B8G8R8, 32, kSample | kRender},
    {D3DFMT_X8B8G8R8, 32, kSample | kRender},
    {D3DFMT_A2R10G10B10, 32, kSample | kRender},
    {D3DFMT_A2B10G10R10, 32, kSample | kRender},
    {D3DFMT_G16R16, 32, kSample | kRender},
    {D3DFMT_A16B16G16R16, 64, kSample | kRender},
    {D3DFMT_R16F, 16, kSample | kRender},
    {D3DFMT_G16R16F, 32, kSample | kRender},
    {D3DFMT_A16B16G16R16F, 64, kSample | kRender},
    {D3DFMT_R32F, 32, kSample | kRender},
    {D3DFMT_G32R32F, 64, kSample | kRender},
    {D3DFMT_A32B32G32R32F, 128, kSample | kRender},
    {D3DFMT_DXT1, 4, kSample},
    {D3DFMT_DXT2, 8, kSample},
    {D3DFMT_DXT3, 8, kSample},
    {D3DFMT_DXT4, 8, kSample},
    {D3DFMT_DXT5, 8, kSample},
    {D3DFMT_D16, 16, kDepth},
    {D3DFMT_D16_LOCKABLE, 16, kDepth},
    {D3DFMT_D15S1, 16, kDepth},
    {D3DFMT_D24X8, 32, kDepth},
    {D3DFMT_D24S8, 32, kDepth},
    {D3DFMT_D24X4S4, 32, kDepth},
    {D3DFMT_D24FS8, 32, kDepth},
    {D3DFMT_D32, 32, kDepth},
    {D3DFMT_D32F_LOCKABLE, 32, kDepth},
    {D3DFMT_D32_LOCKABLE, 32, kDepth},
};

// A linear search, so it suits set-up checks rather than per-texel work. The result points into
// the constant table and is null for a format not listed, which the queries turn into false.
const FormatInfo* Find(D3DFORMAT f) {
  for (const FormatInfo& i : kFormats)
    if (i.format == f) return &i;
  return nullptr;
}

// v / (2^bits - 1) for the small channels, looked up (the table holds the same quotients).
struct UnormTable {
  float v[9][256];
  // Row b divides by the largest value of a b-bit channel: v[5][31] is 31/31 = 1. Row 0 stays
  // zero, as its divisor would be zero.
  constexpr UnormTable() : v{} {
    for (int b = 1; b <= 8; ++b)
      for (int i = 0; i < 256; ++i) v[b][i] = float(i) / float((1u << b) - 1);
  }
};
constexpr UnormTable kUnorm{};

inline float Unorm(DWORD v, int bits) {
  // The bounds on bits and v keep the lookup inside the table. Wider channels, such as 10, 16 or
  // 24 bits, are divided directly. The shift limits bits to 31, which is why 32-bit depth is
  // handled apart in DecodeColor.
  return bits >= 1 && bits <= 8 && v < 256 ? kUnorm.v[bits][v] : float(v) / float((1u << bits) - 1);
}

// Clamps to 0..1 and rounds to the nearest step: 0.5 in 8 bits gives 127.5 + 0.5, stored as 128.
inline DWORD ToUnorm(float f, int bits) {
  if (!(f > 0.0f)) return 0;  // NaN too
  // Catches infinity as well, which must not reach the conversion to DWORD.
  if (f >= 1.0f) return (1u << bits) - 1;
  return DWORD(f * float((1u << bits) - 1) + 0.5f);
}

// Reads up to 4 bytes from an address of any alignment. The bytes fill the low end of v on a
// little-endian machine, and the zero start keeps the upper ones clear.
DWORD Read(const BYTE* p, int bytes) {
  DWORD v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

// The sampler's arithmetic for DXT blocks: channels as floats, blends in float.
struct FloatDxt {
  struct Color {
    float v[3];
  };
  using Alpha = float;
  // Splits a 5-6-5 colour: 0xF800 gives red 1, green 0 and blue 0.
  static Color Endpoint(WORD c) { return {{Unorm((c >> 11) & 31, 5), Unorm((c >> 5) & 63, 6), Unorm(c & 31, 5)}}; }
  // A weighted mean: weights 2 and 1 with divisor 3 give two thirds of c0 and one third of c1.
  // Nothing is rounded back to 5 or 6 bits.
  static Color Blend(const Color& c0, const Color& c1, int w0, int w1, int divisor) {
    Color out;
    for (int i = 0; i < 3; ++i) out.v[i] = (float(w0) * c0.v[i] + float(w1) * c1.v[i]) / float(divisor);
    return out;
  }
  static Alpha Alpha4(UINT v) { return Unorm(v, 4); }
  static Alpha Alpha8(UINT v) { return Unorm(v, 8); }
  static Alpha BlendAlpha(Alpha a0, Alpha a1, int w0, int w1, int divisor) {
    return (float(w0) * a0 + float(w1) * a1) / float(divisor);
  }
  static Alpha Transparent() { return 0.0f; }
  static Alpha Opaque() { return 1.0f; }
};

}  // namespace

// --- half floats -------------------------------------------------------------------------------

float HalfToFloat(WORD h) {
  // Moves the sign from bit 15 to bit 31.
  const DWORD sign = DWORD(h & 0x8000) << 16;
  const int exp = (h >> 10) & 31;
  const DWORD mant = h & 0x3FF;
  DWORD bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal
      // Subnormal halves have no implicit leading one and count in units of 2^-24, so mantissa 1
      // is 2^-24. As floats these are normal numbers, so ldexp builds them instead of the bit
      // layout below.
      float f = std::ldexp(float(mant), -24);
      return sign ? -f : f;
    }
  } else if (exp == 31) {
    // Infinity has a zero mantissa and NaN a nonzero one; shifting the mantissa keeps the two
    // apart.
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127, and so
    // reads as 1.0.
    bits = sign | (DWORD(exp - 15 + 127) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds to the nearest half, ties to even. Values too large become infinity and values too small
// become zero, both keeping their sign.
WORD FloatToHalf(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  const WORD sign = WORD((bits >> 16) & 0x8000);
  const int exp = int((bits >> 23) & 255);
  DWORD mant = bits & 0x7FFFFF;
  // A NaN keeps one mantissa bit set, as without it the result would read as infinity.
  if (exp == 255) return WORD(sign | 0x7C00 | (mant ? 0x200 : 0));
  int e = exp - 127 + 15;
  if (e >= 31) return WORD(sign | 0x7C00);
  if (e <= 0) {
    // Below 2^-25, half of the smallest subnormal, everything rounds to zero.
    if (e < -10) return sign;
    // The implicit leading one must be made explicit, as a subnormal half has none.
    mant |= 0x800000;
    // For 2^-24, e is -9 and the shift 23, which leaves a mantissa of 1.
    const int shift = 14 - e;
    DWORD h = mant >> shift;
    const DWORD rem = mant & ((1u << shift) - 1);
    const DWORD half = 1u << (shift - 1);
    // Rounding up from 0x3FF gives 0x400, which is exactly the encoding of the smallest normal
    // half.
    if (rem > half || (rem == half && (h & 1))) ++h;
    return WORD(sign | h);
  }
  DWORD h = (DWORD(e) << 10) | (mant >> 13);
  // The 13 bits that do not fit decide the rounding; 0x1000 is exactly half. For 65520, h is
  // 0x7BFF with a remainder of 0x1000, so the odd h goes up to 0x7C00, infinity.
  const DWORD rem = mant & 0x1FFF;
  if (rem > 0x1000 || (rem == 0x1000 && (h & 1))) ++h;  // may carry into the exponent: fine
  return WORD(sign | h);
}

// --- format queries --------------------------------------------------------------------------

bool CanSample(D3DFORMAT f) {
  const FormatInfo* i = Find(f);
  return i && (i->use & kSample);
}
bool CanRenderTo(D3DFORMAT f) {
  const FormatInfo* i = Find(f);
  return i && (i->use & kRender);
}
bool IsDepthStencilFormat(D3DFORMAT f) {
  const FormatInfo* i = Find(f);
  return i && (i->use & kDepth);
}
bool IsBlockCompressed(D3DFORMAT f) { return IsDxtFormat(f); }
// Returns 0 for unknown formats, which callers take as failure. The DXT figures are averages and
// cannot be used for byte addresses: DXT1's 4 / 8 would be 0.
UINT BitsPerPixel(D3DFORMAT f) {
  // A switch, not the table: this runs per texel.
  switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8:
    case D3DFMT_A2R10G10B10: case D3DFMT_A2B10G10R10: case D3DFMT_G16R16: case D3DFMT_G16R16F:
    case D3DFMT_R32F: case D3DFMT_D24X8: case D3DFMT_D24S8: case D3DFMT_D24X4S4: case D3DFMT_D24FS8:
    case D3DFMT_D32: case D3DFMT_D32F_LOCKABLE: case D3DFMT_D32_LOCKABLE:
      return 32;
    case D3DFMT_R8G8B8: return 24;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: case D3DFMT_A8R3G3B2: case D3DFMT_A8L8: case D3DFMT_L16: case D3DFMT_R16F:
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: case D3DFMT_D15S1:
      return 16;
    case D3DFMT_R3G3B2: case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_A4L4: case D3DFMT_DXT2:
    case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
      return 8;
    case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F: return 64;
    case D3DFMT_A32B32G32R32F: return 128;
    case D3DFMT_DXT1: return 4;
    default: return 0;
  }
}

// Bytes from one row to the next, or from one row of blocks to the next for DXT formats; 0 means
// an unknown format or a width outside 1..65536.
UINT SurfacePitch(D3DFORMAT f, UINT width) {
  const UINT bits = BitsPerPixel(f);
  // The limit also keeps width * bits within 32 bits: 65536 * 128 is 2^23.
  if (!bits || !width || width > 65536) return 0;
  // Partial blocks count as whole ones: a DXT1 width of 5 takes 2 blocks, 16 bytes.
  if (IsBlockCompressed(f)) return ((width + 3) / 4) * (f == D3DFMT_DXT1 ? 8 : 16);
  // Rows are padded to 4 bytes: 5 texels of R8G8B8 take 15 bytes and get a pitch of 16.
  return (width * bits / 8 + 3) & ~3u;
}

size_t SurfaceSize(D3DFORMAT f, UINT width, UINT height) {
  const UINT pitch = SurfacePitch(f, width);
  if (!pitch || !height || height > 65536) return 0;
  // A DXT surface 5 texels high has 2 rows of blocks.
  const size_t rows = IsBlockCompressed(f) ? (height + 3) / 4 : height;
  return size_t(pitch) * rows;
}

// Returns zeroed memory that the caller owns and must hand to FreeSurfaceStorage. On failure the
// result is null and *pitch is left as it was; pitch itself may be null.
void* AllocateSurfaceStorage(D3DFORMAT f, UINT width, UINT height, UINT* pitch) {
  const size_t size = SurfaceSize(f, width, height);
  if (!size) return nullptr;
  // 64-byte aligned and 64 bytes of slack so wide loads at row ends stay inside.
  const size_t total = (size + 64 + 63) & ~size_t(63);
  // aligned_alloc wants a size that is a multiple of the alignment, which the rounding gives: 100
  // bytes become 192.
  void* p = std::aligned_alloc(64, total);
  if (!p) return nullptr;
  std::memset(p, 0, total);
  if (pitch) *pitch = SurfacePitch(f, width);
  return p;
}

// Memory from aligned_alloc is released with free, which accepts null.
void FreeSurfaceStorage(void* storage) { std::free(storage); }

// D3DCOLOR holds alpha in the top byte, then red, green and blue: 0x80FF0000 gives 1, 0, 0 and
// 128/255.
void ColorToFloat4(D3DCOLOR c, float rgba[4]) {
  rgba[0] = Unorm((c >> 16) & 255, 8);
  rgba[1] = Unorm((c >> 8) & 255, 8);
  rgba[2] = Unorm(c & 255, 8);
  rgba[3] = Unorm(c >> 24, 8);
}

// --- decode / encode -------------------------------------------------------------------------

void DecodeColor(D3DFORMAT f, const void* texel, float c[4]) {
  const BYTE* p = static_cast<const BYTE*>(texel);
  // Starts from opaque black, so a case below writes only the channels that differ from it.
  // Formats without green or blue that should read as one must set them explicitly.
  c[0] = c[1] = c[2] = 0.0f;
  c[3] = 1.0f;
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      const DWORD v = Read(p, 4);
      ColorToFloat4(v, c);
      // The top byte of an X format is undefined filler and must not show up as alpha.
      if (f == D3DFMT_X8R8G8B8) c[3] = 1.0f;
      break;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      const DWORD v = Read(p, 4);
      c[0] = Unorm(v & 255, 8);
      c[1] = Unorm((v >> 8) & 255, 8);
      c[2] = Unorm((v >> 16) & 255, 8);
      c[3] = f == D3DFMT_A8B8G8R8 ? Unorm(v >> 24, 8) : 1.0f;
      break;
    }
    // Stored as blue, green, red in memory. Three bytes are read one by one, as a 4-byte read
    // would run past the texel.
    case D3DFMT_R8G8B8:
      c[2] = Unorm(p[0], 8);
      c[1] = Unorm(p[1], 8);
      c[0] = Unorm(p[2], 8);
      break;
    case D3DFMT_R5G6B5: {
      const DWORD v = Read(p, 2);
      c[0] = Unorm((v >> 11) & 31, 5);
      c[1] = Unorm((v >> 5) & 63, 6);
      c[2] = Unorm(v & 31, 5);
      break;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const DWORD v = Read(p, 2);
      c[0] = Unorm((v >> 10) & 31, 5);
      c[1] = Unorm((v >> 5) & 31, 5);
      c[2] = Unorm(v & 31, 5);
      c[3] = f == D3DFMT_A1R5G5B5 ? float(v >> 15) : 1.0f;
      break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const DWORD v = Read(p, 2);
      c[0] = Unorm((v >> 8) & 15, 4);
      c[1] = Unorm((v >> 4) & 15, 4);
      c[2] = Unorm(v & 15, 4);
      c[3] = f == D3DFMT_A4R4G4B4 ? Unorm(v >> 12, 4) : 1.0f;
      break;
    }
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2: {
      // Both formats keep the colour in the low byte; only the 16-bit one has a second byte, for
      // alpha.
      const DWORD v = Read(p, f == D3DFMT_R3G3B2 ? 1 : 2);
      c[0] = Unorm((v >> 5) & 7, 3);
      c[1] = Unorm((v >> 2) & 7, 3);
      c[2] = Unorm(v & 3, 2);
      c[3] = f == D3DFMT_A8R3G3B2 ? Unorm(v >> 8, 8) : 1.0f;
      break;
    }
    // Colour stays black for an alpha-only texture.
    case D3DFMT_A8: c[3] = Unorm(p[0], 8); break;
    case D3DFMT_L8: c[0] = c[1] = c[2] = Unorm(p[0], 8); break;
    case D3DFMT_A8L8:
      c[0] = c[1] = c[2] = Unorm(p[0], 8);
      c[3] = Unorm(p[1], 8);
      break;
    case D3DFMT_A4L4:
      c[0] = c[1] = c[2] = Unorm(p[0] & 15, 4);
      c[3] = Unorm(p[0] >> 4, 4);
      break;
    case D3DFMT_L16: c[0] = c[1] = c[2] = Unorm(Read(p, 2), 16); break;
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
      const DWORD v = Read(p, 4);
      // The two formats differ only in which end holds red, so both outer channels are extracted
      // once and assigned by format.
      const float hi = Unorm((v >> 20) & 1023, 10), lo = Unorm(v & 1023, 10);
      c[0] = f == D3DFMT_A2R10G10B10 ? hi : lo;
      c[1] = Unorm((v >> 10) & 1023, 10);
      c[2] = f == D3DFMT_A2R10G10B10 ? lo : hi;
      // Two bits give four alpha levels: 0, 1/3, 2/3 and 1.
      c[3] = Unorm(v >> 30, 2);
      break;
    }
    case D3DFMT_G16R16: {
      const DWORD v = Read(p, 4);
      c[0] = Unorm(v & 0xFFFF, 16);
      c[1] = Unorm(v >> 16, 16);
      // Channels that the two- and one-channel formats lack read as one here, unlike the zero left
      // for alpha-only and depth formats.
      c[2] = 1.0f;
      break;
    }
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < 4; ++i) c[i] = Unorm(Read(p + 2 * i, 2), 16);
      break;
    case D3DFMT_R16F:
      c[0] = HalfToFloat(WORD(Read(p, 2)));
      c[1] = c[2] = 1.0f;
      break;
    case D3DFMT_G16R16F:
      c[0] = HalfToFloat(WORD(Read(p, 2)));
      c[1] = HalfToFloat(WORD(Read(p + 2, 2)));
      c[2] = 1.0f;
      break;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) c[i] = HalfToFloat(WORD(Read(p + 2 * i, 2)));
      break;
    case D3DFMT_R32F:
      std::memcpy(&c[0], p, 4);
      c[1] = c[2] = 1.0f;
      break;
    case D3DFMT_G32R32F:
      std::memcpy(c, p, 8);
      c[2] = 1.0f;
      break;
    case D3DFMT_A32B32G32R32F: std::memcpy(c, p, 16); break;
    // Depth formats read their depth in red (shadow-map style lookups of lockable depth).
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: c[0] = Unorm(Read(p, 2), 16); break;
    // The lowest bit is stencil, so it is shifted out before the 15-bit depth is scaled.
    case D3DFMT_D15S1: c[0] = Unorm(Read(p, 2) >> 1, 15); break;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8:
    // Depth fills the upper 24 bits and the low byte is dropped: 0xFFFFFF00 reads as 1.0.
    case D3DFMT_D24X4S4: c[0] = Unorm(Read(p, 4) >> 8, 24); break;
    case D3DFMT_D24FS8: {
      const DWORD bits = Read(p, 4) & ~0xFFu;
      std::memcpy(&c[0], &bits, 4);
      break;
    }
    case D3DFMT_D32:
    // Divided in double, as a float cannot hold every 32-bit integer exactly.
    case D3DFMT_D32_LOCKABLE: c[0] = float(double(Read(p, 4)) / 4294967295.0); break;
    case D3DFMT_D32F_LOCKABLE: std::memcpy(&c[0], p, 4); break;
    // An unknown format reads as transparent black, matching DecodeTexel's result for one.
    default: c[3] = 0.0f; break;
  }
}

// Writes exactly one texel at `texel`, which must have room for it. Integer channels are clamped
// and rounded by ToUnorm, while float formats keep values outside 0..1. Depth, DXT and unknown
// formats fall to the default and write nothing.
void EncodeColor(D3DFORMAT f, const float c[4], void* texel) {
  BYTE* p = static_cast<BYTE*>(texel);
  // Copies the low bytes of v, the counterpart of Read, so the texel needs no alignment.
  auto put = [&](DWORD v, int bytes) { std::memcpy(p, &v, bytes); };
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      // Filler bits are written as ones, so the texel is also opaque if its memory is read as the
      // format with alpha.
      const DWORD a = f == D3DFMT_A8R8G8B8 ? ToUnorm(c[3], 8) : 255;
      put((a << 24) | (ToUnorm(c[0], 8) << 16) | (ToUnorm(c[1], 8) << 8) | ToUnorm(c[2], 8), 4);
      break;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      const DWORD a = f == D3DFMT_A8B8G8R8 ? ToUnorm(c[3], 8) : 255;
      put((a << 24) | (ToUnorm(c[2], 8) << 16) | (ToUnorm(c[1], 8) << 8) | ToUnorm(c[0], 8), 4);
      break;
    }
    case D3DFMT_R8G8B8:
      p[0] = BYTE(ToUnorm(c[2], 8));
      p[1] = BYTE(ToUnorm(c[1], 8));
      p[2] = BYTE(ToUnorm(c[0], 8));
      break;
    case D3DFMT_R5G6B5:
      put((ToUnorm(c[0], 5) << 11) | (ToUnorm(c[1], 6) << 5) | ToUnorm(c[2], 5), 2);
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      // One bit of alpha rounds at the middle: 0.5 and above store 1.
      const DWORD a = f == D3DFMT_A1R5G5B5 ? ToUnorm(c[3], 1) : 1;
      put((a << 15) | (ToUnorm(c[0], 5) << 10) | (ToUnorm(c[1], 5) << 5) | ToUnorm(c[2], 5), 2);
      break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const DWORD a = f == D3DFMT_A4R4G4B4 ? ToUnorm(c[3], 4) : 15;
      put((a << 12) | (ToUnorm(c[0], 4) << 8) | (ToUnorm(c[1], 4) << 4) | ToUnorm(c[2], 4), 2);
      break;
    }
    case D3DFMT_R3G3B2: p[0] = BYTE((ToUnorm(c[0], 3) << 5) | (ToUnorm(c[1], 3) << 2) | ToUnorm(c[2], 2)); break;
    case D3DFMT_A8R3G3B2:
      put((ToUnorm(c[3], 8) << 8) | (ToUnorm(c[0], 3) << 5) | (ToUnorm(c[1], 3) << 2) | ToUnorm(c[2], 2), 2);
      break;
    case D3DFMT_A8: p[0] = BYTE(ToUnorm(c[3], 8)); break;
    // Luminance comes from red alone; green and blue are not mixed in.
    case D3DFMT_L8: p[0] = BYTE(ToUnorm(c[0], 8)); break;
    case D3DFMT_A8L8: put(ToUnorm(c[0], 8) | (ToUnorm(c[3], 8) << 8), 2); break;
    case D3DFMT_A4L4: p[0] = BYTE(ToUnorm(c[0], 4) | (ToUnorm(c[3], 4) << 4)); break;
    case D3DFMT_L16: put(ToUnorm(c[0], 16), 2); break;
    case D3DFMT_A2R10G10B10:
      put((ToUnorm(c[3], 2) << 30) | (ToUnorm(c[0], 10) << 20) | (ToUnorm(c[1], 10) << 10) | ToUnorm(c[2], 10), 4);
      break;
    case D3DFMT_A2B10G10R10:
      put((ToUnorm(c[3], 2) << 30) | (ToUnorm(c[2], 10) << 20) | (ToUnorm(c[1], 10) << 10) | ToUnorm(c[0], 10), 4);
      break;
    case D3DFMT_G16R16: put(ToUnorm(c[0], 16) | (ToUnorm(c[1], 16) << 16), 4); break;
    case D3DFMT_A16B16G16R16:
      // Eight bytes do not fit the DWORD that put takes, so each channel is copied on its own.
      for (int i = 0; i < 4; ++i) {
        const DWORD v = ToUnorm(c[i], 16);
        std::memcpy(p + 2 * i, &v, 2);
      }
      break;
    case D3DFMT_R16F: put(FloatToHalf(c[0]), 2); break;
    // The cast comes before the shift because a WORD would be promoted to int, where a negative
    // half's sign bit would land in the int's sign.
    case D3DFMT_G16R16F: put(FloatToHalf(c[0]) | (DWORD(FloatToHalf(c[1])) << 16), 4); break;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < 4; ++i) {
        const WORD h = FloatToHalf(c[i]);
        std::memcpy(p + 2 * i, &h, 2);
      }
      break;
    case D3DFMT_R32F: std::memcpy(p, &c[0], 4); break;
    case D3DFMT_G32R32F: std::memcpy(p, c, 8); break;
    case D3DFMT_A32B32G32R32F: std::memcpy(p, c, 16); break;
    default: break;
  }
}

// Always fills rgba, even when it returns false: opaque black for missing bits or coordinates
// outside the surface, transparent black for an unknown format.
bool DecodeTexel(const SurfaceView& s, UINT x, UINT y, float rgba[4]) {
  rgba[0] = rgba[1] = rgba[2] = 0.0f;
  rgba[3] = 1.0f;
  if (!s.bits || x >= s.width || y >= s.height) return false;
  const BYTE* base = static_cast<const BYTE*>(s.bits);
  if (IsBlockCompressed(s.format)) {
    // The pitch spans a row of blocks, so both coordinates are divided by 4 first. Texel (6, 5)
    // lies in block column 1, row 1.
    const BYTE* bytes = base + size_t(y / 4) * s.pitch + size_t(x / 4) * DxtBlockBytes(s.format);
    const DxtBlock block = ReadDxtBlock(s.format, bytes);
    // Position inside the block, row by row: (6, 5) gives 1 * 4 + 2 = 6.
    const UINT texel = (y & 3) * 4 + (x & 3);
    const FloatDxt::Color color = DxtColor<FloatDxt>(block, block.ColorIndex(texel), FloatDxt::Endpoint(block.color0),
                                                     FloatDxt::Endpoint(block.color1));
    for (int i = 0; i < 3; ++i) rgba[i] = color.v[i];
    rgba[3] = DxtTexelAlpha<FloatDxt>(block, texel);
    return true;
  }
  const UINT bits = BitsPerPixel(s.format);
  if (!bits) {
    rgba[3] = 0.0f;
    return false;
  }
  DecodeColor(s.format, base + size_t(y) * s.pitch + size_t(x) * (bits / 8), rgba);
  return true;
}

bool EncodeTexel(const SurfaceView& s, UINT x, UINT y, const float rgba[4]) {
  // Block formats are refused, as one texel cannot be stored without encoding its whole block
  // again.
  if (!s.bits || x >= s.width || y >= s.height || IsBlockCompressed(s.format)) return false;
  const UINT bits = BitsPerPixel(s.format);
  // Depth surfaces can be decoded but not written here; EncodeColor has no case for them, so true
  // would be a false report.
  if (!bits || IsDepthStencilFormat(s.format)) return false;
  EncodeColor(s.format, rgba, static_cast<BYTE*>(s.bits) + size_t(y) * s.pitch + size_t(x) * (bits / 8));
  return true;
}

}  // namespace d3d9::ref
