// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the receiving end of a continuous grab. Frames are decoded on the grab thread;
// the window thread takes only the newest complete picture, and the grab thread never waits
// for the window thread.
#pragma once

#include <QImage>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Histogram.h"
#include "KORDAL.h"

namespace kview {

class FrameSink {
 public:
  FrameSink() = default;
  ~FrameSink();
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;

  // Called on the grab thread when a new picture is ready; at most one call waits to be
  // taken at a time (the next comes after takeNewest()).
  void setNotify(std::function<void()> notify) { notify_ = std::move(notify); }

  // Stops any grab of `board`, prepares it for grabbing with `config` (written back as the
  // board took it) and starts delivering here. Returns the SDK's code.
  uint32_t start(hKORDAL board, CameraConfig& config);
  // Stops delivering. Returns the SDK's code.
  uint32_t stop();
  bool running() const { return board_ != nullptr; }

  // The newest picture (RGB32), or a null image when none arrived since the last call; with
  // its luma histogram when that is being computed.
  QImage takeNewest(std::optional<Histogram>* histogram = nullptr);
  // Called on the grab thread with every picture decoded (empty: none). Setting it waits for a
  // call under way, so a tap removed here is not called again.
  void setTap(std::function<void(const QImage&)> tap) {
    std::lock_guard lock(tapMutex_);
    tap_ = std::move(tap);
  }
  // Whether each picture's histogram is computed, on the grab thread.
  void setHistogramEnabled(bool enabled) { histogramOn_.store(enabled, std::memory_order_relaxed); }
  // The newest picture ever delivered (null before the first).
  QImage newest() const;

  uint64_t framesGood() const { return good_.load(std::memory_order_relaxed); }
  uint64_t framesFailed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  static void onFrame(uint32_t status, void* buffer, uint32_t size, void* userData);
  void deliver(uint32_t status, const void* raw);

  hKORDAL board_ = nullptr;
  // Geometry of the frames; set only while no grab runs.
  int width_ = 0, height_ = 0;
  std::function<void()> notify_;

  std::array<QImage, 3> pool_;  // the grab thread's pictures to decode into
  size_t next_ = 0;
  std::vector<uint8_t> opaque_;  // one line of 0xFF: the alpha of every pixel
  std::atomic<bool> histogramOn_{false};
  std::mutex tapMutex_;
  std::function<void(const QImage&)> tap_;
  mutable std::mutex mutex_;
  QImage newest_;
  std::optional<Histogram> histogram_;
  bool fresh_ = false;
  std::atomic<bool> notifyPending_{false};
  std::atomic<uint64_t> good_{0}, failed_{0};
};

}  // namespace kview
