// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's flash controller over the device interface: status polls, erase, load and program,
// read, reset. It knows the registers, commands and status bits, and how long to wait; it shows
// nothing: every failure comes back as a result code with a FlashFault that says what failed.
// The run (UpgradeContext) reports it, owns the card lock, the worker and the transcript.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "DeviceApi.h"

namespace upv {

// Why a stage stopped.
enum class StageFailure {
  None,
  StatusRead,
  IllegalErase,
  IllegalWrite,
  UndefinedStatus,
  Timeout,
  CommandWrite,
  DataWrite,  // a word written to FLASH_DATA_REG
  DataRead,   // the word read from FLASH_DATA_REG
  Compare,
  CardNotBack,   // no answer from the card after the reset, or it was never seen to restart
  WrongFirmware  // the card came back without the package's application image
};

// What a failed request ran into, for front ends that show more than the window does.
struct FailureDetail {
  uint32_t code = 0;         // the SDK's code of the failed call
  uint32_t systemError = 0;  // the system error behind it; 0 when the driver refused it
  uint32_t address = 0;      // the flash address the failed command named
  // "status read", "erase command", "data write", "load-data command", "program-page command",
  // "read-word command", "data read", "reset command", "compare"
  const char* request = "";
  // A compare error: the word the image holds and the one read back at `address`.
  uint64_t expected = 0, found = 0;
};

// The last failure: its result, kind, request and the fixed transcript text for it ("" for a
// failed erase command, which has none of its own).
struct FlashFault {
  uint32_t result = 0;
  StageFailure failure = StageFailure::None;
  FailureDetail detail;
  std::u16string text;
};

// One board, one thread at a time.
class FlashProtocol {
 public:
  FlashProtocol(DeviceApi& api, BoardHandle board = nullptr) : api_(api), board_(board) {}
  void setBoard(BoardHandle board) { board_ = board; }
  BoardHandle board() const { return board_; }
  // How long the controller may stay busy before the wait gives up (result 11113).
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Polls the status until the controller is ready: 0, the failed read's code, 11111 (illegal
  // erase), 11112 (illegal write), 11113 (time-out) or the undefined status byte. While the
  // controller is busy for long (an erase, a page program) the thread sleeps for most of the
  // time the same command took before, then polls: the processor stays free and the wait ends
  // within microseconds of the controller.
  uint32_t waitReady();
  // The single requests; 0 or the SDK's code (fault() then says which request and address).
  uint32_t eraseSector(uint32_t address);
  uint32_t writeData(uint64_t word, uint32_t address);
  // `command` is the command value the programming stage keeps: load data replaces its top byte
  // by 0x02 and keeps its low 24 bits; program page sets it to 0x03000000 plus the page address.
  uint32_t loadData(uint32_t& command, uint32_t address);
  uint32_t programPage(uint32_t& command, uint32_t pageAddress);
  uint32_t readCommand(uint32_t address);
  uint32_t readData(uint64_t& value, uint32_t address);
  // Poll, read command, poll, data: one word as the verify stage reads it.
  uint32_t readWord(uint32_t address, uint64_t& value);
  uint32_t reset();

  const FlashFault& fault() const { return fault_; }
  // Marks a compare error at `address` as the fault (result 255).
  uint32_t compareFailed(uint32_t address, uint64_t expected, uint64_t found);

 private:
  enum Kind { kErase, kProgram, kOther, kKinds };
  uint32_t requestFailed(uint32_t rc, StageFailure failure, uint32_t address, const char* request,
                         bool text = true);
  uint32_t statusFault(uint32_t result, StageFailure failure, std::u16string text);
  void sent(Kind kind);

  using Clock = std::chrono::steady_clock;
  DeviceApi& api_;
  BoardHandle board_;
  std::chrono::milliseconds timeout_{30000};
  FlashFault fault_;
  // The last command's kind and when it was written; for each kind, the shortest busy time seen
  // lately, which the next wait sleeps through before it polls.
  Kind lastKind_ = kOther;
  Clock::time_point sentAt_{};
  std::array<Clock::duration, kKinds> expected_{};
  bool slackSet_ = false;
};

}  // namespace upv
