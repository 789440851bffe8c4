// Whole frames of the scene on the reference device: the resource life cycle, the light pass's
// clear value, and a picture with background, board, car, corner quad and a moving shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "main.h"
#include "win32/testing.h"

namespace {

const UINT kWidth = 500, kHeight = 375;

struct Rgb {
  int r, g, b;
  int Sum() const { return r + g + b; }
};

// The scene over a windowed reference device, driven hook by hook as the shell drives it.
class SceneOnDevice : public ::testing::Test {
 protected:
  // Creates the window and the device with `folder` as the current folder.
  void Open(const std::string& folder) {
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    savedDirectory = saved;
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "SceneFrameTest";
    RegisterClassA(&windowClass);
    window = CreateWindowA("SceneFrameTest", "main", WS_OVERLAPPEDWINDOW, 0, 0, kWidth, kHeight, nullptr, nullptr,
                           nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &app.device),
              S_OK);
    presentParams = pp;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(app.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    back->GetDesc(&app.backBufferDesc);
    back->Release();
    app.window = window;
  }
  void TearDown() override {
    if (app.device != nullptr) {
      app.LoseDeviceResources();
      app.DestroyDeviceResources();
      EXPECT_EQ(app.device->Release(), 0u) << "the scene leaked device objects";
      app.device = nullptr;
    }
    app.ShutdownScene();
    if (direct3d) direct3d->Release();
    if (window) DestroyWindow(window);
    if (!savedDirectory.empty()) SetCurrentDirectoryA(savedDirectory.c_str());
  }

  // One frame at application time t, read back from the back buffer.
  void Frame(float t) {
    app.appTime = t;
    app.elapsedTime = 0.0f;
    ASSERT_EQ(app.StepFrame(), S_OK);
    ASSERT_EQ(app.DrawFrame(), S_OK);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(app.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    ASSERT_EQ(app.device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
              S_OK);
    ASSERT_EQ(app.device->GetRenderTargetData(back, copy), S_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    pixels.assign(kWidth * kHeight, 0);
    for (UINT y = 0; y < kHeight; ++y)
      std::memcpy(&pixels[y * kWidth], static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch, kWidth * 4);
    copy->UnlockRect();
    copy->Release();
    back->Release();
  }
  Rgb At(int x, int y) const {
    DWORD c = pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)};
  }
  // Mean colour of the (2r+1)^2 pixels around (x, y).
  Rgb Around(POINT p, int r = 1) const {
    Rgb sum{0, 0, 0};
    int n = 0;
    for (int y = p.y - r; y <= p.y + r; ++y)
      for (int x = p.x - r; x <= p.x + r; ++x) {
        Rgb c = At(x, y);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        ++n;
      }
    return {sum.r / n, sum.g / n, sum.b / n};
  }
  // Where a world-space point lands in the window for the current camera.
  POINT Screen(D3DXVECTOR3 world) const {
    D3DXMATRIX m = app.orbitMatrix * app.viewMatrix * app.projectionMatrix;
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &world, &m);
    return {static_cast<LONG>((clip.x / clip.w * 0.5f + 0.5f) * kWidth),
            static_cast<LONG>((0.5f - clip.y / clip.w * 0.5f) * kHeight)};
  }
  // A point of the board that the car's shadow covers at time t, beside the car on the side
  // away from the light (+x) where the car itself hides nothing from the camera; t is 0 or pi,
  // when the car runs along z.
  static D3DXVECTOR3 BesideCar(float t) { return {std::cos(t) + 0.19f, 0.0f, -std::sin(t) + 0.06f}; }

  std::string savedDirectory;
  D3DPRESENT_PARAMETERS presentParams = {};
  HWND window = nullptr;
  IDirect3D9* direct3d = nullptr;
  CShadowMapApp app;
  std::vector<DWORD> pixels;
};

class SceneFrame : public SceneOnDevice {
 protected:
  void SetUp() override {
    // Models and effect are found beside the program, as scripts/run starts it.
    ASSERT_NO_FATAL_FAILURE(Open(SHADOWMAP_SOURCE_DIR "/media"));
    ASSERT_EQ(app.CreateDeviceResources(), S_OK);
    ASSERT_EQ(app.ResetDeviceResources(), S_OK);
  }
};

// A folder holding only some of the media, and no SDK to fall back on.
class SceneMissingMedia : public SceneOnDevice {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scene_media_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    win32::testing::SetRegistryFolder(folder + "/registry");
  }
  void TearDown() override {
    SceneOnDevice::TearDown();
    win32::testing::SetRegistryFolder("");
    std::filesystem::remove_all(folder);
  }
  void Ship(const char* name) {
    std::filesystem::copy_file(std::string(SHADOWMAP_SOURCE_DIR "/media/") + name, folder + "/" + name);
  }
  std::string folder;
};

TEST_F(SceneMissingMedia, MissingCarIsTracedAndTheBoardNotTried) {
  Ship("chess.x");
  Ship("shadowmap.fx");
  ASSERT_NO_FATAL_FAILURE(Open(folder));
  ::testing::internal::CaptureStderr();
  HRESULT hr = app.CreateDeviceResources();
  std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(hr, 0);
  EXPECT_NE(trace.find("LoadCar"), std::string::npos) << trace;
  EXPECT_EQ(app.boardModel->sourceMesh, nullptr);
  EXPECT_EQ(app.shadowEffect, nullptr);
}

TEST_F(SceneMissingMedia, MissingEffectIsEFail) {
  Ship("car.x");
  Ship("chess.x");
  ASSERT_NO_FATAL_FAILURE(Open(folder));
  EXPECT_EQ(app.CreateDeviceResources(), E_FAIL);
  EXPECT_EQ(app.shadowEffect, nullptr);
  EXPECT_NE(app.boardModel->sourceMesh, nullptr);
}

// An effect that compiles but lacks what the frame draws with still runs (text and corner quad
// only), and the debug output says what is missing, once, not every frame.
TEST_F(SceneMissingMedia, EffectWithoutTheTechniqueSaysSoOnce) {
  std::string shipped;
  {
    std::ifstream in(SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    shipped = text.str();
  }
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = shipped;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string onePass = replaced(shipped.substr(shipped.find("    pass P1")), "}\n");
  const struct {
    const char* name;
    std::string source;
    const char* says;  // null: nothing to say
  } cases[] = {
      {"the shipped effect", shipped, nullptr},
      {"an empty file", "", "no technique \"TShader\""},
      {"a renamed technique", replaced("technique TShader", "technique TOther"), "no technique \"TShader\""},
      {"one pass", onePass, "has no pass 1"},
  };
  Ship("car.x");
  Ship("chess.x");
  ASSERT_NO_FATAL_FAILURE(Open(folder));
  for (const auto& c : cases) {
    std::ofstream(folder + "/shadowmap.fx", std::ios::binary | std::ios::trunc) << c.source;
    ::testing::internal::CaptureStderr();
    HRESULT created = app.CreateDeviceResources();
    HRESULT reset = created == S_OK ? app.ResetDeviceResources() : E_FAIL;
    for (int i = 0; i < 3 && reset == S_OK; ++i) ASSERT_NO_FATAL_FAILURE(Frame(0.1f * float(i)));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(created, S_OK) << c.name;
    EXPECT_EQ(reset, S_OK) << c.name;
    if (c.says == nullptr) {
      EXPECT_EQ(said.find("TShader"), std::string::npos) << c.name << ": " << said;
    } else {
      size_t first = said.find(c.says);
      EXPECT_NE(first, std::string::npos) << c.name << ": " << said;
      EXPECT_EQ(said.find("shadowmap.fx", first + 1), std::string::npos) << c.name << " said more than once: " << said;
    }
    app.LoseDeviceResources();
    app.DestroyDeviceResources();
  }
}

TEST_F(SceneFrame, ShadowMapObjectsFollowLossAndReset) {
  ASSERT_NE(app.shadowMapTexture, nullptr);
  app.LoseDeviceResources();
  EXPECT_EQ(app.shadowMapTexture, nullptr);
  EXPECT_EQ(app.shadowMapSurface, nullptr);
  EXPECT_EQ(app.shadowMapDepth, nullptr);
  EXPECT_EQ(app.carModel->deviceCopy, nullptr);
  // The device resets only when nothing of the scene is left in the default pool.
  ASSERT_EQ(app.device->Reset(&presentParams), S_OK);
  ASSERT_EQ(app.ResetDeviceResources(), S_OK);
  D3DSURFACE_DESC colour, depth;
  ASSERT_EQ(app.shadowMapSurface->GetDesc(&colour), S_OK);
  ASSERT_EQ(app.shadowMapDepth->GetDesc(&depth), S_OK);
  EXPECT_EQ(colour.Width, 2048u);
  EXPECT_EQ(colour.Height, 2048u);
  EXPECT_EQ(colour.Format, D3DFMT_R32F);
  EXPECT_EQ(depth.Width, 2048u);
  EXPECT_EQ(depth.Format, D3DFMT_D16);
  EXPECT_NE(app.carModel->deviceCopy, nullptr);
  EXPECT_NEAR(D3DXMATRIX(app.projectionMatrix)(1, 1) / app.projectionMatrix(0, 0), 4.0f / 3.0f, 1e-5f);
}

TEST_F(SceneFrame, FrameRestoresTargetsAndLightPassClearsToOne) {
  IDirect3DSurface9* before = nullptr;
  IDirect3DSurface9* depthBefore = nullptr;
  app.device->GetRenderTarget(0, &before);
  app.device->GetDepthStencilSurface(&depthBefore);
  Frame(0.0f);
  IDirect3DSurface9* after = nullptr;
  IDirect3DSurface9* depthAfter = nullptr;
  app.device->GetRenderTarget(0, &after);
  app.device->GetDepthStencilSurface(&depthAfter);
  EXPECT_EQ(before, after);
  EXPECT_EQ(depthBefore, depthAfter);
  D3DVIEWPORT9 viewport;
  app.device->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, kWidth);
  EXPECT_EQ(viewport.Height, kHeight);
  for (IDirect3DSurface9* s : {before, depthBefore, after, depthAfter}) s->Release();

  IDirect3DSurface9* map = nullptr;
  ASSERT_EQ(app.device->CreateOffscreenPlainSurface(2048, 2048, D3DFMT_R32F, D3DPOOL_SYSTEMMEM, &map, nullptr), S_OK);
  ASSERT_EQ(app.device->GetRenderTargetData(app.shadowMapSurface, map), S_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(map->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  auto texel = [&](int x, int y) {
    return reinterpret_cast<const float*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
  };
  // The board lies under the light's target; the map's corners see past the board's edges, or
  // into it, and a corner that sees no model keeps the clear value exactly.
  EXPECT_LT(texel(1024, 1024), 1.0f);
  EXPECT_GT(texel(1024, 1024), 0.0f);
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &app.lightViewProjection);
  int cornersOffBoard = 0;
  for (int corner = 0; corner < 4; ++corner) {
    float cx = corner & 1 ? 1.0f : -1.0f, cy = corner & 2 ? 1.0f : -1.0f;
    D3DXVECTOR4 nearPoint, farPoint;
    D3DXVECTOR3 n(cx, cy, 0.0f), f(cx, cy, 1.0f);
    D3DXVec3Transform(&nearPoint, &n, &inverse);
    D3DXVec3Transform(&farPoint, &f, &inverse);
    D3DXVECTOR3 a(nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w, nearPoint.z / nearPoint.w);
    D3DXVECTOR3 b(farPoint.x / farPoint.w, farPoint.y / farPoint.w, farPoint.z / farPoint.w);
    float s = a.y / (a.y - b.y);
    float hx = a.x + (b.x - a.x) * s, hz = a.z + (b.z - a.z) * s;
    bool onBoard = s >= 0 && s <= 1 && std::fabs(hx) <= 2.0f && std::fabs(hz) <= 2.0f;
    int x = cx > 0 ? 2047 : 0, y = cy > 0 ? 0 : 2047;
    if (!onBoard) {
      ++cornersOffBoard;
      EXPECT_EQ(texel(x, y), 1.0f) << "corner " << corner;
    }
  }
  EXPECT_GT(cornersOffBoard, 0);
  map->UnlockRect();
  map->Release();
}

TEST_F(SceneFrame, PictureShowsBoardCarCornerQuadAndAMovingShadow) {
  const float t1 = 0.0f, t2 = 3.14159265f;
  Frame(t1);
  // Background above the board's far edge.
  Rgb background = At(kWidth - 10, 10);
  EXPECT_EQ(background.r, 0x40);
  EXPECT_EQ(background.g, 0x40);
  EXPECT_EQ(background.b, 0x80);
  // The board, lit, near its front edge and well away from the car.
  Rgb board = Around(Screen({-0.9f, 0.0f, -1.5f}), 2);
  EXPECT_GT(board.Sum(), 150);
  EXPECT_LT(board.b, board.r);  // warm squares, not the blue background
  // The red car: its bonnet, a fifth of a unit ahead of its centre (it travels toward -z at 0).
  Rgb car = Around(Screen({std::cos(t1), 0.1f, -std::sin(t1) - 0.2f}), 1);
  EXPECT_GT(car.r, car.g + 60);
  // The corner quad shows the map: the clear value reads white, the board nearer and darker.
  Rgb quadCorner = At(1, 1), quadCentre = At(64, 64);
  EXPECT_LT(quadCentre.r, quadCorner.r);

  // Every square away from the car is lit evenly: no acne from the board shadowing itself, and
  // none of the squares the light's view misses are streaked or dark.
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      float x = -1.575f + 0.45f * col, z = -1.575f + 0.45f * row;
      float dx = x - std::cos(t1), dz = z + std::sin(t1);
      if (dx * dx + dz * dz < 0.6f * 0.6f) continue;
      POINT p = Screen({x, 0.0f, z});
      if (p.y > 285 || (p.x < 135 && p.y < 135)) continue;  // under the text or the corner quad
      bool dark = (row + col) % 2 == 0;
      int expected = dark ? 216 : 548;  // Diffuse times (ambient 0.3 + 0.8 N.L), N.L = 5 / sqrt(55)
      EXPECT_NEAR(Around(p).Sum(), expected, expected / 8) << "square " << row << "," << col;
    }

  // The shadow at t1 falls where there is lit board at t2, and the other way round.
  POINT shadow1 = Screen(BesideCar(t1)), shadow2 = Screen(BesideCar(t2));
  Rgb at1InFrame1 = Around(shadow1), at2InFrame1 = Around(shadow2);
  Frame(t2);
  Rgb at1InFrame2 = Around(shadow1), at2InFrame2 = Around(shadow2);
  EXPECT_LT(at1InFrame1.Sum() * 2, at1InFrame2.Sum()) << "no shadow beside the car at t1";
  EXPECT_LT(at2InFrame2.Sum() * 2, at2InFrame1.Sum()) << "no shadow beside the car at t2";
}

}  // namespace
