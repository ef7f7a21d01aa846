// SPDX-License-Identifier: LGPL-2.1-or-later
// What the firmware tools add to the shared application-image layout (fwimage/app_image.h): the
// edition names and the body of the synthetic image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fwimage/app_image.h"

namespace upv::fw {

constexpr uint32_t kMinImageSize = 4u << 20;
constexpr uint32_t kMaxRevisionUnits = 259;

enum class Edition { Regular, Flat };

std::optional<Edition> parseEdition(const std::string& text);
inline uint32_t editionField(Edition edition) {
  return edition == Edition::Flat ? fwimage::kFlatEdition : fwimage::kRegularEdition;
}
// A `size`-byte image whose end marker stands at `markerOffset`; content is a fixed
// function of the offset, so every build yields the same bytes.
std::vector<uint8_t> makeImage(uint32_t size, uint32_t markerOffset, uint32_t revision, Edition edition);

}  // namespace upv::fw
