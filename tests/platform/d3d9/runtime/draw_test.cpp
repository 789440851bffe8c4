// The draw path: the device hands its state to the reference rasteriser.
#include <vector>

#include "fixture.h"

namespace {

using d3d9test::DeviceTest;

// Draws small meshes on the fixture's 64x48 device and checks single pixels of the last presented
// image. One test passes already transformed vertices from user memory, the other goes through
// vertex and index buffers, a declaration and a vertex shader. Both clear to opaque black, draw
// between BeginScene and EndScene, and then sample through PixelOf, which presents before it
// reads. The struct here has to match D3DFVF_XYZRHW | D3DFVF_DIFFUSE byte for byte: four floats,
// then the colour.
struct Vertex {
  float x, y, z, rhw;
  DWORD color;
};

// Presents anew on every call. A failed present or read, or a point outside the image, gives
// 0xdeadbeef, which is none of the colours the tests expect, so the failure shows up in the
// comparison.
DWORD PixelOf(IDirect3DDevice9* device, UINT x, UINT y) {
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) return 0xdeadbeef;
  if (!d3d9::testing::LastPresentedImage(device, &pixels, &w, &h) || x >= w || y >= h) return 0xdeadbeef;
  return pixels[y * w + x];
}

TEST_F(DeviceTest, TransformedTriangleFromUserMemoryIsDrawn) {
  // The slanted edge runs from (64,0) to (0,48). Point (5,5) gives 5/64 + 5/48 = 0.18, below 1 and
  // so inside; (60,44) gives 1.85 and keeps the clear colour.
  const Vertex tri[] = {{0, 0, 0.5f, 1, 0xffff0000}, {64, 0, 0.5f, 1, 0xffff0000}, {0, 48, 0.5f, 1, 0xffff0000}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
  ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(PixelOf(device, 5, 5), 0xffff0000u);
  EXPECT_EQ(PixelOf(device, 60, 44), 0xff000000u);
  // The user's vertices were stream 0 only for that call.
  IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  // Starts non-zero, so a getter that writes nothing cannot pass the stride check.
  UINT offset = 1, stride = 1;
  device->GetStreamSource(0, &vb, &offset, &stride);
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(stride, 0u);
}

TEST_F(DeviceTest, IndexedDrawFromBuffersWithAVertexShader) {
  // vs_2_0: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, v1
  const DWORD vsCode[] = {0xfffe0200, 0x0200001f, 0x80000000, 0x900f0000, 0x0200001f, 0x8000000a,
                          0x900f0001, 0x02000001, 0xc00f0000, 0x90e40000, 0x02000001, 0xd00f0000,
                          0x90e40001, 0x0000ffff};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsCode, &vs), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  // The size is in bytes: 14 tokens of 4 bytes are 56, the end token included.
  EXPECT_EQ(size, sizeof(vsCode));

  struct V {
    float x, y, z, w;
    DWORD color;
  };
  const V quad[] = {{-1, 1, 0.5f, 1, 0xff00ff00}, {1, 1, 0.5f, 1, 0xff00ff00}, {-1, -1, 0.5f, 1, 0xff00ff00},
                    {1, -1, 0.5f, 1, 0xff00ff00}};
  // Two triangles share the edge 1-2 and together fill clip space, hence the whole viewport.
  const WORD indices[] = {0, 1, 2, 2, 1, 3};
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, quad, sizeof(quad));
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, indices, sizeof(indices));
  ib->Unlock();
  D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                  {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                  D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  device->SetStreamSource(0, vb, 0, sizeof(V));
  device->SetIndices(ib);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  // One sample near each of two opposite corners, so each triangle of the quad is hit once.
  EXPECT_EQ(PixelOf(device, 1, 1), 0xff00ff00u);
  EXPECT_EQ(PixelOf(device, 62, 46), 0xff00ff00u);

  // Unbinding comes before the releases, so that no device binding can keep the shader's count
  // above zero.
  device->SetVertexShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  decl->Release();
  ib->Release();
  vb->Release();
  EXPECT_EQ(vs->Release(), 0u);
}

}  // namespace
