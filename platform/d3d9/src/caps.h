// The capability table: one profile per device type. Every IDirect3D9 check and every device
// validation answers from it, so what the runtime reports and what it does cannot drift apart.
#pragma once

#include <utility>
#include <vector>

#include "d3d9.h"

namespace d3d9 {

struct DeviceProfile {
  D3DCAPS9 caps{};  // AdapterOrdinal and MasterAdapterOrdinal are filled per query
  std::vector<D3DFORMAT> displayFormats;
  std::vector<std::pair<D3DFORMAT, D3DFORMAT>> backBuffers;  // (display, back buffer)
  std::vector<D3DFORMAT> depthFormats;
  std::vector<D3DFORMAT> renderTargetFormats;
  std::vector<D3DFORMAT> blendableRenderTargetFormats;
  std::vector<D3DFORMAT> textureFormats;
  std::vector<D3DFORMAT> unfilterableFormats;  // sampled with point filtering only
  std::vector<D3DFORMAT> vertexTextureFormats;
  std::vector<D3DFORMAT> volumeFormats;
  std::vector<D3DFORMAT> srgbReadFormats;   // sampled with D3DSAMP_SRGBTEXTURE
  std::vector<D3DFORMAT> srgbWriteFormats;  // written with D3DRS_SRGBWRITEENABLE
  DWORD maxSurfaceSize = 16384;  // render targets, depth and plain surfaces
  UINT maxSamples = 0;           // multisampled targets up to this many samples (0: none)

  bool IsDisplayFormat(D3DFORMAT f) const;
  bool IsBackBufferFormat(D3DFORMAT display, D3DFORMAT backBuffer) const;
  bool IsDepth(D3DFORMAT f) const;
  bool IsRenderTarget(D3DFORMAT f) const;
  bool IsTexture(D3DFORMAT f) const;

  HRESULT CheckDeviceType(D3DFORMAT display, D3DFORMAT backBuffer, BOOL windowed) const;
  HRESULT CheckDeviceFormat(D3DFORMAT display, DWORD usage, D3DRESOURCETYPE type,
                            D3DFORMAT format) const;
  HRESULT CheckDepthStencilMatch(D3DFORMAT display, D3DFORMAT renderTarget,
                                 D3DFORMAT depth) const;
  HRESULT CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD* qualities) const;
  HRESULT CheckFormatConversion(D3DFORMAT source, D3DFORMAT target) const;
};

// The profile of a device type, or null when the type is not available on this machine.
const DeviceProfile* FindProfile(D3DDEVTYPE type);

// The reference device's profile (always available).
const DeviceProfile& ReferenceProfile();

// Tests: make HAL available with these caps (and the reference device's formats), or take it
// away again with null.
void SetHalCapsForTesting(const D3DCAPS9* caps);

// Tests: back to the machine's own HAL (the OpenGL device where a context can be made).
void UseRealHalForTesting();

// True for the profile of the OpenGL device (not the test's stand-in drawn by the rasteriser).
bool IsRealHal(const DeviceProfile* profile);

}  // namespace d3d9
