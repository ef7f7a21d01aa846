// SPDX-License-Identifier: LGPL-2.1-or-later
// The log formats every record through formatWide; the target is about 400 000 lines a second.
// items_per_second in the output is lines per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/text.h"

namespace {

void fullLine(benchmark::State& state) {
  char16_t line[4096];
  for (auto _ : state) {
    int n = plat::formatWide(
        line, 4096, u"{%I64X}; ML=%d; PT=%d:%d; NL=%d; TM=%hs; MN=%hs,%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s",
        uint64_t{0x1234500012345}, 26, 4242, 4243, 0, "18.12.2024 09:45:01.123", "KORDAL_InitDevice", "( )",
        u"kordal\\KORDAL_InitDevice.cpp", "KORDAL_Init", 812, u"ERROR", 5, u"Can't open device: error 2");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fullLine);

void timeStamp(benchmark::State& state) {
  char16_t text[64];
  for (auto _ : state) {
    int n = plat::formatWide(text, 64, u"%02d.%02d.%d %02d:%02d:%02d.%hu", 18, 12, 2024, 9, 45, 1, 123);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(timeStamp);

}  // namespace
