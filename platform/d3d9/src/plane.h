// The memory of one surface or volume level, as the runtime keeps it and backends see it.
#pragma once

#include <cstddef>

#include "d3d9.h"
#include "d3d9/ref/draw.h"

namespace d3d9 {

// Aligned, zero-filled pixel memory of one surface or one volume level. Rows are padded so
// that the rasteriser may read 16 bytes past a row's last pixel.
struct Plane {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0, height = 0, depth = 1;
  UINT pitch = 0;       // bytes between rows (rows of blocks for DXT)
  UINT rows = 0;        // rows in memory per slice
  size_t slice = 0;     // bytes between depth slices
  BYTE* bits = nullptr;
  size_t mapped = 0;    // bytes mapped from the system, 0 when `bits` came from the heap

  Plane() = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane();
  bool Allocate(D3DFORMAT format, UINT width, UINT height, UINT depth = 1);
  ref::SurfaceView View() const { return {bits, pitch, format, width, height}; }
};

}  // namespace d3d9
