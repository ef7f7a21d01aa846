// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the luma histogram of a picture and the levels read from it.
#pragma once

#include <QImage>
#include <array>
#include <cstdint>

namespace kview {

struct Histogram {
  std::array<uint32_t, 256> bins{};  // pixels of each luma value
  uint64_t pixels = 0;
  // The darkest and brightest levels once the outer 0.5 % of the pixels on each side are left
  // out (a few noisy pixels do not move them), and the mean.
  int black = 0, white = 0;
  double mean = 0;
};

// Luma of BT.601, (77 R + 150 G + 29 B + 128) / 256, of an RGB32 picture (other formats are
// converted first): every pixel, or with `step` 2 every second pixel of every second row.
Histogram lumaHistogram(const QImage& picture, int step = 1);

}  // namespace kview
