// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ImageLayout.h"

namespace upv::fw {

namespace {

// A body that compresses like a configuration bitstream: mostly a few frequent bytes.
std::vector<uint8_t> bitstreamBody(size_t size) {
  static constexpr uint8_t kAlphabet[16] = {0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0x80, 0x01,
                                            0x10, 0x08, 0x04, 0x02, 0x3C, 0xC3, 0x5A, 0x6E};
  std::vector<uint8_t> body(size);
  uint32_t x = 0x2545F491;
  for (uint8_t& byte : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = kAlphabet[x >> 28];
  }
  return body;
}

}  // namespace

std::optional<Edition> parseEdition(const std::string& text) {
  if (text == "regular") return Edition::Regular;
  if (text == "flat") return Edition::Flat;
  return std::nullopt;
}

// The body runs from 0x40 to the CRC, which stands 4 bytes before the marker.
std::vector<uint8_t> makeImage(uint32_t size, uint32_t markerOffset, uint32_t revision, Edition edition) {
  return fwimage::buildApplicationImage(revision, editionField(edition),
                                        bitstreamBody(markerOffset - 4 - fwimage::kBodyOffset), size);
}

}  // namespace upv::fw
