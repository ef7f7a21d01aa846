// SPDX-License-Identifier: LGPL-2.1-or-later
// Handle functions called from the frame callback and from two application threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "sim_board.h"

namespace {

using klog::testing::LogCapture;

CameraConfig palWindow(uint32_t x, uint32_t y) {
  CameraConfig c{};
  KORDAL_DefaultConfig(&c);
  c.snapDataPAL.xPixels = x;
  c.snapDataPAL.yPixels = y;
  c.snapDataPAL.yActive = y;
  return c;
}

enum class Action { PrepareGrabOtherSize, AutoCrop, StopGrab, Done };

struct CallbackCase {
  const char* name;
  sim::Family family;
  Action action;
  uint32_t expected;  // what the call returns inside the callback
};

// What the callback saw: frames, frames after the action returned, overlapping deliveries.
struct Seen {
  hKORDAL handle = nullptr;
  Action action = Action::StopGrab;
  std::atomic<int> frames{0};
  std::atomic<int> afterAction{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> acted{false};
  std::atomic<uint32_t> result{0xFFFFFFFF};
};

void act(uint32_t status, void*, uint32_t, void* user) {
  auto& s = *static_cast<Seen*>(user);
  if (s.inside.fetch_add(1) != 0) ++s.overlaps;
  if (status == 0) {
    ++s.frames;
    if (s.acted.load()) ++s.afterAction;
    if (s.frames.load() == 2 && !s.acted.load()) {
      uint32_t r = 0;
      CameraConfig c = palWindow(160, 120);
      switch (s.action) {
        case Action::PrepareGrabOtherSize:
          r = KORDAL_PrepareGrab(s.handle, &c);
          break;
        case Action::AutoCrop:
          r = KORDAL_AutoCrop(s.handle, &c, 0, 16);
          break;
        case Action::StopGrab:
          r = KORDAL_StopGrab(s.handle);
          break;
        case Action::Done:
          r = KORDAL_Done(s.handle);
          break;
      }
      s.result = r;
      s.acted = true;
    }
  }
  s.inside.fetch_sub(1);
}

void PrintTo(const CallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class FromCallback : public kordal::test::SimBoardTest, public ::testing::WithParamInterface<CallbackCase> {};

// Fault: a reconfiguring call on the grab thread left two grab threads, a stop that returned
// with frames still arriving, and a board freed under its own callback.
TEST_P(FromCallback, WorksOrIsRefusedWithOneDeliveringThread) {
  const CallbackCase& p = GetParam();
  open(p.family);
  LogCapture log;
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &c), 0u);
  Seen seen;
  seen.handle = handle_;
  seen.action = p.action;
  ASSERT_EQ(KORDAL_StartGrab(handle_, act, &seen), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return seen.acted.load(); }));
  EXPECT_EQ(seen.result.load(), p.expected);
  if (p.action == Action::StopGrab) {
    Sleep(200);  // five frame intervals of the simulated input
    EXPECT_EQ(seen.afterAction.load(), 0);
    // The stopped run is joined by the next call from another thread: a restart delivers.
    const int before = seen.frames;
    ASSERT_EQ(KORDAL_StartGrab(handle_, act, &seen), 0u);
    EXPECT_TRUE(kordal::test::waitFor([&] { return seen.frames > before + 2; }));
  } else {
    EXPECT_TRUE(log.contains(SEV_ERROR, 255, "Not allowed from the frame callback"));
    EXPECT_TRUE(kordal::test::waitFor([&] { return seen.afterAction > 2; })) << "the grab goes on";
  }
  ASSERT_EQ(KORDAL_StopGrab(handle_), 0u);
  const int atStop = seen.frames;
  Sleep(200);
  EXPECT_EQ(seen.frames.load(), atStop) << "a frame arrived after StopGrab returned";
  EXPECT_EQ(seen.overlaps.load(), 0) << "two threads delivered at once";
}

INSTANTIATE_TEST_SUITE_P(
    BothBoards, FromCallback,
    ::testing::Values(
        CallbackCase{"LumoraPrepareGrab", sim::Family::Lumora, Action::PrepareGrabOtherSize, 255},
        CallbackCase{"LumoraAutoCrop", sim::Family::Lumora, Action::AutoCrop, 255},
        CallbackCase{"LumoraStopGrab", sim::Family::Lumora, Action::StopGrab, 0},
        CallbackCase{"LumoraDone", sim::Family::Lumora, Action::Done, 255},
        CallbackCase{"PellixPrepareGrab", sim::Family::Pellix, Action::PrepareGrabOtherSize, 255},
        CallbackCase{"PellixAutoCrop", sim::Family::Pellix, Action::AutoCrop, 255},
        CallbackCase{"PellixStopGrab", sim::Family::Pellix, Action::StopGrab, 0},
        CallbackCase{"PellixDone", sim::Family::Pellix, Action::Done, 255}),
    [](const auto& info) { return std::string(info.param.name); });

struct Counter {
  std::atomic<int> frames{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> badSize{0};
  std::atomic<uint32_t> expectedMax{0};
};

void count(uint32_t status, void* buffer, uint32_t size, void* user) {
  auto& n = *static_cast<Counter*>(user);
  if (n.inside.fetch_add(1) != 0) ++n.overlaps;
  if (status == 0) {
    ++n.frames;
    // Touch the pixels: a buffer freed by the other thread's prepare shows under ASan.
    volatile uint8_t sink = static_cast<uint8_t*>(buffer)[0];
    sink = static_cast<uint8_t*>(buffer)[size - 1];
    (void)sink;
    if (size == 0 || size > n.expectedMax) ++n.badSize;
  }
  n.inside.fetch_sub(1);
}

class TwoThreads : public kordal::test::SimBoardTest, public ::testing::WithParamInterface<sim::Family> {};

// Fault: start, stop and prepare overlapping on two threads freed buffers under the DMA and
// left a grab thread behind. Each call either runs alone or is refused.
TEST_P(TwoThreads, StartStopPrepareChurnWithoutCorruption) {
  open(GetParam());
  Counter n;
  n.expectedMax = 2 * 320 * 240 * 2;  // the larger window's frame, with room for any format
  std::atomic<int> unexpected{0};
  auto churn = [&](uint32_t x, uint32_t y, bool snaps) {
    for (int i = 0; i < 25; ++i) {
      CameraConfig c = palConfig(x, y);
      for (uint32_t r : {KORDAL_PrepareGrab(handle_, &c), KORDAL_StartGrab(handle_, count, &n),
                         snaps ? KORDAL_Snap(handle_) : 0u, KORDAL_StopGrab(handle_)})
        if (r != 0 && r != 255) ++unexpected;
    }
  };
  std::thread a(churn, 320, 240, false);
  std::thread b(churn, 160, 120, true);
  a.join();
  b.join();
  EXPECT_EQ(unexpected.load(), 0);
  ASSERT_EQ(KORDAL_StopGrab(handle_), 0u);
  const int atStop = n.frames;
  Sleep(150);
  EXPECT_EQ(n.frames.load(), atStop);
  EXPECT_EQ(n.overlaps.load(), 0);
  EXPECT_EQ(n.badSize.load(), 0);
}

// Fault: KORDAL_Done while another thread grabs and calls freed the board under that thread.
// The other thread's calls end with 5 once the handle is closed, never inside a freed board.
TEST_P(TwoThreads, DoneWhileAnotherThreadCalls) {
  open(GetParam());
  CameraConfig c = palConfig(320, 240);
  ASSERT_EQ(KORDAL_PrepareGrab(handle_, &c), 0u);
  Counter n;
  n.expectedMax = 2 * 320 * 240 * 2;
  ASSERT_EQ(KORDAL_StartGrab(handle_, count, &n), 0u);
  ASSERT_TRUE(kordal::test::waitFor([&] { return n.frames > 3; }));
  std::atomic<bool> sawClosed{false};
  std::atomic<int> calls{0};
  std::atomic<int> unexpected{0};
  const hKORDAL h = handle_;
  std::thread caller([&] {
    while (!sawClosed) {
      CameraConfig cc{};
      cc.cbSize = sizeof cc;
      const uint32_t r = KORDAL_GetCurrentConfig(h, &cc);
      CameraConfig again = palConfig(320, 240);
      const uint32_t p = KORDAL_PrepareGrab(h, &again);  // restarts the running grab
      if (r == 5 && p == 5)
        sawClosed = true;
      else if ((r != 0 && r != 5) || (p != 0 && p != 5))
        ++unexpected;
      ++calls;
    }
  });
  EXPECT_TRUE(kordal::test::waitFor([&] { return calls > 3; }));
  EXPECT_EQ(KORDAL_Done(handle_), 0u);
  handle_ = nullptr;
  const int atDone = n.frames;
  caller.join();
  EXPECT_EQ(unexpected.load(), 0);
  Sleep(150);
  EXPECT_EQ(n.frames.load(), atDone);
}

INSTANTIATE_TEST_SUITE_P(BothBoards, TwoThreads, ::testing::Values(sim::Family::Lumora, sim::Family::Pellix),
                         [](const auto& info) {
                           return std::string(info.param == sim::Family::Lumora ? "Lumora" : "Pellix");
                         });

}  // namespace
