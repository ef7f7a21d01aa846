// SPDX-License-Identifier: LGPL-2.1-or-later
// Application image layout: the validator and construction.
#include "fwimage/app_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fwimage {
namespace {

// Checks, describes and builds flashable application images, and converts revisions between a
// 32-bit word and dotted text. The validator reads the header fields, follows the end offset
// stored in the image to a CRC-32 and an end marker, and stops at the first fault. The package
// check runs it, then compares revision and edition with the expected ones. The builder writes the
// same layout, so both sides must agree on offsets and on the span the CRC covers.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Sets only the fault; the other fields keep their defaults and say nothing about the refused
// image.
ImageInfo refused(ImageFault fault) {
  ImageInfo info;
  info.fault = fault;
  return info;
}

}  // namespace

// Valid only when every structural check passes; a torn or half-programmed image fails the
// CRC or misses its end marker.
ImageInfo inspectApplicationImage(const uint8_t* region, size_t size) {
  // The 5 bytes are the CRC and the marker, so an empty body is the smallest image accepted.
  if (region == nullptr || size < kBodyOffset + 5) return refused(ImageFault::TooShort);
  // The CRC starts at kHeaderOffset, so this scan is what covers the lead-in bytes before it.
  if (std::any_of(region, region + kHeaderOffset, [](uint8_t b) { return b != 0xFF; }) ||
      std::memcmp(region + kMagicOffset, kMagic, sizeof kMagic) != 0)
    return refused(ImageFault::Header);
  if (readLe32(region + kImageIdOffset) != kApplicationImageId) return refused(ImageFault::ImageId);
  if (readLe32(region + kEditionOffset) > kFlatEdition) return refused(ImageFault::Edition);
  uint32_t e = readLe32(region + kCrcOffsetField);
  // The offset comes from the image itself, so it is bounded here before it serves as an index and
  // as the CRC length below.
  if (e < kBodyOffset || size_t(e) + 5 > size || size_t(e) + 5 > kRegionSize)
    return refused(ImageFault::EndOffset);
  if (region[e + 4] != kEndMarker) return refused(ImageFault::Marker);
  uLong crc = crc32(0L, region + kHeaderOffset, uInt(e - kHeaderOffset));
  if (uint32_t(crc) != readLe32(region + e)) return refused(ImageFault::CheckValue);
  ImageInfo info;
  info.valid = true;
  info.fault = ImageFault::None;
  info.revision = readLe32(region + kRevisionOffset);
  info.imageId = readLe32(region + kImageIdOffset);
  info.edition = readLe32(region + kEditionOffset);
  info.crcOffset = e;
  return info;
}

const char* describeFault(ImageFault fault) {
  switch (fault) {
    case ImageFault::None:
      return "valid";
    case ImageFault::TooShort:
      return "the image is too short to hold a header";
    case ImageFault::Header:
      return "the header (0xFF lead-in and magic KRDLAPP1) is missing";
    case ImageFault::ImageId:
      return "the image identifier is not 10 (application)";
    case ImageFault::Edition:
      return "the edition field is neither 0 (regular) nor 1 (flat)";
    case ImageFault::EndOffset:
      return "the end offset lies outside the application region";
    case ImageFault::Marker:
      return "the end marker 0xA5 is missing";
    case ImageFault::CheckValue:
      return "the check value (CRC-32) does not match";
  }
  return "unknown fault";
}

std::string packageImageProblem(const uint8_t* image, size_t size, uint32_t revision, uint32_t edition) {
  // Bytes past kRegionSize are ignored: a longer file is judged by its first region alone.
  ImageInfo info = inspectApplicationImage(image, std::min(size, kRegionSize));
  if (!info.valid) return describeFault(info.fault);
  if (info.revision != revision)
    return "the image is revision " + formatRevisionWord(info.revision) + ", not " +
           formatRevisionWord(revision);
  if (info.edition != edition)
    return std::string("the image is for the ") + (info.edition == kFlatEdition ? "flat" : "regular") +
           " edition";
  return "";
}

std::optional<uint32_t> parseRevisionWord(const std::string& text) {
  unsigned parts[4];
  char tail = 0;
  if (text.empty() || text[0] < '0' || text[0] > '9' ||
      std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
    return std::nullopt;
  uint32_t word = 0;
  for (unsigned part : parts) {
    if (part > 255) return std::nullopt;
    word = (word << 8) | part;
  }
  // Only the canonical form: no signs, blanks or leading zeros slip through sscanf.
  if (formatRevisionWord(word) != text) return std::nullopt;
  return word;
}

std::string formatRevisionWord(uint32_t r) {
  return std::to_string(r >> 24) + "." + std::to_string(r >> 16 & 255) + "." + std::to_string(r >> 8 & 255) +
         "." + std::to_string(r & 255);
}

std::vector<uint8_t> buildApplicationImage(uint32_t revision, uint32_t edition,
                                           const std::vector<uint8_t>& body, size_t regionSize) {
  size_t e = kBodyOffset + body.size();
  // The 0xFF fill supplies the lead-in the validator demands and pads after the marker. A body too
  // large for regionSize makes the result longer instead of being cut.
  std::vector<uint8_t> out(std::max(regionSize, e + 5), 0xFF);
  std::memcpy(out.data() + kMagicOffset, kMagic, sizeof kMagic);
  writeLe32(out.data() + kRevisionOffset, revision);
  writeLe32(out.data() + kImageIdOffset, kApplicationImageId);
  writeLe32(out.data() + kEditionOffset, edition);
  writeLe32(out.data() + kCrcOffsetField, uint32_t(e));
  std::memset(out.data() + 0x38, 0, 8);
  std::copy(body.begin(), body.end(), out.begin() + kBodyOffset);
  // Computed last, once the header fields and body are in place; a later change to any covered
  // byte would fail validation.
  writeLe32(out.data() + e, uint32_t(crc32(0L, out.data() + kHeaderOffset, uInt(e - kHeaderOffset))));
  out[e + 4] = kEndMarker;
  return out;
}

// A xorshift stream seeded by the revision: the same revision always gives the same bytes.
std::vector<uint8_t> syntheticBody(uint32_t revision, size_t size) {
  std::vector<uint8_t> body(size);
  // Xorshift never leaves zero, but a 32-bit revision cannot cancel the constant's upper half, so
  // the state starts nonzero.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ revision;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // One step per byte, so for one revision a shorter body is a prefix of a longer one.
    body[i] = uint8_t(x >> 24);
  }
  return body;
}

}  // namespace fwimage
