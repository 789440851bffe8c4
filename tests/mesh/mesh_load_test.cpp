// CXMesh over the real loader on the reference device: the shipped board with its textures, and
// a model whose texture is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mesh.h"
#include "../support/device_fixture.h"

namespace {

// Loads .x models through CXMesh on a real reference-rasteriser device and checks what ends up in
// the mesh's public fields. The fixture first changes into the media directory so that relative
// names such as chess.x resolve, then creates window, Direct3D object and device in that order.
// Tests load into the fixture's mesh, and teardown unloads it before releasing the device, whose
// final reference count then reveals anything still held.
class MeshOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    savedDirectory = saved;
    ASSERT_TRUE(SetCurrentDirectoryA(SHADOWMAP_SOURCE_DIR "/media"));
    window = testsupport::MakeWindow(64, 64, "mesh");
    ASSERT_NE(window, nullptr);
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, 64, 64);
    ASSERT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                     &pp, &device),
              S_OK);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, hence the null checks.
  void TearDown() override {
    mesh.Unload();
    if (device) {
      EXPECT_EQ(device->Release(), 0u) << "the mesh leaked device objects";
    }
    if (direct3d) direct3d->Release();
    if (window) DestroyWindow(window);
    // The current directory belongs to the whole process, so later tests would otherwise run from
    // the media folder.
    SetCurrentDirectoryA(savedDirectory.c_str());
  }

  std::string savedDirectory;
  HWND window = nullptr;
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  CXMesh mesh{"CD3DFile_Mesh"};
};

TEST_F(MeshOnDevice, BoardLoadsWithMaterialsVerbatimAndItsTextures) {
  ASSERT_EQ(mesh.Load(device, "chess.x"), S_OK);
  ASSERT_EQ(mesh.subsetCount, 3u);
  EXPECT_FLOAT_EQ(mesh.subsetMaterials[0].Diffuse.r, 0.92f);
  EXPECT_FLOAT_EQ(mesh.subsetMaterials[1].Diffuse.g, 0.32f);
  EXPECT_FLOAT_EQ(mesh.subsetMaterials[2].Power, 8.0f);
  for (DWORD i = 0; i < 3; ++i) EXPECT_NE(mesh.subsetTextures[i], nullptr) << i;
  EXPECT_EQ(mesh.MakeDeviceCopy(device), S_OK);
  EXPECT_EQ(mesh.deviceCopy->GetFVF(), mesh.sourceMesh->GetFVF());
  EXPECT_EQ(mesh.Draw(device, true, true), S_OK);
  // Reset survives as the master: drop and copy again without reloading.
  mesh.DropDeviceCopy();
  EXPECT_EQ(mesh.MakeDeviceCopy(device), S_OK);
}

TEST_F(MeshOnDevice, MissingTextureLoadsUntexturedAndMissingFileFails) {
  std::string path = std::filesystem::temp_directory_path().string() + "/mesh_missing_texture.x";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before Load opens it.
  std::ofstream(path) << "xof 0303txt 0032\n"
                         "Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;\n"
                         " MeshMaterialList { 1; 1; 0;\n"
                         "  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;\n"
                         "   TextureFilename { \"no_such_texture.bmp\"; } } } }\n";
  ASSERT_EQ(mesh.Load(device, path.c_str()), S_OK);
  ASSERT_EQ(mesh.subsetCount, 1u);
  EXPECT_EQ(mesh.subsetTextures[0], nullptr);
  mesh.Unload();
  std::remove(path.c_str());

  CXMesh missing("CD3DFile_Mesh");
  // Failure codes have the top bit of the HRESULT set and are therefore negative; the exact code
  // is left open.
  EXPECT_LT(missing.Load(device, "no_such_model.x"), 0);
  EXPECT_EQ(missing.sourceMesh, nullptr);
}

}  // namespace
