// SPDX-License-Identifier: LGPL-2.1-or-later
// Firmware packages built in memory for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Package.h"

namespace upv::test {

// Holds the bytes of the three items; items() points into them.
struct TestPackage {
  std::vector<uint8_t> image, revision, edition;
  bool hasImage = true, hasRevision = true, hasEdition = true;
  PackageItems items() const;
};

std::vector<uint8_t> utf16le(const std::u16string& text);
// Size word `declared`, then `payload` compressed at the default level.
std::vector<uint8_t> packImage(const std::vector<uint8_t>& payload, uint32_t declared);
// An 8 MiB valid application image of 0.1.0.8 whose body fills nearly all of the first
// 4 MiB with words that differ from each other and from the fake's initial pattern.
std::vector<uint8_t> sampleImage(bool flat = false);
TestPackage samplePackage(bool flat = false);

}  // namespace upv::test
