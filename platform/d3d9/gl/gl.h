// The hardware device (D3DDEVTYPE_HAL): a backend of the Direct3D 9 runtime that draws with
// OpenGL 3.3 core through EGL (surfaceless or pbuffer, so it needs no X server). The runtime
// keeps validation, state and memory; this backend mirrors surfaces and textures as GL objects.
#pragma once

#include <memory>
#include <string>

#include "d3d9/src/backend.h"

namespace d3d9 {
struct DeviceProfile;
}

namespace d3d9::gl {

// What the context offers, for the HAL capability table. available == false: no context could
// be made (or tests said so), and the runtime offers no HAL.
struct Limits {
  bool available = false;
  std::string renderer;  // GL_RENDERER, the adapter's description under HAL
  UINT maxTextureSize = 0;
  UINT maxRenderbufferSize = 0;
  UINT maxDrawBuffers = 1;
  UINT maxSamples = 0;  // colour multisampling the driver offers (0: none)
  UINT max3DTextureSize = 0;
  float maxAnisotropy = 1.0f;
  bool s3tc = false;     // DXT1..5 sampled natively
  bool mirrorOnce = false;
};

// Makes the process's context on first use (cached afterwards).
const Limits& QueryLimits();

// The backend for one HAL device; nullptr when no context can be made.
std::unique_ptr<Backend> MakeGlBackend();

// The HAL capability table: the reference device's object model and formats, limited and
// extended by what the context really offers (texture sizes, anisotropy, compressed formats,
// render targets at once). False when no context can be made.
bool MakeHalProfile(const DeviceProfile& reference, DeviceProfile* hal);

// Tests: pretend that no context can be made (QueryLimits reports unavailable, MakeGlBackend
// returns nullptr), or undo that.
void FailContextForTesting(bool fail);

}  // namespace d3d9::gl
