// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber::AutoCrop: proposes an acquisition window from the dark borders of one probe
// frame, in samples of the decoder's 704-sample active line.
#include <cmath>
#include <vector>

#include "internal/ArgCheck.h"
#include "internal/Grabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Common grabber class");

namespace {

constexpr int32_t kFormatRGB32 = 2;
constexpr DWORD kSettleMs = 500;

// Both geometries back to the defaults, with neutral picture controls.
void makeProbe(CameraConfig& c) {
  c.brightness = 128;
  c.contrast = 68;
  c.saturation = 64;
  c.hue = 0;
  c.snapDataNTSC = SnapData{36, 0, 704, 640, 0, 480, 480, 1, 0};
  c.snapDataPAL = SnapData{36, 0, 704, 768, 0, 576, 576, 1, 0};
}

const SnapData& activeSnapData(const CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

// Page-granular memory released on every way out.
struct PageBuffer {
  explicit PageBuffer(size_t size)
      : data(static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~PageBuffer() {
    if (data != nullptr) VirtualFree(data, 0, MEM_RELEASE);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data;
};

struct Rect {
  int32_t left, top, right, bottom;
};

// The outermost lit rows and columns within the search bands; red is byte 0 of a pixel.
Rect findBorders(const uint8_t* picture, int32_t stride, int32_t w, int32_t h, uint32_t threshold) {
  std::vector<uint8_t> rowLit(static_cast<size_t>(h)), colLit(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = picture + size_t(y) * size_t(stride);
    for (int32_t x = 0; x < w; ++x, p += 4) {
      const double luminance = std::trunc(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
      if (luminance > double(threshold)) rowLit[size_t(y)] = colLit[size_t(x)] = 1;
    }
  }
  Rect r{0, 0, w - 1, h - 1};
  for (int32_t y = 0; y <= h / 2 - 2; ++y)
    if (rowLit[size_t(y)]) {
      r.top = y;
      break;
    }
  for (int32_t x = 0; x <= w / 2 - 1; ++x)
    if (colLit[size_t(x)]) {
      r.left = x;
      break;
    }
  for (int32_t y = h - 1; y >= h / 2 + 2; --y)
    if (rowLit[size_t(y)]) {
      r.bottom = y;
      break;
    }
  for (int32_t x = w - 1; x >= w / 2 + 1; --x)
    if (colLit[size_t(x)]) {
      r.right = x;
      break;
    }
  return r;
}

// Widens the rectangle toward 4:3 one row or column at a time, alternating sides, never
// beyond the picture's last row and column. Returns false when both sides ran out of room.
bool widenTo4x3(Rect& r, int32_t w, int32_t h) {
  const int64_t w3 = 3 * int64_t(r.right - r.left), h4 = 4 * int64_t(r.bottom - r.top);
  if (h4 <= 0 || w3 % h4 == 0) return true;
  const bool tooWide = w3 / h4 == 1;
  if (!tooWide && w3 / h4 != 0) return true;
  auto reached = [&] {
    const int64_t width3 = 3 * int64_t(r.right - r.left), height4 = 4 * int64_t(r.bottom - r.top);
    return width3 % height4 == 0 || (tooWide ? width3 < height4 : width3 / height4 >= 1);
  };
  for (;;) {
    bool moved = false;
    int32_t* first = tooWide ? &r.bottom : &r.left;
    int32_t* second = tooWide ? &r.top : &r.right;
    if (tooWide ? *first < h - 1 : *first > 0) {
      tooWide ? ++*first : --*first;
      moved = true;
      if (reached()) return true;
    }
    if (tooWide ? *second > 0 : *second < w - 1) {
      tooWide ? --*second : ++*second;
      moved = true;
      if (reached()) return true;
    }
    if (!moved) return false;
  }
}

// Picture columns to decoder samples: 704/640 for 60 Hz, 704/768 for 50 Hz.
void storeWindow(SnapData& s, const Rect& r, bool ntsc) {
  if (ntsc) {
    const auto evenUp = [](int32_t v) { return (v + 1) & ~1; };
    const int32_t o = evenUp(int32_t(std::trunc(1.1 * r.left))), t = evenUp(r.top);
    s.xOffset = uint32_t(o);
    s.xActive = uint32_t(int32_t(std::trunc(1.1 * r.right)) - o);
    s.yOffset = t;
    s.yActive = uint32_t(r.bottom - t);
  } else {
    constexpr double kPalScale = 0.9166666666666666;
    const int32_t o = int32_t(std::trunc(r.left * kPalScale)) & ~1, t = r.top & ~1;
    s.xOffset = uint32_t(o);
    s.xActive = uint32_t(int32_t(std::trunc(r.right * kPalScale)) - o + 1);
    s.yOffset = t;
    s.yActive = uint32_t(r.bottom - t + 1);
  }
}

}  // namespace

// Measures the live picture's dark borders with a neutral probe configuration and stores the
// proposed window (offsets and active sizes) in the caller's geometry of the probe's
// standard; `aspect` asks for 4:3 widening, `threshold` is the luminance a lit pixel
// exceeds. The board is then put back as it was (snapping, or grabbing with the same
// callback). Returns 0, 5 for a missing record, the failing board operation's code, or 11
// when 4:3 cannot be reached; on a failure the board is not restored.
uint32_t CGrabber::AutoCrop(CameraConfig* pCameraConfig, int32_t aspect, uint32_t threshold) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pCameraConfig, u"pCameraConfig");
  const bool wasGrabbing = grabThread != nullptr;
  if (wasGrabbing) StopGrab();
  CameraConfig probe = *pCameraConfig;
  CameraConfig saved = cameraConfig;
  makeProbe(probe);
  if (const uint32_t r = PrepareSnap(&probe); r != 0) return r;
  Sleep(kSettleMs);

  uint32_t rawSize = 0;
  if (const uint32_t r = ContinuousSnap(nullptr, 0, 0, 0, 0, &rawSize); rawSize == 0) return r;
  PageBuffer raw(rawSize);
  if (raw.data == nullptr) return KORDAL_ERR_NO_MEMORY;
  if (const uint32_t r = ContinuousSnap(raw.data, rawSize, 0, 0, 0, nullptr); r != 0) return r;

  const SnapData& g = activeSnapData(cameraConfig);
  const int32_t w = int32_t(g.xPixels), h = int32_t(g.yPixels);
  int32_t stride = 0;
  Decode(raw.data, nullptr, &stride, kFormatRGB32);
  PageBuffer picture(size_t(h) * size_t(stride));
  if (picture.data == nullptr) return KORDAL_ERR_NO_MEMORY;
  if (const uint32_t r = Decode(raw.data, picture.data, &stride, kFormatRGB32); r != 0) return r;
  Rect rect = findBorders(picture.data, stride, w, h, threshold);
  if (aspect != 0 && !widenTo4x3(rect, w, h)) return KORDAL_ERR_CROP_FAILED;

  const bool ntsc = probe.videoFrequency == 1;
  storeWindow(ntsc ? pCameraConfig->snapDataNTSC : pCameraConfig->snapDataPAL, rect, ntsc);
  if (wasGrabbing) {
    PrepareGrab(&saved);
    StartGrab(grabParam, grabCallback, grabContext);
  } else {
    PrepareSnap(&saved);
  }
  return 0;
}
