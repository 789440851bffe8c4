/*
 * Checks that DXTrace hands its HRESULT back unchanged and writes exactly one newline-terminated
 * line to stderr.
 */
#include <gtest/gtest.h>

#include "dxerr.h"

TEST(DXTrace, WritesOneLineAndReturnsTheCode) {
  ::testing::internal::CaptureStderr();
  HRESULT hr = DXTrace("main", 321, E_FAIL, "LoadCar", FALSE);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(out, "main(321): LoadCar hr=0x80004005 (E_FAIL)\n");
}
