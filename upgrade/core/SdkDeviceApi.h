// SPDX-License-Identifier: LGPL-2.1-or-later
// DeviceApi over the SDK's handle functions.
#pragma once

#include <string>

#include "DeviceApi.h"

namespace upv {

// Keeps what it learnt when opening the board and the system error of the last failed
// register call; one board from one thread at a time, as the core uses it.
class SdkDeviceApi final : public DeviceApi {
 public:
  // `slot` 0: the first board that opens, as KORDAL_Init; else only the Lumora card in that slot.
  explicit SdkDeviceApi(uint32_t slot = 0) : wantedSlot_(slot) {}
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
  BoardHandle open(const std::u16string& devicePath) override;
  std::u16string devicePath(BoardHandle board) const override;
  uint32_t slot(BoardHandle board) const override;
  uint32_t lastSystemError() const override { return systemError_; }
  std::string description(BoardHandle board) const override;
  std::u16string initProblem() const override { return initProblem_; }
  bool waitForArrival(std::chrono::milliseconds upTo) override;
  ~SdkDeviceApi() override;

 private:
  uint32_t note(uint32_t rc);

  uint32_t wantedSlot_;
  std::u16string initProblem_;
  std::string description_;
  BoardHandle opened_ = nullptr;
  std::u16string devicePath_;
  uint32_t slot_ = 0;
  uint32_t initError_ = 0;
  uint32_t systemError_ = 0;
  void* addedEvent_ = nullptr;  // the bus's arrival event, opened on the first wait
};

}  // namespace upv
