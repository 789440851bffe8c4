// Flexible vertex formats and vertex declarations.
#include "d3dx9mesh.h"
#include "mesh_internal.h"

namespace {

// An FVF describes a single stream, so the stream stays 0 and just offset, type and usage vary.
D3DVERTEXELEMENT9 Element(WORD offset, BYTE type, BYTE usage, BYTE index) {
  return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// The end marker carries stream 0xFF, the value D3DXGetDeclLength stops at.
const D3DVERTEXELEMENT9 kEnd = D3DDECL_END();

}  // namespace

namespace d3dx9 {

// Bytes one element takes in the vertex. A type not listed gives 0, so it moves no offset and
// lengthens no vertex.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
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

}  // namespace d3dx9

// Elements are appended in the fixed FVF memory order, so the order of the steps below is the
// layout itself: XYZ, NORMAL and one two-float texture set land at offsets 0, 12 and 24. A refused
// code may leave decl partly written and without its end marker.
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE]) {
  if (!decl) return D3DERR_INVALIDCALL;
  UINT n = 0;
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    decl[n++] = Element(offset, type, usage, index);
    offset = WORD(offset + d3dx9::DeclTypeSize(type));
  };
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  // The upper 16 bits pass because they hold the texture set sizes, two bits for each of eight
  // sets.
  if (fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
              D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u))
    return D3DERR_INVALIDCALL;
  switch (position) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0); break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      // The XYZB codes step by 2, so XYZB3 gives (10 - 6) / 2 + 1 = 3.
      int betas = int((position - D3DFVF_XYZB1) / 2) + 1;
      bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      // With a LASTBETA flag the last beta holds packed indices: XYZB3 then gives two float
      // weights and one index element, and XYZB1 gives no weight element.
      int weights = lastIndices ? betas - 1 : betas;
      if (weights > 0) add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
      if (lastIndices)
        add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
      break;
    }
    default: return D3DERR_INVALIDCALL;
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  DWORD tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field is four bits wide and could say up to 15.
  if (tex > 8) return D3DERR_INVALIDCALL;
  for (DWORD i = 0; i < tex; ++i) {
    // Size code 0 means two floats, 1 three, 2 four and 3 one. kBits in D3DXFVFFromDeclarator is
    // the inverse and must change with this table.
    static const BYTE kTypes[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, BYTE(i));
  }
  decl[n] = kEnd;
  return D3D_OK;
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) {
  D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
  if (FAILED(D3DXDeclaratorFromFVF(fvf, decl))) return 0;
  return D3DXGetDeclVertexSize(decl, 0);
}

// Counts the elements before the end marker. A result of MAX_FVF_DECL_SIZE means that no marker
// was found in that many entries, which D3DXFVFFromDeclarator refuses.
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* decl) {
  if (!decl) return 0;
  UINT n = 0;
  while (n < MAX_FVF_DECL_SIZE && decl[n].Stream != 0xFF) ++n;
  return n;
}

// Takes the furthest end rather than a sum, so gaps count and element order does not matter: a
// FLOAT3 at 0 and a colour at 16 give 20.
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* decl, DWORD stream) {
  if (!decl) return 0;
  UINT size = 0;
  for (UINT i = 0, n = D3DXGetDeclLength(decl); i < n; ++i) {
    if (decl[i].Stream != stream) continue;
    UINT end = decl[i].Offset + d3dx9::DeclTypeSize(decl[i].Type);
    if (end > size) size = end;
  }
  return size;
}

HRESULT WINAPI D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* decl, DWORD* fvfOut) {
  if (!decl || !fvfOut) return D3DERR_INVALIDCALL;
  UINT n = D3DXGetDeclLength(decl);
  if (n >= MAX_FVF_DECL_SIZE) return D3DERR_INVALIDCALL;
  // Try the FVF that the elements suggest and accept it when it lays them out identically.
  DWORD fvf = 0;
  UINT texCount = 0;
  for (UINT i = 0; i < n; ++i) {
    const D3DVERTEXELEMENT9& e = decl[i];
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        fvf |= e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ;
        break;
      case D3DDECLUSAGE_POSITIONT: fvf |= D3DFVF_XYZRHW; break;
      case D3DDECLUSAGE_NORMAL: fvf |= D3DFVF_NORMAL; break;
      case D3DDECLUSAGE_PSIZE: fvf |= D3DFVF_PSIZE; break;
      case D3DDECLUSAGE_COLOR: fvf |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR; break;
      case D3DDECLUSAGE_TEXCOORD: {
        static const DWORD kBits[] = {3, 0, 1, 2};  // FLOAT1..FLOAT4
        if (e.Type > D3DDECLTYPE_FLOAT4) return D3DERR_INVALIDCALL;
        fvf |= kBits[e.Type] << (16 + 2 * e.UsageIndex);
        if (e.UsageIndex + 1u > texCount) texCount = e.UsageIndex + 1u;
        break;
      }
      case D3DDECLUSAGE_BLENDWEIGHT: {
        if (e.Type > D3DDECLTYPE_FLOAT4) return D3DERR_INVALIDCALL;
        // Replaces the XYZ code left by the position element, as these are values of one field and
        // not separate bits. FLOAT2 gives XYZB1 + 2, which is XYZB2.
        fvf = (fvf & ~DWORD(D3DFVF_POSITION_MASK)) | DWORD(D3DFVF_XYZB1 + 2 * e.Type);
        break;
      }
      default: return D3DERR_INVALIDCALL;
    }
  }
  if (texCount > 8) return D3DERR_INVALIDCALL;
  fvf |= texCount << D3DFVF_TEXCOUNT_SHIFT;
  D3DVERTEXELEMENT9 check[MAX_FVF_DECL_SIZE];
  if (FAILED(D3DXDeclaratorFromFVF(fvf, check)) || D3DXGetDeclLength(check) != n) return D3DERR_INVALIDCALL;
  // The guesses above are loose (a FLOAT2 position is taken for XYZ). This comparison is what
  // turns down other streams, gaps, reordered elements and wrong types.
  for (UINT i = 0; i < n; ++i) {
    const D3DVERTEXELEMENT9 &a = decl[i], &b = check[i];
    if (a.Stream != b.Stream || a.Offset != b.Offset || a.Type != b.Type || a.Usage != b.Usage ||
        a.UsageIndex != b.UsageIndex)
      return D3DERR_INVALIDCALL;
  }
  *fvfOut = fvf;
  return D3D_OK;
}
