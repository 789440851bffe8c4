// Shared between the mesh, its loader and the format helpers.
#pragma once

#include <vector>

#include "d3dx9mesh.h"
#include "fileio.h"

namespace d3dx9 {

// Bytes of one declaration type, 0 for an unknown one.
UINT DeclTypeSize(BYTE type);

// Adjacency from point representatives (null: every vertex stands for itself).
void AdjacencyFromPointReps(const std::vector<DWORD>& indices, const DWORD* pointReps, DWORD numVertices,
                            DWORD* adjacency);

}  // namespace d3dx9
