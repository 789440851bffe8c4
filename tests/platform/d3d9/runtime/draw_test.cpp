// The draw path: the device hands its state to the reference rasteriser.
#include <vector>

#include "fixture.h"

namespace {

using d3d9test::DeviceTest;

// Draws through the fixture's 64x48 device and checks the pixels that come out. Triangles come
// from user memory as ready-made screen positions, or from buffers through a vertex shader, and
// are read back by PixelOf, which presents first. The lock test draws into a target of its own and
// reads that by locking it. Vertex must keep the layout that D3DFVF_XYZRHW | D3DFVF_DIFFUSE
// describes, four floats and then the colour, because its size is also passed as the stride.
struct Vertex {
  float x, y, z, rhw;
  DWORD color;
};

// Presents on every call, so a test that checks two pixels presents twice. A failed present, a
// missing image or a point outside it gives 0xdeadbeef, which no test here draws or clears to, so
// the failure shows up as a wrong colour. Rows are packed: (5, 5) in a 64 wide image is element 5
// * 64 + 5 = 325.
DWORD PixelOf(IDirect3DDevice9* device, UINT x, UINT y) {
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) return 0xdeadbeef;
  if (!d3d9::testing::LastPresentedImage(device, &pixels, &w, &h) || x >= w || y >= h) return 0xdeadbeef;
  return pixels[y * w + x];
}

TEST_F(DeviceTest, TransformedTriangleFromUserMemoryIsDrawn) {
  // Covers the points where x/64 + y/48 is below 1. (5, 5) gives about 0.18 and is red; (60, 44)
  // gives about 1.85 and keeps the clear colour. The corners run clockwise on the screen, so the
  // default culling keeps the triangle.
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
  // Starting from 1 means that the null and the 0 expected below can only have been written by
  // GetStreamSource.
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
  // With a null buffer the call only reports the size in bytes, end token included: 14 tokens of 4
  // bytes, 56.
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, sizeof(vsCode));

  // Here the fourth float is a clip space w, not the rhw of Vertex, since the shader passes the
  // position on unchanged. The colour sits at byte 16, and the vertex declaration below has to say
  // the same.
  struct V {
    float x, y, z, w;
    DWORD color;
  };
  const V quad[] = {{-1, 1, 0.5f, 1, 0xff00ff00}, {1, 1, 0.5f, 1, 0xff00ff00}, {-1, -1, 0.5f, 1, 0xff00ff00},
                    {1, -1, 0.5f, 1, 0xff00ff00}};
  // Two triangles that share the edge between corners 1 and 2. Pixel (1, 1) lies in the first and
  // (62, 46) in the second, so the two checks below cover one triangle each.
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
  EXPECT_EQ(PixelOf(device, 1, 1), 0xff00ff00u);
  EXPECT_EQ(PixelOf(device, 62, 46), 0xff00ff00u);

  // Everything is unbound before the test drops its own references, so no binding is left that
  // could keep the shader alive when its last Release is expected to return 0.
  device->SetVertexShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  decl->Release();
  ib->Release();
  vb->Release();
  EXPECT_EQ(vs->Release(), 0u);
}

// Draws are done when their call returns, as far as the program can tell: a lock that discards
// a target's contents and writes all of it leaves what the CPU wrote, whatever the device still
// had to draw there (the reference device draws later, into memory the lock hands out).
TEST_F(DeviceTest, ADiscardingLockOfATargetComesAfterTheDrawsBeforeIt) {
  IDirect3DSurface9* target = nullptr;
  // The TRUE makes the target lockable, which the LockRect calls below depend on.
  ASSERT_EQ(device->CreateRenderTarget(64, 48, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
            D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
  ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const Vertex quad[] = {{0, 0, 0.5f, 1, 0xff00ff00}, {64, 0, 0.5f, 1, 0xff00ff00}, {0, 48, 0.5f, 1, 0xff00ff00},
                         {64, 48, 0.5f, 1, 0xff00ff00}};
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // Each strip fills the whole target, so any draw that ran after the lock would turn CPU pixels
  // green.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);

  D3DLOCKED_RECT lr{};
  ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  // The value grows with x, from 0xff102030 to 0xff10206f, so it never equals the quad's green and
  // a shifted column would show too. Pitch counts bytes, which is why the row offset is added
  // before the cast to DWORD.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xff102030u + DWORD(x);
  ASSERT_EQ(target->UnlockRect(), D3D_OK);
  ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Counted instead of checked one by one, so a failure gives one message and not up to 3072.
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      wrong += reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x] != 0xff102030u + DWORD(x);
  target->UnlockRect();
  EXPECT_EQ(wrong, 0) << "pixels the draws wrote over the CPU's";

  // Puts the back buffer in the target's place before the target is released. GetBackBuffer added
  // a reference, which back->Release() gives up.
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->SetRenderTarget(0, back);
  back->Release();
  target->Release();
}

}  // namespace
