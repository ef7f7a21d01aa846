// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the receiving end of a continuous grab. Frames are decoded on the grab thread;
// the window thread takes only the newest complete picture, and the grab thread never waits
// for the window thread.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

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

  // The newest picture, or a null image when none arrived since the last call.
  QImage takeNewest();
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

  QImage spare_;  // the grab thread's next picture to decode into
  mutable std::mutex mutex_;
  QImage newest_;
  bool fresh_ = false;
  std::atomic<bool> notifyPending_{false};
  std::atomic<uint64_t> good_{0}, failed_{0};
};

}  // namespace kview
