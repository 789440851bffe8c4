#include "formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9 {

FormatInfo GetFormatInfo(D3DFORMAT format) {
  FormatInfo f;
  auto color = [&](UINT bits) { f.bitsPerPixel = bits; };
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

UINT RowPitch(D3DFORMAT format, UINT width) {
  FormatInfo f = GetFormatInfo(format);
  if (f.bitsPerPixel == 0) return 0;
  if (f.block) return ((width + 3) / 4) * (f.bitsPerPixel * 16 / 8);
  return (width * f.bitsPerPixel + 7) / 8;
}

UINT RowCount(D3DFORMAT format, UINT height) {
  return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000;
  int exponent = int((bits >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = bits & 0x7fffff;
  if (((bits >> 23) & 0xff) == 0xff) return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
  if (exponent >= 31) return uint16_t(sign | 0x7c00);
  if (exponent <= 0) {
    if (exponent < -10) return uint16_t(sign);
    mantissa |= 0x800000;
    uint32_t shift = uint32_t(14 - exponent);
    uint32_t half = mantissa >> shift;
    if ((mantissa >> (shift - 1)) & 1) ++half;  // round half up
    return uint16_t(sign | half);
  }
  uint32_t half = sign | (uint32_t(exponent) << 10) | (mantissa >> 13);
  if (mantissa & 0x1000) ++half;
  return uint16_t(half);
}

namespace {

uint32_t Unorm(float v, UINT bits) {
  v = std::clamp(v, 0.0f, 1.0f);
  return uint32_t(std::lround(v * float((1u << bits) - 1)));
}

template <class T>
void Put(BYTE* out, T value, UINT* bytes) {
  std::memcpy(out, &value, sizeof(T));
  *bytes = sizeof(T);
}

}  // namespace

bool EncodeClearColor(D3DFORMAT format, D3DCOLOR c, BYTE* out, UINT* bytes) {
  float a = ((c >> 24) & 0xff) / 255.0f, r = ((c >> 16) & 0xff) / 255.0f,
        g = ((c >> 8) & 0xff) / 255.0f, b = (c & 0xff) / 255.0f;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: Put<uint32_t>(out, c, bytes); return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      Put<uint32_t>(out, (c & 0xff00ff00) | ((c >> 16) & 0xff) | ((c & 0xff) << 16), bytes);
      return true;
    case D3DFMT_R8G8B8:
      out[0] = BYTE(c);
      out[1] = BYTE(c >> 8);
      out[2] = BYTE(c >> 16);
      *bytes = 3;
      return true;
    case D3DFMT_R5G6B5:
      Put<uint16_t>(out, uint16_t((Unorm(r, 5) << 11) | (Unorm(g, 6) << 5) | Unorm(b, 5)), bytes);
      return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      Put<uint16_t>(out,
                    uint16_t((Unorm(a, 1) << 15) | (Unorm(r, 5) << 10) | (Unorm(g, 5) << 5) |
                             Unorm(b, 5)),
                    bytes);
      return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      Put<uint16_t>(out,
                    uint16_t((Unorm(a, 4) << 12) | (Unorm(r, 4) << 8) | (Unorm(g, 4) << 4) |
                             Unorm(b, 4)),
                    bytes);
      return true;
    case D3DFMT_A2R10G10B10:
      Put<uint32_t>(out, (Unorm(a, 2) << 30) | (Unorm(r, 10) << 20) | (Unorm(g, 10) << 10) |
                             Unorm(b, 10),
                    bytes);
      return true;
    case D3DFMT_A2B10G10R10:
      Put<uint32_t>(out, (Unorm(a, 2) << 30) | (Unorm(b, 10) << 20) | (Unorm(g, 10) << 10) |
                             Unorm(r, 10),
                    bytes);
      return true;
    case D3DFMT_G16R16:
      Put<uint32_t>(out, (Unorm(g, 16) << 16) | Unorm(r, 16), bytes);
      return true;
    case D3DFMT_A16B16G16R16: {
      uint16_t v[4] = {uint16_t(Unorm(r, 16)), uint16_t(Unorm(g, 16)), uint16_t(Unorm(b, 16)),
                       uint16_t(Unorm(a, 16))};
      std::memcpy(out, v, 8);
      *bytes = 8;
      return true;
    }
    case D3DFMT_A8: out[0] = BYTE(c >> 24); *bytes = 1; return true;
    case D3DFMT_L8:
      // Luminance from the colour's red, as the platform's clears do for single-channel targets.
      out[0] = BYTE(c >> 16);
      *bytes = 1;
      return true;
    case D3DFMT_A8L8:
      Put<uint16_t>(out, uint16_t(((c >> 16) & 0xff00) | ((c >> 16) & 0xff)), bytes);
      return true;
    case D3DFMT_R32F: Put<float>(out, r, bytes); return true;
    case D3DFMT_G32R32F: {
      float v[2] = {r, g};
      std::memcpy(out, v, 8);
      *bytes = 8;
      return true;
    }
    case D3DFMT_A32B32G32R32F: {
      float v[4] = {r, g, b, a};
      std::memcpy(out, v, 16);
      *bytes = 16;
      return true;
    }
    case D3DFMT_R16F: Put<uint16_t>(out, FloatToHalf(r), bytes); return true;
    case D3DFMT_G16R16F:
      Put<uint32_t>(out, uint32_t(FloatToHalf(r)) | (uint32_t(FloatToHalf(g)) << 16), bytes);
      return true;
    case D3DFMT_A16B16G16R16F: {
      uint16_t v[4] = {FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(a)};
      std::memcpy(out, v, 8);
      *bytes = 8;
      return true;
    }
    default: return false;
  }
}

void ClearDepthTexel(D3DFORMAT format, BYTE* texel, bool writeDepth, float z, bool writeStencil,
                     DWORD stencil) {
  z = std::clamp(z, 0.0f, 1.0f);
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      if (writeDepth) {
        uint16_t v = uint16_t(Unorm(z, 16));
        std::memcpy(texel, &v, 2);
      }
      break;
    case D3DFMT_D15S1: {
      uint16_t v;
      std::memcpy(&v, texel, 2);
      if (writeDepth) v = uint16_t((v & 1) | (Unorm(z, 15) << 1));
      if (writeStencil) v = uint16_t((v & ~1u) | (stencil & 1));
      std::memcpy(texel, &v, 2);
      break;
    }
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8: {
      // Depth in the high 24 bits, stencil in the low 8, as the platform lays them out.
      uint32_t v;
      std::memcpy(&v, texel, 4);
      if (writeDepth) {
        uint32_t d;
        if (format == D3DFMT_D24FS8) {
          float f = z;
          std::memcpy(&d, &f, 4);
          d >>= 8;
        } else {
          d = Unorm(z, 24);
        }
        v = (v & 0xff) | (d << 8);
      }
      if (writeStencil) {
        DWORD mask = format == D3DFMT_D24X4S4 ? 0x0f : format == D3DFMT_D24X8 ? 0 : 0xff;
        v = (v & ~mask) | (stencil & mask);
      }
      std::memcpy(texel, &v, 4);
      break;
    }
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE:
      if (writeDepth) {
        uint32_t v = uint32_t(std::llround(double(z) * 4294967295.0));
        std::memcpy(texel, &v, 4);
      }
      break;
    case D3DFMT_D32F_LOCKABLE:
      if (writeDepth) std::memcpy(texel, &z, 4);
      break;
    default: break;
  }
}

namespace {
inline uint32_t Expand(uint32_t v, UINT bits) {
  return bits == 0 ? 0 : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}
}  // namespace

bool RowToArgb(D3DFORMAT format, const BYTE* src, UINT width, uint32_t* dst) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        dst[x] = v | 0xff000000u;
      }
      return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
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
        dst[x] = 0xff000000u | (Expand((v >> 10) & 31, 5) << 16) | (Expand((v >> 5) & 31, 5) << 8) |
                 Expand(v & 31, 5);
      }
      return true;
    case D3DFMT_A2R10G10B10:
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        dst[x] = 0xff000000u | (((v >> 22) & 0xff) << 16) | (((v >> 12) & 0xff) << 8) |
                 ((v >> 2) & 0xff);
      }
      return true;
    default: return false;
  }
}

}  // namespace d3d9
