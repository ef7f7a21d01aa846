// SPDX-License-Identifier: LGPL-2.1-or-later
// The flash protocol on its own, over a controller that is busy for a while after each erase
// and page program, as the card's is: a wait must sleep through it, not poll it to death.
#include <gtest/gtest.h>

#include <chrono>

#include "FlashProtocol.h"
#include "FlashRegisters.h"

namespace upv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Busy for `busy` after every command; counts the status polls.
class TimedController final : public DeviceApi {
 public:
  explicit TimedController(std::chrono::microseconds busy) : busy_(busy) {}
  uint64_t polls = 0;

  uint32_t readConf64(BoardHandle, uint32_t address, uint32_t, uint64_t* value) override {
    if (address == FLASH_CMD_REG) ++polls;
    *value = address == FLASH_CMD_REG && Clock::now() < readyAt_ ? uint64_t(kStatusBusy) << 32 : 0;
    return 0;
  }
  uint32_t writeConf64(BoardHandle, uint32_t address, uint32_t, uint32_t, uint32_t) override {
    if (address == FLASH_CMD_REG) readyAt_ = Clock::now() + busy_;
    return 0;
  }
  BoardHandle init() override { return nullptr; }
  uint32_t lastError() const override { return 0; }
  uint32_t done(BoardHandle) override { return 0; }
  uint32_t enableMemoryAccess(BoardHandle) override { return 0; }
  uint32_t disableMemoryAccess(BoardHandle) override { return 0; }
  uint32_t getFirmwareRevision(BoardHandle, uint32_t*) override { return 0; }
  uint32_t getFirmwareImageId(BoardHandle, uint32_t*) override { return 0; }
  BoardHandle open(const std::u16string&) override { return nullptr; }
  std::u16string devicePath(BoardHandle) const override { return {}; }
  uint32_t slot(BoardHandle) const override { return 0; }
  uint32_t lastSystemError() const override { return 0; }

 private:
  std::chrono::microseconds busy_;
  Clock::time_point readyAt_{};
};

// Catches a wait that spins on the status (thousands of polls per millisecond of busy time)
// and one that never ends: after the first page the protocol knows how long a page takes.
TEST(FlashProtocol, LongBusyTimesAreSleptThroughNotPolled) {
  TimedController controller(std::chrono::microseconds(3000));
  FlashProtocol flash(controller);
  uint32_t command = 0;
  ASSERT_EQ(flash.programPage(command, kApplicationStart), 0u);
  ASSERT_EQ(flash.waitReady(), 0u);  // learns the page time
  controller.polls = 0;
  constexpr int kPages = 20;
  for (int page = 1; page <= kPages; ++page) {
    ASSERT_EQ(flash.programPage(command, kApplicationStart + page * kPageSize), 0u);
    ASSERT_EQ(flash.waitReady(), 0u);
  }
  // Polling through 3 ms takes thousands of polls; the last stretch before the expected end, a few hundred.
  EXPECT_LT(controller.polls, uint64_t(kPages) * 1000)
      << "polls per 3 ms page: " << controller.polls / kPages;
  EXPECT_EQ(command, kCmdProgramPage + kApplicationStart + kPages * kPageSize);
}

// A controller that never leaves busy ends the wait with the time-out result, named as such.
TEST(FlashProtocol, EndlessBusyTimesOut) {
  TimedController controller(std::chrono::hours(1));
  FlashProtocol flash(controller);
  flash.setTimeout(std::chrono::milliseconds(50));
  ASSERT_EQ(flash.eraseSector(kApplicationStart), 0u);
  EXPECT_EQ(flash.waitReady(), kResultFlashTimeout);
  EXPECT_EQ(flash.fault().failure, StageFailure::Timeout);
  EXPECT_EQ(flash.fault().text, u"\r\n[!!Error!!]: Flash controller time-out\r\n");
  EXPECT_LT(controller.polls, 1000u);
}

}  // namespace
}  // namespace upv::test
