// The reference device's backend: the software rasteriser works on the runtime's memory.
#include <algorithm>
#include <cstring>

#include "backend.h"
#include "formats.h"

namespace d3d9 {
namespace {

struct Area {
  LONG left, top, right, bottom;
  bool Empty() const { return left >= right || top >= bottom; }
  Area Intersect(const Area& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
  }
};

void FillColor(const ref::SurfaceView& s, const Area& a, D3DCOLOR color) {
  BYTE texel[16];
  UINT bytes = 0;
  if (!s.bits || !EncodeClearColor(s.format, color, texel, &bytes)) return;
  Area r = a.Intersect({0, 0, LONG(s.width), LONG(s.height)});
  if (r.Empty()) return;
  BYTE* row0 = static_cast<BYTE*>(s.bits) + size_t(r.top) * s.pitch + size_t(r.left) * bytes;
  UINT width = UINT(r.right - r.left);
  for (UINT x = 0; x < width; ++x) std::memcpy(row0 + x * bytes, texel, bytes);
  for (LONG y = r.top + 1; y < r.bottom; ++y)
    std::memcpy(row0 + size_t(y - r.top) * s.pitch, row0, size_t(width) * bytes);
}

void FillDepth(const ref::SurfaceView& s, const Area& a, DWORD flags, float z, DWORD stencil) {
  FormatInfo f = GetFormatInfo(s.format);
  if (!s.bits || !f.depth) return;
  Area r = a.Intersect({0, 0, LONG(s.width), LONG(s.height)});
  if (r.Empty()) return;
  UINT bytes = f.bitsPerPixel / 8;
  bool depth = flags & D3DCLEAR_ZBUFFER, sten = (flags & D3DCLEAR_STENCIL) && f.stencilBits;
  // A texel written whole can be copied; one that keeps some bits is updated in place.
  bool whole = depth && (sten || f.stencilBits == 0);
  BYTE* row0 = static_cast<BYTE*>(s.bits) + size_t(r.top) * s.pitch + size_t(r.left) * bytes;
  UINT width = UINT(r.right - r.left);
  if (whole) {
    BYTE texel[4] = {};
    ClearDepthTexel(s.format, texel, true, z, true, stencil);
    for (UINT x = 0; x < width; ++x) std::memcpy(row0 + x * bytes, texel, bytes);
    for (LONG y = r.top + 1; y < r.bottom; ++y)
      std::memcpy(row0 + size_t(y - r.top) * s.pitch, row0, size_t(width) * bytes);
    return;
  }
  for (LONG y = r.top; y < r.bottom; ++y) {
    BYTE* row = row0 + size_t(y - r.top) * s.pitch;
    for (UINT x = 0; x < width; ++x) ClearDepthTexel(s.format, row + x * bytes, depth, z, sten, stencil);
  }
}

class ReferenceBackend final : public Backend {
 public:
  HRESULT CreateShader(ref::ShaderKind kind, const DWORD* bytecode, std::vector<DWORD>* code,
                       void** program) override {
    ref::ShaderProgram* p = nullptr;
    HRESULT hr = ref::CreateShaderProgram(bytecode, SIZE_MAX, kind, &p);
    if (FAILED(hr) || !p) return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
    const DWORD* words = ref::ShaderProgramBytecode(p);
    UINT bytes = ref::ShaderProgramSizeInBytes(p);
    if (words && bytes)
      code->assign(words, words + bytes / sizeof(DWORD));
    *program = p;
    return D3D_OK;
  }
  void DestroyShader(void* program) override {
    ref::DestroyShaderProgram(static_cast<ref::ShaderProgram*>(program));
  }
  HRESULT Draw(const ref::DrawCall& call) override { return ref::Draw(call); }
  void Clear(const ref::ClearCall& call) override { ClearTargets(call); }
};

}  // namespace

void ClearTargets(const ref::ClearCall& call) {
  const D3DVIEWPORT9& vp = call.viewport;
  Area base{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (call.scissorEnable)
    base = base.Intersect({call.scissorRect.left, call.scissorRect.top, call.scissorRect.right,
                           call.scissorRect.bottom});
  UINT areas = (call.rects && call.rectCount) ? call.rectCount : 1;
  for (UINT i = 0; i < areas; ++i) {
    Area a = base;
    if (call.rects && call.rectCount) {
      const D3DRECT& r = call.rects[i];
      a = a.Intersect({r.x1, r.y1, r.x2, r.y2});
    }
    if (a.Empty()) continue;
    if (call.flags & D3DCLEAR_TARGET)
      for (const ref::SurfaceView& rt : call.renderTargets) FillColor(rt, a, call.color);
    if (call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
      FillDepth(call.depthStencil, a, call.flags, call.z, call.stencil);
  }
}

std::unique_ptr<Backend> MakeReferenceBackend() { return std::make_unique<ReferenceBackend>(); }

}  // namespace d3d9
