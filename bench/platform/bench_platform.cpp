// SPDX-License-Identifier: LGPL-2.1-or-later
// Cost of one device request through the layer, against a bare virtual call doing the same
// copies, and with the request gate's event traffic around it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "MedianSummary.h"
#include "bare_request.h"
#include "internal/LumoraGrabber.h"
#include "platform/driver.h"
#include "platform/win32.h"

namespace {

constexpr GUID kBenchClass = {0xbe7c0001, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr DWORD kCode = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, 0);
constexpr DWORD kInSize = 21;
constexpr DWORD kOutSize = 12;

// Answers every request at once, as a register read of the simulated card does.
class ImmediateDriver final : public plat::DeviceDriver {
 public:
  DWORD open(plat::DeviceFile&) override { return 0; }
  plat::IoResult ioControl(plat::IoRequest& request) override {
    uint32_t answer = request.ioControlCode ^ static_cast<const uint8_t*>(request.input)[0];
    std::memcpy(request.output, &answer, sizeof answer);
    return plat::IoResult::ok(request.outputSize);
  }
};

ImmediateDriver driver;

constexpr char16_t kDevicePath[] = u"\\\\?\\bench#immediate";

HANDLE openDevice() {
  static bool registered = plat::registerDeviceInterface(kBenchClass, kDevicePath, true, &driver);
  (void)registered;
  return CreateFileW(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

void BM_BareVirtualCall(benchmark::State& state) {
  platbench::CopyingDevice concrete;
  platbench::BareDevice* device = &concrete;
  benchmark::DoNotOptimize(device);
  uint8_t in[kInSize] = {1};
  uint8_t out[kOutSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->request(kCode, in, kInSize, out, kOutSize));
    benchmark::ClobberMemory();
  }
}

void BM_DeviceIoControl(benchmark::State& state) {
  HANDLE device = openDevice();
  uint8_t in[kInSize] = {1};
  uint8_t out[kOutSize];
  DWORD bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeviceIoControl(device, kCode, in, kInSize, out, kOutSize, &bytes, nullptr));
    benchmark::ClobberMemory();
  }
  CloseHandle(device);
}

// The SDK's request gate on a board whose device is the immediate one: requests in flight
// counted, the idle and closing events, an overlapped record with a completion event.
void BM_GatedRequest(benchmark::State& state) {
  // A board object set up as Init leaves it, but on the immediate device.
  CLumoraGrabber board(nullptr);
  board.exchangeDevice(openDevice());
  board.ioIdleEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  board.closingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uint8_t in[kInSize] = {1};
  uint8_t out[kOutSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(board.GuardedDeviceIoControl(kCode, in, kInSize, out, kOutSize, nullptr, false));
    benchmark::ClobberMemory();
  }
}

// What a handle's close costs now that it carries the borrows' barrier.
void BM_EventCreateClose(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    benchmark::DoNotOptimize(event);
    CloseHandle(event);
  }
}

BENCHMARK(BM_BareVirtualCall);
BENCHMARK(BM_DeviceIoControl);
BENCHMARK(BM_GatedRequest);
BENCHMARK(BM_EventCreateClose);

}  // namespace

int main(int argc, char** argv) {
  return benchsummary::RunWithSummary(
      argc, argv,
      {{"bare virtual call", "BM_BareVirtualCall", ""},
       {"DeviceIoControl, completes at once", "BM_DeviceIoControl", "BM_BareVirtualCall"},
       {"the board's request gate", "BM_GatedRequest", "BM_BareVirtualCall"},
       {"an event made and closed", "BM_EventCreateClose", "BM_BareVirtualCall"}});
}
