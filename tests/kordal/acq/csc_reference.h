// SPDX-License-Identifier: LGPL-2.1-or-later
// An independent model of the colour converter for the tests: the linear conversion of the
// configuration records with the fixed-point rules (truncated × 256 factors, floor division
// by 256, output gain and offset, limits, table), in 64-bit arithmetic.
#pragma once

#include <cmath>
#include <cstdint>

#include "KORDAL.h"
#include "internal/Unpack.h"

namespace kordal::test {

inline ColorSpaceConverterParams DefaultCsc() {
  return ColorSpaceConverterParams{16, 128, 128, 1.164f, 1.596f, 0.813f, 0.392f, 2.017f, 0,    255,
                                   0,  255, 0,   255,    0,      0,      0,      1.0f,   1.0f, 1.0f};
}

// Integer form of DefaultCsc: each factor × 256, truncated, so 1.164 gives 297 (from 297.98) and
// 2.017 gives 516. Change both together.
inline kordal::unpack::CscKernel DefaultKernel() {
  return kordal::unpack::CscKernel{
      16, 128, 128, 297, 408, 208, 100, 516, {0, 0, 0}, {255, 255, 255}, {256, 256, 256}, {0, 0, 0}};
}

// Plain division rounds toward zero, so negative values are raised by 255 first: -1 gives -1, not
// 0, and -256 still gives -1.
inline int64_t floorDiv256(int64_t v) {
  return v >= 0 ? v / 256 : -((-v + 255) / 256);
}
inline int64_t fixed(float f) {
  return static_cast<int64_t>(std::trunc(double(f) * 256.0));
}
// -128 counts as no offset; every other value is used as it stands.
inline int64_t offsetOf(int8_t b) {
  return b == -128 ? 0 : b;
}

// Without a table the result holds red in bits 0-7, green in 8-15 and blue in 16-23.
inline uint32_t ReferencePixel(const ColorSpaceConverterParams& p, uint8_t y, uint8_t cr, uint8_t cb,
                               const uint32_t* lut) {
  const int64_t luma = (int64_t{y} - p.lumaOffset) * fixed(p.lumaGain);
  const int64_t u = int64_t{cr} - p.crOffset, v = int64_t{cb} - p.cbOffset;
  const int64_t sum[3] = {luma + fixed(p.crToRed) * u, luma - fixed(p.cbToGreen) * v - fixed(p.crToGreen) * u,
                          luma + fixed(p.cbToBlue) * v};
  const int64_t gain[3] = {fixed(p.redGain), fixed(p.greenGain), fixed(p.blueGain)};
  const int64_t bias[3] = {offsetOf(p.redBias), offsetOf(p.greenBias), offsetOf(p.blueBias)};
  const int64_t lower[3] = {p.redMin, p.greenMin, p.blueMin}, upper[3] = {p.redMax, p.greenMax, p.blueMax};
  uint32_t ch[3];
  for (int c = 0; c < 3; ++c) {
    // Floors twice, before and after the gain, so the steps can't be merged. Luma 235 with neutral
    // chroma and default parameters: 219 × 297 = 65043, floored to 254.
    int64_t x = floorDiv256(floorDiv256(sum[c]) * gain[c]) + bias[c];
    if (x > upper[c]) x = upper[c];
    // Tested last, so the lower limit wins should the two cross.
    if (x <= lower[c]) x = lower[c];
    ch[c] = static_cast<uint32_t>(x);
  }
  if (lut == nullptr) return ch[2] << 16 | ch[1] << 8 | ch[0];
  // Table entries hold red in bits 16-23 and blue in 0-7, the reverse of the result.
  return (lut[ch[2]] & 0xFF) << 16 | (lut[ch[1]] >> 8 & 0xFF) << 8 | (lut[ch[0]] >> 16 & 0xFF);
}

}  // namespace kordal::test
