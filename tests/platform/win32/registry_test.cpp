// The registry over its text store: round trips, missing keys and values, buffer sizes,
// access rights, hand-written and damaged stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "win32.h"
#include "win32/testing.h"
#include "registry_fixture.h"

namespace {

// Exercises the registry calls against a store kept as one text file per root, checking both what
// the calls return and what the file then holds. The helpers tie the inherited fixture's file
// access to the local-machine root, so a test can plant a store by hand, run calls over it and
// look at the rewritten text. Data goes either way: set through the API and searched for in the
// file, or written to the file and queried through the API. Tests must close each key they open,
// because the fixture's teardown expects no live keys before it removes the folder.
class RegistryTest : public RegistryFolderTest {
 protected:
  // Gives an empty string when the root has no file yet, since the stream then fails to open and
  // nothing is copied.
  std::string Store(const char* root = "HKEY_LOCAL_MACHINE") { return StoreFile(root); }
  void WriteStore(const std::string& text, const char* root = "HKEY_LOCAL_MACHINE") { WriteStoreFile(text, root); }
  // The way the media search reads the SDK folder.
  LSTATUS ReadSdkPath(char* out, DWORD size) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, KEY_READ, &key);
    // Returning here leaks nothing: a failed open hands back no key to close.
    if (status != ERROR_SUCCESS) return status;
    DWORD bytes = size;
    // The size argument works both ways, capacity in and stored size out, so a local copy is
    // passed. The status is held until the key is closed, so a failed query does not leave a live
    // key behind.
    status = RegQueryValueExA(key, "DX9SDK Samples Path", nullptr, nullptr, reinterpret_cast<BYTE*>(out), &bytes);
    RegCloseKey(key);
    return status;
  }
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheStore) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // Each test starts with an empty folder, so the key cannot exist already.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Holds a backslash and quotes, the characters that must be escaped inside a quoted text in the
  // store.
  const char path[] = "E:\\Tools \"quoted\"";
  DWORD number = 0x2a;
  const BYTE blob[] = {0, 1, 0xff};
  // For text the size counts the terminating null: 17 characters make 18 bytes here.
  EXPECT_EQ(RegSetValueExA(key, "DX9SDK Samples Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  // A line break inside a text is awkward for a store made of lines. How it is written is left
  // open; the query below checks that the same four bytes come back.
  EXPECT_EQ(RegSetValueExA(key, "Lines", 0, REG_SZ, reinterpret_cast<const BYTE*>("a\nb"), 4), ERROR_SUCCESS);
  // A null name means the key's default value, stored under "@" and found again below under the
  // empty name.
  EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8), ERROR_SUCCESS);
  RegCloseKey(key);

  // The store reads like a .reg export.
  std::string store = Store();
  EXPECT_NE(store.find("[Software\\Microsoft\\DirectX SDK]\n"), std::string::npos) << store;
  EXPECT_NE(store.find("\"DX9SDK Samples Path\"=\"E:\\\\Tools \\\"quoted\\\"\"\n"), std::string::npos) << store;
  // A dword is written as eight hex digits, so 0x2a becomes 0000002a.
  EXPECT_NE(store.find("\"Count\"=dword:0000002a\n"), std::string::npos) << store;
  EXPECT_NE(store.find("\"Blob\"=hex:00,01,ff\n"), std::string::npos) << store;
  EXPECT_NE(store.find("@=\"default\"\n"), std::string::npos) << store;

  char buffer[MAX_PATH] = {};
  ASSERT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, path);

  // The key was created in mixed case; opening it in lower case shows that paths ignore case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\directx sdk", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The expected data carry explicit lengths because they contain zero bytes, which would
  // otherwise cut the strings short. The number 0x2a is expected low byte first: 2a 00 00 00.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"count", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"Blob", REG_BINARY, std::string("\0\1\xff", 3)},
      {"Lines", REG_SZ, std::string("a\nb\0", 4)},
      {"", REG_SZ, std::string("default\0", 8)},
  };
  for (const Case& c : cases) {
    // Reset on each turn, because the query replaces the capacity with the size of the value it
    // found.
    DWORD type = 0, size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS)
        << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(buffer, size), c.data) << c.name;
  }
  // Size queries and short buffers.
  DWORD size = 0;
  // With no data buffer the call succeeds and just reports the size needed.
  EXPECT_EQ(RegQueryValueExA(key, "DX9SDK Samples Path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof path);
  // Four bytes cannot hold the 18 of the path, so the call must fail and still report 18, letting
  // a caller allocate and retry.
  size = 4;
  std::strcpy(buffer, "xyz");
  EXPECT_EQ(RegQueryValueExA(key, "DX9SDK Samples Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof path);
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_FILE_NOT_FOUND);
  // Opened for reading only: no writes.
  EXPECT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, MissingKeysAndBadHandles) {
  char buffer[16];
  EXPECT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_FILE_NOT_FOUND);  // no store at all
  // Starts out non-null so that the null check below proves a failed open clears the handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // One call creates the whole chain A, A\B and A\B\C.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);  // closed twice
  // Parents exist through their children; the other root stays empty.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
  HKEY child = nullptr;
  // The path is taken relative to the open key, again in another case.
  EXPECT_EQ(RegOpenKeyExA(key, "b\\c", 0, KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // Deletion has to go from the bottom up: A\B is refused while C exists, and C itself can go.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A\B outlives its last child, although it was never created by a call of its own.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, HandWrittenStoreIsRead) {
  // The header and the ";" line must be skipped, and the CR LF line ends accepted. The number in
  // hex(2) is the value type, REG_EXPAND_SZ, and the trailing backslash joins the next line: 41,42
  // and 43,00 give "ABC" with its null.
  WriteStore(
      "REGEDIT4\r\n"
      "; written by hand\r\n"
      "[Software\\Microsoft\\DirectX SDK]\r\n"
      "\"DX9SDK Samples Path\"=\"C:\\DXSDK\"\r\n"  // single backslashes read as written
      "\"Raw\"=hex(2):41,42,\\\r\n"
      "  43,00\r\n");
  char buffer[MAX_PATH];
  ASSERT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "C:\\DXSDK");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExA(key, "Raw", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The comparison relies on the stored 00 byte, as the buffer is not cleared beforehand.
  EXPECT_STREQ(buffer, "ABC");
  RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedStoreReadsAsNotFoundAndKeepsItsLines) {
  // Begins with a zero byte, so it must be handled by length; sizeof less one leaves out the
  // literal's own terminator.
  static const char binary[] = "\0\xff\xfe junk ]]] [\n[\\bad]\n\"n\"=dword:zz\n";
  std::string garbage = std::string("[Software\\Microsoft\\DirectX SDK]\n\"DX9SDK Samples Path\"=\"unterminated\n") +
                        std::string(binary, sizeof binary - 1);
  WriteStore(garbage);
  char buffer[MAX_PATH];
  // Just the value is lost: the key line above it is sound, and the open below succeeds.
  EXPECT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_FILE_NOT_FOUND);
  // Setting a value keeps every line that could not be read.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "DX9SDK Samples Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("/opt"), 5),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::string store = Store();
  // The broken line stays beside the new value of the same name, and the read further down must
  // pick the new one.
  EXPECT_NE(store.find("\"DX9SDK Samples Path\"=\"unterminated\n"), std::string::npos);
  // The first 15 bytes are the whole first junk line, from the zero byte through its line break.
  EXPECT_NE(store.find(std::string(binary, 15)), std::string::npos);
  EXPECT_NE(store.find("\"n\"=dword:zz\n"), std::string::npos);
  ASSERT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "/opt");

  // A store that is not a file of ours is neither read nor overwritten.
  ASSERT_EQ(std::system(("rm -f '" + dir_ + "/HKEY_LOCAL_MACHINE.txt' && mkdir '" + dir_ + "/HKEY_LOCAL_MACHINE.txt'").c_str()), 0);
  EXPECT_EQ(ReadSdkPath(buffer, sizeof buffer), ERROR_FILE_NOT_FOUND);
  // Creating a key needs a store that can be written, so it must report failure here; the exact
  // code is left open.
  EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, MalformedNamesAreRefused) {
  HKEY key;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Leading", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Bad\nName", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // A trailing backslash is accepted, unlike a leading one.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Good\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "bad\nname", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_INVALID_PARAMETER);
  // A null pointer with a size of 4 is refused, and the delete after it shows that nothing was
  // stored. A null pointer with size 0 is a valid empty value, which can then be deleted under
  // "V".
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

namespace {

// Stores of random bytes drawn mostly from the format's own characters: reading them never
// crashes, and a value set in them reads back.
TEST_F(RegistryTest, RandomStoresAreHandledSafely) {
  // The fixed seed gives the same stores on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  const std::string alphabet = "[]\\\"@=:,;#hexdword()0123456789abcdefSoftware\n\r\t \x01\xff";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    // Replaces the previous round's file, including the "Fuzz" key saved in it.
    WriteStore(text, "HKEY_CURRENT_USER");
    HKEY key = nullptr;
    // Random text may or may not yield this key, so neither outcome is a failure, and the query's
    // status is ignored too.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      BYTE data[64];
      DWORD size = sizeof data;
      RegQueryValueExA(key, "", nullptr, nullptr, data, &size);
      RegCloseKey(key);
    }
    // Must work whatever the text holds: damaged lines may not block new keys.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The round number is the value, so data left from an earlier round would not match.
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // Reading the rewritten store gives the value back.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Fuzz", 0, KEY_READ, &key), ERROR_SUCCESS) << text;
    // No round is -1, so a query that left this untouched would fail the comparison.
    int back = -1;
    DWORD size = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size), ERROR_SUCCESS)
        << text;
    EXPECT_EQ(back, round);
    RegCloseKey(key);
  }
}

}  // namespace
