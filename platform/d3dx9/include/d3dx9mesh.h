// D3DX meshes: ID3DXMesh over a device's vertex and index buffers, .x file loading, bounds.
#pragma once

#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9shader.h"
#include "d3dx9xof.h"

// Mesh result codes.
#define D3DXERR_CANNOTMODIFYINDEXBUFFER MAKE_DDHRESULT(2900)
#define D3DXERR_INVALIDMESH MAKE_DDHRESULT(2901)
#define D3DXERR_CANNOTATTRSORT MAKE_DDHRESULT(2902)
#define D3DXERR_SKINNINGNOTSUPPORTED MAKE_DDHRESULT(2903)
#define D3DXERR_TOOMANYINFLUENCES MAKE_DDHRESULT(2904)
// The texture header defines this code too, behind an #ifndef. The definition here has no guard,
// so both bodies must stay token for token the same or including that header first gives a macro
// redefinition.
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905)
#define D3DXERR_LOADEDMESHHASNODATA MAKE_DDHRESULT(2906)
#define D3DXERR_DUPLICATENAMEDFRAGMENT MAKE_DDHRESULT(2907)
#define D3DXERR_CANNOTREMOVELASTITEM MAKE_DDHRESULT(2908)

// Mesh creation options. The pool bits pick where vertex (VB_) and index (IB_) data live;
// with none of them set the buffers go to the device's default pool.
enum _D3DXMESH {
  // Selects 32-bit indices. Without it indices are 16-bit, which limits how many vertices the
  // faces can address.
  D3DXMESH_32BIT = 0x001,
  D3DXMESH_DONOTCLIP = 0x002,
  D3DXMESH_POINTS = 0x004,
  D3DXMESH_RTPATCHES = 0x008,
  D3DXMESH_NPATCHES = 0x4000,
  D3DXMESH_VB_SYSTEMMEM = 0x010,
  D3DXMESH_VB_MANAGED = 0x020,
  D3DXMESH_VB_WRITEONLY = 0x040,
  D3DXMESH_VB_DYNAMIC = 0x080,
  D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000,
  D3DXMESH_IB_SYSTEMMEM = 0x100,
  D3DXMESH_IB_MANAGED = 0x200,
  D3DXMESH_IB_WRITEONLY = 0x400,
  D3DXMESH_IB_DYNAMIC = 0x800,
  D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000,
  D3DXMESH_VB_SHARE = 0x1000,
  D3DXMESH_USEHWONLY = 0x2000,
  // The unprefixed options are the VB_ and IB_ bits of the same name combined: 0x010 | 0x100 =
  // 0x110 here, and 0x8000 | 0x10000 = 0x18000 for software processing. Testing for one needs a
  // compare against the whole mask, since a nonzero AND may mean only one buffer has the option.
  D3DXMESH_SYSTEMMEM = 0x110,
  D3DXMESH_MANAGED = 0x220,
  D3DXMESH_WRITEONLY = 0x440,
  D3DXMESH_DYNAMIC = 0x880,
  D3DXMESH_SOFTWAREPROCESSING = 0x18000,
};

// These bits all lie above the highest creation option, 0x10000, so both sets fit in one DWORD
// without overlapping.
enum _D3DXMESHOPT {
  D3DXMESHOPT_COMPACT = 0x01000000,
  D3DXMESHOPT_ATTRSORT = 0x02000000,
  D3DXMESHOPT_VERTEXCACHE = 0x04000000,
  D3DXMESHOPT_STRIPREORDER = 0x08000000,
  D3DXMESHOPT_IGNOREVERTS = 0x10000000,
  D3DXMESHOPT_DONOTSPLIT = 0x20000000,
  D3DXMESHOPT_DEVICEINDEPENDENT = 0x00400000,
};

// The extra element holds the D3DDECL_END terminator that closes a declaration of maximum length.
#define MAX_FVF_DECL_SIZE (MAXD3DDECLLENGTH + 1)

// A run of consecutive faces sharing one attribute id, plus the span of vertices they use. Faces
// are triangles, so index positions are three times the face values: FaceStart 10 with FaceCount 4
// covers indices 30 to 41.
typedef struct _D3DXATTRIBUTERANGE {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
} D3DXATTRIBUTERANGE, *LPD3DXATTRIBUTERANGE;

typedef struct _D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  // Only a pointer, so copying the struct does not copy the name. In loaded materials it points
  // into the material buffer and dies with it.
  LPSTR pTextureFilename;
} D3DXMATERIAL, *LPD3DXMATERIAL;

typedef enum _D3DXEFFECTDEFAULTTYPE {
  D3DXEDT_STRING = 1,
  D3DXEDT_FLOATS = 2,
  D3DXEDT_DWORD = 3,
  D3DXEDT_FORCEDWORD = 0x7fffffff
} D3DXEFFECTDEFAULTTYPE;

typedef struct _D3DXEFFECTDEFAULT {
  LPSTR pParamName;
  // Tells how to read the untyped bytes at pValue, whose length is NumBytes.
  D3DXEFFECTDEFAULTTYPE Type;
  DWORD NumBytes;
  LPVOID pValue;
} D3DXEFFECTDEFAULT, *LPD3DXEFFECTDEFAULT;

typedef struct _D3DXEFFECTINSTANCE {
  LPSTR pEffectFilename;
  DWORD NumDefaults;
  LPD3DXEFFECTDEFAULT pDefaults;
} D3DXEFFECTINSTANCE, *LPD3DXEFFECTINSTANCE;

// Declared early because the clone methods of the base interface already hand out ID3DXMesh
// pointers.
struct ID3DXMesh;
typedef ID3DXMesh* LPD3DXMESH;

inline constexpr GUID IID_ID3DXBaseMesh = {0x7ed943dd, 0x52e8, 0x40b5, {0xa8, 0xd8, 0x76, 0x68, 0x5c, 0x40, 0x63, 0x30}};
inline constexpr GUID IID_ID3DXMesh = {0x4020e5c2, 0x1403, 0x4929, {0x88, 0x3f, 0xe2, 0xe8, 0x49, 0xfa, 0xc1, 0x95}};

struct ID3DXBaseMesh : public IUnknown {
  // Draws the faces of attribute range `attribId` (one subset) with the mesh's buffers.
  virtual HRESULT DrawSubset(DWORD AttribId) = 0;
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  // The array bound is not enforced, as the parameter is really a pointer; the caller must supply
  // room for MAX_FVF_DECL_SIZE elements.
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppCloneMesh) = 0;
  virtual HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, IDirect3DDevice9* pD3DDevice,
                            LPD3DXMESH* ppCloneMesh) = 0;
  virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) = 0;
  // Each successful lock needs its matching unlock before the mesh is drawn, and the data pointer
  // is invalid after that.
  virtual HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
  // Point representatives take one DWORD per vertex, adjacency three per face. A mesh of 12 faces
  // and 24 vertices needs 24 and 36 entries.
  virtual HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) = 0;
  virtual HRESULT ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) = 0;
  // Three entries per face: the neighbour across each edge, or 0xFFFFFFFF.
  virtual HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) = 0;
  virtual HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
};
typedef ID3DXBaseMesh* LPD3DXBASEMESH;

struct ID3DXMesh : public ID3DXBaseMesh {
  // The buffer holds one DWORD per face, the attribute id that assigns the face to a subset.
  virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
  virtual HRESULT UnlockAttributeBuffer() = 0;
  // Leaves this mesh alone and returns the result as a new one. Optimizing can reorder faces, so
  // later calls on the result need pAdjacencyOut rather than the adjacency passed in; pFaceRemap
  // has one entry per face.
  virtual HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                           LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) = 0;
  virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                  LPD3DXBUFFER* ppVertexRemap) = 0;
  virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) = 0;
};

HRESULT WINAPI D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                                 IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppMesh);
HRESULT WINAPI D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                              IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppMesh);

// Loads every mesh of the file, transformed by its frames and merged into one. Materials come
// back as an array of D3DXMATERIAL whose texture names live inside the same buffer; a file
// without materials gets one default material. Effect instances, when asked for, are one
// per material with no effect file.
HRESULT WINAPI D3DXLoadMeshFromXA(LPCSTR pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                                  LPD3DXBUFFER* ppAdjacency, LPD3DXBUFFER* ppMaterials,
                                  LPD3DXBUFFER* ppEffectInstances, DWORD* pNumMaterials, LPD3DXMESH* ppMesh);
HRESULT WINAPI D3DXLoadMeshFromXInMemory(LPCVOID Memory, DWORD SizeOfMemory, DWORD Options,
                                         IDirect3DDevice9* pD3DDevice, LPD3DXBUFFER* ppAdjacency,
                                         LPD3DXBUFFER* ppMaterials, LPD3DXBUFFER* ppEffectInstances,
                                         DWORD* pNumMaterials, LPD3DXMESH* ppMesh);
// Maps to the ANSI version regardless of UNICODE, so file names are always narrow strings.
#define D3DXLoadMeshFromX D3DXLoadMeshFromXA

// dwStride is the byte distance from one position to the next, normally the whole vertex size.
// With 32-byte vertices, position 2 is read 64 bytes after pFirstPosition.
HRESULT WINAPI D3DXComputeBoundingBox(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                                      D3DXVECTOR3* pMin, D3DXVECTOR3* pMax);
HRESULT WINAPI D3DXComputeBoundingSphere(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                                         D3DXVECTOR3* pCenter, FLOAT* pRadius);

// For example, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 with two-float coordinates gives 12 + 12 +
// 8 = 32 bytes.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]);
// Can fail for a valid declaration, because FVF codes describe only a fixed set of layouts in a
// fixed order.
HRESULT WINAPI D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* pDeclarator, DWORD* pFVF);
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream);
// The count leaves out the D3DDECL_END terminator, so copying a declaration of length 3 means
// copying 4 elements.
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl);
