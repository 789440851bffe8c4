// Shared between the mesh, its loader and the format helpers.
#pragma once

#include <vector>

#include "d3dx9mesh.h"
#include "fileio.h"

namespace d3dx9 {

// Adjacency from point representatives (null: every vertex stands for itself).
void AdjacencyFromPointReps(const std::vector<DWORD>& indices, const DWORD* pointReps, DWORD numVertices,
                            DWORD* adjacency);

}  // namespace d3dx9
