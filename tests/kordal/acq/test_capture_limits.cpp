// SPDX-License-Identifier: LGPL-2.1-or-later
// Values beyond what the decoder and the boards can take, as a C caller passes them: absurd
// geometries, input channels and controls, and a second grab start.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

using klog::testing::LogCapture;

// c_caller.c
extern "C" uint32_t cSetControl(hKORDAL hBoard, int control, int32_t value, int32_t* pApplied);
extern "C" uint32_t cGetControl(hKORDAL hBoard, int control, int32_t* pValue);

namespace {

constexpr uint32_t kMax = 0xFFFFFFFFu;

struct GeometryCase {
  const char* name;
  SnapData window;  // cbSize, xOffset, xActive, xPixels, yOffset, yActive, yPixels, interlaced, monochrome
  uint32_t result;
  const char* message;  // of the refusal's ERROR record
};

// Refused: rounding to zero or beyond 32 bits, offsets and sizes beyond the 12-bit window
// registers, and scales beyond the prescale and vertical-scale registers.
const GeometryCase kGeometries[] = {
    {"XPixelsAllOnes",
     {36, 0, 704, kMax, 0, 576, 576, 1, 0},
     5,
     "xPixels=4294967295 does not fit the decoder"},
    {"MonoXPixelsRoundsPast32Bits",
     {36, 0, 704, 0xFFFFFFFD, 0, 576, 576, 1, 1},
     5,
     "xPixels=4294967293 does not fit the decoder"},
    {"XPixels4096", {36, 0, 704, 4096, 0, 576, 576, 1, 0}, 5, "xPixels=4096 does not fit the decoder"},
    {"XActiveOneRoundsToZero", {36, 0, 1, 640, 0, 576, 576, 1, 0}, 5, "One of sizes is zero"},
    {"XActiveAllOnes",
     {36, 0, kMax, 640, 0, 576, 576, 1, 0},
     5,
     "xActive=4294967295 does not fit the decoder"},
    {"XOffset4096", {36, 4096, 704, 640, 0, 576, 576, 1, 0}, 5, "xOffset=4096 does not fit the decoder"},
    {"XOffsetAllOnes",
     {36, kMax, 704, 640, 0, 576, 576, 1, 0},
     5,
     "xOffset=4294967295 does not fit the decoder"},
    {"YOffsetMax",
     {36, 0, 704, 640, INT32_MAX, 576, 576, 1, 0},
     5,
     "yOffset=2147483647 does not fit the decoder"},
    {"YOffsetMin",
     {36, 0, 704, 640, INT32_MIN, 576, 576, 1, 0},
     5,
     "yOffset=-2147483648 does not fit the decoder"},
    {"YOffsetBelowLine21", {36, 0, 704, 640, -44, 576, 576, 1, 0}, 5, "yOffset=-44 does not fit the decoder"},
    {"YOffsetPastTheRegister",
     {36, 0, 704, 640, 8149, 576, 576, 1, 0},
     5,
     "yOffset=8149 does not fit the decoder"},
    {"YActiveAllOnes",
     {36, 0, 704, 640, 0, kMax, 576, 1, 0},
     5,
     "yActive=4294967295 does not fit the decoder"},
    {"YPixelsAllOnes",
     {36, 0, 704, 640, 0, 576, kMax, 1, 0},
     5,
     "yPixels=4294967295 does not fit the decoder"},
    {"YPixels8192", {36, 0, 704, 640, 0, 576, 8192, 1, 0}, 5, "yPixels=8192 does not fit the decoder"},
    {"PrescaleAbove63", {36, 0, 4094, 2, 0, 576, 576, 1, 0}, 5, "the scale does not fit the decoder"},
    {"VerticalScaleAbove16Bits",
     {36, 0, 704, 640, 0, 8190, 2, 1, 0},
     5,
     "the scale does not fit the decoder"},
    // Accepted: the largest offsets the registers hold, rounded as usual.
    {"LargestOffsets", {36, 4095, 704, 640, 8147, 576, 576, 1, 0}, 0, nullptr},
    {"SmallestLineOffset", {36, 0, 704, 640, -42, 576, 576, 1, 0}, 0, nullptr},
    {"PrescaleOf63", {36, 0, 4094, 64, 0, 576, 576, 1, 0}, 0, nullptr},
};

enum class Prepare { Snap, Grab };

struct BoardAndPrepare {
  sim::Family family;
  Prepare prepare;
};

class ExtremeGeometry : public kordal::test::SimBoardTest,
                        public ::testing::WithParamInterface<BoardAndPrepare> {
 protected:
  void SetUp() override { open(GetParam().family); }
  uint32_t prepare(CameraConfig* c) {
    return GetParam().prepare == Prepare::Snap ? KORDAL_PrepareSnap(handle_, c)
                                               : KORDAL_PrepareGrab(handle_, c);
  }
  // The decoder's window and scaler registers.
  std::string windowRegisters() const {
    std::string out;
    for (int reg = 0x94; reg <= 0xB3; ++reg) out += char(board_.decoderRegister(uint8_t(reg)));
    return out;
  }
};

// Fault: a division by zero or a signed overflow on the way (UBSan), a size cut to 12 bits
// and accepted, or a refusal that still changed the board or the caller's record.
TEST_P(ExtremeGeometry, IsRefusedWith5OrTakenWithoutOverflow) {
  CameraConfig applied = palConfig(320, 240);
  ASSERT_EQ(prepare(&applied), 0u);
  const uint32_t frameSize = grabber_->FrameSize;
  const std::string registers = windowRegisters();
  for (const GeometryCase& g : kGeometries) {
    SCOPED_TRACE(g.name);
    LogCapture log;
    CameraConfig c = applied;
    c.snapDataPAL = c.snapDataNTSC = g.window;
    const CameraConfig given = c;
    ASSERT_EQ(prepare(&c), g.result);
    if (g.result != 0) {
      EXPECT_TRUE(log.contains(SEV_ERROR, 5, g.message));
      EXPECT_EQ(std::memcmp(&c.snapDataPAL, &given.snapDataPAL, sizeof(SnapData)), 0)
          << "caller's record changed";
      EXPECT_EQ(grabber_->FrameSize, frameSize);
      EXPECT_EQ(windowRegisters(), registers) << "decoder window changed";
      CameraConfig current{};
      current.cbSize = sizeof current;
      ASSERT_EQ(KORDAL_GetCurrentConfig(handle_, &current), 0u);
      EXPECT_EQ(current.snapDataPAL.xPixels, applied.snapDataPAL.xPixels);
      continue;
    }
    // Taken: the record holds the rounded window; put the board back for the next case.
    EXPECT_EQ(c.snapDataPAL.xOffset, g.window.xOffset & ~1u);
    EXPECT_EQ(c.snapDataPAL.yOffset, g.window.yOffset + (g.window.yOffset & 1));
    const uint32_t xOffsetRegister = board_.decoderRegister(0x94) | (board_.decoderRegister(0x95) & 0x0F)
                                                                        << 8;
    EXPECT_EQ(xOffsetRegister, c.snapDataPAL.xOffset);
    ASSERT_EQ(prepare(&applied), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ExtremeGeometry,
                         ::testing::Values(BoardAndPrepare{sim::Family::Lumora, Prepare::Snap},
                                           BoardAndPrepare{sim::Family::Lumora, Prepare::Grab},
                                           BoardAndPrepare{sim::Family::Pellix, Prepare::Snap},
                                           BoardAndPrepare{sim::Family::Pellix, Prepare::Grab}),
                         [](const auto& info) {
                           return std::string(info.param.family == sim::Family::Lumora ? "Lumora"
                                                                                       : "Pellix") +
                                  (info.param.prepare == Prepare::Snap ? "Snap" : "Grab");
                         });

class LimitsOnLumora : public kordal::test::SimBoardTest {
 protected:
  void SetUp() override { open(sim::Family::Lumora); }
};

// Fault: a channel above 3 ORed into the neighbouring bits of register 02 (for good).
TEST_F(LimitsOnLumora, InputChannelAbove3IsRefused) {
  ASSERT_EQ(KORDAL_SetInputChannel(handle_, 0, 3), 0u);
  const uint8_t input = board_.decoderRegister(0x02), signal = board_.decoderRegister(0x09);
  const struct {
    int32_t signalType;
    uint32_t channel;
    const char* message;
  } refused[] = {{0, 4, "inputChannel=4 is out of range"},
                 {1, 4, "inputChannel=4 is out of range"},
                 {0, 15, "inputChannel=15 is out of range"},
                 {1, kMax, "inputChannel=4294967295 is out of range"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    LogCapture log;
    EXPECT_EQ(KORDAL_SetInputChannel(handle_, r.signalType, r.channel), 5u);
    EXPECT_TRUE(log.contains(SEV_ERROR, 5, r.message));
    EXPECT_EQ(board_.decoderRegister(0x02), input);
    EXPECT_EQ(board_.decoderRegister(0x09), signal);
    EXPECT_EQ(grabber_->cameraConfig.inputChannel, 3u);
  }
  CameraConfig c = palConfig(320, 240);
  c.inputChannel = 4;
  EXPECT_EQ(KORDAL_PrepareSnap(handle_, &c), 5u);
  EXPECT_EQ(board_.decoderRegister(0x02), input);
}

// Fault: the value asked for reported instead of what the decoder's register took.
TEST_F(LimitsOnLumora, SetControlReportsTheValueReadBack) {
  const struct {
    KORDAL_Control control;
    int32_t value, applied;
  } cases[] = {
      {KORDAL_CONTROL_BRIGHTNESS, 300, 44}, {KORDAL_CONTROL_BRIGHTNESS, 200, 200},
      {KORDAL_CONTROL_CONTRAST, 200, -56},  {KORDAL_CONTROL_SATURATION, -129, 127},
      {KORDAL_CONTROL_HUE, 128, -128},      {KORDAL_CONTROL_COLOR_KILLER, 0x25, 5},
      {KORDAL_CONTROL_GAIN_TYPE, 0x100, 0}, {KORDAL_CONTROL_GAIN_TYPE, 2, 1},
      {KORDAL_CONTROL_GAIN_VALUE, 600, 88}, {KORDAL_CONTROL_GAIN_VALUE, 300, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "control " << c.control << " value " << c.value);
    int32_t applied = 12345, read = 12345;
    ASSERT_EQ(KORDAL_SetControl(handle_, c.control, c.value, &applied), 0u);
    EXPECT_EQ(applied, c.applied);
    ASSERT_EQ(KORDAL_GetControl(handle_, c.control, &read), 0u);
    EXPECT_EQ(read, c.applied);
  }
}

// Fault: an unknown control reported as a null argument, or read as the C++ enumeration
// (UBSan: not a valid value), as C callers may pass any int.
TEST_F(LimitsOnLumora, UnknownControlIsLoggedByItsValue) {
  LogCapture log;
  int32_t value = 7;
  lastError = 0;
  EXPECT_EQ(cSetControl(handle_, 99, 1, &value), 5u);
  EXPECT_EQ(cGetControl(handle_, -3, &value), 5u);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(lastError, 5u);
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "Unknown control 99"));
  EXPECT_TRUE(log.contains(SEV_ERROR, 5, "Unknown control -3"));
  EXPECT_FALSE(log.contains(SEV_ERROR, 5, "control is NULL"));
}

struct Frames {
  std::atomic<int> count{0};
};

void countFrame(uint32_t, void*, uint32_t, void* userData) {
  ++static_cast<Frames*>(userData)->count;
}

class SecondGrabStart : public kordal::test::SimBoardTest, public ::testing::WithParamInterface<sim::Family> {
 protected:
  void SetUp() override { open(GetParam()); }
};

// Fault: a second grab thread started beside the first, whose handle is lost: the running
// grab's frames go to the new callback, and one thread outlives KORDAL_StopGrab.
TEST_P(SecondGrabStart, IsRefusedAndTheRunningGrabGoesOn) {
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &c), 0u);
  Frames first, second;
  ASSERT_EQ(KORDAL_StartGrab(handle_, countFrame, &first), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return first.count >= 2; }));
  EXPECT_EQ(KORDAL_StartGrab(handle_, countFrame, &second), 255u);
  const int before = first.count;
  EXPECT_TRUE(kordal::test::waitFor([&] { return first.count >= before + 3; })) << "running grab stopped";
  ASSERT_EQ(KORDAL_StopGrab(handle_), 0u);
  const int atStop = first.count;
  Sleep(150);  // frame interval of the simulated PAL input is 40 ms
  EXPECT_EQ(first.count, atStop) << "a grab thread outlived the stop";
  EXPECT_EQ(second.count, 0);
  EXPECT_EQ(grabber_->grabThread, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Boards, SecondGrabStart, ::testing::Values(sim::Family::Lumora, sim::Family::Pellix),
                         [](const auto& info) {
                           return std::string(info.param == sim::Family::Lumora ? "Lumora" : "Pellix");
                         });

}  // namespace
