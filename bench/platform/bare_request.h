// SPDX-License-Identifier: LGPL-2.1-or-later
// The cheapest stand-in for a device request: one virtual call doing the request's copies.
// The baseline that the layer's DeviceIoControl is measured against.
#pragma once

#include <cstdint>
#include <cstring>

namespace platbench {

class BareDevice {
 public:
  virtual ~BareDevice() = default;
  virtual uint32_t request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) = 0;
};

// Copies the input into a system buffer, answers from it, copies the answer out: the same
// work a buffered request does, without the layer.
class CopyingDevice final : public BareDevice {
 public:
  uint32_t request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) override {
    uint8_t system[512];
    std::memcpy(system, in, inSize);
    uint32_t answer = code ^ system[0];
    std::memcpy(system + inSize, &answer, sizeof answer);
    std::memset(system + inSize + sizeof answer, 0, outSize - sizeof answer);
    std::memcpy(out, system + inSize, outSize);
    return outSize;
  }
};

}  // namespace platbench
