// The shadow-map scene: models, effect, shadow-map target, light and camera, the two passes.
#include "main.h"

#include "dxerr.h"

namespace {

// The file that DXTrace names when a model fails to load.
const char kSourceFile[] = "main.cpp";

// Edge length in texels of the square shadow map. The texture, its depth surface and the
// light-pass viewport share it, and kBiasOffset depends on it: 0.5 + 0.5 / 2048 = 0.500244140625,
// so a new size needs a new offset.
const DWORD kShadowMapSize = 2048;
const DWORD kBackground = 0x00404080;
// 0.5 plus half a texel of the shadow map, so that xy / w lands on texel centres.
const float kBiasOffset = 0.500244140625f;

// The field order must match kCornerFvf: a position already in screen pixels with its rhw, then
// one texture coordinate pair.
struct CornerVertex {
  float x, y, z, rhw, u, v;
};
const DWORD kCornerFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The frame's parts as profiling events for a performance tool, one colour for each.
const D3DCOLOR kLightPassEvent = D3DCOLOR_XRGB(255, 255, 255);
const D3DCOLOR kCameraPassEvent = D3DCOLOR_XRGB(64, 64, 128);
const D3DCOLOR kClearEvent = D3DCOLOR_XRGB(128, 128, 128);
const D3DCOLOR kOverlayEvent = D3DCOLOR_XRGB(255, 255, 0);

// The pointer is taken by reference and cleared, so a second call on the same member does nothing.
template <class T>
void ReleaseAndNull(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

// The frame draws the models only through technique "TShader", its pass 0 into the shadow map
// and its pass 1 into the back buffer. An effect without them still runs, showing nothing but
// the text and the corner quad: the debug output says why, once for each effect loaded.
void ReportMissingTechnique(ID3DXEffect* effect) {
  D3DXHANDLE technique = effect->GetTechniqueByName("TShader");
  // Zeroed first. If GetTechniqueDesc fails, the condition below is false and nothing is reported.
  D3DXTECHNIQUE_DESC desc = {};
  if (technique == nullptr) {
    OutputDebugStringA("shadowmap.fx: no technique \"TShader\"; the models are not drawn\n");
  } else if (SUCCEEDED(effect->GetTechniqueDesc(technique, &desc)) && desc.Passes < 2) {
    OutputDebugStringA(desc.Passes == 0
                           ? "shadowmap.fx: technique \"TShader\" has no passes; the models are not drawn\n"
                           : "shadowmap.fx: technique \"TShader\" has no pass 1; the models are not drawn "
                             "into the picture\n");
  }
}

}  // namespace

void InitMaterial(D3DMATERIAL9& material, float r, float g, float b, float a) {
  // Specular, Emissive and Power keep this zero, since only Diffuse and Ambient are written
  // afterwards.
  ZeroMemory(&material, sizeof material);
  material.Diffuse.r = material.Ambient.r = r;
  material.Diffuse.g = material.Ambient.g = g;
  material.Diffuse.b = material.Ambient.b = b;
  material.Diffuse.a = material.Ambient.a = a;
}

CShadowMapApp::CShadowMapApp() {
  carModel = new CXMesh("CD3DFile_Mesh");
  boardModel = new CXMesh("CD3DFile_Mesh");
  // The Direct3D pointers start as null because the release helper and the tests on shadowEffect
  // rely on null meaning "not created".
  shadowEffect = nullptr;
  shadowMapTexture = nullptr;
  shadowMapSurface = nullptr;
  shadowMapDepth = nullptr;
  paramWVP = paramWLP = paramWLPB = paramColor = paramLightDir = nullptr;
  // In radians, about -23.6 degrees: the scene's top tips towards the eye, so the view starts from
  // above.
  orbitPitch = -0.41271535f;
  orbitYaw = 0.0f;
  eyeDistance = 5.0f;
  lightPosition = D3DXVECTOR3(-5.0f, 5.0f, -2.0f);
  D3DXMatrixIdentity(&orbitMatrix);
  D3DXMatrixIdentity(&viewMatrix);
  D3DXMatrixIdentity(&projectionMatrix);
  D3DXMatrixIdentity(&lightViewProjection);

  creationWidth = 500;
  creationHeight = 375;
  windowTitle = "main";
  enumeration.usesDepthBuffer = true;
  startFullscreen = false;
  showCursorWhenFullscreen = false;

  overlayFont = new CGlyphFont("Arial", 12, GLYPH_BOLD);
  showLoadingText = 1;
  ZeroMemory(&keyState, sizeof keyState);
}

// ShutdownScene has normally deleted the models and the font already; a start-up that failed
// before the close sequence leaves them here.
CShadowMapApp::~CShadowMapApp() {
  delete boardModel;
  delete carModel;
  delete overlayFont;
}

// A failure code turns the device down. Pixel shader 2.0 is required of every device, while vertex
// shader 1.1 is required only without software vertex processing, where the runtime runs vertex
// shaders on the CPU. The back-buffer format plays no part.
HRESULT CShadowMapApp::AcceptDevice(D3DCAPS9* caps, DWORD behaviourFlags, D3DFORMAT) {
  if (caps->PixelShaderVersion < D3DPS_VERSION(2, 0)) return E_FAIL;
  if (caps->VertexShaderVersion < D3DVS_VERSION(1, 1) && (behaviourFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) == 0)
    return E_FAIL;
  return S_OK;
}

HRESULT CShadowMapApp::InitScene() {
  // SendMessageA returns only once the message is handled, so the loading text is painted while
  // showLoadingText is still 1. Clearing the flag first would suppress it.
  SendMessageA(window, WM_PAINT, 0, 0);
  showLoadingText = 0;
  return S_OK;
}

LRESULT CShadowMapApp::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && showLoadingText != 0) {
    // GetDC, unlike BeginPaint, leaves the update region invalid, so the base class still gets a
    // normal WM_PAINT to handle afterwards.
    HDC dc = GetDC(hwnd);
    char text[MAX_PATH];
    wsprintfA(text, "Loading... Please wait");
    RECT client;
    GetClientRect(hwnd, &client);
    DrawTextA(dc, text, -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    ReleaseDC(hwnd, dc);
  }
  return CAppShell::HandleMessage(hwnd, message, wParam, lParam);
}

// Loads what is kept across a device reset; whatever depends on the back buffer or the default
// pool is made in ResetDeviceResources. The first failure ends the method, and DXTrace hands back
// the same hr it was given.
HRESULT CShadowMapApp::CreateDeviceResources() {
  HRESULT hr = carModel->Load(device, "car.x");
  if (FAILED(hr)) return DXTrace(kSourceFile, static_cast<DWORD>(__LINE__), hr, "LoadCar", FALSE);
  carModel->SetApplyMaterials(false);
  hr = boardModel->Load(device, "chess.x");
  if (FAILED(hr)) return DXTrace(kSourceFile, static_cast<DWORD>(__LINE__), hr, "LoadChess", FALSE);
  boardModel->SetApplyMaterials(false);

  overlayFont->AttachDevice(device);

  if (FAILED(D3DXCreateEffectFromFileA(device, "shadowmap.fx", nullptr, nullptr, 0, nullptr, &shadowEffect, nullptr))) {
    shadowEffect = nullptr;
    return E_FAIL;
  }
  ReportMissingTechnique(shadowEffect);
  // A name the effect lacks gives a null handle, which DrawModels tests before each set, so a
  // missing parameter is skipped.
  paramWVP = shadowEffect->GetParameterByName(nullptr, "mWVP");
  paramWLP = shadowEffect->GetParameterByName(nullptr, "mWLP");
  paramWLPB = shadowEffect->GetParameterByName(nullptr, "mWLPB");
  paramColor = shadowEffect->GetParameterByName(nullptr, "vCol");
  paramLightDir = shadowEffect->GetParameterByName(nullptr, "vLightDir");
  return S_OK;
}

// Sets up what a device reset throws away: device states, the projection for the current
// back-buffer size, the models' device copies and the shadow-map surfaces. LoseDeviceResources is
// its counterpart and must run before the next reset, because Direct3D 9 refuses to reset while
// default-pool resources exist.
HRESULT CShadowMapApp::ResetDeviceResources() {
  D3DMATERIAL9 material;
  InitMaterial(material, 1.0f, 0.0f, 0.0f, 1.0f);
  device->SetMaterial(&material);

  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0x000F0F0F);

  D3DXMatrixIdentity(&orbitMatrix);
  D3DXVECTOR3 eye(0.0f, 0.0f, -5.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&viewMatrix, &eye, &at, &up);
  // Converted to float before dividing, since integer division would turn 500 / 375 into 1 instead
  // of 1.333.
  float aspect = static_cast<float>(backBufferDesc.Width) / static_cast<float>(backBufferDesc.Height);
  D3DXMatrixPerspectiveFovLH(&projectionMatrix, D3DX_PI / 4, aspect, 1.0f, 100.0f);

  overlayFont->ResetBuffers();

  carModel->MakeDeviceCopy(device);
  boardModel->MakeDeviceCopy(device);

  // A render target has to live in the default pool. One mip level is enough, as only level 0 is
  // drawn into.
  if (FAILED(device->CreateTexture(kShadowMapSize, kShadowMapSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F,
                                   D3DPOOL_DEFAULT, &shadowMapTexture, nullptr))) {
    shadowMapTexture = nullptr;
    return E_FAIL;
  }
  // GetSurfaceLevel adds a reference, so the surface is released separately from its texture.
  if (FAILED(shadowMapTexture->GetSurfaceLevel(0, &shadowMapSurface))) {
    shadowMapSurface = nullptr;
    return E_FAIL;
  }
  // The shadow map needs its own depth surface, because one smaller than the render target cannot
  // be used with it. Discard is TRUE: the contents may be lost once another depth surface is set,
  // which does no harm as each light pass clears it first.
  if (FAILED(device->CreateDepthStencilSurface(kShadowMapSize, kShadowMapSize, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0,
                                               TRUE, &shadowMapDepth, nullptr))) {
    shadowMapDepth = nullptr;
    return E_FAIL;
  }
  if (shadowEffect != nullptr) shadowEffect->OnResetDevice();
  return S_OK;
}

// The high bit of GetAsyncKeyState means the key is down now, whichever window has the focus. The
// test of active therefore makes all six fields 0 while the program is not active.
void CShadowMapApp::ReadKeys(KeyState& out) {
  auto down = [this](int key) -> uint32_t { return active && (GetAsyncKeyState(key) & 0x8000) != 0 ? 1u : 0u; };
  out.arrowUp = down(VK_UP);
  out.arrowDown = down(VK_DOWN);
  out.arrowLeft = down(VK_LEFT);
  out.arrowRight = down(VK_RIGHT);
  out.keyZ = down('Z');
  out.keyX = down('X');
}

// Turns held keys into camera movement scaled by elapsedTime, so speed does not depend on the
// frame rate: a step of 0.02 changes an angle by 0.02 radians or the distance by 0.02 units.
// Opposite keys held together cancel out.
HRESULT CShadowMapApp::StepFrame() {
  ReadKeys(keyState);
  if (keyState.arrowLeft && !keyState.arrowRight)
    orbitYaw += elapsedTime;
  else if (keyState.arrowRight && !keyState.arrowLeft)
    orbitYaw -= elapsedTime;
  if (keyState.arrowUp && !keyState.arrowDown)
    orbitPitch += elapsedTime;
  else if (keyState.arrowDown && !keyState.arrowUp)
    orbitPitch -= elapsedTime;

  D3DXMATRIX pitch, yaw;
  D3DXMatrixRotationX(&pitch, orbitPitch);
  D3DXMatrixRotationY(&yaw, orbitYaw);
  // D3DX uses row vectors, so the left factor acts first: the scene is pitched, then the tilted
  // scene is turned about the vertical axis. Swapping the factors gives a different orbit.
  D3DXMatrixMultiply(&orbitMatrix, &pitch, &yaw);

  if (keyState.keyZ && !keyState.keyX)
    eyeDistance += elapsedTime;
  else if (keyState.keyX && !keyState.keyZ)
    eyeDistance -= elapsedTime;
  D3DXVECTOR3 eye(0.0f, 0.0f, -eyeDistance), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&viewMatrix, &eye, &at, &up);
  return S_OK;
}

void CShadowMapApp::DrawModels(bool cameraPass) {
  // The orbit turns the whole scene in front of an eye that stays on the z axis. It enters only
  // the camera's matrix, not lightViewProjection, so moving the view leaves the shadows where they
  // are on the models.
  D3DXMATRIX cameraViewProjection = orbitMatrix * viewMatrix * projectionMatrix;
  // Maps the light's clip space to texture coordinates, flipping y because v runs downwards. After
  // the divide by w, x = -1 gives u = 0.000244 and x = 1 gives 1.000244, while y = 1 gives v =
  // 0.000244. The third column is zero, so z is lost here; mWLP, which keeps it, is sent as well.
  const D3DXMATRIX bias(0.5f, 0.0f, 0.0f, 0.0f,  //
                        0.0f, -0.5f, 0.0f, 0.0f,  //
                        0.0f, 0.0f, 0.0f, 0.0f,   //
                        kBiasOffset, kBiasOffset, 0.0f, 1.0f);

  D3DXMATRIX scale, move, turn, carWorld, boardWorld;
  D3DXMatrixScaling(&scale, 0.05f, 0.05f, 0.05f);
  D3DXMatrixTranslation(&move, 1.0f, 0.0f, 0.0f);
  D3DXMatrixRotationY(&turn, appTime);
  // Applied left to right: shrink to a twentieth, move one unit along x, then turn about the y
  // axis. The car thus circles the origin at radius 1, once per 6.28 of appTime. Turning before
  // moving would spin it on the spot.
  carWorld = scale * move * turn;
  D3DXMatrixIdentity(&boardWorld);

  CXMesh* models[2] = {carModel, boardModel};
  const D3DXMATRIX* worlds[2] = {&carWorld, &boardWorld};
  for (int m = 0; m < 2; ++m) {
    CXMesh* model = models[m];
    const D3DXMATRIX& world = *worlds[m];
    D3DXMATRIX worldLight = world * lightViewProjection;
    // The light pass needs only the light's matrix, so the camera matrices, light direction and
    // colours are left out.
    if (!cameraPass) {
      if (paramWLP != nullptr) shadowEffect->SetMatrix(paramWLP, &worldLight);
      model->Draw(device, true, true);
      continue;
    }
    D3DXMATRIX worldCamera = world * cameraViewProjection;
    D3DXMATRIX worldLightBias = worldLight * bias;
    if (paramWVP != nullptr) shadowEffect->SetMatrix(paramWVP, &worldCamera);
    if (paramWLP != nullptr) shadowEffect->SetMatrix(paramWLP, &worldLight);
    if (paramWLPB != nullptr) shadowEffect->SetMatrix(paramWLPB, &worldLightBias);

    D3DXMATRIX inverseWorld;
    // The inverse world matrix brings the light into the model's own space. The board's world is
    // the identity, so its light stays at (-5, 5, -2); the car's changes as it circles. The vector
    // runs from the model's origin to the light, giving one direction for the whole model.
    D3DXMatrixInverse(&inverseWorld, nullptr, &world);
    D3DXVECTOR4 toLight;
    D3DXVec3Transform(&toLight, &lightPosition, &inverseWorld);
    D3DXVec4Normalize(&toLight, &toLight);
    toLight.w = 0.0f;
    if (paramLightDir != nullptr) shadowEffect->SetVector(paramLightDir, &toLight);

    if (model->deviceCopy == nullptr) continue;
    for (DWORD i = 0; i < model->subsetCount; ++i) {
      // Subset i takes material i. Without materials, the parameter keeps the colour it last had.
      if (paramColor != nullptr && model->subsetMaterials != nullptr) {
        const D3DCOLORVALUE& c = model->subsetMaterials[i].Diffuse;
        D3DXVECTOR4 colour(c.r, c.g, c.b, c.a);
        shadowEffect->SetVector(paramColor, &colour);
      }
      model->deviceCopy->DrawSubset(i);
    }
  }
}

// Computes the light's matrix first, since both passes read it, then draws the light pass, the
// camera pass, the text and the corner quad. With no effect loaded, both passes and their clears
// are skipped.
HRESULT CShadowMapApp::DrawFrame() {
  D3DXMATRIX lightView, lightProjection;
  D3DXVECTOR3 at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&lightView, &lightPosition, &at, &up);
  // The field of view is 37.8 degrees, with aspect 1 for the square map. The light is sqrt(54),
  // about 7.35, from the origin, so the scene's centre lies between the planes at 5 and 12.
  D3DXMatrixPerspectiveFovLH(&lightProjection, 0.21f * D3DX_PI, 1.0f, 5.0f, 12.0f);
  lightViewProjection = lightView * lightProjection;

  // The frame is skipped but S_OK is returned, so the caller does not see this as an error.
  if (FAILED(device->BeginScene())) return S_OK;

  if (shadowEffect != nullptr) {
    D3DPERF_BeginEvent(kLightPassEvent, L"light pass");
    shadowEffect->SetTechnique(shadowEffect->GetTechniqueByName("TShader"));
    // With flags 0 the effect saves the device state it changes and restores it in End, which is
    // called once, after both passes.
    shadowEffect->Begin(nullptr, 0);

    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    D3DVIEWPORT9 savedViewport;
    // Both getters add a reference, matched by the two releases once the surfaces are set back.
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);
    device->GetViewport(&savedViewport);

    const D3DVIEWPORT9 shadowViewport = {0, 0, kShadowMapSize, kShadowMapSize, 0.0f, 1.0f};
    device->SetRenderTarget(0, shadowMapSurface);
    device->SetDepthStencilSurface(shadowMapDepth);
    device->SetViewport(&shadowViewport);
    // 1.0 in the single red channel: the far end of the light's depth range.
    D3DPERF_BeginEvent(kClearEvent, L"clear");
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    D3DPERF_EndEvent();
    shadowEffect->Pass(0);
    DrawModels(false);
    D3DPERF_EndEvent();

    D3DPERF_BeginEvent(kCameraPassEvent, L"camera pass");
    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    // Must follow SetRenderTarget, which resets the viewport to the full size of the new target.
    device->SetViewport(&savedViewport);
    ReleaseAndNull(savedTarget);
    ReleaseAndNull(savedDepth);

    D3DPERF_BeginEvent(kClearEvent, L"clear");
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    D3DPERF_EndEvent();
    // Bound only now that the back buffer is the target again: a texture cannot be sampled while
    // it is being rendered to.
    shadowEffect->SetTexture("ShadowMap", shadowMapTexture);
    shadowEffect->Pass(1);
    DrawModels(true);
    shadowEffect->End();
    D3DPERF_EndEvent();
  }

  D3DPERF_BeginEvent(kOverlayEvent, L"text");
  DrawOverlay();
  D3DPERF_EndEvent();

  // The shadow map itself, 128 x 128 in the top-left corner.
  D3DPERF_BeginEvent(kOverlayEvent, L"corner quad");
  const CornerVertex corner[4] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
      {128.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
      {128.0f, 128.0f, 0.0f, 1.0f, 1.0f, 1.0f},
      {0.0f, 128.0f, 0.0f, 1.0f, 0.0f, 1.0f},
  };
  // The quad's vertices carry no colour, so stage 0 passes the texture through instead of
  // modulating it.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // An R32F texture supplies only red and reads green and blue as 1, so the cleared value 1.0
  // shows white and smaller values shift towards cyan.
  device->SetTexture(0, shadowMapTexture);
  // Null shaders select the fixed-function pipeline, which takes the pre-transformed vertices as
  // they are.
  device->SetVertexShader(nullptr);
  device->SetFVF(kCornerFvf);
  device->SetPixelShader(nullptr);
  device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, corner, sizeof(CornerVertex));
  D3DPERF_EndEvent();

  device->EndScene();
  return S_OK;
}

HRESULT CShadowMapApp::DrawOverlay() {
  char text[MAX_PATH];
  ZeroMemory(text, sizeof text);
  // Lines are stacked upwards from the bottom edge, 20 pixels apart, so the first in the array
  // ends up lowest. With a height of 375 they are drawn at y = 355, 335, 315 and 295.
  float y = static_cast<float>(backBufferDesc.Height);
  const char* lines[4] = {"Use arrow keys to rotate camera", "Press 'F2' to configure display", deviceStats,
                          frameStats};
  for (const char* line : lines) {
    lstrcpyA(text, line);
    y -= 20.0f;
    overlayFont->DrawString(2.0f, y, 0xFFFFFF00, text, 0);
  }
  return S_OK;
}

// Gives up what ResetDeviceResources made, while the loaded models and the effect object stay for
// the next reset.
HRESULT CShadowMapApp::LoseDeviceResources() {
  carModel->DropDeviceCopy();
  boardModel->DropDeviceCopy();
  overlayFont->LoseBuffers();
  ReleaseAndNull(shadowMapSurface);
  ReleaseAndNull(shadowMapTexture);
  ReleaseAndNull(shadowMapDepth);
  if (shadowEffect != nullptr) shadowEffect->OnLostDevice();
  return S_OK;
}

HRESULT CShadowMapApp::DestroyDeviceResources() {
  // The parameter handles belong to this effect and are stale from here on. DrawFrame calls
  // DrawModels only when shadowEffect is not null, and CreateDeviceResources fetches new handles.
  ReleaseAndNull(shadowEffect);
  carModel->Unload();
  boardModel->Unload();
  overlayFont->DetachDevice();
  return S_OK;
}

// Must come after the two methods above, which use the models and the font without a null test.
// Clearing the pointers makes the destructor's deletes harmless.
HRESULT CShadowMapApp::ShutdownScene() {
  delete boardModel;
  boardModel = nullptr;
  delete carModel;
  carModel = nullptr;
  delete overlayFont;
  overlayFont = nullptr;
  return S_OK;
}
