// Meshes and textures on the reference device: a clone into the default pool draws its subset.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/testing.h"
#include "d3dx9.h"
#include "win32.h"
#include "../../../support/device_fixture.h"

namespace {

// Draws and loads D3DX objects on a reference-type device and judges the result by pixels of the
// last presented image or of a locked texture. SetUp takes a 64 by 64 window, the Direct3D object
// and the device in that order, and TearDown gives them back in reverse. The device must reach a
// count of zero there, so a test has to release its meshes, buffers and textures before it ends.
class OnReferenceDevice : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown, which is why the members start as
  // null and are tested before release.
  void SetUp() override {
    window = testsupport::MakeWindow(64, 64, "d3dx");
    ASSERT_NE(window, nullptr);
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, 64, 64);
    ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                     &pp, &device),
              D3D_OK);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(device->Release(), 0u) << "D3DX objects leaked";
    }
    if (direct3d) direct3d->Release();
    if (window) DestroyWindow(window);
    d3d9::testing::ResetTestingState();
  }

  HWND window = nullptr;
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// Two quads in clip space: material 1 on the left half, material 0 on the right. Faces are
// listed right, left, right, left so that only sorting brings each subset together.
const char kHalves[] = R"(xof 0303txt 0032
Mesh {
  6;
  -1.0; 1.0; 0.5;, 0.0; 1.0; 0.5;, 1.0; 1.0; 0.5;,
  -1.0;-1.0; 0.5;, 0.0;-1.0; 0.5;, 1.0;-1.0; 0.5;;
  4;
  3; 1, 2, 5;, 3; 0, 1, 4;, 3; 1, 5, 4;, 3; 0, 4, 3;;
  MeshMaterialList { 2; 4; 0, 1, 0, 1;;
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
  }
})";

TEST_F(OnReferenceDevice, DefaultPoolCloneDrawsOneSubset) {
  LPD3DXBUFFER adjacency = nullptr;
  DWORD materials = 0;
  LPD3DXMESH source = nullptr;
  // The size leaves out the literal's terminating null, which is not part of the file text.
  ASSERT_EQ(D3DXLoadMeshFromXInMemory(kHalves, DWORD(sizeof(kHalves) - 1), D3DXMESH_SYSTEMMEM, device, &adjacency,
                                      nullptr, nullptr, &materials, &source),
            D3D_OK);
  ASSERT_EQ(materials, 2u);
  // Sorting moves faces 0 and 2 (right) ahead of faces 1 and 3 (left). The call reads the
  // adjacency buffer, so that is released only afterwards.
  ASSERT_EQ(source->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE,
                                    static_cast<DWORD*>(adjacency->GetBufferPointer()), nullptr, nullptr, nullptr),
            D3D_OK);
  adjacency->Release();
  LPD3DXMESH copy = nullptr;
  // Options of 0 name no pool, which means the default pool. The source has positions only, so the
  // diffuse colour is filled in by the clone.
  ASSERT_EQ(source->CloneMeshFVF(0, D3DFVF_XYZ | D3DFVF_DIFFUSE, device, &copy), D3D_OK);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(copy->GetVertexBuffer(&vb), D3D_OK);
  D3DVERTEXBUFFER_DESC desc;
  vb->GetDesc(&desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  // GetVertexBuffer added a reference; kept, it would hold the device past TearDown's check.
  vb->Release();

  // Vertex colours are white; subset 0 (the right half) is drawn alone.
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Without culling the winding of the faces cannot decide whether they show.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // No transform is set and the defaults are identity, so x from 0 to 1 lands on columns 32 to 63.
  EXPECT_EQ(copy->DrawSubset(0), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
  ASSERT_EQ(w, 64u);
  // Row 32, column 48 is x 0.5, y 0, on the diagonal shared by the two right-hand triangles, so a
  // missing face or a gap can show here. The mask drops the top byte.
  EXPECT_EQ(pixels[32 * 64 + 48] & 0xFFFFFF, 0xFFFFFFu);  // right half: drawn
  EXPECT_EQ(pixels[32 * 64 + 16] & 0xFFFFFF, 0x000000u);  // left half: the other subset
  EXPECT_EQ(pixels[5 * 64 + 60] & 0xFFFFFF, 0xFFFFFFu);
  copy->Release();
  source->Release();
}

TEST_F(OnReferenceDevice, TextureFromFileHoldsThePixelsAndItsChain) {
  // Row by row: opaque red, half-transparent green, then opaque blue and fully transparent white.
  const unsigned char rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 0};
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<unsigned char>*>(ctx);
        // Appending lets the writer deliver the image in any number of pieces.
        v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, 2, 2, 4, rgba, 8);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, png.data(), UINT(png.size()), &tex), D3D_OK);
  // A full chain from 2x2 is 2x2 and 1x1.
  EXPECT_EQ(tex->GetLevelCount(), 2u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(tex->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  DWORD first, second;
  // The bits are valid only until UnlockRect. Bytes 0, 255, 0, 128 of the second pixel become
  // 0x8000FF00, alpha on top.
  std::memcpy(&first, lr.pBits, 4);
  std::memcpy(&second, static_cast<unsigned char*>(lr.pBits) + 4, 4);
  tex->UnlockRect(0);
  EXPECT_EQ(first, 0xFFFF0000u);
  EXPECT_EQ(second, 0x8000FF00u);
  tex->Release();

  // In the default pool the texture cannot be read back; drawn, it shows its colours.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, png.data(), UINT(png.size()), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
            D3D_OK);
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  // Pixel centres lie on whole coordinates in Direct3D 9, so the half-pixel shift makes the quad
  // cover exactly 64 pixels and each texel a 32x32 block.
  const Vertex quad[] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {63.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 63.5f, 0, 1, 0, 1},
                         {63.5f, 63.5f, 0, 1, 1, 1}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->SetTexture(0, tex);
  // Point sampling keeps neighbouring texels from blending into the colours checked below.
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  // A bound texture is still referenced by the device, so it is unbound before its release.
  device->SetTexture(0, nullptr);
  tex->Release();

  // The back buffer (before Present discards it), a render target that cannot be locked,
  // saved to a file and read back.
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  const std::string path = ::testing::TempDir() + "d3dx9_backbuffer.bmp";
  // These 16 pixels lie wholly inside the red texel's block.
  RECT corner = {0, 0, 16, 16};
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, back, nullptr, &corner), D3D_OK);
  back->Release();
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
            D3D_OK);
  D3DLOCKED_RECT saved;
  ASSERT_EQ(tex->LockRect(0, &saved, nullptr, D3DLOCK_READONLY), D3D_OK);
  DWORD texel;
  // Texel (8, 8): rows are Pitch bytes apart, which may exceed 16 * 4.
  std::memcpy(&texel, static_cast<unsigned char*>(saved.pBits) + 8 * saved.Pitch + 8 * 4, 4);
  tex->UnlockRect(0);
  tex->Release();
  std::remove(path.c_str());
  EXPECT_EQ(texel, 0xFFFF0000u);

  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
  EXPECT_EQ(pixels[8 * 64 + 8] & 0xFFFFFF, 0xFF0000u);    // top left texel: red
  // Row 56 is in the lower half, so it samples the second texel row.
  EXPECT_EQ(pixels[56 * 64 + 8] & 0xFFFFFF, 0x0000FFu);   // bottom left: blue
}

}  // namespace
