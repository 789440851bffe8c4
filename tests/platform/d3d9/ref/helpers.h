// Small fixtures for drawing through the reference rasteriser without a device.
#pragma once

#include <cstring>
#include <vector>

#include "d3d9/ref/draw.h"

namespace reftest {

using namespace d3d9::ref;

inline constexpr HRESULT kInvalidCall = MAKE_HRESULT(1, 0x876, 2156);  // D3DERR_INVALIDCALL

// A surface whose storage comes from the rasteriser.
struct Surface {
  SurfaceView view;
  Surface(D3DFORMAT format, UINT width, UINT height) {
    view.format = format;
    view.width = width;
    view.height = height;
    view.bits = AllocateSurfaceStorage(format, width, height, &view.pitch);
  }
  ~Surface() { FreeSurfaceStorage(view.bits); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  BYTE* At(UINT x, UINT y) const {
    return static_cast<BYTE*>(view.bits) + size_t(y) * view.pitch + size_t(x) * (BitsPerPixel(view.format) / 8);
  }
  DWORD U32(UINT x, UINT y) const {
    DWORD v;
    std::memcpy(&v, At(x, y), 4);
    return v;
  }
  WORD U16(UINT x, UINT y) const {
    WORD v;
    std::memcpy(&v, At(x, y), 2);
    return v;
  }
  float F32(UINT x, UINT y) const {
    float v;
    std::memcpy(&v, At(x, y), 4);
    return v;
  }
  void Fill(D3DCOLOR c) { FillSurface(view, nullptr, c); }
};

// A one-level 2-D texture over a surface.
struct Texture {
  Surface surface;
  TextureView view;
  Texture(D3DFORMAT format, UINT width, UINT height) : surface(format, width, height) {
    view.levelCount = 1;
    view.levels[0][0] = surface.view;
  }
};

// A draw call with the default state, lighting off, a full-target viewport.
inline DrawCall MakeCall(const Surface& rt, const Surface* ds = nullptr) {
  DrawCall c;
  InitDefaultStates(&c);
  c.renderTargets[0] = rt.view;
  if (ds) c.depthStencil = ds->view;
  else c.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
  c.viewport = {0, 0, rt.view.width, rt.view.height, 0.0f, 1.0f};
  c.renderStates[D3DRS_LIGHTING] = FALSE;
  return c;
}

// DrawPrimitiveUP-style source.
template <class V>
void SetVertices(DrawCall& c, const std::vector<V>& v, DWORD fvf) {
  c.fvf = fvf;
  c.streams[0].data = reinterpret_cast<const BYTE*>(v.data());
  c.streams[0].size = v.size() * sizeof(V);
  c.streams[0].stride = sizeof(V);
  c.streams[0].offset = 0;
}

// Pretransformed, coloured vertex (FVF 0x44).
struct TlVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
inline constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Pretransformed, coloured, textured vertex (FVF 0x144).
struct TlTexVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
inline constexpr DWORD kTlTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

inline std::vector<TlVertex> Rect(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.0f) {
  // Two triangles, clockwise on screen, as a list.
  return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x1, y1, z, 1, c},
          {x0, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
}

}  // namespace reftest
