// Automatic cropping against the simulator's configured borders.
#include <gtest/gtest.h>

#include "SimBoard.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"

namespace {

class AutoCrop : public acqtest::SimBoardTest {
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

}  // namespace
