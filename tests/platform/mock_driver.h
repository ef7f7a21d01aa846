// SPDX-License-Identifier: LGPL-2.1-or-later
// A scriptable driver for the device-namespace tests: echoes, fails, refuses opens, or keeps
// requests pending for the test to complete.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/driver.h"

namespace plat::test {

// Function numbers the mock understands (bits 2-13 of the code).
enum MockFunction : DWORD { kEcho = 1, kFail = 2, kPend = 3, kPendUntouched = 4 };

constexpr DWORD mockCode(MockFunction function, DWORD method) {
  return CTL_CODE(0x8000, function, method, 0);
}

class MockDriver : public plat::DeviceDriver {
 public:
  DWORD open(plat::DeviceFile&) override {
    opens.fetch_add(1);
    return refuseOpen.load();
  }
  void close(plat::DeviceFile&) override { closes.fetch_add(1); }

  // kEcho: output[i] = ~input[i] over min(sizes), reporting where the driver saw the buffers.
  // kPend: writes 0x11 over the output, then keeps the request. kPendUntouched: keeps it as is.
  plat::IoResult ioControl(plat::IoRequest& request) override {
    lastInput.store(request.input);
    lastOutput.store(request.output);
    switch ((request.ioControlCode >> 2) & 0xFFF) {
      case kEcho: {
        DWORD n = request.inputSize < request.outputSize ? request.inputSize : request.outputSize;
        auto* in = static_cast<const uint8_t*>(request.input);
        auto* out = static_cast<uint8_t*>(request.output);
        for (DWORD i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~in[i]);
        return plat::IoResult::ok(n);
      }
      case kFail:
        return plat::IoResult::fail(ERROR_GEN_FAILURE);
      case kPend:
        for (DWORD i = 0; i < request.outputSize; ++i) static_cast<uint8_t*>(request.output)[i] = 0x11;
        [[fallthrough]];
      case kPendUntouched: {
        auto pending = request.pend();
        std::lock_guard lock(mutex);
        held.push_back(pending);
        return plat::IoResult::pending();
      }
      default:
        return plat::IoResult::fail(ERROR_INVALID_FUNCTION);
    }
  }

  void cancelled(plat::PendingIo&) override { cancels.fetch_add(1); }

  // The oldest request still held, removed from the list.
  std::shared_ptr<plat::PendingIo> take() {
    std::lock_guard lock(mutex);
    if (held.empty()) return nullptr;
    auto request = held.front();
    held.erase(held.begin());
    return request;
  }

  std::atomic<DWORD> refuseOpen{0};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> cancels{0};
  std::atomic<const void*> lastInput{nullptr};
  std::atomic<void*> lastOutput{nullptr};
  std::mutex mutex;
  std::vector<std::shared_ptr<plat::PendingIo>> held;
};

}  // namespace plat::test
