// Pixel-format facts the runtime needs: sizes and pitches, depth/stencil layout, and the few
// conversions it performs itself (clear colours, presenting a back buffer as 32-bit pixels).
#pragma once

#include <cstddef>
#include <vector>

#include "d3d9.h"

namespace d3d9 {

struct FormatInfo {
  UINT bitsPerPixel = 0;  // per pixel; per texel for DXT (4 or 8)
  bool block = false;     // DXT: stored as 4x4 blocks
  bool depth = false;
  UINT depthBits = 0;
  UINT stencilBits = 0;
  bool lockableDepth = false;
};

// Zero bitsPerPixel for a format the runtime does not know.
FormatInfo GetFormatInfo(D3DFORMAT format);
bool IsKnownFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
bool IsBlockFormat(D3DFORMAT format);

// Bytes between rows (rows of 4x4 blocks for DXT) and rows in memory; 0 for unknown formats.
UINT RowPitch(D3DFORMAT format, UINT width);
UINT RowCount(D3DFORMAT format, UINT height);

// Converts one row of `format` pixels to 0xAARRGGBB (alpha forced to 0xFF). False for formats
// that cannot be presented.
bool RowToArgb(D3DFORMAT format, const BYTE* src, UINT width, uint32_t* dst);

// Half-float helpers for the float formats.
uint16_t FloatToHalf(float value);

}  // namespace d3d9
