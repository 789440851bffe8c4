/*
 * Checks the functions that turn Direct3D and vertex-processing values into text, both for known
 * values and for the fallback text given to others. Texts are compared by content, and some inputs
 * are raw numbers, which ties the names to the numeric values of the constants as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "names.h"

namespace {

TEST(FormatName, PrefixKeptOrDropped) {
  EXPECT_STREQ(FormatName(D3DFMT_X8R8G8B8, true), "D3DFMT_X8R8G8B8");
  EXPECT_STREQ(FormatName(D3DFMT_X8R8G8B8, false), "X8R8G8B8");
  EXPECT_STREQ(FormatName(D3DFMT_UNKNOWN, false), "UNKNOWN");
  EXPECT_STREQ(FormatName(D3DFMT_DXT5, true), "D3DFMT_DXT5");
  EXPECT_STREQ(FormatName(D3DFMT_CxV8U8, false), "CxV8U8");
  EXPECT_STREQ(FormatName(D3DFMT_MULTI2_ARGB8, true), "D3DFMT_MULTI2_ARGB8");
}

// The fallback text is the same for both flags, so dropping the prefix must not cut characters
// from it. Real constants missing from the table are treated like the invented 12345.
TEST(FormatName, FormatsOutsideTheTableAreUnknown) {
  for (D3DFORMAT f : {D3DFMT_D24FS8, D3DFMT_D32F_LOCKABLE, D3DFMT_A1, static_cast<D3DFORMAT>(12345)}) {
    EXPECT_STREQ(FormatName(f, true), "Unknown format");
    EXPECT_STREQ(FormatName(f, false), "Unknown format");
  }
}

TEST(FormatName, EveryNamedFormatIsItsOwnConstant) {
  // The four-character codes are the packed bytes of their names.
  EXPECT_EQ(static_cast<DWORD>(D3DFMT_DXT1), 0x31545844u);
  // The first letter sits in the lowest byte: 0x59 Y, 0x55 U, 0x59 Y, 0x32 2.
  EXPECT_EQ(static_cast<DWORD>(D3DFMT_YUY2), 0x32595559u);
  // This code spells MET1, not the name of the constant.
  EXPECT_EQ(static_cast<DWORD>(D3DFMT_MULTI2_ARGB8), 0x3154454Du);
  EXPECT_STREQ(FormatName(static_cast<D3DFORMAT>(80), false), "D16");
  EXPECT_STREQ(FormatName(static_cast<D3DFORMAT>(114), false), "R32F");
  EXPECT_STREQ(FormatName(static_cast<D3DFORMAT>(81), false), "L16");
}

TEST(ValueNames, TextsAndTheirUnknowns) {
  EXPECT_STREQ(DevTypeName(D3DDEVTYPE_HAL), "D3DDEVTYPE_HAL");
  EXPECT_STREQ(DevTypeName(D3DDEVTYPE_REF), "D3DDEVTYPE_REF");
  EXPECT_STREQ(DevTypeName(D3DDEVTYPE_SW), "D3DDEVTYPE_SW");
  // A valid device type can still lack a name here.
  EXPECT_STREQ(DevTypeName(D3DDEVTYPE_NULLREF), "Unknown devType");

  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONE), "D3DMULTISAMPLE_NONE");
  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_NONMASKABLE), "D3DMULTISAMPLE_NONMASKABLE");
  EXPECT_STREQ(MultisampleTypeName(D3DMULTISAMPLE_16_SAMPLES), "D3DMULTISAMPLE_16_SAMPLES");
  EXPECT_STREQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(17)), "Unknown Multisample Type");
  EXPECT_STREQ(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(-1)), "Unknown Multisample Type");

  EXPECT_STREQ(VertexProcessingTypeName(SOFTWARE_VP), "SOFTWARE_VP");
  EXPECT_STREQ(VertexProcessingTypeName(PURE_HARDWARE_VP), "PURE_HARDWARE_VP");
  EXPECT_STREQ(VertexProcessingTypeName(static_cast<VertexProcessingType>(4)), "Unknown VertexProcessingType");

  EXPECT_STREQ(PresentIntervalName(0), "D3DPRESENT_INTERVAL_DEFAULT");
  // Intervals are bit values, so THREE is 4 and FOUR is 8. The number 3 below is two bits together
  // and has no name.
  EXPECT_STREQ(PresentIntervalName(4), "D3DPRESENT_INTERVAL_THREE");
  EXPECT_STREQ(PresentIntervalName(8), "D3DPRESENT_INTERVAL_FOUR");
  EXPECT_STREQ(PresentIntervalName(0x80000000u), "D3DPRESENT_INTERVAL_IMMEDIATE");
  EXPECT_STREQ(PresentIntervalName(3), "Unknown PresentInterval");
}

TEST(ValueNames, MultisampleNamesFollowTheirNumbers) {
  // Starts at 2 because 0 is NONE and 1 is NONMASKABLE; from there the value equals the sample
  // count.
  for (int n = 2; n <= 16; ++n)
    EXPECT_EQ(std::string(MultisampleTypeName(static_cast<D3DMULTISAMPLE_TYPE>(n))),
              "D3DMULTISAMPLE_" + std::to_string(n) + "_SAMPLES");
}

}  // namespace
