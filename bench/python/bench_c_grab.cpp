// SPDX-License-Identifier: LGPL-2.1-or-later
// The SDK's own continuous grab with every frame decoded to RGB32 in the grab callback, as a
// C program would do it, on board 0. Prints two readings of one run: from before the grab
// starts to the callback of frame N (how this program always measured), and between the
// callbacks of frames W and W + N, with the process CPU time per frame over the same span.
//
//   bench_c_grab [frames [warm-up frames]]      (default 500 and 10)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KORDAL.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Mark {
  Clock::time_point wall;
  double cpu = 0;
  void take() {
    wall = Clock::now();
    cpu = cpuSeconds();
  }
};

struct Sink {
  hKORDAL board = nullptr;
  std::vector<uint32_t> pixels;
  int32_t stride = 0;
  uint32_t frames = 0, warm = 0;
  std::atomic<uint32_t> decoded{0}, failed{0};
  Mark atFrames, atWarm, atEnd;  // after frame `frames`, `warm` and `warm + frames`
};

// Decodes into one buffer that lives for the whole run: the cheapest thing a C caller can do.
void onFrame(uint32_t status, void* buffer, uint32_t, void* userData) {
  auto* sink = static_cast<Sink*>(userData);
  if (sink->decoded >= sink->warm + sink->frames) return;
  int32_t stride = sink->stride;
  if (status != 0 ||
      KORDAL_Decode(sink->board, buffer, sink->pixels.data(), &stride, KORDAL_FORMAT_RGB32) != 0) {
    ++sink->failed;
    return;
  }
  const uint32_t n = sink->decoded + 1;
  if (n == sink->frames) sink->atFrames.take();
  if (n == sink->warm) sink->atWarm.take();
  if (n == sink->warm + sink->frames) sink->atEnd.take();
  sink->decoded = n;  // published after the marks
  if (n == sink->warm + sink->frames) sink->decoded.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  Sink sink;
  sink.frames = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 500;
  sink.warm = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 10;
  if (sink.frames == 0 || sink.warm == 0) {
    std::fprintf(stderr, "bench_c_grab: frames and warm-up frames must be at least 1\n");
    return 2;
  }
  sink.board = KORDAL_Init();
  if (sink.board == nullptr) {
    std::fprintf(stderr, "bench_c_grab: no board (SDK error %u)\n", KORDAL_GetLastError());
    return 1;
  }
  CameraConfig c{};
  c.cbSize = sizeof c;
  if (KORDAL_GetCurrentConfig(sink.board, &c) != 0 || KORDAL_PrepareGrab(sink.board, &c) != 0) {
    std::fprintf(stderr, "bench_c_grab: cannot prepare the grab\n");
    return 1;
  }
  const SnapData& w = c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
  sink.stride = int32_t(w.xPixels * 4);
  sink.pixels.resize(size_t(w.xPixels) * w.yPixels);
  const auto start = Clock::now();
  if (KORDAL_StartGrab(sink.board, onFrame, &sink) != 0) {
    std::fprintf(stderr, "bench_c_grab: cannot start the grab\n");
    return 1;
  }
  // Asleep until the last frame: a polling thread would add its own CPU time.
  for (uint32_t n = sink.decoded; n < sink.warm + sink.frames; n = sink.decoded) sink.decoded.wait(n);
  KORDAL_StopGrab(sink.board);
  KORDAL_Done(sink.board);
  const double seconds = std::chrono::duration<double>(sink.atFrames.wall - start).count();
  std::printf("%u %ux%u frames in %.4f s: %.1f frames/s, %u failed\n", sink.frames, w.xPixels, w.yPixels,
              seconds, sink.frames / seconds, sink.failed.load());
  const double measured = std::chrono::duration<double>(sink.atEnd.wall - sink.atWarm.wall).count();
  std::printf("after %u warm-up frames: %u frames in %.4f s: %.1f frames/s, %.1f us CPU a frame\n", sink.warm,
              sink.frames, measured, sink.frames / measured,
              1e6 * (sink.atEnd.cpu - sink.atWarm.cpu) / sink.frames);
  return 0;
}
