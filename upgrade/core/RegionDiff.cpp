// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RegionDiff.h"

#include <algorithm>

#include "FlashRegisters.h"

namespace upv {

namespace {
uint64_t wordAt(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[offset + i];
  return word;
}
}  // namespace

// Compares the first min(sizes, 4 MiB) bytes as 64-bit little-endian words. Reentrant.
RegionDiff diffApplicationRegion(std::span<const uint8_t> flash, std::span<const uint8_t> image) {
  RegionDiff diff;
  // Rounds down to whole words, so that wordAt stays inside both spans: of 4099 bytes, 4096 are
  // compared.
  size_t size = std::min({flash.size(), image.size(), size_t{kApplicationSize}}) & ~size_t{7};
  for (size_t offset = 0; offset < size; offset += 8) {
    uint64_t found = wordAt(flash, offset), expected = wordAt(image, offset);
    if (found == expected) continue;
    if (diff.differingWords++ == 0) {
      diff.firstAddress = kApplicationStart + uint32_t(offset);
      diff.expected = expected;
      diff.found = found;
    }
  }
  return diff;
}

}  // namespace upv
