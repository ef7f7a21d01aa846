// SPDX-License-Identifier: LGPL-2.1-or-later
// Word-by-word comparison of a read-back application region with the image.
#pragma once

#include <cstdint>
#include <span>

namespace upv {

struct RegionDiff {
  uint64_t differingWords = 0;
  uint32_t firstAddress = 0;  // flash address of the first differing word
  uint64_t expected = 0, found = 0;
};

RegionDiff diffApplicationRegion(std::span<const uint8_t> flash, std::span<const uint8_t> image);

}  // namespace upv
