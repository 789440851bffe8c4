// Vertex formats: FVF codes, declarations and element decoding.
#include <cstring>

#include "internal.h"
#include "pipeline.h"

namespace d3d9::ref {

// Turns a packed FVF code into an ordered list of vertex elements, and expands stored elements of
// varying types into four floats. DeclarationFromFvf accepts only codes that IsValidFvf passes,
// and FvfVertexSize runs it just for the byte total. ElementSize and DecodeElement work per
// element type and must agree on how many bytes a type occupies. A code with no position bits is
// valid, while more than eight texture coordinate sets is not.
bool IsValidFvf(DWORD fvf) {
  if (fvf & D3DFVF_RESERVED0) return false;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case 0:
    case D3DFVF_XYZ:
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
    case D3DFVF_XYZW: break;
    default: return false;
  }
  return ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) <= 8;
}

// Returns the element count without the end marker. The fullest code gives 15 elements (three for
// a blended position, four for normal to specular, eight texture sets), so out needs room for 16.
// A rejected code returns 0 and leaves out untouched.
UINT DeclarationFromFvf(DWORD fvf, D3DVERTEXELEMENT9* out, UINT* vertexSize) {
  if (vertexSize) *vertexSize = 0;
  if (!out || !IsValidFvf(fvf)) return 0;
  UINT n = 0;
  WORD offset = 0;
  // Each call places its element at the running offset, so the order of the calls below is the
  // memory layout of the vertex.
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
    out[n++] = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
    offset = WORD(offset + bytes);
  };
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  switch (position) {
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
      const int betas = int((position - D3DFVF_XYZRHW) / 2);  // XYZB1 (6) has one
      // The last beta holds the matrix indices when a LASTBETA flag says so (UBYTE4 where both
      // are set); five betas cannot all be weights, so the fifth is then an index in a float.
      const bool packed = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      const bool indices = packed || betas == 5;
      const int weights = indices ? betas - 1 : betas;
      // Relies on FLOAT1 to FLOAT4 being consecutive values. XYZB3 with LASTBETA_UBYTE4 has three
      // betas, hence two weights: a FLOAT2 at offset 12, then the indices at 20, ending at 24.
      // XYZB1 with a packed index has no weight element.
      if (weights > 0) add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, WORD(weights * 4));
      if (indices)
        add(!packed                          ? D3DDECLTYPE_FLOAT1
            : (fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4
                                             : D3DDECLTYPE_D3DCOLOR,
            D3DDECLUSAGE_BLENDINDICES, 0, 4);
      break;
    }
    default: break;
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  const UINT textures = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < textures; ++i) {
    // Two bits per set, starting at bit 16. The encoding is not in size order: zero means two
    // floats, so a code that gives no sizes gets FLOAT2 sets.
    switch ((fvf >> (16 + 2 * i)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, BYTE(i), 4); break;
      case D3DFVF_TEXTUREFORMAT2: add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, BYTE(i), 8); break;
      case D3DFVF_TEXTUREFORMAT3: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, BYTE(i), 12); break;
      default: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, BYTE(i), 16); break;
    }
  }
  out[n] = D3DDECL_END();
  if (vertexSize) *vertexSize = offset;
  return n;
}

// XYZ, NORMAL and one default texture set give 12 + 12 + 8 = 32. An invalid code gives 0.
UINT FvfVertexSize(DWORD fvf) {
  D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH + 1];
  UINT size = 0;
  DeclarationFromFvf(fvf, e, &size);
  return size;
}

// FetchVertex bounds its stream reads with this size, so a value too small here would let
// DecodeElement read past the data.
UINT ElementSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

// Components the type does not store keep the defaults (0, 0, 0, 1). Values go through memcpy
// because p may have any alignment.
void DecodeElement(BYTE type, const BYTE* p, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  auto f32 = [&](int n) { std::memcpy(out, p, 4 * n); };
  auto i16 = [&](int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  auto u16 = [&](int i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT1: f32(1); break;
    case D3DDECLTYPE_FLOAT2: f32(2); break;
    case D3DDECLTYPE_FLOAT3: f32(3); break;
    case D3DDECLTYPE_FLOAT4: f32(4); break;
    case D3DDECLTYPE_D3DCOLOR:
      // Memory order is blue, green, red, alpha, so red and blue swap: 0xFF804020 becomes about
      // (0.50, 0.25, 0.13, 1).
      out[0] = p[2] / 255.0f;
      out[1] = p[1] / 255.0f;
      out[2] = p[0] / 255.0f;
      out[3] = p[3] / 255.0f;
      break;
    case D3DDECLTYPE_UBYTE4:
      // Left unscaled, so blend indices stay whole numbers.
      for (int i = 0; i < 4; ++i) out[i] = float(p[i]);
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
      break;
    case D3DDECLTYPE_SHORT2:
      out[0] = i16(0), out[1] = i16(1);
      break;
    case D3DDECLTYPE_SHORT4:
      for (int i = 0; i < 4; ++i) out[i] = i16(i);
      break;
    case D3DDECLTYPE_SHORT2N:
      for (int i = 0; i < 2; ++i) out[i] = i16(i) / 32767.0f;
      break;
    case D3DDECLTYPE_SHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = i16(i) / 32767.0f;
      break;
    case D3DDECLTYPE_USHORT2N:
      for (int i = 0; i < 2; ++i) out[i] = u16(i) / 65535.0f;
      break;
    case D3DDECLTYPE_USHORT4N:
      for (int i = 0; i < 4; ++i) out[i] = u16(i) / 65535.0f;
      break;
    case D3DDECLTYPE_UDEC3: {
      DWORD v;
      std::memcpy(&v, p, 4);
      // Three unsigned 10-bit fields from the low bits up, each 0 to 1023 and unscaled; the top
      // two bits are ignored.
      out[0] = float(v & 1023), out[1] = float((v >> 10) & 1023), out[2] = float((v >> 20) & 1023);
      break;
    }
    case D3DDECLTYPE_DEC3N: {
      DWORD v;
      std::memcpy(&v, p, 4);
      for (int i = 0; i < 3; ++i) {
        int c = int((v >> (10 * i)) & 1023);
        // Sign-extends the 10-bit field: 513 becomes -511, which scales to -1.
        if (c >= 512) c -= 1024;
        out[i] = float(c) / 511.0f;
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_2:
      for (int i = 0; i < 2; ++i) out[i] = HalfToFloat(u16(i));
      break;
    case D3DDECLTYPE_FLOAT16_4:
      for (int i = 0; i < 4; ++i) out[i] = HalfToFloat(u16(i));
      break;
    // An unknown type reads nothing from p, in line with its ElementSize of 0.
    default: break;
  }
}

}  // namespace d3d9::ref
