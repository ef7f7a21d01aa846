// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame pool: buffer order, re-use, busy and failed transfers, the frame adapter, and
// snaps from two threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_board.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"

using klog::testing::LogCapture;
using kordal::test::FakeBoard;

namespace {

struct Locked {
  uint32_t result;
  void* buffer;
  int32_t size;
};

Locked lock(CGrabber& g) {
  Locked l{0, nullptr, -1};
  l.result = g.LockBuffer(&l.buffer, &l.size);
  return l;
}

// Fault: a pool made, or a transfer attempted, before the board knows its frame size.
TEST(FramePool, SnapWithoutFrameSizeAllocatesNothing) {
  LogCapture log;
  FakeBoard board(0);
  EXPECT_EQ(board.Snap(), 6u);
  EXPECT_EQ(lastError, 6u);
  EXPECT_EQ(board.queueMemory, nullptr);
  EXPECT_EQ(board.transfers, 0u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 6, "FrameSize is empty."));
}

// Fault: buffers handed out out of address order, or a third snap overwriting a locked one.
TEST(FramePool, TwoBuffersLockInAddressOrderThenBusy) {
  LogCapture log;
  FakeBoard board;
  ASSERT_EQ(board.Snap(), 0u);
  ASSERT_EQ(board.Snap(), 0u);
  const Locked a = lock(board), b = lock(board);
  ASSERT_EQ(a.result, 0u);
  ASSERT_EQ(b.result, 0u);
  EXPECT_EQ(a.buffer, board.queueMemory);
  EXPECT_GT(b.buffer, a.buffer);
  EXPECT_EQ(FakeBoard::frameNumber(a.buffer), 1u);
  EXPECT_EQ(FakeBoard::frameNumber(b.buffer), 2u);
  EXPECT_EQ(a.size, 5000);
  EXPECT_EQ(board.lastSize, 5000u);
  EXPECT_EQ(board.Snap(), 8u);
  EXPECT_EQ(lastError, 8u);
  EXPECT_TRUE(log.contains(SEV_NOTICE, 0, "Buffers are busy"));
}

// Fault: the re-used buffer taken from the front, discarding the oldest frame instead.
TEST(FramePool, ThirdSnapReusesTheNewestFilledBuffer) {
  FakeBoard board;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(board.Snap(), 0u);
  const Locked first = lock(board), second = lock(board);
  EXPECT_EQ(FakeBoard::frameNumber(first.buffer), 1u);
  EXPECT_EQ(FakeBoard::frameNumber(second.buffer), 3u);
  EXPECT_EQ(lock(board).result, 7u);
}

// Fault: a failed transfer losing its buffer or filing it as a frame.
TEST(FramePool, FailedTransferKeepsTheBufferFirstInLine) {
  FakeBoard board;
  board.failNext = true;
  EXPECT_EQ(board.Snap(), 9u);
  EXPECT_EQ(lastError, 9u);
  EXPECT_EQ(lock(board).result, 7u);
  ASSERT_EQ(board.Snap(), 0u);
  const Locked l = lock(board);
  EXPECT_EQ(l.buffer, board.queueMemory);
  EXPECT_EQ(FakeBoard::frameNumber(l.buffer), 1u);
}

// Fault: outputs written although nothing was locked.
TEST(FramePool, LockOnEmptyQueueLeavesOutputsAlone) {
  LogCapture log;
  FakeBoard board;
  void* buffer = &board;
  int32_t size = 1234;
  EXPECT_EQ(board.LockBuffer(&buffer, &size), 7u);
  EXPECT_EQ(buffer, &board);
  EXPECT_EQ(size, 1234);
  EXPECT_TRUE(log.contains(SEV_ERROR, 7, "Buffer queue is empty"));
}

// Fault: a returned buffer put at the front, so it is filled before the ones already free.
TEST(FramePool, UnlockedBufferIsFilledAfterTheFreeOnes) {
  FakeBoard board(5000, 3);
  ASSERT_EQ(board.Snap(), 0u);
  const Locked a = lock(board);
  board.UnlockBuffer(a.buffer);
  ASSERT_EQ(board.Snap(), 0u);
  ASSERT_EQ(board.Snap(), 0u);
  const Locked b = lock(board), c = lock(board);
  EXPECT_NE(b.buffer, a.buffer);
  EXPECT_NE(c.buffer, a.buffer);
  ASSERT_EQ(board.Snap(), 0u);
  EXPECT_EQ(lock(board).buffer, a.buffer);
}

// Fault: only the first buffer page-aligned, which the CardBus snap refuses.
TEST(FramePool, EveryBufferStartsOnAPage) {
  FakeBoard board(829440, 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(board.Snap(), 0u);
  for (int i = 0; i < 3; ++i) {
    const Locked l = lock(board);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.buffer) % 4096, 0u) << "buffer " << i;
  }
}

struct Delivery {
  uint32_t status = 99;
  void* buffer = nullptr;
  uint32_t size = 99;
  void* userData = nullptr;
  int calls = 0;
};

void recordFrame(uint32_t status, void* buffer, uint32_t size, void* userData) {
  auto* d = static_cast<Delivery*>(userData);
  *d = Delivery{status, buffer, size, userData, d->calls + 1};
}

// Fault: a failed frame's status or stale pixels passed on to the application.
TEST(FrameAdapter, GoodAndFailedFramesReachTheFrameCallback) {
  FakeBoard board;
  Delivery d;
  ASSERT_EQ(board.StartGrab_Wrapper(recordFrame, &d), 0u);
  uint8_t pixels[16];
  GrabbedFrame good{7, 8, pixels, 5000, 0};
  board.grabCallback(board.grabContext, &good);
  EXPECT_EQ(d.status, 0u);
  EXPECT_EQ(d.buffer, pixels);
  EXPECT_EQ(d.size, 5000u);
  EXPECT_EQ(d.userData, &d);
  GrabbedFrame failed{0, 0, nullptr, 0, 0x31};
  board.grabCallback(board.grabContext, &failed);
  EXPECT_EQ(d.status, 9u);
  EXPECT_EQ(d.buffer, nullptr);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.calls, 2);
  board.StartGrab_Wrapper(nullptr, nullptr);
  board.grabCallback(board.grabContext, &good);
  EXPECT_EQ(d.calls, 2);
}

// Fault: two threads handed the same buffer (the lock held too briefly or not at all).
TEST(FramePool, SnapsOnTwoThreadsUseDifferentBuffers) {
  FakeBoard board(4096, 3);
  std::atomic<int> inUse[3] = {};
  std::atomic<bool> clash{false};
  auto worker = [&] {
    for (int i = 0; i < 300; ++i) {
      if (board.Snap() != 0) continue;
      void* buffer = nullptr;
      int32_t size = 0;
      if (board.LockBuffer(&buffer, &size) != 0) continue;
      const auto index = (static_cast<uint8_t*>(buffer) - board.queueMemory) / 4096;
      if (inUse[index].fetch_add(1) != 0) clash = true;
      inUse[index].fetch_sub(1);
      board.UnlockBuffer(buffer);
    }
  };
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_FALSE(clash);
  EXPECT_GT(board.frames.load(), 0u);
}

}  // namespace
