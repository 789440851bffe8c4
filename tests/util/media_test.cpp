// The media search's three places and its failure rows, over a temporary folder and registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "media.h"
#include "win32/testing.h"

namespace {

namespace fs = std::filesystem;

// The literal is too large for a signed 32-bit HRESULT, hence the cast. Its top bit is set, so the
// value counts as a failure.
const HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// Gives each test its own temporary root, with the work folder below it as the current directory
// and a registry folder beside it. Files and SDK keys from one test therefore cannot satisfy a
// search in the next.
class MediaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/media_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root + "/work");
    win32::testing::SetRegistryFolder(root + "/registry");
    char saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    // Saved before the directory changes, as TearDown needs it to get back.
    savedDirectory = saved;
    ASSERT_TRUE(SetCurrentDirectoryA((root + "/work").c_str()));
    // Read back from the system because /tmp may be a link; the full paths the tests expect are
    // built on the resolved name.
    work = fs::current_path().string();
  }
  void TearDown() override {
    // The process leaves the work folder before the tree that holds it is removed.
    SetCurrentDirectoryA(savedDirectory.c_str());
    win32::testing::SetRegistryFolder("");
    // Every test thus also checks that its searches closed the files and registry keys they
    // opened, on failure as well as on success.
    EXPECT_EQ(win32::testing::LiveFileHandles(), 0);
    EXPECT_EQ(win32::testing::LiveRegistryKeys(), 0);
    fs::remove_all(root);
  }

  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  // Records the SDK's samples path as the installed SDK would.
  static void SetSdkPath(const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "DX9SDK Samples Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string root, work, savedDirectory;
  char path[MAX_PATH] = {};
};

TEST_F(MediaSearch, FirstPlaceGivesTheFullPath) {
  Touch(work + "/chess.x");
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "chess.x"), S_OK);
  EXPECT_EQ(std::string(path), work + "/chess.x");
}

TEST_F(MediaSearch, SecondPlaceGivesTheBareNamePart) {
  // No models folder exists here, so the name as given fails and the search goes on to its last
  // part in the current directory.
  Touch(work + "/car.x");
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "models\\car.x"), S_OK);
  EXPECT_STREQ(path, "car.x");
}

TEST_F(MediaSearch, ThirdPlaceIsTheSdkMediaFolder) {
  std::string sdk = root + "/sdk";
  Touch(sdk + "/Media/wood.bmp");
  SetSdkPath(sdk);
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "textures\\wood.bmp"), S_OK);
  // The folder and file name are joined with backslashes, while the value from the registry keeps
  // its own slashes.
  EXPECT_EQ(std::string(path), sdk + "\\Media\\wood.bmp");
}

TEST_F(MediaSearch, FileOpenElsewhereWithoutReadSharingIsPassedOver) {
  std::string sdk = root + "/sdk";
  Touch(work + "/car.x");
  Touch(sdk + "/Media/car.x");
  SetSdkPath(sdk);
  // A share mode of 0 refuses further opens while this handle lives. The local car.x exists but
  // cannot be opened, so the copy in the SDK folder is the one found.
  HANDLE exclusive = CreateFileA("car.x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "car.x"), S_OK);
  EXPECT_EQ(std::string(path), sdk + "\\Media\\car.x");
  CloseHandle(exclusive);
}

TEST_F(MediaSearch, FolderDoesNotCountAsFound) {
  fs::create_directories(work + "/car.x");
  SetSdkPath(root + "/sdk");
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "car.x"), kNotFound);
  EXPECT_STREQ(path, "car.x");
}

// With an SDK folder known, the failure is "not found" and the buffer holds the name as it was
// asked for. The next test shows the other outcome, where no folder is known.
TEST_F(MediaSearch, NowhereWithSdkKeyIsNotFoundAndGivesTheNameBack) {
  SetSdkPath(root + "/sdk");
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "models\\missing.x"), kNotFound);
  EXPECT_STREQ(path, "models\\missing.x");
}

TEST_F(MediaSearch, NowhereWithoutSdkKeyFailsWithEmptyPath) {
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, "missing.x"), E_FAIL);
  EXPECT_STREQ(path, "");
}

TEST_F(MediaSearch, BadArgumentsAndShortBuffers) {
  Touch(work + "/chess.x");
  // The marker shows that rejected arguments leave the buffer alone.
  std::strcpy(path, "untouched");
  EXPECT_EQ(FindMediaFile(nullptr, MAX_PATH, "chess.x"), E_INVALIDARG);
  EXPECT_EQ(FindMediaFile(path, MAX_PATH, nullptr), E_INVALIDARG);
  EXPECT_EQ(FindMediaFile(path, 0, "chess.x"), E_INVALIDARG);
  EXPECT_STREQ(path, "untouched");
  // The full path never fits in one character.
  EXPECT_EQ(FindMediaFile(path, 1, "chess.x"), E_FAIL);
  // The full path is the folder plus 8 characters, and the terminator makes it 9. For a folder of
  // 27 characters, 34 bytes are too few and 36 are just enough.
  EXPECT_EQ(FindMediaFile(path, static_cast<int>(work.size()) + 7, "chess.x"), E_FAIL);
  EXPECT_EQ(FindMediaFile(path, static_cast<int>(work.size()) + 9, "chess.x"), S_OK);
}

TEST_F(MediaSearch, SdkFolderRows) {
  char folder[MAX_PATH];
  EXPECT_EQ(GetSdkMediaFolder(folder, MAX_PATH), E_FAIL);  // no key
  EXPECT_STREQ(folder, "");
  EXPECT_EQ(GetSdkMediaFolder(nullptr, MAX_PATH), E_INVALIDARG);

  SetSdkPath("E:\\Tools\\");  // a trailing separator is doubled, not removed
  EXPECT_EQ(GetSdkMediaFolder(folder, MAX_PATH), S_OK);
  EXPECT_STREQ(folder, "E:\\Tools\\\\Media\\");

  // "E:\Tools" and its terminator fit in 9 but the suffix does not: the bare value stays.
  SetSdkPath("E:\\Tools");
  char nine[9];
  EXPECT_EQ(GetSdkMediaFolder(nine, sizeof nine), E_INVALIDARG);
  EXPECT_STREQ(nine, "E:\\Tools");
  // A value longer than the buffer cannot be read.
  char four[4];
  // Even after this failure the last byte of the buffer must be a terminator.
  EXPECT_EQ(GetSdkMediaFolder(four, sizeof four), E_FAIL);
  EXPECT_EQ(four[3], '\0');
}

TEST_F(MediaSearch, SdkFolderAndNameTooLongKeepsTheFolder) {
  std::string sdk = root + "/sdk";  // one character shorter than the work folder
  SetSdkPath(sdk);
  std::string name(10, 'n');
  // The full path (work + "/" + name) fits, the media folder fits, both together do not.
  int size = static_cast<int>(work.size() + 1 + name.size() + 2);
  char buffer[MAX_PATH];
  EXPECT_EQ(FindMediaFile(buffer, size, name.c_str()), E_INVALIDARG);
  EXPECT_EQ(std::string(buffer), sdk + "\\Media\\");
}

}  // namespace
