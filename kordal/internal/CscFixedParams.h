// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixed-point form of the colour converter settings, used by the decoders and sent to the
// PCI-Express driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KORDAL.h"

#pragma pack(push, 1)
struct CscFixedParams {
  int32_t lumaOffset;
  int32_t crOffset;
  int32_t cbOffset;
  int32_t lumaGain;  // x 256, truncated
  int32_t crToRed;
  int32_t crToGreen;
  int32_t cbToGreen;
  int32_t cbToBlue;
  uint8_t limits[6];  // redMin, redMax, greenMin, greenMax, blueMin, blueMax
  int32_t redGain;    // x 256
  int32_t greenGain;
  int32_t blueGain;
  uint8_t bias[3];  // sign (bit 7) and magnitude (bits 0-6)
};
#pragma pack(pop)
static_assert(sizeof(CscFixedParams) == 53);
static_assert(offsetof(CscFixedParams, limits) == 32 && offsetof(CscFixedParams, redGain) == 38 &&
              offsetof(CscFixedParams, blueGain) == 46 && offsetof(CscFixedParams, bias) == 50);

// Conversions both ways (defined with the decoders).
void CscToFixed(const ColorSpaceConverterParams* params, CscFixedParams* fixed);
void CscFromFixed(const CscFixedParams* fixed, ColorSpaceConverterParams* params);
