/*
 * Describes the size and layout of Direct3D formats and converts pixel values between them.
 * GetFormatInfo is the common table: the predicates, RowPitch and RowCount all read it, so a
 * format added there becomes known to them too. FloatToHalf and RowToArgb work on raw bits without
 * consulting it, so a new format needs its own case in RowToArgb. Nothing here keeps state between
 * calls.
 */
#include "formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d9 {

// A format without a case keeps the initial values of FormatInfo, and IsKnownFormat takes a
// bitsPerPixel of 0 to mean unknown.
FormatInfo GetFormatInfo(D3DFORMAT format) {
  FormatInfo f;
  auto color = [&](UINT bits) { f.bitsPerPixel = bits; };
  // Depth and stencil bits need not add up to the pixel size: D24X4S4 uses 28 of its 32 bits.
  auto depth = [&](UINT bits, UINT d, UINT s, bool lockable = false) {
    f.bitsPerPixel = bits;
    f.depth = true;
    f.depthBits = d;
    f.stencilBits = s;
    f.lockableDepth = lockable;
  };
  switch (format) {
    case D3DFMT_R8G8B8: color(24); break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_G16R16:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_A2W10V10U10:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
      color(32);
      break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case D3DFMT_UYVY:
    case D3DFMT_YUY2:
    case D3DFMT_R8G8_B8G8:
    case D3DFMT_G8R8_G8B8:
      color(16);
      break;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
      color(8);
      break;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_Q16W16V16U16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
      color(64);
      break;
    case D3DFMT_A32B32G32R32F: color(128); break;
    case D3DFMT_DXT1:
      // For block formats this is an average over a 4x4 block: 4 bits times 16 pixels make the 8
      // bytes of a DXT1 block.
      f.bitsPerPixel = 4;
      f.block = true;
      break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      f.bitsPerPixel = 8;
      f.block = true;
      break;
    case D3DFMT_D16_LOCKABLE: depth(16, 16, 0, true); break;
    case D3DFMT_D16: depth(16, 16, 0); break;
    case D3DFMT_D15S1: depth(16, 15, 1); break;
    case D3DFMT_D32: depth(32, 32, 0); break;
    case D3DFMT_D24S8: depth(32, 24, 8); break;
    case D3DFMT_D24X8: depth(32, 24, 0); break;
    case D3DFMT_D24X4S4: depth(32, 24, 4); break;
    case D3DFMT_D32F_LOCKABLE: depth(32, 32, 0, true); break;
    case D3DFMT_D24FS8: depth(32, 24, 8); break;
    case D3DFMT_D32_LOCKABLE: depth(32, 32, 0, true); break;
    default: break;
  }
  return f;
}

bool IsKnownFormat(D3DFORMAT format) { return GetFormatInfo(format).bitsPerPixel != 0; }
bool IsDepthFormat(D3DFORMAT format) { return GetFormatInfo(format).depth; }
bool IsBlockFormat(D3DFORMAT format) { return GetFormatInfo(format).block; }

// Gives the tightly packed size in bytes with no alignment padding, so an R8G8B8 row of 5 pixels
// takes 15. Unknown formats give 0. The arithmetic is 32-bit, so width times bits per pixel must
// fit in that.
UINT RowPitch(D3DFORMAT format, UINT width) {
  FormatInfo f = GetFormatInfo(format);
  if (f.bitsPerPixel == 0) return 0;
  // One row here is a row of blocks, and a partial block counts as whole: DXT1 at width 10 needs 3
  // blocks of 8 bytes, 24 in total.
  if (f.block) return ((width + 3) / 4) * (f.bitsPerPixel * 16 / 8);
  return (width * f.bitsPerPixel + 7) / 8;
}

// Counts rows in the unit RowPitch measures, so their product is the packed size of an image. A
// block format of height 10 has 3 rows.
UINT RowCount(D3DFORMAT format, UINT height) {
  return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000;
  int exponent = int((bits >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = bits & 0x7fffff;
  // A NaN gets a mantissa bit set, since its payload is dropped and it would otherwise turn into
  // infinity.
  if (((bits >> 23) & 0xff) == 0xff) return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
  // Magnitudes from 65536 up do not fit and become infinity.
  if (exponent >= 31) return uint16_t(sign | 0x7c00);
  // Results too small for a normal half become subnormal: the implied leading 1 is made explicit
  // and shifted down with the rest. Below 2^-25 only the sign is left, while 2^-25 itself rounds
  // up to the smallest half, 2^-24.
  if (exponent <= 0) {
    if (exponent < -10) return uint16_t(sign);
    mantissa |= 0x800000;
    uint32_t shift = uint32_t(14 - exponent);
    uint32_t half = mantissa >> shift;
    if ((mantissa >> (shift - 1)) & 1) ++half;  // round half up
    return uint16_t(sign | half);
  }
  uint32_t half = sign | (uint32_t(exponent) << 10) | (mantissa >> 13);
  // The carry may run from the mantissa into the exponent, which is still correct: 65520 goes from
  // 0x7bff to 0x7c00, infinity.
  if (mantissa & 0x1000) ++half;
  return uint16_t(half);
}

namespace {
// Scales to 0..255 and rounds to nearest by adding half the divisor: 16 in 5 bits gives (4080 +
// 15) / 31 = 132. The test for 0 bits avoids dividing by zero.
inline uint32_t Expand(uint32_t v, UINT bits) {
  return bits == 0 ? 0 : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}
}  // namespace

// Writes opaque pixels: alpha becomes 0xff even when the source format has its own. The source
// must hold a full packed row, and memcpy lets it be unaligned. For other formats it returns false
// and leaves dst untouched.
bool RowToArgb(D3DFORMAT format, const BYTE* src, UINT width, uint32_t* dst) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      UINT x = 0;
#if defined(__SSE2__)
      // Every presented frame goes through here: four pixels at a time.
      const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
      for (; x + 4 <= width; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4)), opaque));
#endif
      // Finishes the up to three pixels left by the vector loop, or does the whole row when SSE2
      // is absent.
      for (; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        dst[x] = v | 0xff000000u;
      }
      return true;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        // Red and blue trade places while green stays: 0x00332211 becomes 0xff112233.
        dst[x] = 0xff000000u | (v & 0x0000ff00) | ((v >> 16) & 0xff) | ((v & 0xff) << 16);
      }
      return true;
    case D3DFMT_R5G6B5:
      for (UINT x = 0; x < width; ++x) {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        dst[x] = 0xff000000u | (Expand((v >> 11) & 31, 5) << 16) | (Expand((v >> 5) & 63, 6) << 8) |
                 Expand(v & 31, 5);
      }
      return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      for (UINT x = 0; x < width; ++x) {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        // Red starts at bit 10 here, and the top bit is ignored for both formats.
        dst[x] = 0xff000000u | (Expand((v >> 10) & 31, 5) << 16) | (Expand((v >> 5) & 31, 5) << 8) |
                 Expand(v & 31, 5);
      }
      return true;
    case D3DFMT_A2R10G10B10:
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        // Keeps the upper 8 of each 10 bits, so values are truncated rather than rounded: 1023
        // gives 255 and 511 gives 127.
        dst[x] = 0xff000000u | (((v >> 22) & 0xff) << 16) | (((v >> 12) & 0xff) << 8) |
                 ((v >> 2) & 0xff);
      }
      return true;
    default: return false;
  }
}

}  // namespace d3d9
