// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's NOR flash and the controller behind FLASH_CMD_REG / FLASH_DATA_REG.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

// Told the bytes an erase or program changed, once they are changed; false when they could
// not be kept, which the command then reports as its failure.
using FlashStore = std::function<bool(const uint8_t* flash, uint32_t offset, uint32_t size)>;

struct FlashTiming {
  uint32_t busyPolls = 0;  // status reads that report busy after each command
  uint32_t eraseUs = 0, programUs = 0, otherUs = 0;
};

// Not thread-safe: the owning card serialises every call.
class FlashController {
 public:
  FlashController();

  // Register-window side. writeCommand returns true for the reset command. A ready
  // controller answers its status without a call.
  uint64_t readStatus() {
    if (!stuckBusy_ && pollsLeft_ == 0 && !timedBusy_) return uint64_t(status_) << 32;
    return readBusyStatus();
  }
  bool writeCommand(uint64_t value);
  void writeData(uint64_t value) { dataLatch_ = value; }
  uint64_t readData() const {
    if (flipArmed_ && readAddress_ == flipAddress_) return readWord_ ^ (uint64_t{1} << flipBit_);
    return readWord_;
  }

  // Power-on state of the controller (flash contents kept).
  void reset();
  void setTiming(const FlashTiming& timing) { timing_ = timing; }
  const FlashTiming& timing() const { return timing_; }

  std::vector<uint8_t>& bytes() { return flash_; }
  const std::vector<uint8_t>& bytes() const { return flash_; }
  void release();  // drops the contents of a board that no longer exists
  void setStore(FlashStore store) { store_ = std::move(store); }

  // Faults.
  void setStuckBusy(bool stuck) { stuckBusy_ = stuck; }
  void injectStatusAtCommand(uint32_t k, uint8_t status);
  void flipReadBit(uint32_t address, unsigned bit);
  void clearFaults();
  uint64_t commandCount() const { return commands_; }

 private:
  uint64_t readBusyStatus();
  uint8_t execute(uint32_t command, uint32_t address);
  uint8_t erase(uint32_t address);
  uint8_t load();
  uint8_t program(uint32_t address);
  uint8_t read(uint32_t address);
  void startBusy(uint32_t micros);

  std::vector<uint8_t> flash_;
  uint64_t pageBuffer_[32];
  uint32_t loaded_ = 0;
  uint64_t dataLatch_ = 0;
  uint64_t readWord_ = 0;
  uint32_t readAddress_ = 0;
  uint8_t status_ = 0;
  uint32_t pollsLeft_ = 0;
  std::chrono::steady_clock::time_point busyUntil_{};
  bool timedBusy_ = false;
  FlashTiming timing_;
  uint64_t commands_ = 0;
  FlashStore store_;

  bool stuckBusy_ = false;
  uint32_t statusAtCommand_ = 0;  // 0: none
  uint8_t injectedStatus_ = 0;
  bool flipArmed_ = false;
  uint32_t flipAddress_ = 0;
  unsigned flipBit_ = 0;
};

}  // namespace sim
