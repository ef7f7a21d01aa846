// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared fixtures of the SDK tests: simulator set-up, a scriptable fake driver, log capture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KORDAL.h"
#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "platform/driver.h"
#include "sim/control.h"
#include "support/wait.h"

namespace kordal::test {

// Replaces the simulated boards; fails the test on a bad configuration.
inline void configureBoards(const std::string& boardsJson) {
  sim::setPersistence(false);
  sim::setQuiet(true);
  const std::string error = sim::configure("{\"boards\": [" + boardsJson + "]}");
  ASSERT_EQ(error, "") << boardsJson;
}

// A device-interface record built by hand, as the enumeration would hand it out.
struct DeviceRecord {
  std::vector<uint8_t> bytes;
  explicit DeviceRecord(const std::u16string& path) {
    bytes.resize(4 + (path.size() + 1) * 2, 0);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &size, 4);
    std::memcpy(bytes.data() + 4, path.data(), path.size() * 2);
  }
  KORDAL_DeviceData* get() { return reinterpret_cast<KORDAL_DeviceData*>(bytes.data()); }
};

// A driver whose answers the test scripts per control code; unscripted codes fail with 1.
class FakeDriver : public plat::DeviceDriver {
 public:
  using Handler = std::function<plat::IoResult(plat::IoRequest&)>;

  FakeDriver(const GUID& interfaceClass, std::u16string path) : path_(std::move(path)) {
    plat::registerDeviceInterface(interfaceClass, path_, true, this);
  }
  ~FakeDriver() override { plat::unregisterDriver(this); }

  void on(DWORD code, Handler handler) { handlers_.emplace_back(code, std::move(handler)); }
  // Replies with the given bytes (copied to the output) and Win32 error.
  void reply(DWORD code, std::vector<uint8_t> out, DWORD error = 0) {
    on(code, [out, error](plat::IoRequest& r) {
      const DWORD n = std::min<DWORD>(r.outputSize, static_cast<DWORD>(out.size()));
      if (r.output && n) std::memcpy(r.output, out.data(), n);
      return plat::IoResult::done(error, n);
    });
  }
  const std::u16string& path() const { return path_; }
  std::vector<DWORD> codes;  // every request received, in order
  std::vector<std::vector<uint8_t>> inputs;

  std::atomic<int> closes{0};

  DWORD open(plat::DeviceFile&) override { return 0; }
  void close(plat::DeviceFile&) override { ++closes; }
  plat::IoResult ioControl(plat::IoRequest& r) override {
    codes.push_back(r.ioControlCode);
    const auto* in = static_cast<const uint8_t*>(r.input);
    inputs.emplace_back(in, in + (in ? r.inputSize : 0));
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
      if (it->first == r.ioControlCode) return it->second(r);
    return plat::IoResult::fail(ERROR_INVALID_FUNCTION);
  }

 private:
  std::u16string path_;
  std::vector<std::pair<DWORD, Handler>> handlers_;
};

// Little-endian words as reply bytes.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// The family request's reply: result word 0, then the interface GUID.
inline std::vector<uint8_t> guidReply(const GUID& guid) {
  std::vector<uint8_t> out(4 + sizeof guid, 0);
  std::memcpy(out.data() + 4, &guid, sizeof guid);
  return out;
}

// Base fixture: an empty machine and a log capture of everything.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configureBoards("");
    lastError = 0;
  }
  void TearDown() override { configureBoards(""); }
  klog::testing::LogCapture log{0};
};

}  // namespace kordal::test
