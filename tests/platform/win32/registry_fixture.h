// A registry over a fresh store folder per test: every key closed at the end, the folder removed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "win32.h"
#include "win32/testing.h"

class RegistryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/win32_registry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    win32::testing::SetRegistryFolder(dir_);
  }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveRegistryKeys(), 0);
    win32::testing::SetRegistryFolder("");
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // The text of one root's store file (e.g. "HKEY_CURRENT_USER"), and a hand-written one.
  std::string StoreFile(const char* root) {
    std::ifstream in(dir_ + "/" + root + ".txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteStoreFile(const std::string& text, const char* root) {
    std::ofstream(dir_ + "/" + root + ".txt", std::ios::binary) << text;
  }
  std::string dir_;
};
