// Vertex and index buffers drawn again after they change, on both devices: every draw sees the
// buffers' contents as they are at that draw (what was written by the last unlock, whichever
// part of the buffer the lock covered), and a new buffer never shows an old one's.
#include <cstring>
#include <utility>
#include <vector>

#include "both_devices.h"

namespace {

using d3d9test::BothDevices;

class Buffers : public BothDevices {
 protected:
  struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
  };
  static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

  // Two quads of the 64 x 48 target, left and right half, six vertices each (a list).
  static std::vector<Vertex> Quads(DWORD left, DWORD right) {
    std::vector<Vertex> v;
    for (int q = 0; q < 2; ++q) {
      const float x0 = q ? 32.0f : 0.0f, x1 = q ? 64.0f : 32.0f;
      const DWORD c = q ? right : left;
      const Vertex corners[4] = {{x0, 0, 0.5f, 1, c}, {x1, 0, 0.5f, 1, c}, {x0, 48, 0.5f, 1, c}, {x1, 48, 0.5f, 1, c}};
      for (int i : {0, 1, 2, 2, 1, 3}) v.push_back(corners[i]);
    }
    return v;
  }

  IDirect3DVertexBuffer9* MakeVertices(const std::vector<Vertex>& v, DWORD usage = 0) {
    IDirect3DVertexBuffer9* vb = nullptr;
    const D3DPOOL pool = (usage & D3DUSAGE_DYNAMIC) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    if (FAILED(device->CreateVertexBuffer(UINT(v.size() * sizeof(Vertex)), usage, kFvf, pool, &vb, nullptr)))
      return nullptr;
    Write(vb, 0, v);
    return vb;
  }
  static void Write(IDirect3DVertexBuffer9* vb, UINT first, const std::vector<Vertex>& v) {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(UINT(first * sizeof(Vertex)), UINT(v.size() * sizeof(Vertex)), &p, 0), D3D_OK);
    std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
  }
  static void WriteIndices(IDirect3DIndexBuffer9* ib, const std::vector<WORD>& indices) {
    void* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, indices.data(), indices.size() * sizeof(WORD));
    ASSERT_EQ(ib->Unlock(), D3D_OK);
  }

  void Begin(IDirect3DVertexBuffer9* vb) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetFVF(kFvf);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  }
  // One draw in a scene of its own.
  template <class F>
  HRESULT Scene(F draw) {
    if (FAILED(device->BeginScene())) return E_FAIL;
    const HRESULT hr = draw();
    device->EndScene();
    return hr;
  }
  // The colours in the middle of the left and right halves.
  std::pair<DWORD, DWORD> Halves() { return {BackBufferPixel(16, 24) & 0xffffff, BackBufferPixel(48, 24) & 0xffffff}; }
};
D3D9TEST_ON_BOTH_DEVICES(Buffers);

constexpr DWORD kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff;

// Whole and partial rewrites of a static buffer between draws, and a dynamic buffer rewritten
// in place (NOOVERWRITE) between two draws of one frame.
TEST_P(Buffers, DrawsSeeEachUnlockedWrite) {
  for (DWORD usage : {DWORD(0), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY)}) {
    SCOPED_TRACE(usage ? "dynamic" : "static");
    IDirect3DVertexBuffer9* vb = MakeVertices(Quads(kRed, kGreen), usage);
    ASSERT_NE(vb, nullptr);
    Begin(vb);
    ASSERT_EQ(Scene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4); }), D3D_OK);
    EXPECT_EQ(Halves(), std::make_pair(kRed & 0xffffff, kGreen & 0xffffff));

    Write(vb, 0, Quads(kBlue, kBlue));  // all of it
    ASSERT_EQ(Scene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4); }), D3D_OK);
    EXPECT_EQ(Halves(), std::make_pair(kBlue & 0xffffff, kBlue & 0xffffff));

    const std::vector<Vertex> quads = Quads(kGreen, kRed);
    Write(vb, 6, std::vector<Vertex>(quads.begin() + 6, quads.end()));  // the right quad only
    ASSERT_EQ(Scene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4); }), D3D_OK);
    EXPECT_EQ(Halves(), std::make_pair(kBlue & 0xffffff, kRed & 0xffffff));
    vb->Release();
  }
}

// Indices rewritten between draws, the same indices drawn from other base vertices, and an
// index that comes to point past the vertices: only the triangle that reads it is left out.
TEST_P(Buffers, IndexedDrawsFollowTheIndices) {
  IDirect3DVertexBuffer9* vb = MakeVertices(Quads(kRed, kGreen));
  ASSERT_NE(vb, nullptr);
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  WriteIndices(ib, {0, 1, 2, 3, 4, 5});
  Begin(vb);
  device->SetIndices(ib);
  ASSERT_EQ(Scene([&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2); }), D3D_OK);
  EXPECT_EQ(Halves(), std::make_pair(kRed & 0xffffff, 0u));

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(Scene([&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 6, 0, 6, 0, 2); }), D3D_OK);  // the right quad
  EXPECT_EQ(Halves(), std::make_pair(0u, kGreen & 0xffffff));

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
  WriteIndices(ib, {6, 7, 8, 9, 10, 11});
  ASSERT_EQ(Scene([&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 12, 0, 2); }), D3D_OK);
  EXPECT_EQ(Halves(), std::make_pair(0u, kGreen & 0xffffff));

  // The right quad's second triangle (vertices 9..11: the lower right corner) reads vertex 40.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0), D3D_OK);
  WriteIndices(ib, {6, 7, 8, 9, 10, 40});
  ASSERT_EQ(Scene([&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 12, 0, 2); }), D3D_OK);
  EXPECT_EQ(BackBufferPixel(36, 4) & 0xffffff, kGreen & 0xffffff) << "the first triangle is drawn";
  EXPECT_EQ(BackBufferPixel(60, 44) & 0xffffff, 0u) << "the second is not";
  ib->Release();
  vb->Release();
}

// A buffer made after another was released draws its own contents, wherever its memory is.
TEST_P(Buffers, NewBufferDrawsItsOwnContents) {
  for (DWORD colour : {kRed, kGreen, kBlue}) {
    IDirect3DVertexBuffer9* vb = MakeVertices(Quads(colour, colour));
    ASSERT_NE(vb, nullptr);
    Begin(vb);
    ASSERT_EQ(Scene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4); }), D3D_OK);
    EXPECT_EQ(Halves(), std::make_pair(colour & 0xffffff, colour & 0xffffff));
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }
}

}  // namespace
