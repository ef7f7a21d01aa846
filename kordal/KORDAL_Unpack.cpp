// SPDX-License-Identifier: LGPL-2.1-or-later
// Default colour converter settings: BT.601 studio-range YCrCb to full-range RGB.
#include "KORDAL.h"
#include "internal/ArgCheck.h"
#include "internal/SdkState.h"
#include "log/Log.h"

KLOG_CATEGORY("KORDAL Image conversion functions");

// Returns 0, or 5 (lastError 5) for a null record.
extern "C" uint32_t KORDAL_GetDefaultColorSpaceConverterParams(ColorSpaceConverterParams* pCSC) {
  KORDAL_REQUIRE_ARG(pCSC, u"pCSC");
  *pCSC = ColorSpaceConverterParams{};
  pCSC->lumaOffset = 16;
  pCSC->crOffset = 128;
  pCSC->cbOffset = 128;
  pCSC->lumaGain = 1.164f;
  pCSC->crToRed = 1.596f;
  pCSC->crToGreen = 0.813f;
  pCSC->cbToGreen = 0.392f;
  pCSC->cbToBlue = 2.017f;
  pCSC->redMax = pCSC->greenMax = pCSC->blueMax = 255;
  pCSC->redGain = pCSC->greenGain = pCSC->blueGain = 1.0f;
  return KORDAL_ERR_OK;
}
