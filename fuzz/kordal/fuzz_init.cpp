// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds random driver replies to enumeration, the family query and Init of both boards, and
// random device records to KORDAL_InitByHandle. Nothing may read past a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "KORDAL.h"
#include "internal/Grabber.h"
#include "internal/PellixProtocol.h"
#include "platform/driver.h"
#include "sim/control.h"

namespace {

using fuzzing::FuzzInput;

constexpr DWORD kErrors[] = {0, ERROR_INTERNAL_ERROR, ERROR_INVALID_PARAMETER, ERROR_GEN_FAILURE};

// Answers every request from the input: an error choice, then up to 255 output bytes.
class FuzzDriver : public plat::DeviceDriver {
 public:
  FuzzInput* in = nullptr;
  DWORD open(plat::DeviceFile&) override { return in->byte() == 0xFF ? ERROR_SHARING_VIOLATION : 0; }
  plat::IoResult ioControl(plat::IoRequest& r) override {
    const DWORD error = kErrors[in->byte() & 3];
    size_t n = std::min<size_t>(in->byte(), r.outputSize);
    if (r.output && n) n = in->take(static_cast<uint8_t*>(r.output), n);
    // The slot description goes to the caller's buffer, as long as it says.
    if (r.ioControlCode == pellix::KORDAL_GET_SLOT_DESCRIPTION &&
        r.inputSize >= sizeof(pellix::SlotDescriptionIn)) {
      pellix::SlotDescriptionIn d;
      std::memcpy(&d, r.input, sizeof d);
      if (d.buffer) in->take(reinterpret_cast<uint8_t*>(d.buffer), d.length);
    }
    return plat::IoResult::done(error, static_cast<DWORD>(r.output ? n : 0));
  }
};

FuzzDriver& driver() {
  static FuzzDriver* d = [] {
    sim::setPersistence(false);
    sim::setQuiet(true);
    sim::configure("{\"boards\": []}");
    auto* made = new FuzzDriver;
    plat::registerDeviceInterface(kLumoraInterfaceGuid, u"\\\\?\\fuzz#lumora", true, made);
    plat::registerDeviceInterface(kPellixInterfaceGuid, u"\\\\?\\fuzz#pellix", true, made);
    return made;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  FuzzDriver& d = driver();
  d.in = &in;
  if (hKORDAL h = KORDAL_Init()) KORDAL_Done(h);

  // A caller's record of random bytes whose cbSize does not exceed the block.
  std::vector<uint8_t> block(in.byte() + 4u, 0);
  in.take(block.data(), block.size());
  uint32_t cbSize;
  std::memcpy(&cbSize, block.data(), 4);
  cbSize = std::min<uint32_t>(cbSize, static_cast<uint32_t>(block.size()));
  std::memcpy(block.data(), &cbSize, 4);
  if (hKORDAL h = KORDAL_InitByHandle(reinterpret_cast<KORDAL_DeviceData*>(block.data()))) KORDAL_Done(h);
  d.in = nullptr;
  return 0;
}
