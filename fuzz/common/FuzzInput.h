// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads a fuzz input front to back, so that hand-made seeds read in the order they are written;
// zeros once it runs out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzing {

struct FuzzInput {
  const uint8_t* data;
  size_t size;

  uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  // Little-endian, as the seeds are written.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  uint64_t u64() {
    uint64_t low = u32();
    return low | uint64_t{u32()} << 32;
  }
  size_t take(uint8_t* out, size_t n) {
    n = std::min(n, size);
    if (n) std::memcpy(out, data, n);
    data += n;
    size -= n;
    return n;
  }
};

}  // namespace fuzzing
