// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber's decoding operations: argument and format rules, the board's raw format, the
// table switches and the bitmap (also read back by an outside decoder).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_board.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"

using klog::testing::LogCapture;
using kordal::test::FakeBoard;

namespace {

void setPal(CGrabber& g, uint32_t w, uint32_t h, uint32_t monochrome) {
  g.cameraConfig.videoFrequency = 0;
  g.cameraConfig.snapDataPAL.xPixels = w;
  g.cameraConfig.snapDataPAL.yPixels = h;
  g.cameraConfig.snapDataPAL.interlaced = 1;
  g.cameraConfig.snapDataPAL.monochrome = monochrome;
}

// Fault: the stride query answered with the wrong format or not at all.
TEST(Decode, ArgumentRulesAndStrideQuery) {
  LogCapture log;
  FakeBoard board;
  setPal(board, 640, 4, 0);
  int32_t stride = -1;
  EXPECT_EQ(board.Decode(nullptr, nullptr, &stride, 2), 5u);
  EXPECT_EQ(stride, 2560);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pPixels is NULL"));
  uint8_t dst[4];
  stride = -1;
  EXPECT_EQ(board.Decode(nullptr, dst, &stride, 2), 5u);
  EXPECT_EQ(stride, 0);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pRawPixels is NULL"));
  EXPECT_EQ(board.Decode(dst, dst, nullptr, 2), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pStrideSize is NULL"));
  stride = 77;
  EXPECT_EQ(board.Decode(dst, dst, &stride, 3), 5u);
  EXPECT_EQ(stride, 77);
  board.pixelFormat = 3;
  EXPECT_EQ(board.Decode(dst, dst, &stride, 0), 254u);
}

// Fault: the output format not raised to what the board delivers.
TEST(Decode, FormatBelowTheBoardsIsRaised) {
  FakeBoard board;
  board.pixelFormat = 2;
  setPal(board, 2, 2, 0);
  const uint32_t raw[4] = {0x11, 0x22, 0x33, 0x44};
  uint32_t out[4] = {};
  int32_t stride = 8;
  ASSERT_EQ(board.Decode(raw, out, &stride, 0), 0u);
  EXPECT_EQ(out[0], 0x11u);
  EXPECT_EQ(out[2], 0x33u);  // second field woven into row 1
}

// Fault: a monochrome picture decoded with the board's colour format.
TEST(Decode, MonochromeAlwaysTakesTheYPath) {
  FakeBoard board;
  board.pixelFormat = 1;
  setPal(board, 4, 2, 1);
  const uint8_t raw[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint32_t out[8] = {};
  int32_t stride = 16;
  ASSERT_EQ(board.Decode(raw, out, &stride, 2), 0u);
  EXPECT_EQ(out[1], 20u * 0x010101u);
  EXPECT_EQ(out[4], 50u * 0x010101u);
}

// Fault: the 4:4:4 request on a 4:2:2 board writing something.
TEST(Decode, FourFourFourFromFourTwoTwoWritesNothing) {
  FakeBoard board;
  setPal(board, 2, 2, 0);
  const uint8_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t out[4] = {9, 9, 9, 9};
  int32_t stride = 8;
  EXPECT_EQ(board.Decode(raw, out, &stride, 1), 0u);
  for (uint32_t v : out) EXPECT_EQ(v, 9u);
}

// Fault: a table used although bypassed, or the enable flag stored as given.
TEST(LookUpTable, RoundTripBypassAndEnableFlag) {
  FakeBoard board;
  std::vector<uint32_t> table(256), back(256);
  for (uint32_t i = 0; i < 256; ++i) table[i] = (255 - i) * 0x01010101u;
  ASSERT_EQ(board.SetLUT(table.data()), 0u);
  ASSERT_EQ(board.GetLUT(back.data()), 0u);
  EXPECT_EQ(table, back);
  EXPECT_EQ(board.ConvertPixel(235, 128, 128), 0xFEFEFEu);
  board.lutBypass = 0;
  EXPECT_EQ(board.ConvertPixel(235, 128, 128), 0x010101u);
  EXPECT_EQ(board.SetEnableLUT(7), 1);
  EXPECT_EQ(board.GetEnableLUT(), 1);
  EXPECT_EQ(board.SetEnableLUT(0), 0);
  LogCapture log;
  EXPECT_EQ(board.SetLUT(nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pLUT is NULL"));
}

struct DibCase {
  const char* name;
  uint32_t monochrome;
  int32_t pixelFormat;
  uint32_t bits;
  const char* identify;  // what the outside decoder must report
};

class Bitmap : public ::testing::TestWithParam<DibCase> {};

// Fault: a bitmap whose depth and stride do not match what Decode wrote into it.
TEST_P(Bitmap, HeaderMatchesThePixelsDecodeWrites) {
  const DibCase c = GetParam();
  FakeBoard board;
  board.pixelFormat = c.pixelFormat;
  setPal(board, 768, 576, c.monochrome);
  const size_t rawBytes = size_t(768) * 576 * (c.monochrome ? 1 : c.pixelFormat == 0 ? 2 : 4);
  std::vector<uint8_t> raw(rawBytes, 0x80);
  for (size_t i = 0; i < raw.size(); i += 7) raw[i] = uint8_t(i);
  HGLOBAL dib = nullptr;
  ASSERT_EQ(board.ConvertPixels2DIB(raw.data(), 0, &dib), 0u);
  ASSERT_NE(dib, nullptr);
  const uint32_t stride = 768 * c.bits / 8, palette = c.bits == 8 ? 1024 : 0;
  ASSERT_EQ(GlobalSize(dib), 40 + palette + 576 * stride);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
  uint16_t bitCount;
  std::memcpy(&bitCount, bytes + 14, 2);
  EXPECT_EQ(bitCount, c.bits);
#ifdef KORDAL_IDENTIFY
  const std::string path = ::testing::TempDir() + "acq_" + c.name + ".bmp";
  {
    std::ofstream file(path, std::ios::binary);
    const uint32_t total = 14 + uint32_t(GlobalSize(dib)), offset = 14 + 40 + palette, zero = 0;
    file.write("BM", 2)
        .write(reinterpret_cast<const char*>(&total), 4)
        .write(reinterpret_cast<const char*>(&zero), 4);
    file.write(reinterpret_cast<const char*>(&offset), 4)
        .write(reinterpret_cast<const char*>(bytes), GlobalSize(dib));
  }
  const std::string command = std::string(KORDAL_IDENTIFY) + " -format '%wx%h %z' " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char text[256] = {};
  const size_t n = fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  EXPECT_EQ(std::string(text, n), c.identify);
  std::remove(path.c_str());
#endif
  GlobalUnlock(dib);
  GlobalFree(dib);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Bitmap,
                         ::testing::Values(DibCase{"Colour", 0, 0, 32, "768x576 8"},
                                           DibCase{"Grey", 1, 0, 8, "768x576 8"},
                                           DibCase{"GreyOnRgbBoard", 1, 2, 32, "768x576 8"}),
                         [](const auto& info) { return info.param.name; });

// Fault: a bitmap left behind when decoding fails.
TEST(Bitmap, ArgumentsAndDecodeFailureLeaveNoBitmap) {
  LogCapture log;
  FakeBoard board;
  setPal(board, 8, 8, 0);
  HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
  EXPECT_EQ(board.ConvertPixels2DIB(nullptr, 0, &dib), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "lpBuffer is NULL"));
  EXPECT_EQ(board.ConvertPixels2DIB(&board, 0, nullptr), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "phDIB is NULL"));
  board.pixelFormat = 7;
  uint8_t raw[256] = {};
  EXPECT_EQ(board.ConvertPixels2DIB(raw, 0, &dib), 254u);
  EXPECT_EQ(dib, nullptr);
}

// Fault: a new converter setting stored while the grab thread decoded left the decode with
// part of each (a race under the thread sanitizer). Every decode matches one whole setting.
TEST(Decode, ConverterChangedDuringDecodesUsesOneWholeSetting) {
  FakeBoard board;
  const kordal::test::TestHandle h(board);
  board.pixelFormat = 0;
  constexpr uint32_t kW = 64, kH = 32;
  setPal(board, kW, kH, 0);
  std::vector<uint8_t> raw(kW * kH * 2);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 11);
  ColorSpaceConverterParams a{}, b{};
  ASSERT_EQ(KORDAL_GetColorSpaceConverter(h, &a), 0u);
  b = a;
  b.lumaGain *= 0.5f;
  b.crToRed *= 1.5f;
  b.cbToBlue *= 0.25f;
  b.redBias = 40;
  auto decodeWith = [&](std::vector<uint32_t>& out) {
    out.assign(kW * kH, 0);
    int32_t stride = kW * 4;
    return KORDAL_Decode(h, raw.data(), out.data(), &stride, 2);
  };
  std::vector<uint32_t> refA, refB, got;
  ASSERT_EQ(decodeWith(refA), 0u);
  ASSERT_EQ(KORDAL_SetColorSpaceConverter(h, &b), 0u);
  ASSERT_EQ(decodeWith(refB), 0u);
  ASSERT_NE(refA, refB);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (bool useB = false; !stop; useB = !useB) KORDAL_SetColorSpaceConverter(h, useB ? &b : &a);
  });
  int mixed = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(decodeWith(got), 0u);
    if (got != refA && got != refB) ++mixed;
  }
  stop = true;
  setter.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
