// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FrameSink.h"

namespace kview {

FrameSink::~FrameSink() {
  stop();
}

uint32_t FrameSink::start(hKORDAL board, CameraConfig& config) {
  stop();
  if (uint32_t code = KORDAL_PrepareGrab(board, &config); code != 0) return code;
  const SnapData& w = config.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
  width_ = int(w.xPixels);
  height_ = int(w.yPixels);
  spare_ = QImage();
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
  // The window may still hold the picture this one replaced; decode into a picture of our own.
  if (spare_.isNull() || !spare_.isDetached() || spare_.width() != width_ || spare_.height() != height_)
    spare_ = QImage(width_, height_, QImage::Format_RGBX8888);
  if (spare_.isNull()) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // RGB32 decodes as the bytes red, green, blue, unused: QImage's RGBX8888.
  int32_t stride = int32_t(spare_.bytesPerLine());
  if (KORDAL_Decode(board_, raw, spare_.bits(), &stride, KORDAL_FORMAT_RGB32) != 0) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    newest_.swap(spare_);
    fresh_ = true;
  }
  good_.fetch_add(1, std::memory_order_relaxed);
  if (notify_ && !notifyPending_.exchange(true)) notify_();
}

QImage FrameSink::takeNewest() {
  notifyPending_.store(false);
  std::lock_guard lock(mutex_);
  if (!fresh_) return QImage();
  fresh_ = false;
  return newest_;
}

QImage FrameSink::newest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

}  // namespace kview
