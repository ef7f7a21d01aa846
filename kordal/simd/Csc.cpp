// SPDX-License-Identifier: LGPL-2.1-or-later
// The converter settings in their fixed-point form and in the form the row kernels read.
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/CscFixedParams.h"
#include "internal/Unpack.h"

namespace {

// × 256 truncated toward zero; values beyond 32 bits saturate instead of being undefined.
int32_t scaled(float value) {
  // The product is formed in double, where a float times 256 is exact. 1.164 gives 297.98 and
  // becomes 297; -0.392 gives -100.35 and becomes -100.
  const double v = std::trunc(double{value} * 256.0);
  // NaN has to go first: it fails both range comparisons and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= double{std::numeric_limits<int32_t>::max()}) return std::numeric_limits<int32_t>::max();
  if (v <= double{std::numeric_limits<int32_t>::min()}) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Undoes the scaling but not the truncation: 297 comes back as 1.16015625, not 1.164.
float unscaled(int32_t value) {
  return static_cast<float>(value) / 256.0f;
}

}  // namespace

// Only the gains and matrix factors become multiples of 1/256; the input offsets and limits keep
// their values, and the output biases go through EncodeOffset.
void CscToFixed(const ColorSpaceConverterParams* params, CscFixedParams* fixed) {
  using kordal::unpack::EncodeOffset;
  fixed->lumaOffset = params->lumaOffset;
  fixed->crOffset = params->crOffset;
  fixed->cbOffset = params->cbOffset;
  fixed->lumaGain = scaled(params->lumaGain);
  fixed->crToRed = scaled(params->crToRed);
  fixed->crToGreen = scaled(params->crToGreen);
  fixed->cbToGreen = scaled(params->cbToGreen);
  fixed->cbToBlue = scaled(params->cbToBlue);
  // Copies six limit bytes as one block starting at redMin, so they must lie together as lower,
  // upper for red, then green, then blue. MakeKernel indexes them in that order.
  std::memcpy(fixed->limits, &params->redMin, 6);
  fixed->redGain = scaled(params->redGain);
  fixed->greenGain = scaled(params->greenGain);
  fixed->blueGain = scaled(params->blueGain);
  fixed->bias[0] = EncodeOffset(params->redBias);
  fixed->bias[1] = EncodeOffset(params->greenBias);
  fixed->bias[2] = EncodeOffset(params->blueBias);
}

// Factors that CscToFixed truncated stay truncated, so a round trip from floating point may lose
// up to 1/256 per factor. Converting the result to fixed point again gives the same integers while
// they fit a float's 24-bit precision.
void CscFromFixed(const CscFixedParams* fixed, ColorSpaceConverterParams* params) {
  using kordal::unpack::DecodeOffset;
  params->lumaOffset = fixed->lumaOffset;
  params->crOffset = fixed->crOffset;
  params->cbOffset = fixed->cbOffset;
  params->lumaGain = unscaled(fixed->lumaGain);
  params->crToRed = unscaled(fixed->crToRed);
  params->crToGreen = unscaled(fixed->crToGreen);
  params->cbToGreen = unscaled(fixed->cbToGreen);
  params->cbToBlue = unscaled(fixed->cbToBlue);
  std::memcpy(&params->redMin, fixed->limits, 6);
  params->redBias = static_cast<int8_t>(DecodeOffset(fixed->bias[0]));
  params->greenBias = static_cast<int8_t>(DecodeOffset(fixed->bias[1]));
  params->blueBias = static_cast<int8_t>(DecodeOffset(fixed->bias[2]));
  params->redGain = unscaled(fixed->redGain);
  params->greenGain = unscaled(fixed->greenGain);
  params->blueGain = unscaled(fixed->blueGain);
}

namespace kordal::unpack {

// Gains stay in units of 1/256, so 256 means 1.0; only the biases are decoded here.
CscKernel MakeKernel(const CscFixedParams& p) {
  CscKernel k{};
  k.yOffset = p.lumaOffset;
  k.crOffset = p.crOffset;
  k.cbOffset = p.cbOffset;
  k.yGain = p.lumaGain;
  k.crToRed = p.crToRed;
  k.crToGreen = p.crToGreen;
  k.cbToGreen = p.cbToGreen;
  k.cbToBlue = p.cbToBlue;
  const int32_t gains[3] = {p.redGain, p.greenGain, p.blueGain};
  for (int c = 0; c < 3; ++c) {
    // Limits are interleaved: green (c = 1) takes its lower limit from index 2 and its upper from
    // index 3.
    k.lower[c] = p.limits[2 * c];
    k.upper[c] = p.limits[2 * c + 1];
    k.outGain[c] = gains[c];
    k.outOffset[c] = DecodeOffset(p.bias[c]);
  }
  return k;
}

// Passing a CscKernel picks the other overload, so this does not recurse. The kernel is rebuilt on
// every call; a loop over many pixels does better to build it once.
uint32_t ConvertYCrCbPixel(const CscFixedParams& p, uint8_t y, uint8_t cr, uint8_t cb, const uint32_t* lut) {
  return ConvertYCrCbPixel(MakeKernel(p), y, cr, cb, lut);
}

}  // namespace kordal::unpack
