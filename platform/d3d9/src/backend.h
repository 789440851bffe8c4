// What differs between the device types: where drawing happens. The runtime validates, keeps
// the state and the resources' memory, and hands each operation to its backend as a plain
// snapshot (the reference rasteriser's DrawCall and ClearCall). A hardware backend mirrors
// resources on its side through the Written/Read hooks.
#pragma once

#include <memory>
#include <vector>

#include "d3d9.h"
#include "d3d9/ref/draw.h"
#include "plane.h"

namespace d3d9 {

// The runtime calls Read before it reads a plane's memory (locks without DISCARD, Present,
// GetRenderTargetData, copies, the cursor image) and before it writes only part of one (copies,
// ColorFill), Overwriting before it writes the whole of one without reading it (locks with
// DISCARD, whole copies); it calls Written after it changed memory (unlocks without READONLY,
// copies, fills). Clears and draws go to the backend, which owns the targets' contents until the next
// Read. Plane addresses are stable from allocation to Released.
class Backend {
 public:
  virtual ~Backend() = default;

  // Validates and prepares shader bytecode; fills `code` with the exact bytecode (through the
  // end token). D3DERR_INVALIDCALL for bytecode the device cannot run.
  virtual HRESULT CreateShader(ref::ShaderKind kind, const DWORD* bytecode,
                               std::vector<DWORD>* code, void** program) = 0;
  virtual void DestroyShader(void* program) = 0;

  virtual HRESULT Draw(const ref::DrawCall& call) = 0;
  virtual void Clear(const ref::ClearCall& call) = 0;

  // The runtime is about to write `plane` whole, what it held before not needed: work of the
  // backend's own that writes or reads that memory must be done first.
  virtual void Overwriting(Plane& plane) { (void)plane; }
  // The runtime wrote `plane` (lock, fill, copy); a hardware backend uploads it.
  virtual void Written(Plane& plane) { (void)plane; }
  // The runtime is about to read `plane` (lock, copy, present); a hardware backend downloads.
  virtual void Read(Plane& plane) { (void)plane; }
  // `plane` is about to be freed (its address may be reused); a hardware backend drops its
  // mirror.
  virtual void Released(Plane& plane) { (void)plane; }
  // The vertex or index buffer whose memory starts at `data` is about to be freed (a hardware
  // backend drops the copy it keeps; StreamView::version).
  virtual void BufferReleased(const void* data) { (void)data; }
  // `plane` is a render target or depth buffer with `samples` samples per pixel (a device whose
  // table offers multisampling); the memory holds the resolved picture after Read.
  virtual void Multisampled(Plane& plane, UINT samples) { (void)plane, (void)samples; }
  // Shows the back buffer `plane` (X8R8G8B8 or A8R8G8B8) in the client area of `window`, one
  // pixel for one, without the runtime reading the plane; the window's picture is then read
  // through win32::host::ReadClientImage. False when it cannot: the runtime reads the plane and
  // hands the picture to the host.
  virtual bool PresentToWindow(Plane& plane, HWND window) {
    (void)plane, (void)window;
    return false;
  }
};

// The reference device: the software rasteriser in d3d9/ref, memory as it is.
std::unique_ptr<Backend> MakeReferenceBackend();

}  // namespace d3d9
