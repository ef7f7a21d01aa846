// The valid application-image convention shared with the simulated card's flash controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upv::fw {

// Offsets from the image start (the application region start).
constexpr uint32_t kHeaderOffset = 0x20;
constexpr char kMagic[8] = {'K', 'R', 'D', 'L', 'A', 'P', 'P', '1'};
constexpr uint32_t kRevisionOffset = 0x28;
constexpr uint32_t kImageIdOffset = 0x2C;
constexpr uint32_t kEditionOffset = 0x30;
constexpr uint32_t kCrcOffsetField = 0x34;
constexpr uint32_t kBodyOffset = 0x40;
constexpr uint32_t kApplicationImageId = 10;
constexpr uint8_t kEndMarker = 0xA5;

constexpr uint32_t kMinImageSize = 4u << 20;
constexpr uint32_t kMaxRevisionUnits = 259;

enum class Edition { Regular, Flat };

std::optional<Edition> parseEdition(const std::string& text);
// "a.b.c.d" with each part 0-255 to the revision word, most significant first.
std::optional<uint32_t> parseRevisionWord(const std::string& text);
// A `size`-byte image whose end marker stands at `markerOffset`; content is a fixed
// function of the offset, so every build yields the same bytes.
std::vector<uint8_t> makeImage(uint32_t size, uint32_t markerOffset, uint32_t revision, Edition edition);

}  // namespace upv::fw
