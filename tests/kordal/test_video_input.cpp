// SPDX-License-Identifier: LGPL-2.1-or-later
// Video-input controls against a register array: values written, values read back, failures.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "register_file_grabber.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::RegisterFileGrabber;
using kordal::test::SdkTest;

// Only the low nibble counts: 0x25 gives 5, stored twice as 0x55. The setter returns its argument
// unchanged, while the getter returns the nibble.
TEST_F(SdkTest, ColourKillerGoesIntoBothNibbles) {
  RegisterFileGrabber g;
  EXPECT_EQ(g.put_ColorKiller(0x25), 0x25u);
  EXPECT_EQ(g.regs[0x1A], 0x55);
  EXPECT_EQ(g.get_ColorKiller(), 5u);
}

TEST_F(SdkTest, GainValueSplitsBit8IntoTheControlRegister) {
  RegisterFileGrabber g;
  g.regs[0x03] = 0x04;  // gain type bit must survive
  // 300 is 0x12C. The low byte 0x2C goes to both 04 and 05, and bit 8 sets bits 0 and 1 of 03,
  // turning 0x04 into 0x07.
  EXPECT_EQ(g.put_GainValue(300), 300u);
  EXPECT_EQ(g.regs[0x03], 0x07);
  EXPECT_EQ(g.regs[0x04], 0x2C);
  EXPECT_EQ(g.regs[0x05], 0x2C);
  EXPECT_EQ(g.get_GainValue(), 300u);
  // Below 256 the two high bits must be cleared again, or the old 300 would partly remain.
  EXPECT_EQ(g.put_GainValue(0x2C), 0x2Cu);
  EXPECT_EQ(g.regs[0x03], 0x04);
  EXPECT_TRUE(g.get_GainType());
  EXPECT_FALSE(g.put_GainType(0x100)) << "only the flag's low byte counts";
  EXPECT_EQ(g.regs[0x03], 0x00);
}

TEST_F(SdkTest, PictureControlsReadSignedAndKeepTheConfig) {
  RegisterFileGrabber g;
  // Contrast is signed, so -2 is stored as 0xFE and has to be sign-extended on reading. Brightness
  // is unsigned: 0xF0 reads as 240, not as -16, and the getter also copies it into the
  // configuration.
  EXPECT_EQ(g.put_Contrast(-2), -2);
  EXPECT_EQ(g.regs[0x0B], 0xFE);
  EXPECT_EQ(g.get_Contrast(), -2);
  g.regs[0x0A] = 0xF0;
  EXPECT_EQ(g.get_Brightness(), 0xF0u);
  EXPECT_EQ(g.cameraConfig.brightness, 0xF0u);
  g.regs[0x1F] = 0x20;
  EXPECT_EQ(g.get_VideoFrequency(), 1);
  EXPECT_TRUE(g.get_VideoPresent());
  g.regs[0x1F] = 0x40;
  EXPECT_FALSE(g.get_VideoPresent());
  // Only the lowest bits, 01, may reach the result; the set bits above them must be masked off.
  g.regs[0x1E] = 0xFD;
  EXPECT_EQ(g.get_VideoStandard(), 1);
}

// A failed write leaves the configuration as it was and raises the access's code.
TEST_F(SdkTest, FailedRegisterAccessRaisesAndKeepsConfig) {
  RegisterFileGrabber g;
  g.failAt = 0x0C;
  const int32_t before = g.cameraConfig.saturation;
  // The setter throws, so the configuration may be updated only after the register write has
  // succeeded.
  EXPECT_THROW(g.put_Saturation(10), tagKORDAL_Error);
  EXPECT_EQ(g.cameraConfig.saturation, before);
  CameraConfig config;
  KORDAL_DefaultConfig(&config);
  config.hue = 5;
  // Prepare meets the same failing register but returns the code instead of throwing.
  EXPECT_EQ(g.Prepare(&config), 255u);
  EXPECT_EQ(g.cameraConfig.hue, 0) << "a failed Prepare must not keep the new configuration";
}

struct InputCase {
  int32_t signalType;
  uint32_t channel;
  uint8_t input, signal;
};

TEST_F(SdkTest, SetInputChannelMergesIntoRegisters02And09) {
  const InputCase cases[] = {
      {0, 1, 0xC1, 0x01},  // composite 1: bit 7 of 09 cleared
      {1, 2, 0xCA, 0x81},  // signal type 1: channel | 8, bit 7 set
      {5, 3, 0xC0, 0x01},  // unknown type: nothing added
  };
  for (const auto& c : cases) {
    RegisterFileGrabber g;
    // The starting values show what is merged: the upper nibble of 02 survives and the lower one
    // is replaced, so type 1 with channel 2 gives 0xC0 | 8 | 2 = 0xCA. An unknown type still
    // returns 0 and stores the channel.
    g.regs[0x02] = 0xC7;
    g.regs[0x09] = 0x81;
    EXPECT_EQ(g.SetInputChannel(c.signalType, c.channel), 0u);
    EXPECT_EQ(g.regs[0x02], c.input) << c.signalType;
    EXPECT_EQ(g.regs[0x09], c.signal) << c.signalType;
    EXPECT_EQ(g.cameraConfig.inputChannel, c.channel);
  }
}

// Fills in the record size of 36 and interlaced = 1, which these tests never vary.
SnapData snap(uint32_t xOff, uint32_t xAct, uint32_t xPix, int32_t yOff, uint32_t yAct, uint32_t yPix,
              uint32_t mono = 0) {
  return SnapData{36, xOff, xAct, xPix, yOff, yAct, yPix, 1, mono};
}

TEST_F(SdkTest, SetupSizesRoundsTheRecordAndWritesBothBlocks) {
  RegisterFileGrabber g;
  SnapData s = snap(5, 703, 641, 3, 575, 577);
  // The record is rounded in place to even numbers: xOffset and xActive go down (703 to 702),
  // while xPixels and the three vertical values go up (575 to 576).
  ASSERT_EQ(g.SetupSizes(&s), 0u);
  EXPECT_EQ(s.xOffset, 4u);
  EXPECT_EQ(s.xActive, 702u);
  EXPECT_EQ(s.xPixels, 642u);
  EXPECT_EQ(s.yOffset, 4);
  EXPECT_EQ(s.yActive, 576u);
  EXPECT_EQ(s.yPixels, 578u);
  EXPECT_EQ(g.regs[0x94], 4);
  EXPECT_EQ(g.regs[0xC4], 4);
  // The vertical offset is stored as half its lines plus 21: 4 / 2 + 21 = 23. The second block
  // repeats the first one 0x30 higher.
  EXPECT_EQ(g.regs[0x98], 23);
  EXPECT_EQ(g.regs[0xC8], 23);
  EXPECT_EQ(g.regs[0x96] | g.regs[0x97] << 8, 702);
  // Line counts are halved too, 578 to 289, with the low byte in the lower register.
  EXPECT_EQ(g.regs[0x9E] | g.regs[0x9F] << 8, 289);
  EXPECT_EQ(g.regs[0xCE] | g.regs[0xCF] << 8, 289);
  // Last four writes finish the sequence.
  ASSERT_GE(g.writes.size(), 4u);
  const std::vector<std::pair<uint8_t, uint8_t>> tail(g.writes.end() - 4, g.writes.end());
  EXPECT_EQ(tail,
            (std::vector<std::pair<uint8_t, uint8_t>>{{0x87, 0}, {0x88, 0}, {0x88, 0xF8}, {0x87, 0x31}}));
}

TEST_F(SdkTest, SetupSizesScales704To640) {
  RegisterFileGrabber g;
  SnapData s = snap(0, 704, 640, 0, 576, 576);
  ASSERT_EQ(g.SetupSizes(&s), 0u);
  EXPECT_EQ(g.regs[0xA0], 1);
  // The horizontal scale is 704 * 1024 / 640 = 1126, or 0x466, split over A8 and A9. AC and AD
  // hold half of it, 563 or 0x233. Equal line counts give 1024, or 0x400.
  EXPECT_EQ(g.regs[0xA8], 0x66);
  EXPECT_EQ(g.regs[0xA9], 0x04);
  EXPECT_EQ(g.regs[0xAC], 0x33);
  EXPECT_EQ(g.regs[0xAD], 0x02);
  EXPECT_EQ(g.regs[0xB0], 0x00);
  EXPECT_EQ(g.regs[0xB1], 0x04);
  EXPECT_EQ(g.regs[0xB2], 0x00);
  EXPECT_EQ(g.regs[0xB3], 0x04);
}

TEST_F(SdkTest, SetupSizesWithEqualSizesWritesFixedPairs) {
  RegisterFileGrabber g;
  // Stale values make a skipped write visible: equal widths still have to store 0x400 and 0x200.
  g.regs[0xA8] = g.regs[0xAC] = 0x77;
  SnapData s = snap(0, 704, 704, 0, 480, 240);
  ASSERT_EQ(g.SetupSizes(&s), 0u);
  EXPECT_EQ(g.regs[0xA0], 1);
  EXPECT_EQ(g.regs[0xA8], 0x00);
  EXPECT_EQ(g.regs[0xA9], 0x04);
  EXPECT_EQ(g.regs[0xAC], 0x00);
  EXPECT_EQ(g.regs[0xAD], 0x02);
  EXPECT_EQ(g.regs[0xB0] | g.regs[0xB1] << 8, 2048) << "480 lines to 240: vertical scale 2048";
}

TEST_F(SdkTest, SetupSizesMonochromeRoundsPixelsToFourAndSetsFormat) {
  RegisterFileGrabber g;
  g.regs[0x93] = 0xFB;
  g.regs[0x85] = 0xFF;
  SnapData s = snap(0, 704, 701, 0, 576, 576, 1);
  ASSERT_EQ(g.SetupSizes(&s), 0u);
  // Monochrome needs a multiple of four, so 701 becomes 704; rounding to even would stop at 702.
  EXPECT_EQ(s.xPixels, 704u);
  // The low three bits change from 011 to 100 and the upper five are kept. In 85 only bit 7 is
  // cleared.
  EXPECT_EQ(g.regs[0x93], 0xFC);
  EXPECT_EQ(g.regs[0xC3], 0xFC);
  EXPECT_EQ(g.regs[0x85], 0x7F);
}

TEST_F(SdkTest, SetupSizesRefusesZeroSizes) {
  RegisterFileGrabber g;
  SnapData s = snap(0, 704, 0, 0, 576, 576);
  try {
    g.SetupSizes(&s);
    FAIL() << "no error raised";
  } catch (tagKORDAL_Error code) {
    EXPECT_EQ(code, 5);
  }
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "One of sizes is zero"));
  // The sizes are checked before the first write, so a refused call leaves the registers as they
  // were.
  EXPECT_TRUE(g.writes.empty());
}

// Fault: a limit off by one, either refusing what the 12-bit registers hold or cutting what
// they do not.
TEST_F(SdkTest, SetupSizesTakesTheLargestWindowTheRegistersHold) {
  RegisterFileGrabber g;
  // These values land exactly on the limit after rounding: yOffset 8147 becomes 8148, and 8148 / 2
  // + 21 = 4095; 8189 lines become 8190, and half of that is 4095.
  SnapData s = snap(4095, 4095, 4093, 8147, 8189, 8189);
  ASSERT_EQ(g.SetupSizes(&s), 0u);
  const auto pair = [&](int reg) { return g.regs[reg] | (g.regs[reg + 1] << 8); };
  EXPECT_EQ(pair(0x94), 4094);
  EXPECT_EQ(pair(0x96), 4094);
  EXPECT_EQ(pair(0x98), 4095);
  EXPECT_EQ(pair(0x9A), 4095);
  EXPECT_EQ(pair(0x9C), 4094);
  EXPECT_EQ(pair(0xCE), 4095);
  // Both fail only after rounding: 4095 monochrome pixels become 4096, and 8191 lines become 8192,
  // whose half is 4096.
  for (SnapData tooLarge : {snap(0, 704, 4095, 0, 576, 576, 1), snap(0, 704, 640, 0, 576, 8191)}) {
    RegisterFileGrabber refusing;
    const SnapData given = tooLarge;
    EXPECT_THROW(refusing.SetupSizes(&tooLarge), tagKORDAL_Error);
    EXPECT_TRUE(refusing.writes.empty());
    // The caller's record must stay unrounded when the window is refused.
    EXPECT_EQ(std::memcmp(&tooLarge, &given, sizeof given), 0);
  }
}

TEST_F(SdkTest, InitI2CWritesInitialValuesAndReportsAFailedWrite) {
  RegisterFileGrabber g;
  ASSERT_EQ(g.InitI2C(), 0u);
  EXPECT_EQ(g.writes, (std::vector<std::pair<uint8_t, uint8_t>>{
                          {0x0E, 0x8B}, {0x14, 0x01}, {0x81, 0x03}, {0x85, 0x00}, {0x93, 0x00}}));
  RegisterFileGrabber failing;
  failing.failAt = 0x81;
  EXPECT_EQ(failing.InitI2C(), 255u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 255, "Can't set initial I2C values"));
  // The third write fails, so just the two before it are recorded and nothing after it is tried.
  EXPECT_EQ(failing.writes.size(), 2u);
}

// The machine-wide value switches the older field order on.
TEST_F(SdkTest, OldFieldsFromTheSystemRegistry) {
  const std::string path = ::testing::TempDir() + "kordal-system.reg";
  {
    std::ofstream out(path);
    out << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvik\\KORDAL]\n"
           "\"OldFields\"=dword:00000001\n";
  }
  const char* previous = std::getenv("KORDAL_SYSTEM_REG");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("KORDAL_SYSTEM_REG", path.c_str(), 1);
  RegisterFileGrabber g;
  ASSERT_EQ(g.InitI2C(), 0u);
  // A variable that was not set before is removed, since an empty one is not the same as none.
  if (previous)
    setenv("KORDAL_SYSTEM_REG", saved.c_str(), 1);
  else
    unsetenv("KORDAL_SYSTEM_REG");
  std::remove(path.c_str());
  EXPECT_EQ(g.oldFields, 1);
  EXPECT_EQ(g.lastWrite(0x85), 0x78);
  SnapData s = snap(0, 704, 640, 0, 576, 576);
  g.SetupSizes(&s);
  // SetupSizes also changes this register, and must keep the field-order value while doing so.
  EXPECT_EQ(g.regs[0x85], 0x78);
}

}  // namespace
