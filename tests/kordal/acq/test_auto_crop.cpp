// SPDX-License-Identifier: LGPL-2.1-or-later
// Automatic cropping against the simulator's configured borders.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_board.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

namespace {

class AutoCrop : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override { open(sim::Family::Lumora); }
};

// Fault: borders measured off by one, or the sample conversion rounded the wrong way.
TEST_F(AutoCrop, RecoversTheConfiguredBordersInPal) {
  board_.setBorders(sim::Borders{40, 40, 30, 30});
  CameraConfig c = palConfig();
  ASSERT_EQ(grabber_->AutoCrop(&c, 0, 16), 0u);
  // Lit columns 40..727 and rows 30..545 of the 768 x 576 probe.
  EXPECT_EQ(c.snapDataPAL.xOffset, 36u);              // trunc(40 × 11/12), even
  EXPECT_EQ(c.snapDataPAL.xActive, 666u - 36u + 1u);  // trunc(727 × 11/12) = 666
  EXPECT_EQ(c.snapDataPAL.yOffset, 30);
  EXPECT_EQ(c.snapDataPAL.yActive, 516u);
  EXPECT_EQ(c.snapDataNTSC.xActive, 704u);  // the other standard untouched
}

// The all-black picture keeps the whole line and every row.
TEST_F(AutoCrop, AllBlackPalKeepsTheFullWindow) {
  board_.setVideoInput(sim::VideoInput::None);
  CameraConfig c = palConfig();
  c.snapDataPAL.xOffset = 12;
  ASSERT_EQ(grabber_->AutoCrop(&c, 0, 16), 0u);
  EXPECT_EQ(c.snapDataPAL.xOffset, 0u);
  EXPECT_EQ(c.snapDataPAL.xActive, 704u);
  EXPECT_EQ(c.snapDataPAL.yOffset, 0);
  EXPECT_EQ(c.snapDataPAL.yActive, 576u);
}

// Fault: a missing record touching the board (stopping its grab).
TEST_F(AutoCrop, MissingRecordReturns5) {
  klog::testing::LogCapture log;
  EXPECT_EQ(grabber_->AutoCrop(nullptr, 1, 16), 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "pCameraConfig is NULL"));
}

// Fault: the saved configuration not put back after the probe.
TEST_F(AutoCrop, RestoresTheConfigurationItFound) {
  CameraConfig c = palConfig(640, 480);
  ASSERT_EQ(grabber_->Prepare(&c), 0u);
  const uint32_t frameSize = grabber_->FrameSize;
  CameraConfig probe = c;
  ASSERT_EQ(grabber_->AutoCrop(&probe, 0, 16), 0u);
  EXPECT_EQ(grabber_->cameraConfig.snapDataPAL.xPixels, 640u);
  EXPECT_EQ(grabber_->FrameSize, frameSize);
}

// A board whose probe frame decodes to a white rectangle on black, so the borders are exact.
class PictureBoard : public kordal::test::FakeBoard {
 public:
  PictureBoard(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}
  uint32_t PrepareSnap(CameraConfig* c) override {
    cameraConfig = *c;
    return 0;
  }
  uint32_t ContinuousSnap(void* pBuffer, uint32_t, uint32_t, uint32_t, uint32_t,
                          uint32_t* pRounded) override {
    if (pRounded != nullptr) *pRounded = 4096;
    return pBuffer != nullptr ? 0 : 5;
  }
  uint32_t Decode(const void*, void* pPixels, int32_t* pStride, int32_t) override {
    const SnapData& g =
        cameraConfig.videoFrequency != 0 ? cameraConfig.snapDataNTSC : cameraConfig.snapDataPAL;
    *pStride = int32_t(g.xPixels) * 4;
    if (pPixels == nullptr) return 5;
    auto* out = static_cast<uint32_t*>(pPixels);
    for (int32_t y = 0; y < int32_t(g.yPixels); ++y)
      for (int32_t x = 0; x < int32_t(g.xPixels); ++x)
        out[size_t(y) * g.xPixels + size_t(x)] =
            x >= left_ && x <= right_ && y >= top_ && y <= bottom_ ? 0xFFFFFFFFu : 0;
    return 0;
  }

 private:
  int32_t left_, top_, right_, bottom_;
};

// Fault: 4:3 widening that grows the window past the picture's last row (row 576 of 576,
// giving yActive 577) instead of running out of room.
TEST(AutoCropWidening, StaysInsideThePicture) {
  const struct {
    const char* name;
    int32_t videoFrequency, left, top, right, bottom;
    uint32_t result;
    int32_t yOffset;
    uint32_t yActive;
  } cases[] = {
      // 766 columns need 575 rows: reached exactly at the last row.
      {"PalReachesTheLastRow", 0, 0, 100, 766, 475, 0, 0, 576},
      // 767 columns would need 575.25 rows: no room.
      {"PalFullWidth", 0, 0, 100, 767, 475, 11, 0, 0},
      // 639 columns would need 479.25 of the 480 rows (0 to 479).
      {"NtscFullWidth", 1, 0, 50, 639, 400, 11, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureBoard board(c.left, c.top, c.right, c.bottom);
    CameraConfig config{};
    KORDAL_DefaultConfig(&config);
    config.videoFrequency = c.videoFrequency;
    const CameraConfig given = config;
    ASSERT_EQ(board.AutoCrop(&config, 1, 16), c.result);
    const SnapData& s = c.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
    const SnapData& before = c.videoFrequency != 0 ? given.snapDataNTSC : given.snapDataPAL;
    if (c.result != 0) {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "record changed on failure";
      continue;
    }
    EXPECT_EQ(s.yOffset, c.yOffset);
    EXPECT_EQ(s.yActive, c.yActive);
    EXPECT_LE(uint32_t(s.yOffset) + s.yActive, 576u);
  }
}

}  // namespace
