// Application image layout: inspection and construction.
#include "sim/app_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace sim::image {
namespace {

// Builds and checks application images that share one layout: header, body, a CRC-32 at offset e
// and an end marker at e + 4, with e itself stored in the header. buildApplicationImage writes
// that layout and inspectApplicationImage reads it back, so a change to one needs the same change
// in the other. Multi-byte fields go through the little-endian helpers, which keeps the bytes
// independent of the host.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Valid only when every structural check passes; a torn or half-programmed image fails the
// CRC or misses its end marker.
ImageInfo inspectApplicationImage(const uint8_t* region, size_t size) {
  ImageInfo info;
  if (region == nullptr || size < kBodyOffset + 5) return info;
  if (std::memcmp(region + kMagicOffset, kMagic, sizeof kMagic) != 0) return info;
  uint32_t e = readLe32(region + kCrcOffsetField);
  // e is read from the image, so it is bounded before it serves as an index; the 5 is four CRC
  // bytes plus the marker.
  if (e < kBodyOffset || size_t(e) + 5 > size || size_t(e) + 5 > kRegionSize) return info;
  if (region[e + 4] != kEndMarker) return info;
  uLong crc = crc32(0L, region + kHeaderOffset, uInt(e - kHeaderOffset));
  if (uint32_t(crc) != readLe32(region + e)) return info;
  info.valid = true;
  info.revision = readLe32(region + kRevisionOffset);
  info.imageId = readLe32(region + kImageIdOffset);
  info.edition = readLe32(region + kEditionOffset);
  info.crcOffset = e;
  return info;
}

std::vector<uint8_t> buildApplicationImage(uint32_t revision, uint32_t edition,
                                           const std::vector<uint8_t>& body, size_t regionSize) {
  size_t e = kBodyOffset + body.size();
  std::vector<uint8_t> out(std::max(regionSize, e + 5), 0xFF);
  std::memcpy(out.data() + kMagicOffset, kMagic, sizeof kMagic);
  writeLe32(out.data() + kRevisionOffset, revision);
  writeLe32(out.data() + kImageIdOffset, kApplicationImageId);
  writeLe32(out.data() + kEditionOffset, edition);
  writeLe32(out.data() + kCrcOffsetField, uint32_t(e));
  std::memset(out.data() + 0x38, 0, 8);
  std::copy(body.begin(), body.end(), out.begin() + kBodyOffset);
  // Must follow the header and body writes, because the CRC covers the bytes from kHeaderOffset up
  // to e.
  writeLe32(out.data() + e, uint32_t(crc32(0L, out.data() + kHeaderOffset, uInt(e - kHeaderOffset))));
  out[e + 4] = kEndMarker;
  return out;
}

// A xorshift stream seeded by the revision: the same revision always gives the same bytes.
std::vector<uint8_t> syntheticBody(uint32_t revision, size_t size) {
  std::vector<uint8_t> body(size);
  // revision changes only the low 32 bits, so the seed is never zero, a state xorshift cannot
  // leave.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ revision;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    body[i] = uint8_t(x >> 24);
  }
  return body;
}

}  // namespace sim::image
