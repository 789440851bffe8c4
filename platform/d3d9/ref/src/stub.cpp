// Temporary: entry points answer until the rasteriser lands.
#include "d3d9/ref/draw.h"

namespace d3d9::ref {
namespace {
// Answers format, surface, shader, vertex and draw calls with fixed results and keeps no state
// between them. Format queries deny support, sizes come back as zero, and storage and shader
// creation hand out null, so the matching free and destroy functions have nothing to release.
// Where a colour output is passed it is still written.
constexpr HRESULT kInvalidCall = MAKE_HRESULT(1, 0x876, 2156);
}
bool CanSample(D3DFORMAT) { return false; }
bool CanRenderTo(D3DFORMAT) { return false; }
bool IsDepthStencilFormat(D3DFORMAT) { return false; }
bool IsBlockCompressed(D3DFORMAT) { return false; }
UINT BitsPerPixel(D3DFORMAT) { return 0; }
UINT SurfacePitch(D3DFORMAT, UINT) { return 0; }
size_t SurfaceSize(D3DFORMAT, UINT, UINT) { return 0; }
void* AllocateSurfaceStorage(D3DFORMAT, UINT, UINT, UINT*) { return nullptr; }
void FreeSurfaceStorage(void*) {}
// The output is zeroed before false is returned, so a caller that reads rgba without testing the
// result gets transparent black, not uninitialised floats.
bool DecodeTexel(const SurfaceView&, UINT, UINT, float rgba[4]) { rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0; return false; }
bool EncodeTexel(const SurfaceView&, UINT, UINT, const float*) { return false; }
void DecodeColor(D3DFORMAT, const void*, float rgba[4]) { rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0; }
void EncodeColor(D3DFORMAT, const float*, void*) {}
void ColorToFloat4(D3DCOLOR, float rgba[4]) { rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0; }
// Clears *out as well as failing, so a caller's stale pointer is not mistaken for a new program;
// out itself may be null.
HRESULT CreateShaderProgram(const DWORD*, size_t, ShaderKind, ShaderProgram** out) { if (out) *out = nullptr; return kInvalidCall; }
void DestroyShaderProgram(ShaderProgram*) {}
const DWORD* ShaderProgramBytecode(const ShaderProgram*) { return nullptr; }
UINT ShaderProgramSizeInBytes(const ShaderProgram*) { return 0; }
DWORD ShaderProgramVersion(const ShaderProgram*) { return 0; }
UINT FvfVertexSize(DWORD) { return 0; }
UINT DeclarationFromFvf(DWORD, D3DVERTEXELEMENT9*) { return 0; }
HRESULT Draw(const DrawCall&) { return 0; }
void Clear(const ClearCall&) {}
void FillSurface(const SurfaceView&, const RECT*, D3DCOLOR) {}
bool StretchSurface(const SurfaceView&, const RECT*, const SurfaceView&, const RECT*, D3DTEXTUREFILTERTYPE) { return false; }
}  // namespace d3d9::ref
