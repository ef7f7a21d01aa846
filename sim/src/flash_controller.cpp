// SPDX-License-Identifier: LGPL-2.1-or-later
// Flash controller: commands, page buffer, busy time and sticky error status.
#include "flash_controller.h"

#include <bit>
#include <cstring>

#include "sim/lumora_regs.h"

namespace sim {

using namespace lumora;

namespace {

// Flash words are little-endian: byte k of a word is bits 8k..8k+7.
uint64_t loadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

void storeWord(uint8_t* p, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, sizeof word);
}

}  // namespace

FlashController::FlashController() : flash_(kFlashSize, 0xFF) {
  reset();
}

void FlashController::reset() {
  for (auto& w : pageBuffer_) w = ~uint64_t{0};
  loaded_ = 0;
  dataLatch_ = 0;
  readWord_ = 0;
  readAddress_ = 0;
  status_ = kStatusReady;
  pollsLeft_ = 0;
  timedBusy_ = false;
}

void FlashController::release() {
  flash_.clear();
  flash_.shrink_to_fit();
}

// Busy while polls are owed or the command's time has not run out; only the status read
// pays for the clock, and only when a timed command is outstanding.
uint64_t FlashController::readBusyStatus() {
  uint8_t status = status_;
  if (stuckBusy_) {
    status |= kStatusBusy;
  } else if (pollsLeft_ > 0) {
    --pollsLeft_;
    status |= kStatusBusy;
  } else if (timedBusy_) {
    if (std::chrono::steady_clock::now() < busyUntil_)
      status |= kStatusBusy;
    else
      timedBusy_ = false;
  }
  return uint64_t(status) << 32;
}

void FlashController::startBusy(uint32_t micros) {
  pollsLeft_ = timing_.busyPolls;
  timedBusy_ = micros > 0;
  if (timedBusy_) busyUntil_ = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
}

// A command written while the controller is busy is ignored, as the controller has no queue.
// Each accepted command replaces the previous status: error bits stay until the next command.
bool FlashController::writeCommand(uint64_t value) {
  if (stuckBusy_ || pollsLeft_ > 0 || (timedBusy_ && std::chrono::steady_clock::now() < busyUntil_))
    return false;
  timedBusy_ = false;
  if (value == kResetCommand) return true;
  ++commands_;
  uint32_t low = uint32_t(value);
  uint32_t high = uint32_t(value >> 32);
  if (statusAtCommand_ != 0 && --statusAtCommand_ == 0) {
    status_ = injectedStatus_;
    startBusy(0);
    return false;
  }
  uint32_t command = low >> 24;
  uint32_t address = low & 0xFFFFFF;
  status_ = high != 0 ? kStatusIllegalCommand : execute(command, address);
  uint32_t micros = command == kCmdErase     ? timing_.eraseUs
                    : command == kCmdProgram ? timing_.programUs
                                             : timing_.otherUs;
  startBusy(status_ == kStatusReady ? micros : 0);
  return false;
}

uint8_t FlashController::execute(uint32_t command, uint32_t address) {
  switch (command) {
    case kCmdErase:
      return erase(address);
    case kCmdLoad:
      return load();
    case kCmdProgram:
      return program(address);
    case kCmdRead:
      return read(address);
    default:
      return kStatusIllegalCommand;
  }
}

uint8_t FlashController::erase(uint32_t address) {
  if (address % kSectorSize != 0 || address < kProtectedEnd || address >= kFlashSize)
    return kStatusIllegalErase;
  std::memset(flash_.data() + address, 0xFF, kSectorSize);
  if (store_ && !store_(flash_.data(), address, kSectorSize)) return kStatusIllegalErase;
  return kStatusReady;
}

// The page buffer holds 32 words; a 33rd load overflows it and is refused.
uint8_t FlashController::load() {
  if (loaded_ >= kPageWords) return kStatusIllegalWrite;
  pageBuffer_[loaded_++] = dataLatch_;
  return kStatusReady;
}

// NOR programming can only clear bits: each byte becomes old AND new. Words not loaded are
// all ones and leave the flash as it was. The buffer is emptied whatever the outcome.
uint8_t FlashController::program(uint32_t address) {
  uint8_t result = kStatusReady;
  if (address % kPageSize != 0 || address < kProtectedEnd || address >= kFlashSize) {
    result = kStatusIllegalWrite;
  } else {
    uint8_t* page = flash_.data() + address;
    for (uint32_t w = 0; w < kPageWords; ++w)
      storeWord(page + 8 * w, loadWord(page + 8 * w) & pageBuffer_[w]);
    if (store_ && !store_(flash_.data(), address, kPageSize)) result = kStatusIllegalWrite;
  }
  for (auto& w : pageBuffer_) w = ~uint64_t{0};
  loaded_ = 0;
  return result;
}

uint8_t FlashController::read(uint32_t address) {
  if (address % 8 != 0 || address >= kFlashSize) return kStatusIllegalCommand;
  readWord_ = loadWord(flash_.data() + address);
  readAddress_ = address;
  return kStatusReady;
}

void FlashController::injectStatusAtCommand(uint32_t k, uint8_t status) {
  statusAtCommand_ = k == 0 ? 1 : k;
  injectedStatus_ = status;
}

void FlashController::flipReadBit(uint32_t address, unsigned bit) {
  flipArmed_ = true;
  flipAddress_ = address & ~7u;
  flipBit_ = bit & 63;
}

void FlashController::clearFaults() {
  stuckBusy_ = false;
  statusAtCommand_ = 0;
  flipArmed_ = false;
}

}  // namespace sim
