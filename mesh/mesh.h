// CXMesh: one model from a .x file, with a material and at most one texture per subset. A
// system-memory master survives device resets; the drawn copy is made per reset.
#pragma once

#include "d3d9.h"
#include "d3dx9.h"

class CXMesh {
 public:
  explicit CXMesh(const char* name);
  virtual ~CXMesh();
  CXMesh(const CXMesh&) = delete;
  CXMesh& operator=(const CXMesh&) = delete;

  // Loads geometry, materials and textures; file and texture names go through FindMediaFile.
  HRESULT Load(IDirect3DDevice9* device, const char* fileName);
  // Clones the master into the device's default pool (E_FAIL without a master or on failure).
  HRESULT MakeDeviceCopy(IDirect3DDevice9* device);
  HRESULT DropDeviceCopy();
  HRESULT Unload();
  // Opaque subsets have Diffuse alpha of 1 or more, translucent ones any alpha but exactly 1.
  // While applyMaterials is false every subset is drawn once, untouched by material or texture.
  HRESULT Draw(IDirect3DDevice9* device, bool drawOpaque, bool drawTranslucent);
  void SetApplyMaterials(bool apply) { applyMaterials = apply; }

  // Read directly by the scene's camera pass.
  char meshName[512];
  ID3DXMesh* sourceMesh;
  ID3DXMesh* deviceCopy;
  DWORD subsetCount;
  D3DMATERIAL9* subsetMaterials;
  IDirect3DTexture9** subsetTextures;
  bool applyMaterials;

 private:
  void ApplySubset(IDirect3DDevice9* device, DWORD i);
};
