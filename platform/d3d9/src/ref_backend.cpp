// The reference device's backend: the software rasteriser works on the runtime's memory.
#include "backend.h"

namespace d3d9 {
namespace {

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
  ~ReferenceBackend() override { ref::FlushDraws(); }
  void DestroyShader(void* program) override {
    ref::FlushDraws();  // a gathered draw may still run it
    ref::DestroyShaderProgram(static_cast<ref::ShaderProgram*>(program));
  }
  // Draws into the same targets are gathered and drawn together when their memory is needed
  // (the Read hook, a clear, a copy, other targets).
  HRESULT Draw(const ref::DrawCall& call) override { return ref::DrawLater(call); }
  // Large whole-target clears are done by the draws that follow, tile by tile; the memory is
  // made whole before the runtime reads it.
  void Clear(const ref::ClearCall& call) override { ref::ClearLater(call); }
  void Read(Plane& plane) override { ref::FinishClear(plane.bits); }
  // Gathered draws into or from the memory are drawn before the CPU writes it; a pending clear
  // of it is forgotten (the CPU replaces what it would have written).
  void Overwriting(Plane& plane) override { ref::ForgetClear(plane.bits); }
  void Written(Plane& plane) override { ref::ForgetClear(plane.bits); }
  void Released(Plane& plane) override { ref::ForgetClear(plane.bits); }
};

}  // namespace

std::unique_ptr<Backend> MakeReferenceBackend() { return std::make_unique<ReferenceBackend>(); }

}  // namespace d3d9
