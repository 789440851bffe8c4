// The .x reader (text, binary and compressed forms): any bytes give a code, and a mesh it
// accepts is consistent, so that the mesh loader can trust it.
#include <cstdint>
#include <cstdlib>

#include "d3dx9/src/xfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3dx9::XMeshData mesh;
  if (FAILED(d3dx9::ParseXFile(data, size, &mesh))) return 0;
  const size_t vertices = mesh.positions.size();
  if (mesh.indices.size() != mesh.FaceCount() * 3 || mesh.materials.empty()) std::abort();
  if (mesh.hasNormals && mesh.normals.size() != vertices) std::abort();
  if (mesh.hasTexCoords && mesh.texCoords.size() != vertices) std::abort();
  if (mesh.hasColors && mesh.colors.size() != vertices) std::abort();
  if (mesh.pointReps.size() != vertices) std::abort();
  for (DWORD i : mesh.indices)
    if (i >= vertices) std::abort();
  for (DWORD a : mesh.attributes)
    if (a >= mesh.materials.size()) std::abort();
  for (DWORD r : mesh.pointReps)
    if (r >= vertices) std::abort();
  return 0;
}
