// The test picture: colour bars and a frame counter inside black borders, rendered as a raw
// frame of two fields in one of the boards' pixel formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/control.h"

namespace sim {

enum class RawFormat : uint8_t { YCrCb422 = 0, YCrCb444 = 1, Rgb32 = 2 };

struct FrameGeometry {
  RawFormat format = RawFormat::YCrCb422;
  bool monochrome = false;  // one Y byte per pixel
  uint32_t pixelsPerLine = 0;
  uint32_t rows = 0;  // picture rows, both fields together
};

uint32_t bytesPerPixel(const FrameGeometry& g);
size_t frameBytes(const FrameGeometry& g);

// Colour of the bar test picture at picture coordinates: Y, Cr, Cb and R, G, B.
struct PictureColour {
  uint8_t y, cr, cb, r, g, b;
};
// Bars: white, yellow, cyan, green, magenta, red, blue, grey, each 1/8 of the active width;
// the bottom 1/8 of the active rows is the counter band: 32 cells, most significant bit
// first, white for 1 and grey for 0. Outside the active area: black.
PictureColour pictureColour(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const Borders& borders,
                            uint32_t counter, bool signal);

// Writes the frame: picture row 2k to raw row k (first field), row 2k+1 to raw row rows/2 + k.
void renderFrame(uint8_t* out, const FrameGeometry& g, const Borders& borders, uint32_t counter, bool signal);

}  // namespace sim
