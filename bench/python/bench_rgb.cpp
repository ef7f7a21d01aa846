// The Python module's "rgb" frame (packed, C-contiguous rows of red, green, blue) made from a
// raw 768 × 576 frame of the simulated board, as Board.frames() makes it on the grab thread
// (decode into a pooled buffer, the Image handed out and given back), against libyuv's packed
// RGB conversion of the same frames and against the module's earlier two passes (RGB32, then
// packed). Frames cycle through more memory than the caches hold, as grabbed frames arrive.
// Prints the medians with their ratios to the libyuv reference.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KORDAL.h"
#include "MedianSummary.h"
#include "Pixels.h"
#include "sim/control.h"

namespace {

constexpr int kFrames = 48;  // 48 raw frames of 0.88 MB: beyond the last-level cache here

struct Board {
  Board() {
    sim::configure(R"({"boards": [{"family": "lumora", "slot": 1}]})");
    handle = KORDAL_Init();
    if (handle == nullptr) std::abort();
    CameraConfig c{};
    KORDAL_DefaultConfig(&c);
    c.snapDataPAL.xPixels = 768, c.snapDataPAL.yPixels = 576;
    if (KORDAL_PrepareSnap(handle, &c) != 0 || KORDAL_Snap(handle) != 0) std::abort();
    geometry = kpy::geometryOf(c);
    void* raw = nullptr;
    int32_t size = 0;
    if (KORDAL_LockBuffer(handle, &raw, &size) != 0) std::abort();
    frameBytes = size_t(size);
    frames.resize(frameBytes * kFrames);
    for (int i = 0; i < kFrames; ++i) std::memcpy(frames.data() + frameBytes * i, raw, frameBytes);
    KORDAL_UnlockBuffer(handle, raw);
    std::printf("frames of %ux%u pixels, %zu raw bytes each\n", geometry.width, geometry.height, frameBytes);
  }
  ~Board() { KORDAL_Done(handle); }
  const uint8_t* frame(int i) const { return frames.data() + frameBytes * size_t(i); }
  hKORDAL handle = nullptr;
  kpy::Geometry geometry;
  size_t frameBytes = 0;
  std::vector<uint8_t> frames;
};

Board& board() {
  static Board b;
  return b;
}

void report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// What the module's grab does per frame for "rgb": a pooled buffer, the decode, the Image.
void ModuleRgb(benchmark::State& state) {
  Board& b = board();
  const kpy::Converter conv(b.handle, kpy::Format::Rgb, b.geometry);
  auto decoded = std::make_shared<kpy::BufferPool>(conv.decodedBytes(), 4);
  auto packed = std::make_shared<kpy::BufferPool>(conv.packedBytes(), 4);
  int i = 0;
  for (auto _ : state) {
    kpy::Buffer buffer = decoded->take();
    conv.decode(b.frame(i), buffer.get());
    kpy::Image image = conv.finish(std::move(buffer), decoded, packed);
    benchmark::DoNotOptimize(image.data.get());
    i = (i + 1) % kFrames;
  }
  report(state);
}
BENCHMARK(ModuleRgb)->Unit(benchmark::kMicrosecond);

// The module before: the decoder's RGB32, then its first three bytes packed by libyuv.
void ModuleRgbTwoPasses(benchmark::State& state) {
  Board& b = board();
  const uint32_t w = b.geometry.width, h = b.geometry.height;
  std::vector<uint8_t> rgb32(size_t(w) * h * 4), out(size_t(w) * h * 3);
  int i = 0;
  for (auto _ : state) {
    int32_t stride = int32_t(w * 4);
    if (KORDAL_Decode(b.handle, b.frame(i), rgb32.data(), &stride, KORDAL_FORMAT_RGB32) != 0) std::abort();
    libyuv::ABGRToRAW(rgb32.data(), int(w * 4), out.data(), int(w * 3), int(w), int(h));
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % kFrames;
  }
  report(state);
}
BENCHMARK(ModuleRgbTwoPasses)->Unit(benchmark::kMicrosecond);

// libyuv has no 4:2:2 to packed RGB of its own; its fastest way is by rows through a buffer
// that stays in L1: YUY2 to ARGB, then ARGB to bytes red, green, blue (its RAW). The same
// raw rows, straight (the module weaves the two fields: the same pixels, another order).
void LibyuvPacked(benchmark::State& state) {
  Board& b = board();
  const int w = int(b.geometry.width), h = int(b.geometry.height);
  std::vector<uint8_t> row(size_t(w) * 4), out(size_t(w) * h * 3);
  int i = 0;
  for (auto _ : state) {
    const uint8_t* in = b.frame(i);
    for (int r = 0; r < h; ++r) {
      libyuv::YUY2ToARGB(in + size_t(r) * w * 2, w * 2, row.data(), w * 4, w, 1);
      libyuv::ARGBToRAW(row.data(), w * 4, out.data() + size_t(r) * w * 3, w * 3, w, 1);
    }
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % kFrames;
  }
  report(state);
}
BENCHMARK(LibyuvPacked)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchsummary::RunWithSummary(
      argc, argv,
      {{"module rgb frame, one pass", "ModuleRgb", "LibyuvPacked"},
       {"module rgb frame, two passes (before)", "ModuleRgbTwoPasses", "LibyuvPacked"},
       {"libyuv YUY2 to packed RGB by rows", "LibyuvPacked", ""}});
}
