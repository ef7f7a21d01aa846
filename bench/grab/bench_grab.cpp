// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames per second delivered to a FrameCallback while the simulator makes frames as fast as
// it can, for both boards. Each iteration waits for the next delivered frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "KORDAL.h"
#include "sim/control.h"

namespace {

// Shared by the callback, which adds to it, and the benchmark loop, which waits on it; `m` guards
// both counts.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  uint64_t frames = 0;
  uint64_t failed = 0;
};

void onFrame(uint32_t status, void*, uint32_t, void* userData) {
  auto* c = static_cast<Counter*>(userData);
  {
    // The inner block releases the lock before the notify, so the woken loop does not run straight
    // into a mutex still held here.
    std::lock_guard<std::mutex> lock(c->m);
    (status == 0 ? c->frames : c->failed)++;
  }
  c->cv.notify_one();
}

void Grab(benchmark::State& state) {
  const bool pellix = state.range(0) != 0;
  sim::setPersistence(false);
  sim::setQuiet(true);
  sim::configure(
      pellix ? R"({"boards": [{"family": "pellix", "slot": 2}]})"
             : R"({"boards": [{"family": "lumora", "slot": 1, "firmware": {"image": "application"}}]})");
  sim::board(0).setFrameIntervalUs(0);
  hKORDAL h = KORDAL_Init();
  if (h == nullptr) return state.SkipWithError("no board");
  CameraConfig config{};
  KORDAL_DefaultConfig(&config);
  Counter counter;
  // A non-zero result from the first call skips the second; either failure releases the handle
  // before leaving.
  if (KORDAL_PrepareGrab(h, &config) != 0 || KORDAL_StartGrab(h, onFrame, &counter) != 0) {
    KORDAL_Done(h);
    return state.SkipWithError("grab did not start");
  }
  uint64_t seen = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(counter.m);
    // A failed frame also wakes the loop, but leaves `frames` unchanged, so the wait goes on. If
    // `frames` goes from 5 to 8 between waits, one iteration takes all three.
    counter.cv.wait(lock, [&] { return counter.frames > seen; });
    seen = counter.frames;
  }
  KORDAL_StopGrab(h);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = double(counter.failed);
  KORDAL_Done(h);
}

// Rates need wall time, as this thread mostly sleeps in the wait and uses little CPU time.
BENCHMARK(Grab)->ArgName("pellix")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
