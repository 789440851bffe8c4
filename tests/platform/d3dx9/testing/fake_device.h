// A minimal IDirect3DDevice9 for D3DX tests: buffers and textures in plain memory, draws
// recorded, creation failures on request. Every resource holds a reference on the device,
// so a leak shows as a device count above 1 at the end of a test.
#pragma once

#include <cstring>
#include <vector>

#include "stubs.h"

namespace d3dx9_testing {

// Lets D3DX code create, lock, fill and draw resources without a graphics card, and leaves the
// results in public fields for tests to read. A creation call on the device checks its arguments,
// then asks the failure countdown, and then hands out a resource whose one reference belongs to
// the caller. The Set calls store the current stream, indices and vertex format, and a draw copies
// that state into a record, so state must be set before the draw it is meant for. Textures own
// their level storage, and surfaces only point into it.
class FakeDevice;

// One body serves vertex and index buffers. Desc needs a Size member, which fixes the byte count
// of data at construction.
template <class Stub, class Desc>
class FakeBuffer : public Stub {
 public:
  FakeBuffer(IDirect3DDevice9* device, const Desc& desc) : data(desc.Size), device_(device), desc_(desc) {
    device_->AddRef();
  }
  HRESULT Lock(UINT offset, UINT size, void** out, DWORD flags) override {
    if (!out || offset > data.size()) return D3DERR_INVALIDCALL;
    (void)size;
    lastLockFlags = flags;
    *out = data.data() + offset;
    // Locks nest, so this counts the open ones. A count of zero after a test means that each
    // successful Lock had its Unlock.
    ++locks;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (locks == 0) return D3DERR_INVALIDCALL;
    --locks;
    return D3D_OK;
  }
  HRESULT GetDesc(Desc* d) override {
    *d = desc_;
    return D3D_OK;
  }
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    *d = device_;
    // The caller receives a reference of its own, as in Direct3D 9, and has to release it.
    device_->AddRef();
    return D3D_OK;
  }
  std::vector<unsigned char> data;
  int locks = 0;
  DWORD lastLockFlags = 0;

 protected:
  void OnFinalRelease() override { device_->Release(); }

 private:
  IDirect3DDevice9* device_;
  Desc desc_;
};
using FakeVertexBuffer = FakeBuffer<StubDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using FakeIndexBuffer = FakeBuffer<StubDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Gives bytes per 4 x 4 block for the DXT formats and bytes per pixel for the rest. A format that
// isn't listed gives 0, which CreateTexture takes as a reason to refuse it.
inline UINT BytesPerBlockOrPixel(D3DFORMAT f, bool* compressed) {
  *compressed = f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
  if (*compressed) return f == D3DFMT_DXT1 ? 8 : 16;
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R32F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_L16:
      return 2;
    case D3DFMT_L8:
    case D3DFMT_A8:
      return 1;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
      return 8;
    case D3DFMT_A32B32G32R32F:
      return 16;
    default:
      return 0;
  }
}

// For compressed formats, pitch is the size of one row of blocks and rows counts block rows, so
// bits always starts out with pitch * rows bytes.
struct Level {
  UINT width, height, pitch, rows;
  std::vector<unsigned char> bits;
};

// The Level belongs to the texture, and the surface takes a reference on the device only. The
// texture must therefore stay alive for as long as the surface is used.
class FakeSurface : public StubDirect3DSurface9 {
 public:
  FakeSurface(IDirect3DDevice9* device, Level* level, const D3DSURFACE_DESC& desc)
      : device_(device), level_(level), desc_(desc) {
    device_->AddRef();
  }
  HRESULT GetDesc(D3DSURFACE_DESC* d) override {
    *d = desc_;
    return D3D_OK;
  }
  HRESULT LockRect(D3DLOCKED_RECT* r, const RECT* rect, DWORD) override {
    // Only whole-surface locks are supported; a rectangle is refused.
    if (!r || rect) return D3DERR_INVALIDCALL;
    r->Pitch = INT(level_->pitch);
    r->pBits = level_->bits.data();
    return D3D_OK;
  }
  HRESULT UnlockRect() override { return D3D_OK; }
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    *d = device_;
    device_->AddRef();
    return D3D_OK;
  }

 protected:
  void OnFinalRelease() override { device_->Release(); }

 private:
  IDirect3DDevice9* device_;
  Level* level_;
  D3DSURFACE_DESC desc_;
};

class FakeTexture : public StubDirect3DTexture9 {
 public:
  FakeTexture(IDirect3DDevice9* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : usage(usage), format(format), pool(pool), device_(device) {
    device_->AddRef();
    bool compressed;
    UINT unit = BytesPerBlockOrPixel(format, &compressed);
    for (UINT i = 0; i < levels; ++i) {
      Level l;
      l.width = w;
      l.height = h;
      // Rounds up to whole blocks. A DXT1 level 5 pixels wide has (5 + 3) / 4 = 2 blocks, so its
      // pitch is 16 bytes, and a level 1 pixel wide still takes one block.
      l.pitch = compressed ? ((w + 3) / 4) * unit : w * unit;
      l.rows = compressed ? (h + 3) / 4 : h;
      // A nonzero fill makes pixels that nobody wrote recognisable: a 32-bit one reads as
      // 0xCDCDCDCD.
      l.bits.assign(size_t(l.pitch) * l.rows, 0xCD);
      this->levels.push_back(std::move(l));
      // Each side halves, rounding down, and stops at 1: 4 x 8, 2 x 4, 1 x 2, 1 x 1.
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
  }
  DWORD GetLevelCount() override { return DWORD(levels.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* d) override {
    if (level >= levels.size() || !d) return D3DERR_INVALIDCALL;
    *d = D3DSURFACE_DESC{};
    d->Format = format;
    d->Type = D3DRTYPE_SURFACE;
    d->Usage = usage;
    d->Pool = pool;
    d->Width = levels[level].width;
    d->Height = levels[level].height;
    return D3D_OK;
  }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* r, const RECT* rect, DWORD) override {
    if (level >= levels.size() || !r || rect) return D3DERR_INVALIDCALL;
    r->Pitch = INT(levels[level].pitch);
    r->pBits = levels[level].bits.data();
    // One counter covers all levels, so it tells how many locks are open but not on which level.
    ++locked;
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT level) override {
    if (level >= levels.size() || locked == 0) return D3DERR_INVALIDCALL;
    --locked;
    return D3D_OK;
  }
  // The surface keeps a pointer to an element of levels. That holds because the vector is filled
  // in the constructor and not resized by the methods here.
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override {
    if (level >= levels.size() || !out) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d;
    GetLevelDesc(level, &d);
    *out = new FakeSurface(device_, &levels[level], d);
    return D3D_OK;
  }
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    *d = device_;
    device_->AddRef();
    return D3D_OK;
  }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }

  std::vector<Level> levels;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  int locked = 0;

 protected:
  void OnFinalRelease() override { device_->Release(); }

 private:
  IDirect3DDevice9* device_;
};

class FakeVertexDeclaration : public StubDirect3DVertexDeclaration9 {
 public:
  explicit FakeVertexDeclaration(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }

 protected:
  void OnFinalRelease() override { device_->Release(); }

 private:
  IDirect3DDevice9* device_;
};

// Holds plain pointers without references, so the buffers may be gone by the time a test reads the
// record.
struct DrawCall {
  INT baseVertex;
  UINT minVertex, numVertices, startIndex, primCount;
  DWORD fvf;
  IDirect3DVertexBuffer9* stream;
  UINT stride;
  IDirect3DIndexBuffer9* indices;
};

class FakeDevice : public StubDirect3DDevice9 {
 public:
  static FakeDevice* Create() { return new FakeDevice(); }

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                             HANDLE*) override {
    if (!out || length == 0) return D3DERR_INVALIDCALL;
    // Comes after the argument checks, so a refused call doesn't use up a step of the failure
    // countdown.
    if (ShouldFail()) return E_OUTOFMEMORY;
    D3DVERTEXBUFFER_DESC d{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
    *out = new FakeVertexBuffer(this, d);
    return D3D_OK;
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out,
                            HANDLE*) override {
    if (!out || length == 0) return D3DERR_INVALIDCALL;
    if (ShouldFail()) return E_OUTOFMEMORY;
    D3DINDEXBUFFER_DESC d{format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
    *out = new FakeIndexBuffer(this, d);
    return D3D_OK;
  }
  HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** out, HANDLE*) override {
    if (!out || w == 0 || h == 0 || levels == 0) return D3DERR_INVALIDCALL;
    bool compressed;
    if (BytesPerBlockOrPixel(format, &compressed) == 0) return D3DERR_INVALIDCALL;
    if (ShouldFail()) return E_OUTOFMEMORY;
    auto* t = new FakeTexture(this, w, h, levels, usage, format, pool);
    // Takes no reference. A test can set it to null beforehand to see whether a texture was
    // created at all.
    lastTexture = t;
    *out = t;
    return D3D_OK;
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override {
    if (!src || !dst) return D3DERR_INVALIDCALL;
    auto* s = static_cast<FakeTexture*>(src);
    auto* d = static_cast<FakeTexture*>(dst);
    // Copies only from system memory to the default pool, between chains of equal length. Both
    // textures need the same size and format too, since each level's bytes are replaced whole.
    if (s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT || s->levels.size() != d->levels.size())
      return D3DERR_INVALIDCALL;
    for (size_t i = 0; i < s->levels.size(); ++i) d->levels[i].bits = s->levels[i].bits;
    ++updates;
    return D3D_OK;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9** out) override {
    *out = new FakeVertexDeclaration(this);
    return D3D_OK;
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override {
    // A declaration replaces the FVF code, so a draw recorded with fvf 0 used a declaration or had
    // no format set.
    fvf = 0;
    return D3D_OK;
  }
  HRESULT SetFVF(DWORD f) override {
    fvf = f;
    return D3D_OK;
  }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9* vb, UINT, UINT s) override {
    stream = vb;
    stride = s;
    return D3D_OK;
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override {
    indices = ib;
    return D3D_OK;
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minVertex, UINT numVertices, UINT startIndex,
                               UINT primCount) override {
    if (type != D3DPT_TRIANGLELIST) return D3DERR_INVALIDCALL;
    draws.push_back(DrawCall{base, minVertex, numVertices, startIndex, primCount, fvf, stream, stride, indices});
    return D3D_OK;
  }

  // The next `n` creations succeed, the one after fails.
  void FailCreationAfter(int n) { failAfter_ = n; }

  std::vector<DrawCall> draws;
  FakeTexture* lastTexture = nullptr;
  int updates = 0;
  DWORD fvf = 0;
  IDirect3DVertexBuffer9* stream = nullptr;
  UINT stride = 0;
  IDirect3DIndexBuffer9* indices = nullptr;

 private:
  FakeDevice() = default;
  bool ShouldFail() {
    if (failAfter_ < 0) return false;
    // With failAfter_ at 1, the first call sees 1 and succeeds, and the second sees 0 and fails.
    // That leaves -1, so later creations succeed again.
    return failAfter_-- == 0;
  }
  int failAfter_ = -1;
};

}  // namespace d3dx9_testing
