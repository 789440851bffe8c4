/*
 * Tests a bounded text copy that cuts long input, zero-fills the rest of the buffer and leaves it
 * untouched when an argument is invalid.
 */
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace {

TEST(CopyText, LongTextIsCutToTheBuffer) {
  std::string source(300, 'a');
  char path[MAX_PATH];
  EXPECT_EQ(CopyText(path, source.c_str(), MAX_PATH), S_OK);
  // MAX_PATH is 260, which leaves 259 characters beside the terminator.
  EXPECT_EQ(std::string(path), std::string(259, 'a'));
}

TEST(CopyText, SizeOneLeavesAnEmptyString) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(CopyText(buffer, "abc", 1), S_OK);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

TEST(CopyText, EmptySourceFillsWithZeros) {
  char buffer[8];
  // Filled with a visible character first, so each zero found later was written by the copy.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CopyText(buffer, "", 8), S_OK);
  for (char c : buffer) EXPECT_EQ(c, '\0');
}

TEST(CopyText, InvalidArgumentsWriteNothing) {
  char buffer[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(CopyText(buffer, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(CopyText(nullptr, "abc", 4), E_INVALIDARG);
  EXPECT_EQ(CopyText(buffer, "abc", 0), E_INVALIDARG);
  EXPECT_EQ(CopyText(buffer, "abc", -5), E_INVALIDARG);
  EXPECT_EQ(std::string(buffer, 4), "keep");
}

}  // namespace
