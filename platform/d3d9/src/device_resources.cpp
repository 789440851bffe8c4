// The device's resources: creation with validation, copies between surfaces, render targets
// and Clear.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"
#include "formats.h"

namespace d3d9 {
namespace {

// Counts mip levels by halving the largest dimension until it reaches 1. A 256x64 texture gives
// 256, 128, 64, 32, 16, 8, 4, 2, 1, so 9 levels. The depth default of 1 leaves the result for flat
// textures unchanged.
UINT FullChain(UINT w, UINT h, UINT d = 1) {
  UINT m = std::max({w, h, d}), levels = 1;
  while (m > 1) {
    m >>= 1;
    ++levels;
  }
  return levels;
}

template <class T>
T* Own(Device* device, IUnknown* p) {
  auto* t = dynamic_cast<T*>(p);
  return t && t->device() == device ? t : nullptr;
}

// Yields null both for a null pointer and for a surface of another device, so callers reject the
// two cases with a single test.
Surface* OwnSurface(Device* device, IDirect3DSurface9* p) {
  auto* s = dynamic_cast<Surface*>(p);
  return s && s->device() == device ? s : nullptr;
}

bool IsRenderTargetSurface(const Surface* s) { return s->usage() & D3DUSAGE_RENDERTARGET; }

// Copies a rectangle of whole pixels (or blocks) between two planes of the same format.
void CopyRect(const Plane& src, const RECT& sr, Plane& dst, POINT at) {
  FormatInfo f = GetFormatInfo(src.format);
  // Block formats are addressed in 4x4 units and the rest in single pixels. From here on, offsets
  // and counts are in units, and for block formats the pitch spans one row of blocks.
  UINT unit = f.block ? 4 : 1;
  // A block holds 16 pixels, so its size is bitsPerPixel * 16 / 8: 4 bits per pixel gives 8 bytes,
  // 8 bits gives 16.
  UINT bytesPerUnit = f.block ? f.bitsPerPixel * 2 : f.bitsPerPixel / 8;
  // Rounding up keeps the last partial block. A 2x2 level of a block format still copies (2 + 3) /
  // 4 = 1 row and 1 column.
  UINT rows = (UINT(sr.bottom - sr.top) + unit - 1) / unit;
  UINT cols = (UINT(sr.right - sr.left) + unit - 1) / unit;
  for (UINT r = 0; r < rows; ++r) {
    // The divisions by the unsigned unit assume coordinates that are not negative and, for block
    // formats, start on a block boundary. Nothing is checked here, so callers must validate both
    // rectangles first.
    const BYTE* s = src.bits + size_t(sr.top / unit + r) * src.pitch + size_t(sr.left / unit) * bytesPerUnit;
    BYTE* d = dst.bits + size_t(at.y / unit + r) * dst.pitch + size_t(at.x / unit) * bytesPerUnit;
    // memcpy needs separate ranges, which is why StretchRect refuses overlapping rectangles within
    // one surface before it gets here.
    std::memcpy(d, s, size_t(cols) * bytesPerUnit);
  }
}

// Right and bottom are exclusive. Empty and inverted rectangles fail, so callers can subtract
// edges and divide by the extent afterwards without meeting zero or a negative value.
bool ValidRect(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= LONG(w) && r.bottom <= LONG(h);
}

RECT Whole(const Plane& p) { return RECT{0, 0, LONG(p.width), LONG(p.height)}; }

// Fills whole DXT blocks of `r` with one colour: both end points the colour, every index 0.
void FillBlocks(Plane& p, const RECT& r, D3DCOLOR color) {
  // Keeps the top 5, 6 and 5 bits of red, green and blue. 0xFFFF8040 becomes 0xF800 | 0x0400 |
  // 0x0008 = 0xFC08.
  const WORD rgb565 = WORD(((color >> 8) & 0xf800) | ((color >> 5) & 0x07e0) | ((color >> 3) & 0x001f));
  const BYTE alpha = BYTE(color >> 24);
  // The zeroed bytes supply the index bits, so each pixel selects the first end point. Only the
  // end points, or the explicit alpha, have to be written below.
  BYTE block[16] = {};
  UINT bytes = 8;
  BYTE* colour = block;
  switch (p.format) {
    case D3DFMT_DXT1: break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:  // explicit 4-bit alpha
      // Multiplying by 0x11 repeats the 4-bit value in both halves of a byte, one per pixel: alpha
      // 0x80 becomes 8 * 0x11 = 0x88.
      std::memset(block, (alpha >> 4) * 0x11, 8);
      bytes = 16, colour = block + 8;
      break;
    default:  // DXT4, DXT5: interpolated alpha with both end points the alpha
      block[0] = block[1] = alpha;
      bytes = 16, colour = block + 8;
      break;
  }
  std::memcpy(colour, &rgb565, 2);
  std::memcpy(colour + 2, &rgb565, 2);
  // The end is rounded up so that a rectangle stopping at a surface edge inside a block still
  // fills that block: bottom 2 gives one row of blocks.
  for (LONG by = r.top / 4; by < (r.bottom + 3) / 4; ++by)
    for (LONG bx = r.left / 4; bx < (r.right + 3) / 4; ++bx)
      std::memcpy(p.bits + size_t(by) * p.pitch + size_t(bx) * bytes, block, bytes);
}

}  // namespace

// Shared argument check of the three texture creators. It also resolves the level count in place:
// on success *levels holds the real number of levels to allocate, not the 0 a caller may have
// passed.
HRESULT Device::CheckTextureArgs(UINT w, UINT h, UINT* levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, D3DRESOURCETYPE type) {
  // The cast to unsigned turns a negative pool value into a large one, so one comparison covers
  // both ends of the range.
  if (w == 0 || h == 0 || UINT(pool) > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  const DWORD allowed = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                        D3DUSAGE_AUTOGENMIPMAP;
  if (usage & ~allowed) return D3DERR_INVALIDCALL;
  // Render targets and depth textures are accepted in the default pool only, which later lets the
  // copy functions rely on the pool test.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // Scratch textures are not tied to what the device can sample: any known colour format will do,
  // and neither the size limits nor the block alignment below apply to them.
  if (pool == D3DPOOL_SCRATCH) {
    if (!IsKnownFormat(format) || IsDepthFormat(format)) return D3DERR_INVALIDCALL;
  } else {
    // The mipmap flag is removed from the query, so it has no say in whether the format is
    // accepted. Whatever failure code the profile gives, the caller sees D3DERR_INVALIDCALL.
    if (FAILED(profile_.CheckDeviceFormat(D3DFMT_X8R8G8B8, usage & ~D3DUSAGE_AUTOGENMIPMAP, type,
                                          format)))
      return D3DERR_INVALIDCALL;
    DWORD limit = type == D3DRTYPE_VOLUMETEXTURE ? caps_.MaxVolumeExtent : caps_.MaxTextureWidth;
    if (w > limit || h > limit) return D3DERR_INVALIDCALL;
    // The OR has a low bit set if either size is not a multiple of 4. For 64x30 the result is 94,
    // and 94 & 3 = 2, so it is refused. This concerns the top level; smaller levels may well fall
    // below a block.
    if (IsBlockFormat(format) && ((w | h) & 3)) return D3DERR_INVALIDCALL;
  }
  UINT full = FullChain(w, h);
  // With this flag the caller may pass 0 or 1 and gets one level either way. It has to run before
  // the zero test below, which would otherwise expand 0 to the full chain.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (*levels > 1) return D3DERR_INVALIDCALL;
    *levels = 1;  // this device never generates the sub-levels
  }
  if (*levels == 0) *levels = full;
  if (*levels > full) return D3DERR_INVALIDCALL;
  // Tested last, so wrong arguments still report D3DERR_INVALIDCALL while resource creation is set
  // to fail.
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) {
  // The creators share this order: reject a null out pointer, clear *out, then validate. After any
  // later failure the caller holds null rather than a stale pointer.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared) return D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckTextureArgs(w, h, &levels, usage, format, pool, D3DRTYPE_TEXTURE); FAILED(hr))
    return hr;
  // The level count passed here has already been resolved by CheckTextureArgs and is at least 1.
  auto* t = new Texture(this, levels, usage, pool);
  // Allocation happens in Init so that failure can be reported. The object has no public reference
  // and is not registered yet, so a plain delete is enough.
  if (!t->Init(format, w, h)) {
    delete t;
    return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  }
  t->AddPublic();
  Register(t, pool);
  *out = t;
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DCubeTexture9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared) return D3DERR_INVALIDCALL;
  // A cube face is square, so the edge serves as both width and height, and the chain length
  // follows from it alone.
  if (HRESULT hr = CheckTextureArgs(edge, edge, &levels, usage, format, pool, D3DRTYPE_CUBETEXTURE);
      FAILED(hr))
    return hr;
  auto* t = new CubeTexture(this, levels, usage, pool);
  if (!t->Init(format, edge)) {
    delete t;
    return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  }
  t->AddPublic();
  Register(t, pool);
  *out = t;
  return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DVolumeTexture9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Depth and the target usages are tested here because CheckTextureArgs receives only width and
  // height.
  if (shared || d == 0 || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_SCRATCH && d > caps_.MaxVolumeExtent) return D3DERR_INVALIDCALL;
  UINT full = FullChain(w, h, d);
  // The original request is saved because CheckTextureArgs replaces a 0 with a chain computed
  // without the depth.
  UINT requested = levels;
  if (HRESULT hr = CheckTextureArgs(w, h, &levels, usage, format, pool, D3DRTYPE_VOLUMETEXTURE);
      FAILED(hr))
    return hr;
  // Restores the depth to the chain length. A 4x4x16 volume created with 0 levels comes back from
  // the check with 3 and gets 5 here: depths 16, 8, 4, 2, 1.
  if (requested == 0) levels = full;
  if (levels > full) return D3DERR_INVALIDCALL;
  auto* t = new VolumeTexture(this, levels, usage, pool);
  if (!t->Init(format, w, h, d)) {
    delete t;
    return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  }
  t->AddPublic();
  Register(t, pool);
  *out = t;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING |
                        D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES |
                        D3DUSAGE_NPATCHES;
  // Buffers cannot live in the scratch pool, hence >= here where the texture check uses >.
  if (shared || length == 0 || (usage & ~allowed) || UINT(pool) >= D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // A buffer with a vertex format must have room for at least one vertex. Position plus diffuse
  // colour takes 12 + 4 = 16 bytes, so a length of 12 is refused. A format of 0 skips the test.
  if (fvf) {
    UINT size = 0;
    if (!FvfLayout(fvf, nullptr, &size) || length < size) return D3DERR_INVALIDCALL;
  }
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  auto* b = new VertexBuffer(this, length, usage, fvf, pool);
  b->AddPublic();
  Register(b, pool);
  *out = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const DWORD allowed = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING |
                        D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES |
                        D3DUSAGE_NPATCHES;
  // The format test belongs with the argument checks because indices come in two widths only, 16
  // and 32 bits.
  if (shared || length == 0 || (usage & ~allowed) || UINT(pool) >= D3DPOOL_SCRATCH ||
      (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  auto* b = new IndexBuffer(this, length, usage, format, pool);
  b->AddPublic();
  Register(b, pool);
  *out = b;
  return D3D_OK;
}

namespace {
// Common last step of the three surface creators. It validates nothing, so callers must have
// checked size, format and pool, and must have cleared *out, which is written only on success.
HRESULT NewSurface(Device* device, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                   bool lockable, D3DMULTISAMPLE_TYPE ms, DWORD quality, IDirect3DSurface9** out) {
  // The pixels are allocated before the surface exists. On failure the unique_ptr frees the plane
  // and there is no surface to undo; on success ownership moves into the surface.
  auto plane = std::make_unique<Plane>();
  if (!plane->Allocate(format, w, h))
    return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  auto* s = new Surface(device, usage, pool, std::move(plane), lockable, ms, quality);
  s->AddPublic();
  device->Register(s, pool);
  *out = s;
  return D3D_OK;
}
}  // namespace

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                   DWORD quality, BOOL lockable, IDirect3DSurface9** out,
                                   HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  DWORD qualities = 0;
  // The order of the tests matters: CheckMultiSample fills in qualities before quality is compared
  // with it. Valid qualities run from 0 to qualities - 1.
  if (shared || w == 0 || h == 0 || w > profile_.maxSurfaceSize || h > profile_.maxSurfaceSize ||
      FAILED(profile_.CheckDeviceFormat(D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
                                        format)) ||
      FAILED(profile_.CheckMultiSample(format, ms, &qualities)) || quality >= qualities)
    return D3DERR_INVALIDCALL;
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  return NewSurface(this, w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable != 0, ms,
                    quality, out);
}

// The unnamed BOOL, the discard flag, has no effect. Whether the surface can be locked depends on
// the depth format, not on the caller.
HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE ms, DWORD quality, BOOL,
                                          IDirect3DSurface9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  DWORD qualities = 0;
  if (shared || w == 0 || h == 0 || w > profile_.maxSurfaceSize || h > profile_.maxSurfaceSize ||
      FAILED(profile_.CheckDeviceFormat(D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                        format)) ||
      FAILED(profile_.CheckMultiSample(format, ms, &qualities)) || quality >= qualities)
    return D3DERR_INVALIDCALL;
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  return NewSurface(this, w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                    GetFormatInfo(format).lockableDepth, ms, quality, out);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** out, HANDLE* shared) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared || w == 0 || h == 0 || pool == D3DPOOL_MANAGED || UINT(pool) > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  // As with textures, scratch surfaces skip the device's format and size limits and need only a
  // known colour format.
  if (pool == D3DPOOL_SCRATCH) {
    if (!IsKnownFormat(format) || IsDepthFormat(format)) return D3DERR_INVALIDCALL;
  } else if (w > profile_.maxSurfaceSize || h > profile_.maxSurfaceSize ||
             FAILED(profile_.CheckDeviceFormat(D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format))) {
    return D3DERR_INVALIDCALL;
  }
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  // Usage 0 means SetRenderTarget and SetDepthStencilSurface will refuse this surface. It is
  // lockable and single-sampled.
  return NewSurface(this, w, h, format, 0, pool, true, D3DMULTISAMPLE_NONE, 0, out);
}

// ---------------------------------------------------------------------------------------------
// Copies

HRESULT Device::UpdateSurface(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                              const POINT* dstPoint) {
  Surface* src = OwnSurface(this, srcI);
  Surface* dst = OwnSurface(this, dstI);
  // The copy goes one way, from system memory to the default pool, and converts nothing, so the
  // formats must match. Either surface being locked refuses the call.
  if (!src || !dst || src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT ||
      src->format() != dst->format() || IsDepthFormat(src->format()) || src->locked() ||
      dst->locked() || src->multiSample() != D3DMULTISAMPLE_NONE ||
      dst->multiSample() != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  RECT sr = srcRect ? *srcRect : Whole(src->plane());
  POINT at = dstPoint ? *dstPoint : POINT{0, 0};
  if (!ValidRect(sr, src->width(), src->height()) || at.x < 0 || at.y < 0) return D3DERR_INVALIDCALL;
  // There is no scaling, so the destination rectangle takes the source's extent. Source {8, 8, 24,
  // 16} placed at (4, 0) gives {4, 0, 20, 8}, which must then fit the destination.
  RECT dr{at.x, at.y, at.x + (sr.right - sr.left), at.y + (sr.bottom - sr.top)};
  if (!ValidRect(dr, dst->width(), dst->height())) return D3DERR_INVALIDCALL;
  // Both corners must lie on block boundaries, since CopyRect divides by 4 and would silently move
  // an unaligned corner to the block's start.
  if (IsBlockFormat(src->format()) && ((sr.left | sr.top | at.x | at.y) & 3)) return D3DERR_INVALIDCALL;
  // Backend calls surround direct access to the pixels: Read before existing contents are used,
  // Written after they have changed. Keep that order when adding a path.
  backend_->Read(src->plane());
  backend_->Read(dst->plane());  // the copy may cover only part of it
  CopyRect(src->plane(), sr, dst->plane(), at);
  backend_->Written(dst->plane());
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* srcI, IDirect3DBaseTexture9* dstI) {
  auto* src = dynamic_cast<TextureBase*>(srcI);
  auto* dst = dynamic_cast<TextureBase*>(dstI);
  // Matching kinds also guarantee that a cube is paired with a cube, so the destination's face
  // count can index the source.
  if (!src || !dst || src->Life().device() != this || dst->Life().device() != this ||
      src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT ||
      src->Kind() != dst->Kind() || src->Kind() == D3DRTYPE_VOLUMETEXTURE)
    return D3DERR_INVALIDCALL;
  // Source levels are matched to the destination's from the top by size.
  UINT offset = 0;
  // Only widths are compared to find the starting level. A 256-wide source with 9 levels and a
  // 64-wide destination with 7 give offset 2, and 2 + 7 fits in 9. If no source level is narrow
  // enough, offset equals the source's level count and the next test refuses the call.
  const Plane& d0 = dst->LevelPlane(0, 0);
  while (offset < src->Levels() && src->LevelPlane(0, offset).width > d0.width) ++offset;
  if (offset + dst->Levels() > src->Levels()) return D3DERR_INVALIDCALL;
  // Every face and level is compared before anything is copied, so a mismatch in a late level
  // leaves the destination untouched.
  for (UINT face = 0; face < dst->Faces(); ++face)
    for (UINT level = 0; level < dst->Levels(); ++level) {
      Plane& s = src->LevelPlane(face, level + offset);
      Plane& d = dst->LevelPlane(face, level);
      if (s.format != d.format || s.width != d.width || s.height != d.height)
        return D3DERR_INVALIDCALL;
    }
  for (UINT face = 0; face < dst->Faces(); ++face)
    for (UINT level = 0; level < dst->Levels(); ++level) {
      Plane& s = src->LevelPlane(face, level + offset);
      Plane& d = dst->LevelPlane(face, level);
      backend_->Read(s);
      // Each level is replaced whole, so its old contents are not needed. That is why this is not
      // the Read used for partial copies.
      backend_->Overwriting(d);
      CopyRect(s, Whole(s), d, POINT{0, 0});
      backend_->Written(d);
    }
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* rtI, IDirect3DSurface9* dstI) {
  Surface* rt = OwnSurface(this, rtI);
  Surface* dst = OwnSurface(this, dstI);
  // Takes no rectangles, so both surfaces must agree in size and format. Multisampled targets are
  // refused, as a plain copy cannot resolve samples.
  if (!rt || !dst || rt == dst || !IsRenderTargetSurface(rt) || rt->pool() != D3DPOOL_DEFAULT ||
      dst->pool() != D3DPOOL_SYSTEMMEM || rt->format() != dst->format() ||
      rt->width() != dst->width() || rt->height() != dst->height() || dst->locked() ||
      rt->multiSample() != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  // CopyRect works on the plane's own bits, so the backend must be asked for the target's contents
  // first.
  backend_->Read(rt->plane());
  CopyRect(rt->plane(), Whole(rt->plane()), dst->plane(), POINT{0, 0});
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                            const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  Surface* src = OwnSurface(this, srcI);
  Surface* dst = OwnSurface(this, dstI);
  if (!src || !dst || src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT ||
      src->locked() || dst->locked() || IsDepthFormat(src->format()) ||
      IsDepthFormat(dst->format()) ||
      (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR))
    return D3DERR_INVALIDCALL;
  // The destination is a render target or a plain surface, never a non-target texture level.
  if (dst->container() && !IsRenderTargetSurface(dst)) return D3DERR_INVALIDCALL;
  // A level of an ordinary texture may be a source only when the destination is a standalone
  // surface. Copying from it into a render target texture is refused.
  if (src->container() && !IsRenderTargetSurface(src) && dst->container()) return D3DERR_INVALIDCALL;
  RECT sr = srcRect ? *srcRect : Whole(src->plane());
  RECT dr = dstRect ? *dstRect : Whole(dst->plane());
  if (!ValidRect(sr, src->width(), src->height()) || !ValidRect(dr, dst->width(), dst->height()))
    return D3DERR_INVALIDCALL;
  if (src == dst) {
    // With exclusive edges, two rectangles overlap when each starts before the other ends on both
    // axes. {0, 0, 8, 8} and {8, 0, 16, 8} merely touch and are allowed.
    bool overlap = sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom;
    if (overlap) return D3DERR_INVALIDCALL;
  }
  backend_->Read(src->plane());
  if (dst != src) backend_->Read(dst->plane());  // the copy may cover only part of it
  LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  // Block formats are kept off the two direct paths, which handle single pixels, and go to
  // ref::StretchSurface even when the sizes match.
  bool sameFormat = src->format() == dst->format() && !IsBlockFormat(src->format());
  if (sameFormat && sw == dw && sh == dh) {
    CopyRect(src->plane(), sr, dst->plane(), POINT{dr.left, dr.top});
  } else if (sameFormat && filter != D3DTEXF_LINEAR) {
    UINT bpp = GetFormatInfo(src->format()).bitsPerPixel / 8;
    const Plane& s = src->plane();
    Plane& d = dst->plane();
    for (LONG y = 0; y < dh; ++y) {
      // Samples at the centre of each destination pixel. Shrinking 4 rows to 2 reads rows 1 and 3;
      // growing 2 to 4 reads 0, 0, 1, 1. The result stays below sh because 2y + 1 is less than 2 *
      // dh, and the 64-bit product cannot overflow.
      LONG sy = sr.top + LONG((int64_t(y) * 2 + 1) * sh / (2 * dh));
      for (LONG x = 0; x < dw; ++x) {
        LONG sx = sr.left + LONG((int64_t(x) * 2 + 1) * sw / (2 * dw));
        std::memcpy(d.bits + size_t(dr.top + y) * d.pitch + size_t(dr.left + x) * bpp,
                    s.bits + size_t(sy) * s.pitch + size_t(sx) * bpp, bpp);
      }
    }
  } else if (!ref::StretchSurface(src->plane().View(), &sr, dst->plane().View(), &dr, filter)) {
    // Returning here skips Written, so the backend is not told of a change when the stretch was
    // refused.
    return D3DERR_INVALIDCALL;
  }
  backend_->Written(dst->plane());
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surfaceI, const RECT* rect, D3DCOLOR color) {
  Surface* s = OwnSurface(this, surfaceI);
  // Accepts plain surfaces and render targets, but not the levels of ordinary textures.
  if (!s || s->pool() != D3DPOOL_DEFAULT || s->locked() || IsDepthFormat(s->format()) ||
      (s->container() && !IsRenderTargetSurface(s)))
    return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : Whole(s->plane());
  if (!ValidRect(r, s->width(), s->height())) return D3DERR_INVALIDCALL;
  // The left and top edges must be multiples of 4. Right and bottom may be unaligned only at the
  // surface's own edge: on a 30-wide surface, right = 30 passes and right = 18 does not.
  const bool blocks = IsBlockFormat(s->format());
  // Compressed surfaces fill in whole 4x4 blocks only.
  if (blocks && ((r.left | r.top) & 3 || ((r.right & 3) && r.right != LONG(s->width())) ||
                 ((r.bottom & 3) && r.bottom != LONG(s->height()))))
    return D3DERR_INVALIDCALL;
  backend_->Read(s->plane());  // the fill may cover only part of it
  if (blocks) FillBlocks(s->plane(), r, color);
  else ref::FillSurface(s->plane().View(), &r, color);
  backend_->Written(s->plane());
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Targets and Clear

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* rtI) {
  if (index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  Surface* rt = nullptr;
  if (rtI) {
    rt = OwnSurface(this, rtI);
    if (!rt || !IsRenderTargetSurface(rt)) return D3DERR_INVALIDCALL;
  } else if (index == 0) {
    // The first target cannot be removed, only replaced. The other slots accept null to unbind.
    // This also ensures rt is valid where its size is read below.
    return D3DERR_INVALIDCALL;
  }
  renderTargets_[index].Reset(rt);
  if (index == 0) {
    // A new first target resets the viewport and scissor rectangle to its size.
    state_.viewport = {0, 0, rt->width(), rt->height(), 0.0f, 1.0f};
    // Both rectangles are overwritten, so a caller wanting its own viewport or scissor must set it
    // after the target.
    state_.scissor = RECT{0, 0, LONG(rt->width()), LONG(rt->height())};
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  Surface* rt = renderTargets_[index].get();
  if (!rt) return D3DERR_NOTFOUND;
  // The caller receives its own reference and must release it; the slot keeps the device's hold on
  // the surface.
  rt->AddRef();
  *out = rt;
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* dsI) {
  Surface* ds = nullptr;
  if (dsI) {
    ds = OwnSurface(this, dsI);
    // Null is allowed and detaches the current surface, but a surface created without depth usage
    // is refused.
    if (!ds || !(ds->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  }
  depthStencil_.Reset(ds);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  Surface* ds = depthStencil_.get();
  if (!ds) return D3DERR_NOTFOUND;
  ds->AddRef();
  *out = ds;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
  if (flags == 0 ||
      (flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
    return D3DERR_INVALIDCALL;
  Surface* ds = depthStencil_.get();
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  // The test above has already ruled out a null ds whenever the stencil flag is set, so these two
  // must stay in this order.
  if ((flags & D3DCLEAR_STENCIL) && GetFormatInfo(ds->format()).stencilBits == 0)
    return D3DERR_INVALIDCALL;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
  // Placed after the argument checks, so invalid calls still fail on a lost device and only valid
  // ones are quietly ignored.
  if (coop_ != Cooperative::Ok) return D3D_OK;  // a lost device draws nothing
  // As on the platform: rectangles without a count clear nothing, a count without
  // rectangles clears the whole target.
  if (count == 0 && rects) return D3D_OK;
  if (!rects) count = 0;

  // sRGB writes convert the clear colour as they do a pixel's.
  if ((flags & D3DCLEAR_TARGET) && state_.rs[D3DRS_SRGBWRITEENABLE]) {
    // Alpha is carried over unchanged; only the three colour channels are converted.
    D3DCOLOR c = color & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      float v = float((color >> shift) & 0xff) / 255.0f;
      // The standard linear to sRGB curve, with its straight segment near black. A channel of 0x80
      // is 0.502, becomes about 0.737 and is stored as 188, or 0xBC.
      v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
      c |= D3DCOLOR(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) << shift;
    }
    color = c;
  }

  ref::ClearCall call;
  call.flags = flags;
  call.color = color;
  call.z = z;
  call.stencil = stencil;
  // A null list with a count of 0 asks for the whole target, so both fields must agree. Count was
  // set to 0 above when no rectangles were given.
  call.rects = count ? rects : nullptr;
  call.rectCount = count;
  // The viewport and scissor state travel with the call, leaving it to the backend to apply them
  // to the cleared area.
  call.viewport = state_.viewport;
  call.scissorEnable = state_.rs[D3DRS_SCISSORTESTENABLE] != 0;
  call.scissorRect = state_.scissor;
  // Bound targets are passed along whatever the flags say; the flags tell the backend which of the
  // surfaces to clear. Empty slots are skipped.
  for (UINT i = 0; i < 4; ++i)
    if (renderTargets_[i]) call.renderTargets[i] = renderTargets_[i]->plane().View();
  if (ds) call.depthStencil = ds->plane().View();
  backend_->Clear(call);
  return D3D_OK;
}

}  // namespace d3d9
