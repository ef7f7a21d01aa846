// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Histogram.h"

#include <algorithm>

namespace kview {

// Counts the sampled pixels into 256 luma bins, then walks the bins upwards once to read the black
// and white levels and the mean; a null image gives the zeroed Histogram.
Histogram lumaHistogram(const QImage& source, int step) {
  Histogram h;
  if (source.isNull()) return h;
  const QImage picture = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
  step = std::max(1, step);
  const int w = picture.width(), rows = picture.height();
  for (int y = 0; y < rows; y += step) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = 0; x < w; x += step) {
      const QRgb p = line[x];
      ++h.bins[(77 * qRed(p) + 150 * qGreen(p) + 29 * qBlue(p) + 128) >> 8];
      ++h.pixels;
    }
  }
  // With 1000 pixels cut is 5: black becomes the level that holds the sixth darkest pixel, white
  // the first level by which 995 pixels have been counted.
  const uint64_t cut = h.pixels / 200;
  uint64_t sum = 0, below = 0;
  h.black = h.white = -1;
  for (int v = 0; v < 256; ++v) {
    sum += uint64_t(v) * h.bins[size_t(v)];
    below += h.bins[size_t(v)];
    if (h.black < 0 && below > cut) h.black = v;
    if (h.white < 0 && below + cut >= h.pixels && below > 0) h.white = v;
  }
  if (h.black < 0) h.black = h.white = 0;
  h.mean = h.pixels != 0 ? double(sum) / double(h.pixels) : 0.0;
  return h;
}

}  // namespace kview
