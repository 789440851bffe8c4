// The scene without a device: the effect parameters of both passes (through a recording effect),
// camera control, and the device check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "fakes.h"
#include "main.h"
#include "win32/testing.h"

namespace {

// Runs CShadowMapApp's hooks against stubs, fake meshes and injected keys, then compares the
// recorded calls and computed matrices with values worked out independently. SceneModels plants
// two ready models, runs DrawFrame for the light's matrices and StepFrame for the camera's, and
// its tests call DrawModels and read two logs: effect->calls for parameters, log.lines for subset
// draws. CameraControl feeds only elapsedTime and key state into StepFrame. The other tests build
// their own app for device calls, capability checks and initial values. Borrowed device and effect
// pointers are cleared before ShutdownScene runs.
class RecordingEffect : public StubEffect {
 public:
  // Only the member matching the setter, m or v, means anything. The handle is turned into a
  // string, so tests compare parameters by text, and a null handle must never get this far.
  struct Call {
    std::string what, param;
    D3DXMATRIX m;
    D3DXVECTOR4 v;
  };
  std::vector<Call> calls;
  HRESULT SetMatrix(D3DXHANDLE param, const D3DXMATRIX* m) override {
    calls.push_back({"SetMatrix", param, *m, {}});
    return S_OK;
  }
  HRESULT SetVector(D3DXHANDLE param, const D3DXVECTOR4* v) override {
    calls.push_back({"SetVector", param, {}, *v});
    return S_OK;
  }
};

// The tolerance is absolute and applies to each element; 0 demands exact equality.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "row " << r << " column " << c;
}
void ExpectVectorNear(const D3DXVECTOR4& v, float x, float y, float z, float w, float tolerance = 1e-5f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
  EXPECT_NEAR(v.w, w, tolerance);
}

// Vectors are rows here, so the factors apply left to right: scale, move to x = 1, then turn about
// the origin. With t and r swapped the car would spin on the spot at x = 1 instead of circling.
D3DXMATRIX CarWorld(float time) {
  D3DXMATRIX s, t, r;
  D3DXMatrixScaling(&s, 0.05f, 0.05f, 0.05f);
  D3DXMatrixTranslation(&t, 1, 0, 0);
  D3DXMatrixRotationY(&r, time);
  return s * t * r;
}

// Models in their Ready state on fake device copies: a car of two subsets and a board of three.
class SceneModels : public ::testing::Test {
 protected:
  // The handles are plain strings, which RecordingEffect stores as parameter names. Everything
  // here must leave effect->calls and log.lines empty, because the tests index and compare them
  // from the start.
  void SetUp() override {
    app.shadowEffect = effect;
    app.paramWVP = "mWVP";
    app.paramWLP = "mWLP";
    app.paramWLPB = "mWLPB";
    app.paramColor = "vCol";
    app.paramLightDir = "vLightDir";
    Ready(app.carModel, "car", {{0.8f, 0.1f, 0.1f, 1.0f}, {0.2f, 0.3f, 0.4f, 1.0f}});
    Ready(app.boardModel, "board", {{0.9f, 0.9f, 0.8f, 1.0f}, {0.5f, 0.3f, 0.2f, 1.0f}, {0.4f, 0.3f, 0.1f, 1.0f}});
    // A device that refuses BeginScene: DrawFrame then only builds the light's matrices.
    app.device = &device;
    ASSERT_EQ(app.DrawFrame(), S_OK);
    EXPECT_TRUE(log.lines.empty());
    // StepFrame supplies the orbit and view matrices; while the app is inactive, keys held on the
    // machine running the test cannot turn the camera away from its initial position.
    app.active = false;
    app.StepFrame();
    // The fixture never calls ResetDeviceResources, so the projection is set by hand before any
    // camera matrix is multiplied out.
    D3DXMatrixPerspectiveFovLH(&app.projectionMatrix, D3DX_PI / 4, 4.0f / 3.0f, 1.0f, 100.0f);
  }
  // The device is a member of the fixture and the effect's reference is given up here, so the app
  // must forget both before it shuts down. The count of live objects is checked last, since the
  // models hold their fake meshes until ShutdownScene.
  void TearDown() override {
    app.device = nullptr;
    app.shadowEffect = nullptr;
    effect->Release();
    app.ShutdownScene();
    EXPECT_EQ(log.liveObjects, 0);
  }
  // Puts a model straight into its drawable state without loading a file. The count and both
  // arrays take their length from the colours, one entry per subset, and the textures start null.
  // The two meshes get different names, so a draw from the source mesh instead of the device copy
  // would show in the log.
  void Ready(CXMesh* model, const std::string& name, std::vector<D3DCOLORVALUE> colours) {
    model->SetApplyMaterials(false);
    model->sourceMesh = new FakeMesh(log, name + " source");
    model->deviceCopy = new FakeMesh(log, name);
    model->subsetCount = static_cast<DWORD>(colours.size());
    model->subsetMaterials = new D3DMATERIAL9[colours.size()]{};
    model->subsetTextures = new IDirect3DTexture9*[colours.size()]{};
    for (size_t i = 0; i < colours.size(); ++i) model->subsetMaterials[i].Diffuse = colours[i];
  }
  // Keeps call order, so for a parameter set once per model index 0 is the car and index 1 the
  // board.
  std::vector<RecordingEffect::Call> CallsFor(const std::string& param) {
    std::vector<RecordingEffect::Call> found;
    for (const auto& c : effect->calls)
      if (c.param == param) found.push_back(c);
    return found;
  }
  // The expected light, built separately from the app. The eye is sqrt(25 + 25 + 4), about 7.35,
  // from the origin, which lies between the near plane at 5 and the far plane at 12.
  D3DXMATRIX LightViewProjection() {
    D3DXMATRIX view, projection;
    D3DXVECTOR3 eye(-5, 5, -2), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.65973443f, 1.0f, 5.0f, 12.0f);
    return view * projection;
  }

  // Declared before app and therefore destroyed after it, so the log outlives the models whose
  // meshes report to it.
  CallLog log;
  StubDevice device;
  RecordingEffect* effect = new RecordingEffect;
  CShadowMapApp app;
};

// Two matrices against five draws shows that mWLP is set per model, not per subset. The board has
// no world transform of its own, so its matrix is the bare light matrix.
TEST_F(SceneModels, LightPassSetsOneLightMatrixPerModelAndDrawsEverySubset) {
  ExpectMatrixNear(app.lightViewProjection, LightViewProjection());
  app.appTime = 0.7f;
  app.DrawModels(false);
  ASSERT_EQ(effect->calls.size(), 2u);
  EXPECT_EQ(effect->calls[0].what + " " + effect->calls[0].param, "SetMatrix mWLP");
  EXPECT_EQ(effect->calls[1].what + " " + effect->calls[1].param, "SetMatrix mWLP");
  ExpectMatrixNear(effect->calls[0].m, CarWorld(0.7f) * LightViewProjection());
  ExpectMatrixNear(effect->calls[1].m, LightViewProjection());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"car draw 0", "car draw 1", "board draw 0", "board draw 1",
                                                 "board draw 2"}));
}

TEST_F(SceneModels, CameraPassParametersInOrder) {
  app.appTime = 0.0f;
  app.DrawModels(true);
  std::vector<std::string> order;
  for (const auto& c : effect->calls) order.push_back(c.param);
  const std::vector<std::string> expected = {"mWVP", "mWLP", "mWLPB", "vLightDir", "vCol", "vCol",  // car
                                             "mWVP", "mWLP", "mWLPB", "vLightDir", "vCol", "vCol", "vCol"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(log.lines.size(), 5u);

  D3DXMATRIX cameraViewProjection = app.orbitMatrix * app.viewMatrix * app.projectionMatrix;
  // The car takes calls 0 to 5, four model parameters and two colours; the board takes 6 to 12,
  // four and three. Index 5 is thus the car's last colour and index 12 the board's.
  ExpectMatrixNear(effect->calls[0].m, CarWorld(0) * cameraViewProjection);
  ExpectMatrixNear(effect->calls[6].m, cameraViewProjection);
  ExpectVectorNear(effect->calls[5].v, 0.2f, 0.3f, 0.4f, 1.0f);
  ExpectVectorNear(effect->calls[12].v, 0.4f, 0.3f, 0.1f, 1.0f);
}

TEST_F(SceneModels, LightDirectionInEachModelsOwnSpace) {
  app.appTime = 0.0f;
  app.DrawModels(true);
  auto dirs = CallsFor("vLightDir");
  ASSERT_EQ(dirs.size(), 2u);
  // At time 0 a car point p lies at 0.05p + (1, 0, 0) in the world, so the light at (-5, 5, -2)
  // becomes (-120, 100, -40) in car space. The extra 1 is the position's w, which counts in the
  // length before w is set to 0; without it the result would miss the tolerance. The board works
  // the same way: 5 / sqrt(55) = 0.6742.
  float length = std::sqrt(120.0f * 120.0f + 100.0f * 100.0f + 40.0f * 40.0f + 1.0f);
  ExpectVectorNear(dirs[0].v, -120 / length, 100 / length, -40 / length, 0);
  ExpectVectorNear(dirs[1].v, -0.674200f, 0.674200f, -0.269680f, 0);
}

TEST_F(SceneModels, BiasedLightMatrixPutsTheLightsTargetAtTheMapsCentreTexel) {
  app.DrawModels(true);
  D3DXVECTOR4 p;
  D3DXVECTOR3 origin(0, 0, 0);
  // The board's matrix is used because its space is world space, where the light's target is the
  // origin. The expected coordinate is 0.5 plus half a texel of the 2048-wide map: 0.5 + 0.5 /
  // 2048 = 0.500244140625.
  D3DXVec3Transform(&p, &origin, &CallsFor("mWLPB")[1].m);
  EXPECT_NEAR(p.x / p.w, 0.500244140625f, 1e-6f);
  EXPECT_NEAR(p.y / p.w, 0.500244140625f, 1e-6f);
  EXPECT_EQ(p.z, 0.0f);
}

TEST_F(SceneModels, CarCirclesTheOriginAtOneRadianPerSecond) {
  // A quarter turn at one radian per second takes pi / 2 seconds and carries (1, 0, 0) to (0, 0,
  // -1).
  app.appTime = D3DX_PI / 2;
  app.DrawModels(false);
  // The car's origin through its light matrix lands where (0, 0, -1) does.
  D3DXVECTOR3 origin(0, 0, 0), expected(0, 0, -1);
  D3DXVECTOR4 car, target;
  D3DXVec3Transform(&car, &origin, &effect->calls[0].m);
  D3DXVec3Transform(&target, &expected, &app.lightViewProjection);
  ExpectVectorNear(car, target.x, target.y, target.z, target.w);
}

// A null handle means the parameter is left out. What remains is mWLP and mWLPB for each of two
// models, four calls, while all five subsets are still drawn.
TEST_F(SceneModels, MissingParametersAreSkippedAndEverySubsetStillDraws) {
  app.paramColor = nullptr;
  app.paramWVP = nullptr;
  app.paramLightDir = nullptr;
  app.DrawModels(true);
  for (const auto& c : effect->calls) EXPECT_TRUE(c.param == "mWLP" || c.param == "mWLPB") << c.param;
  EXPECT_EQ(effect->calls.size(), 4u);
  EXPECT_EQ(log.lines.size(), 5u);
}

// The three colours left are the board's, so a model without a copy sets no subset colours either.
// Draw reports E_FAIL for it, yet DrawModels carries on with the next model.
TEST_F(SceneModels, ModelWithoutDeviceCopyDrawsNothingAndTheOtherGoesOn) {
  app.carModel->DropDeviceCopy();
  app.DrawModels(true);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"board draw 0", "board draw 1", "board draw 2"}));
  EXPECT_EQ(CallsFor("vCol").size(), 3u);
  EXPECT_EQ(app.carModel->Draw(nullptr, true, true), E_FAIL);
}

// A device that records the calls a frame makes.
class FrameDevice : public StubDevice {
 public:
  std::vector<std::string> calls;
  std::vector<float> quad;
  // Succeeds, unlike the plain stub's, so DrawFrame goes past the start of the scene.
  HRESULT BeginScene() override { return Log("BeginScene"); }
  HRESULT EndScene() override { return Log("EndScene"); }
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return Log("Clear"); }
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return Log("SetRenderTarget"); }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    return Log("SetTextureStageState " + std::to_string(stage) + " " + std::to_string(type) + " " +
               std::to_string(value));
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9*) override { return Log("SetTexture " + std::to_string(stage)); }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
    return Log(shader ? "SetVertexShader" : "SetVertexShader null");
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    return Log(shader ? "SetPixelShader" : "SetPixelShader null");
  }
  HRESULT SetFVF(DWORD fvf) override { return Log("SetFVF " + std::to_string(fvf)); }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override {
    const float* f = static_cast<const float*>(data);
    // Copies four vertices whatever the count, which fits a fan of two triangles: 4 * 24 / 4 = 24
    // floats. The data is copied because the pointer need only be valid during the call.
    quad.assign(f, f + 4 * stride / sizeof(float));
    return Log("DrawPrimitiveUP " + std::to_string(type) + " " + std::to_string(count) + " " + std::to_string(stride));
  }

 private:
  HRESULT Log(const std::string& call) {
    calls.push_back(call);
    return S_OK;
  }
};

// With no effect set, the expected list holds no Clear and no SetRenderTarget. It is compared
// whole, so an added, dropped or reordered device call fails the test.
TEST(SceneFrameCalls, WithoutEffectOnlyOverlayAndCornerQuadAreDrawn) {
  CShadowMapApp app;
  FrameDevice device;
  app.device = &device;
  ASSERT_EQ(app.DrawFrame(), S_OK);
  const std::vector<std::string> expected = {
      "BeginScene",
      "SetTextureStageState 0 1 2",  // COLOROP = SELECTARG1
      "SetTextureStageState 0 2 2",  // COLORARG1 = TEXTURE
      "SetTextureStageState 1 1 1",  // stage 1 COLOROP = DISABLE
      "SetTexture 0",
      "SetVertexShader null",
      "SetFVF 260",
      "SetPixelShader null",
      "DrawPrimitiveUP 6 2 24",  // a fan of two triangles
      "EndScene",
  };
  EXPECT_EQ(device.calls, expected);
  // Six floats per vertex: x, y, z, a 1, then the texture coordinates. The corners run around a
  // 128-pixel square from the top left, as the fan needs.
  const std::vector<float> quad = {0, 0, 0, 1, 0, 0, 128, 0, 0, 1, 1, 0, 128, 128, 0, 1, 1, 1, 0, 128, 0, 1, 0, 1};
  EXPECT_EQ(device.quad, quad);
  // The device is declared after the app and so is destroyed first; the app must not keep a
  // pointer to it.
  app.device = nullptr;
  app.ShutdownScene();
}

class CameraControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // This switch and the injected keys live outside the fixture, so TearDown has to undo both or
    // later tests would inherit them.
    win32::testing::UseInjectedKeyboardOnly(true);
    app.active = true;
  }
  void TearDown() override {
    win32::testing::ClearInjectedKeys();
    win32::testing::UseInjectedKeyboardOnly(false);
    app.ShutdownScene();
  }
  // Holds the keys for `seconds` split into `frames` equal frames.
  void Hold(std::initializer_list<int> keys, float seconds, int frames) {
    for (int key : keys) win32::testing::InjectKeyState(key, true);
    app.elapsedTime = seconds / static_cast<float>(frames);
    for (int i = 0; i < frames; ++i) app.StepFrame();
    win32::testing::ClearInjectedKeys();
  }
  CShadowMapApp app;
};

TEST_F(CameraControl, FirstFrameWithoutKeys) {
  app.elapsedTime = 0.1f;
  app.StepFrame();
  D3DXMATRIX orbit, view;
  D3DXMatrixRotationX(&orbit, -0.41271535f);
  D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // Tolerance 0: a frame with time passing but no key down must leave the starting angle and
  // distance exactly as they were.
  ExpectMatrixNear(app.orbitMatrix, orbit, 0);
  ExpectMatrixNear(app.viewMatrix, view, 0);
}

TEST_F(CameraControl, RatesAreOnePerSecondWhateverTheFrameRate) {
  const float pitch0 = -0.41271535f;
  struct Row {
    std::initializer_list<int> keys;
    float seconds;
    int frames;
    float yaw, pitch, distance;
  } rows[] = {
      {{VK_LEFT}, 2.0f, 4, 2.0f, pitch0, 5.0f},
      {{VK_LEFT}, 2.0f, 200, 2.0f, pitch0, 5.0f},
      {{VK_RIGHT}, 1.5f, 30, -1.5f, pitch0, 5.0f},
      {{VK_LEFT, VK_RIGHT}, 2.0f, 10, 0.0f, pitch0, 5.0f},
      {{VK_UP}, 0.5f, 5, 0.0f, pitch0 + 0.5f, 5.0f},
      {{VK_DOWN}, 0.5f, 5, 0.0f, pitch0 - 0.5f, 5.0f},
      {{VK_UP, VK_DOWN}, 1.0f, 5, 0.0f, pitch0, 5.0f},
      {{'Z'}, 3.0f, 60, 0.0f, pitch0, 8.0f},
      {{'X'}, 5.0f, 50, 0.0f, pitch0, 0.0f},
      {{'Z', 'X'}, 1.0f, 5, 0.0f, pitch0, 5.0f},
  };
  for (const Row& row : rows) {
    // A new app for each row, so every row starts from yaw 0, pitch0 and distance 5. LEFT for 2
    // seconds must give yaw 2 both as 4 steps of 0.5 and as 200 steps of 0.01; the tolerance
    // leaves room for the rounding of many small steps.
    CShadowMapApp fresh;
    fresh.active = true;
    for (int key : row.keys) win32::testing::InjectKeyState(key, true);
    fresh.elapsedTime = row.seconds / static_cast<float>(row.frames);
    for (int i = 0; i < row.frames; ++i) fresh.StepFrame();
    win32::testing::ClearInjectedKeys();
    EXPECT_NEAR(fresh.orbitYaw, row.yaw, 1e-4f) << row.seconds << "s in " << row.frames;
    EXPECT_NEAR(fresh.orbitPitch, row.pitch, 1e-4f) << row.seconds << "s in " << row.frames;
    EXPECT_NEAR(fresh.eyeDistance, row.distance, 1e-4f) << row.seconds << "s in " << row.frames;
    fresh.ShutdownScene();
  }
}

TEST_F(CameraControl, ClosingInPastTheOriginPutsTheEyeOnThePlusZSide) {
  // Six steps of 1 from distance 5 end at -1, so the distance is not stopped at 0. The eye sits at
  // z = -distance, here +1, and looks back toward the origin.
  Hold({'X'}, 6.0f, 6);
  EXPECT_NEAR(app.eyeDistance, -1.0f, 1e-5f);
  D3DXMATRIX view;
  D3DXVECTOR3 eye(0, 0, 1), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  ExpectMatrixNear(app.viewMatrix, view);
}

TEST_F(CameraControl, NothingMovesWhileInactive) {
  app.active = false;
  Hold({VK_LEFT, VK_UP, 'X'}, 1.0f, 10);
  // The injected keys are down, but an inactive app does not take them into keyState at all.
  EXPECT_EQ(app.keyState.arrowLeft + app.keyState.arrowUp + app.keyState.keyX, 0u);
  EXPECT_EQ(app.orbitYaw, 0.0f);
  EXPECT_EQ(app.orbitPitch, -0.41271535f);
  EXPECT_EQ(app.eyeDistance, 5.0f);
}

// The rows straddle each limit. Vertex shader 1.0 fails with flags 0x40 but passes with 0x20, as
// does version 0, whereas pixel shader 1.4 fails under both.
TEST(SceneDeviceCheck, NeedsPixelShader2AndVertexShader11OrSoftwareProcessing) {
  struct Row {
    DWORD ps, vs, flags;
    HRESULT expected;
  } rows[] = {
      {D3DPS_VERSION(2, 0), D3DVS_VERSION(1, 1), 0x40, S_OK},
      {D3DPS_VERSION(3, 0), D3DVS_VERSION(3, 0), 0x40, S_OK},
      {D3DPS_VERSION(1, 4), D3DVS_VERSION(3, 0), 0x40, E_FAIL},
      {D3DPS_VERSION(1, 4), D3DVS_VERSION(1, 1), 0x20, E_FAIL},
      {D3DPS_VERSION(2, 0), D3DVS_VERSION(1, 0), 0x40, E_FAIL},
      {D3DPS_VERSION(2, 0), D3DVS_VERSION(1, 0), 0x20, S_OK},
      {D3DPS_VERSION(2, 0), 0, 0x20, S_OK},
  };
  CShadowMapApp app;
  for (const Row& row : rows) {
    D3DCAPS9 caps = {};
    caps.PixelShaderVersion = row.ps;
    caps.VertexShaderVersion = row.vs;
    EXPECT_EQ(app.AcceptDevice(&caps, row.flags, D3DFMT_X8R8G8B8), row.expected)
        << std::hex << row.ps << " " << row.vs << " " << row.flags;
  }
  app.ShutdownScene();
}

TEST(SceneConstruction, InitialValuesAndShellSettings) {
  CShadowMapApp app;
  EXPECT_STREQ(app.windowTitle, "main");
  EXPECT_EQ(app.creationWidth, 500);
  EXPECT_EQ(app.creationHeight, 375);
  EXPECT_TRUE(app.enumeration.usesDepthBuffer);
  EXPECT_FALSE(app.startFullscreen);
  EXPECT_FALSE(app.showCursorWhenFullscreen);
  EXPECT_EQ(app.showLoadingText, 1);
  float pitch = -0.41271535f;
  uint32_t bits;
  std::memcpy(&bits, &pitch, 4);
  // Pins the exact float behind the pitch literal that the camera tests compare against without
  // tolerance.
  EXPECT_EQ(bits, 0xBED34F6Du);
  ASSERT_NE(app.carModel, nullptr);
  ASSERT_NE(app.boardModel, nullptr);
  EXPECT_STREQ(app.carModel->meshName, "CD3DFile_Mesh");
  EXPECT_EQ(app.ShutdownScene(), S_OK);
  // ShutdownScene also nulls the model pointers, so nothing may use the models after it.
  EXPECT_EQ(app.carModel, nullptr);
  EXPECT_EQ(app.overlayFont, nullptr);
}

}  // namespace
