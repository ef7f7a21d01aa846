// SPDX-License-Identifier: LGPL-2.1-or-later
// A card removed and re-inserted under a board in use, buffers the application holds across
// the pool's end, returning buffers, and the last error across KORDAL_Done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fake_board.h"
#include "internal/LumoraGrabber.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

using klog::testing::LogCapture;
using kordal::test::FakeBoard;
using kordal::test::waitFor;

namespace {

constexpr auto kReopenTimeout = std::chrono::seconds(5);

class RemovalTest : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override {
    open(sim::Family::Lumora);
    board_.setFrameIntervalUs(0);
    config_ = palConfig(320, 240);
    ASSERT_EQ(KORDAL_PrepareSnap(handle_, &config_), 0u);
  }

  bool closed() const { return board_.openHandles() == 0; }
  // Open again and answering: a snap of the re-applied configuration succeeds.
  bool working() { return board_.openHandles() == 1 && KORDAL_Snap(handle_) == 0; }

  CameraConfig config_{};
};

// Application threads calling into the board until stopped (also when a test fails early).
class Callers {
 public:
  explicit Callers(hKORDAL h) {
    for (int i = 0; i < 3; ++i)
      threads_.emplace_back([this, h] {
        uint32_t stat[KORDAL_GRABSTAT_COUNT];
        uint64_t value = 0;
        while (!stop_) {
          KORDAL_GetGrabStat(h, stat);
          noexp_KORDAL_ReadConf64(h, 8, 0, &value);
        }
      });
  }
  ~Callers() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void countFrame(uint32_t status, void*, uint32_t, void* userData) {
  if (status == 0) static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

// Fault: the removal callback closing the board under a running grab and application calls
// (races on the frame size, the card handle and the DMA set), or waiting 10 s for them.
TEST_F(RemovalTest, RemovalDuringAGrabClosesCleanlyAndArrivalReopens) {
  CameraConfig grab = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &grab), 0u);
  std::atomic<int> frames{0};
  ASSERT_EQ(KORDAL_StartGrab(handle_, countFrame, &frames), 0u);
  ASSERT_TRUE(waitFor([&] { return frames.load() > 2; }));

  Callers callers(handle_);
  const auto removedAt = std::chrono::steady_clock::now();
  board_.remove();
  ASSERT_TRUE(waitFor([&] { return closed(); }, std::chrono::seconds(4)))
      << "the close waited for the requests";
  EXPECT_LT(std::chrono::steady_clock::now() - removedAt, std::chrono::seconds(4));
  const int framesAtClose = frames.load();
  uint32_t stat[KORDAL_GRABSTAT_COUNT];
  EXPECT_NE(KORDAL_GetGrabStat(handle_, stat), 0u) << "a closed board answers";

  board_.insert();
  ASSERT_TRUE(waitFor([&] { return working(); }, kReopenTimeout));
  callers.stop();
  EXPECT_EQ(frames.load(), framesAtClose) << "the grab is not restarted by the re-open";
  EXPECT_EQ(KORDAL_StopGrab(handle_), 0u);
}

// Fault: a second removal while the arrival callback waits out its settle time leaves no wait
// registered, so the board never comes back.
TEST_F(RemovalTest, RemovalDuringTheSettleTimeIsReopenedAtTheNextArrival) {
  // A settle time long enough that the removal falls inside it however loaded the machine is,
  // and the arrival's end awaited instead of slept past.
  CLumoraGrabber::setArrivalSettleMs(1500);
  board_.remove();
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  const uint64_t handled = CLumoraGrabber::arrivalsHandled();
  board_.insert();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the arrival callback is settling
  board_.remove();
  const bool settled = waitFor([&] { return CLumoraGrabber::arrivalsHandled() > handled; }, kReopenTimeout);
  CLumoraGrabber::setArrivalSettleMs(500);
  ASSERT_TRUE(settled) << "the arrival was never handled";
  EXPECT_TRUE(closed()) << "opened while the card was away";
  board_.insert();
  EXPECT_TRUE(waitFor([&] { return working(); }, kReopenTimeout));
}

// Fault: a removal and arrival while the arrival callback re-opens the board, before its
// removal wait is back, leave it holding a handle of an earlier bus generation, on which
// every request fails.
TEST_F(RemovalTest, CardLeavingDuringTheReopenIsReopenedAgain) {
  board_.remove();
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  board_.removeAfterRequests(3, 0);  // gone inside the re-open, and back at once
  board_.insert();
  EXPECT_TRUE(waitFor([&] { return working(); }, kReopenTimeout));
}

// Fault: a removal and arrival faster than the removal wait sees them (the removal event set
// and reset again) leave the board holding a handle of an earlier bus generation, on which
// every request fails; or a late callback of a burst of cycles closes it again.
TEST_F(RemovalTest, RapidRemoveInsertCyclesEndWithAWorkingBoard) {
  for (int round = 0; round < 3; ++round) {
    board_.remove();
    board_.insert();
    ASSERT_TRUE(waitFor([&] { return working(); }, kReopenTimeout)) << "round " << round;
  }
  for (int cycle = 0; cycle < 6; ++cycle) {
    board_.remove();
    if (cycle % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    board_.insert();
  }
  ASSERT_TRUE(waitFor([&] { return working(); }, kReopenTimeout));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(working());
}

// Fault: the pool freed with the buffer the application holds, whose pointer then aliases the
// next pool or unmapped memory.
TEST_F(RemovalTest, LockedBufferSurvivesARemovalWithItsContents) {
  ASSERT_EQ(KORDAL_Snap(handle_), 0u);
  void* held = nullptr;
  int32_t size = 0;
  ASSERT_EQ(KORDAL_LockBuffer(handle_, &held, &size), 0u);
  const std::vector<uint8_t> copy(static_cast<uint8_t*>(held), static_cast<uint8_t*>(held) + size);

  board_.remove();
  ASSERT_TRUE(waitFor([&] { return closed(); }));
  board_.insert();
  ASSERT_TRUE(waitFor([&] { return working(); }, kReopenTimeout));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(KORDAL_Snap(handle_), 0u);
    void* fresh = nullptr;
    ASSERT_EQ(KORDAL_LockBuffer(handle_, &fresh, &size), 0u);
    EXPECT_NE(fresh, held);
    ASSERT_EQ(KORDAL_UnlockBuffer(handle_, fresh), 0u);
  }
  EXPECT_EQ(std::memcmp(held, copy.data(), copy.size()), 0);
  EXPECT_EQ(KORDAL_UnlockBuffer(handle_, held), 0u);
  EXPECT_EQ(KORDAL_UnlockBuffer(handle_, held), 5u) << "its pool has ended: it is not taken back twice";
}

struct Locked {
  void* buffer = nullptr;
  int32_t size = 0;
};

Locked snapAndLock(CGrabber& g) {
  Locked l;
  EXPECT_EQ(g.Snap(), 0u);
  EXPECT_EQ(g.LockBuffer(&l.buffer, &l.size), 0u);
  return l;
}

// Fault: an address that is not locked accepted, so two later snaps share one buffer or a
// transfer writes to memory the pool does not own.
TEST(UnlockBuffer, OnlyALockedBufferIsTakenBack) {
  struct Case {
    const char* what;
    void* (*address)(void* locked, void* foreign);
    const char* message;
  };
  const Case cases[] = {
      {"twice", [](void* locked, void*) { return locked; }, "Buffer is not locked"},
      {"foreign", [](void*, void* foreign) { return foreign; }, "Buffer is not locked"},
      {"inside a buffer",
       [](void* locked, void*) { return static_cast<void*>(static_cast<uint8_t*>(locked) + 8); },
       "Buffer is not locked"},
      {"null", [](void*, void*) { return static_cast<void*>(nullptr); }, "pBuffer is NULL"},
  };
  for (const Case& c : cases) {
    FakeBoard board(5000, 3);
    uint8_t foreign[64];
    const Locked a = snapAndLock(board);
    ASSERT_EQ(board.UnlockBuffer(a.buffer), 0u) << c.what;
    const size_t freeBefore = board.freeQueue.size();
    LogCapture log;
    lastError = 0;
    EXPECT_EQ(board.UnlockBuffer(c.address(a.buffer, foreign)), 5u) << c.what;
    EXPECT_EQ(lastError, 5u) << c.what;
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, c.message)) << c.what;
    EXPECT_EQ(board.freeQueue.size(), freeBefore) << c.what;
    // The pool's three buffers, then none: the address did not join the free queue.
    std::vector<void*> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(snapAndLock(board).buffer);
    for (void* b : seen) EXPECT_EQ(std::count(seen.begin(), seen.end(), b), 1) << c.what;
    EXPECT_EQ(board.Snap(), 8u) << c.what;
  }
}

// Fault: the handle function bypassing the check.
TEST_F(RemovalTest, UnlockThroughTheHandleFunctionChecksTheBuffer) {
  ASSERT_EQ(KORDAL_Snap(handle_), 0u);
  void* held = nullptr;
  int32_t size = 0;
  ASSERT_EQ(KORDAL_LockBuffer(handle_, &held, &size), 0u);
  EXPECT_EQ(KORDAL_UnlockBuffer(handle_, held), 0u);
  LogCapture log;
  EXPECT_EQ(KORDAL_UnlockBuffer(handle_, held), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "Buffer is not locked"));
}

// Fault: a new frame size ending the pool releasing the buffer still locked.
TEST(FramePoolEnd, LockedBufferStaysUntilUnlockedThenGoesToNoQueue) {
  FakeBoard board(8192, 2);
  const Locked held = snapAndLock(board);
  std::memset(held.buffer, 0x5A, 8192);
  board.FreeQueue();
  board.FrameSize = 4096;
  for (int i = 0; i < 3; ++i) {
    const Locked fresh = snapAndLock(board);
    std::memset(fresh.buffer, 0xC3, 4096);
    EXPECT_EQ(board.UnlockBuffer(fresh.buffer), 0u);
  }
  const auto* bytes = static_cast<const uint8_t*>(held.buffer);
  EXPECT_EQ(std::count(bytes, bytes + 8192, 0x5A), 8192);
  const size_t freeBefore = board.freeQueue.size();
  EXPECT_EQ(board.UnlockBuffer(held.buffer), 0u);
  EXPECT_EQ(board.freeQueue.size(), freeBefore) << "a buffer of the ended pool joined the new one";
}

// Fault: the CardBus close in KORDAL_Done resetting the last error the application reads.
TEST(DoneKeepsLastError, ForBothFamilies) {
  for (sim::Family family : {sim::Family::Pellix, sim::Family::Lumora}) {
    sim::setPersistence(false);
    sim::setQuiet(true);
    ASSERT_EQ(sim::configure(family == sim::Family::Lumora ? R"({"boards": [{"family": "lumora"}]})"
                                                           : R"({"boards": [{"family": "pellix"}]})"),
              "");
    hKORDAL h = KORDAL_Init();
    ASSERT_NE(h, nullptr);
    void* buffer = nullptr;
    int32_t size = 0;
    ASSERT_EQ(KORDAL_LockBuffer(h, &buffer, &size), 7u);
    ASSERT_EQ(lastError, 7u);
    EXPECT_EQ(KORDAL_Done(h), 0u);
    EXPECT_EQ(lastError, 7u) << (family == sim::Family::Lumora ? "lumora" : "pellix");
  }
}

}  // namespace
