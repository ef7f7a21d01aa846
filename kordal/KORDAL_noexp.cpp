// SPDX-License-Identifier: LGPL-2.1-or-later
// Register-window access and the board's version and access switches for C callers.
#include "KORDAL.h"
#include "log/Log.h"

KLOG_CATEGORY("KORDAL internal functions");

#include "internal/Entry.h"  // after the category it logs under

using kordal_entry::Access;
using kordal_entry::nullArgument;
using kordal_entry::onBoard;

// Each returns 5 (lastError 5) for a null or stale handle, 255 while a removal or arrival
// callback closes or re-opens the board, else the board operation's result unchanged.

extern "C" uint32_t noexp_KORDAL_ReadConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                            uint64_t* pValue) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    // Checked here so that both boards answer a missing output alike.
    if (pValue == nullptr) return nullArgument(u"pValue");
    return g.ReadMemory(addressLow, addressHigh, pValue);
  });
}

extern "C" uint32_t noexp_KORDAL_WriteConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                             uint32_t valueLow, uint32_t valueHigh) {
  return onBoard(hBoard, Access::Plain,
                 [&](CGrabber& g) { return g.WriteMemory(addressLow, addressHigh, valueLow, valueHigh); });
}

extern "C" uint32_t KORDAL_GetVersions(hKORDAL hBoard, uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                                       uint32_t* pFirmwareRevision, uint32_t* pImageID) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    return g.GetVersions(pDriverVersion1, pDriverVersion2, pFirmwareRevision, pImageID);
  });
}

extern "C" uint32_t KORDAL_EnableMemoryAccess(hKORDAL hBoard) {
  return onBoard(hBoard, Access::Plain, [](CGrabber& g) { return g.EnableMemoryAccess(); });
}

extern "C" uint32_t KORDAL_DisableMemoryAccess(hKORDAL hBoard) {
  return onBoard(hBoard, Access::Plain, [](CGrabber& g) { return g.DisableMemoryAccess(); });
}
