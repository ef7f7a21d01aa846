// SPDX-License-Identifier: LGPL-2.1-or-later
// The test picture: colour bars and a frame counter inside black borders, seen through the
// decoder's window, scaler and picture controls, rendered as a raw frame of two fields in one
// of the boards' pixel formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/control.h"

namespace sim {

enum class RawFormat : uint8_t { YCrCb422 = 0, YCrCb444 = 1, Rgb32 = 2 };

struct FrameGeometry {
  RawFormat format = RawFormat::YCrCb422;
  bool monochrome = false;  // one Y byte per pixel
  uint32_t pixelsPerLine = 0;
  uint32_t rows = 0;  // picture rows, both fields together
  bool operator==(const FrameGeometry&) const = default;
};

uint32_t bytesPerPixel(const FrameGeometry& g);
size_t frameBytes(const FrameGeometry& g);

// What the decoder does to the scene, read from its registers. The defaults are the
// power-on state: the whole line and frame, neutral controls, input 0 with a signal.
struct DecoderView {
  // Acquisition window in samples of the 704-sample line and lines of the frame; an active
  // size of 0 stands for the whole line or frame. yOffset may be negative (lines above the
  // picture).
  int32_t xOffset = 0, yOffset = 0;
  uint32_t xActive = 0, yActive = 0;
  uint32_t frameLines = 576;  // 576 for 50 Hz, 480 for 60 Hz
  uint8_t brightness = 128;
  int8_t contrast = 68, saturation = 64, hue = 0;
  uint8_t colourKiller = 0;  // 0-15
  bool autoGain = false;
  uint32_t gain = 256;      // 0-511, 256 is unity
  uint8_t inputSelect = 0;  // bits 0-3 of the input register
  bool signal = true;
  bool operator==(const DecoderView&) const = default;
};

constexpr uint32_t kLineSamples = 704;

// Colour of the picture: Y, Cr, Cb and R, G, B.
struct PictureColour {
  uint8_t y, cr, cb, r, g, b;
  bool operator==(const PictureColour&) const = default;
};

// The neutral colours of the scene: kSceneColours[0] is black, 1-8 the bars in their order
// on input 0 (white, yellow, cyan, green, magenta, red, blue, grey).
extern const PictureColour kSceneColours[9];

// One colour through the picture controls (gain, contrast, brightness, hue, saturation,
// colour killer); neutral controls return it unchanged.
PictureColour applyControls(const PictureColour& c, const DecoderView& v);

// Bar k of input selection s shows scene colour 1 + ((s & 8 ? 7 - k : k) + (s & 7)) % 8.
uint32_t barColourIndex(uint32_t bar, uint8_t inputSelect);

// A frame renderer for one geometry, border set and decoder view: the column and row maps and
// the palette are computed once by configure(), so a frame costs a few row fills and copies.
// Not thread-safe.
class Picture {
 public:
  // Recomputes only when something changed.
  void configure(const FrameGeometry& g, const Borders& borders, const DecoderView& view);
  // Writes the frame: picture row 2k to raw row k (first field), row 2k+1 to raw row rows/2 + k.
  void render(uint8_t* out, uint32_t counter) const;
  // Colour of picture pixel (x, y) of the configured frame.
  PictureColour colourAt(uint32_t x, uint32_t y, uint32_t counter) const;

 private:
  void renderRow(uint8_t* row, int kind, uint32_t counter) const;

  bool configured_ = false;
  FrameGeometry geometry_;
  Borders borders_;
  DecoderView view_;
  PictureColour palette_[9]{};  // the scene colours after the controls
  // Per column: the scene colour of the bar rows and the counter cell (-1: border).
  std::vector<int8_t> barColumn_, cellColumn_;
  std::vector<uint8_t> rowKind_;       // per picture row: 0 border, 1 bars, 2 counter band
  mutable std::vector<uint8_t> rows_;  // one rendered row per kind
  mutable uint32_t cachedCounter_ = 0;
  mutable bool counterRowValid_ = false;
};

// The whole line and frame with neutral controls, for callers without a decoder.
void renderFrame(uint8_t* out, const FrameGeometry& g, const Borders& borders, uint32_t counter, bool signal);

}  // namespace sim
