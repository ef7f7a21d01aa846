// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl: decoded frames as PNG and BMP file contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// A PNG of w x h decoded pixels (bytes red, green, blue, 0 in memory).
std::string pngBytes(const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h);

// A BMP file of the SDK's bitmap (40-byte header, grey palette for 8 bits, bottom-up rows).
// The SDK keeps red in each 32-bit pixel's first byte; a BMP file holds blue there, so the
// two are swapped on the way out.
std::string bmpBytes(const uint8_t* bitmap);

}  // namespace ctl
