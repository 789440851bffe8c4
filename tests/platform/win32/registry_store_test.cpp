// The registry store under inputs found by fuzzing: lines kept as read keep their bytes
// through a save, and large stores read in linear time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "win32.h"
#include "win32/testing.h"
#include "registry_fixture.h"

namespace {

class RegistryStoreTest : public RegistryFolderTest {
 protected:
  std::string Store() { return StoreFile("HKEY_CURRENT_USER"); }
  void WriteStore(const std::string& text) { WriteStoreFile(text, "HKEY_CURRENT_USER"); }
  LSTATUS SetDword(const char* path, const char* name, DWORD v) {
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) return s;
    s = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return s;
  }
};

TEST_F(RegistryStoreTest, UnreadableLinesKeepTheirCarriageReturnsThroughSaves) {
  // An unclosed text with a stray CR before the CR LF: kept as is, save after save.
  const std::string broken = "\"x\"=\"w\r\r\n";
  WriteStore("[A]\r\n" + broken + "\"y\"=dword:00000001\r\n");
  ASSERT_EQ(SetDword("A", "z", 2), ERROR_SUCCESS);
  std::string once = Store();
  EXPECT_NE(once.find("\n" + broken), std::string::npos) << once;
  ASSERT_EQ(SetDword("A", "z", 3), ERROR_SUCCESS);
  std::string twice = Store();
  EXPECT_NE(twice.find("\n" + broken), std::string::npos) << twice;
  EXPECT_NE(twice.find("\"y\"=dword:00000001\n"), std::string::npos);
}

TEST_F(RegistryStoreTest, ABrokenContinuedValueKeepsAllItsLines) {
  WriteStore("[A]\n\"bad\"=hex:zz,\\\n\"=hex\\\n  01\n\"ok\"=dword:00000007\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(key, "ok", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  RegCloseKey(key);
  ASSERT_EQ(SetDword("A", "z", 1), ERROR_SUCCESS);
  EXPECT_NE(Store().find("\"bad\"=hex:zz,\\\n\"=hex\\\n  01\n"), std::string::npos) << Store();
}

TEST_F(RegistryStoreTest, AContinuedHexListNeverSwallowsTheNextKeyOrValue) {
  // The last hex line ends in "\" by mistake: the key and the value below it stay what they are.
  WriteStore("[A]\n\"x\"=hex:01,\\\n[B]\n\"y\"=dword:00000002\n[C]\n\"z\"=hex:03,\\\n  04\n\"w\"=hex:05,\\\n\"v\"=dword:00000006\n");
  auto dword = [](const char* path, const char* name, DWORD* v) {
    HKEY key = nullptr;
    LSTATUS s = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
    if (s != ERROR_SUCCESS) return s;
    DWORD size = sizeof *v;
    s = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size);
    RegCloseKey(key);
    return s;
  };
  DWORD v = 0;
  EXPECT_EQ(dword("B", "y", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(dword("A", "y", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(dword("C", "v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 6u);
  // A real continuation still joins.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "C", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE bytes[4] = {};
  DWORD size = sizeof bytes;
  EXPECT_EQ(RegQueryValueExA(key, "z", nullptr, nullptr, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[1], 4);
  RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ABrokenHexLineKeepsItsMeaningWhenASaveMergesWhatFollowsIt) {
  // The second default value is merged into the first, so after a save the broken line would be
  // followed by "a", which it would take as the rest of its hex list.
  WriteStore("[K]\n@=\"\"\n@=hex:\\\n@=\"\"\na\n");
  ASSERT_EQ(SetDword("K", "n", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword("K", "n", 2), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[8] = "x";
  DWORD type = 0, size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(text), "");
  RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ABrokenHexListOfSeveralLinesKeepsItsMeaningWhenASaveMergesWhatFollowsIt) {
  // "m" does not read, and the value below it stops its list. Once that value is merged into the
  // first default value, the empty line follows: read as the end of the list, it would make "m"
  // a value after the save.
  const struct {
    const char* store;
    const char* kept;  // the start of m's lines after two saves
  } cases[] = {
      // The last line ends in "\" after a blank.
      {"[K]\n@=\"\"\n\"m\"=hex(7):61,00,\\\n  00,00 \\\n@=\"\"\n\n", "\"m\"=hex(7):61,00,\\\n  00,00 \\"},
      // The last line is blank, after a line that ends in two.
      {"[K]\n@=\"\"\n\"m\"=hex:0 \\\\\n\t\t\n@=\"\"\n\n", "\"m\"=hex:0 \\\\"},
  };
  for (const auto& c : cases) {
    WriteStore(c.store);
    for (DWORD n : {1u, 2u}) {
      ASSERT_EQ(SetDword("K", "n", n), ERROR_SUCCESS);
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
      BYTE bytes[8] = {};
      DWORD size = sizeof bytes;
      EXPECT_EQ(RegQueryValueExA(key, "m", nullptr, nullptr, bytes, &size), ERROR_FILE_NOT_FOUND) << Store();
      RegCloseKey(key);
    }
    EXPECT_NE(Store().find(c.kept), std::string::npos) << Store();
  }
}

TEST_F(RegistryStoreTest, ManyKeysAndLongBrokenContinuationsReadQuickly) {
  // Quadratic reading (a search per key, a re-join per continuation line) would take
  // minutes here; linear reading takes well under a second.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "[K" + std::to_string(i) + "]\n";
  text += "[Last]\n";
  for (int i = 0; i < 100000; ++i) text += "\"=hex\\\n";
  text += "\n";
  text += "[k99999]\n\"v\"=dword:00000005\n[Many]\n";
  for (int i = 0; i < 100000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  text += "\"V99999\"=dword:00000003\n";
  WriteStore(text);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K99999", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Many", 0, KEY_READ, &key), ERROR_SUCCESS);
  size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(key, "v99999", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);  // the later line wins
  RegCloseKey(key);
}

}  // namespace
