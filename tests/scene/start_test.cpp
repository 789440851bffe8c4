// The whole program's start-up: the real scene on the real shell and runtime, as the entry point
// runs it, without its media.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing.h"  // the shell's
#include "d3d9/testing.h"
#include "main.h"
#include "win32/testing.h"

namespace {

class StartWithoutMedia : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // An empty folder: neither the models nor the effect are there.
    folder = std::filesystem::temp_directory_path() / ("shadowmap-nomedia-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    char saved[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, saved);
    savedDirectory = saved;
    ASSERT_TRUE(SetCurrentDirectoryA(folder.string().c_str()));
    app::testing::ResetProgramState();
    win32::testing::ClearMessageBoxRecords();
    win32::testing::AnswerMessageBoxesWith(IDOK);
  }
  void TearDown() override {
    win32::testing::ClearMessageBoxAnswerer();
    d3d9::testing::ResetTestingState();
    SetCurrentDirectoryA(savedDirectory.c_str());
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  std::string savedDirectory;
};

// The hardware device where one can be made, and the reference device alone: missing media are
// never a reason to fall back, and the user sees one box saying what is wrong.
TEST_P(StartWithoutMedia, ShowsOneMediaBoxAndDoesNotStart) {
  if (!GetParam()) d3d9::testing::SetHalCaps(nullptr);  // no hardware device at all
  {
    CShadowMapApp app;
    EXPECT_TRUE(FAILED(app.CreateShell(GetModuleHandleA(nullptr))));
  }
  auto boxes = win32::testing::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Could not load required media.", 0), 0u) << boxes[0].text;
  EXPECT_EQ(boxes[0].caption, "main");
}

// A hardware device that cannot be made: the warning about the reference rasteriser comes first,
// then the media box, and nothing else.
TEST_F(StartWithoutMedia, FailingHardwareDeviceWarnsThenShowsTheMediaBox) {
  D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
  d3d9::testing::SetHalCaps(&caps);
  d3d9::testing::FailDeviceCreation(D3DDEVTYPE_HAL, true);
  {
    CShadowMapApp app;
    EXPECT_TRUE(FAILED(app.CreateShell(GetModuleHandleA(nullptr))));
  }
  auto boxes = win32::testing::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].text.find("reference rasterizer"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[1].text.rfind("Could not load required media.", 0), 0u) << boxes[1].text;
}

INSTANTIATE_TEST_SUITE_P(Devices, StartWithoutMedia, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AnyDevice" : "ReferenceOnly"; });

}  // namespace
