// SPDX-License-Identifier: LGPL-2.1-or-later
// The board calls the upgrade makes, behind one interface so tests can stand in for the SDK.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace upv {

// Opaque board handle as the SDK hands it out; null means no board is open.
using BoardHandle = void*;

// The SDK functions and board operations the upgrade core uses, one for one. Every call
// returns the SDK's error code (0 success). Implementations are reentrant; the core never
// calls one board from two threads at once.
class DeviceApi {
 public:
  virtual ~DeviceApi() = default;
  virtual BoardHandle init() = 0;
  virtual uint32_t lastError() const = 0;
  virtual uint32_t done(BoardHandle board) = 0;
  virtual uint32_t enableMemoryAccess(BoardHandle board) = 0;
  virtual uint32_t disableMemoryAccess(BoardHandle board) = 0;
  // The firmware revision word: the third output of the board's GetVersions.
  virtual uint32_t getFirmwareRevision(BoardHandle board, uint32_t* revision) = 0;
  virtual uint32_t getFirmwareImageId(BoardHandle board, uint32_t* imageId) = 0;
  virtual uint32_t readConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                              uint64_t* value) = 0;
  virtual uint32_t writeConf64(BoardHandle board, uint32_t addressLow, uint32_t addressHigh,
                               uint32_t valueLow, uint32_t valueHigh) = 0;
  // Opens the board at `devicePath` again, as a handle of its own (null when it does not open).
  virtual BoardHandle open(const std::u16string& devicePath) = 0;
  // The device path and slot of the board init() opened last; the card lock is keyed by it.
  virtual std::u16string devicePath(BoardHandle board) const = 0;
  virtual uint32_t slot(BoardHandle board) const = 0;
  // The system error behind the last failed register call on this thread (0: none, the
  // driver refused the request itself).
  virtual uint32_t lastSystemError() const = 0;
  // The slot's description as the driver gave it, for naming a chosen card ("" if none).
  virtual std::string description(BoardHandle) const { return {}; }
  // Why init() found no board, when it knows better than lastError() ("" otherwise).
  virtual std::u16string initProblem() const { return {}; }
  // Waits at most `upTo` for a Lumora card to arrive on the bus; true when the wait ended on
  // the system's arrival event (which stays set while cards are present), false when it could
  // only sleep.
  virtual bool waitForArrival(std::chrono::milliseconds upTo) {
    std::this_thread::sleep_for(upTo);
    return false;
  }
};

}  // namespace upv
