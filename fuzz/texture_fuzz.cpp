// D3DXCreateTextureFromFileInMemory(Ex) over a device in plain memory: decoding, conversion,
// resampling and mip generation for any file; no leak of textures (the device count).
#include <cstdint>
#include <cstdlib>

#include "d3dx9.h"
#include "d3dx9/src/image.h"
#include "fake_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the options, the rest is the file.
  const uint8_t options = data[0];
  ++data;
  --size;
  // Large pictures within the loader's limits only cost time here; fuzz_image covers the limits.
  D3DXIMAGE_INFO header{};
  if (SUCCEEDED(d3dx9::ReadImageInfo(data, size, &header)) && uint64_t(header.Width) * header.Height > (1u << 20)) return 0;
  d3dx9_testing::FakeDevice* device = d3dx9_testing::FakeDevice::Create();
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr;
  if (options & 1) {
    static const D3DFORMAT kFormats[] = {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                         D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8, D3DFMT_R32F};
    static const DWORD kFilters[] = {D3DX_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_POINT, D3DX_FILTER_LINEAR,
                                     D3DX_FILTER_BOX, D3DX_FILTER_TRIANGLE};
    UINT w = (options >> 1) & 1 ? 3 : D3DX_DEFAULT;
    UINT h = (options >> 1) & 1 ? 5 : D3DX_DEFAULT;
    D3DXIMAGE_INFO info{};
    hr = D3DXCreateTextureFromFileInMemoryEx(device, data, UINT(size), w, h, (options >> 2) & 1 ? 1 : D3DX_DEFAULT, 0,
                                             kFormats[(options >> 3) & 7], D3DPOOL_MANAGED,
                                             kFilters[(options >> 6) % 6], D3DX_DEFAULT,
                                             (options & 0x80) ? 0xFF000000 : 0, &info, nullptr, &texture);
  } else {
    hr = D3DXCreateTextureFromFileInMemory(device, data, UINT(size), &texture);
  }
  if (SUCCEEDED(hr) != (texture != nullptr)) std::abort();
  if (texture) texture->Release();
  if (device->Release() != 0) std::abort();  // a texture was left behind
  return 0;
}
