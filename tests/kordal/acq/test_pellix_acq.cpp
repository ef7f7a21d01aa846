// SPDX-License-Identifier: LGPL-2.1-or-later
// CardBus board acquisition against the simulator: snap argument rules, grab preconditions
// and grab errors.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "KORDAL.h"
#include "KORDAL_Capture.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

using klog::testing::LogCapture;

namespace {

struct Frames;

class PellixAcq : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override { open(sim::Family::Pellix); }
  void grabCounting(Frames& f);
};

struct PageBuffer {
  explicit PageBuffer(size_t n)
      : data(static_cast<uint8_t*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~PageBuffer() { VirtualFree(data, 0, MEM_RELEASE); }
  uint8_t* data;
};

// Fault: a buffer the driver cannot map accepted, or the checks in the wrong order.
TEST_F(PellixAcq, SnapArgumentRules) {
  CameraConfig c = palConfig();
  ASSERT_EQ(grabber_->PrepareSnap(&c), 0u);
  const uint32_t size = grabber_->FrameSize;
  ASSERT_GT(size, 0u);
  PageBuffer buffer(size + 4096);
  struct Case {
    void* buffer;
    uint32_t size;
    const char* message;
  };
  for (const Case k :
       {Case{nullptr, size, "lpBuffer is NULL"}, Case{buffer.data + 16, size, "Buffer is not page alligned."},
        Case{buffer.data, 0, "Buffer size is not specified."}}) {
    LogCapture log;
    uint32_t rounded = 0;
    EXPECT_EQ(grabber_->ContinuousSnap(k.buffer, k.size, 0, 0, 0, &rounded), 5u) << k.message;
    EXPECT_EQ(lastError, 5u);
    EXPECT_EQ(rounded % 4096, 0u);
    EXPECT_GE(rounded, size);
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, k.message));
  }
  EXPECT_EQ(grabber_->ContinuousSnap(buffer.data, size, 11, 22, 0, nullptr), 0u);
  EXPECT_EQ(lastError, 0u);
}

// Fault: the pool's second buffer misaligned, so every other snap of a pool fails.
TEST_F(PellixAcq, PoolSnapsSucceedInEveryBuffer) {
  CameraConfig c = palConfig(720, 576);
  ASSERT_EQ(grabber_->PrepareSnap(&c), 0u);
  ASSERT_NE(grabber_->FrameSize % 4096, 0u);
  EXPECT_EQ(grabber_->Snap(), 0u);
  EXPECT_EQ(grabber_->Snap(), 0u);
}

// Fault: a grab started without a prepared size or without the buffer mutexes.
TEST_F(PellixAcq, StartGrabNeedsPrepareGrab) {
  LogCapture log;
  EXPECT_EQ(grabber_->StartGrab(0, nullptr, nullptr), 6u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 6, "FrameSize is empty."));
  CameraConfig c = palConfig();
  ASSERT_EQ(grabber_->PrepareSnap(&c), 0u);
  EXPECT_EQ(grabber_->StartGrab(0, nullptr, nullptr), 6u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 6, "Mutexes are NULL."));
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

struct Frames {
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
};

void countFrame(uint32_t status, void*, uint32_t, void* userData) {
  (status == 0 ? static_cast<Frames*>(userData)->good : static_cast<Frames*>(userData)->bad)++;
}

// A continuous 320x240 grab that counts its frames, running once two good ones arrived.
void PellixAcq::grabCounting(Frames& f) {
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(grabber_->PrepareGrab(&c), 0u);
  ASSERT_EQ(grabber_->StartGrab_Wrapper(countFrame, &f), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= 2; }));
}

// Fault: a frame with a grab error delivered as pixels, the error not reported, or grabbing ending.
TEST_F(PellixAcq, LostContactDropsTheFrameAndGrabbingGoesOn) {
  LogCapture log;
  Frames f;
  ASSERT_NO_FATAL_FAILURE(grabCounting(f));
  board_.injectGrabError(29, 1);
  ASSERT_TRUE(
      kordal::test::waitFor([&] { return log.contains(SEV_ERROR, 9, "Grab frame failed. LostContact"); }));
  EXPECT_EQ(lastError, 9u);
  const int seen = f.good;
  ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= seen + 2; }));
  EXPECT_EQ(f.bad, 1) << "the failed frame handed on once as an error report, never as pixels";
  EXPECT_EQ(grabber_->StopGrab(), 0u);
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

// Fault: a removed card delivering the last frame's pixels as good frames without end, the
// loss not reported, or the grab thread left spinning so that stopping and closing hang.
TEST_F(PellixAcq, RemovalDuringGrabReportsTheLossOnceAndDeliversNoMore) {
  LogCapture log;
  Frames f;
  ASSERT_NO_FATAL_FAILURE(grabCounting(f));
  board_.remove();
  const char* lost = "KORDAL_GET_LAST_ERROR failed. GetLastError=1167(0x48F)";
  ASSERT_TRUE(kordal::test::waitFor([&] { return log.contains(SEV_ERROR, 255, lost); }));
  EXPECT_EQ(lastError, 255u);
  const int seen = f.good;
  Sleep(300);
  EXPECT_EQ(f.good, seen) << "good frames after the card was removed";
  EXPECT_EQ(f.bad, 1) << "the loss handed on once as an error report";
  EXPECT_EQ(log.count(SEV_ERROR, 255), 1u) << "the loss reported once";
  EXPECT_EQ(grabber_->StopGrab(), 255u) << "the stop request cannot reach a removed card";
  EXPECT_TRUE(log.contains(SEV_NOTICE, 0, "Stop thread due to signal state of stopEvent"))
      << "the grab thread ended on the stop event, not by StopGrab giving up waiting";
  EXPECT_EQ(grabber_->grabThread, nullptr);
  KORDAL_Done(handle_);
  handle_ = nullptr;
  EXPECT_EQ(board_.openHandles(), 0u);
  EXPECT_EQ(f.good, seen);
}

struct Decoding {
  hKORDAL board;
  std::vector<uint32_t> rgb;
  std::atomic<int> decoded{0}, failed{0};
};

void decodeFrame(uint32_t status, void* raw, uint32_t, void* userData) {
  auto* d = static_cast<Decoding*>(userData);
  int32_t stride = 320 * 4;
  if (status != 0) return;
  (KORDAL_Decode(d->board, raw, d->rgb.data(), &stride, KORDAL_FORMAT_RGB32) == 0 ? d->decoded : d->failed)++;
}

// Fault: the video status query writing the field frequency that decoding on the grab thread
// reads at the same time (seen by the thread sanitizer), or its result changed.
TEST_F(PellixAcq, VideoStatusWhileTheGrabThreadDecodes) {
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(grabber_->PrepareGrab(&c), 0u);
  Decoding d{handle_, std::vector<uint32_t>(320 * 240)};
  ASSERT_EQ(grabber_->StartGrab_Wrapper(decodeFrame, &d), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return d.decoded >= 1; }));
  const int start = d.decoded;
  while (d.decoded < start + 3) {
    int32_t frequency = -1;
    ASSERT_EQ(KORDAL_GetVideoStatus(handle_, nullptr, &frequency, nullptr), 0u);
    ASSERT_EQ(frequency, 0) << "PAL input";
  }
  EXPECT_EQ(grabber_->StopGrab(), 0u);
  EXPECT_EQ(d.failed, 0);
}

// Fault: a restarted grab after PrepareGrab delivering to nobody.
TEST_F(PellixAcq, PrepareGrabDuringGrabRestartsIt) {
  Frames f;
  ASSERT_NO_FATAL_FAILURE(grabCounting(f));
  CameraConfig other = palConfig(640, 480);
  EXPECT_EQ(grabber_->PrepareGrab(&other), 0u);
  const int seen = f.good;
  ASSERT_TRUE(kordal::test::waitFor([&] { return f.good >= seen + 2; }));
  EXPECT_EQ(grabber_->StopGrab(), 0u);
}

}  // namespace
