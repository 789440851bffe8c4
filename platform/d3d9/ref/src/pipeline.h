// Vertex element decoding shared by the pipeline.
#pragma once

#include "internal.h"

namespace d3d9::ref {

UINT ElementSize(BYTE type);  // bytes of a D3DDECLTYPE; 0 for UNUSED/unknown
void DecodeElement(BYTE type, const BYTE* data, float out[4]);  // missing parts read (0,0,0,1)

}  // namespace d3d9::ref
