// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FrameSink.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace kview {

namespace {
// A quarter of the pixels makes the same histogram for the eye, at a quarter of the cost.
constexpr int kHistogramStep = 2;
}  // namespace

FrameSink::~FrameSink() {
  stop();
}

uint32_t FrameSink::start(hKORDAL board, CameraConfig& config) {
  stop();
  if (uint32_t code = KORDAL_PrepareGrab(board, &config); code != 0) return code;
  const SnapData& w = config.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
  width_ = int(w.xPixels);
  height_ = int(w.yPixels);
  pool_ = {};
  opaque_.assign(size_t(width_), 0xFF);
  board_ = board;
  if (uint32_t code = KORDAL_StartGrab(board, &FrameSink::onFrame, this); code != 0) {
    board_ = nullptr;
    return code;
  }
  return 0;
}

uint32_t FrameSink::stop() {
  if (board_ == nullptr) return 0;
  const uint32_t code = KORDAL_StopGrab(board_);
  board_ = nullptr;
  return code;
}

void FrameSink::onFrame(uint32_t status, void* buffer, uint32_t, void* userData) {
  static_cast<FrameSink*>(userData)->deliver(status, buffer);
}

void FrameSink::deliver(uint32_t status, const void* raw) {
  if (status != 0 || raw == nullptr) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Decoded into a picture nobody else holds: the window keeps the one it shows and the newest
  // waits for it, so of three pictures one is free (no allocation, no fresh pages per frame).
  QImage* free = nullptr;
  for (QImage& p : pool_)
    if (p.isNull() || p.isDetached()) {
      free = &p;
      break;
    }
  if (free == nullptr) {
    // Someone keeps more pictures (a snapshot being written): let them have it.
    free = &pool_[next_++ % pool_.size()];
    *free = QImage();
  }
  if (free->isNull() || free->width() != width_ || free->height() != height_)
    *free = QImage(width_, height_, QImage::Format_RGB32);
  QImage& spare_ = *free;
  if (spare_.isNull()) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The SDK's RGB32 holds the bytes red, green, blue, unused; the window draws fastest from
  // QImage's own RGB32 (blue, green, red, 0xFF), so the bytes are put in its order here, on the
  // grab thread.
  int32_t stride = int32_t(spare_.bytesPerLine());
  uint8_t* bits = spare_.bits();
  if (KORDAL_Decode(board_, raw, bits, &stride, KORDAL_FORMAT_RGB32) != 0) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Row by row, so the second pass finds the row in the first level of cache.
  const ptrdiff_t line = spare_.bytesPerLine();
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = bits + y * line;
    libyuv::ABGRToARGB(row, 0, row, 0, width_, 1);
    libyuv::ARGBCopyYToAlpha(opaque_.data(), 0, row, 0, width_, 1);
  }
  {
    std::lock_guard lock(tapMutex_);
    if (tap_) tap_(spare_);
  }
  std::optional<Histogram> histogram;
  if (histogramOn_.load(std::memory_order_relaxed)) histogram = lumaHistogram(spare_, kHistogramStep);
  {
    std::lock_guard lock(mutex_);
    newest_ = spare_;
    histogram_ = histogram;
    fresh_ = true;
  }
  good_.fetch_add(1, std::memory_order_relaxed);
  if (notify_ && !notifyPending_.exchange(true)) notify_();
}

QImage FrameSink::takeNewest(std::optional<Histogram>* histogram) {
  notifyPending_.store(false);
  std::lock_guard lock(mutex_);
  if (!fresh_) return QImage();
  fresh_ = false;
  if (histogram != nullptr) *histogram = histogram_;
  return newest_;
}

QImage FrameSink::newest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

}  // namespace kview
