// Layout of an application firmware image in the card's flash, shared with the firmware
// package generator: the card starts an image only when it passes inspectApplicationImage().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::image {

// Offsets relative to the start of the application region (= offset in the image file).
constexpr size_t kHeaderOffset = 0x20;  // 0x00-0x1F are 0xFF
constexpr size_t kMagicOffset = 0x20;   // 8 bytes
constexpr size_t kRevisionOffset = 0x28;
constexpr size_t kImageIdOffset = 0x2C;
constexpr size_t kEditionOffset = 0x30;
constexpr size_t kCrcOffsetField = 0x34;  // E: where the CRC-32 of bytes 0x20..E-1 stands
constexpr size_t kBodyOffset = 0x40;
constexpr size_t kRegionSize = 0x400000;
constexpr char kMagic[8] = {'K', 'R', 'D', 'L', 'A', 'P', 'P', '1'};
constexpr uint8_t kEndMarker = 0xA5;
constexpr uint32_t kApplicationImageId = 10;
constexpr uint32_t kFactoryImageId = 15;

struct ImageInfo {
  bool valid = false;
  uint32_t revision = 0, imageId = 0, edition = 0;
  uint32_t crcOffset = 0;  // E
};

// Checks magic, 0x40 <= E, E + 5 <= region size, the CRC and the end marker.
ImageInfo inspectApplicationImage(const uint8_t* region, size_t size);

// A complete image of `regionSize` bytes (0xFF-filled) around `body`.
std::vector<uint8_t> buildApplicationImage(uint32_t revision, uint32_t edition,
                                           const std::vector<uint8_t>& body, size_t regionSize = kRegionSize);
// A deterministic body of `size` bytes for a given revision (the simulator's own images).
std::vector<uint8_t> syntheticBody(uint32_t revision, size_t size);

}  // namespace sim::image
