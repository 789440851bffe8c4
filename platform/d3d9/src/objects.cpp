/*
 * Implements the objects a device hands out, from surfaces, textures and buffers to shaders,
 * queries and swap chains, and the counting that ends them. Pixels live in Plane memory; a texture
 * allocates one Plane per face and level and wraps it in a Surface or Volume that passes its
 * reference counts on to the texture. Locks tell the backend whether a plane's contents are needed
 * or about to be replaced, and unlocks report writes. Buffers carry a version number instead,
 * renewed around a writing lock. An object lasts while it has public or internal references, and
 * the public ones also hold the device.
 */
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "device.h"
#include "formats.h"

namespace d3d9 {

// ---------------------------------------------------------------------------------------------
// Lifetime

ULONG Lifetime::AddPublic() {
  // Only the step from 0 to 1 takes a reference on the device, so an object holds at most one
  // however often it is counted. Internal references take none: an object bound to the device
  // would otherwise keep that device alive in a circle.
  if (public_++ == 0) device_->AddRef();
  return public_;
}

ULONG Lifetime::ReleasePublic() {
  if (public_ == 0) return 0;  // over-release: nothing left to give back
  if (--public_ != 0) return public_;
  // Both members are copied out first because `this` may be gone after the delete. The delete must
  // come before device->Release(), since destructors still call the device and its backend. With
  // internal references left, the object stays and ReleaseInternal ends it later.
  Device* device = device_;
  bool unused = internal_ == 0;
  if (unused) delete this;
  // May destroy the device, whose bindings may in turn end this object.
  device->Release();
  return 0;
}

void Lifetime::AddInternal() { ++internal_; }

// Leaves the device's count alone, because the device reference went with the last public one.
void Lifetime::ReleaseInternal() {
  if (internal_ == 0) return;
  if (--internal_ == 0 && public_ == 0) delete this;
}

// The pointer handed out carries its own reference, which the caller has to release.
template <class I>
HRESULT Object<I>::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = device();
  device()->AddRef();
  return D3D_OK;
}

// The template bodies are in this file, so an interface type needs its own instantiation here
// before other files can link against it.
template class Object<IDirect3DSurface9>;
template class Object<IDirect3DTexture9>;
template class Object<IDirect3DCubeTexture9>;
template class Object<IDirect3DVolumeTexture9>;
template class Object<IDirect3DVolume9>;
template class Object<IDirect3DVertexBuffer9>;
template class Object<IDirect3DIndexBuffer9>;
template class Object<IDirect3DVertexDeclaration9>;
template class Object<IDirect3DVertexShader9>;
template class Object<IDirect3DPixelShader9>;
template class Object<IDirect3DStateBlock9>;
template class Object<IDirect3DQuery9>;
template class Object<IDirect3DSwapChain9>;

// ---------------------------------------------------------------------------------------------
// Private data

HRESULT PrivateData::Set(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  if (!data && size) return D3DERR_INVALIDCALL;
  // With D3DSPD_IUNKNOWN the data pointer is the interface itself, held until replaced.
  if ((flags & D3DSPD_IUNKNOWN) && (size != sizeof(IUnknown*) || !data)) return D3DERR_INVALIDCALL;
  Entry e;
  e.guid = guid;
  if (flags & D3DSPD_IUNKNOWN) {
    // Taken before the old entry goes: setting the same interface again must not end it.
    e.unknown = static_cast<IUnknown*>(const_cast<void*>(data));
    e.unknown->AddRef();
  }
  // Dropping any earlier entry keeps a guid in the list at most once, which lets Get and Free stop
  // at the first match. A "not found" result is fine here.
  Free(guid);
  // Null data with size 0 gets this far and stores an empty entry; Get then finds it and reports 0
  // bytes.
  if (!e.unknown) {
    const BYTE* p = static_cast<const BYTE*>(data);
    e.bytes.assign(p, p + size);
  }
  entries_.push_back(std::move(e));
  return D3D_OK;
}

// Null `data` asks for the size. A buffer that is too small gets the needed size and no data: with
// 12 bytes stored and `*size` 8, the call sets 12 and returns D3DERR_MOREDATA.
HRESULT PrivateData::Get(REFGUID guid, void* data, DWORD* size) const {
  if (!size) return D3DERR_INVALIDCALL;
  for (const Entry& e : entries_) {
    if (e.guid != guid) continue;
    DWORD need = e.unknown ? DWORD(sizeof(IUnknown*)) : DWORD(e.bytes.size());
    if (!data) {
      *size = need;
      return D3D_OK;
    }
    if (*size < need) {
      *size = need;
      return D3DERR_MOREDATA;
    }
    if (e.unknown) {
      *static_cast<IUnknown**>(data) = e.unknown;
      // The caller receives a reference of its own, beside the one the entry keeps.
      e.unknown->AddRef();
    } else if (need) {
      std::memcpy(data, e.bytes.data(), need);
    }
    *size = need;
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

HRESULT PrivateData::Free(REFGUID guid) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->guid != guid) continue;
    // The pointer is saved and the entry erased before Release, because releasing may run an
    // object's destructor that comes back into this list and would upset the iterator.
    IUnknown* u = it->unknown;
    entries_.erase(it);
    if (u) u->Release();
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

void PrivateData::Clear() {
  // The list is emptied before anything is released, so a call back into this object during a
  // Release finds no entries and cannot disturb the loop.
  std::vector<Entry> old;
  old.swap(entries_);
  for (Entry& e : old)
    if (e.unknown) e.unknown->Release();
}

// ---------------------------------------------------------------------------------------------
// Plane

// Large planes come straight from the system: their pages read as zero and take no memory
// until something writes them. A render target that lives on the GL side only (a shadow map
// never read back) then costs nothing here, and creating it spends no time clearing it.
constexpr size_t kMappedPlaneBytes = size_t(256) << 10;

Plane::~Plane() {
  // A nonzero `mapped` is the length given to mmap, and so tells which call has to take the memory
  // back.
  if (mapped) munmap(bits, mapped);
  else std::free(bits);
}

// Records the shape, then gets zero-filled memory by one of two routes. Use it on a plane that has
// no memory yet, as `bits` is overwritten, not freed. An unknown format or a zero depth fails
// before any memory is taken.
bool Plane::Allocate(D3DFORMAT f, UINT w, UINT h, UINT d) {
  format = f;
  width = w;
  height = h;
  depth = d;
  // Rounds rows up to 4 bytes: five 16-bit pixels take 10 bytes and get a pitch of 12.
  pitch = (RowPitch(f, w) + 3) & ~3u;
  rows = RowCount(f, h);
  if (pitch == 0 || rows == 0 || d == 0) return false;
  slice = size_t(pitch) * rows;
  size_t bytes = slice * d + 16;  // the rasteriser may read a 16-byte group past the end
  // aligned_alloc needs a size that is a multiple of its alignment. A 64x64 plane of 32-bit pixels
  // has 16384 bytes, 16400 with the extra group, and 16448 after rounding.
  bytes = (bytes + 63) & ~size_t(63);
  // A 256x256 plane of 32-bit pixels is just over the limit and is mapped.
  if (bytes >= kMappedPlaneBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    bits = static_cast<BYTE*>(p);
    mapped = bytes;
    madvise(p, bytes, MADV_HUGEPAGE);  // fewer, larger page faults when a device writes it
    return true;
  }
  bits = static_cast<BYTE*>(std::aligned_alloc(64, bytes));
  if (!bits) return false;
  // aligned_alloc leaves the bytes undefined; clearing them gives small planes the same zero
  // contents as mapped ones.
  std::memset(bits, 0, bytes);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Resources

template <class I>
Resource<I>::Resource(Device* device, D3DRESOURCETYPE type, DWORD usage, D3DPOOL pool)
    : Object<I>(device), type_(type), usage_(usage), pool_(pool) {}

template <class I>
Resource<I>::~Resource() {
  this->device()->Unregister(this);
}

template class Resource<IDirect3DSurface9>;
template class Resource<IDirect3DTexture9>;
template class Resource<IDirect3DCubeTexture9>;
template class Resource<IDirect3DVolumeTexture9>;
template class Resource<IDirect3DVertexBuffer9>;
template class Resource<IDirect3DIndexBuffer9>;

namespace {

// Validates a lock rectangle and returns the address of its first byte. `empty`: a rectangle
// without area is accepted (the platform does so for scratch surfaces).
HRESULT LockPlane(Plane& plane, UINT depthSlice, const RECT* rect, BYTE** out, bool empty = false) {
  FormatInfo f = GetFormatInfo(plane.format);
  LONG left = 0, top = 0;
  if (rect) {
    // A zero-area rectangle passes only with `empty`. One whose right is less than its left, or
    // bottom less than its top, is refused either way.
    const bool flat = empty && (rect->right == rect->left || rect->bottom == rect->top);
    if (rect->left < 0 || rect->top < 0 || (!flat && (rect->right <= rect->left || rect->bottom <= rect->top)) ||
        rect->right < rect->left || rect->bottom < rect->top || rect->right > LONG(plane.width) ||
        rect->bottom > LONG(plane.height))
      return D3DERR_INVALIDCALL;
    // The OR tests both edges at once: if either has a low bit set, the corner lies inside a 4x4
    // block, which has no address of its own.
    if (f.block && ((rect->left | rect->top) & 3)) return D3DERR_INVALIDCALL;
    left = rect->left;
    top = rect->top;
  }
  BYTE* p = plane.bits + plane.slice * depthSlice;
  if (f.block) {
    // A block holds 16 texels, so its bytes are bits per texel times 16 / 8, that is times 2: 4
    // bits give 8 bytes. Left 8 and top 4 are then one pitch plus 16 bytes into the slice.
    p += size_t(top / 4) * plane.pitch + size_t(left / 4) * (f.bitsPerPixel * 2);
  } else {
    p += size_t(top) * plane.pitch + size_t(left) * (f.bitsPerPixel / 8);
  }
  *out = p;
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Surface

Surface::Surface(Device* device, DWORD usage, D3DPOOL pool, std::unique_ptr<Plane> plane,
                 bool lockable, D3DMULTISAMPLE_TYPE ms, DWORD msQuality)
    : Resource(device, D3DRTYPE_SURFACE, usage, pool),
      owned_(std::move(plane)),
      plane_(owned_.get()),
      lockable_(lockable),
      ms_(ms),
      msQuality_(msQuality) {
  // Sample counts are reported for a surface with its own plane. The non-maskable type lies below
  // D3DMULTISAMPLE_2_SAMPLES, so no count is passed on for it.
  if (ms_ >= D3DMULTISAMPLE_2_SAMPLES && owned_) device->backend().Multisampled(*owned_, UINT(ms_));
}

// A texture level borrows its plane: `owned_` stays null, so the destructor leaves the backend's
// Released call to TextureCommon, which owns the memory.
Surface::Surface(TextureBase* container, IUnknown* containerInterface, Plane* plane, DWORD usage,
                 D3DPOOL pool, bool lockable)
    : Resource(container->Life().device(), D3DRTYPE_SURFACE, usage, pool),
      plane_(plane),
      container_(container),
      containerInterface_(containerInterface),
      lockable_(lockable) {}

Surface::~Surface() {
  if (dc_) {  // a context still out ends with the surface
    // GDI will not delete a bitmap that is still selected into a context, so the old one goes back
    // first. What was drawn is dropped, as nothing copies it to the plane here.
    SelectObject(dc_, dcOldBitmap_);
    DeleteDC(dc_);
    DeleteObject(dcBitmap_);
  }
  if (owned_) device()->backend().Released(*owned_);
}

// A level's counts are its texture's, as on the platform.
ULONG Surface::AddPublic() {
  return container_ ? container_->Life().AddPublic() : Resource::AddPublic();
}
ULONG Surface::ReleasePublic() {
  return container_ ? container_->Life().ReleasePublic() : Resource::ReleasePublic();
}
// Internal references go to the texture as well, so a bound level keeps the whole texture alive,
// and with it the plane the level points into.
void Surface::AddInternal() {
  if (container_)
    container_->Life().AddInternal();
  else
    Resource::AddInternal();
}
void Surface::ReleaseInternal() {
  if (container_)
    container_->Life().ReleaseInternal();
  else
    Resource::ReleaseInternal();
}
ULONG Surface::PublicRefs() const {
  return container_ ? container_->Life().PublicRefs() : Resource::PublicRefs();
}

HRESULT Surface::GetContainer(REFIID riid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // For a texture level the texture's answer is final, even when it fails; neither the swap chain
  // nor the device is asked.
  if (containerInterface_) return containerInterface_->QueryInterface(riid, out);
  // A back buffer's container is its swap chain; the device answers for the rest.
  if (swapChain_ && SUCCEEDED(swapChain_->QueryInterface(riid, out))) return D3D_OK;
  return device()->QueryInterface(riid, out);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = plane_->format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->MultiSampleType = ms_;
  desc->MultiSampleQuality = msQuality_;
  desc->Width = plane_->width;
  desc->Height = plane_->height;
  return D3D_OK;
}

// Allows one lock at a time and none while a device context is out. The outputs are cleared first,
// so a refused lock leaves a null pointer and not a stale one.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->Pitch = 0;
  if (!lockable_ || locked_ || dc_) return D3DERR_INVALIDCALL;
  BYTE* p = nullptr;
  if (HRESULT hr = LockPlane(*plane_, 0, rect, &p, pool_ == D3DPOOL_SCRATCH); FAILED(hr)) return hr;
  // The backend is told before the caller gets the pointer whether the present contents matter:
  // Overwriting when they may be lost, Read when they must be there.
  if (flags & D3DLOCK_DISCARD)
    device()->backend().Overwriting(*plane_);
  else
    device()->backend().Read(*plane_);
  // Set after LockPlane has accepted the rectangle, so a bad one leaves the surface unlocked. The
  // flags are kept because UnlockRect is not given them.
  locked_ = true;
  lockFlags_ = flags;
  locked->pBits = p;
  locked->Pitch = INT(plane_->pitch);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // A read-only lock changed nothing, so the backend is not told of a write.
  if (!(lockFlags_ & D3DLOCK_READONLY)) device()->backend().Written(*plane_);
  return D3D_OK;
}

// GDI draws into a 32-bit picture of the surface, written back at ReleaseDC. The formats are
// those GDI itself can hold.
HRESULT Surface::GetDC(HDC* dc) {
  if (!dc) return D3DERR_INVALIDCALL;
  const D3DFORMAT f = plane_->format;
  if (f != D3DFMT_A8R8G8B8 && f != D3DFMT_X8R8G8B8 && f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5)
    return D3DERR_INVALIDCALL;
  if (locked_ || dc_ || ms_ != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = LONG(plane_->width);
  info.bmiHeader.biHeight = -LONG(plane_->height);  // top-down, as the surface
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return D3DERR_INVALIDCALL;
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) {
    DeleteObject(bitmap);
    return D3DERR_INVALIDCALL;
  }
  // Comes after both GDI objects exist, so that a failure to make them does not involve the
  // backend.
  device()->backend().Read(*plane_);
  const UINT w = plane_->width, rowBytes = w * 4;
  if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) {
    // Copied row by row because the picture's rows are exactly `w * 4` bytes apart, while the
    // plane keeps its own pitch.
    for (UINT y = 0; y < plane_->height; ++y)
      std::memcpy(static_cast<BYTE*>(bits) + size_t(y) * rowBytes, plane_->bits + size_t(y) * plane_->pitch, rowBytes);
  } else {
    // The 16-bit formats need converting. Source and picture have the same size, so point
    // filtering maps one pixel to one pixel.
    ref::SurfaceView picture{static_cast<BYTE*>(bits), rowBytes, D3DFMT_X8R8G8B8, w, plane_->height};
    ref::StretchSurface(plane_->View(), nullptr, picture, nullptr, D3DTEXF_POINT);
  }
  // The members are set once nothing can fail any more. From then on `dc_` blocks locks and a
  // second GetDC until ReleaseDC.
  dcOldBitmap_ = SelectObject(memory, bitmap);
  dc_ = memory;
  dcBitmap_ = bitmap;
  dcBits_ = bits;
  *dc = memory;
  return D3D_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
  // Only the context that GetDC gave out is accepted, so a foreign handle cannot end the one in
  // use.
  if (!dc_ || dc != dc_) return D3DERR_INVALIDCALL;
  const D3DFORMAT f = plane_->format;
  const UINT w = plane_->width, rowBytes = w * 4;
  if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) {
    for (UINT y = 0; y < plane_->height; ++y)
      std::memcpy(plane_->bits + size_t(y) * plane_->pitch, static_cast<BYTE*>(dcBits_) + size_t(y) * rowBytes, rowBytes);
  } else {
    ref::SurfaceView picture{static_cast<BYTE*>(dcBits_), rowBytes, D3DFMT_X8R8G8B8, w, plane_->height};
    ref::StretchSurface(picture, nullptr, plane_->View(), nullptr, D3DTEXF_POINT);
  }
  // Reported after the copy, when the plane holds the new pixels. The bitmap owns the memory
  // behind `dcBits_`, so it is deleted after that copy too.
  device()->backend().Written(*plane_);
  SelectObject(dc_, dcOldBitmap_);
  DeleteDC(dc_);
  DeleteObject(dcBitmap_);
  dc_ = nullptr;
  dcBitmap_ = nullptr;
  dcOldBitmap_ = nullptr;
  dcBits_ = nullptr;
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Textures

template <class I>
TextureCommon<I>::~TextureCommon() {
  // An object whose allocation failed is destroyed as well: there may be no array at all, or
  // planes at its end without memory, which the loop skips.
  if (!planes_) return;
  for (size_t i = 0; i < size_t(faces_) * levels_; ++i)
    if (planes_[i].bits) this->device()->backend().Released(planes_[i]);
}

// Allocates the full chain for each face and describes it in `view_`, which holds what View()
// returns for the planes. On false some planes may have memory; the destructor takes care of them.
template <class I>
bool TextureCommon<I>::AllocateLevels(D3DFORMAT format, UINT width, UINT height, UINT depth) {
  planes_.reset(new (std::nothrow) Plane[size_t(faces_) * levels_]);
  if (!planes_) return false;
  for (UINT face = 0; face < faces_; ++face) {
    UINT w = width, h = height, d = depth;
    for (UINT level = 0; level < levels_; ++level) {
      if (!LevelPlane(face, level).Allocate(format, w, h, d)) return false;
      // The view has room for six faces and a fixed number of levels. Deeper levels still get
      // memory, and `levelCount` below is cut to match the view.
      if (level < ref::kMaxMipLevels && face < 6) {
        Plane& p = LevelPlane(face, level);
        view_.levels[face][level] = p.View();
        view_.levels[face][level].depth = p.depth;  // volume levels: slices as the devices read them
        view_.levels[face][level].slicePitch = UINT(p.slice);
      }
      // Sides halve, rounding down, and stop at 1: 16x4 is followed by 8x2, 4x1, 2x1 and 1x1.
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
      d = std::max(1u, d / 2);
    }
  }
  view_.faces = faces_;
  view_.levelCount = std::min(levels_, ref::kMaxMipLevels);
  view_.volume = this->Kind() == D3DRTYPE_VOLUMETEXTURE;
  return true;
}

template class TextureCommon<IDirect3DTexture9>;
template class TextureCommon<IDirect3DCubeTexture9>;
template class TextureCommon<IDirect3DVolumeTexture9>;

namespace {
// Depth-stencil levels cannot be locked in any pool. Others can outside the default pool, and
// inside it when the usage is dynamic.
bool LevelLockable(D3DPOOL pool, DWORD usage) {
  if (usage & D3DUSAGE_DEPTHSTENCIL) return false;
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

void LevelDesc(const Plane& p, DWORD usage, D3DPOOL pool, D3DSURFACE_DESC* desc) {
  desc->Format = p.format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage;
  desc->Pool = pool;
  desc->MultiSampleType = D3DMULTISAMPLE_NONE;
  desc->MultiSampleQuality = 0;
  desc->Width = p.width;
  desc->Height = p.height;
}
}  // namespace

Texture::Texture(Device* device, UINT levels, DWORD usage, D3DPOOL pool)
    : TextureCommon(device, D3DRTYPE_TEXTURE, usage, pool, 1, levels) {}

Texture::~Texture() {
  // This body runs before the base destructor, so the surfaces go while the planes they point into
  // still exist.
  for (Surface* s : surfaces_) delete s;
}

bool Texture::Init(D3DFORMAT format, UINT width, UINT height) {
  if (!AllocateLevels(format, width, height, 1)) return false;
  // Surfaces are made once every plane has memory, one per level in order, so `surfaces_[level]`
  // is that level. They last as long as the texture, and repeated GetSurfaceLevel calls return the
  // same pointer.
  for (UINT level = 0; level < levels_; ++level)
    surfaces_.push_back(new Surface(this, static_cast<IDirect3DTexture9*>(this),
                                    &LevelPlane(0, level), usage_, pool_,
                                    LevelLockable(pool_, usage_)));
  return true;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  LevelDesc(LevelPlane(0, level), usage_, pool_, desc);
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (level >= levels_) return D3DERR_INVALIDCALL;
  // This reference lands on the texture, so a caller holding just the level keeps the whole
  // texture alive.
  surfaces_[level]->AddRef();
  *out = surfaces_[level];
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  // The lock state is in the surface, so a level locked here cannot also be locked through its own
  // surface.
  return surfaces_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  return surfaces_[level]->UnlockRect();
}

CubeTexture::CubeTexture(Device* device, UINT levels, DWORD usage, D3DPOOL pool)
    : TextureCommon(device, D3DRTYPE_CUBETEXTURE, usage, pool, 6, levels) {}

CubeTexture::~CubeTexture() {
  for (Surface* s : surfaces_) delete s;
}

bool CubeTexture::Init(D3DFORMAT format, UINT edge) {
  if (!AllocateLevels(format, edge, edge, 1)) return false;
  // Pushed face by face, with a face's levels together: with 4 levels, face 2 level 1 is entry 9.
  for (UINT face = 0; face < 6; ++face)
    for (UINT level = 0; level < levels_; ++level)
      surfaces_.push_back(new Surface(this, static_cast<IDirect3DCubeTexture9*>(this),
                                      &LevelPlane(face, level), usage_, pool_,
                                      LevelLockable(pool_, usage_)));
  return true;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  // Face 0 answers for the others, since all six are allocated with the same sizes and format.
  LevelDesc(LevelPlane(0, level), usage_, pool_, desc);
  return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                       IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // The cast to UINT makes a negative face large, so one comparison covers both ends of the range.
  if (UINT(face) >= 6 || level >= levels_) return D3DERR_INVALIDCALL;
  Surface* s = Face(face, level);
  s->AddRef();
  *out = s;
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                              const RECT* rect, DWORD flags) {
  if (UINT(face) >= 6 || level >= levels_) return D3DERR_INVALIDCALL;
  return Face(face, level)->LockRect(locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if (UINT(face) >= 6 || level >= levels_) return D3DERR_INVALIDCALL;
  return Face(face, level)->UnlockRect();
}

// ---------------------------------------------------------------------------------------------
// Volumes

Volume::Volume(VolumeTexture* container, Plane* plane)
    : Object(container->device()), container_(container), plane_(plane) {}

// A volume has no life of its own: these calls count on the texture, whose destructor deletes its
// volumes.
ULONG Volume::AddPublic() { return container_->AddPublic(); }
ULONG Volume::ReleasePublic() { return container_->ReleasePublic(); }
ULONG Volume::PublicRefs() const { return container_->PublicRefs(); }
void Volume::AddInternal() { container_->Life().AddInternal(); }
void Volume::ReleaseInternal() { container_->Life().ReleaseInternal(); }

HRESULT Volume::GetContainer(REFIID riid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  return static_cast<IDirect3DVolumeTexture9*>(container_)->QueryInterface(riid, out);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = plane_->format;
  desc->Type = D3DRTYPE_VOLUME;
  desc->Usage = container_->usage();
  desc->Pool = container_->pool();
  desc->Width = plane_->width;
  desc->Height = plane_->height;
  desc->Depth = plane_->depth;
  return D3D_OK;
}

HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  // Worked out from the texture's pool and usage at each lock, where a Surface stores the answer
  // when it is made.
  if (locked_ || !LevelLockable(container_->pool(), container_->usage()))
    return D3DERR_INVALIDCALL;
  UINT front = 0;
  RECT rect{};
  if (box) {
    // The depth range is checked here because LockPlane takes a single slice and cannot test it.
    // Back is exclusive: in a volume 4 deep, 2 to 4 covers the last two slices.
    if (box->Front >= box->Back || box->Back > plane_->depth) return D3DERR_INVALIDCALL;
    // Box sides are unsigned; a value above the LONG range turns negative here, and LockPlane
    // refuses it.
    rect = RECT{LONG(box->Left), LONG(box->Top), LONG(box->Right), LONG(box->Bottom)};
    front = box->Front;
  }
  BYTE* p = nullptr;
  // Without a box the null rectangle and slice 0 give the start of the whole volume.
  if (HRESULT hr = LockPlane(*plane_, front, box ? &rect : nullptr, &p); FAILED(hr)) return hr;
  if (flags & D3DLOCK_DISCARD)
    device()->backend().Overwriting(*plane_);
  else
    device()->backend().Read(*plane_);
  locked_ = true;
  lockFlags_ = flags;
  locked->pBits = p;
  locked->RowPitch = INT(plane_->pitch);
  locked->SlicePitch = INT(plane_->slice);
  return D3D_OK;
}

HRESULT Volume::UnlockBox() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!(lockFlags_ & D3DLOCK_READONLY)) device()->backend().Written(*plane_);
  return D3D_OK;
}

VolumeTexture::VolumeTexture(Device* device, UINT levels, DWORD usage, D3DPOOL pool)
    : TextureCommon(device, D3DRTYPE_VOLUMETEXTURE, usage, pool, 1, levels) {}

VolumeTexture::~VolumeTexture() {
  for (Volume* v : volumes_) delete v;
}

bool VolumeTexture::Init(D3DFORMAT format, UINT width, UINT height, UINT depth) {
  if (!AllocateLevels(format, width, height, depth)) return false;
  for (UINT level = 0; level < levels_; ++level)
    volumes_.push_back(new Volume(this, &LevelPlane(0, level)));
  return true;
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  // A null `desc` is caught by Volume::GetDesc.
  return volumes_[level]->GetDesc(desc);
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (level >= levels_) return D3DERR_INVALIDCALL;
  volumes_[level]->AddRef();
  *out = volumes_[level];
  return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
                               DWORD flags) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  return volumes_[level]->LockBox(locked, box, flags);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  return volumes_[level]->UnlockBox();
}

// ---------------------------------------------------------------------------------------------
// Buffers

uint64_t NextBufferVersion() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

template <class I, class Desc>
Buffer<I, Desc>::~Buffer() {
  // The backend is given the address of the bytes, so it must hear of the release here, before the
  // member is destroyed and the address can be used again.
  this->device()->backend().BufferReleased(bytes_.data());
}

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (offset > bytes_.size()) return D3DERR_INVALIDCALL;
  // Size 0 means everything from the offset on: in a buffer of 100 bytes, offset 40 gives 60.
  if (size == 0) size = UINT(bytes_.size() - offset);
  // The sum is taken in size_t, because two large UINT values could wrap round to a small one on a
  // 64-bit build.
  if (size_t(offset) + size > bytes_.size()) return D3DERR_INVALIDCALL;
  // Drawing is synchronous, so DISCARD and NOOVERWRITE need no renaming: the memory is free.
  // A lock that may write gives the contents a new version now and again at its unlock (a draw
  // may come in between, with the contents half written).
  if (!(flags & D3DLOCK_READONLY)) {
    version_ = NextBufferVersion();
    ++writeLocks_;
  }
  // Locks are counted, not flagged, so a buffer may be locked again before its first unlock; each
  // successful Lock needs an Unlock.
  ++locks_;
  *data = bytes_.data() + offset;
  return D3D_OK;
}

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Unlock() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  // A read-only lock did not raise `writeLocks_`, so ending it on its own keeps the version, and
  // whatever was derived from these contents still matches.
  if (writeLocks_ > 0) {
    --writeLocks_;
    version_ = NextBufferVersion();
  }
  return D3D_OK;
}

template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = D3DFMT_VERTEXDATA;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = UINT(bytes_.size());
  desc->FVF = fvf_;
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = format_;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = UINT(bytes_.size());
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Declarations, shaders, queries, swap chain

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  UINT n = UINT(elements_.size());
  // `count` is output only and is not read as a capacity, so the array must have room for the full
  // declaration. Calling first with null `elements` gives the number needed.
  if (elements) std::copy(elements_.begin(), elements_.end(), elements);
  *count = n;
  return D3D_OK;
}

template <class I, ref::ShaderKind K>
Shader<I, K>::~Shader() {
  // The program belongs to the backend and is handed back to it, not deleted here.
  backend_->DestroyShader(program_);
}

template <class I, ref::ShaderKind K>
HRESULT Shader<I, K>::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  // Sizes are in bytes, not tokens: 10 DWORDs are reported as 40.
  UINT bytes = UINT(code_.size() * sizeof(DWORD));
  if (!data) {
    *size = bytes;
    return D3D_OK;
  }
  // A short buffer fails outright and leaves `*size` as it was, unlike PrivateData::Get, which
  // reports the size needed.
  if (*size < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(data, code_.data(), bytes);
  *size = bytes;
  return D3D_OK;
}

template class Shader<IDirect3DVertexShader9, ref::ShaderKind::Vertex>;
template class Shader<IDirect3DPixelShader9, ref::ShaderKind::Pixel>;

DWORD Query::GetDataSize() { return type_ == D3DQUERYTYPE_EVENT ? sizeof(BOOL) : 0; }

HRESULT Query::Issue(DWORD flags) {
  if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
  issued_ = true;
  return D3D_OK;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD) {
  // Nothing in these methods clears `issued_`, so after the first Issue later calls keep
  // succeeding. Null data polls without fetching a value, whatever the size.
  if (!issued_) return S_FALSE;
  // Work is done by the time a call returns, so an event has always happened.
  if (data && size >= sizeof(BOOL)) *static_cast<BOOL*>(data) = TRUE;
  else if (data && size) return D3DERR_INVALIDCALL;
  return S_OK;
}

SwapChain::~SwapChain() {
  // The application may hold a back buffer longer than its chain. Clearing the link keeps
  // Surface::GetContainer from calling a chain that is gone; the device answers instead.
  for (auto& b : backBuffers)
    if (b) b->SetSwapChain(nullptr);
  device()->ForgetSwapChain(this);
  device()->Unregister(this);
}

HRESULT SwapChain::Present(const RECT* src, const RECT* dst, HWND override, const RGNDATA*,
                           DWORD) {
  return device()->PresentSwapChain(this, src, dst, override);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* dest) {
  return device()->CopyFrontBuffer(this, dest);
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index >= backBuffers.size()) return D3DERR_INVALIDCALL;
  // The chain keeps its own hold on the buffer; this reference is the caller's to release.
  backBuffers[index]->AddRef();
  *out = backBuffers[index].get();
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) {
  // The call fails whatever is passed, but a caller that ignores the result reads zeros.
  if (status) *status = D3DRASTER_STATUS{};
  return D3DERR_INVALIDCALL;  // no D3DCAPS_READ_SCANLINE
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) { return device()->ChainDisplayMode(this, mode); }

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = pp;
  return D3D_OK;
}

}  // namespace d3d9
