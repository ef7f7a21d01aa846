// SPDX-License-Identifier: LGPL-2.1-or-later
// The acquisition handle functions as a C caller sees them: argument checks, snap and decode,
// grabbing through a FrameCallback, failed DMA frames, and board exceptions turned into codes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include "fake_board.h"
#include "internal/AutoLock.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

using klog::testing::LogCapture;

namespace {

struct NullCase {
  const char* function;
  std::function<uint32_t()> call;
  const char* message;
};

// Fault: a function that dereferences a null handle or pointer instead of answering 5.
TEST(CaptureApi, NullHandleAndPointersReturn5) {
  void* buffer = nullptr;
  int32_t size = 0;
  uint32_t stat[KORDAL_GRABSTAT_COUNT] = {};
  CameraConfig config{};
  int32_t stride = 0;
  const NullCase cases[] = {
      {"Snap", [] { return KORDAL_Snap(nullptr); }, "hKORDAL is NULL"},
      {"PrepareSnap", [&] { return KORDAL_PrepareSnap(nullptr, &config); }, "hKORDAL is NULL"},
      {"LockBuffer", [&] { return KORDAL_LockBuffer(nullptr, &buffer, &size); }, "hKORDAL is NULL"},
      {"StartGrab", [] { return KORDAL_StartGrab(nullptr, nullptr, nullptr); }, "hKORDAL is NULL"},
      {"StopGrab", [] { return KORDAL_StopGrab(nullptr); }, "hKORDAL is NULL"},
      {"GetGrabStat", [&] { return KORDAL_GetGrabStat(nullptr, stat); }, "hKORDAL is NULL"},
      {"Decode", [&] { return KORDAL_Decode(nullptr, &stat, &stat, &stride, 2); }, "hKORDAL is NULL"},
  };
  for (const NullCase& c : cases) {
    LogCapture log;
    lastError = 0;
    EXPECT_EQ(c.call(), 5u) << c.function;
    EXPECT_EQ(lastError, 5u) << c.function;
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, c.message)) << c.function;
  }
}

class CaptureApiOnBoard : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override { open(sim::Family::Lumora); }
};

// Fault: a pointer argument checked after the board was reached, or the wrong name logged.
TEST_F(CaptureApiOnBoard, NullPointerArgumentsAreNamed) {
  int32_t size = 0;
  const NullCase cases[] = {
      {"LockBuffer", [&] { return KORDAL_LockBuffer(handle_, nullptr, &size); }, "ppBuffer is NULL"},
      {"GetGrabStat", [&] { return KORDAL_GetGrabStat(handle_, nullptr); }, "pGrabStat is NULL"},
      {"PrepareGrab", [&] { return KORDAL_PrepareGrab(handle_, nullptr); }, "pCameraConfig is NULL"},
  };
  for (const NullCase& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.call(), 5u) << c.function;
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, c.message)) << c.function;
  }
}

// Fault: the snapped frame not reaching the locked buffer, or decoding with the wrong geometry.
TEST_F(CaptureApiOnBoard, SnapLockDecodeGivesTheTestPicture) {
  CameraConfig c = palConfig(768, 576);
  ASSERT_EQ(KORDAL_PrepareSnap(handle_, &c), 0u);
  ASSERT_EQ(KORDAL_Snap(handle_), 0u);
  void* raw = nullptr;
  int32_t size = 0;
  ASSERT_EQ(KORDAL_LockBuffer(handle_, &raw, &size), 0u);
  EXPECT_EQ(uint32_t(size), grabber_->FrameSize);
  int32_t stride = 0;
  EXPECT_EQ(KORDAL_Decode(handle_, raw, nullptr, &stride, KORDAL_FORMAT_RGB32), 5u);
  ASSERT_EQ(stride, 768 * 4);
  std::vector<uint32_t> rgb(768 * 576);
  ASSERT_EQ(KORDAL_Decode(handle_, raw, rgb.data(), &stride, KORDAL_FORMAT_RGB32), 0u);
  EXPECT_EQ(KORDAL_UnlockBuffer(handle_, raw), 0u);
  // First bar white, sixth red (red sits in bits 0-7).
  const uint32_t white = rgb[100 * 768 + 48], red = rgb[100 * 768 + 5 * 96 + 48];
  for (int ch = 0; ch < 3; ++ch) EXPECT_GE(int(white >> (8 * ch) & 0xFF), 240) << "channel " << ch;
  EXPECT_GE(int(red & 0xFF), 180);
  EXPECT_LE(int(red >> 16 & 0xFF), 40);
}

struct Counted {
  std::atomic<int> good{0}, failed{0}, badFailure{0};
};

void countFrames(uint32_t status, void* buffer, uint32_t size, void* userData) {
  auto* c = static_cast<Counted*>(userData);
  if (status == 0 && buffer != nullptr && size != 0) {
    ++c->good;
  } else {
    ++c->failed;
    if (status != 9 || buffer != nullptr || size != 0) ++c->badFailure;
  }
}

// Fault: frames still delivered after KORDAL_StopGrab returned, or none delivered at all.
TEST_F(CaptureApiOnBoard, GrabDeliversFramesUntilStopped) {
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &c), 0u);
  Counted n;
  ASSERT_EQ(KORDAL_StartGrab(handle_, countFrames, &n), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return n.good >= 5; }));
  ASSERT_EQ(KORDAL_StopGrab(handle_), 0u);
  const int atStop = n.good + n.failed;
  Sleep(100);  // frame interval of the simulated PAL input is 40 ms
  EXPECT_EQ(n.good + n.failed, atStop);
  uint32_t stat[KORDAL_GRABSTAT_COUNT] = {};
  ASSERT_EQ(KORDAL_GetGrabStat(handle_, stat), 0u);
  EXPECT_GE(stat[KORDAL_GRABSTAT_FRAMES_DELIVERED], uint32_t(n.good.load()));
  EXPECT_EQ(stat[KORDAL_GRABSTAT_DMA_ERRORS], 0u);
}

// Fault: a frame whose descriptor carries a DMA status delivered as pixels, ending the grab,
// or reaching the callback as anything but (9, NULL, 0).
TEST_F(CaptureApiOnBoard, DmaStatusFramesArriveAsFailedAndGrabbingGoesOn) {
  LogCapture log;
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &c), 0u);
  Counted n;
  ASSERT_EQ(KORDAL_StartGrab(handle_, countFrames, &n), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return n.good >= 2; }));
  board_.injectDmaStatus(0x21, 3);
  const int goodBefore = n.good;
  ASSERT_TRUE(kordal::test::waitFor([&] { return n.failed >= 3 && n.good >= goodBefore + 3; }));
  const int failed = n.failed;
  ASSERT_EQ(KORDAL_StopGrab(handle_), 0u);
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(n.badFailure, 0);
  EXPECT_TRUE(log.contains(SEV_ERROR, 255, "LUMORACTL_DMA_LOCK_BUFFER returns with DMA Status = 33"));
  uint32_t stat[KORDAL_GRABSTAT_COUNT] = {};
  ASSERT_EQ(KORDAL_GetGrabStat(handle_, stat), 0u);
  EXPECT_EQ(stat[KORDAL_GRABSTAT_DMA_ERRORS], 3u);
}

// Fault: the CardBus board's missing counters reported as success with zeros.
TEST(CaptureApiPellix, GrabStatIsNotSupported) {
  kordal::test::FakeBoard board;
  const kordal::test::TestHandle h(board);
  uint32_t stat[KORDAL_GRABSTAT_COUNT] = {7, 7, 7, 7, 7};
  EXPECT_EQ(KORDAL_GetGrabStat(h, stat), 254u);
  EXPECT_EQ(stat[0], 7u);
}

// A board whose operations raise what the board layer may raise.
class RaisingBoard : public kordal::test::FakeBoard {
 public:
  uint32_t get_DMATimeout() override { throw static_cast<tagKORDAL_Error>(255); }
  uint32_t Snap() override { throw CAutoLockMutex::tagAutoLockFailed{}; }
  uint32_t StopGrab() override { throw std::runtime_error("unexpected"); }
};

// Fault: an exception of the board layer unwinding into a C caller.
TEST(CaptureApiExceptions, BecomeReturnedCodes) {
  RaisingBoard board;
  const kordal::test::TestHandle h(board);
  uint32_t timeout = 1;
  EXPECT_EQ(KORDAL_GetDMATimeout(h, &timeout), 255u);
  EXPECT_EQ(timeout, 1u);
  EXPECT_EQ(KORDAL_Snap(h), 255u);
  EXPECT_EQ(KORDAL_StopGrab(h), 255u);
}

}  // namespace
