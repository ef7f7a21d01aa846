// SPDX-License-Identifier: LGPL-2.1-or-later
// A board behind the core's DeviceApi with a small flash controller, for cases the simulator
// cannot produce and for counting what the core sends.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "DeviceApi.h"

namespace upv::test {

class FakeBoard final : public DeviceApi {
 public:
  FakeBoard();

  // Configuration.
  bool present = true;
  uint32_t initError = 1;
  uint32_t revision = 0x00010007;
  uint32_t imageId = 10;
  uint32_t imageIdResult = 0;
  uint64_t cardVersion = 0x00020003;
  uint32_t cardVersionResult = 0;
  // Status bytes answered by the next polls before the controller's own; the high half's
  // other bits come from `statusNoise`.
  std::deque<uint8_t> scriptedStatus;
  uint32_t statusNoise = 0;
  bool stuckBusy = false;
  // The poll with this 1-based number fails with `pollFailCode` (0: none).
  uint64_t failPollAt = 0;
  uint32_t pollFailCode = 0;
  uint32_t eraseWriteResult = 0;
  // The data write with this 1-based number fails with `dataWriteResult` (0: none).
  uint64_t failDataWriteAt = 0;
  uint32_t dataWriteResult = 255;
  uint32_t dataReadResult = 0;
  // Reading back the word at this flash address returns it with bit 0 inverted (0: none).
  uint32_t flipAddress = 0;
  // Called before every request; a non-zero return fails the request with that code.
  std::function<uint32_t()> beforeRequest;
  // The read-word command with this 1-based number fails with `readCommandResult` (0: none).
  uint64_t failReadCommandAt = 0;
  uint32_t readCommandResult = 0;
  uint32_t systemError = 0;  // reported by lastSystemError() after a failed register call
  // The reset: its write's code (non-zero: the card does not restart), whether the card
  // ignores it, and how many opens by path fail while the card is away. The card then runs
  // the application image when the flash holds a valid one, else the factory image.
  uint32_t resetWriteResult = 0;
  bool resetIgnored = false;
  int awayOpens = 3;
  uint32_t factoryRevision = 0x00000100;
  std::u16string path = u"\\?\fake#lumora#slot1";
  std::string slotDescription;
  std::u16string noBoardText;  // what init() says when no board is present ("": lastError's text)

  // What the core did. Handles opened by path are counted apart from the one of init().
  int reopenCalls = 0, reopenDoneCalls = 0;
  int initCalls = 0, doneCalls = 0, enableCalls = 0, disableCalls = 0;
  uint64_t polls = 0, dataWrites = 0, loadCommands = 0, programCommands = 0, dataReads = 0, resets = 0;
  std::vector<uint32_t> eraseAddresses;
  std::vector<uint32_t> loadValues;     // the first 96 load-data command values
  std::vector<uint32_t> readAddresses;  // every read-word address
  uint64_t requests = 0;

  std::vector<uint8_t> flash;  // the application region, 4 MiB

  BoardHandle init() override;
  uint32_t lastError() const override { return lastError_; }
  uint32_t done(BoardHandle board) override;
  uint32_t enableMemoryAccess(BoardHandle board) override;
  uint32_t disableMemoryAccess(BoardHandle board) override;
  uint32_t getFirmwareRevision(BoardHandle board, uint32_t* revision) override;
  uint32_t getFirmwareImageId(BoardHandle board, uint32_t* imageId) override;
  uint32_t readConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh, uint64_t* value) override;
  uint32_t writeConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                       uint32_t valueHigh) override;
  BoardHandle open(const std::u16string& devicePath) override;
  std::u16string devicePath(BoardHandle) const override { return path; }
  uint32_t slot(BoardHandle) const override { return 1; }
  std::string description(BoardHandle) const override { return slotDescription; }
  std::u16string initProblem() const override { return present ? std::u16string() : noBoardText; }
  uint32_t lastSystemError() const override { return systemError; }

 private:
  void restart();
  bool away();
  int awayLeft_ = 0;
  uint64_t readCommands_ = 0;
  uint32_t command(uint32_t low, uint32_t high);
  uint32_t lastError_ = 0;
  uint64_t dataLatch_ = 0;
  uint64_t readLatch_ = 0;
  std::vector<uint64_t> page_;
  int token_ = 0;
  int reopenToken_ = 0;
};

}  // namespace upv::test
