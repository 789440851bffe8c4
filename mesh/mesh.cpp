// CXMesh over D3DX's .x loader, optimiser and texture files.
#include "mesh.h"

#include <new>

#include "media.h"
#include "text.h"

// Keeps a system-memory mesh with a material and a texture slot per subset, and draws from a
// separate copy on the device. Load comes first, then MakeDeviceCopy, then Draw. DropDeviceCopy
// gives up only the device side, so the copy can be made again without reading the file; Unload
// frees everything. A null pointer means that part is absent, which the other methods test for, so
// all of them start out null.
CXMesh::CXMesh(const char* name)
    : sourceMesh(nullptr),
      deviceCopy(nullptr),
      subsetCount(0),
      subsetMaterials(nullptr),
      subsetTextures(nullptr),
      applyMaterials(true) {
  meshName[0] = '\0';
  CopyText(meshName, name, sizeof meshName);
}

CXMesh::~CXMesh() { Unload(); }

HRESULT CXMesh::Load(IDirect3DDevice9* device, const char* fileName) {
  // The search's result is not needed: on failure it leaves the bare name, which the loader
  // then reports as missing by itself.
  char path[MAX_PATH];
  path[0] = '\0';
  FindMediaFile(path, MAX_PATH, fileName);

  ID3DXBuffer* adjacency = nullptr;
  ID3DXBuffer* materials = nullptr;
  HRESULT hr = D3DXLoadMeshFromXA(path, D3DXMESH_SYSTEMMEM, device, &adjacency, &materials, nullptr, &subsetCount,
                                  &sourceMesh);
  if (FAILED(hr)) return hr;

  // Sorting by attribute groups each subset's faces together, so DrawSubset can draw them as one
  // range. The sort needs the adjacency that the loader returned.
  hr = sourceMesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                                   adjacency ? static_cast<const DWORD*>(adjacency->GetBufferPointer()) : nullptr,
                                   nullptr, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    if (materials != nullptr && subsetCount > 0) {
      subsetMaterials = new (std::nothrow) D3DMATERIAL9[subsetCount];
      if (subsetMaterials != nullptr) subsetTextures = new (std::nothrow) IDirect3DTexture9*[subsetCount];
      // If only the second allocation fails, the material array stays in place until Unload frees
      // it. Draw needs both arrays before it uses either.
      if (subsetMaterials == nullptr || subsetTextures == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        const D3DXMATERIAL* loaded = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
        for (DWORD i = 0; i < subsetCount; ++i) {
          subsetMaterials[i] = loaded[i].MatD3D;
          // The array comes uninitialised from new, so each slot is cleared before the continue
          // below can skip it; Unload releases every slot that is not null.
          subsetTextures[i] = nullptr;
          if (loaded[i].pTextureFilename == nullptr) continue;
          char textureName[MAX_PATH];
          char texturePath[MAX_PATH];
          CopyText(textureName, loaded[i].pTextureFilename, MAX_PATH);
          texturePath[0] = '\0';
          FindMediaFile(texturePath, MAX_PATH, textureName);
          // A texture that will not load leaves its subset untextured; nothing is reported.
          if (FAILED(D3DXCreateTextureFromFileA(device, texturePath, &subsetTextures[i]))) subsetTextures[i] = nullptr;
        }
        hr = S_OK;
      }
    } else {
      hr = S_OK;
    }
  }
  if (adjacency != nullptr) adjacency->Release();
  if (materials != nullptr) materials->Release();
  return hr;
}

// The options of 0 put the copy in the default pool, which must be released before a device reset.
// The system-memory source survives the reset and can be cloned again.
HRESULT CXMesh::MakeDeviceCopy(IDirect3DDevice9* device) {
  if (sourceMesh == nullptr) return E_FAIL;
  if (FAILED(sourceMesh->CloneMeshFVF(0, sourceMesh->GetFVF(), device, &deviceCopy))) {
    deviceCopy = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CXMesh::DropDeviceCopy() {
  if (deviceCopy != nullptr) {
    deviceCopy->Release();
    deviceCopy = nullptr;
  }
  return S_OK;
}

HRESULT CXMesh::Unload() {
  DropDeviceCopy();
  if (subsetTextures != nullptr) {
    // Uses subsetCount, so the count is reset only at the end.
    for (DWORD i = 0; i < subsetCount; ++i)
      if (subsetTextures[i] != nullptr) {
        subsetTextures[i]->Release();
        subsetTextures[i] = nullptr;
      }
    delete[] subsetTextures;
    subsetTextures = nullptr;
  }
  delete[] subsetMaterials;
  subsetMaterials = nullptr;
  if (sourceMesh != nullptr) {
    sourceMesh->Release();
    sourceMesh = nullptr;
  }
  subsetCount = 0;
  return S_OK;
}

// Indexes both arrays unchecked; Draw calls it only when both exist.
void CXMesh::ApplySubset(IDirect3DDevice9* device, DWORD i) {
  device->SetMaterial(&subsetMaterials[i]);
  device->SetTexture(0, subsetTextures[i]);
}

HRESULT CXMesh::Draw(IDirect3DDevice9* device, bool drawOpaque, bool drawTranslucent) {
  if (deviceCopy == nullptr) return E_FAIL;
  // Materials are needed to sort subsets; a mesh without them draws its subsets plainly.
  bool haveMaterials = subsetMaterials != nullptr && subsetTextures != nullptr;
  // Opaque subsets go first so that translucent ones blend over them. A subset with alpha 0.5 is
  // skipped here and drawn in the second loop. With applyMaterials off or no materials, this loop
  // draws every subset and the second does not run, so nothing is drawn twice.
  if (drawOpaque) {
    for (DWORD i = 0; i < subsetCount; ++i) {
      if (applyMaterials && haveMaterials) {
        if (subsetMaterials[i].Diffuse.a < 1.0f) continue;
        ApplySubset(device, i);
      }
      deviceCopy->DrawSubset(i);
    }
  }
  if (drawTranslucent && applyMaterials && haveMaterials) {
    for (DWORD i = 0; i < subsetCount; ++i) {
      if (subsetMaterials[i].Diffuse.a == 1.0f) continue;
      ApplySubset(device, i);
      deviceCopy->DrawSubset(i);
    }
  }
  return S_OK;
}
