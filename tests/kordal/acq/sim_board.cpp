// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sim_board.h"

#include "internal/HandleTable.h"
#include "platform/win32.h"

namespace kordal::test {

// Configures the simulator before KORDAL_Init opens the board. A failed ASSERT leaves only this
// function, with handle_ still null if the open failed.
void SimBoardTest::open(sim::Family family) {
  sim::setPersistence(false);
  sim::setQuiet(true);
  const char* json =
      family == sim::Family::Lumora
          ? R"({"boards": [{"family": "lumora", "slot": 1, "firmware": {"image": "application"}}]})"
          : R"({"boards": [{"family": "pellix", "slot": 2}]})";
  ASSERT_EQ(sim::configure(json), "");
  board_ = sim::board(0);
  board_.setVideoInput(sim::VideoInput::Pal);
  handle_ = KORDAL_Init();
  ASSERT_NE(handle_, nullptr) << "lastError " << lastError;
  grabber_ = boardOfHandle(handle_);
}

// GoogleTest also runs this after a fatal failure in SetUp, hence the null check.
void SimBoardTest::TearDown() {
  if (handle_ != nullptr) KORDAL_Done(handle_);
  handle_ = nullptr;
}

CameraConfig SimBoardTest::palConfig(uint32_t xPixels, uint32_t yPixels) {
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  c.snapDataPAL.xPixels = xPixels;
  c.snapDataPAL.yPixels = yPixels;
  // Active lines follow the output height, so rows map 1:1; xActive and the NTSC record keep their
  // defaults.
  c.snapDataPAL.yActive = yPixels;
  return c;
}

}  // namespace kordal::test
