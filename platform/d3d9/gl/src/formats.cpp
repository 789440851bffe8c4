#include "formats.h"

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace d3d9::gl {
namespace {

// Swizzle sources, short enough to keep each table row readable; O and Z supply constant one and
// zero for channels the texture lacks.
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, O = GL_ONE, Z = GL_ZERO;

// The four swizzle arguments say what a shader reads as red, green, blue and alpha, in that order.
// The defaults pass the channels through unchanged.
GlFormat Color(GLenum internal, GLenum format, GLenum type, UINT bytes, bool renderable,
               GLint r = R, GLint g = G, GLint b = B, GLint a = A) {
  GlFormat f;
  f.internal = internal, f.format = format, f.type = type, f.bytes = bytes, f.renderable = renderable;
  f.swizzle[0] = r, f.swizzle[1] = g, f.swizzle[2] = b, f.swizzle[3] = a;
  return f;
}

// Size and precision are separate: D24X8 occupies 4 bytes per texel but has 24 depth bits.
GlFormat Depth(GLenum internal, GLenum format, GLenum type, UINT bytes, UINT bits, bool stencil) {
  GlFormat f;
  f.internal = internal, f.format = format, f.type = type, f.bytes = bytes;
  f.depth = true, f.stencil = stencil, f.depthBits = bits, f.renderable = true;
  return f;
}

// Here bytes counts a 4x4 block, not a texel: a 16x16 DXT1 image has 16 blocks of 8 bytes, 128 in
// all. Pixel format and type keep their GlFormat defaults, as blocks are uploaded already encoded.
GlFormat Compressed(GLenum internal, UINT blockBytes) {
  GlFormat f;
  f.internal = internal, f.bytes = blockBytes, f.compressed = true;
  return f;
}

}  // namespace

bool LookupFormat(D3DFORMAT f, GlFormat* out) {
  switch (f) {
    // The unsized internal format lets the driver store texels as the BGRA bytes uploaded
    // (llvmpipe's B8G8R8A8), so uploads and read-backs are copies; GL_RGBA8 is kept as R8G8B8A8
    // and every read swaps red and blue. X8R8G8B8 is stored with alpha too (RGB8 would be
    // R8G8B8X8, whose read as BGRA fills alpha pixel by pixel, 2 to 3 times slower): its
    // alpha is kept at one where it is drawn into, as X8 means for blending with it.
    case D3DFMT_A8R8G8B8: *out = Color(GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, 4, true); return true;
    case D3DFMT_X8R8G8B8:
      *out = Color(GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, 4, true, R, G, B, O);
      out->opaque = true;
      return true;
    case D3DFMT_A8B8G8R8: *out = Color(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true); return true;
    case D3DFMT_X8B8G8R8: *out = Color(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, 4, true, R, G, B, O); return true;
    case D3DFMT_R5G6B5: *out = Color(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, true, R, G, B, O); return true;
    case D3DFMT_X1R5G5B5:
      *out = Color(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, true, R, G, B, O);
      return true;
    case D3DFMT_A1R5G5B5: *out = Color(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, true); return true;
    case D3DFMT_A4R4G4B4: *out = Color(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, true); return true;
    case D3DFMT_X4R4G4B4:
      *out = Color(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, true, R, G, B, O);
      return true;
    case D3DFMT_A2R10G10B10: *out = Color(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, true); return true;
    case D3DFMT_A2B10G10R10: *out = Color(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, true); return true;
    case D3DFMT_A8: *out = Color(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, Z, Z, Z, R); return true;
    case D3DFMT_L8: *out = Color(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, R, R, R, O); return true;
    case D3DFMT_A8L8: *out = Color(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, R, R, R, G); return true;
    case D3DFMT_L16: *out = Color(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false, R, R, R, O); return true;
    case D3DFMT_G16R16: *out = Color(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, true, R, G, O, O); return true;
    case D3DFMT_A16B16G16R16: *out = Color(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, true); return true;
    case D3DFMT_R16F: *out = Color(GL_R16F, GL_RED, GL_HALF_FLOAT, 2, true, R, O, O, O); return true;
    case D3DFMT_G16R16F: *out = Color(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, true, R, G, O, O); return true;
    case D3DFMT_A16B16G16R16F: *out = Color(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, true); return true;
    case D3DFMT_R32F: *out = Color(GL_R32F, GL_RED, GL_FLOAT, 4, true, R, O, O, O); return true;
    case D3DFMT_G32R32F: *out = Color(GL_RG32F, GL_RG, GL_FLOAT, 8, true, R, G, O, O); return true;
    case D3DFMT_A32B32G32R32F: *out = Color(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, true); return true;
    case D3DFMT_DXT1: *out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8); return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: *out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16); return true;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: *out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16); return true;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      *out = Depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, 16, false);
      return true;
    // Depth in the upper 24 bits of the 32-bit texel: GL's unsigned-int depth has that layout.
    case D3DFMT_D24X8: *out = Depth(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, 24, false); return true;
    case D3DFMT_D24S8: *out = Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, 24, true); return true;
    case D3DFMT_D32: *out = Depth(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, 32, false); return true;
    default: return false;
  }
}

}  // namespace d3d9::gl
