// The HAL capability table from the context's real limits. Every format listed is one the
// backend maps (formats.cpp), so the checks and what the device does agree.
#include <algorithm>

#include "context.h"
#include "d3d9/src/caps.h"
#include "formats.h"

namespace d3d9::gl {
namespace {

// Derives the HAL capability table from a reference profile and the limits QueryLimits reports.
// MakeHalProfile copies the reference, overrides the caps that depend on the context, then passes
// four format lists through KeepMapped. KeepMapped drops formats LookupFormat can't map, and
// compressed ones when s3tc is absent.
void KeepMapped(std::vector<D3DFORMAT>* list, const Limits& l) {
  list->erase(std::remove_if(list->begin(), list->end(),
                             [&](D3DFORMAT f) {
                               GlFormat g;
                               if (!LookupFormat(f, &g)) return true;
                               return g.compressed && !l.s3tc;
                             }),
              list->end());
}

}  // namespace

// Returns false before writing to *hal when no context limits are available.
bool MakeHalProfile(const DeviceProfile& reference, DeviceProfile* hal) {
  const Limits& l = QueryLimits();
  if (!l.available) return false;
  *hal = reference;
  D3DCAPS9& c = hal->caps;
  c.DeviceType = D3DDEVTYPE_HAL;
  const UINT size = std::min<UINT>(l.maxTextureSize, 16384);
  c.MaxTextureWidth = c.MaxTextureHeight = size;
  c.MaxTextureAspectRatio = size;
  // Repeat is only ever raised: a reference value above the texture size stays.
  c.MaxTextureRepeat = std::max<DWORD>(c.MaxTextureRepeat, size);
  // A surface may serve as renderbuffer or texture, so the smaller limit wins: 8192 and 16384 give
  // 8192.
  hal->maxSurfaceSize = std::min<UINT>(std::min(l.maxRenderbufferSize, l.maxTextureSize), 16384);
  c.NumSimultaneousRTs = std::clamp<DWORD>(l.maxDrawBuffers, 1, 4);
  // One sample is no multisampling, so a limit of 1 is reported as 0.
  hal->maxSamples = l.maxSamples >= 2 ? std::min<UINT>(l.maxSamples, 16) : 0;
  if (l.maxAnisotropy > 1.0f) {
    c.MaxAnisotropy = DWORD(std::min(l.maxAnisotropy, 16.0f));
    c.TextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.CubeTextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.RasterCaps |= D3DPRASTERCAPS_ANISOTROPY;
  }
  if (!l.mirrorOnce) c.TextureAddressCaps &= ~DWORD(D3DPTADDRESSCAPS_MIRRORONCE);
  // Volume textures: the uncompressed colour formats, as 3-D textures.
  if (l.max3DTextureSize >= 16) {
    c.TextureCaps |= D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP;
    c.MaxVolumeExtent = std::min<UINT>(l.max3DTextureSize, 2048);
    hal->volumeFormats.clear();
    for (D3DFORMAT f : hal->textureFormats) {
      GlFormat g;
      // The list is still unfiltered here, so unmapped formats are rejected by this lookup itself.
      if (LookupFormat(f, &g) && !g.compressed && !g.depth) hal->volumeFormats.push_back(f);
    }
  }
  KeepMapped(&hal->textureFormats, l);
  KeepMapped(&hal->renderTargetFormats, l);
  KeepMapped(&hal->depthFormats, l);
  KeepMapped(&hal->vertexTextureFormats, l);
  return true;
}

}  // namespace d3d9::gl
