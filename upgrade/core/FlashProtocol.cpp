// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FlashProtocol.h"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

#include "FlashRegisters.h"
#include "Texts.h"

namespace upv {

namespace {

using namespace std::chrono_literals;

// Sleeps end this much before the controller is expected ready; the rest is polled, so a
// late wake-up never adds to the run.
constexpr auto kGuard = 80us;
// Busy times shorter than this are polled right away: a sleep would cost more than it saves.
constexpr auto kWorthSleeping = 400us;
// A busy time never seen before (or far longer than before) is polled this long, then slept in
// steps of a sixteenth of the time waited so far.
constexpr auto kSpinAtMost = 200us;

}  // namespace

void FlashProtocol::sent(Kind kind) {
  lastKind_ = kind;
  sentAt_ = Clock::now();
}

uint32_t FlashProtocol::requestFailed(uint32_t rc, StageFailure failure, uint32_t address,
                                      const char* request, bool text) {
  fault_ = {};
  fault_.result = rc;
  fault_.failure = failure;
  fault_.detail = {rc, api_.lastSystemError(), address, request};
  if (text) fault_.text = formatAscii("\r\n[!!Error!!]: ret = %d <0x%08X>\r\n", int(rc), rc);
  return rc;
}

uint32_t FlashProtocol::statusFault(uint32_t result, StageFailure failure, std::u16string text) {
  fault_ = {};
  fault_.result = result;
  fault_.failure = failure;
  fault_.text = std::move(text);
  return result;
}

uint32_t FlashProtocol::compareFailed(uint32_t address, uint64_t expected, uint64_t found) {
  fault_ = {};
  fault_.result = kResultCompareError;
  fault_.failure = StageFailure::Compare;
  fault_.detail.address = address;
  fault_.detail.request = "compare";
  fault_.detail.expected = expected;
  fault_.detail.found = found;
  return kResultCompareError;
}

// Busy (bit 0) is waited out for at most the time-out, counted from the first busy answer.
// A busy answer is followed by a sleep through most of the time this kind of command took
// before (the shortest of late, growing slowly when it takes longer), then by polls that only
// yield; a wait far longer than expected sleeps in steps of a sixteenth of the time waited so
// far, which keeps its end within a few percent.
uint32_t FlashProtocol::waitReady() {
  if (!slackSet_) {
    // The thread's timer slack (50 us by default) would make every sleep end late.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    slackSet_ = true;
  }
  Clock::time_point deadline{};
  bool busySeen = false;
  bool justSlept = false;  // the last poll is the first after a sleep
  Clock::duration& expected = expected_[lastKind_];
  for (;;) {
    uint64_t value = 0;
    if (uint32_t rc = api_.readConf64(board_, FLASH_CMD_REG, 0, &value); rc != 0)
      return requestFailed(rc, StageFailure::StatusRead, 0, "status read");
    uint8_t status = static_cast<uint8_t>(value >> 32);
    if (status == 0) {
      if (justSlept) {
        expected -= expected / 16;  // ready at the first look after the sleep: it may be shorter now
      } else if (busySeen) {
        // Seen busy up to a poll ago: the time since the command is its busy time.
        Clock::duration took = Clock::now() - sentAt_;
        expected =
            expected == Clock::duration::zero() || took < expected ? took : expected + (took - expected) / 8;
      }
      return 0;
    }
    justSlept = false;
    if (status & kStatusBusy) {
      Clock::time_point now = Clock::now();
      if (!busySeen) {
        deadline = now + timeout_;
        busySeen = true;
      } else if (now >= deadline) {
        return statusFault(kResultFlashTimeout, StageFailure::Timeout,
                           u"\r\n[!!Error!!]: Flash controller time-out\r\n");
      }
      Clock::duration waited = now - sentAt_;
      if (expected >= kWorthSleeping && waited < expected - kGuard) {
        std::this_thread::sleep_until(sentAt_ + expected - kGuard);
        justSlept = true;
      } else if (waited > std::max<Clock::duration>(2 * expected, kSpinAtMost)) {
        std::this_thread::sleep_for(std::min<Clock::duration>(waited / 16, 5ms));
      } else {
        std::this_thread::yield();
      }
      continue;
    }
    if (status & kStatusIllegalErase)
      return statusFault(kResultIllegalErase, StageFailure::IllegalErase,
                         u"\r\n[!!Error!!]: Illegal erase\r\n");
    if (status & kStatusIllegalWrite)
      return statusFault(kResultIllegalWrite, StageFailure::IllegalWrite,
                         u"\r\n[!!Error!!]: Illegal write\r\n");
    return statusFault(status, StageFailure::UndefinedStatus,
                       formatAscii("\r\n[!!Error!!]: Undefined Error regVal = 0x%08x\r\n", unsigned(status)));
  }
}

// A failed erase command has no message of its own (the stage's "aborted" follows at once).
uint32_t FlashProtocol::eraseSector(uint32_t address) {
  uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, kCmdEraseSector + address, 0);
  sent(kErase);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::CommandWrite, address, "erase command", false);
}

uint32_t FlashProtocol::writeData(uint64_t word, uint32_t address) {
  uint32_t rc = api_.writeConf64(board_, FLASH_DATA_REG, 0, uint32_t(word), uint32_t(word >> 32));
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::DataWrite, address, "data write");
}

uint32_t FlashProtocol::loadData(uint32_t& command, uint32_t address) {
  command = kCmdLoadData | (command & kCmdAddressMask);
  uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, command, 0);
  sent(kOther);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::CommandWrite, address, "load-data command");
}

uint32_t FlashProtocol::programPage(uint32_t& command, uint32_t pageAddress) {
  command = kCmdProgramPage + pageAddress;
  uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, command, 0);
  sent(kProgram);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::CommandWrite, pageAddress, "program-page command");
}

uint32_t FlashProtocol::readCommand(uint32_t address) {
  uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, kCmdReadWord + address, 0);
  sent(kOther);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::CommandWrite, address, "read-word command");
}

uint32_t FlashProtocol::readData(uint64_t& value, uint32_t address) {
  uint32_t rc = api_.readConf64(board_, FLASH_DATA_REG, 0, &value);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::DataRead, address, "data read");
}

// A failed read command or data read is a failure of its own: a stale value must not pass as a match.
uint32_t FlashProtocol::readWord(uint32_t address, uint64_t& value) {
  if (uint32_t rc = waitReady(); rc != 0) return rc;
  if (uint32_t rc = readCommand(address); rc != 0) return rc;
  if (uint32_t rc = waitReady(); rc != 0) return rc;
  return readData(value, address);
}

uint32_t FlashProtocol::reset() {
  uint32_t rc = api_.writeConf64(board_, FLASH_CMD_REG, 0, 0, kResetHigh);
  return rc == 0 ? 0 : requestFailed(rc, StageFailure::CommandWrite, 0, "reset command", false);
}

}  // namespace upv
