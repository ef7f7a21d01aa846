// The SDK's own continuous grab with every frame decoded to RGB32 in the grab callback, as a
// C program would do it: prints the frames per second over N frames of board 0.
//
//   bench_c_grab [frames]      (default 500)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KORDAL.h"

namespace {

struct Sink {
  hKORDAL board = nullptr;
  std::vector<uint32_t> pixels;
  int32_t stride = 0;
  uint32_t wanted = 0;
  std::atomic<uint32_t> decoded{0}, failed{0};
};

// Decodes into one buffer that lives for the whole run: the cheapest thing a C caller can do.
void onFrame(uint32_t status, void* buffer, uint32_t, void* userData) {
  auto* sink = static_cast<Sink*>(userData);
  if (sink->decoded >= sink->wanted) return;
  int32_t stride = sink->stride;
  if (status != 0 ||
      KORDAL_Decode(sink->board, buffer, sink->pixels.data(), &stride, KORDAL_FORMAT_RGB32) != 0) {
    ++sink->failed;
    return;
  }
  ++sink->decoded;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t frames = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 500;
  Sink sink;
  sink.wanted = frames;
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
  const auto start = std::chrono::steady_clock::now();
  if (KORDAL_StartGrab(sink.board, onFrame, &sink) != 0) {
    std::fprintf(stderr, "bench_c_grab: cannot start the grab\n");
    return 1;
  }
  while (sink.decoded < frames) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KORDAL_StopGrab(sink.board);
  KORDAL_Done(sink.board);
  std::printf("%u %ux%u frames in %.4f s: %.1f frames/s, %u failed\n", frames, w.xPixels, w.yPixels, seconds,
              frames / seconds, sink.failed.load());
  return 0;
}
