// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixtures of the acquisition tests: a simulated board opened through the handle API, and
// waiting for a condition with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "KORDAL.h"
#include "internal/Grabber.h"
#include "sim/control.h"
#include "support/wait.h"

namespace kordal::test {

// One simulated board of `family` (PAL video), opened with KORDAL_Init and closed again.
class SimBoardTest : public ::testing::Test {
 protected:
  void open(sim::Family family);
  void TearDown() override;
  // The default configuration with the PAL window `xPixels` × `yPixels`.
  static CameraConfig palConfig(uint32_t xPixels = 768, uint32_t yPixels = 576);

  hKORDAL handle_ = nullptr;
  CGrabber* grabber_ = nullptr;
  sim::Board board_;
};

}  // namespace kordal::test
