#include "SdkDeviceApi.h"

#include "KORDAL.h"

namespace upv {

BoardHandle SdkDeviceApi::init() {
  return KORDAL_Init();
}
uint32_t SdkDeviceApi::lastError() const {
  return KORDAL_GetLastError();
}
uint32_t SdkDeviceApi::done(BoardHandle board) {
  return KORDAL_Done(board);
}
uint32_t SdkDeviceApi::enableMemoryAccess(BoardHandle board) {
  return KORDAL_EnableMemoryAccess(board);
}
uint32_t SdkDeviceApi::disableMemoryAccess(BoardHandle board) {
  return KORDAL_DisableMemoryAccess(board);
}

// Only the third output of GetVersions, as the preparation asks for it.
uint32_t SdkDeviceApi::getFirmwareRevision(BoardHandle board, uint32_t* revision) {
  return KORDAL_GetVersions(board, nullptr, nullptr, revision, nullptr);
}

uint32_t SdkDeviceApi::getFirmwareImageId(BoardHandle board, uint32_t* imageId) {
  return KORDAL_GetFirmwareImageID(board, imageId);
}

uint32_t SdkDeviceApi::readConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                                  uint64_t* value) {
  return noexp_KORDAL_ReadConf64(board, addressLow, addressHigh, value);
}

uint32_t SdkDeviceApi::writeConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                                   uint32_t valueLow, uint32_t valueHigh) {
  return noexp_KORDAL_WriteConf64(board, addressLow, addressHigh, valueLow, valueHigh);
}

}  // namespace upv
