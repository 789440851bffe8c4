// Files: opening rules (folders, sharing, dispositions), reading, sizes and full path names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "win32.h"
#include "win32/testing.h"

namespace {

// Gives each test a fresh temporary folder as the current directory, holding an empty folder "sub"
// and the 11-byte "data.bin", so tests can use relative names. Each test must close its handles,
// because TearDown expects none to be live.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/win32_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    mkdir("sub", 0755);
    std::ofstream("data.bin") << "hello world";
  }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveFileHandles(), 0);
    // Returns to the original directory before the temporary one is removed, so the process is not
    // left in a deleted folder.
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_, oldCwd_;
};

TEST_F(FileTest, OpensReadsAndSizesAFile) {
  HANDLE h =
      CreateFileA("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Preset to a non-zero value so that the 0 checked below must have been written by GetFileSize.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  char buffer[32] = {};
  DWORD read = 0;
  // Five bytes plus the zero-filled rest of the buffer make a terminated string for the
  // comparison.
  ASSERT_TRUE(ReadFile(h, buffer, 5, &read, nullptr));
  EXPECT_EQ(read, 5u);
  EXPECT_STREQ(buffer, "hello");
  // Asks for 32 bytes with 11 - 5 = 6 left: a short read succeeds and reports the smaller count.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 6u);
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));  // at the end: TRUE, nothing read
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // a stale handle is refused, not dereferenced
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The closed handle is refused by the other calls as well, each with its own failure value.
  EXPECT_FALSE(ReadFile(h, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
}

TEST_F(FileTest, RefusesWhatDoesNotOpenAsAFile) {
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {
      {"sub", ERROR_ACCESS_DENIED},  // a folder
      {"missing.x", ERROR_FILE_NOT_FOUND},
      {"nofolder\\missing.x", ERROR_PATH_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  // A missing file and a missing folder on the way to it are told apart by their error codes, and
  // an empty name counts as a bad path.
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    HANDLE h = CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, BackslashPathsAndDrivePrefixes) {
  std::ofstream("sub/inner.txt") << "x";
  HANDLE h = CreateFileA("sub\\inner.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Builds a full Windows-style path: a folder /tmp/win32_file_ab12cd becomes
  // C:\tmp\win32_file_ab12cd\sub\inner.txt, which must open the same file as the relative name.
  std::string drive = "C:" + dir_ + "\\sub\\inner.txt";
  for (char& c : drive)
    if (c == '/') c = '\\';
  h = CreateFileA(drive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << drive;
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("sub"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("sub\\inner.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("sub\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, SharingIsKeptBetweenHandles) {
  // Open without read sharing: a reader is turned away until it is closed.
  HANDLE exclusive = CreateFileA("data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // The reader itself allows sharing, but the share mode of 0 on the handle already open decides.
  HANDLE reader = CreateFileA("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(exclusive);

  // Both handles ask to read and both allow reading, so they can be open together.
  HANDLE first = CreateFileA("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE second = CreateFileA("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  // A writer that would truncate is refused before it touches the file.
  HANDLE writer = CreateFileA("data.bin", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would have cut the file to zero bytes; the unchanged 11 shows that the sharing
  // check came before the truncation.
  EXPECT_EQ(GetFileSize(first, nullptr), 11u);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(FileTest, NamedPipeWithoutWriterDoesNotHang) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  // A plain blocking POSIX open of a FIFO for reading waits for a writer, so the open has to
  // return at once as well as the read.
  HANDLE h = CreateFileA("pipe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char c;
  // Starts at 1 so that the 0 below must come from ReadFile. Its return value is not checked; only
  // the count matters here.
  DWORD read = 1;
  ReadFile(h, &c, 1, &read, nullptr);  // no writer: nothing to read, at once
  EXPECT_EQ(read, 0u);
  CloseHandle(h);
}

TEST_F(FileTest, FileTypeTellsFilesFromDevicesAndPipes) {
  std::ofstream("plain.txt") << "x";
  ASSERT_EQ(mkfifo("typed_pipe", 0600), 0);
  const struct {
    const char* name;
    DWORD type;
  } cases[] = {{"plain.txt", FILE_TYPE_DISK}, {"/dev/null", FILE_TYPE_CHAR}, {"typed_pipe", FILE_TYPE_PIPE}};
  for (const auto& c : cases) {
    HANDLE h = CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetFileType(h), c.type) << c.name;
    // FILE_TYPE_UNKNOWN alone does not say whether the call failed, so the last error is part of
    // the result: NO_ERROR for a valid handle, ERROR_INVALID_HANDLE for the made-up one below.
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR)) << c.name;
    CloseHandle(h);
  }
  EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(uintptr_t(0x12345))), DWORD(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, CreatesWritesAndDeletes) {
  HANDLE h = CreateFileA("new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  char c;
  DWORD read;
  EXPECT_FALSE(ReadFile(h, &c, 1, &read, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  // CREATE_NEW never opens an existing file, so the second attempt fails even though the first
  // handle is closed.
  EXPECT_EQ(CreateFileA("new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  h = CreateFileA("new.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // One byte back from the end of "abc" is position 3 - 1 = 2, so the next read returns 'c'.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 2u);
  EXPECT_TRUE(ReadFile(h, &c, 1, &read, nullptr));
  EXPECT_EQ(c, 'c');
  // A position before the start of the file is refused.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_FALSE(DeleteFileA("new.txt"));  // open without delete sharing
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA("new.txt"));
  EXPECT_EQ(GetFileAttributesA("new.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, FullPathNames) {
  struct Case {
    const char* input;
    std::string expected;  // relative to the test folder when it does not start with "/"
    const char* namePart;  // null: no name part
  } cases[] = {
      {"chess.x", "chess.x", "chess.x"},
      {"models\\car.x", "models/car.x", "car.x"},
      {".\\a\\..\\b\\.\\c.txt", "b/c.txt", "c.txt"},
      {"sub/", "sub/", nullptr},
      {"/usr//lib/../bin", "/usr/bin", "bin"},
      {"C:\\Tools\\Media\\car.x", "/Tools/Media/car.x", "car.x"},
      {"\\..\\..", "/", nullptr},
  };
  // Backslashes become slashes, a drive prefix is dropped, and dots are resolved: in
  // .\a\..\b\.\c.txt the ".." removes a and each "." vanishes, leaving b/c.txt. A ".." at the root
  // stays at the root, and a path ending in a separator has no name part.
  for (const Case& c : cases) {
    std::string expected = c.expected[0] == '/' ? c.expected : dir_ + "/" + c.expected;
    char buffer[MAX_PATH];
    // A non-null marker, so the null expected for paths without a name part must have been stored
    // by the call.
    LPSTR name = reinterpret_cast<LPSTR>(1);
    DWORD length = GetFullPathNameA(c.input, MAX_PATH, buffer, &name);
    EXPECT_EQ(length, expected.size()) << c.input;
    EXPECT_EQ(std::string(buffer), expected) << c.input;
    if (c.namePart) {
      ASSERT_NE(name, nullptr) << c.input;
      EXPECT_STREQ(name, c.namePart) << c.input;
      // The name part points into the caller's buffer; it is not a separate string.
      EXPECT_GE(name, buffer);
      EXPECT_LT(name, buffer + MAX_PATH);
    } else {
      EXPECT_EQ(name, nullptr) << c.input;
    }
  }
}

TEST_F(FileTest, FullPathLengthRules) {
  std::string full = dir_ + "/chess.x";
  // For a folder /tmp/win32_file_ab12cd, 22 characters, the full name has 22 + 8 = 30, so 31 bytes
  // fit it. A size of 30 returns 31, and a size of 31 returns 30.
  DWORD fits = static_cast<DWORD>(full.size()) + 1;
  char buffer[MAX_PATH];
  std::strcpy(buffer, "untouched");
  // Too small by one: the size needed, terminator included; the buffer is left alone.
  EXPECT_EQ(GetFullPathNameA("chess.x", fits - 1, buffer, nullptr), fits);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(GetFullPathNameA("chess.x", 1, buffer, nullptr), fits);
  // A size of 0 with no buffer is a plain query for the space needed.
  EXPECT_EQ(GetFullPathNameA("chess.x", 0, nullptr, nullptr), fits);
  // Exactly enough: the length without the terminator.
  EXPECT_EQ(GetFullPathNameA("chess.x", fits, buffer, nullptr), fits - 1);
  EXPECT_EQ(std::string(buffer), full);
  // An empty or null name yields 0, which is distinct from both kinds of length.
  EXPECT_EQ(GetFullPathNameA("", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetFullPathNameA(nullptr, MAX_PATH, buffer, nullptr), 0u);

  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), dir_.size());
  EXPECT_EQ(std::string(buffer), dir_);
  // The same rule as for full paths: too small a buffer returns the size with the terminator,
  // enough room the length without it.
  EXPECT_EQ(GetCurrentDirectoryA(2, buffer), dir_.size() + 1);
  EXPECT_TRUE(SetCurrentDirectoryA("sub"));
  // "/sub" adds four characters. TearDown goes back by absolute path, so this change of directory
  // does not outlive the test.
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), dir_.size() + 4);
  EXPECT_FALSE(SetCurrentDirectoryA("nowhere"));
}

// Needs no temporary folder, so it does not use the fixture. The test program's path must contain
// "win32_file_tests" for this to pass.
TEST(ModuleFileName, NamesTheRunningProgram) {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strlen(buffer), length);
  EXPECT_NE(std::string(buffer).find("win32_file_tests"), std::string::npos);
  char small[4];
  // A path too long for the buffer is cut to three characters and a terminator; the return value
  // is then the buffer size, 4, and the last error marks the truncation.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], '\0');
}

}  // namespace
