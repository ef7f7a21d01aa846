#include "ImageLayout.h"

#include <zlib.h>

#include <cstdio>
#include <sstream>

namespace upv::fw {

namespace {

void putU32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

// A body that compresses like a configuration bitstream: mostly a few frequent bytes.
void fillBody(std::vector<uint8_t>& image, uint32_t begin, uint32_t end) {
  static constexpr uint8_t kAlphabet[16] = {0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0x80, 0x01,
                                            0x10, 0x08, 0x04, 0x02, 0x3C, 0xC3, 0x5A, 0x6E};
  uint32_t x = 0x2545F491;
  for (uint32_t i = begin; i < end; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[i] = kAlphabet[x >> 28];
  }
}

}  // namespace

std::optional<Edition> parseEdition(const std::string& text) {
  if (text == "regular") return Edition::Regular;
  if (text == "flat") return Edition::Flat;
  return std::nullopt;
}

std::optional<uint32_t> parseRevisionWord(const std::string& text) {
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
    return std::nullopt;
  uint32_t word = 0;
  for (unsigned part : parts) {
    if (part > 255) return std::nullopt;
    word = (word << 8) | part;
  }
  return word;
}

std::vector<uint8_t> makeImage(uint32_t size, uint32_t markerOffset, uint32_t revision, Edition edition) {
  std::vector<uint8_t> image(size, 0xFF);
  const uint32_t crcOffset = markerOffset - 4;
  for (uint32_t i = 0; i < 8; ++i) image[kHeaderOffset + i] = uint8_t(kMagic[i]);
  putU32(image, kRevisionOffset, revision);
  putU32(image, kImageIdOffset, kApplicationImageId);
  putU32(image, kEditionOffset, edition == Edition::Flat ? 1 : 0);
  putU32(image, kCrcOffsetField, crcOffset);
  for (uint32_t i = 0x38; i < kBodyOffset; ++i) image[i] = 0;
  fillBody(image, kBodyOffset, crcOffset);
  uLong crc = crc32(0L, image.data() + kHeaderOffset, crcOffset - kHeaderOffset);
  putU32(image, crcOffset, uint32_t(crc));
  image[markerOffset] = kEndMarker;
  return image;
}

}  // namespace upv::fw
