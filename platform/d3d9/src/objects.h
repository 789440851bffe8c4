// The objects a device hands out: resources, declarations, shaders, state blocks, queries and
// the swap chain, with the platform's lifetime rules.
//
// Every object has a public count (AddRef/Release, what the program sees) and an internal
// count (the device's bindings: a texture set on a stage, a surface set as render target). A
// public count above zero holds one reference on the device; the object itself lives while
// either count is above zero. Bindings therefore never show in the device's count, and a
// released texture that is still bound stays usable until it is unbound.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d9.h"
#include "d3d9/ref/draw.h"
#include "plane.h"

namespace d3d9 {

// A forward declaration is enough because this header only handles Device through pointers; code
// that calls it lives in the source file.
class Device;

// Base of the counted objects. A new object starts with both counts at zero, so its creator has to
// take a reference before the counts can end it. The counts are plain integers, with no locking of
// their own. Objects delete themselves and therefore have to come from new.
class Lifetime {
 public:
  explicit Lifetime(Device* device) : device_(device) {}
  // Virtual because the release methods delete through a Lifetime pointer.
  virtual ~Lifetime() = default;
  // Copying is barred: the counts describe the holders of one particular address.
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // The count methods are virtual so that a texture level can redirect them to its texture.
  virtual ULONG AddPublic();
  virtual ULONG ReleasePublic();
  virtual void AddInternal();
  virtual void ReleaseInternal();
  virtual ULONG PublicRefs() const { return public_; }
  Device* device() const { return device_; }

 private:
  // A plain pointer. It is backed by a device reference only while public_ is above zero.
  Device* device_;
  ULONG public_ = 0;
  ULONG internal_ = 0;
};

// Holds an internal reference for as long as it lives.
template <class T>
class Bound {
 public:
  Bound() = default;
  // p_ is already null from its initialiser when Reset runs, so a copy simply adds a reference.
  Bound(const Bound& other) { Reset(other.p_); }
  // Self-assignment ends in the equal-pointer test of Reset and leaves the count unchanged.
  Bound& operator=(const Bound& other) {
    Reset(other.p_);
    return *this;
  }
  ~Bound() { Reset(nullptr); }
  // Adds the new reference before dropping the old one, in case the old object is what keeps the
  // new one alive. p_ is updated before the release, because that release may run destructors that
  // look at this holder again.
  void Reset(T* p) {
    if (p == p_) return;
    if (p) p->AddInternal();
    T* old = p_;
    p_ = p;
    if (old) old->ReleaseInternal();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Joins a COM interface to the counts: AddRef and Release go to the virtual count methods, so a
// class that overrides those changes the COM behaviour as well.
template <class I>
class Object : public I, public Lifetime {
 public:
  explicit Object(Device* device) : Lifetime(device) {}
  ULONG AddRef() override { return AddPublic(); }
  ULONG Release() override { return ReleasePublic(); }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || Answers(riid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetDevice(IDirect3DDevice9** out) override;

 protected:
  // Lists the interface ids a concrete class supports. IID_IUnknown is handled by the caller and
  // need not be listed.
  virtual bool Answers(REFIID riid) const = 0;
};

// Private data of resources and volumes (SetPrivateData and friends).
class PrivateData {
 public:
  // Releases the stored interfaces; without it their references would leak with the vector.
  ~PrivateData() { Clear(); }
  HRESULT Set(REFGUID guid, const void* data, DWORD size, DWORD flags);
  HRESULT Get(REFGUID guid, void* data, DWORD* size) const;
  HRESULT Free(REFGUID guid);
  void Clear();

 private:
  // Holds either bytes or an interface. Copying or destroying an entry does not touch the
  // interface's count, so Set, Free and Clear do the AddRef and Release themselves.
  struct Entry {
    GUID guid;
    std::vector<BYTE> bytes;
    IUnknown* unknown = nullptr;
  };
  std::vector<Entry> entries_;
};

// What every resource has.
template <class I>
class Resource : public Object<I> {
 public:
  Resource(Device* device, D3DRESOURCETYPE type, DWORD usage, D3DPOOL pool);
  // Reports the resource to the device as gone. data_ is destroyed after that, which releases any
  // private interfaces.
  ~Resource() override;

  HRESULT SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return data_.Set(g, d, s, f);
  }
  HRESULT GetPrivateData(REFGUID g, void* d, DWORD* s) override { return data_.Get(g, d, s); }
  HRESULT FreePrivateData(REFGUID g) override { return data_.Free(g); }
  // Only managed resources store the new value; for others the call has no effect. Either way the
  // old priority is returned.
  DWORD SetPriority(DWORD p) override {
    DWORD old = priority_;
    if (pool_ == D3DPOOL_MANAGED) priority_ = p;
    return old;
  }
  DWORD GetPriority() override { return priority_; }
  // Does nothing, as there is no separate upload step to bring forward here.
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return type_; }

  D3DPOOL pool() const { return pool_; }
  DWORD usage() const { return usage_; }

 protected:
  D3DRESOURCETYPE type_;
  DWORD usage_;
  D3DPOOL pool_;
  DWORD priority_ = 0;
  PrivateData data_;
};

// Registry entry the device keeps for every live resource (the Reset rule needs it).
struct ResourceRecord {
  // A plain pointer that holds no reference, so being registered does not keep a resource alive.
  Lifetime* life;
  D3DPOOL pool;
};

// Surface needs a pointer back to its texture, while the texture classes below need Surface.
class TextureBase;

class Surface final : public Resource<IDirect3DSurface9> {
 public:
  // A standalone surface owns its plane; a level of a texture points into the texture's.
  Surface(Device* device, DWORD usage, D3DPOOL pool, std::unique_ptr<Plane> plane,
          bool lockable, D3DMULTISAMPLE_TYPE ms, DWORD msQuality);
  Surface(TextureBase* container, IUnknown* containerInterface, Plane* plane, DWORD usage,
          D3DPOOL pool, bool lockable);
  ~Surface() override;

  ULONG AddPublic() override;
  ULONG ReleasePublic() override;
  void AddInternal() override;
  void ReleaseInternal() override;
  ULONG PublicRefs() const override;

  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;

  Plane& plane() { return *plane_; }
  const Plane& plane() const { return *plane_; }
  D3DFORMAT format() const { return plane_->format; }
  UINT width() const { return plane_->width; }
  UINT height() const { return plane_->height; }
  bool locked() const { return locked_; }
  TextureBase* container() const { return container_; }
  D3DMULTISAMPLE_TYPE multiSample() const { return ms_; }
  // A back buffer answers GetContainer with its swap chain (cleared when the chain ends).
  void SetSwapChain(IDirect3DSwapChain9* chain) { swapChain_ = chain; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DSurface9 || riid == IID_IDirect3DResource9;
  }

 private:
  std::unique_ptr<Plane> owned_;
  IDirect3DSwapChain9* swapChain_ = nullptr;
  // The memory context GetDC handed out, while it is out.
  HDC dc_ = nullptr;
  HBITMAP dcBitmap_ = nullptr;
  HGDIOBJ dcOldBitmap_ = nullptr;
  void* dcBits_ = nullptr;
  Plane* plane_;
  // Not counted: a reference from level to texture would form a cycle. The texture deletes its
  // levels in its destructor, so the pointer stays valid.
  TextureBase* container_ = nullptr;
  // The same texture as a COM object, needed by GetContainer because TextureBase is not a COM
  // interface.
  IUnknown* containerInterface_ = nullptr;
  bool lockable_;
  bool locked_ = false;
  // Flags of the current lock, meaningful while locked_ is true.
  DWORD lockFlags_ = 0;
  D3DMULTISAMPLE_TYPE ms_ = D3DMULTISAMPLE_NONE;
  DWORD msQuality_ = 0;
};

// Shared part of 2-D, cube and volume textures: levels, their memory and the view the
// rasteriser samples.
class TextureBase {
 public:
  // Virtual so that a texture can be deleted through this base.
  virtual ~TextureBase() = default;
  virtual IDirect3DBaseTexture9* Interface() = 0;
  // Reaches the counts through a method because TextureBase does not derive from Lifetime.
  // Deriving from it would give TextureCommon a second set of counts beside the one from Object.
  virtual Lifetime& Life() = 0;
  virtual D3DRESOURCETYPE Kind() const = 0;
  virtual D3DPOOL Pool() const = 0;
  virtual DWORD Usage() const = 0;
  // Planes by face and level (faces: 1, or 6 for cubes).
  virtual UINT Faces() const = 0;
  virtual UINT Levels() const = 0;
  virtual Plane& LevelPlane(UINT face, UINT level) = 0;
  // Points into the texture, so it is valid as long as the texture lives. AllocateLevels fills it
  // in.
  const ref::TextureView* View() const { return &view_; }
  // For Bound<TextureBase>: bindings of a texture are internal references on it.
  void AddInternal() { Life().AddInternal(); }
  // May delete the texture, so the caller must not use it afterwards without another reference.
  void ReleaseInternal() { Life().ReleaseInternal(); }

 protected:
  ref::TextureView view_;
};

template <class I>
class TextureCommon : public Resource<I>, public TextureBase {
 public:
  TextureCommon(Device* device, D3DRESOURCETYPE type, DWORD usage, D3DPOOL pool, UINT faces,
                UINT levels)
      : Resource<I>(device, type, usage, pool), faces_(faces), levels_(levels) {}
  ~TextureCommon() override;

  DWORD SetLOD(DWORD lod) override {
    DWORD old = lod_;
    if (this->pool_ == D3DPOOL_MANAGED) lod_ = lod < levels_ ? lod : levels_ - 1;
    return old;
  }
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return levels_; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override {
    // Any filter but NONE; the device never generates sub-levels itself.
    if (filter < D3DTEXF_POINT || filter > D3DTEXF_GAUSSIANQUAD) return D3DERR_INVALIDCALL;
    filter_ = filter;
    return D3D_OK;
  }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return filter_; }
  void GenerateMipSubLevels() override {}

  IDirect3DBaseTexture9* Interface() override { return this; }
  Lifetime& Life() override { return *this; }
  D3DRESOURCETYPE Kind() const override { return this->type_; }
  D3DPOOL Pool() const override { return this->pool_; }
  DWORD Usage() const override { return this->usage_; }
  UINT Faces() const override { return faces_; }
  UINT Levels() const override { return levels_; }
  // Planes lie face by face, with the levels of a face next to each other: with 3 levels, face 2
  // level 1 is plane 7. The indices are not checked.
  Plane& LevelPlane(UINT face, UINT level) override { return planes_[face * levels_ + level]; }

 protected:
  // Allocates every level; false when memory runs out.
  bool AllocateLevels(D3DFORMAT format, UINT width, UINT height, UINT depth);
  // The ids common to textures. Each concrete class adds its own and then falls back to this.
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9;
  }

  UINT faces_, levels_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE filter_ = D3DTEXF_LINEAR;
  // One array for all faces and levels, never resized, so the plane pointers held by surfaces and
  // volumes stay valid.
  std::unique_ptr<Plane[]> planes_;
};

// A 2-D texture has one face, so the level alone selects a surface.
class Texture final : public TextureCommon<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT levels, DWORD usage, D3DPOOL pool);
  ~Texture() override;
  // Separate from the constructor so that running out of plane memory can be returned as false.
  bool Init(D3DFORMAT format, UINT width, UINT height);

  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  // Accepted without effect, because no dirty regions are tracked.
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }

  // Adds no reference and does not check the range, unlike GetSurfaceLevel.
  Surface* Level(UINT level) { return surfaces_[level]; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DTexture9 || TextureCommon::Answers(riid);
  }

 private:
  std::vector<Surface*> surfaces_;
};

// Like Texture with six faces; surfaces and planes share the same face-then-level index.
class CubeTexture final : public TextureCommon<IDirect3DCubeTexture9> {
 public:
  CubeTexture(Device* device, UINT levels, DWORD usage, D3DPOOL pool);
  ~CubeTexture() override;
  bool Init(D3DFORMAT format, UINT edge);

  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                            IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }

  // Unchecked and without a new reference; the COM methods test face and level before they call
  // it.
  Surface* Face(UINT face, UINT level) { return surfaces_[face * levels_ + level]; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DCubeTexture9 || TextureCommon::Answers(riid);
  }

 private:
  std::vector<Surface*> surfaces_;
};

class VolumeTexture;

// One level of a volume texture. It is not a Resource, so it does not register with the device and
// needs private data of its own.
class Volume final : public Object<IDirect3DVolume9> {
 public:
  Volume(VolumeTexture* container, Plane* plane);
  ULONG AddPublic() override;
  ULONG ReleasePublic() override;
  ULONG PublicRefs() const override;
  void AddInternal() override;
  void ReleaseInternal() override;

  HRESULT SetPrivateData(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return data_.Set(g, d, s, f);
  }
  HRESULT GetPrivateData(REFGUID g, void* d, DWORD* s) override { return data_.Get(g, d, s); }
  HRESULT FreePrivateData(REFGUID g) override { return data_.Free(g); }
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox() override;

 protected:
  bool Answers(REFIID riid) const override { return riid == IID_IDirect3DVolume9; }

 private:
  // Not counted, for the same reason as in Surface: the texture owns the volume.
  VolumeTexture* container_;
  Plane* plane_;
  bool locked_ = false;
  DWORD lockFlags_ = 0;
  PrivateData data_;
};

// Its levels are Volume objects, not surfaces, and they are locked by box.
class VolumeTexture final : public TextureCommon<IDirect3DVolumeTexture9> {
 public:
  VolumeTexture(Device* device, UINT levels, DWORD usage, D3DPOOL pool);
  ~VolumeTexture() override;
  bool Init(D3DFORMAT format, UINT width, UINT height, UINT depth);

  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX*) override { return D3D_OK; }

 protected:
  // Also accepts the ids that TextureCommon answers to.
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DVolumeTexture9 || TextureCommon::Answers(riid);
  }

 private:
  std::vector<Volume*> volumes_;
};

// A new contents version for a vertex or index buffer (never 0, never the same twice).
uint64_t NextBufferVersion();

template <class I, class Desc>
class Buffer : public Resource<I> {
 public:
  Buffer(Device* device, D3DRESOURCETYPE type, DWORD usage, D3DPOOL pool, UINT length)
      : Resource<I>(device, type, usage, pool), bytes_(length), version_(NextBufferVersion()) {}
  ~Buffer() override;

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;

  const BYTE* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool isLocked() const { return locks_ > 0; }
  // What a draw tells its backend about the contents (ref::StreamView::version): a number that
  // changes with every lock that may write, unique in the process; 0 for dynamic buffers, which
  // are rewritten between draws and so are handed over as the draw's data each time.
  uint64_t drawVersion() const { return (this->usage() & D3DUSAGE_DYNAMIC) ? 0 : version_; }

 protected:
  std::vector<BYTE> bytes_;
  UINT locks_ = 0;
  UINT writeLocks_ = 0;  // locks that may write, not yet unlocked
  uint64_t version_;
};

class VertexBuffer final : public Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_VERTEXBUFFER, usage, pool, length), fvf_(fvf) {}
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DVertexBuffer9 || riid == IID_IDirect3DResource9;
  }

 private:
  DWORD fvf_;
};

class IndexBuffer final : public Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_INDEXBUFFER, usage, pool, length), format_(format) {}
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  // The index format, which tells a reader of data() how wide one index is.
  D3DFORMAT format() const { return format_; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == IID_IDirect3DIndexBuffer9 || riid == IID_IDirect3DResource9;
  }

 private:
  D3DFORMAT format_;
};

// Keeps the elements with their end marker, so GetDeclaration can copy them out unchanged while
// count() gives the number of real elements.
class VertexDeclaration final : public Object<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf)
      : Object(device), elements_(std::move(elements)), fvf_(fvf) {}
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  // Without the end marker.
  const D3DVERTEXELEMENT9* elements() const { return elements_.data(); }
  // The vector must contain at least the end marker; an empty one would make this wrap to a huge
  // count.
  UINT count() const { return UINT(elements_.size() - 1); }
  DWORD fvf() const { return fvf_; }

 protected:
  bool Answers(REFIID riid) const override { return riid == IID_IDirect3DVertexDeclaration9; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;  // with the end marker
  DWORD fvf_;
};

class Backend;

// One template serves both stages; K decides which interface id the object answers to. It keeps
// the original tokens for GetFunction beside the backend's program.
template <class I, ref::ShaderKind K>
class Shader final : public Object<I> {
 public:
  Shader(Device* device, Backend* backend, void* program, std::vector<DWORD> code)
      : Object<I>(device), backend_(backend), program_(program), code_(std::move(code)) {}
  ~Shader() override;
  HRESULT GetFunction(void* data, UINT* size) override;
  // Remains owned by the shader and is destroyed with it, so users must keep the shader bound
  // while they use it.
  void* program() const { return program_; }

 protected:
  bool Answers(REFIID riid) const override {
    return riid == (K == ref::ShaderKind::Vertex ? IID_IDirect3DVertexShader9
                                                 : IID_IDirect3DPixelShader9);
  }

 private:
  Backend* backend_;
  // Opaque here: it is stored, returned and passed to DestroyShader, but not looked into.
  void* program_;
  std::vector<DWORD> code_;
};
using VertexShader = Shader<IDirect3DVertexShader9, ref::ShaderKind::Vertex>;
using PixelShader = Shader<IDirect3DPixelShader9, ref::ShaderKind::Pixel>;

// Needs no work in flight: Issue sets a flag and GetData answers from it.
class Query final : public Object<IDirect3DQuery9> {
 public:
  Query(Device* device, D3DQUERYTYPE type) : Object(device), type_(type) {}
  D3DQUERYTYPE GetType() override { return type_; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;

 protected:
  bool Answers(REFIID riid) const override { return riid == IID_IDirect3DQuery9; }

 private:
  D3DQUERYTYPE type_;
  // Never cleared, so once issued the query keeps reporting completion.
  bool issued_ = false;
};

// A swap chain: the device's implicit one or an additional one for another window. Each
// keeps its parameters, its back buffers and the picture it last presented.
class SwapChain final : public Object<IDirect3DSwapChain9> {
 public:
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& pp, HWND window, UINT refreshRate)
      : Object(device), pp(pp), window(window), refreshRate(refreshRate) {}
  ~SwapChain() override;
  HRESULT Present(const RECT* src, const RECT* dst, HWND override, const RGNDATA* dirty,
                  DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* dest) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pp) override;

  D3DPRESENT_PARAMETERS pp;
  HWND window;
  UINT refreshRate;
  std::vector<Bound<Surface>> backBuffers;
  // The picture of the last present (32-bit), kept for the next one and for tests.
  std::vector<uint32_t> presented;
  UINT presentedWidth = 0, presentedHeight = 0;
  std::chrono::steady_clock::time_point lastPresent{};

 protected:
  bool Answers(REFIID riid) const override { return riid == IID_IDirect3DSwapChain9; }
};

}  // namespace d3d9
