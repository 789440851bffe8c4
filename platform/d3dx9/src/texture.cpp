// Textures from image files, mip filtering, and surfaces out to files.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "d3dx9.h"
#include "image.h"
#include "fileio.h"
#include "mesh_internal.h"
#include "win32.h"

namespace {

using d3dx9::Image;

// Moves pixels between image files, textures and surfaces, mostly with 32-bit ARGB vectors as the
// common form in between. Texture loading decodes a file into an Image and hands it to
// CreateFromImage, which settles format, size and level count, then copies the file's levels or
// converts and filters them. Surface loading reduces its source to a cropped ARGB rectangle, which
// LoadArgbIntoSurface keys, scales and writes. Saving runs the other way, from ReadSurfaceArgb
// through the encoder to WriteWholeFile. The versions taking a file name read the whole file and
// then call their in-memory counterparts.
constexpr size_t kMaxFileSize = d3dx9::kMaxDataFileBytes;

// Doubles from 1 until v is reached: 640 gives 1024, 512 stays 512 and 0 gives 1. Stopping at
// 0x80000000 keeps the shift from wrapping to 0 and looping forever.
UINT RoundUpPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Counts the levels down to 1x1, a side that reaches 1 staying there while the other shrinks. 8x2
// goes 8x2, 4x1, 2x1, 1x1 and so has 4 levels.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

// Whether the device takes `format` for a texture. A device that cannot answer is trusted.
bool DeviceTakes(IDirect3DDevice9* device, D3DFORMAT format, DWORD usage) {
  IDirect3D9* d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return true;
  D3DDEVICE_CREATION_PARAMETERS cp{};
  D3DDISPLAYMODE mode{};
  bool ok = true;
  // CheckDeviceFormat judges a texture format against an adapter format, so the current display
  // mode is needed first. If either query fails, ok keeps its initial true.
  if (SUCCEEDED(device->GetCreationParameters(&cp)) && SUCCEEDED(device->GetDisplayMode(0, &mode)))
    ok = SUCCEEDED(d3d->CheckDeviceFormat(cp.AdapterOrdinal, cp.DeviceType, mode.Format, usage, D3DRTYPE_TEXTURE,
                                          format));
  // GetDirect3D added a reference, which has to be given back.
  d3d->Release();
  return ok;
}

// The size limits that matter when choosing texture dimensions. The zero defaults stand for no
// known limit, and users test for them before clamping.
struct Caps {
  UINT maxWidth = 0, maxHeight = 0;
  bool pow2 = false, nonPow2Conditional = false;
};

Caps DeviceCaps(IDirect3DDevice9* device) {
  Caps c;
  D3DCAPS9 caps{};
  if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
    c.maxWidth = caps.MaxTextureWidth;
    c.maxHeight = caps.MaxTextureHeight;
    c.pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    c.nonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  }
  return c;
}

// Copies a level whose bytes are already in the texture's format. Source and texture rows each
// advance by their own pitch, as the driver may pad its rows, and `rows` is the caller's count of
// stored rows.
HRESULT WriteLevel(IDirect3DTexture9* tex, UINT level, D3DFORMAT format, const unsigned char* bits, UINT pitch,
                   UINT rows) {
  D3DLOCKED_RECT lr;
  HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
  if (FAILED(hr)) return hr;
  (void)format;
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(static_cast<unsigned char*>(lr.pBits) + size_t(y) * lr.Pitch, bits + size_t(y) * pitch, pitch);
  return tex->UnlockRect(level);
}

HRESULT WriteArgbLevel(IDirect3DTexture9* tex, UINT level, D3DFORMAT format, const std::vector<DWORD>& argb, UINT w,
                       UINT h) {
  D3DLOCKED_RECT lr;
  HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // The result is held until after the unlock, so a format that cannot be packed does not leave
  // the level locked.
  bool ok = d3dx9::PackFromArgb(format, argb.data(), w, h, static_cast<unsigned char*>(lr.pBits), UINT(lr.Pitch));
  hr = tex->UnlockRect(level);
  return ok ? hr : D3DERR_INVALIDCALL;
}

// Builds a texture from a decoded image. It settles format, size and level count first, then
// prepares ARGB pixels if anything has to change, and finally fills the levels. `out` is written
// on success alone, and the caller then owns the reference.
HRESULT CreateFromImage(IDirect3DDevice9* device, const Image& img, UINT width, UINT height, UINT mipLevels,
                        DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                        IDirect3DTexture9** out) {
  if (img.resourceType != D3DRTYPE_TEXTURE) return D3DXERR_INVALIDDATA;
  // Format: the file's, unless the caller names one; one the device lacks becomes 32-bit ARGB.
  bool fromFile = format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE || DWORD(format) == D3DX_DEFAULT;
  // The fallback applies just to a format taken from the file. One the caller names is not tested
  // here, and CreateTexture decides whether the device accepts it.
  D3DFORMAT target = fromFile ? img.format : format;
  if (fromFile && !DeviceTakes(device, target, usage))
    target = d3dx9::FormatHasAlpha(img.format) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  // A format that cannot be packed is still usable when the file already has it, because its bytes
  // can be copied unchanged.
  if (!d3dx9::CanPack(target) && target != img.format) return D3DERR_INVALIDCALL;

  // Size: D3DX_DEFAULT rounds the file's up to powers of two, as the platform does.
  Caps caps = DeviceCaps(device);
  // These two values ask for the file's exact size, while 0 and D3DX_DEFAULT round up. A 640x480
  // file becomes 1024x512 by default but stays 640x480 with D3DX_DEFAULT_NONPOW2.
  bool exact = width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE;
  UINT w = (width == 0 || width == D3DX_DEFAULT) ? RoundUpPow2(img.width) : exact ? img.width : width;
  exact = height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE;
  UINT h = (height == 0 || height == D3DX_DEFAULT) ? RoundUpPow2(img.height) : exact ? img.height : height;
  // Comes after the caller's size is resolved, so on a device limited to powers of two an explicit
  // or exact size is rounded as well. The clamps below then halve instead of cutting to the limit,
  // which keeps a power of two: 4096 against a limit of 2048 becomes 2048.
  if (caps.pow2 && !caps.nonPow2Conditional) {
    w = RoundUpPow2(w);
    h = RoundUpPow2(h);
  }
  while (caps.maxWidth && w > caps.maxWidth) w = std::max(1u, w / 2);
  while (caps.maxHeight && h > caps.maxHeight) h = std::max(1u, h / 2);
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return D3DERR_INVALIDCALL;

  UINT full = FullChain(w, h);
  // Zero or D3DX_DEFAULT asks for the full chain, D3DX_FROM_FILE for as many levels as the file
  // holds, and another count is capped at the full chain. For 256x256 the chain has 9 levels, so a
  // request for 20 yields 9.
  UINT levels = (mipLevels == 0 || mipLevels == D3DX_DEFAULT) ? full
                : mipLevels == D3DX_FROM_FILE                 ? UINT(img.levels.size())
                                                              : std::min(mipLevels, full);
  levels = std::max(levels, 1u);

  // The file's pixels go in as they are when nothing has to change; otherwise through ARGB.
  bool direct = target == img.format && w == img.width && h == img.height && colorKey == 0;
  // Levels the file lacks are made by filtering, which needs a format we can unpack and pack.
  if (direct && !d3dx9::CanPack(target)) levels = std::min<UINT>(levels, UINT(img.levels.size()));
  std::vector<DWORD> argb;
  // The size of the image held in argb. The fill loop compares it with the size of the level being
  // written to decide whether to shrink it first.
  UINT aw = img.width, ah = img.height;
  if (!direct) {
    // Once something has to change, the file's top level is the sole source. Its smaller levels
    // are ignored and made afresh from the converted pixels.
    const d3dx9::ImageLevel& l0 = img.levels[0];
    if (!d3dx9::UnpackToArgb(img.format, l0.bits.data(), l0.pitch, l0.width, l0.height, argb))
      return D3DXERR_INVALIDDATA;
    // Keying comes before scaling, since filtering would blend the key colour with its neighbours
    // and exact matches would be lost. The comparison covers alpha too: 0xFF000000 removes opaque
    // black, and a key of 0 means no keying.
    if (colorKey != 0)
      for (DWORD& c : argb)
        if (c == colorKey) c = 0;
    if (aw != w || ah != h) {
      // The default applies to this resize alone; the levels below are made by BoxDown whatever
      // filter is named.
      DWORD f = filter == D3DX_DEFAULT ? (D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER) : filter;
      argb = d3dx9::Resample(argb, aw, ah, w, h, f);
      aw = w;
      ah = h;
    }
  }
  (void)mipFilter;  // every mip filter is a box here

  IDirect3DTexture9* tex = nullptr;
  HRESULT hr = device->CreateTexture(w, h, levels, usage, target, pool, &tex, nullptr);
  if (FAILED(hr)) return hr;
  // Default-pool textures cannot be locked unless dynamic: fill a system-memory copy and
  // let the device upload it.
  IDirect3DTexture9* fill = tex;
  if (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) {
    fill = nullptr;
    // The copy has the same size, level count and format as the target, as UpdateTexture needs.
    // Its usage is 0 because the caller's usage flags concern the final texture.
    hr = device->CreateTexture(w, h, levels, 0, target, D3DPOOL_SYSTEMMEM, &fill, nullptr);
    if (FAILED(hr)) {
      tex->Release();
      return hr;
    }
  }
  // Size of the level about to be written, halved at the end of each pass and never below 1.
  UINT lw = w, lh = h;
  for (UINT i = 0; i < levels && SUCCEEDED(hr); ++i) {
    if (direct && i < img.levels.size()) {
      const d3dx9::ImageLevel& l = img.levels[i];
      hr = WriteLevel(fill, i, target, l.bits.data(), l.pitch, l.rows);
      // With a file of 3 levels and a texture of 5, level 2 is copied and also unpacked, so that
      // levels 3 and 4 can be filtered from it. A format that cannot be packed does not get here,
      // as its level count was cut to the file's.
      if (i + 1 == img.levels.size() && i + 1 < levels) {
        // The file stops short of the chain: carry on from its last level.
        if (!d3dx9::UnpackToArgb(target, l.bits.data(), l.pitch, l.width, l.height, argb)) hr = D3DXERR_INVALIDDATA;
        aw = l.width;
        ah = l.height;
      }
    } else {
      // Level 0 goes in as prepared. After that argb still has the previous level's size, so it is
      // shrunk once per pass, each level coming from the one before it.
      if (i > 0 && (aw != lw || ah != lh)) {
        UINT nw, nh;
        argb = d3dx9::BoxDown(argb, aw, ah, &nw, &nh);
        aw = nw;
        ah = nh;
      }
      hr = WriteArgbLevel(fill, i, target, argb, aw, ah);
    }
    lw = lw > 1 ? lw / 2 : 1;
    lh = lh > 1 ? lh / 2 : 1;
  }
  // The upload happens only if every level was filled, but the system-memory copy is released
  // either way.
  if (fill != tex) {
    if (SUCCEEDED(hr)) hr = device->UpdateTexture(fill, tex);
    fill->Release();
  }
  if (FAILED(hr)) {
    tex->Release();
    return hr;
  }
  *out = tex;
  return D3D_OK;
}

// Describes the file as decoded, not the texture or surface made from it, whose size, format and
// level count may differ. A null info is allowed, as callers pass it through unchecked.
void FillInfo(const Image& img, D3DXIMAGE_INFO* info) {
  if (!info) return;
  info->Width = img.width;
  info->Height = img.height;
  info->Depth = 1;
  info->MipLevels = UINT(img.levels.size());
  info->Format = img.format;
  info->ResourceType = img.resourceType;
  info->ImageFileFormat = img.fileFormat;
}

// Reads a rectangle of a surface as tightly packed ARGB, a null rectangle meaning the whole
// surface. The outputs are valid only when the call succeeds; `alpha` tells whether the surface's
// format has an alpha channel.
HRESULT ReadSurfaceArgb(IDirect3DSurface9* surface, const RECT* rect, std::vector<DWORD>& argb, UINT* w, UINT* h,
                        bool* alpha) {
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  RECT r = {0, 0, LONG(desc.Width), LONG(desc.Height)};
  if (rect) {
    // Right and bottom are exclusive, so they may equal the surface's size, and an empty or
    // inverted rectangle is refused.
    if (rect->left < 0 || rect->top < 0 || rect->right > LONG(desc.Width) || rect->bottom > LONG(desc.Height) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    r = *rect;
  }
  // A render target cannot be locked: read it through a system-memory copy.
  IDirect3DSurface9* readable = surface;
  // The extra reference lets the code below release `readable` the same way whether it is the
  // caller's surface or the temporary copy.
  readable->AddRef();
  if ((desc.Usage & D3DUSAGE_RENDERTARGET) && desc.Pool == D3DPOOL_DEFAULT) {
    IDirect3DDevice9* device = nullptr;
    hr = surface->GetDevice(&device);
    if (FAILED(hr)) {
      readable->Release();
      return hr;
    }
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData copies the whole target into a system-memory surface of the same size
    // and format, so the rectangle is applied later, to the unpacked pixels.
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(surface, copy);
    device->Release();
    readable->Release();
    readable = copy;
    if (FAILED(hr)) {
      if (copy) copy->Release();
      return hr;
    }
  }
  D3DLOCKED_RECT lr;
  hr = readable->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) {
    readable->Release();
    return hr;
  }
  // The full surface is unpacked and then cropped. This way a rectangle need not start on a block
  // boundary when the format is compressed.
  std::vector<DWORD> whole;
  bool ok = d3dx9::UnpackToArgb(desc.Format, static_cast<const unsigned char*>(lr.pBits), UINT(lr.Pitch), desc.Width,
                                desc.Height, whole);
  readable->UnlockRect();
  readable->Release();
  if (!ok) return D3DERR_INVALIDCALL;
  *w = UINT(r.right - r.left);
  *h = UINT(r.bottom - r.top);
  // Rows in `whole` are desc.Width pixels apart, those in argb *w apart. With a surface 64 wide
  // and a rectangle from (8, 2) to (24, 10), row 0 starts at pixel 2 * 64 + 8 = 136 and 16 pixels
  // are copied.
  argb.resize(size_t(*w) * *h);
  for (UINT y = 0; y < *h; ++y)
    std::copy_n(whole.begin() + size_t(r.top + y) * desc.Width + r.left, *w, argb.begin() + size_t(y) * *w);
  *alpha = d3dx9::FormatHasAlpha(desc.Format);
  return D3D_OK;
}

// Replaces an existing file. Failure to open gives D3DERR_INVALIDCALL, while a failed or short
// write gives E_FAIL and leaves behind what was written.
HRESULT WriteWholeFile(LPCSTR path, const std::vector<unsigned char>& bytes) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return D3DERR_INVALIDCALL;
  DWORD written = 0;
  // WriteFile is skipped for an empty vector; written then stays 0, which matches the size and
  // counts as success.
  BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size() ? D3D_OK : E_FAIL;
}

}  // namespace

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
  if (!data || !info || size == 0) return D3DERR_INVALIDCALL;
  return d3dx9::ReadImageInfo(data, size, info);
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR file, D3DXIMAGE_INFO* info) {
  if (!file || !info) return D3DERR_INVALIDCALL;
  std::vector<unsigned char> bytes;
  HRESULT hr = d3dx9::ReadWholeFile(file, bytes, kMaxFileSize, D3DXERR_INVALIDDATA);
  if (FAILED(hr)) return hr;
  return d3dx9::ReadImageInfo(bytes.data(), bytes.size(), info);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID data, UINT size, UINT width,
                                                   UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                   D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                                   D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                                   IDirect3DTexture9** texture) {
  (void)palette;
  if (texture) *texture = nullptr;
  if (!device || !data || size == 0 || !texture) return D3DERR_INVALIDCALL;
  Image img;
  HRESULT hr = d3dx9::DecodeImage(data, size, &img);
  if (FAILED(hr)) return hr;
  // Pixel vectors can be large, so running out of memory is turned into a result code instead of
  // an exception leaving a WINAPI function.
  try {
    hr = CreateFromImage(device, img, width, height, mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                         texture);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) FillInfo(img, info);
  return hr;
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID data, UINT size,
                                                 IDirect3DTexture9** texture) {
  // Defaults throughout: size rounded up to powers of two, full mip chain, the file's format, no
  // colour key. The managed pool can be locked, so the levels are filled without a system-memory
  // copy.
  return D3DXCreateTextureFromFileInMemoryEx(device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, LPCSTR file, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                            DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture) {
  if (texture) *texture = nullptr;
  if (!device || !file || !texture) return D3DERR_INVALIDCALL;
  std::vector<unsigned char> bytes;
  HRESULT hr = d3dx9::ReadWholeFile(file, bytes, kMaxFileSize, D3DXERR_INVALIDDATA);
  if (FAILED(hr)) return hr;
  // Tested here because the in-memory version would report size 0 as D3DERR_INVALIDCALL, a
  // caller's mistake, when it is the file that holds no image.
  if (bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), width, height, mipLevels, usage,
                                             format, pool, filter, mipFilter, colorKey, info, palette, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR file, IDirect3DTexture9** texture) {
  return D3DXCreateTextureFromFileExA(device, file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

// Rebuilds the levels below srcLevel in place, leaving srcLevel itself and those above it as they
// are. Only plain 2D textures in a format that can be packed are accepted. The levels are locked
// directly, so the texture must allow that.
HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* base, const PALETTEENTRY* palette, UINT srcLevel,
                                 DWORD filter) {
  (void)palette;
  (void)filter;  // a box for every filter
  if (!base || base->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  IDirect3DTexture9* tex = static_cast<IDirect3DTexture9*>(base);
  // D3DX_DEFAULT means the top level. It has to be replaced before the range check, which would
  // reject so large a number.
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  DWORD count = tex->GetLevelCount();
  if (srcLevel >= count) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc;
  HRESULT hr = tex->GetLevelDesc(srcLevel, &desc);
  if (FAILED(hr)) return hr;
  if (!d3dx9::CanPack(desc.Format)) return D3DERR_INVALIDCALL;
  try {
    std::vector<DWORD> argb;
    D3DLOCKED_RECT lr;
    hr = tex->LockRect(srcLevel, &lr, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    d3dx9::UnpackToArgb(desc.Format, static_cast<const unsigned char*>(lr.pBits), UINT(lr.Pitch), desc.Width,
                        desc.Height, argb);
    tex->UnlockRect(srcLevel);
    UINT w = desc.Width, h = desc.Height;
    // Each level is made from the one just written and takes its size from the texture's own
    // description. If srcLevel is the last level the loop does not run and the call succeeds. A
    // failure midway leaves the earlier levels already rewritten.
    for (DWORD level = srcLevel + 1; level < count; ++level) {
      D3DSURFACE_DESC ld;
      hr = tex->GetLevelDesc(level, &ld);
      if (FAILED(hr)) return hr;
      argb = d3dx9::Resample(argb, w, h, ld.Width, ld.Height, D3DX_FILTER_BOX);
      w = ld.Width;
      h = ld.Height;
      hr = WriteArgbLevel(tex, level, desc.Format, argb, w, h);
      if (FAILED(hr)) return hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// Reads the rectangle as ARGB, encodes it fully in memory and only then opens the file, so a
// surface that cannot be read or encoded does not destroy an existing file.
HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR file, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const PALETTEENTRY* palette, const RECT* rect) {
  (void)palette;
  if (!file || !surface) return D3DERR_INVALIDCALL;
  try {
    std::vector<DWORD> argb;
    UINT w = 0, h = 0;
    bool alpha = false;
    HRESULT hr = ReadSurfaceArgb(surface, rect, argb, &w, &h, &alpha);
    if (FAILED(hr)) return hr;
    std::vector<unsigned char> bytes;
    hr = d3dx9::EncodeImage(format, argb, w, h, alpha, bytes);
    if (FAILED(hr)) return hr;
    return WriteWholeFile(file, bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR file, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* base,
                                      const PALETTEENTRY* palette) {
  // The type check is what makes the cast to IDirect3DTexture9 below valid.
  if (!file || !base || base->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  IDirect3DSurface9* surface = nullptr;
  // Only the top level is saved. GetSurfaceLevel returns a counted reference, released after the
  // save whether or not that worked.
  HRESULT hr = static_cast<IDirect3DTexture9*>(base)->GetSurfaceLevel(0, &surface);
  if (FAILED(hr)) return hr;
  hr = D3DXSaveSurfaceToFileA(file, format, surface, palette, nullptr);
  surface->Release();
  return hr;
}

// ---- texture requirements and surface loading --------------------------------------------

HRESULT WINAPI D3DXCheckTextureRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* mipLevels,
                                            DWORD usage, D3DFORMAT* format, D3DPOOL pool) {
  (void)pool;
  // Adjusts a wished-for size, level count and format to what the device takes. Each pointer may
  // be null, which means the default for that value and nothing written back.
  if (!device) return D3DERR_INVALIDCALL;
  UINT w = width ? *width : 0, h = height ? *height : 0;
  // The default must be put in before the range check below, because D3DX_DEFAULT is itself a huge
  // number and would be refused.
  if (w == 0 || w == D3DX_DEFAULT) w = 256;
  if (h == 0 || h == D3DX_DEFAULT) h = 256;
  if (w == D3DX_DEFAULT_NONPOW2 || h == D3DX_DEFAULT_NONPOW2 || w > 0x40000000 || h > 0x40000000)
    return D3DERR_INVALIDCALL;
  // 300x200 becomes 512x256 where powers of two are required. The maximum is applied after
  // rounding, since rounding could carry a size past it.
  Caps caps = DeviceCaps(device);
  if (caps.pow2 && !caps.nonPow2Conditional) {
    w = RoundUpPow2(w);
    h = RoundUpPow2(h);
  }
  if (caps.maxWidth && w > caps.maxWidth) w = caps.maxWidth;
  if (caps.maxHeight && h > caps.maxHeight) h = caps.maxHeight;
  D3DFORMAT f = format ? *format : D3DFMT_UNKNOWN;
  if (f == D3DFMT_UNKNOWN || DWORD(f) == D3DX_DEFAULT || f == D3DFMT_FROM_FILE) f = D3DFMT_A8R8G8B8;
  // The substitute keeps alpha if the wanted format had it, and is tested too: D3DERR_NOTAVAILABLE
  // means that neither format is accepted.
  if (!DeviceTakes(device, f, usage)) {
    D3DFORMAT fallback = d3dx9::FormatHasAlpha(f) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    if (!DeviceTakes(device, fallback, usage)) return D3DERR_NOTAVAILABLE;
    f = fallback;
  }
  // Counted from the adjusted size, not the requested one. 300x200 raised to 512x256 has a full
  // chain of 10 levels, and larger requests are cut to that.
  UINT full = FullChain(w, h);
  UINT levels = mipLevels ? *mipLevels : 0;
  levels = (levels == 0 || levels == D3DX_DEFAULT) ? full : std::min(levels, full);
  // Written back only now, so a failed check leaves the caller's values untouched.
  if (width) *width = w;
  if (height) *height = h;
  if (mipLevels) *mipLevels = levels;
  if (format) *format = f;
  return D3D_OK;
}

HRESULT WINAPI D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
  if (texture) *texture = nullptr;
  if (!device || !texture) return D3DERR_INVALIDCALL;
  // The parameters are local copies, so the check can adjust them in place before they go to
  // CreateTexture, and the caller does not see the changes.
  HRESULT hr = D3DXCheckTextureRequirements(device, &width, &height, &mipLevels, usage, &format, pool);
  if (FAILED(hr)) return hr;
  return device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr);
}

namespace {

// Turns an optional rectangle into a definite one inside w by h, null becoming the whole area.
// Later code can then subtract and index without further checks, as the result is neither empty,
// unless the area itself is, nor out of bounds.
HRESULT CheckRect(const RECT* rect, UINT w, UINT h, RECT* out) {
  *out = RECT{0, 0, LONG(w), LONG(h)};
  if (!rect) return D3D_OK;
  if (rect->left < 0 || rect->top < 0 || rect->right > LONG(w) || rect->bottom > LONG(h) ||
      rect->left >= rect->right || rect->top >= rect->bottom)
    return D3DERR_INVALIDCALL;
  *out = *rect;
  return D3D_OK;
}

// ARGB pixels (the rectangle's size) into a rectangle of a surface. Compressed surfaces take
// rectangles on block boundaries only. A surface that cannot be locked gets its pixels
// through a system-memory copy and UpdateSurface.
HRESULT WriteSurfaceArgb(IDirect3DSurface9* dst, const RECT& r, const std::vector<DWORD>& argb) {
  D3DSURFACE_DESC desc;
  HRESULT hr = dst->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  if (!d3dx9::CanPack(desc.Format)) return D3DERR_INVALIDCALL;
  UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
  bool block = d3dx9::IsBlockFormat(desc.Format);
  // Left and top must be multiples of 4. Right and bottom may also be the surface's own edge, so
  // on a surface 10 wide a rectangle from 4 to 10 is accepted but one from 4 to 9 is not.
  if (block && ((r.left | r.top) % 4 != 0 || (UINT(r.right) != desc.Width && r.right % 4 != 0) ||
                (UINT(r.bottom) != desc.Height && r.bottom % 4 != 0)))
    return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT lr;
  if (SUCCEEDED(dst->LockRect(&lr, nullptr, 0))) {
    unsigned char* base = static_cast<unsigned char*>(lr.pBits);
    if (block) {
      // The whole surface is locked, so the start is worked out here. The pitch spans a row of 4x4
      // blocks, and a block takes 8 bytes in DXT1 and 16 in the others. For DXT5 at left 4, top 8
      // that is 2 * pitch + 16.
      base += size_t(r.top / 4) * lr.Pitch + size_t(r.left / 4) * (desc.Format == D3DFMT_DXT1 ? 8 : 16);
    } else {
      base += size_t(r.top) * lr.Pitch + size_t(r.left) * (d3dx9::FormatBits(desc.Format) / 8);
    }
    d3dx9::PackFromArgb(desc.Format, argb.data(), w, h, base, UINT(lr.Pitch));
    return dst->UnlockRect();
  }
  IDirect3DDevice9* device = nullptr;
  hr = dst->GetDevice(&device);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* copy = nullptr;
  // The copy is only as large as the rectangle. UpdateSurface therefore takes all of it and places
  // its corner at the rectangle's left and top.
  hr = device->CreateOffscreenPlainSurface(w, h, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (SUCCEEDED(hr)) hr = copy->LockRect(&lr, nullptr, 0);
  if (SUCCEEDED(hr)) {
    d3dx9::PackFromArgb(desc.Format, argb.data(), w, h, static_cast<unsigned char*>(lr.pBits), UINT(lr.Pitch));
    copy->UnlockRect();
    POINT at = {r.left, r.top};
    hr = device->UpdateSurface(copy, nullptr, dst, &at);
  }
  // Reached on success and failure alike; copy is still null if creating it failed.
  if (copy) copy->Release();
  device->Release();
  return hr;
}

// Last stage shared by the surface loaders: check the destination, apply the colour key, scale,
// write. argb is w by h pixels and is taken by value because keying and scaling change it, so a
// caller can move its vector in.
HRESULT LoadArgbIntoSurface(IDirect3DSurface9* dst, const RECT* destRect, std::vector<DWORD> argb, UINT w, UINT h,
                            DWORD filter, D3DCOLOR colorKey) {
  D3DSURFACE_DESC desc;
  HRESULT hr = dst->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  RECT r;
  hr = CheckRect(destRect, desc.Width, desc.Height, &r);
  if (FAILED(hr)) return hr;
  // Done before Resample, while the source colours are still exact. Matching pixels become 0,
  // transparent black.
  if (colorKey != 0)
    for (DWORD& c : argb)
      if (c == colorKey) c = 0;
  UINT dw = UINT(r.right - r.left), dh = UINT(r.bottom - r.top);
  // Pixels that already fit the destination rectangle skip the filter and are written unscaled.
  if (dw != w || dh != h)
    argb = d3dx9::Resample(argb, w, h, dw, dh, filter == D3DX_DEFAULT ? D3DX_FILTER_BOX : filter);
  return WriteSurfaceArgb(dst, r, argb);
}

// Cuts r out of an image w pixels wide into rows without gaps. r must already lie within the
// image; the callers check that first.
std::vector<DWORD> Crop(const std::vector<DWORD>& argb, UINT w, const RECT& r) {
  UINT cw = UINT(r.right - r.left), ch = UINT(r.bottom - r.top);
  std::vector<DWORD> out(size_t(cw) * ch);
  for (UINT y = 0; y < ch; ++y) std::copy_n(argb.begin() + size_t(r.top + y) * w + r.left, cw, out.begin() + size_t(y) * cw);
  return out;
}

}  // namespace

HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dst, const PALETTEENTRY* dstPalette, const RECT* dstRect,
                                         LPCVOID src, D3DFORMAT srcFormat, UINT srcPitch,
                                         const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                         D3DCOLOR colorKey) {
  (void)dstPalette;
  (void)srcPalette;
  if (!dst || !src || !srcRect) return D3DERR_INVALIDCALL;
  // The size of the memory image is not passed in, so the rectangle can only be checked for sense
  // and held to 16384 a side. The caller must supply memory that covers it.
  if (srcRect->left < 0 || srcRect->top < 0 || srcRect->left >= srcRect->right || srcRect->top >= srcRect->bottom ||
      srcRect->right > 16384 || srcRect->bottom > 16384)
    return D3DERR_INVALIDCALL;
  try {
    // src points at the image's top left corner, so unpacking up to right and bottom is enough and
    // pixels beyond them are not needed.
    UINT w = UINT(srcRect->right), h = UINT(srcRect->bottom);
    if (d3dx9::IsBlockFormat(srcFormat)) {
      // Compressed data comes in whole 4x4 blocks, so the unpacked size is rounded up: a right
      // edge of 5 gives a width of 8. Crop then uses this rounded w as the row length.
      w = (w + 3) & ~3u;
      h = (h + 3) & ~3u;
    }
    std::vector<DWORD> whole;
    if (!d3dx9::UnpackToArgb(srcFormat, static_cast<const unsigned char*>(src), srcPitch, w, h, whole))
      return D3DXERR_INVALIDDATA;
    return LoadArgbIntoSurface(dst, dstRect, Crop(whole, w, *srcRect), UINT(srcRect->right - srcRect->left),
                               UINT(srcRect->bottom - srcRect->top), filter, colorKey);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dst, const PALETTEENTRY* dstPalette, const RECT* dstRect,
                                          IDirect3DSurface9* src, const PALETTEENTRY* srcPalette, const RECT* srcRect,
                                          DWORD filter, D3DCOLOR colorKey) {
  (void)dstPalette;
  (void)srcPalette;
  if (!dst || !src) return D3DERR_INVALIDCALL;
  try {
    std::vector<DWORD> argb;
    UINT w = 0, h = 0;
    bool alpha = false;
    // Checks srcRect and crops to it, so w and h come back as the rectangle's size. Both surfaces
    // may have different formats, since the pixels pass through ARGB.
    HRESULT hr = ReadSurfaceArgb(src, srcRect, argb, &w, &h, &alpha);
    if (FAILED(hr)) return hr;
    return LoadArgbIntoSurface(dst, dstRect, std::move(argb), w, h, filter, colorKey);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dst, const PALETTEENTRY* dstPalette,
                                               const RECT* dstRect, LPCVOID data, UINT size, const RECT* srcRect,
                                               DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info) {
  (void)dstPalette;
  if (!dst || !data || size == 0) return D3DERR_INVALIDCALL;
  try {
    Image img;
    HRESULT hr = d3dx9::DecodeImage(data, size, &img);
    if (FAILED(hr)) return hr;
    // Only the file's top level is used, even if it holds a mip chain.
    const d3dx9::ImageLevel& l = img.levels[0];
    std::vector<DWORD> argb;
    if (!d3dx9::UnpackToArgb(img.format, l.bits.data(), l.pitch, l.width, l.height, argb)) return D3DXERR_INVALIDDATA;
    RECT r;
    // The source rectangle can be checked only now, because the image's size is unknown until it
    // is decoded.
    hr = CheckRect(srcRect, l.width, l.height, &r);
    if (FAILED(hr)) return hr;
    hr = LoadArgbIntoSurface(dst, dstRect, Crop(argb, l.width, r), UINT(r.right - r.left), UINT(r.bottom - r.top),
                             filter, colorKey);
    // Filled after the write has succeeded, so info is left alone when the load fails.
    if (SUCCEEDED(hr)) FillInfo(img, info);
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXLoadSurfaceFromFileA(IDirect3DSurface9* dst, const PALETTEENTRY* dstPalette, const RECT* dstRect,
                                        LPCSTR file, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey,
                                        D3DXIMAGE_INFO* info) {
  if (!dst || !file) return D3DERR_INVALIDCALL;
  std::vector<unsigned char> bytes;
  HRESULT hr = d3dx9::ReadWholeFile(file, bytes, kMaxFileSize, D3DXERR_INVALIDDATA);
  if (FAILED(hr)) return hr;
  // Without this an empty file would reach the size test of the in-memory version and come back as
  // D3DERR_INVALIDCALL, not as bad data.
  if (bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXLoadSurfaceFromFileInMemory(dst, dstPalette, dstRect, bytes.data(), UINT(bytes.size()), srcRect, filter,
                                         colorKey, info);
}
