// Continuous grabbing into a short queue of decoded frames that the Python side takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Pixels.h"

namespace kpy {

struct GrabStats {
  uint64_t captured = 0;   // good frames the SDK delivered
  uint64_t delivered = 0;  // frames handed to the caller
  uint64_t dropped = 0;    // good frames pushed out of the full queue before anyone took them
  uint64_t failed = 0;     // frames the SDK reported as failed
  uint64_t queued = 0;     // frames waiting now
};

// One run of continuous grabbing. The SDK's callback decodes each frame on the grab thread
// into memory of its own, so no frame refers to an SDK buffer after the callback returns.
class Grab {
 public:
  Grab(hKORDAL board, Format format, Geometry geometry, size_t depth);
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  static void onFrame(uint32_t status, void* buffer, uint32_t size, void* self);

  // The oldest waiting frame, or nothing when none came within `timeout`. Throws once the
  // grab has ended and its queue is empty. Any thread; blocks.
  std::optional<Image> next(std::chrono::milliseconds timeout);
  // Ends the grab for waiters (after the SDK has stopped calling back).
  void end();
  GrabStats stats() const;
  const Geometry& geometry() const { return geometry_; }

 private:
  void deliver(const void* raw);

  Converter converter_;  // only the grab thread uses it
  Geometry geometry_;
  size_t depth_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Image> queue_;
  GrabStats stats_;
  bool ended_ = false;
};

}  // namespace kpy
