// SPDX-License-Identifier: LGPL-2.1-or-later
// Default digitizer configuration.
#include <cstring>

#include "KORDAL.h"
#include "internal/ArgCheck.h"
#include "internal/SdkState.h"
#include "log/Log.h"

KLOG_CATEGORY("KORDAL Digitizer config functions");

namespace {

SnapData defaultSnapData(uint32_t xPixels, uint32_t lines) {
  SnapData s{};
  s.cbSize = sizeof(SnapData);
  s.xActive = 704;
  s.xPixels = xPixels;
  s.yActive = lines;
  s.yPixels = lines;
  s.interlaced = 1;
  return s;
}

}  // namespace

// Fills all 112 bytes with the defaults whatever the caller's cbSize says.
// Returns 0, or 5 (lastError 5) for a null record.
extern "C" uint32_t KORDAL_DefaultConfig(CameraConfig* pCameraConfig) {
  KORDAL_REQUIRE_ARG(pCameraConfig, u"pCameraConfig");
  std::memset(pCameraConfig, 0, sizeof(CameraConfig));
  pCameraConfig->cbSize = sizeof(CameraConfig);
  pCameraConfig->brightness = 128;
  pCameraConfig->contrast = 68;
  pCameraConfig->saturation = 64;
  pCameraConfig->snapDataNTSC = defaultSnapData(640, 480);
  pCameraConfig->snapDataPAL = defaultSnapData(768, 576);
  return KORDAL_ERR_OK;
}
