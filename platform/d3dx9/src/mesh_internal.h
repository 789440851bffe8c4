// Shared between the mesh, its loader and the format helpers.
#pragma once

#include <vector>

#include "d3dx9mesh.h"

namespace d3dx9 {

// Bytes of one declaration type, 0 for an unknown one.
UINT DeclTypeSize(BYTE type);

// Reads a whole file through the Win32 layer. D3D_OK, or `notFound` when it cannot be
// opened, E_OUTOFMEMORY beyond `limit` bytes.
HRESULT ReadWholeFile(LPCSTR path, std::vector<unsigned char>& out, size_t limit, HRESULT notFound);

// Adjacency from point representatives (null: every vertex stands for itself).
void AdjacencyFromPointReps(const std::vector<DWORD>& indices, const DWORD* pointReps, DWORD numVertices,
                            DWORD* adjacency);

}  // namespace d3dx9
