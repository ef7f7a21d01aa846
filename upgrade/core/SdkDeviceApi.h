// DeviceApi over the SDK's handle functions.
#pragma once

#include "DeviceApi.h"

namespace upv {

// Stateless; reentrant as the SDK functions it calls.
class SdkDeviceApi final : public DeviceApi {
 public:
  BoardHandle init() override;
  uint32_t lastError() const override;
  uint32_t done(BoardHandle board) override;
  uint32_t enableMemoryAccess(BoardHandle board) override;
  uint32_t disableMemoryAccess(BoardHandle board) override;
  uint32_t getFirmwareRevision(BoardHandle board, uint32_t* revision) override;
  uint32_t getFirmwareImageId(BoardHandle board, uint32_t* imageId) override;
  uint32_t readConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh, uint64_t* value) override;
  uint32_t writeConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                       uint32_t valueHigh) override;
};

}  // namespace upv
