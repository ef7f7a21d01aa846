// SPDX-License-Identifier: LGPL-2.1-or-later
// Every (Y, Cr, Cb) triple through each row kernel the processor offers, against the
// independent reference: the vector paths must be bit-exact, not merely close.
#include <gtest/gtest.h>

#include <vector>

#include "csc_reference.h"
#include "internal/CscFixedParams.h"
#include "internal/Unpack.h"

using namespace kordal::unpack;

namespace {

struct LevelGuard {
  ~LevelGuard() { SetSimdLevel(SimdLevel::kAuto); }
};

ColorSpaceConverterParams UnusualCsc() {
  ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  p.lumaOffset = -7;
  p.crOffset = 140;
  p.redGain = 1.3f;
  p.greenGain = 0.6f;
  p.blueGain = -0.25f;
  p.redBias = -20;
  p.greenBias = 127;
  p.blueBias = -128;
  p.blueMin = 30;
  p.blueMax = 20;
  p.greenMin = 10;
  p.greenMax = 240;
  return p;
}

// Output gains other than 1 with plain limits: the packs to bytes must clamp alone.
ColorSpaceConverterParams ScaledCsc() {
  ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  p.redGain = 1.3f;
  p.greenGain = 0.6f;
  p.blueGain = -0.25f;
  return p;
}

// Unit gains with offsets and limits (crossed on blue).
ColorSpaceConverterParams ClampedCsc() {
  ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  p.redBias = -20;
  p.greenBias = 127;
  p.blueMin = 30;
  p.blueMax = 20;
  return p;
}

// Plain output with the largest factors the vector kernels take: shifted sums far beyond
// 16 bits both ways, so the saturating packs decide the result.
ColorSpaceConverterParams SaturatingCsc() {
  ColorSpaceConverterParams p = kordal::test::DefaultCsc();
  p.lumaOffset = -200;
  p.lumaGain = 127.99f;
  p.crToRed = 127.0f;
  p.crToGreen = -127.0f;
  p.cbToGreen = 127.0f;
  p.cbToBlue = -127.9f;
  return p;
}

struct NamedCsc {
  const char* name;
  ColorSpaceConverterParams params;
};

// Each kernel variant (output gain step or not, offset and limit step or not) and the
// saturation of the plain one.
const NamedCsc kConverters[] = {{"defaults", kordal::test::DefaultCsc()},
                                {"gains, offsets and limits", UnusualCsc()},
                                {"gains only", ScaledCsc()},
                                {"offsets and limits only", ClampedCsc()},
                                {"saturating factors", SaturatingCsc()}};

// For one (Cr, Cb): a 4:4:4 row of all 256 Y values, and a 4:2:2 row covering them in pairs.
void fillRows(uint8_t cr, uint8_t cb, std::vector<uint8_t>& row444, std::vector<uint8_t>& row422) {
  for (uint32_t y = 0; y < 256; ++y) {
    row444[4 * y] = uint8_t(y), row444[4 * y + 1] = cb, row444[4 * y + 2] = cr, row444[4 * y + 3] = 0xA5;
    if ((y & 1) == 0)
      row422[2 * y] = uint8_t(y), row422[2 * y + 1] = cr, row422[2 * y + 3] = cb;
    else
      row422[2 * y] = uint8_t(y);
  }
}

class AllTriples : public ::testing::TestWithParam<SimdLevel> {};

// Fault: any lane, saturation or folding slip in a vector kernel.
TEST_P(AllTriples, MatchTheReference) {
  const SimdLevel level = GetParam();
  if (level == SimdLevel::kAvx2 && BestSimdLevel() != SimdLevel::kAvx2) GTEST_SKIP() << "no AVX2";
  LevelGuard restore;
  SetSimdLevel(level);
  std::vector<uint8_t> row444(1024), row422(512);
  std::vector<uint32_t> ref(256), got444(256), got422(256);
  for (const auto& [name, p] : kConverters) {
    SCOPED_TRACE(name);
    CscFixedParams f{};
    CscToFixed(&p, &f);
    const CscKernel k = MakeKernel(f);
    size_t mismatches = 0;
    for (uint32_t cr = 0; cr < 256; ++cr)
      for (uint32_t cb = 0; cb < 256; ++cb) {
        fillRows(uint8_t(cr), uint8_t(cb), row444, row422);
        for (uint32_t y = 0; y < 256; ++y)
          ref[y] = kordal::test::ReferencePixel(p, uint8_t(y), uint8_t(cr), uint8_t(cb), nullptr);
        ConvertRow444(k, row444.data(), got444.data(), 256, nullptr);
        ConvertRow422(k, row422.data(), got422.data(), 256, nullptr);
        for (uint32_t y = 0; y < 256; ++y) {
          if (ref[y] != got444[y] || ref[y] != got422[y]) {
            if (++mismatches <= 3)
              ADD_FAILURE() << "Y " << y << " Cr " << cr << " Cb " << cb << ": reference " << std::hex
                            << ref[y] << " 4:4:4 " << got444[y] << " 4:2:2 " << got422[y];
          }
        }
      }
    EXPECT_EQ(mismatches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, AllTriples,
                         ::testing::Values(SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2),
                         [](const auto& info) {
                           return std::string(info.param == SimdLevel::kScalar ? "Scalar"
                                              : info.param == SimdLevel::kSse2 ? "Sse2"
                                                                               : "Avx2");
                         });

// Fault: a tail shorter than a vector left unconverted or overrun.
TEST(RowTails, EveryWidthUpToTwoVectorsMatches) {
  LevelGuard restore;
  const CscKernel k = kordal::test::DefaultKernel();
  std::vector<uint8_t> src(4 * 40);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
  for (SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
    for (uint32_t n = 0; n <= 34; n += 2) {
      std::vector<uint32_t> ref(n + 1, 7), got(n + 1, 7);
      SetSimdLevel(SimdLevel::kScalar);
      ConvertRow422(k, src.data(), ref.data(), n, nullptr);
      ConvertRow444(k, src.data(), ref.data(), n, nullptr);
      SetSimdLevel(level);
      ConvertRow422(k, src.data(), got.data(), n, nullptr);
      ConvertRow444(k, src.data(), got.data(), n, nullptr);
      EXPECT_EQ(ref, got) << "width " << n;
      EXPECT_EQ(got[n], 7u) << "wrote past width " << n;
    }
  }
}

}  // namespace
