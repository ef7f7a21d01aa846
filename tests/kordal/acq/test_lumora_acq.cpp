// SPDX-License-Identifier: LGPL-2.1-or-later
// PCI-Express board acquisition against the simulator: prepare, snaps, the buffer set and
// the grab thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

using klog::testing::LogCapture;

namespace {

class LumoraAcq : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override { open(sim::Family::Lumora); }
};

struct Frames {
  std::atomic<int> good{0}, failed{0};
  std::atomic<void*> lastUserData{nullptr};
};

void countFrame(uint32_t status, void* buffer, uint32_t size, void* userData) {
  auto* f = static_cast<Frames*>(userData);
  (status == 0 && buffer != nullptr && size != 0 ? f->good : f->failed)++;
  f->lastUserData = userData;
}

// Fault: the page rounding missing, or the size not reported for a null buffer.
TEST_F(LumoraAcq, NullBufferReportsThePageRoundedSize) {
  LogCapture log;
  uint32_t rounded = 0;
  EXPECT_EQ(grabber_->ContinuousSnap(nullptr, 0, 0, 0, 0, &rounded), 6u);
  EXPECT_EQ(rounded, 0u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 6, "FrameSize is empty."));
  CameraConfig c = palConfig(720, 576);
  ASSERT_EQ(grabber_->Prepare(&c), 0u);
  ASSERT_EQ(grabber_->FrameSize, 829440u);
  EXPECT_EQ(grabber_->ContinuousSnap(nullptr, 0, 0, 0, 0, &rounded), 5u);
  EXPECT_EQ(rounded, 831488u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "lpBuffer is NULL"));
}

// Fault: the buffer set re-queued on every snap, or a snap not delivering the test picture.
TEST_F(LumoraAcq, SnapDecodesTheTestPictureAndQueuesTheSetOnce) {
  CameraConfig c = palConfig();
  ASSERT_EQ(grabber_->Prepare(&c), 0u);
  std::vector<uint8_t> raw(grabber_->FrameSize);
  ASSERT_EQ(grabber_->ContinuousSnap(raw.data(), grabber_->FrameSize, 0, 0, 0, nullptr), 0u);
  const uint64_t before = board_.requestCount();
  ASSERT_EQ(grabber_->ContinuousSnap(raw.data(), grabber_->FrameSize, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(board_.requestCount() - before, 1u);
  std::vector<uint32_t> picture(768 * 576);
  int32_t stride = 768 * 4;
  ASSERT_EQ(grabber_->Decode(raw.data(), picture.data(), &stride, 2), 0u);
  // Bars from the left: white, yellow, cyan, green, magenta, red, blue, grey (each 96 wide).
  const auto channel = [&](uint32_t x, int c) { return int(picture[100 * 768 + x] >> (8 * c) & 0xFF); };
  for (int c = 0; c < 3; ++c) EXPECT_GE(channel(48, c), 240) << "white, channel " << c;
  EXPECT_GE(channel(6 * 96 + 48, 2), 180);  // blue bar: blue high, red and green low
  EXPECT_LE(channel(6 * 96 + 48, 0), 40);
  EXPECT_GE(channel(5 * 96 + 48, 0), 180);  // red bar
  EXPECT_LE(channel(5 * 96 + 48, 2), 40);
}

// Fault: the stop request skipped when no grab thread runs.
TEST_F(LumoraAcq, StopWithoutGrabStillSendsTheStopRequest) {
  const uint64_t before = board_.requestCount();
  EXPECT_EQ(grabber_->StopGrab(), 0u);
  EXPECT_EQ(board_.requestCount() - before, 1u);
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

// Fault: a grab thread reported as running though it could not start.
TEST_F(LumoraAcq, StartGrabBeforePrepareFails) {
  Frames f;
  EXPECT_EQ(grabber_->StartGrab_Wrapper(countFrame, &f), 255u);
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

// Fault: a prepare during grabbing losing the callback or its context; stop hanging.
TEST_F(LumoraAcq, PrepareDuringGrabKeepsCallbackAndContext) {
  CameraConfig c = palConfig();
  ASSERT_EQ(grabber_->Prepare(&c), 0u);
  Frames f;
  ASSERT_EQ(grabber_->StartGrab_Wrapper(countFrame, &f), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= 3; }));
  EXPECT_EQ(f.failed, 0);
  CameraConfig smaller = palConfig(640, 480);
  ASSERT_EQ(grabber_->Prepare(&smaller), 0u);
  EXPECT_NE(grabber_->grabThread, nullptr);
  // The capture reset (and each stop request) comes before the grab thread sees its stop
  // event, so the driver may abort frames in between; while the new grab runs, none fail.
  const int seen = f.good, failedAtRestart = f.failed;
  ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= seen + 3; }));
  EXPECT_EQ(f.lastUserData.load(), &f);
  EXPECT_EQ(f.failed, failedAtRestart);
  EXPECT_EQ(grabber_->StopGrab(), 0u);
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

// Fault: a snap and grab bookkeeping racing each other (run under ThreadSanitizer).
TEST_F(LumoraAcq, SnapsOnTwoThreadsBesideGrabStartAndStop) {
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(grabber_->Prepare(&c), 0u);
  std::atomic<int> snapped{0};
  auto snapper = [&] {
    for (int i = 0; i < 20; ++i) {
      if (grabber_->Snap() != 0) continue;
      void* buffer = nullptr;
      int32_t size = 0;
      if (grabber_->LockBuffer(&buffer, &size) == 0) {
        ++snapped;
        grabber_->UnlockBuffer(buffer);
      }
    }
  };
  std::thread a(snapper), b(snapper);
  a.join();
  b.join();
  EXPECT_GT(snapped.load(), 0);
  Frames f;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(grabber_->StartGrab_Wrapper(countFrame, &f), 0u);
    ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= 2 * (round + 1); }));
    EXPECT_EQ(grabber_->StopGrab(), 0u);
  }
}

}  // namespace
