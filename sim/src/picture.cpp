// SPDX-License-Identifier: LGPL-2.1-or-later
// Test picture rendering: the column and row maps and the palette are computed once per
// setting; a frame is three distinct rows copied into both fields.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

const PictureColour kSceneColours[9] = {
    {16, 128, 128, 0, 0, 0},         // black
    {235, 128, 128, 255, 255, 255},  // white
    {210, 146, 16, 255, 255, 0},     // yellow
    {170, 16, 166, 0, 255, 255},     // cyan
    {145, 34, 54, 0, 255, 0},        // green
    {106, 222, 202, 255, 0, 255},    // magenta
    {81, 240, 90, 255, 0, 0},        // red
    {41, 110, 240, 0, 0, 255},       // blue
    {126, 128, 128, 128, 128, 128},  // grey
};

namespace {

constexpr int kWhite = 1, kGrey = 8;

struct Active {
  int64_t x0, x1, y0, y1, bandY0;
};

// Borders are clamped so that the unsigned subtractions cannot wrap. Width 720 with borders of 32
// gives x0 = 32 and x1 = 688; a left border of 800 gives x0 = x1 = 720, an empty area.
Active activeArea(uint32_t width, uint32_t height, const Borders& b) {
  Active a{};
  a.x0 = b.left < width ? b.left : width;
  a.x1 = b.right < width - a.x0 ? width - b.right : a.x0;
  a.y0 = b.top < height ? b.top : height;
  a.y1 = b.bottom < height - a.y0 ? height - b.bottom : a.y0;
  // For active rows 16 to 560 the band starts at 560 - 544 / 8 = 492. Fewer than 8 active rows
  // leave no band.
  a.bandY0 = a.y1 - (a.y1 - a.y0) / 8;
  return a;
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

uint8_t clampByte(double v, int lo, int hi) {
  long r = std::lround(v);
  return uint8_t(std::clamp<long>(r, lo, hi));
}

}  // namespace

uint32_t bytesPerPixel(const FrameGeometry& g) {
  if (g.monochrome) return 1;
  return g.format == RawFormat::YCrCb422 ? 2 : 4;
}

size_t frameBytes(const FrameGeometry& g) {
  return size_t(bytesPerPixel(g)) * g.pixelsPerLine * g.rows;
}

uint32_t barColourIndex(uint32_t bar, uint8_t inputSelect) {
  uint32_t k = (inputSelect & 8) ? 7 - bar : bar;
  return 1 + (k + (inputSelect & 7)) % 8;
}

PictureColour applyControls(const PictureColour& c, const DecoderView& v) {
  double gain = v.autoGain ? 1.0 : v.gain / 256.0;
  double y = (c.y - 16) * gain, u = (c.cb - 128) * gain, w = (c.cr - 128) * gain;
  y = y * v.contrast / 68.0 + (int(v.brightness) - 128);
  double theta = v.hue * M_PI / 128.0;
  double cs = std::cos(theta), sn = std::sin(theta);
  double u2 = u * cs - w * sn, w2 = u * sn + w * cs;
  double sat = v.saturation / 64.0;
  u2 *= sat, w2 *= sat;
  if (v.colourKiller != 0 && std::hypot(u2, w2) < 16.0 * v.colourKiller) u2 = w2 = 0;
  PictureColour out = c;
  out.y = clampByte(16 + y, 1, 254);
  out.cb = clampByte(128 + u2, 1, 254);
  out.cr = clampByte(128 + w2, 1, 254);
  if (out.y == c.y && out.cb == c.cb && out.cr == c.cr) return c;
  // The neutral colours' RGB values plus the BT.601 conversion of the change, so that neutral
  // controls keep the exact 100 % values.
  double dy = 1.164 * (out.y - c.y), dcr = out.cr - c.cr, dcb = out.cb - c.cb;
  out.r = clampByte(c.r + dy + 1.596 * dcr, 0, 255);
  out.g = clampByte(c.g + dy - 0.813 * dcr - 0.391 * dcb, 0, 255);
  out.b = clampByte(c.b + dy + 2.018 * dcb, 0, 255);
  return out;
}

void Picture::configure(const FrameGeometry& g, const Borders& borders, const DecoderView& view) {
  if (configured_ && g == geometry_ && view == view_ && borders.left == borders_.left &&
      borders.right == borders_.right && borders.top == borders_.top && borders.bottom == borders_.bottom)
    return;
  configured_ = true;
  geometry_ = g, borders_ = borders, view_ = view;
  counterRowValid_ = false;
  for (int i = 0; i < 9; ++i)
    palette_[i] = view.signal ? applyControls(kSceneColours[i], view) : kSceneColours[0];
  const uint32_t w = g.pixelsPerLine, h = g.rows;
  Active a = activeArea(w, h, borders);
  // The frame is the window scaled to w x h. Borders are in pixels of the whole line and frame
  // at this size, so a column maps to floor((xOffset + (x + 1/2) * xActive / w) * w / 704).
  const int64_t xo = view.xActive ? view.xOffset : 0, xa = view.xActive ? view.xActive : kLineSamples;
  const int64_t fl = view.frameLines ? view.frameLines : 576;
  const int64_t yo = view.yActive ? view.yOffset : 0, ya = view.yActive ? view.yActive : fl;
  barColumn_.assign(w, 0);
  cellColumn_.assign(w, -1);
  const int64_t aw = a.x1 - a.x0;
  for (uint32_t x = 0; x < w; ++x) {
    int64_t ix = floorDiv(2 * xo * w + (2 * int64_t(x) + 1) * xa, 2 * int64_t(kLineSamples));
    if (ix < a.x0 || ix >= a.x1) continue;
    int64_t dx = ix - a.x0;
    barColumn_[x] = int8_t(barColourIndex(uint32_t(dx * 8 / aw), view.inputSelect));
    cellColumn_[x] = int8_t(dx * 32 / aw);
  }
  rowKind_.assign(h, 0);
  for (uint32_t y = 0; y < h && view.signal; ++y) {
    int64_t iy = floorDiv(2 * yo * h + (2 * int64_t(y) + 1) * ya, 2 * fl);
    if (iy < a.y0 || iy >= a.y1) continue;
    rowKind_[y] = iy >= a.bandY0 ? 2 : 1;
  }
  size_t stride = size_t(bytesPerPixel(g)) * w;
  rows_.assign(3 * stride, 0);
  renderRow(rows_.data(), 0, 0);
  renderRow(rows_.data() + stride, 1, 0);
}

PictureColour Picture::colourAt(uint32_t x, uint32_t y, uint32_t counter) const {
  if (x >= geometry_.pixelsPerLine || y >= geometry_.rows) return palette_[0];
  switch (rowKind_[y]) {
    case 1:
      return palette_[barColumn_[x]];
    case 2:
      if (cellColumn_[x] < 0) return palette_[0];
      return palette_[(counter >> (31 - cellColumn_[x])) & 1 ? kWhite : kGrey];
    default:
      return palette_[0];
  }
}

void Picture::renderRow(uint8_t* row, int kind, uint32_t counter) const {
  const uint32_t n = geometry_.pixelsPerLine;
  auto colour = [&](uint32_t x) -> const PictureColour& {
    if (kind == 1) return palette_[barColumn_[x]];
    if (kind == 2 && cellColumn_[x] >= 0)
      return palette_[(counter >> (31 - cellColumn_[x])) & 1 ? kWhite : kGrey];
    return palette_[0];
  };
  if (geometry_.monochrome) {
    for (uint32_t x = 0; x < n; ++x) row[x] = colour(x).y;
    return;
  }
  switch (geometry_.format) {
    case RawFormat::YCrCb422:
      // A pair shares the chroma of its left pixel.
      for (uint32_t x = 0; x < n; x += 2) {
        const PictureColour& left = colour(x);
        uint8_t* p = row + 2 * x;
        p[0] = left.y;
        p[1] = left.cr;
        if (x + 1 < n) {
          p[2] = colour(x + 1).y;
          p[3] = left.cb;
        }
      }
      break;
    case RawFormat::YCrCb444:
      for (uint32_t x = 0; x < n; ++x) {
        const PictureColour& c = colour(x);
        uint8_t* p = row + 4 * x;
        p[0] = c.y, p[1] = c.cb, p[2] = c.cr, p[3] = 0;
      }
      break;
    case RawFormat::Rgb32:
      for (uint32_t x = 0; x < n; ++x) {
        const PictureColour& c = colour(x);
        uint8_t* p = row + 4 * x;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
      }
      break;
  }
}

void Picture::render(uint8_t* out, uint32_t counter) const {
  const FrameGeometry& g = geometry_;
  if (!configured_ || g.rows == 0 || g.pixelsPerLine == 0) return;
  size_t stride = size_t(bytesPerPixel(g)) * g.pixelsPerLine;
  uint8_t* band = rows_.data() + 2 * stride;
  if (!counterRowValid_ || counter != cachedCounter_) {
    renderRow(band, 2, counter);
    cachedCounter_ = counter;
    counterRowValid_ = true;
  }
  uint32_t half = g.rows / 2;
  for (uint32_t raw = 0; raw < g.rows; ++raw) {
    uint32_t y = raw < half ? 2 * raw : 2 * (raw - half) + 1;
    if (y >= g.rows) y = g.rows - 1;
    std::memcpy(out + raw * stride, rows_.data() + rowKind_[y] * stride, stride);
  }
}

void renderFrame(uint8_t* out, const FrameGeometry& g, const Borders& borders, uint32_t counter,
                 bool signal) {
  thread_local Picture picture;
  DecoderView view;
  view.signal = signal;
  picture.configure(g, borders, view);
  picture.render(out, counter);
}

}  // namespace sim
