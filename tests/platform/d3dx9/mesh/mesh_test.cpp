// ID3DXMesh over a recording fake device: buffers, loading, optimisation, cloning, drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../testing/fake_device.h"
#include "d3dx9.h"

using d3dx9_testing::FakeDevice;
using d3dx9_testing::FakeIndexBuffer;
using d3dx9_testing::FakeVertexBuffer;

namespace {

// Exercises D3DX mesh creation, optimisation, cloning, adjacency, .x loading and drawing on a fake
// device that records draw calls and can be told to fail a creation. MakeStrip builds a known
// mesh, while Indices and Faces read meshes back in a form that can be compared across index
// widths and face orders. Tests release what they obtain, and TearDown checks that the device's
// last reference is the fixture's own, so a leak on a failure path also fails the test. The bounds
// test at the end works on plain arrays without a device.
class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override { device = FakeDevice::Create(); }
  void TearDown() override {
    // Every mesh and buffer released: only our own reference is left.
    EXPECT_EQ(device->Release(), 0u);
  }
  FakeDevice* device = nullptr;
};

// Must match the layout that kFvf describes, since locked buffers are cast to it: position at 0,
// normal at 12, texture coordinates at 24, 32 bytes in all.
struct Vertex {
  D3DXVECTOR3 p, n;
  D3DXVECTOR2 t;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// A strip of `quads` unit quads along x (two faces each), attributes given per face, and one
// vertex that no face uses at the end.
LPD3DXMESH MakeStrip(IDirect3DDevice9* device, DWORD options, const std::vector<DWORD>& attributes) {
  // One attribute per face, so the list needs an even length for whole quads.
  DWORD faces = DWORD(attributes.size());
  DWORD quads = faces / 2;
  // Twelve attributes give 6 quads, 7 columns of two vertices and the unused one: 15 vertices, the
  // last with index 14.
  DWORD vertices = (quads + 1) * 2 + 1;
  LPD3DXMESH mesh = nullptr;
  EXPECT_EQ(D3DXCreateMeshFVF(faces, vertices, options, kFvf, device, &mesh), D3D_OK);
  Vertex* v = nullptr;
  EXPECT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), D3D_OK);
  // Runs to `quads` inclusive because n quads have n + 1 columns. Column i holds vertex 2i at y =
  // 0 and vertex 2i + 1 at y = 1.
  for (DWORD i = 0; i <= quads; ++i) {
    v[i * 2] = Vertex{{float(i), 0, 0}, {0, 0, -1}, {float(i), 0}};
    v[i * 2 + 1] = Vertex{{float(i), 1, 0}, {0, 0, -1}, {float(i), 1}};
  }
  v[vertices - 1] = Vertex{{99, 99, 99}, {0, 1, 0}, {0, 0}};
  mesh->UnlockVertexBuffer();
  std::vector<DWORD> idx;
  for (DWORD q = 0; q < quads; ++q) {
    // The first quad has a = 0, b = 1, c = 3, d = 2, which gives the faces 0, 1, 3 and 0, 3, 2.
    // They share the diagonal a-c and wind the same way.
    DWORD a = q * 2, b = q * 2 + 1, c = q * 2 + 3, d = q * 2 + 2;
    idx.insert(idx.end(), {a, b, c, a, c, d});
  }
  void* p = nullptr;
  EXPECT_EQ(mesh->LockIndexBuffer(0, &p), D3D_OK);
  // The buffer's element size follows the mesh options, so writing DWORDs into a 16-bit mesh would
  // run past its end.
  if (options & D3DXMESH_32BIT) {
    std::memcpy(p, idx.data(), idx.size() * 4);
  } else {
    for (size_t i = 0; i < idx.size(); ++i) static_cast<WORD*>(p)[i] = WORD(idx[i]);
  }
  mesh->UnlockIndexBuffer();
  DWORD* attr = nullptr;
  EXPECT_EQ(mesh->LockAttributeBuffer(0, &attr), D3D_OK);
  std::copy(attributes.begin(), attributes.end(), attr);
  mesh->UnlockAttributeBuffer();
  // The caller owns the mesh and has to release it before TearDown counts references.
  return mesh;
}

std::vector<DWORD> Indices(ID3DXMesh* mesh) {
  void* p = nullptr;
  EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
  // Always widened to DWORD, so that a 16-bit and a 32-bit mesh can be compared directly.
  std::vector<DWORD> out(mesh->GetNumFaces() * 3);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = (mesh->GetOptions() & D3DXMESH_32BIT) ? static_cast<DWORD*>(p)[i] : static_cast<WORD*>(p)[i];
  mesh->UnlockIndexBuffer();
  return out;
}

// Each face as (attribute, its three positions): what optimisation must keep.
std::multiset<std::pair<DWORD, std::array<float, 9>>> Faces(ID3DXMesh* mesh) {
  // Works from positions and not from vertex numbers, since optimisation may renumber vertices and
  // reorder faces without changing the shape.
  std::vector<DWORD> idx = Indices(mesh);
  Vertex* v = nullptr;
  EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
  DWORD* attr = nullptr;
  mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attr);
  std::multiset<std::pair<DWORD, std::array<float, 9>>> out;
  for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) {
    // Rotate so that the smallest corner comes first: winding kept, start point free.
    std::array<DWORD, 3> c = {idx[f * 3], idx[f * 3 + 1], idx[f * 3 + 2]};
    // Orders corners by x, then y, then z.
    auto key = [&](DWORD i) { return std::make_tuple(v[i].p.x, v[i].p.y, v[i].p.z); };
    int first = 0;
    for (int k = 1; k < 3; ++k)
      if (key(c[k]) < key(c[first])) first = k;
    std::array<float, 9> pos;
    for (int k = 0; k < 3; ++k) {
      // If the smallest corner is number 2, the order becomes 2, 0, 1. Sorting the corners instead
      // would hide a flipped face.
      const Vertex& x = v[c[(first + k) % 3]];
      pos[k * 3] = x.p.x;
      pos[k * 3 + 1] = x.p.y;
      pos[k * 3 + 2] = x.p.z;
    }
    // A multiset counts equal faces, so a lost duplicate is noticed too.
    out.insert({attr[f], pos});
  }
  mesh->UnlockAttributeBuffer();
  mesh->UnlockVertexBuffer();
  return out;
}

TEST_F(MeshTest, CreationPicksFormatPoolsAndIndexSize) {
  // One set of creation options with the pools, index format and index size they must lead to.
  struct Case {
    DWORD options;
    D3DPOOL vbPool, ibPool;
    D3DFORMAT indexFormat;
    UINT indexBytes;
  };
  // No flags means the default pool and 16-bit indices. The last row shows that the vertex and
  // index buffers take their pools independently.
  const Case cases[] = {
      {0, D3DPOOL_DEFAULT, D3DPOOL_DEFAULT, D3DFMT_INDEX16, 2},
      {D3DXMESH_SYSTEMMEM, D3DPOOL_SYSTEMMEM, D3DPOOL_SYSTEMMEM, D3DFMT_INDEX16, 2},
      {D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DPOOL_MANAGED, D3DPOOL_MANAGED, D3DFMT_INDEX32, 4},
      {D3DXMESH_VB_SYSTEMMEM | D3DXMESH_IB_MANAGED, D3DPOOL_SYSTEMMEM, D3DPOOL_MANAGED, D3DFMT_INDEX16, 2},
  };
  for (const Case& c : cases) {
    LPD3DXMESH mesh = nullptr;
    ASSERT_EQ(D3DXCreateMeshFVF(10, 20, c.options, kFvf, device, &mesh), D3D_OK);
    EXPECT_EQ(mesh->GetNumFaces(), 10u);
    EXPECT_EQ(mesh->GetNumVertices(), 20u);
    EXPECT_EQ(mesh->GetFVF(), kFvf);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(mesh->GetOptions(), c.options);
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // Each getter adds a reference, so both buffers are released below before the mesh is expected
    // to drop to zero.
    ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
    D3DVERTEXBUFFER_DESC vd;
    D3DINDEXBUFFER_DESC id;
    vb->GetDesc(&vd);
    ib->GetDesc(&id);
    EXPECT_EQ(vd.Pool, c.vbPool);
    EXPECT_EQ(vd.Size, 20u * 32);
    EXPECT_EQ(vd.FVF, kFvf);
    EXPECT_EQ(id.Pool, c.ibPool);
    EXPECT_EQ(id.Format, c.indexFormat);
    // 10 faces have 30 indices, which is 60 bytes at 16 bits and 120 at 32.
    EXPECT_EQ(id.Size, 30u * c.indexBytes);
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mesh->GetDeclaration(decl), D3D_OK);
    // The length leaves out the end marker: position, normal and one texture coordinate.
    EXPECT_EQ(D3DXGetDeclLength(decl), 3u);
    EXPECT_EQ(decl[2].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(decl[2].Offset, 24u);
    vb->Release();
    ib->Release();
    EXPECT_EQ(mesh->Release(), 0u);
  }

  // Starts as a non-null dummy, so that finding null afterwards proves the failed call cleared it.
  LPD3DXMESH mesh = reinterpret_cast<LPD3DXMESH>(1);
  // 16-bit indices cannot reach 70000 vertices, and D3DXMESH_32BIT is not set.
  EXPECT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_SYSTEMMEM, kFvf, device, &mesh), D3DERR_INVALIDCALL);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, kFvf, nullptr, &mesh), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateMeshFVF(0, 3, 0, kFvf, device, &mesh), D3DERR_INVALIDCALL);
  // TEX8 and TEX1 combine to a count of nine texture sets, while an FVF allows at most eight.
  EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, 0xDEAD0000 | D3DFVF_TEX8 | D3DFVF_TEX1, device, &mesh), D3DERR_INVALIDCALL);
  // A failing index buffer takes the vertex buffer down with it.
  device->FailCreationAfter(1);
  // The first creation succeeds and the next one fails. TearDown's reference count then shows
  // whether the vertex buffer was released.
  EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, kFvf, device, &mesh), E_OUTOFMEMORY);
  EXPECT_EQ(mesh, nullptr);
}

TEST_F(MeshTest, FvfSizesAndDeclarations) {
  // Four floats of transformed position and two of texture coordinates: 16 + 8.
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZRHW | D3DFVF_TEX1), 24u);
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), 20u);
  // Bits 18 and 19 give the size of texture set 1, and the value 1 there means three floats. So 12
  // for the position, 8 for two betas, 8 for set 0 with its default two floats and 12 for set 1
  // make 40.
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZB2 | D3DFVF_TEX2 | (1 << 18)), 12u + 8 + 8 + 12);
  // XYZB5 holds five betas: four weights, then the indices (in a float without a LASTBETA bit).
  struct BlendCase {
    DWORD fvf;
    UINT size;          // D3DXGetFVFVertexSize
    BYTE weightType;    // the BLENDWEIGHT element
    WORD normalOffset;  // where the normal after them starts
  };
  // In both XYZB5 rows the normal starts at 12 + 16 + 4 = 32, because the fifth beta takes four
  // bytes either as a float or as packed indices. With four betas it starts at 28, with one at 16.
  const BlendCase blends[] = {
      {D3DFVF_XYZB5 | D3DFVF_NORMAL, 12 + 20 + 12, D3DDECLTYPE_FLOAT4, 32},
      {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL, 12 + 16 + 4 + 12, D3DDECLTYPE_FLOAT4, 32},
      {D3DFVF_XYZB4 | D3DFVF_NORMAL, 12 + 16 + 12, D3DDECLTYPE_FLOAT4, 28},
      {D3DFVF_XYZB1 | D3DFVF_NORMAL, 12 + 4 + 12, D3DDECLTYPE_FLOAT1, 16},
  };
  for (const BlendCase& c : blends) {
    SCOPED_TRACE(c.fvf);
    EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size);
    // Dropping the normal must take off exactly its three floats, which shows that the blend data
    // is sized independently of it.
    EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf & ~DWORD(D3DFVF_NORMAL)), c.size - 12);
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(D3DXDeclaratorFromFVF(c.fvf, decl), D3D_OK);
    EXPECT_EQ(decl[1].Usage, D3DDECLUSAGE_BLENDWEIGHT);
    EXPECT_EQ(decl[1].Type, c.weightType);
    const UINT n = D3DXGetDeclLength(decl);
    EXPECT_EQ(decl[n - 1].Usage, D3DDECLUSAGE_NORMAL);
    EXPECT_EQ(decl[n - 1].Offset, c.normalOffset);
  }
  // These formats must survive the way to a declaration and back. The last one gives texture set 0
  // four floats through bits 16 and 17, while sets 1 and 2 keep the default of two.
  for (DWORD fvf : {DWORD(kFvf), DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), DWORD(D3DFVF_XYZ | D3DFVF_TEX3 | (2 << 16))}) {
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(D3DXDeclaratorFromFVF(fvf, decl), D3D_OK);
    DWORD back = 0;
    ASSERT_EQ(D3DXFVFFromDeclarator(decl, &back), D3D_OK);
    EXPECT_EQ(back, fvf);
  }
  // An FVF has no bit for a tangent, so this layout can only be described by a declaration.
  D3DVERTEXELEMENT9 tangent[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                 {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
                                 D3DDECL_END()};
  DWORD fvf = 0;
  EXPECT_EQ(D3DXFVFFromDeclarator(tangent, &fvf), D3DERR_INVALIDCALL);
  // A mesh with no FVF equivalent draws through a declaration.
  LPD3DXMESH mesh = nullptr;
  ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_SYSTEMMEM, tangent, device, &mesh), D3D_OK);
  EXPECT_EQ(mesh->GetFVF(), 0u);
  EXPECT_EQ(mesh->GetNumBytesPerVertex(), 24u);
  EXPECT_EQ(mesh->DrawSubset(0), D3D_OK);
  ASSERT_EQ(device->draws.size(), 1u);
  // Zero in the recorded draw shows that it did not go through an FVF.
  EXPECT_EQ(device->draws[0].fvf, 0u);
  mesh->Release();
}

TEST_F(MeshTest, OptimiseSortsSubsetsCompactsAndKeepsFaces) {
  // Each of the three materials has four faces, in two separate runs of two, so sorting has to
  // move faces.
  const std::vector<DWORD> attributes = {2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 1, 1};
  for (DWORD options : {DWORD(D3DXMESH_SYSTEMMEM), DWORD(D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT)}) {
    LPD3DXMESH mesh = MakeStrip(device, options, attributes);
    auto before = Faces(mesh);
    // Adjacency has three entries per face, one for each edge; the face remap has one per face.
    std::vector<DWORD> adjacency(mesh->GetNumFaces() * 3), adjOut(adjacency.size()), faceRemap(12);
    // Has to come before the optimisation, whose input adjacency describes the faces in their old
    // order.
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    LPD3DXBUFFER vertexRemap = nullptr;
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                                    adjacency.data(), adjOut.data(), faceRemap.data(), &vertexRemap),
              D3D_OK);
    EXPECT_EQ(Faces(mesh), before);
    // The strip has 7 x 2 + 1 = 15 vertices before compaction.
    EXPECT_EQ(mesh->GetNumVertices(), 14u);  // the unused vertex is gone

    // Subset i holds exactly the faces of material i.
    DWORD count = 0;
    // A null table asks for the count only, which then sizes the vector for the second call.
    ASSERT_EQ(mesh->GetAttributeTable(nullptr, &count), D3D_OK);
    ASSERT_EQ(count, 3u);
    std::vector<D3DXATTRIBUTERANGE> table(count);
    ASSERT_EQ(mesh->GetAttributeTable(table.data(), &count), D3D_OK);
    DWORD* attr = nullptr;
    mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attr);
    std::vector<DWORD> idx = Indices(mesh);
    for (DWORD i = 0; i < 3; ++i) {
      EXPECT_EQ(table[i].AttribId, i);
      EXPECT_EQ(table[i].FaceCount, 4u);
      // Every index of the subset must fall inside its vertex range, because a draw call passes
      // that range to the device.
      for (DWORD f = table[i].FaceStart; f < table[i].FaceStart + table[i].FaceCount; ++f) {
        EXPECT_EQ(attr[f], i);
        for (int c = 0; c < 3; ++c) {
          EXPECT_GE(idx[f * 3 + c], table[i].VertexStart);
          EXPECT_LT(idx[f * 3 + c], table[i].VertexStart + table[i].VertexCount);
        }
      }
    }
    mesh->UnlockAttributeBuffer();
    // Remaps: new face f was old face faceRemap[f]; new vertex v was old vertex remap[v].
    for (DWORD f = 0; f < 12; ++f) EXPECT_EQ(attributes[faceRemap[f]], attr[f]);
    ASSERT_NE(vertexRemap, nullptr);
    EXPECT_EQ(vertexRemap->GetBufferSize(), 14u * 4);
    const DWORD* vr = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    // The set drops duplicates, so 14 entries left means that no old vertex was used twice.
    EXPECT_EQ(std::set<DWORD>(vr, vr + 14).size(), 14u);
    EXPECT_EQ(std::count(vr, vr + 14, 14u), 0);  // old vertex 14 was the unused one
    vertexRemap->Release();
    // Adjacency follows the faces.
    std::vector<DWORD> fresh(adjOut.size());
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, fresh.data()), D3D_OK);
    // The adjacency returned by the optimiser must equal one computed anew from the sorted mesh; a
    // table still in the old face order would differ.
    EXPECT_EQ(fresh, adjOut);

    // Each subset is one draw of its range.
    device->draws.clear();
    for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(mesh->DrawSubset(i), D3D_OK);
    ASSERT_EQ(device->draws.size(), 3u);
    for (DWORD i = 0; i < 3; ++i) {
      // Three indices per face: a subset that starts at face 4 starts at index 12.
      EXPECT_EQ(device->draws[i].startIndex, table[i].FaceStart * 3);
      EXPECT_EQ(device->draws[i].primCount, 4u);
      EXPECT_EQ(device->draws[i].fvf, kFvf);
      EXPECT_EQ(device->draws[i].stride, 32u);
    }
    mesh->Release();
  }
}

TEST_F(MeshTest, DrawSubsetBeforeSortingDrawsEachRun) {
  // Subset 1 covers faces 0, 1 and 3. Without a sorted table these are two runs: two faces from
  // index 0, and one face from index 3 x 3 = 9.
  LPD3DXMESH mesh = MakeStrip(device, D3DXMESH_MANAGED, {1, 1, 0, 1});
  ASSERT_EQ(mesh->DrawSubset(1), D3D_OK);
  ASSERT_EQ(device->draws.size(), 2u);
  EXPECT_EQ(device->draws[0].startIndex, 0u);
  EXPECT_EQ(device->draws[0].primCount, 2u);
  EXPECT_EQ(device->draws[1].startIndex, 9u);
  EXPECT_EQ(device->draws[1].primCount, 1u);
  device->draws.clear();
  EXPECT_EQ(mesh->DrawSubset(7), D3D_OK);  // no such subset: nothing drawn
  EXPECT_TRUE(device->draws.empty());
  mesh->Release();
}

TEST_F(MeshTest, CloneConvertsFormatPoolAndIndexSize) {
  LPD3DXMESH source = MakeStrip(device, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, {0, 0, 1, 1});
  // Sorting gives the source an attribute table, which the clone is expected to carry over below.
  ASSERT_EQ(source->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), D3D_OK);
  LPD3DXMESH clone = nullptr;
  // Drops the normal and adds a colour, so a vertex shrinks from 32 to 12 + 4 + 8 = 24 bytes and
  // the texture coordinates move from offset 24 to 16.
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  // Options of 0 ask for the default pool and 16-bit indices, where the source has system memory
  // and 32 bits.
  ASSERT_EQ(source->CloneMeshFVF(0, fvf, device, &clone), D3D_OK);
  EXPECT_EQ(clone->GetFVF(), fvf);
  EXPECT_EQ(clone->GetNumBytesPerVertex(), 24u);
  EXPECT_EQ(clone->GetOptions(), 0u);
  IDirect3DVertexBuffer9* vb = nullptr;
  clone->GetVertexBuffer(&vb);
  D3DVERTEXBUFFER_DESC vd;
  vb->GetDesc(&vd);
  EXPECT_EQ(vd.Pool, D3DPOOL_DEFAULT);
  vb->Release();
  EXPECT_EQ(Indices(clone), Indices(source));  // 32-bit to 16-bit
  // Mirrors the clone's FVF order, in which the colour comes before the texture coordinates.
  struct Out {
    D3DXVECTOR3 p;
    DWORD colour;
    D3DXVECTOR2 t;
  };
  Out* v = nullptr;
  ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), D3D_OK);
  // Vertex 3 is the upper one of column 1, built with position (1, 1, 0) and texture coordinates
  // (1, 1). Both must arrive although their offsets differ between the formats.
  EXPECT_EQ(v[3].p, D3DXVECTOR3(1, 1, 0));
  // The source has no colour to copy, so the clone is filled with opaque white.
  EXPECT_EQ(v[3].colour, 0xFFFFFFFFu);
  EXPECT_EQ(v[3].t, D3DXVECTOR2(1, 1));
  clone->UnlockVertexBuffer();
  DWORD a = 0, b = 0;
  source->GetAttributeTable(nullptr, &a);
  clone->GetAttributeTable(nullptr, &b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);

  // Cloning a mesh into a format without positions still works; into 16 bits, too many vertices fail.
  LPD3DXMESH fail = reinterpret_cast<LPD3DXMESH>(1);
  // Zero makes the very next creation fail, so the clone gets none of its buffers.
  device->FailCreationAfter(0);
  EXPECT_EQ(source->CloneMeshFVF(D3DXMESH_SYSTEMMEM, fvf, device, &fail), E_OUTOFMEMORY);
  EXPECT_EQ(fail, nullptr);
  clone->Release();
  source->Release();
}

TEST_F(MeshTest, AdjacencyAcrossDuplicatedVertices) {
  // Two triangles sharing an edge, but through separate vertices at the same places.
  LPD3DXMESH mesh = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, device, &mesh), D3D_OK);
  D3DXVECTOR3* p = nullptr;
  mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&p));
  // Points 3 and 4 repeat points 0 and 2, so the faces touch along that edge without sharing an
  // index. Point 5 matches no other.
  const D3DXVECTOR3 pts[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0.001f, 0}};
  std::copy(std::begin(pts), std::end(pts), p);
  mesh->UnlockVertexBuffer();
  WORD* idx = nullptr;
  mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&idx));
  const WORD tri[] = {0, 1, 2, 3, 4, 5};
  std::copy(std::begin(tri), std::end(tri), idx);
  mesh->UnlockIndexBuffer();

  DWORD adj[6];
  ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adj), D3D_OK);
  // Entry f * 3 + e holds the face across the edge from corner e to the next one, so entry 2 is
  // the last edge of face 0 and entry 3 the first edge of face 1.
  EXPECT_EQ(adj[2], 1u);  // edge 2->0 of face 0 meets edge 0->1 (3->4) of face 1
  EXPECT_EQ(adj[3], 0u);
  // An edge without a neighbour is marked with all bits set.
  EXPECT_EQ(adj[0], 0xFFFFFFFFu);
  DWORD reps[6];
  ASSERT_EQ(mesh->ConvertAdjacencyToPointReps(adj, reps), D3D_OK);
  // Each vertex gets the index of the one that stands for its position: 3 maps to 0, 4 maps to 2,
  // and 5 to itself.
  EXPECT_EQ(reps[3], 0u);
  EXPECT_EQ(reps[4], 2u);
  EXPECT_EQ(reps[5], 5u);
  DWORD back[6];
  ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps, back), D3D_OK);
  // For this mesh the point representatives carry the whole adjacency, so converting them back
  // must give the same six entries.
  EXPECT_TRUE(std::equal(adj, adj + 6, back));

  // Nearly the same place: joined only within epsilon.
  mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&p));
  // Moves point 4 by 0.0005 away from point 2. An epsilon of 0 no longer joins the edge, while
  // 0.001 does.
  p[4] = D3DXVECTOR3(1, 1.0005f, 0);
  mesh->UnlockVertexBuffer();
  ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adj), D3D_OK);
  EXPECT_EQ(adj[2], 0xFFFFFFFFu);
  ASSERT_EQ(mesh->GenerateAdjacency(0.001f, adj), D3D_OK);
  EXPECT_EQ(adj[2], 1u);
  EXPECT_EQ(mesh->GenerateAdjacency(-1.0f, adj), D3DERR_INVALIDCALL);
  mesh->Release();
}

// A quad of two faces that share the edge between vertices 0 and 2. Face 0 uses material 1 and
// face 1 uses material 0, so sorting by attribute has to swap them.
const char kTwoMaterials[] = R"(xof 0303txt 0032
Mesh {
  4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;;
  2; 3; 0,1,2;, 3; 0,2,3;;
  MeshMaterialList { 2; 2; 1, 0;;
    Material { 1;0;0;1;; 5; 0;0;0;; 0;0;0;; TextureFilename { "red.bmp"; } }
    Material { 0;1;0;1;; 5; 0;0;0;; 0;0;0;; }
  }
})";

TEST_F(MeshTest, LoadFromXGivesMaterialsAdjacencyAndMesh) {
  LPD3DXBUFFER adjacency = nullptr, materials = nullptr, effects = nullptr;
  DWORD count = 0;
  LPD3DXMESH mesh = nullptr;
  // The size leaves out the terminating zero of the array.
  ASSERT_EQ(D3DXLoadMeshFromXInMemory(kTwoMaterials, DWORD(sizeof(kTwoMaterials) - 1), D3DXMESH_SYSTEMMEM, device,
                                      &adjacency, &materials, &effects, &count, &mesh),
            D3D_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(mesh->GetNumFaces(), 2u);
  // The file gives neither normals nor texture coordinates, so the vertex format holds positions
  // only.
  EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ));
  const D3DXMATERIAL* m = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
  EXPECT_EQ(m[0].MatD3D.Diffuse.r, 1.0f);
  ASSERT_NE(m[0].pTextureFilename, nullptr);
  EXPECT_STREQ(m[0].pTextureFilename, "red.bmp");
  // The name lives inside the buffer.
  const char* begin = static_cast<const char*>(materials->GetBufferPointer());
  // The pointer is therefore valid only as long as the materials buffer is, and no separate
  // release is needed for the name.
  EXPECT_TRUE(m[0].pTextureFilename > begin && m[0].pTextureFilename < begin + materials->GetBufferSize());
  EXPECT_EQ(m[1].pTextureFilename, nullptr);
  const DWORD* adj = static_cast<const DWORD*>(adjacency->GetBufferPointer());
  // Two faces with three edges each, one DWORD per edge.
  EXPECT_EQ(adjacency->GetBufferSize(), 6u * 4);
  EXPECT_EQ(adj[2], 1u);
  // One effect instance per material, even though the file names no effects.
  EXPECT_EQ(effects->GetBufferSize(), 2 * sizeof(D3DXEFFECTINSTANCE));

  // What the mesh model does with it: optimise, then subset i holds material i.
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE, adj, nullptr,
                                  nullptr, nullptr),
            D3D_OK);
  DWORD* attr = nullptr;
  mesh->LockAttributeBuffer(0, &attr);
  // The file listed the faces as 1, 0; after sorting, the face of material 0 comes first.
  EXPECT_EQ(attr[0], 0u);
  EXPECT_EQ(attr[1], 1u);
  mesh->UnlockAttributeBuffer();
  // Released only now because adj points into this buffer and the optimisation above still read
  // it.
  adjacency->Release();
  materials->Release();
  effects->Release();
  mesh->Release();

  // Failures hand nothing out.
  adjacency = materials = reinterpret_cast<LPD3DXBUFFER>(1);
  mesh = reinterpret_cast<LPD3DXMESH>(1);
  // The length 23 ends the text right after the opening brace, which leaves the mesh without data
  // or an end.
  EXPECT_EQ(D3DXLoadMeshFromXInMemory("xof 0303txt 0032 Mesh {", 23, D3DXMESH_SYSTEMMEM, device, &adjacency,
                                      &materials, nullptr, &count, &mesh),
            D3DXFERR_PARSEERROR);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(adjacency, nullptr);
  EXPECT_EQ(materials, nullptr);
  EXPECT_EQ(D3DXLoadMeshFromXA("no/such/file.x", D3DXMESH_SYSTEMMEM, device, nullptr, nullptr, nullptr, nullptr,
                               &mesh),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(D3DXLoadMeshFromXInMemory(kTwoMaterials, DWORD(sizeof(kTwoMaterials) - 1), 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &mesh),
            D3DERR_INVALIDCALL);
  // Lets one creation through and fails the next, so the load stops with a buffer already made;
  // TearDown notices if that one leaks.
  device->FailCreationAfter(1);
  EXPECT_EQ(D3DXLoadMeshFromXInMemory(kTwoMaterials, DWORD(sizeof(kTwoMaterials) - 1), D3DXMESH_SYSTEMMEM, device,
                                      &adjacency, &materials, nullptr, &count, &mesh),
            E_OUTOFMEMORY);
  EXPECT_EQ(mesh, nullptr);
}

TEST_F(MeshTest, LoadFromFileThroughTheFileLayer) {
  const std::filesystem::path file = std::filesystem::path(SHADOWMAP_SOURCE_DIR) / ".." / "shared" / "peer-x" / "test.x";
  // Skips where the sample file is not installed, so the test does not fail on a machine without
  // it.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus";
  LPD3DXBUFFER materials = nullptr;
  DWORD count = 0;
  LPD3DXMESH mesh = nullptr;
  // The adjacency and effect outputs are optional and are left out here as null.
  ASSERT_EQ(D3DXLoadMeshFromXA(file.string().c_str(), D3DXMESH_SYSTEMMEM, device, nullptr, &materials, nullptr,
                               &count, &mesh),
            D3D_OK);
  EXPECT_EQ(mesh->GetNumFaces(), 12u);
  EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  // The texture name comes back with its backslash, not turned into a path of the platform.
  EXPECT_STREQ(static_cast<D3DXMATERIAL*>(materials->GetBufferPointer())->pTextureFilename, ".\\test.png");
  materials->Release();
  mesh->Release();
}

TEST(MeshBounds, BoxAndSphere) {
  // The padding makes the stride 16 bytes instead of 12. A function that ignored the stride would
  // read the 9 as a coordinate and spoil the bounds.
  struct V {
    D3DXVECTOR3 p;
    float pad;
  };
  const V pts[] = {{{-1, 0, 2}, 9}, {{3, -4, 0}, 9}, {{1, 4, 1}, 9}};
  D3DXVECTOR3 lo, hi, c;
  FLOAT r = 0;
  ASSERT_EQ(D3DXComputeBoundingBox(&pts[0].p, 3, sizeof(V), &lo, &hi), D3D_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(-1, -4, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(3, 4, 2));
  ASSERT_EQ(D3DXComputeBoundingSphere(&pts[0].p, 3, sizeof(V), &c, &r), D3D_OK);
  // The midpoint of the box from (-1, -4, 0) to (3, 4, 2).
  EXPECT_EQ(c, D3DXVECTOR3(1, 0, 1));
  // The farthest point is (3, -4, 0), which lies (2, -4, -1) from the centre, so the radius is the
  // root of 4 + 16 + 1 = 21. The other two points have squares of 5 and 16.
  EXPECT_NEAR(r, std::sqrt(4.0f + 16 + 1), 1e-5);
  EXPECT_EQ(D3DXComputeBoundingBox(nullptr, 3, 12, &lo, &hi), D3DERR_INVALIDCALL);
}

}  // namespace
