// The shadow-map demonstration: a car circling a chess board under a light, its shadow taken
// every frame from a 2048 x 2048 R32F depth map rendered from the light.
#pragma once

#include "win32.h"
#include "d3d9.h"
#include "d3dx9.h"
#include "mesh.h"
#include "glyph_font.h"
#include "shell.h"

// The six keys StepFrame samples, each 0 or 1.
struct KeyState {
  uint32_t arrowUp;
  uint32_t arrowDown;
  uint32_t arrowLeft;
  uint32_t arrowRight;
  uint32_t keyZ;
  uint32_t keyX;
};

// Zeroes the material and sets Diffuse and Ambient to (r, g, b, a).
void InitMaterial(D3DMATERIAL9& material, float r, float g, float b, float a);

class CShadowMapApp : public CAppShell {
 public:
  CShadowMapApp();
  ~CShadowMapApp() override;

  HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behaviourFlags, D3DFORMAT backBufferFormat) override;
  HRESULT InitScene() override;
  HRESULT CreateDeviceResources() override;
  HRESULT ResetDeviceResources() override;
  HRESULT StepFrame() override;
  HRESULT DrawFrame() override;
  HRESULT LoseDeviceResources() override;
  HRESULT DestroyDeviceResources() override;
  HRESULT ShutdownScene() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Both passes: the car, then the board, each with its world matrix and the effect's
  // parameters; cameraPass false is the light pass into the shadow map.
  void DrawModels(bool cameraPass);
  HRESULT DrawOverlay();
  void ReadKeys(KeyState& out);

  CXMesh* carModel;
  CXMesh* boardModel;
  ID3DXEffect* shadowEffect;
  D3DXHANDLE paramWVP;
  D3DXHANDLE paramWLP;
  D3DXHANDLE paramWLPB;
  D3DXHANDLE paramColor;
  D3DXHANDLE paramLightDir;
  IDirect3DTexture9* shadowMapTexture;
  IDirect3DSurface9* shadowMapSurface;
  IDirect3DSurface9* shadowMapDepth;
  D3DXMATRIX orbitMatrix;
  D3DXMATRIX viewMatrix;
  D3DXMATRIX projectionMatrix;
  D3DXMATRIX lightViewProjection;
  D3DXVECTOR3 lightPosition;
  int32_t showLoadingText;
  CGlyphFont* overlayFont;
  KeyState keyState;
  float orbitPitch;
  float orbitYaw;
  float eyeDistance;
};
