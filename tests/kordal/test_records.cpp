// SPDX-License-Identifier: LGPL-2.1-or-later
// Configuration records: defaults, null arguments and their text forms.
#include <cstring>

#include "internal/Format.h"
#include "platform/text.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::SdkTest;

std::string utf8(const std::u16string& s) {
  return plat::toUtf8(s);
}

// Builds the expected address text without FormatPointer, so a mistake there cannot cancel out in
// the comparison. The width 8 is a minimum: shorter values are padded with zeros, longer ones keep
// all digits.
std::string pointerText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "(0x%08llX)",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buffer;
}

// Catches a default missed, a field out of place, or the caller's cbSize being trusted.
TEST_F(SdkTest, DefaultConfigOverwritesWholeRecordAndPrintsAsDocumented) {
  CameraConfig config;
  // The pattern makes a field that the function forgets show up as a wrong number in the text
  // below.
  std::memset(&config, 0xAB, sizeof config);
  config.cbSize = 0;
  ASSERT_EQ(KORDAL_DefaultConfig(&config), 0u);
  // Checked by itself because the formatted text does not print this field.
  EXPECT_EQ(config.reserved, 0u);
  EXPECT_EQ(utf8(FormatCameraConfig(&config)),
            pointerText(&config) +
                "{cbSize= 112;videoStandard=0;videoFrequency=0;signalType=0;inputChannel=0;brightness=128;"
                "contrast=68;saturation=64;hue=0;snapDataNTSC={cbSize= 36;xOffset=0;xActive=704;xPixels=640;"
                "yOffset=0;yActive=480;yPixels=480;interlaced=1;monochrome=0;};snapDataPAL={cbSize= 36;"
                "xOffset=0;xActive=704;xPixels=768;yOffset=0;yActive=576;yPixels=576;interlaced=1;monochrome="
                "0;};}");
}

// Signed fields print a sign, unsigned ones their full value.
TEST_F(SdkTest, FormatPrintsSignedAndUnsignedFieldsByType) {
  CameraConfig config;
  KORDAL_DefaultConfig(&config);
  config.contrast = -1;
  // The same 32 bits as contrast = -1, so the two expected texts differ only through the type by
  // which each field is printed.
  config.brightness = 0xFFFFFFFFu;
  config.snapDataPAL.yOffset = -3;
  const std::string text = utf8(FormatCameraConfig(&config));
  EXPECT_NE(text.find("contrast=-1;"), std::string::npos);
  EXPECT_NE(text.find("brightness=4294967295;"), std::string::npos);
  // The NTSC block still has yOffset=0, so a match can only come from the PAL block.
  EXPECT_NE(text.find("yOffset=-3;"), std::string::npos);
}

TEST_F(SdkTest, FormatDeviceDataQuotesPathWithItsAddress) {
  kordal::test::DeviceRecord record(u"abc");
  // Sets the leading four-byte size to 6 in little-endian order, so the expected text does not
  // depend on what DeviceRecord stored. The path begins right behind it, which is why its address
  // is the record's plus 4.
  std::memcpy(record.bytes.data(), "\x06\0\0\0", 4);
  EXPECT_EQ(utf8(FormatDeviceData(record.get())), pointerText(record.get()) + "cbSize= 6;DevicePath=" +
                                                      pointerText(record.bytes.data() + 4) + "{\"abc\"};");
}

// A 64-bit address must not be cut to 8 digits; a small one is padded to 8.
TEST_F(SdkTest, FormatPointerKeepsEveryDigitOfTheAddress) {
  EXPECT_EQ(utf8(FormatPointer(nullptr)), "(0x00000000)");
  EXPECT_EQ(utf8(FormatPointer(reinterpret_cast<void*>(uintptr_t{0xAB}))), "(0x000000AB)");
  // With 4-byte pointers the constant would be cut by the cast, so the long form is tested only
  // where it fits.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(utf8(FormatPointer(reinterpret_cast<void*>(uintptr_t{0x12345678ABCDEF01ull}))),
              "(0x12345678ABCDEF01)");
  }
}

TEST_F(SdkTest, DefaultColourConverterIsBt601) {
  ColorSpaceConverterParams p;
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(KORDAL_GetDefaultColorSpaceConverterParams(&p), 0u);
  EXPECT_EQ(p.lumaOffset, 16);
  EXPECT_EQ(p.crOffset, 128);
  EXPECT_EQ(p.cbOffset, 128);
  EXPECT_FLOAT_EQ(p.lumaGain, 1.164f);
  EXPECT_FLOAT_EQ(p.crToRed, 1.596f);
  EXPECT_FLOAT_EQ(p.crToGreen, 0.813f);
  EXPECT_FLOAT_EQ(p.cbToGreen, 0.392f);
  EXPECT_FLOAT_EQ(p.cbToBlue, 2.017f);
  // One comparison covers six consecutive bytes from redMin on, so it checks both the values and
  // the layout: minimum 0 and maximum 255 in turn, without gaps.
  const uint8_t limits[6] = {0, 255, 0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(&p.redMin, limits, 6), 0);
  // The OR is 0 only if all three biases are 0.
  EXPECT_EQ(p.redBias | p.greenBias | p.blueBias, 0);
  EXPECT_EQ(p.redGain, 1.0f);
  EXPECT_EQ(p.greenGain, 1.0f);
  EXPECT_EQ(p.blueGain, 1.0f);
}

// Null records: lastError 5, one ERROR record naming the parameter, under each file's category.
TEST_F(SdkTest, DefaultFunctionsRejectNullRecords) {
  EXPECT_EQ(KORDAL_DefaultConfig(nullptr), 5u);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
  // Cleared so that the next check cannot pass on the 5 left by the first call.
  lastError = 0;
  EXPECT_EQ(KORDAL_GetDefaultColorSpaceConverterParams(nullptr), 5u);
  EXPECT_EQ(KORDAL_GetLastError(), 5u);
  // Both flags start false and change only when a record with the expected message turns up, so a
  // missing record fails the test as surely as one with a wrong severity, code or category.
  bool digitizer = false, conversion = false;
  for (const auto& r : log.records()) {
    if (r.message == "pCameraConfig is NULL")
      digitizer = r.severity == SEV_ERROR && r.code == 5 && r.category == "KORDAL Digitizer config functions";
    if (r.message == "pCSC is NULL")
      conversion =
          r.severity == SEV_ERROR && r.code == 5 && r.category == "KORDAL Image conversion functions";
  }
  EXPECT_TRUE(digitizer);
  EXPECT_TRUE(conversion);
}

}  // namespace
