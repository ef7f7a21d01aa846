// SPDX-License-Identifier: LGPL-2.1-or-later
// Pure decoding: the fixed-point converter, the row mappings, copies and the bitmap header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "csc_reference.h"
#include "internal/CscFixedParams.h"
#include "internal/Unpack.h"

using namespace kordal::unpack;

namespace {

// Fault: scaling rounded instead of truncated, or the offsets' sign and magnitude mixed up.
TEST(CscFixed, DefaultsBecomeTheDocumentedIntegers) {
  CscFixedParams f{};
  const ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  CscToFixed(&p, &f);
  EXPECT_EQ(f.lumaOffset, 16);
  EXPECT_EQ(f.lumaGain, 297);
  EXPECT_EQ(f.crToRed, 408);
  EXPECT_EQ(f.crToGreen, 208);
  EXPECT_EQ(f.cbToGreen, 100);
  EXPECT_EQ(f.cbToBlue, 516);
  // Packed fields: compared by value, not bound to a misaligned reference.
  EXPECT_EQ(int32_t{f.redGain}, 256);
  EXPECT_EQ(int32_t{f.blueGain}, 256);
  EXPECT_EQ(f.limits[1], 255);
}

// Fault: -128 encoded with a magnitude that spills into the sign bit, or a wrong decode.
TEST(CscFixed, OffsetsRoundTripAsSignAndMagnitude) {
  struct Case {
    int8_t bias;
    uint8_t encoded;
    int8_t back;
  };
  for (const Case c : {Case{0, 0x00, 0}, Case{5, 0x05, 5}, Case{-5, 0x85, -5}, Case{127, 0x7F, 127},
                       Case{-127, 0xFF, -127}, Case{-128, 0x80, 0}}) {
    ColorSpaceConverterParams p = kordal::test::DefaultCsc();
    p.greenBias = c.bias;
    CscFixedParams f{};
    CscToFixed(&p, &f);
    EXPECT_EQ(f.bias[1], c.encoded) << int(c.bias);
    ColorSpaceConverterParams back{};
    CscFromFixed(&f, &back);
    EXPECT_EQ(back.greenBias, c.back) << int(c.bias);
    EXPECT_FLOAT_EQ(back.lumaGain, 297.0f / 256.0f);
    EXPECT_EQ(back.blueMax, 255);
  }
}

// The five pixels the converter's description gives, and the independent reference.
TEST(ConvertYCrCbPixel, DocumentedPixels) {
  struct Case {
    uint8_t y, cr, cb, r, g, b;
  };
  const CscKernel k = kordal::test::DefaultKernel();
  for (const Case c :
       {Case{128, 200, 128, 244, 71, 129}, Case{16, 128, 128, 0, 0, 0}, Case{235, 128, 128, 254, 254, 254},
        Case{81, 240, 90, 253, 0, 0}, Case{41, 110, 240, 0, 0, 254}}) {
    const uint32_t expected = uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | c.r;
    EXPECT_EQ(ConvertYCrCbPixel(k, c.y, c.cr, c.cb, nullptr), expected) << int(c.y) << "," << int(c.cr);
    EXPECT_EQ(kordal::test::ReferencePixel(kordal::test::DefaultCsc(), c.y, c.cr, c.cb, nullptr), expected);
  }
}

// Fault: table bytes taken from the wrong channel or entry.
TEST(ConvertYCrCbPixel, TableMapsEachChannelThroughItsOwnByte) {
  uint32_t lut[256];
  for (uint32_t i = 0; i < 256; ++i) lut[i] = (255 - i) | (i / 2) << 8 | (i ^ 0x55) << 16 | 0xEE000000u;
  const CscKernel k = kordal::test::DefaultKernel();
  const uint32_t plain = ConvertYCrCbPixel(k, 128, 200, 128, nullptr);  // 244, 71, 129
  const uint32_t mapped = ConvertYCrCbPixel(k, 128, 200, 128, lut);
  EXPECT_NE(plain, mapped);
  EXPECT_EQ(mapped, (255u - 129) << 16 | (71u / 2) << 8 | (244u ^ 0x55));
  EXPECT_EQ(mapped, kordal::test::ReferencePixel(kordal::test::DefaultCsc(), 128, 200, 128, lut));
  EXPECT_EQ(GreyPixel(10, lut), (255u - 10) << 16 | (10u / 2) << 8 | (10u ^ 0x55));
}

// Fault: the lower limit applied first, so crossed limits give the upper one.
TEST(ConvertYCrCbPixel, LowerLimitWinsWhenLimitsCross) {
  ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  p.redMin = 200;
  p.redMax = 100;
  CscFixedParams f{};
  CscToFixed(&p, &f);
  EXPECT_EQ(ConvertYCrCbPixel(f, 235, 128, 128, nullptr) & 0xFF, 200u);
  EXPECT_EQ(ConvertYCrCbPixel(f, 16, 128, 128, nullptr) & 0xFF, 200u);
}

// A small frame fixture: every raw row carries its own row number as Y (and neutral chroma),
// so the grey level of a picture row names the source row it came from.
struct Frame {
  Frame(uint32_t w, uint32_t h, uint32_t bytesPerPixel) : w(w), h(h), bpp(bytesPerPixel) {
    raw.assign(size_t(w) * bpp * h, 0);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &raw[(size_t(r) * w + x) * bpp];
        p[0] = uint8_t(16 + r);  // Y, also the Y of both pixels of a 4:2:2 group
        if (bpp >= 2) p[1] = 128;
        if (bpp == 4) p[2] = 128;
      }
    // Guard rows above and below the picture catch writes past it.
    out.assign(size_t(w) * (h + 2), kGuard);
  }
  uint32_t* picture() { return out.data() + w; }
  uint32_t pixel(uint32_t row, uint32_t x) const { return out[size_t(row + 1) * w + x]; }
  bool guardsIntact() const {
    for (uint32_t x = 0; x < w; ++x)
      if (out[x] != kGuard || out[size_t(h + 1) * w + x] != kGuard) return false;
    return true;
  }
  static constexpr uint32_t kGuard = 0xDEADBEEF;
  uint32_t w, h, bpp;
  std::vector<uint8_t> raw;
  std::vector<uint32_t> out;
};

uint32_t greyOfRow(uint32_t sourceRow) {
  return ConvertYCrCbPixel(kordal::test::DefaultKernel(), uint8_t(16 + sourceRow), 128, 128, nullptr);
}

struct MappingCase {
  const char* name;
  uint32_t height;
  uint32_t interlaced;
  bool fourFourFour;
};

class ConvertingRowMapping : public ::testing::TestWithParam<MappingCase> {};

// Fault: the second field read from the wrong half, or rows doubled the wrong way.
TEST_P(ConvertingRowMapping, PictureRowComesFromTheDocumentedSourceRow) {
  const MappingCase c = GetParam();
  const uint32_t w = 6, bpp = c.fourFourFour ? 4 : 2;
  Frame f(w, c.height, bpp);
  const FrameGeometry g{w, c.height, c.interlaced, 0};
  const CscKernel k = kordal::test::DefaultKernel();
  if (c.fourFourFour)
    DecodeYCrCb444ToRGB32(g, k, f.raw.data(), w * bpp, reinterpret_cast<uint8_t*>(f.picture()), w * 4,
                          nullptr);
  else
    DecodeYCrCb422ToRGB32(g, k, f.raw.data(), w * bpp, reinterpret_cast<uint8_t*>(f.picture()), w * 4,
                          nullptr);
  for (uint32_t i = 0; i < c.height; ++i) {
    const uint32_t src = c.interlaced != 0 && (i & 1) ? (c.height + i) / 2 : i / 2;
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(f.pixel(i, x), greyOfRow(src)) << "row " << i << " x " << x;
  }
  EXPECT_TRUE(f.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Geometries, ConvertingRowMapping,
                         ::testing::Values(MappingCase{"Interlaced422", 6, 1, false},
                                           MappingCase{"Progressive422", 6, 0, false},
                                           MappingCase{"OddInterlaced422", 5, 1, false},
                                           MappingCase{"Interlaced444", 6, 1, true},
                                           MappingCase{"InterlacedValue2_444", 6, 2, true},
                                           MappingCase{"Progressive444", 6, 0, true}),
                         [](const auto& info) { return info.param.name; });

struct StoreCase {
  const char* name;
  SimdLevel level;
  uint32_t interlaced;
  bool fourFourFour;
  size_t misalign;  // bytes added to a cache-line aligned picture start
};

class StreamingStores : public ::testing::TestWithParam<StoreCase> {
 protected:
  void TearDown() override {
    SetStorePolicy(StorePolicy::kCached);
    SetSimdLevel(SimdLevel::kAuto);
  }
};

// Fault: a streamed row lost, shifted or cut short (tails, rows of either alignment, the
// repeated rows of a progressive frame), or a store past the picture.
TEST_P(StreamingStores, WriteThePictureCachedStoresWrite) {
  const StoreCase c = GetParam();
  if (c.level == SimdLevel::kAvx2 && BestSimdLevel() != SimdLevel::kAvx2) GTEST_SKIP() << "no AVX2";
  SetSimdLevel(c.level);
  // 100 pixels: whole vectors and a tail; 400-byte rows alternate 32-byte alignment.
  const uint32_t w = 100, h = 12, bpp = c.fourFourFour ? 4 : 2;
  std::vector<uint8_t> raw(size_t(w) * h * bpp);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 2654435761u >> 24);
  const FrameGeometry g{w, h, c.interlaced, 0};
  auto decode = [&](StorePolicy policy) {
    SetStorePolicy(policy);
    std::vector<uint8_t> out(size_t(w) * 4 * (h + 2) + 128, 0xA5);
    const auto aligned = (reinterpret_cast<uintptr_t>(out.data()) + 63) & ~uintptr_t{63};
    uint8_t* picture = reinterpret_cast<uint8_t*>(aligned) + c.misalign + w * 4;
    if (c.fourFourFour)
      DecodeYCrCb444ToRGB32(g, kordal::test::DefaultKernel(), raw.data(), w * bpp, picture, w * 4, nullptr);
    else
      DecodeYCrCb422ToRGB32(g, kordal::test::DefaultKernel(), raw.data(), w * bpp, picture, w * 4, nullptr);
    return std::vector<uint8_t>(picture - w * 4, picture + size_t(w) * 4 * (h + 1));
  };
  const std::vector<uint8_t> cached = decode(StorePolicy::kCached);
  EXPECT_EQ(decode(StorePolicy::kStream), cached);
}

INSTANTIATE_TEST_SUITE_P(Kernels, StreamingStores,
                         ::testing::Values(StoreCase{"Sse2Interlaced422", SimdLevel::kSse2, 1, false, 0},
                                           StoreCase{"Sse2Progressive444", SimdLevel::kSse2, 0, true, 0},
                                           StoreCase{"Sse2Unaligned422", SimdLevel::kSse2, 1, false, 4},
                                           StoreCase{"Avx2Interlaced422", SimdLevel::kAvx2, 1, false, 0},
                                           StoreCase{"Avx2Progressive422", SimdLevel::kAvx2, 0, false, 16},
                                           StoreCase{"Avx2Interlaced444", SimdLevel::kAvx2, 1, true, 0}),
                         [](const auto& info) { return info.param.name; });

// Fault: with an odd height the last source row written one row past the picture.
TEST(GreyRowMapping, OddHeightStaysInsideThePicture) {
  for (uint32_t h : {4u, 5u}) {
    Frame f(5, h, 1);
    const FrameGeometry g{5, h, 1, 1};
    DecodeYToRGB32(g, f.raw.data(), 5, reinterpret_cast<uint8_t*>(f.picture()), 5 * 4, nullptr);
    const uint32_t half = h / 2;
    for (uint32_t r = 0; r < h; ++r) {
      const uint32_t target = r < half ? 2 * r : 2 * (r - half) + 1;
      if (target < h) {
        EXPECT_EQ(f.pixel(target, 4), uint32_t(16 + r) * 0x010101u) << "source row " << r;
      }
    }
    EXPECT_TRUE(f.guardsIntact()) << "height " << h;
  }
}

// Fault: the copies ignore a negative destination stride, or weave the wrong field.
TEST(CopyWoven, FieldsWeaveBottomUpWithNegativeStride) {
  const uint32_t w = 3, h = 4, bpp = 2;
  Frame f(w, h, bpp);
  std::vector<uint8_t> out(size_t(w) * bpp * h, 0xAA);
  const ptrdiff_t stride = ptrdiff_t(w) * bpp;
  uint8_t* lastRow = out.data() + (h - 1) * stride;
  for (bool secondField : {true, false}) {
    CopyWoven(FrameGeometry{w, h, 1, 0}, secondField, f.raw.data(), stride, lastRow, -stride, bpp);
    for (uint32_t i = 0; i < h; ++i) {
      const uint32_t src = (i & 1) && secondField ? h / 2 + i / 2 : i / 2;
      EXPECT_EQ(lastRow[-ptrdiff_t(i) * stride], 16 + src) << "row " << i << " second field " << secondField;
    }
  }
}

TEST(Stride, FollowsThePaddingRule) {
  const FrameGeometry colour{641, 480, 1, 0}, mono{641, 480, 1, 1};
  EXPECT_EQ(FormatStride(0, colour), 1284);
  EXPECT_EQ(FormatStride(1, colour), 2564);
  EXPECT_EQ(FormatStride(2, colour), 2564);
  EXPECT_EQ(FormatStride(0, mono), 644);
  EXPECT_EQ(FormatStride(2, mono), 2564);
  EXPECT_EQ(FormatStride(3, colour), 0);
}

// Fault: header fields or palette out of place, sizes not those a bitmap reader expects.
TEST(DibHeader, ColourAndGreyLayouts) {
  const DibLayout colour = DibLayoutFor(768, 576, false);
  EXPECT_EQ(colour.totalBytes, 40u + 576u * 3072u);
  const DibLayout grey = DibLayoutFor(768, 576, true);
  EXPECT_EQ(grey.totalBytes, 40u + 1024u + 576u * 768u);
  std::vector<uint8_t> bitmap(grey.totalBytes);
  uint8_t* bits = WriteDibHeader(bitmap.data(), 768, 576, grey);
  EXPECT_EQ(bits - bitmap.data(), 40 + 1024);
  DibHeader h;
  std::memcpy(&h, bitmap.data(), sizeof h);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 768);
  EXPECT_EQ(h.height, 576);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, 8);
  EXPECT_EQ(h.sizeImage, 576u * 768u);
  EXPECT_EQ(h.xPelsPerMeter, 5905);
  EXPECT_EQ(h.clrUsed, 256u);
  EXPECT_EQ(h.clrImportant, 256u);
  const uint8_t entry200[4] = {200, 200, 200, 0};
  EXPECT_EQ(std::memcmp(bitmap.data() + 40 + 4 * 200, entry200, 4), 0);
}

}  // namespace
