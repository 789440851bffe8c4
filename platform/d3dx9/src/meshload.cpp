// D3DXLoadMeshFromX: the .x reader's result poured into an ID3DXMesh and its side buffers.
#include <cstring>
#include <vector>

#include "d3dx9.h"
#include "fileio.h"
#include "mesh_internal.h"
#include "xfile.h"

namespace {

// Loads a .x mesh in two steps: D3DXLoadMeshFromXA reads the file into memory, and
// D3DXLoadMeshFromXInMemory parses the bytes into XMeshData and builds the mesh from it. FillMesh
// pours vertices, indices and attributes into the new mesh, then the optional adjacency, material
// and effect buffers are built one after another. Each step runs only if those before it
// succeeded. The caller's pointers are cleared first and set only at the end, so a failed load
// hands out no objects.
constexpr size_t kMaxFileSize = d3dx9::kMaxDataFileBytes;

// Copies parsed arrays into the mesh's three buffers, each locked and unlocked before the next.
// The mesh must have been created with data's face and vertex counts and data.Fvf(), since nothing
// here checks sizes.
HRESULT FillMesh(const d3dx9::XMeshData& data, ID3DXMesh* mesh) {
  DWORD stride = mesh->GetNumBytesPerVertex();
  void* p = nullptr;
  HRESULT hr = mesh->LockVertexBuffer(0, &p);
  if (FAILED(hr)) return hr;
  unsigned char* out = static_cast<unsigned char*>(p);
  for (size_t v = 0; v < data.positions.size(); ++v) {
    // Fields follow the fixed FVF order of position, normal, colour, texture coordinates, and
    // absent ones take no room. With normals and texture coordinates but no colours, the normal
    // lies at byte 12 and the coordinates at 24 of a 32-byte vertex.
    unsigned char* d = out + v * stride;
    std::memcpy(d, &data.positions[v], 12);
    d += 12;
    if (data.hasNormals) {
      std::memcpy(d, &data.normals[v], 12);
      d += 12;
    }
    if (data.hasColors) {
      std::memcpy(d, &data.colors[v], 4);
      d += 4;
    }
    if (data.hasTexCoords) std::memcpy(d, &data.texCoords[v], 8);
  }
  mesh->UnlockVertexBuffer();
  hr = mesh->LockIndexBuffer(0, &p);
  if (FAILED(hr)) return hr;
  if (mesh->GetOptions() & D3DXMESH_32BIT) {
    std::memcpy(p, data.indices.data(), data.indices.size() * 4);
  } else {
    // Narrowing loses nothing here: the loader forces D3DXMESH_32BIT above 0xFFFF vertices, so in
    // a 16-bit mesh the highest index is 65534.
    WORD* w = static_cast<WORD*>(p);
    for (size_t i = 0; i < data.indices.size(); ++i) w[i] = WORD(data.indices[i]);
  }
  mesh->UnlockIndexBuffer();
  DWORD* attributes = nullptr;
  hr = mesh->LockAttributeBuffer(0, &attributes);
  if (FAILED(hr)) return hr;
  std::memcpy(attributes, data.attributes.data(), data.attributes.size() * 4);
  return mesh->UnlockAttributeBuffer();
}

// D3DXMATERIAL entries followed by their texture names, pointers into the same block.
HRESULT MaterialBuffer(const std::vector<d3dx9::XMaterial>& materials, LPD3DXBUFFER* out) {
  // First pass: the size is fixed before the buffer is made, counting a terminating zero for each
  // texture name. The loop below must advance by the same amounts.
  size_t size = materials.size() * sizeof(D3DXMATERIAL);
  for (const auto& m : materials)
    if (m.hasTexture) size += m.texture.size() + 1;
  HRESULT hr = D3DXCreateBuffer(DWORD(size), out);
  if (FAILED(hr)) return hr;
  unsigned char* base = static_cast<unsigned char*>((*out)->GetBufferPointer());
  D3DXMATERIAL* entries = reinterpret_cast<D3DXMATERIAL*>(base);
  char* text = reinterpret_cast<char*>(base + materials.size() * sizeof(D3DXMATERIAL));
  for (size_t i = 0; i < materials.size(); ++i) {
    entries[i].MatD3D = materials[i].material;
    // Null marks a material without a texture. Otherwise the pointer leads into this same buffer,
    // so names live just as long as it does and need no release of their own.
    entries[i].pTextureFilename = nullptr;
    if (materials[i].hasTexture) {
      std::memcpy(text, materials[i].texture.c_str(), materials[i].texture.size() + 1);
      entries[i].pTextureFilename = text;
      text += materials[i].texture.size() + 1;
    }
  }
  return D3D_OK;
}

// Makes one blank entry per material, with no effect name and no defaults, so the caller can index
// this buffer in step with the material buffer.
HRESULT EffectInstanceBuffer(size_t count, LPD3DXBUFFER* out) {
  HRESULT hr = D3DXCreateBuffer(DWORD(count * sizeof(D3DXEFFECTINSTANCE)), out);
  if (FAILED(hr)) return hr;
  D3DXEFFECTINSTANCE* e = static_cast<D3DXEFFECTINSTANCE*>((*out)->GetBufferPointer());
  for (size_t i = 0; i < count; ++i) e[i] = D3DXEFFECTINSTANCE{nullptr, 0, nullptr};
  return D3D_OK;
}

template <class T>
void ReleaseAndClear(T** p) {
  if (p && *p) {
    (*p)->Release();
    *p = nullptr;
  }
}

}  // namespace

HRESULT WINAPI D3DXLoadMeshFromXInMemory(LPCVOID memory, DWORD size, DWORD options, IDirect3DDevice9* device,
                                         LPD3DXBUFFER* adjacency, LPD3DXBUFFER* materials,
                                         LPD3DXBUFFER* effectInstances, DWORD* numMaterials, LPD3DXMESH* meshOut) {
  // Cleared before validation, so that even a rejected call leaves null in the optional outputs.
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effectInstances) *effectInstances = nullptr;
  if (!meshOut) return D3DERR_INVALIDCALL;
  *meshOut = nullptr;
  // Null memory with size 0 passes on to the parser, because an empty file's vector may well give
  // a null data pointer.
  if (!device || (!memory && size)) return D3DERR_INVALIDCALL;

  d3dx9::XMeshData data;
  HRESULT hr = d3dx9::ParseXFile(memory, size, &data);
  if (FAILED(hr)) return hr;
  // More vertices than 16-bit indices reach: the mesh gets 32-bit indices.
  if (data.positions.size() > 0xFFFF) options |= D3DXMESH_32BIT;

  LPD3DXMESH mesh = nullptr;
  hr = D3DXCreateMeshFVF(DWORD(data.FaceCount()), DWORD(data.positions.size()), options, data.Fvf(), device, &mesh);
  if (FAILED(hr)) return hr;
  hr = FillMesh(data, mesh);
  LPD3DXBUFFER adj = nullptr, mat = nullptr, eff = nullptr;
  if (SUCCEEDED(hr) && adjacency) {
    // Three DWORDs per face, one for each edge: 12 faces take 36 entries, or 144 bytes.
    hr = D3DXCreateBuffer(DWORD(data.FaceCount() * 3 * sizeof(DWORD)), &adj);
    if (SUCCEEDED(hr))
      d3dx9::AdjacencyFromPointReps(data.indices, data.pointReps.data(), DWORD(data.positions.size()),
                                    static_cast<DWORD*>(adj->GetBufferPointer()));
  }
  if (SUCCEEDED(hr) && materials) hr = MaterialBuffer(data.materials, &mat);
  if (SUCCEEDED(hr) && effectInstances) hr = EffectInstanceBuffer(data.materials.size(), &eff);
  // A failure in FillMesh or in a side buffer ends here. Buffers not yet made are still null and
  // are skipped.
  if (FAILED(hr)) {
    ReleaseAndClear(&adj);
    ReleaseAndClear(&mat);
    ReleaseAndClear(&eff);
    mesh->Release();
    return hr;
  }
  // Nothing can fail from here on, so ownership of the mesh and buffers passes to the caller
  // together.
  if (adjacency) *adjacency = adj;
  if (materials) *materials = mat;
  if (effectInstances) *effectInstances = eff;
  if (numMaterials) *numMaterials = DWORD(data.materials.size());
  *meshOut = mesh;
  return D3D_OK;
}

HRESULT WINAPI D3DXLoadMeshFromXA(LPCSTR fileName, DWORD options, IDirect3DDevice9* device,
                                  LPD3DXBUFFER* adjacency, LPD3DXBUFFER* materials, LPD3DXBUFFER* effectInstances,
                                  DWORD* numMaterials, LPD3DXMESH* mesh) {
  // Repeated from the in-memory version, which is not reached when the arguments are bad or the
  // file cannot be read.
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effectInstances) *effectInstances = nullptr;
  if (mesh) *mesh = nullptr;
  if (!fileName || !device || !mesh) return D3DERR_INVALIDCALL;
  std::vector<unsigned char> bytes;
  // A file that cannot be opened is reported with the file system's own code, as for any open.
  HRESULT hr = d3dx9::ReadWholeFile(fileName, bytes, kMaxFileSize, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  if (FAILED(hr)) return hr;
  return D3DXLoadMeshFromXInMemory(bytes.data(), DWORD(bytes.size()), options, device, adjacency, materials,
                                   effectInstances, numMaterials, mesh);
}
