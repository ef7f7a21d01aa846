// SPDX-License-Identifier: LGPL-2.1-or-later
// Register-window access and the board's version and access switches for C callers.
#include "KORDAL.h"
#include "internal/ArgCheck.h"
#include "internal/Grabber.h"
#include "internal/SdkState.h"
#include "log/Log.h"

KLOG_CATEGORY("KORDAL internal functions");

// Each returns 5 (lastError 5) for a null handle, 255 while a removal or arrival callback
// closes or re-opens the board, else the board operation's result unchanged.
#define KORDAL_CHECK_HANDLE(h)                                         \
  KORDAL_REQUIRE_ARG(h, u"hKORDAL");                                   \
  const BoardCall call(board(h)->gate, !board(h)->onGrabThread());     \
  if (!call.admitted()) {                                              \
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"%s", kBoardUnavailableText); \
    return KORDAL_ERR_UNKNOWN;                                         \
  }

namespace {
CGrabber* board(hKORDAL h) {
  return static_cast<CGrabber*>(h);
}
}  // namespace

extern "C" uint32_t noexp_KORDAL_ReadConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                            uint64_t* pValue) {
  KORDAL_CHECK_HANDLE(hBoard);
  return board(hBoard)->ReadMemory(addressLow, addressHigh, pValue);
}

extern "C" uint32_t noexp_KORDAL_WriteConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                             uint32_t valueLow, uint32_t valueHigh) {
  KORDAL_CHECK_HANDLE(hBoard);
  return board(hBoard)->WriteMemory(addressLow, addressHigh, valueLow, valueHigh);
}

extern "C" uint32_t KORDAL_GetVersions(hKORDAL hBoard, uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                                       uint32_t* pFirmwareRevision, uint32_t* pImageID) {
  KORDAL_CHECK_HANDLE(hBoard);
  return board(hBoard)->GetVersions(pDriverVersion1, pDriverVersion2, pFirmwareRevision, pImageID);
}

extern "C" uint32_t KORDAL_EnableMemoryAccess(hKORDAL hBoard) {
  KORDAL_CHECK_HANDLE(hBoard);
  return board(hBoard)->EnableMemoryAccess();
}

extern "C" uint32_t KORDAL_DisableMemoryAccess(hKORDAL hBoard) {
  KORDAL_CHECK_HANDLE(hBoard);
  return board(hBoard)->DisableMemoryAccess();
}
