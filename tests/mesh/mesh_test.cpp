// CXMesh: its states, the opaque and translucent passes, and drawing with materials left alone.
#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "mesh.h"

namespace {

using Lines = std::vector<std::string>;

// Checks the states of CXMesh and the order of its draw calls without a real device, using fakes
// that log. LoadedMesh fills the public fields by hand, MakeDeviceCopy clones the source, and
// DrawLines returns the calls that a single Draw made. The materials built here differ only in
// diffuse alpha, which decides the passes a subset joins and also identifies it in the log.
D3DMATERIAL9 MaterialWithAlpha(float a) {
  D3DMATERIAL9 m = {};
  m.Diffuse = {0.5f, 0.5f, 0.5f, a};
  return m;
}

// A mesh put into its Loaded state by hand: three subsets with Diffuse alpha 1.0, 0.5 and 1.5,
// textured except the middle one.
class LoadedMesh : public ::testing::Test {
 protected:
  // The mesh becomes the owner of everything created here. The source pointer is only borrowed and
  // dangles once Unload has run.
  void SetUp() override {
    source = new FakeMesh(log, "source", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    mesh.sourceMesh = source;
    mesh.subsetCount = 3;
    mesh.subsetMaterials = new D3DMATERIAL9[3]{MaterialWithAlpha(1.0f), MaterialWithAlpha(0.5f), MaterialWithAlpha(1.5f)};
    mesh.subsetTextures = new IDirect3DTexture9*[3]{new FakeTexture(log, "t0"), nullptr, new FakeTexture(log, "t2")};
  }
  // Some tests have already unloaded by now; a second Unload succeeds on an empty mesh.
  void TearDown() override {
    mesh.Unload();
    EXPECT_EQ(log.liveObjects, 0) << "a mesh or texture was not released";
  }
  // Clears the log first, so that only this one draw is returned. It expects S_OK and therefore
  // suits only a mesh that has its device copy.
  Lines DrawLines(bool opaque, bool translucent) {
    log.lines.clear();
    EXPECT_EQ(mesh.Draw(&device, opaque, translucent), S_OK);
    return log.lines;
  }

  // Declared first so that it is destroyed last: the fakes still update its live count in their
  // destructors.
  CallLog log;
  RecordingDevice device{log};
  FakeMesh* source = nullptr;
  CXMesh mesh{"CD3DFile_Mesh"};
};

TEST(XMesh, EmptyMeshRefusesToCopyOrDrawAndUnloadsQuietly) {
  CXMesh mesh("CD3DFile_Mesh");
  EXPECT_STREQ(mesh.meshName, "CD3DFile_Mesh");
  EXPECT_TRUE(mesh.applyMaterials);
  CallLog log;
  RecordingDevice device(log);
  EXPECT_EQ(mesh.MakeDeviceCopy(&device), E_FAIL);
  EXPECT_EQ(mesh.Draw(&device, true, true), E_FAIL);
  EXPECT_EQ(mesh.Unload(), S_OK);
  EXPECT_EQ(mesh.Unload(), S_OK);
  EXPECT_EQ(mesh.DropDeviceCopy(), S_OK);
  EXPECT_TRUE(log.lines.empty());
}

TEST(XMesh, LongNameIsCutTo511Characters) {
  std::string name(600, 'n');
  CXMesh mesh(name.c_str());
  // Building a string from meshName reads up to the terminator, so this also proves that the cut
  // name is terminated.
  EXPECT_EQ(std::string(mesh.meshName), name.substr(0, 511));
}

TEST_F(LoadedMesh, DeviceCopyIsACloneInTheDefaultPoolWithTheSourceFormat) {
  EXPECT_EQ(mesh.Draw(&device, true, true), E_FAIL);  // Loaded, not Ready
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  EXPECT_NE(mesh.deviceCopy, nullptr);
  // The fake starts this field at 0xFFFFFFFF, so 0 proves that the clone was requested, and with
  // no pool flag.
  EXPECT_EQ(source->clonedOptions, 0u);
  EXPECT_EQ(source->clonedFvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(source->clonedFor, &device);

  // Dropped, it no longer draws; copied again, it draws without reloading.
  EXPECT_EQ(mesh.DropDeviceCopy(), S_OK);
  EXPECT_EQ(mesh.deviceCopy, nullptr);
  EXPECT_EQ(mesh.Draw(&device, true, false), E_FAIL);
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  // Two subsets are opaque (alpha 1.0 and 1.5), each logging material, texture and draw: 2 * 3 =
  // 6.
  EXPECT_EQ(DrawLines(true, false).size(), 6u);
}

TEST_F(LoadedMesh, FailedCloneIsEFailAndLeavesNoCopy) {
  source->failClone = true;
  // The fake fails with E_OUTOFMEMORY, but the caller sees the general E_FAIL.
  EXPECT_EQ(mesh.MakeDeviceCopy(&device), E_FAIL);
  EXPECT_EQ(mesh.deviceCopy, nullptr);
}

TEST_F(LoadedMesh, OpaqueAndTranslucentPassesByDiffuseAlpha) {
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  // Subset 2, with alpha 1.5, is expected in both lists, so the passes are not complements and
  // asking for both draws it twice. Subset 1 sets a null texture explicitly; otherwise it would be
  // drawn with the texture left by the subset before it.
  const Lines opaque = {"SetMaterial 1.00", "SetTexture 0 t0", "source copy draw 0",
                        "SetMaterial 1.50", "SetTexture 0 t2", "source copy draw 2"};
  const Lines translucent = {"SetMaterial 0.50", "SetTexture 0 null", "source copy draw 1",
                             "SetMaterial 1.50", "SetTexture 0 t2", "source copy draw 2"};
  Lines both = opaque;
  both.insert(both.end(), translucent.begin(), translucent.end());
  EXPECT_EQ(DrawLines(true, false), opaque);
  EXPECT_EQ(DrawLines(false, true), translucent);
  EXPECT_EQ(DrawLines(true, true), both);
  EXPECT_EQ(DrawLines(false, false), Lines{});
}

TEST_F(LoadedMesh, WithoutMaterialsEverySubsetDrawsOnceUntouched) {
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  // From here alpha no longer sorts the subsets: the half-transparent one is drawn in the opaque
  // pass too.
  mesh.SetApplyMaterials(false);
  const Lines all = {"source copy draw 0", "source copy draw 1", "source copy draw 2"};
  EXPECT_EQ(DrawLines(true, true), all);
  EXPECT_EQ(DrawLines(false, true), Lines{});  // the translucent pass needs materials applied
}

TEST_F(LoadedMesh, UnloadReleasesEverythingAndReturnsToEmpty) {
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  EXPECT_EQ(mesh.Unload(), S_OK);
  // Four objects were alive before: the source, its copy and two textures.
  EXPECT_EQ(log.liveObjects, 0);
  EXPECT_EQ(mesh.sourceMesh, nullptr);
  EXPECT_EQ(mesh.deviceCopy, nullptr);
  EXPECT_EQ(mesh.subsetMaterials, nullptr);
  EXPECT_EQ(mesh.subsetTextures, nullptr);
  EXPECT_EQ(mesh.subsetCount, 0u);
  EXPECT_EQ(mesh.MakeDeviceCopy(&device), E_FAIL);
}

TEST_F(LoadedMesh, NoSubsetsDrawsNothingYetSucceeds) {
  mesh.Unload();
  mesh.sourceMesh = new FakeMesh(log, "bare");
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  EXPECT_EQ(DrawLines(true, true), Lines{});
}

// A failed load may leave a subset count without arrays: drawing must not read them.
TEST_F(LoadedMesh, SubsetCountWithoutArraysDrawsPlainly) {
  ASSERT_EQ(mesh.MakeDeviceCopy(&device), S_OK);
  for (DWORD i = 0; i < 3; ++i) mesh.subsetTextures[i] ? mesh.subsetTextures[i]->Release() : 0u;
  delete[] mesh.subsetTextures;
  delete[] mesh.subsetMaterials;
  mesh.subsetTextures = nullptr;
  mesh.subsetMaterials = nullptr;
  // The count is still 3 and materials are still applied, yet no SetMaterial or SetTexture may
  // appear.
  EXPECT_EQ(DrawLines(true, true), (Lines{"source copy draw 0", "source copy draw 1", "source copy draw 2"}));
}

}  // namespace
