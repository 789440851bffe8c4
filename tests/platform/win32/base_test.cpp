/*
 * Pins down the base layer of the platform API: type widths and error codes, wsprintf formatting,
 * the lstr functions, MulDiv rounding and the clocks. The tests are direct calls compared with
 * fixed results. The clock test alone changes shared state: it swaps in fake clocks and must
 * restore the real ones before it can measure a real delay.
 */
#include <gtest/gtest.h>

#include <string>

#include "win32.h"
#include "win32/testing.h"

namespace {

TEST(Win32Types, PlatformWidths) {
  static_assert(sizeof(DWORD) == 4 && sizeof(UINT) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4);
  static_assert(sizeof(HRESULT) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1);
  static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
  static_assert(sizeof(LRESULT) == sizeof(void*) && sizeof(HWND) == sizeof(void*));
  static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(LARGE_INTEGER) == 8);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  // A nonzero code gets the failure bit and facility 7, so 2 becomes 0x80070002. Zero has to pass
  // through unchanged, or success would turn into a failure.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(static_cast<DWORD>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(LOWORD(0x12345678), 0x5678);
  EXPECT_EQ(HIWORD(0x12345678), 0x1234);
}

struct FormatCase {
  const char* format;
  std::string expected;
};

TEST(Wsprintf, Conversions) {
  char buffer[1100];
  wsprintfA(buffer, "%d by %d", 1024, 768);
  EXPECT_STREQ(buffer, "1024 by 768");
  wsprintfA(buffer, "%d Hz", 60);
  EXPECT_STREQ(buffer, "60 Hz");
  wsprintfA(buffer, "%s|%5s|%-5s|%.2s", "Loading... Please wait", "ab", "ab", "abcdef");
  EXPECT_STREQ(buffer, "Loading... Please wait|   ab|ab   |ab");
  wsprintfA(buffer, "%u %x %X %08X %#x %c %%", 4000000000u, 255u, 255u, 0xBEEFu, 16u, 'Z');
  EXPECT_STREQ(buffer, "4000000000 ff FF 0000BEEF 0x10 Z %");
  LONG negative = -42;
  wsprintfA(buffer, "%ld %05d %i", negative, -7, 12);  // "l" is 32-bit, as on the platform
  EXPECT_STREQ(buffer, "-42 -0007 12");
  EXPECT_EQ(wsprintfA(buffer, "%f"), 2);  // no floating point: written as it stands
  EXPECT_STREQ(buffer, "%f");
}

TEST(Wsprintf, OutputStopsAt1024Characters) {
  std::string longText(2000, 'q');
  // Leaves room for the 1024 characters and the terminator, which the returned count leaves out.
  char buffer[1100];
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1024);
  EXPECT_EQ(std::strlen(buffer), 1024u);
}

TEST(LstrFunctions, CopiesAndComparisons) {
  char buffer[8];
  // The count includes the terminator, so 5 copies only four characters.
  lstrcpynA(buffer, "abcdefghij", 5);
  EXPECT_STREQ(buffer, "abcd");
  lstrcpyA(buffer, "xy");
  lstrcatA(buffer, "z");
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(lstrlenA(buffer), 3);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_LT(lstrcmpA("abc", "abd"), 0);
  EXPECT_EQ(lstrcmpA("abc", "abc"), 0);
  EXPECT_EQ(lstrcmpiA("ABC", "abc"), 0);
}

TEST(MulDiv, RoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(8, 96, 72), 11);   // 10.67
  EXPECT_EQ(MulDiv(12, 96, 72), 16);  // 16
  EXPECT_EQ(MulDiv(3, 1, 2), 2);      // 1.5
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);    // -1.5
  EXPECT_EQ(MulDiv(5, 1, -2), -3);    // -2.5
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  // The product is 2^32, which does not fit in 32 bits. The result is the same -1 as for a zero
  // divisor.
  EXPECT_EQ(MulDiv(0x40000000, 4, 1), -1);  // overflow
}

TEST(Clocks, FakeClocksAnswerWithTheTestsValues) {
  win32::testing::UseFakeClocks(true, 1000);
  LARGE_INTEGER f, c;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000);
  win32::testing::SetCounter(5);
  ASSERT_TRUE(QueryPerformanceCounter(&c));
  EXPECT_EQ(c.QuadPart, 5);
  win32::testing::SetMilliseconds(77);
  EXPECT_EQ(timeGetTime(), 77u);
  win32::testing::UseFakeClocks(false);
  EXPECT_FALSE(QueryPerformanceFrequency(&f));
  win32::testing::RestoreClocks();
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_GT(f.QuadPart, 0);
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  Sleep(2);
  QueryPerformanceCounter(&b);
  // The frequency divided by 1000 is the ticks in one millisecond, so the 2 ms sleep is only
  // required to show half its length.
  EXPECT_GE(b.QuadPart - a.QuadPart, f.QuadPart / 1000);
}

}  // namespace
