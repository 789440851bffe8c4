// Flexible vertex formats and vertex declarations.
#include "d3d9/ref/draw.h"
#include "d3dx9mesh.h"
#include "mesh_internal.h"

namespace {

// D3DX also refuses the bits no FVF code defines; the rest of the rule, and the layout, are the
// runtime's own (d3d9/ref/draw.h).
bool Accepted(DWORD fvf) {
  // 0xFFFF0000 admits bits 16 to 31, the eight two-bit size fields of the texture coordinate sets,
  // whatever they hold; D3DXFVFFromDeclarator fills the same fields.
  constexpr DWORD kKnown = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                           D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;
  return (fvf & ~kKnown) == 0 && d3d9::ref::IsValidFvf(fvf);
}

}  // namespace

HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE]) {
  if (!decl || !Accepted(fvf)) return D3DERR_INVALIDCALL;
  d3d9::ref::DeclarationFromFvf(fvf, decl);
  return D3D_OK;
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) { return Accepted(fvf) ? d3d9::ref::FvfVertexSize(fvf) : 0; }

// Counts the elements before the end marker, whose stream is 0xFF. The count stops at
// MAX_FVF_DECL_SIZE, so that value as a result means no marker was found in range.
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* decl) {
  if (!decl) return 0;
  UINT n = 0;
  while (n < MAX_FVF_DECL_SIZE && decl[n].Stream != 0xFF) ++n;
  return n;
}

// The size is the furthest end of an element in the stream, not a sum, so gaps count and order
// does not matter: a FLOAT3 at 0 and a D3DCOLOR at 12 end at 12 and 16, giving 16.
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* decl, DWORD stream) {
  if (!decl) return 0;
  UINT size = 0;
  for (UINT i = 0, n = D3DXGetDeclLength(decl); i < n; ++i) {
    if (decl[i].Stream != stream) continue;
    UINT end = decl[i].Offset + d3d9::ref::ElementSize(decl[i].Type);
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
        // The two-bit codes do not follow the sizes: two floats are code 0 and one float is code
        // 3. A FLOAT3 in set 1 adds 1 << 18.
        static const DWORD kBits[] = {3, 0, 1, 2};  // FLOAT1..FLOAT4
        if (e.Type > D3DDECLTYPE_FLOAT4) return D3DERR_INVALIDCALL;
        fvf |= kBits[e.Type] << (16 + 2 * e.UsageIndex);
        if (e.UsageIndex + 1u > texCount) texCount = e.UsageIndex + 1u;
        break;
      }
      case D3DDECLUSAGE_BLENDWEIGHT: {
        if (e.Type > D3DDECLTYPE_FLOAT4) return D3DERR_INVALIDCALL;
        // The position is one field, so the old code is cleared first: ORing XYZB2 (8) onto XYZ
        // (2) would give 10, which is XYZB3.
        fvf = (fvf & ~DWORD(D3DFVF_POSITION_MASK)) | DWORD(D3DFVF_XYZB1 + 2 * e.Type);
        break;
      }
      default: return D3DERR_INVALIDCALL;
    }
  }
  if (texCount > 8) return D3DERR_INVALIDCALL;
  fvf |= texCount << D3DFVF_TEXCOUNT_SHIFT;
  // The loop above ignores streams, offsets and the types of normals and colours. Expanding the
  // guess again and comparing each element catches those differences, and the caller's FVF is
  // written only after a full match.
  D3DVERTEXELEMENT9 check[MAX_FVF_DECL_SIZE];
  if (FAILED(D3DXDeclaratorFromFVF(fvf, check)) || D3DXGetDeclLength(check) != n) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < n; ++i) {
    const D3DVERTEXELEMENT9 &a = decl[i], &b = check[i];
    if (a.Stream != b.Stream || a.Offset != b.Offset || a.Type != b.Type || a.Usage != b.Usage ||
        a.UsageIndex != b.UsageIndex)
      return D3DERR_INVALIDCALL;
  }
  *fvfOut = fvf;
  return D3D_OK;
}
