// SPDX-License-Identifier: LGPL-2.1-or-later
// Simulator figures: the time to fill one 768x576 frame in each raw format, beside a memset
// of the same bytes (the write-only limit), and the time of one register-window request
// through DeviceIoControl (what every flash poll costs), beside a request the driver refuses
// at once (the cost of the request path alone). Ends with the medians and those ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "MedianSummary.h"
#include "picture.h"
#include "platform/win32.h"
#include "sim/control.h"
#include "sim/lumora_regs.h"

namespace {

namespace lu = sim::lumora;

// Builds the frame layout from the benchmark's two arguments, range(0) for the raw format and
// range(1) for monochrome. FrameFill and FrameMemset both size their buffer from it, so equal
// arguments give equal byte counts and comparable times.
sim::FrameGeometry geometry(const benchmark::State& state) {
  sim::FrameGeometry g;
  g.format = sim::RawFormat(state.range(0));
  g.monochrome = state.range(1) != 0;
  g.pixelsPerLine = 768;
  // Monochrome doubles the rows: 2 * 576 = 1152.
  g.rows = g.monochrome ? 2 * 576 : 576;
  return g;
}

void FrameFill(benchmark::State& state) {
  const sim::FrameGeometry g = geometry(state);
  std::vector<uint8_t> frame(sim::frameBytes(g));
  const sim::Borders borders{32, 32, 16, 16};
  uint32_t counter = 0;
  for (auto _ : state) {
    // The counter goes up by one each pass, so no two successive calls get the same arguments. The
    // buffer is allocated before the loop and its allocation stays out of the time.
    sim::renderFrame(frame.data(), g, borders, counter++, true);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void FrameMemset(benchmark::State& state) {
  std::vector<uint8_t> frame(sim::frameBytes(geometry(state)));
  uint8_t value = 0;
  for (auto _ : state) {
    // The fill value changes each pass and wraps from 255 to 0. ClobberMemory makes the compiler
    // treat the buffer as read, so it can't drop the stores.
    std::memset(frame.data(), value++, frame.size());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void frameArgs(benchmark::internal::Benchmark* b) {
  // Each Args pair is {format, mono}; monochrome runs with format 0 only. The argument names
  // become part of the benchmark's name, as in FrameFill/format:0/mono:1.
  b->ArgNames({"format", "mono"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(FrameFill)->Apply(frameArgs);
BENCHMARK(FrameMemset)->Apply(frameArgs);

// One card with the register window open, as the upgrade utility has it.
struct Card {
  HANDLE h = INVALID_HANDLE_VALUE;
  // Common start of the requests: byte 0 stays zero, bytes 1 to 4 take the card handle, parameters
  // begin at byte 5. The register write uses all 21 bytes.
  std::vector<uint8_t> header = std::vector<uint8_t>(21, 0);
  Card() {
    sim::setPersistence(false);
    sim::setQuiet(true);
    sim::configure(R"({"boards": [{"family": "lumora", "slot": 1}]})");
    h = CreateFileW(sim::board(0).devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    lu::HandleOut out{};
    DWORD bytes = 0;
    // Sends only the first 5 bytes, with the handle field still zero. The answer must be in the
    // header before the mask request is copied from it.
    DeviceIoControl(h, lu::LUMORACTL_GET_HANDLE, header.data(), 5, &out, sizeof out, &bytes, nullptr);
    std::memcpy(header.data() + 1, &out.cardHandle, 4);
    uint32_t mask = lu::kAccessMaskRegisters, result = 0;
    std::vector<uint8_t> in(header.begin(), header.begin() + 9);
    std::memcpy(in.data() + 5, &mask, 4);
    DeviceIoControl(h, lu::LUMORACTL_SET_ACCESS_MASK, in.data(), 9, &result, 4, &bytes, nullptr);
  }
  ~Card() {
    // The handle is closed while its board is still configured; the empty board list then removes
    // the card.
    CloseHandle(h);
    sim::configure(R"({"boards": []})");
  }
};

void RegisterRead(benchmark::State& state) {
  Card card;
  // 13 bytes: 5 of header, the address at offset 5, and 4 that stay zero.
  std::vector<uint8_t> in(card.header.begin(), card.header.begin() + 13);
  const uint32_t address = lu::FLASH_CMD_REG;
  std::memcpy(in.data() + 5, &address, 4);
  lu::ReadMemoryOut out{};
  DWORD bytes = 0;
  for (auto _ : state) {
    // A request can fail outright or complete with a nonzero result word, and either ends the run.
    // Leaving the loop early is allowed once SkipWithError is called.
    if (!DeviceIoControl(card.h, lu::LUMORACTL_READ_MEMORY, in.data(), 13, &out, sizeof out, &bytes,
                         nullptr) ||
        out.result != 0)
      return state.SkipWithError("read failed");
  }
}
BENCHMARK(RegisterRead)->Unit(benchmark::kNanosecond);

void RegisterWrite(benchmark::State& state) {
  Card card;
  std::vector<uint8_t> in = card.header;
  // Four 32-bit words fill bytes 5 to 20, so the request is 5 + 16 = 21 bytes.
  const uint32_t words[4] = {uint32_t(lu::SCRATCH_REG), 0, 0x12345678, 0};
  std::memcpy(in.data() + 5, words, 16);
  uint32_t result = 0;
  DWORD bytes = 0;
  for (auto _ : state) {
    if (!DeviceIoControl(card.h, lu::LUMORACTL_WRITE_MEMORY, in.data(), 21, &result, 4, &bytes, nullptr) ||
        result != 0)
      return state.SkipWithError("write failed");
  }
}
BENCHMARK(RegisterWrite)->Unit(benchmark::kNanosecond);

// A control code the driver does not know: refused with no work, buffers untouched.
void RefusedRequest(benchmark::State& state) {
  Card card;
  std::vector<uint8_t> in(card.header.begin(), card.header.begin() + 13);
  uint32_t out[4] = {};
  DWORD bytes = 0;
  for (auto _ : state) {
    // Success is the error here. GetLastError is read only after a failed call, so the code
    // belongs to this request.
    if (DeviceIoControl(card.h, 0xCE322FFC, in.data(), 13, out, sizeof out, &bytes, nullptr) ||
        GetLastError() != ERROR_INVALID_FUNCTION)
      return state.SkipWithError("unknown request not refused");
  }
}
BENCHMARK(RefusedRequest)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  // The second and third strings must match the registered names, arguments included; the third is
  // the reference for the ratio.
  return benchsummary::RunWithSummary(
      argc, argv,
      {{"fill one 768x576 frame, 4:2:2", "FrameFill/format:0/mono:0", "FrameMemset/format:0/mono:0"},
       {"fill one 768x1152 frame, monochrome", "FrameFill/format:0/mono:1", "FrameMemset/format:0/mono:1"},
       {"fill one 768x576 frame, 4:4:4", "FrameFill/format:1/mono:0", "FrameMemset/format:1/mono:0"},
       {"fill one 768x576 frame, RGB32", "FrameFill/format:2/mono:0", "FrameMemset/format:2/mono:0"},
       {"register read through DeviceIoControl", "RegisterRead", "RefusedRequest"},
       {"register write through DeviceIoControl", "RegisterWrite", "RefusedRequest"},
       {"refused request through DeviceIoControl", "RefusedRequest", ""}});
}
