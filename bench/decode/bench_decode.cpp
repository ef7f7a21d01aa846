// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoding a 768 × 576 YCrCb 4:2:2 frame to RGB32, from cache (the same frame again) and cold
// (cycling through more frames than the caches hold), beside the write-only limit (memset),
// a copy of the output size and libyuv's YUY2 to ARGB as the speed reference (its
// coefficients differ). Prints frames/s and megapixels/s per case, then the medians with
// their ratios to the reference (to the copy where libyuv is missing).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "MedianSummary.h"
#include "internal/Unpack.h"
#ifdef KORDAL_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#endif

using namespace kordal::unpack;

namespace {

constexpr uint32_t kWidth = 768, kHeight = 576;
constexpr size_t kRawBytes = size_t(kWidth) * kHeight * 2, kOutBytes = size_t(kWidth) * kHeight * 4;
// 48 frames in and out: about 127 MiB, beyond any last-level cache here.
constexpr int kColdFrames = 48;

const CscKernel kDefaults{
    16, 128, 128, 297, 408, 208, 100, 516, {0, 0, 0}, {255, 255, 255}, {256, 256, 256}, {0, 0, 0}};

struct Frames {
  // Pictures start on a cache line, as page-granular frame memory does.
  explicit Frames(int count)
      : raw(size_t(count) * kRawBytes), out(size_t(count) * kOutBytes + 64), count(count) {
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 2654435761u >> 24);
    std::memset(out.data(), 1, out.size());
  }
  const uint8_t* in(int i) const { return raw.data() + size_t(i) * kRawBytes; }
  uint8_t* dst(int i) {
    const auto base = (reinterpret_cast<uintptr_t>(out.data()) + 63) & ~uintptr_t{63};
    return reinterpret_cast<uint8_t*>(base) + size_t(i) * kOutBytes;
  }
  std::vector<uint8_t> raw, out;
  int count;
};

// The first rows of a frame, picture and frame together well inside a 1 MiB L2: the
// arithmetic alone.
constexpr uint32_t kStripRows = 64;

void report(benchmark::State& state, uint32_t rows) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpix/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * rows / 1e6, benchmark::Counter::kIsRate);
}

template <class Op>
void run(benchmark::State& state, int frames, Op op, uint32_t rows = kHeight) {
  Frames f(frames);
  int i = 0;
  for (auto _ : state) {
    op(f, i);
    benchmark::DoNotOptimize(f.dst(i));
    benchmark::ClobberMemory();
    i = (i + 1) % f.count;
  }
  report(state, rows);
}

void decodeAt(SimdLevel level, Frames& f, int i) {
  SetSimdLevel(level);
  DecodeYCrCb422ToRGB32(FrameGeometry{kWidth, kHeight, 1, 0}, kDefaults, f.in(i), kWidth * 2, f.dst(i),
                        kWidth * 4, nullptr);
}

void Decode(benchmark::State& state) {
  const auto level = static_cast<SimdLevel>(state.range(0));
  if (level == SimdLevel::kAvx2 && BestSimdLevel() != SimdLevel::kAvx2) return state.SkipWithError("no AVX2");
  SetStorePolicy(static_cast<StorePolicy>(state.range(2)));
  run(state, state.range(1) != 0 ? kColdFrames : 1, [&](Frames& f, int i) { decodeAt(level, f, i); });
  SetSimdLevel(SimdLevel::kAuto);
  SetStorePolicy(StorePolicy::kCached);
}

void DecodeStrip(benchmark::State& state) {
  run(
      state, 1,
      [](Frames& f, int i) {
        DecodeYCrCb422ToRGB32(FrameGeometry{kWidth, kStripRows, 1, 0}, kDefaults, f.in(i), kWidth * 2,
                              f.dst(i), kWidth * 4, nullptr);
      },
      kStripRows);
}
BENCHMARK(DecodeStrip)->Unit(benchmark::kMicrosecond);

void Memset(benchmark::State& state) {
  run(state, state.range(0) != 0 ? kColdFrames : 1,
      [](Frames& f, int i) { std::memset(f.dst(i), 0, kOutBytes); });
}

void Memcpy(benchmark::State& state) {
  Frames src(state.range(0) != 0 ? kColdFrames : 1);
  run(state, src.count, [&](Frames& f, int i) { std::memcpy(f.dst(i), src.dst(i), kOutBytes); });
}

#ifdef KORDAL_HAVE_LIBYUV
void LibyuvYuy2ToArgb(benchmark::State& state) {
  run(state, state.range(0) != 0 ? kColdFrames : 1, [](Frames& f, int i) {
    libyuv::YUY2ToARGB(f.in(i), kWidth * 2, f.dst(i), kWidth * 4, kWidth, kHeight);
  });
}
BENCHMARK(LibyuvYuy2ToArgb)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void LibyuvStrip(benchmark::State& state) {
  run(
      state, 1,
      [](Frames& f, int i) {
        libyuv::YUY2ToARGB(f.in(i), kWidth * 2, f.dst(i), kWidth * 4, kWidth, kStripRows);
      },
      kStripRows);
}
BENCHMARK(LibyuvStrip)->Unit(benchmark::kMicrosecond);
#endif

// Arguments: level (0 scalar, 1 SSE2, 2 AVX2), cold, stream (0 cached stores, 1 streaming
// stores); the scalar kernel only writes through the cache.
BENCHMARK(Decode)
    ->ArgNames({"level", "cold", "stream"})
    ->ArgsProduct({{0}, {0, 1}, {0}})
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Memset)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef KORDAL_HAVE_LIBYUV
const char* const kWarmReference = "LibyuvYuy2ToArgb/cold:0";
const char* const kColdReference = "LibyuvYuy2ToArgb/cold:1";
const char* const kStripReference = "LibyuvStrip";
#else
const char* const kWarmReference = "Memcpy/cold:0";
const char* const kColdReference = "Memcpy/cold:1";
const char* const kStripReference = "";
#endif

}  // namespace

int main(int argc, char** argv) {
  return benchsummary::RunWithSummary(
      argc, argv,
      {{"4:2:2 to RGB32, AVX2, cold", "Decode/level:2/cold:1/stream:0", kColdReference},
       {"4:2:2 to RGB32, AVX2, from cache", "Decode/level:2/cold:0/stream:0", kWarmReference},
       {"4:2:2 to RGB32, best level, 64 rows in L2", "DecodeStrip", kStripReference},
       {"4:2:2 to RGB32, AVX2, streaming stores, cold", "Decode/level:2/cold:1/stream:1", kColdReference},
       {"4:2:2 to RGB32, SSE2, cold", "Decode/level:1/cold:1/stream:0", kColdReference},
       {"4:2:2 to RGB32, SSE2, from cache", "Decode/level:1/cold:0/stream:0", kWarmReference},
       {"4:2:2 to RGB32, scalar, from cache", "Decode/level:0/cold:0/stream:0", kWarmReference},
       {"libyuv YUY2 to ARGB, cold", "LibyuvYuy2ToArgb/cold:1", ""},
       {"libyuv YUY2 to ARGB, from cache", "LibyuvYuy2ToArgb/cold:0", ""},
       {"libyuv YUY2 to ARGB, 64 rows in L2", "LibyuvStrip", ""},
       {"memset of the picture, cold", "Memset/cold:1", kColdReference},
       {"memcpy of the picture, cold", "Memcpy/cold:1", kColdReference},
       {"memcpy of the picture, from cache", "Memcpy/cold:0", kWarmReference}});
}
