// The .x file reader: bytes in, one merged mesh description out. No device, no files, so
// that it can be fuzzed and tested on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "d3dx9math.h"

namespace d3dx9 {

struct XMaterial {
  D3DMATERIAL9 material{};
  bool hasTexture = false;
  std::string texture;
};

// Vertices are already transformed by their frames; faces are triangles.
struct XMeshData {
  bool hasNormals = false;
  bool hasTexCoords = false;
  bool hasColors = false;
  std::vector<D3DXVECTOR3> positions;
  std::vector<D3DXVECTOR3> normals;      // empty unless hasNormals
  std::vector<D3DXVECTOR2> texCoords;    // empty unless hasTexCoords
  std::vector<DWORD> colors;             // empty unless hasColors
  std::vector<DWORD> pointReps;          // per vertex: the first vertex at the same point
  std::vector<DWORD> indices;            // three per face
  std::vector<DWORD> attributes;         // material per face
  std::vector<XMaterial> materials;      // at least one

  DWORD Fvf() const;
  size_t FaceCount() const { return attributes.size(); }
};

struct XLimits {
  size_t maxVertices = size_t(1) << 24;
  size_t maxFaces = size_t(1) << 24;
  size_t maxUncompressed = size_t(256) << 20;
  size_t maxTokens = size_t(1) << 25;  // 16 bytes each: half a gigabyte at most
  int maxDepth = 64;
};

// D3D_OK, or a D3DXFERR_* code (file type, version, float size, parse errors, bad values),
// E_FAIL when the file holds no mesh, E_OUTOFMEMORY.
HRESULT ParseXFile(const void* data, size_t size, XMeshData* out, const XLimits& limits = XLimits());

// The material a mesh gets when its file names none.
D3DMATERIAL9 DefaultXMaterial();

}  // namespace d3dx9
