// A cube-map or volume DDS file: its header reads, but none of the loaders that want pixels
// gets a level without storage (found by fuzzing: the surface loader read from an empty level).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3dx9.h"
#include "d3dx9/src/image.h"
#include "../testing/fake_device.h"

namespace {

std::vector<unsigned char> DdsWithCaps2(DWORD caps2) {
  DWORD header[32] = {};
  std::memcpy(header, "DDS ", 4);
  header[1] = 124;
  header[2] = 0x1007;
  header[3] = header[4] = 2;  // 2 x 2
  header[19] = 32;
  header[20] = 0x41;  // RGB with alpha, 32 bits
  header[22] = 32;
  header[23] = 0xFF0000;
  header[24] = 0xFF00;
  header[25] = 0xFF;
  header[26] = 0xFF000000;
  header[27] = 0x1008;
  header[28] = caps2;
  std::vector<unsigned char> out(reinterpret_cast<unsigned char*>(header), reinterpret_cast<unsigned char*>(header) + 128);
  out.resize(out.size() + 6 * 2 * 2 * 4, 0x7F);  // six faces of pixels
  return out;
}

TEST(CubeFile, HeaderReadsButNothingDecodesWithoutPixels) {
  struct Case {
    DWORD caps2;
    D3DRESOURCETYPE type;
  };
  for (Case c : {Case{0xFE00, D3DRTYPE_CUBETEXTURE}, Case{0x200000, D3DRTYPE_VOLUMETEXTURE}}) {
    SCOPED_TRACE(c.type);
    std::vector<unsigned char> file = DdsWithCaps2(c.caps2);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, c.type);
    d3dx9::Image image;
    EXPECT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &image), D3DXERR_INVALIDDATA);

    d3dx9_testing::FakeDevice* device = d3dx9_testing::FakeDevice::Create();
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), UINT(file.size()), &texture),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture, nullptr);
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(), UINT(file.size()), nullptr,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3DXERR_INVALIDDATA);
    surface->Release();
    texture->Release();
    EXPECT_EQ(device->Release(), 0u);
  }
}

}  // namespace
