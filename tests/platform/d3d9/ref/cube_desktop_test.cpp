// A lit, textured, depth-tested cube through a vertex and a pixel shader, drawn by the
// reference device into a real window.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "d3d9.h"
#include "tokens.h"
#include "win32.h"
#include "../../../support/device_fixture.h"
#include "win32/host.h"
#include "win32/testing.h"

using namespace tokens;

namespace {

// Row-vector 4x4 matrix: a point multiplies from the left, translation sits in row 3, and world *
// view * proj applies world first. Elements start at zero, which the product relies on because it
// accumulates into a fresh result.
struct Matrix {
  float m[4][4] = {};
  static Matrix Identity() {
    Matrix r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0f;
    return r;
  }
  Matrix operator*(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
  }
};

// Interleaved layout of 32 bytes: position at offset 0, normal at 12, texture coordinates at 24.
// The vertex declaration and the stream stride in the test depend on this order.
struct CubeVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// Six faces, the one facing +z (away from the viewer) last, so that only the depth test
// keeps it from covering the front face.
void BuildCube(std::vector<CubeVertex>* vertices, std::vector<WORD>* indices) {
  // Each row holds a face's centre, which is also its outward normal, then its right and up
  // directions as seen from outside the cube.
  const float faces[6][3][3] = {
      {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& f : faces) {
    // Faces don't share vertices because their normals differ, so each adds four and base runs 0,
    // 4, up to 20.
    const WORD base = WORD(vertices->size());
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (const auto& c : corners) {
      CubeVertex v;
      // A corner is centre + c[0] * right + c[1] * up. For the first face, corner {-1, 1} gives
      // (-1, 1, -1).
      v.x = f[0][0] + c[0] * f[1][0] + c[1] * f[2][0];
      v.y = f[0][1] + c[0] * f[1][1] + c[1] * f[2][1];
      v.z = f[0][2] + c[0] * f[1][2] + c[1] * f[2][2];
      v.nx = f[0][0], v.ny = f[0][1], v.nz = f[0][2];
      // Maps -1..1 to 0..1 and flips v, so the upper left corner {-1, 1} gets (0, 0), the first
      // texel.
      v.u = (c[0] + 1) * 0.5f, v.v = (1 - c[1]) * 0.5f;
      vertices->push_back(v);
    }
    // Two triangles share the diagonal from corner 0 to corner 2, making 36 indices for the whole
    // cube.
    for (WORD i : {0, 1, 2, 0, 2, 3}) indices->push_back(WORD(base + i));
  }
}

TEST(ReferenceDeviceOnDesktop, DrawsALitTexturedDepthTestedCube) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  const UINT W = 160, H = 120;
  HWND window = testsupport::MakeWindow(int(W), int(H), "cube");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, W, H, D3DFMT_D16);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                              &pp, &device),
            D3D_OK);

  std::vector<CubeVertex> vertices;
  std::vector<WORD> indices;
  BuildCube(&vertices, &indices);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(UINT(vertices.size() * sizeof(CubeVertex)), D3DUSAGE_WRITEONLY, 0,
                                       D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                      D3DPOOL_MANAGED, &ib, nullptr),
            D3D_OK);
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, vertices.data(), vertices.size() * sizeof(CubeVertex));
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, indices.data(), indices.size() * 2);
  ib->Unlock();

  // 2x2 texture: red, green / blue, yellow.
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const DWORD texels[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFF00}};
  // Rows are copied one at a time, 8 bytes for two texels, because the locked surface's Pitch may
  // be larger than that.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, texels[y], 8);
  texture->UnlockRect(0);

  const D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                    {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END()};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(decl, &declaration), D3D_OK);

  // oPos = v0 * M (c0..c3 are M's columns); oD0 = max(N.L, 0) + ambient; oT0 = uv.
  const std::vector<DWORD> vsCode = {
      D3DVS_VERSION(2, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_NORMAL), Dst(D3DSPR_INPUT, 1),
      Op(D3DSIO_DCL, 2), Dcl(D3DDECLUSAGE_TEXCOORD), Dst(D3DSPR_INPUT, 2),
      Op(D3DSIO_M4x4, 3), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, 0),
      Op(D3DSIO_DP3, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 1), Src(D3DSPR_CONST, 4),
      Op(D3DSIO_MAX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 5, Swz(0, 0, 0, 0)),
      Op(D3DSIO_ADD, 3), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_CONST, 5, Swz(1, 1, 1, 1)),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_TEXCRDOUT, 0, 0x3), Src(D3DSPR_INPUT, 2),
      D3DVS_END()};
  // Samples the texture at t0 and multiplies it by the interpolated colour v0, so a face's
  // brightness scales its texel colours.
  const std::vector<DWORD> psCode = {
      D3DPS_VERSION(2, 0),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3),
      Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_INPUT, 0),
      Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
      Op(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0),
      Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
      D3DPS_END()};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  ASSERT_EQ(device->CreatePixelShader(psCode.data(), &ps), D3D_OK);

  // World: 30 degrees about y; view: 4 units ahead; projection: 60 degrees, 4:3, 1..10.
  const float a = 30.0f * 3.14159265f / 180.0f;
  Matrix world = Matrix::Identity();
  world.m[0][0] = std::cos(a), world.m[0][2] = -std::sin(a);
  world.m[2][0] = std::sin(a), world.m[2][2] = std::cos(a);
  Matrix view = Matrix::Identity();
  // Pushes the cube to z = 4. After the rotation its corners lie at depths of about 2.6 to 5.4,
  // well inside the 1..10 range.
  view.m[3][2] = 4.0f;
  Matrix proj;
  // The tangent takes half of the 60 degree field of view, giving ys of about 1.732.
  const float ys = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f), zn = 1.0f, zf = 10.0f;
  proj.m[0][0] = ys / (float(W) / float(H));
  proj.m[1][1] = ys;
  // With the -zn * zf / (zf - zn) term below, depth 1 maps to 0 and depth 10 maps to 1 after the
  // divide by w, which m[2][3] sets to the view depth.
  proj.m[2][2] = zf / (zf - zn);
  proj.m[2][3] = 1.0f;
  proj.m[3][2] = -zn * zf / (zf - zn);
  const Matrix wvp = world * view * proj;
  float constants[6][4];
  // Transposes while copying: m4x4 takes the dot product of v0 with each of c0..c3, so every
  // register needs a column of wvp.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) constants[i][j] = wvp.m[j][i];
  // The shader dots this with the untransformed normal, so the world rotation doesn't change the
  // lighting. The front normal (0, 0, -1) gives 1, while the +x and +z faces give 0 and -1, both
  // floored to 0.
  const float lightTowards[4] = {0, 0, -1, 0};  // model space: toward the viewer's side
  std::memcpy(constants[4], lightTowards, 16);
  // The shader reads these as c5.x and c5.y. The front face reaches 1 + 0.2, which saturates to
  // full brightness, and the unlit faces stay at 0.2.
  const float extra[4] = {0.0f, 0.2f, 0, 0};  // max floor, ambient
  std::memcpy(constants[5], extra, 16);

  for (int frame = 0; frame < 3; ++frame) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // Depth is cleared to the far value 1.0 each frame; otherwise the previous frame's depths
    // would take part in the test.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00404080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Without culling the back face is rasterized too, so hiding it is left to the depth test that
    // this case is meant to exercise.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // Six registers cover the four matrix columns, the light direction in c4 and the floor and
    // ambient pair in c5.
    device->SetVertexShaderConstantF(0, &constants[0][0], 6);
    device->SetTexture(0, texture);
    device->SetStreamSource(0, vb, 0, sizeof(CubeVertex));
    device->SetIndices(ib);
    // Draws 24 vertices as 12 triangles, two for each face.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(vertices.size()), 0, 12), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  win32::testing::ProcessEvents(50);

  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(win32::host::ReadClientImage(window, &pixels, &w, &h));
  // The sizes must match before any pixel is checked, since the regions below are derived from w
  // and h.
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  // Drops the top byte, so comparisons look at red, green and blue only.
  auto at = [&](UINT x, UINT y) { return pixels[y * w + x] & 0xFFFFFF; };
  // Background in the corners.
  for (UINT y : {0u, h - 1})
    for (UINT x : {0u, w - 1}) EXPECT_EQ(at(x, y), 0x404080u) << x << "," << y;
  // The front face, fully lit, shows the four texels at full brightness around its middle; the
  // back face (lit only by the ambient term) would be dark there if depth did not hide it.
  const std::set<uint32_t> lit = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  std::set<uint32_t> seen;
  int dark = 0;
  // The rotation moves the front face left of centre: it spans roughly x 41 to 94, with its middle
  // near 63. The scanned block, x 56 to 91 and y 40 to 79, stays inside it and still crosses both
  // texel boundaries.
  for (UINT y = h / 2 - 20; y < h / 2 + 20; ++y)
    for (UINT x = w / 2 - 24; x < w / 2 + 12; ++x) {
      const uint32_t c = at(x, y);
      // Exact matches work because the default point filtering never blends neighbouring texels.
      // Clear-coloured pixels count as neither lit nor dark.
      if (lit.count(c)) seen.insert(c);
      else if (c != 0x404080) ++dark;
    }
  EXPECT_EQ(seen.size(), 4u) << "all four texels visible on the lit face";
  EXPECT_EQ(dark, 0) << "no ambient-only (back or side face) pixels in the middle of the front face";
  EXPECT_TRUE(lit.count(at(w / 2 - 6, h / 2))) << std::hex << at(w / 2 - 6, h / 2);
  // The side face (+x turned toward the viewer's right... or left) is lit by the ambient term only.
  bool sideSeen = false;
  for (UINT x = 0; x < w; ++x) {
    const uint32_t c = at(x, h / 2);
    const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Ambient light turns a 255 channel into 0.2 * 255 = 51, so red shows as 0x330000; the limit
    // of 52 leaves one step for rounding. The last term rules out pure black.
    if (c != 0x404080 && !lit.count(c) && r <= 52 && g <= 52 && b <= 52 && (r | g | b)) sideSeen = true;
  }
  EXPECT_TRUE(sideSeen) << "a side face at ambient brightness";

  declaration->Release();
  vs->Release();
  ps->Release();
  texture->Release();
  vb->Release();
  ib->Release();
  // The child objects are released first because they keep the device referenced; a count of zero
  // here, and then on d3d, shows that nothing leaked.
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(window);
}

}  // namespace
