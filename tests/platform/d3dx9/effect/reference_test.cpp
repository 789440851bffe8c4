// Compiled effects drawn on the reference device, checked by the pixels they produce.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "d3dx9effect.h"
#include "win32.h"

namespace {

// Compiles effect source, draws a quad with it on a D3DDEVTYPE_REF device and checks single pixels
// of the presented image. The ReferenceEffect fixture owns window, device and effect; a test calls
// Create, sets parameters, then calls Draw as often as it needs and reads the picture through At.
// ShadowEffect reuses the fixture but loads its source from disk and runs Begin, Pass and End
// itself, because it switches render targets between the passes. kSize is the side of the back
// buffer and also the row length At counts with.
constexpr UINT kSize = 16;

// The static flag limits registration to once per process, since registering the same class name
// again fails. Each call still makes a new window, which TearDown destroys.
HWND MakeWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "effect test";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowA("effect test", "effect", WS_OVERLAPPEDWINDOW, 0, 0, kSize + 40, kSize + 60, nullptr, nullptr,
                       nullptr, nullptr);
}

// Pixel components of 0xAARRGGBB.
int R(uint32_t p) { return (p >> 16) & 0xFF; }
int G(uint32_t p) { return (p >> 8) & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }

// Create puts this in front of each source. Positions pass through unchanged, so the quads are
// given directly in clip space.
const char* kQuadVS = R"(
float4 QuadVS(float4 p : POSITION, float2 uv : TEXCOORD0, out float2 o : TEXCOORD0) : POSITION {
  o = uv;
  return p;
}
)";

class ReferenceEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = MakeWindow();
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kSize;
    pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    // Draw clears depth along with colour, and that Clear fails on a device without a depth
    // surface.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);
  }
  // The effect goes first because it holds references on the device, whose count could not reach 0
  // otherwise. The null checks let this run after a SetUp that stopped halfway.
  void TearDown() override {
    if (effect) effect->Release();
    if (device) {
      EXPECT_EQ(device->Release(), 0u) << "the effect left references on the device";
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    d3d9::testing::ResetTestingState();
  }

  // Stores the new pointer over effect without releasing an old one, so effect must be null on
  // entry.
  void Create(const std::string& src) {
    std::string all = std::string(kQuadVS) + src;
    ID3DXBuffer* err = nullptr;
    HRESULT hr = D3DXCreateEffect(device, all.data(), static_cast<UINT>(all.size()), nullptr, nullptr, 0, nullptr, &effect,
                                  &err);
    // The messages are copied out before the buffer is released, so the assertion below can still
    // print them.
    std::string text = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
    if (err) err->Release();
    ASSERT_EQ(hr, S_OK) << text;
  }

  // Draws a quad over the whole target through pass `pass` and returns the picture.
  std::vector<uint32_t> Draw(UINT pass = 0) {
    // Five floats in the order the FVF in Draw declares: position, then one texture coordinate
    // pair. The strip runs top left, top right, bottom left, bottom right, with v growing
    // downwards. Depth 0.5 lies in front of the cleared 1.0.
    struct V {
      float x, y, z, u, v;
    } quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    // Flags of 0 make Begin save the device state that End puts back; Pass and the draw have to
    // come between the two.
    EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
    EXPECT_EQ(effect->Pass(pass), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(effect->End(), S_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    // This reads the image handed over by Present, so it has to follow that call.
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
    EXPECT_EQ(w, kSize);
    return pixels;
  }
  // Rows lie one after another: x = 3, y = 12 is element 12 * 16 + 3 = 195.
  uint32_t At(const std::vector<uint32_t>& p, int x, int y) { return p[static_cast<size_t>(y) * kSize + x]; }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
  ID3DXEffect* effect = nullptr;
};

// vA.zyx * 0.5 is (0.3, 0.2, 0.1), or about 77, 51 and 26 of 255. The saturate term is 0 because
// uv is not negative inside the quad; it is there to put a negated, saturated value through the
// compiler.
TEST_F(ReferenceEffect, ArithmeticSwizzlesAndParameters) {
  Create(R"(
float4 vA = { 0.2, 0.4, 0.6, 1.0 };
float fK;
float4 PS(float2 uv : TEXCOORD0) : COLOR { return float4(vA.zyx * fK, 1) + saturate(-uv.xxxx); }
technique T { pass { VertexShader = compile vs_1_1 QuadVS(); PixelShader = compile ps_2_0 PS(); CullMode = None; } }
)");
  ASSERT_EQ(effect->SetFloat("fK", 0.5f), S_OK);
  auto p = Draw();
  uint32_t c = At(p, 8, 8);
  EXPECT_NEAR(R(c), 77, 2);  // 0.6 * 0.5
  EXPECT_NEAR(G(c), 51, 2);
  EXPECT_NEAR(B(c), 26, 2);
  // Set by handle: the next draw sees it.
  ASSERT_EQ(effect->SetFloat(effect->GetParameterByName(nullptr, "fK"), 1.0f), S_OK);
  p = Draw();
  EXPECT_NEAR(R(At(p, 3, 12)), 153, 2);
}

// Column 12 has uv.x near 0.75 and takes the red branch, column 2 takes the green one.
// smoothstep(0, 1, 0.5) is 0.25 * (3 - 1) = 0.5, hence 128. The length is 1, so blue is just the
// step: 0 in row 2 and 1 in row 13.
TEST_F(ReferenceEffect, BranchesAndIntrinsicsPerPixel) {
  Create(R"(
float4 PS(float2 uv : TEXCOORD0) : COLOR {
  float4 c = float4(0, 0, 0, 1);
  if (uv.x > 0.5) c.r = 1; else c.g = smoothstep(0, 1, 0.5);
  c.b = length(float2(0.6, 0.8)) * step(0.5, uv.y);
  return c;
}
technique T { pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 PS(); CullMode = None; } }
)");
  auto p = Draw();
  EXPECT_EQ(R(At(p, 12, 2)), 255);
  EXPECT_EQ(G(At(p, 12, 2)), 0);
  EXPECT_EQ(R(At(p, 2, 2)), 0);
  EXPECT_NEAR(G(At(p, 2, 2)), 128, 2);
  EXPECT_EQ(B(At(p, 2, 2)), 0);
  EXPECT_EQ(B(At(p, 2, 13)), 255);
}

TEST_F(ReferenceEffect, TextureThroughSamplerState) {
  Create(R"(
texture tex;
sampler s = sampler_state { Texture = <tex>; MinFilter = Point; MagFilter = Point; AddressU = Clamp; AddressV = Clamp; };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }
technique T { pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 PS(); CullMode = None; } }
)");
  IDirect3DTexture9* tex = nullptr;
  // A managed texture can be locked and filled directly, which a plain default-pool texture does
  // not allow.
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Rows are copied singly because Pitch may exceed the 8 bytes that two texels take.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
  tex->UnlockRect(0);
  ASSERT_EQ(effect->SetTexture("tex", tex), S_OK);
  auto p = Draw();
  // With point filtering each texel fills an 8 by 8 quadrant, and 3 and 12 lie well inside. The
  // mask drops the top byte, which has no meaning in an X8R8G8B8 back buffer.
  EXPECT_EQ(At(p, 3, 3) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(p, 12, 3) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(p, 3, 12) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(At(p, 12, 12) & 0xFFFFFF, 0xFFFFFFu);
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr) << "End restores the stage's texture";
  if (bound) bound->Release();
  // The effect holds a reference on its texture parameter, so it must go before the texture's
  // count can reach 0. Clearing the pointer keeps TearDown from releasing it again.
  effect->Release();
  effect = nullptr;
  EXPECT_EQ(tex->Release(), 0u);
}

// The program's shadow effect: pass 0 writes depth into an R32F map, pass 1 lights what the map
// does not hide and leaves only the ambient part where something nearer was stored.
class ShadowEffect : public ReferenceEffect, public ::testing::WithParamInterface<const char*> {};

// The file as shipped (vs_2_0), and with its vertex shaders compiled for vs_1_1.
TEST_P(ShadowEffect, RunsBothPasses) {
  std::string src;
  // The path is built by joining adjacent literals, so the macro must expand to a string literal.
  FILE* f = std::fopen(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", "rb");
  ASSERT_TRUE(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
  std::fclose(f);
  // "compile " has 8 characters and the profile name 6. Searching on from at + 14 steps past the
  // replaced text; otherwise replacing vs_2_0 by itself would find the same place for ever.
  for (size_t at = src.find("compile vs_2_0"); at != std::string::npos; at = src.find("compile vs_2_0", at + 14))
    src.replace(at + 8, 6, GetParam());
  ID3DXBuffer* err = nullptr;
  HRESULT hr = D3DXCreateEffect(device, src.data(), static_cast<UINT>(src.size()), nullptr, nullptr, 0, nullptr, &effect,
                                &err);
  std::string text = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
  if (err) err->Release();
  ASSERT_EQ(hr, S_OK) << text;
  IDirect3DTexture9* map = nullptr;
  IDirect3DSurface9* mapSurface = nullptr;
  IDirect3DSurface9* mapDepth = nullptr;
  // Render targets have to live in the default pool, which is why the map must be gone before the
  // Reset at the end.
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &map, nullptr), D3D_OK);
  ASSERT_EQ(map->GetSurfaceLevel(0, &mapSurface), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &mapDepth, nullptr),
            D3D_OK);
  struct V {
    float x, y, z, nx, ny, nz;
  } quad[4] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};
  D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // Halves z, so the quad at 0.5 is drawn into the map at 0.25, nearer than the 0.5 that pass 1
  // compares with.
  D3DXMATRIX nearer(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1);
  // Turns clip space into texture coordinates with y flipped: the corner (-1, 1) becomes (0, 0)
  // and (1, -1) becomes (1, 1).
  D3DXMATRIX bias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0, 1);
  D3DXVECTOR4 white(1, 1, 1, 1), toLight(0, 0, -1, 0);
  // Draws one complete frame, with lightPass used for the map only. The getters add references to
  // the current surfaces, so both are kept for pass 1 and released afterwards.
  auto frame = [&](const D3DXMATRIX& lightPass) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* depth = nullptr;
    EXPECT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    EXPECT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL), D3D_OK);
    EXPECT_EQ(effect->SetTechnique("TShader"), S_OK);
    EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
    EXPECT_EQ(device->SetRenderTarget(0, mapSurface), D3D_OK);
    EXPECT_EQ(device->SetDepthStencilSurface(mapDepth), D3D_OK);
    // White fills the map with 1.0, the farthest depth, so places where nothing is drawn hide
    // nothing.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(effect->Pass(0), S_OK);
    // The matrix is set while the pass is already active, so the picture also depends on the
    // effect handing such changes to the device before the draw.
    EXPECT_EQ(effect->SetMatrix("mWLP", &lightPass), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    // The back buffer returns before pass 1 so that the map is no longer a render target while it
    // is sampled.
    EXPECT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    EXPECT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(effect->SetTexture("ShadowMap", map), S_OK);
    EXPECT_EQ(effect->Pass(1), S_OK);
    EXPECT_EQ(effect->SetMatrix("mWLP", &identity), S_OK);
    EXPECT_EQ(effect->SetMatrix("mWVP", &identity), S_OK);
    EXPECT_EQ(effect->SetMatrix("mWLPB", &bias), S_OK);
    EXPECT_EQ(effect->SetVector("vLightDir", &toLight), S_OK);
    EXPECT_EQ(effect->SetVector("vCol", &white), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(effect->End(), S_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    back->Release();
    depth->Release();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
    return pixels;
  };
  // The map holds this very surface: lit (ambient 0.3 + diffuse 0.8, saturated).
  auto lit = frame(identity);
  EXPECT_EQ(R(At(lit, 8, 8)), 255);
  // The map holds something nearer to the light: only the ambient part remains.
  auto shadowed = frame(nearer);
  // With a white vCol the ambient 0.3 alone gives 76.5 of 255.
  EXPECT_NEAR(R(At(shadowed, 8, 8)), 77, 2);
  EXPECT_NEAR(B(At(shadowed, 3, 12)), 77, 2);
  // Before a reset the program drops its shadow-map objects and tells the effect; nothing
  // of the default pool may survive, including the effect's reference to the map.
  mapDepth->Release();
  mapSurface->Release();
  EXPECT_EQ(map->Release(), 1u) << "the effect holds the map while it is a parameter";
  ASSERT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(d3d9::testing::LiveDefaultPoolResources(device), 0u);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kSize;
  pp.BackBufferHeight = kSize;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  // Reset fails while default-pool resources are alive, so it relies on the zero count checked
  // above.
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(effect->OnResetDevice(), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Profiles, ShadowEffect, ::testing::Values("vs_2_0", "vs_1_1"));

}  // namespace
