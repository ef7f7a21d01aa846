// Test picture rendering: a few distinct rows are built once and copied into both fields.
#include "picture.h"

#include <cstring>
#include <vector>

namespace sim {
namespace {

constexpr PictureColour kBlack{16, 128, 128, 0, 0, 0};
constexpr PictureColour kBars[8] = {
    {235, 128, 128, 255, 255, 255},  // white
    {210, 146, 16, 255, 255, 0},     // yellow
    {170, 16, 166, 0, 255, 255},     // cyan
    {145, 34, 54, 0, 255, 0},        // green
    {106, 222, 202, 255, 0, 255},    // magenta
    {81, 240, 90, 255, 0, 0},        // red
    {41, 110, 240, 0, 0, 255},       // blue
    {126, 128, 128, 128, 128, 128},  // grey
};
constexpr PictureColour kCounterOne = kBars[0];
constexpr PictureColour kCounterZero = kBars[7];

// The bounds are half-open: x0 and y0 are inside the active area, x1 and y1 are just outside.
struct Active {
  uint32_t x0, x1, y0, y1, bandY0;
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

PictureColour colourAt(uint32_t x, uint32_t y, const Active& a, uint32_t counter, bool signal) {
  // This test also protects the divisions below: in an empty area no x passes it, so w is at least
  // 1.
  if (!signal || x < a.x0 || x >= a.x1 || y < a.y0 || y >= a.y1) return kBlack;
  uint32_t w = a.x1 - a.x0;
  uint32_t dx = x - a.x0;
  if (y >= a.bandY0) {
    // dx is less than w, so the cell stays within 0 to 31 and the shift is valid. With w = 656, dx
    // = 100 gives cell 4, which shows bit 27.
    uint32_t cell = uint32_t(uint64_t(dx) * 32 / w);
    return (counter >> (31 - cell)) & 1 ? kCounterOne : kCounterZero;
  }
  return kBars[uint64_t(dx) * 8 / w];
}

// One raw row of picture row y.
void renderRow(uint8_t* row, const FrameGeometry& g, const Active& a, uint32_t y, uint32_t counter,
               bool signal) {
  uint32_t n = g.pixelsPerLine;
  // Monochrome overrides the format: one Y byte per pixel whatever g.format says.
  if (g.monochrome) {
    for (uint32_t x = 0; x < n; ++x) row[x] = colourAt(x, y, a, counter, signal).y;
    return;
  }
  switch (g.format) {
    case RawFormat::YCrCb422:
      // A pair shares the chroma of its left pixel.
      for (uint32_t x = 0; x + 1 < n + 1; x += 2) {
        PictureColour left = colourAt(x, y, a, counter, signal);
        uint8_t* p = row + 2 * x;
        p[0] = left.y;
        p[1] = left.cr;
        // With an odd width the last pixel has no partner and writes two bytes, so the row still
        // ends at 2 * n. For n = 5 it fills bytes 8 and 9.
        if (x + 1 < n) {
          p[2] = colourAt(x + 1, y, a, counter, signal).y;
          p[3] = left.cb;
        }
      }
      break;
    case RawFormat::YCrCb444:
      for (uint32_t x = 0; x < n; ++x) {
        PictureColour c = colourAt(x, y, a, counter, signal);
        uint8_t* p = row + 4 * x;
        p[0] = c.y, p[1] = c.cb, p[2] = c.cr, p[3] = 0;
      }
      break;
    case RawFormat::Rgb32:
      for (uint32_t x = 0; x < n; ++x) {
        PictureColour c = colourAt(x, y, a, counter, signal);
        uint8_t* p = row + 4 * x;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
      }
      break;
  }
}

// Rows of one kind (border, bars, counter band) are identical, so each kind is rendered once.
int rowKind(uint32_t y, const Active& a) {
  // The numbers index the row cache in renderFrame: 0 border, 1 bars, 2 counter band.
  if (y < a.y0 || y >= a.y1) return 0;
  return y >= a.bandY0 ? 2 : 1;
}

}  // namespace

uint32_t bytesPerPixel(const FrameGeometry& g) {
  if (g.monochrome) return 1;
  return g.format == RawFormat::YCrCb422 ? 2 : 4;
}

size_t frameBytes(const FrameGeometry& g) {
  return size_t(bytesPerPixel(g)) * g.pixelsPerLine * g.rows;
}

PictureColour pictureColour(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const Borders& borders,
                            uint32_t counter, bool signal) {
  return colourAt(x, y, activeArea(width, height, borders), counter, signal);
}

void renderFrame(uint8_t* out, const FrameGeometry& g, const Borders& borders, uint32_t counter,
                 bool signal) {
  if (g.rows == 0 || g.pixelsPerLine == 0) return;
  size_t stride = size_t(bytesPerPixel(g)) * g.pixelsPerLine;
  Active a = activeArea(g.pixelsPerLine, g.rows, borders);
  // One cache per thread, so boards rendering at the same time do not share it. The memory is kept
  // between frames but not its content: `made` starts out false on each call.
  thread_local std::vector<uint8_t> cache;
  cache.resize(3 * stride);
  bool made[3] = {false, false, false};
  uint32_t half = g.rows / 2;
  for (uint32_t raw = 0; raw < g.rows; ++raw) {
    // With 576 rows, raw rows 0 and 1 take picture rows 0 and 2, and raw row 288 takes picture row
    // 1.
    uint32_t y = raw < half ? 2 * raw : 2 * (raw - half) + 1;
    // Needed for an odd row count: with 5 rows, raw row 4 would map to picture row 5 and is held
    // at 4.
    if (y >= g.rows) y = g.rows - 1;
    int kind = rowKind(y, a);
    uint8_t* src = cache.data() + kind * stride;
    if (!made[kind]) {
      renderRow(src, g, a, y, counter, signal);
      made[kind] = true;
    }
    std::memcpy(out + raw * stride, src, stride);
  }
}

}  // namespace sim
