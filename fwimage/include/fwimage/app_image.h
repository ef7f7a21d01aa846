// SPDX-License-Identifier: LGPL-2.1-or-later
// Layout of an application firmware image in the card's flash and its one validator, shared by
// the simulated card, the firmware packer and the upgrade utility: the card starts an image
// only when inspectApplicationImage() finds it valid, and the packer and the utility refuse a
// package whose image the card would not start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwimage {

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
constexpr uint32_t kRegularEdition = 0, kFlatEdition = 1;

// The first rule an image breaks, in the order they are checked.
enum class ImageFault { None, TooShort, Header, ImageId, Edition, EndOffset, Marker, CheckValue };

struct ImageInfo {
  bool valid = false;
  ImageFault fault = ImageFault::TooShort;
  uint32_t revision = 0, imageId = 0, edition = 0;
  uint32_t crcOffset = 0;  // E
};

// The card's rules: the 0xFF lead-in and magic, identifier 10, edition 0 or 1,
// 0x40 <= E, E + 5 <= region size, the end marker and the CRC.
ImageInfo inspectApplicationImage(const uint8_t* region, size_t size);
// A short English description of `fault`, e.g. "the check value does not match".
const char* describeFault(ImageFault fault);

// Why an image cannot be carried as the firmware of `revision` for `edition`: "" when the
// card would start it and report that revision; else the reason. Only the first 4 MiB count.
std::string packageImageProblem(const uint8_t* image, size_t size, uint32_t revision, uint32_t edition);

// "a.b.c.d", each part 0-255, to the revision word (most significant first).
std::optional<uint32_t> parseRevisionWord(const std::string& text);
std::string formatRevisionWord(uint32_t revision);

// A complete image of `regionSize` bytes (0xFF-filled) around `body`.
std::vector<uint8_t> buildApplicationImage(uint32_t revision, uint32_t edition,
                                           const std::vector<uint8_t>& body, size_t regionSize = kRegionSize);
// A deterministic body of `size` bytes for a given revision (the simulator's own images).
std::vector<uint8_t> syntheticBody(uint32_t revision, size_t size);

}  // namespace fwimage
