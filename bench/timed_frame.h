// The program's frame, timed per part: CAppShell::RenderOneFrame with CShadowMapApp::DrawFrame
// spelled out call by call, a clock read between its phases. Used by frame_bench; a test checks
// that it draws what the real frame draws.
#pragma once

#include <chrono>
#include <vector>

#include "bench_app.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The rows of frame_bench's table.
namespace parts {
enum Part { kFrame, kStep, kLight, kLightClear, kCamera, kCameraClear, kText, kCorner, kPresent, kPartCount };
inline const char* const kPartNames[kPartCount] = {
    "frame",       "  step",  "  light pass", "    of which clear", "  camera pass", "    of which clear",
    "  text",      "  corner quad", "  present",
};
}  // namespace parts

struct Samples {
  std::vector<double> ms[parts::kPartCount];
  std::vector<double> cpu;  // CPU time of the whole process per frame (every thread), ms
  void Reserve(size_t n) {
    for (auto& v : ms) v.reserve(n);
    cpu.reserve(n);
  }
};

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct CornerVertex {
  float x, y, z, rhw, u, v;
};

// One frame exactly as CAppShell::RenderOneFrame draws it on a live device whose clock moves,
// with CShadowMapApp::DrawFrame spelled out call by call so that a clock can be read between
// its phases. Keep it in step with those two functions: frame_copy_tests check that it draws
// what the real frame draws, and frame_bench --check that it costs what the real frame costs.
inline HRESULT TimedFrame(BenchApp& app, Samples* out) {
  IDirect3DDevice9* device = app.device;
  const Clock::time_point start = Clock::now();

  app.appTime = AppTimer(GetAppTime);
  app.elapsedTime = AppTimer(GetElapsedTime);
  if (HRESULT hr = app.StepFrame(); FAILED(hr)) return hr;
  app.singleStep = false;

  D3DXMATRIX lightView, lightProjection;
  D3DXVECTOR3 at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&lightView, &app.lightPosition, &at, &up);
  D3DXMatrixPerspectiveFovLH(&lightProjection, 0.21f * D3DX_PI, 1.0f, 5.0f, 12.0f);
  app.lightViewProjection = lightView * lightProjection;
  const Clock::time_point stepped = Clock::now();

  Clock::time_point lightClear0 = stepped, lightClear1 = stepped, lit = stepped;
  Clock::time_point cameraClear0 = stepped, cameraClear1 = stepped, cameraDone = stepped;
  bool began = SUCCEEDED(device->BeginScene());
  if (began && app.shadowEffect) {
    ID3DXEffect* effect = app.shadowEffect;
    effect->SetTechnique(effect->GetTechniqueByName("TShader"));
    effect->Begin(nullptr, 0);
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    D3DVIEWPORT9 savedViewport;
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);
    device->GetViewport(&savedViewport);
    const D3DVIEWPORT9 shadowViewport = {0, 0, 2048, 2048, 0.0f, 1.0f};
    device->SetRenderTarget(0, app.shadowMapSurface);
    device->SetDepthStencilSurface(app.shadowMapDepth);
    device->SetViewport(&shadowViewport);
    lightClear0 = Clock::now();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    lightClear1 = Clock::now();
    effect->Pass(0);
    app.DrawModels(false);
    lit = Clock::now();

    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    device->SetViewport(&savedViewport);
    if (savedTarget) savedTarget->Release();
    if (savedDepth) savedDepth->Release();
    cameraClear0 = Clock::now();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00404080, 1.0f, 0);
    cameraClear1 = Clock::now();
    effect->SetTexture("ShadowMap", app.shadowMapTexture);
    effect->Pass(1);
    app.DrawModels(true);
    effect->End();
    cameraDone = Clock::now();
  }

  Clock::time_point texted = cameraDone, cornered = cameraDone;
  if (began) {
    app.DrawOverlay();
    texted = Clock::now();
    const CornerVertex corner[4] = {
        {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {128.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
        {128.0f, 128.0f, 0.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, 128.0f, 0.0f, 1.0f, 0.0f, 1.0f},
    };
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(0, app.shadowMapTexture);
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetPixelShader(nullptr);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, corner, sizeof(CornerVertex));
    cornered = Clock::now();
    device->EndScene();
  }

  app.RefreshFrameStats();
  if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) app.deviceLost = true;
  const Clock::time_point end = Clock::now();

  if (out) {
    out->ms[parts::kFrame].push_back(Ms(start, end));
    out->ms[parts::kStep].push_back(Ms(start, stepped));
    out->ms[parts::kLight].push_back(Ms(stepped, lit));
    out->ms[parts::kLightClear].push_back(Ms(lightClear0, lightClear1));
    out->ms[parts::kCamera].push_back(Ms(lit, cameraDone));
    out->ms[parts::kCameraClear].push_back(Ms(cameraClear0, cameraClear1));
    out->ms[parts::kText].push_back(Ms(cameraDone, texted));
    out->ms[parts::kCorner].push_back(Ms(texted, cornered));
    out->ms[parts::kPresent].push_back(Ms(cornered, end));
  }
  return began ? S_OK : E_FAIL;
}

}  // namespace bench
