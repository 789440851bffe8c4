// Effects drawn as a full-screen quad on the reference and the hardware device: the pixel a
// program gives, or the error its compilation reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/src/caps.h"
#include "d3d9/testing.h"
#include "d3dx9effect.h"
#include "win32.h"
#include "../../../support/device_fixture.h"

namespace language_testing {

constexpr UINT kSize = 8;

// A program's pixel shader PS (and whatever it declares), drawn with a quad whose TEXCOORD0 runs
// from (0, 0) at the top left to (1, 1) at the bottom right; TEXCOORD1 is (1, 0.5, 0.25, 3) at
// every vertex.
struct PixelCase {
  const char* name;
  const char* source;
  uint32_t want;  // 0xRRGGBB at pixel (2, 2), where uv = (0.25, 0.25)
  const char* profile = "ps_3_0";
  int tolerance = 2;
  const char* vertexShader = "QuadVS";  // or a function of the case's own source
};

// A program that must not compile: the error names this text on this line.
struct ErrorCase {
  const char* name;
  const char* source;
  const char* message;
  int line;  // 0: any
  const char* profile = "ps_3_0";
  const char* vertexShader = "QuadVS";
};

inline std::string QuadVS() {
  return "float4 QuadVS(float4 p : POSITION, float2 uv : TEXCOORD0, out float2 o : TEXCOORD0,\n"
         "              out float4 k : TEXCOORD1) : POSITION {\n"
         "  o = uv;\n  k = float4(1, 0.5, 0.25, 3);\n  return p;\n}\n";
}

// The whole effect: the case's source first (so that its lines are numbered from 1), then the
// quad's vertex shader and the technique.
inline std::string EffectSource(const std::string& src, const std::string& profile,
                                const std::string& vertexShader = "QuadVS") {
  std::string vs = profile == "ps_3_0" ? "vs_3_0" : "vs_2_0";
  return src + "\n" + QuadVS() + "technique T { pass { VertexShader = compile " + vs + " " + vertexShader +
         "(); PixelShader = compile " + profile + " PS(); CullMode = None; } }\n";
}

class DeviceFixture : public ::testing::TestWithParam<D3DDEVTYPE> {
 protected:
  void SetUp() override {
    if (GetParam() == D3DDEVTYPE_HAL) d3d9::UseRealHalForTesting();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = testsupport::MakeWindow(kSize, kSize, "language test");
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, kSize, kSize, D3DFMT_D16);
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, GetParam(), window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                   &device);
    if (GetParam() == D3DDEVTYPE_HAL && hr == D3DERR_NOTAVAILABLE) GTEST_SKIP() << "no hardware device here";
    ASSERT_EQ(hr, D3D_OK);
  }
  void TearDown() override {
    if (texture) texture->Release();
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    d3d9::testing::ResetTestingState();
  }

  // Compiles `src` as an effect; on failure returns the message text in `errors`.
  HRESULT Make(const std::string& src, ID3DXEffect** effect, std::string* errors) {
    ID3DXBuffer* err = nullptr;
    *effect = nullptr;
    HRESULT hr = D3DXCreateEffect(device, src.data(), static_cast<UINT>(src.size()), nullptr, nullptr, 0, nullptr,
                                  effect, &err);
    if (errors) *errors = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
    if (err) err->Release();
    return hr;
  }

  // Draws pass `pass` of the effect's current technique over the whole target and returns the
  // picture presented (its width in `width`); `during` runs between BeginPass and the draw.
  template <class F>
  std::vector<uint32_t> DrawPassPicture(ID3DXEffect* effect, UINT pass, F during, UINT* width) {
    struct V {
      float x, y, z, u, v;
    } quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
    EXPECT_EQ(effect->BeginPass(pass), S_OK);
    during();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(effect->EndPass(), S_OK);
    EXPECT_EQ(effect->End(), S_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> pixels;
    UINT h = 0;
    *width = 0;
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, width, &h));
    return pixels;
  }

  // Draws the technique's first pass over the whole target and returns the picture.
  std::vector<uint32_t> Draw(ID3DXEffect* effect) {
    UINT w = 0;
    std::vector<uint32_t> pixels = DrawPassPicture(effect, 0, [] {}, &w);
    EXPECT_EQ(w, kSize);
    return pixels;
  }

  void ExpectPixels(const PixelCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const PixelCase& c = cases[i];
      SCOPED_TRACE(c.name);
      ID3DXEffect* effect = nullptr;
      std::string errors;
      HRESULT hr = Make(EffectSource(c.source, c.profile, c.vertexShader), &effect, &errors);
      EXPECT_EQ(hr, S_OK) << c.name << ": " << errors;
      if (FAILED(hr)) continue;
      if (effect->GetParameterByName(nullptr, "tex")) {
        EXPECT_EQ(effect->SetTexture("tex", Texture()), S_OK);
      }
      auto p = Draw(effect);
      effect->Release();
      if (p.size() < kSize * kSize) continue;
      uint32_t got = p[2 * kSize + 2] & 0xFFFFFF;
      bool near = true;
      for (int sh = 0; sh < 24; sh += 8) {
        int d = static_cast<int>((got >> sh) & 0xFF) - static_cast<int>((c.want >> sh) & 0xFF);
        near &= d <= c.tolerance && d >= -c.tolerance;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "got %06X, want %06X", got, c.want);
      EXPECT_TRUE(near) << c.name << ": " << buf;
    }
  }

  void ExpectErrors(const ErrorCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const ErrorCase& c = cases[i];
      SCOPED_TRACE(c.name);
      ID3DXEffect* effect = nullptr;
      std::string errors;
      HRESULT hr = Make(EffectSource(c.source, c.profile, c.vertexShader), &effect, &errors);
      EXPECT_TRUE(FAILED(hr)) << c.name << " compiled";
      if (effect) effect->Release();
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
      if (c.line) {
        std::string at = "(" + std::to_string(c.line) + ",";
        EXPECT_NE(errors.find(at), std::string::npos) << c.name << ": not on line " << c.line << ": " << errors;
      }
    }
  }

  // 2 x 2 texels: red, green / blue, white (mip levels below: grey).
  IDirect3DTexture9* Texture() {
    if (texture) return texture;
    EXPECT_EQ(device->CreateTexture(2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT lr;
    if (texture->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
      const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
      for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
      texture->UnlockRect(0);
    }
    if (texture->LockRect(1, &lr, nullptr, 0) == D3D_OK) {
      *static_cast<uint32_t*>(lr.pBits) = 0xFF808080;
      texture->UnlockRect(1);
    }
    return texture;
  }

  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

inline std::string DeviceName(const ::testing::TestParamInfo<D3DDEVTYPE>& i) {
  return i.param == D3DDEVTYPE_HAL ? "HAL" : "REF";
}

}  // namespace language_testing
