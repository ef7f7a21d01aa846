// Continuous grabbing into a short queue of decoded frames that the Python side takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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

// One run of continuous grabbing, in two stages. The SDK's callback runs the decoder on the
// grab thread into a buffer of this object's own pool, so the SDK's buffer is given back as
// soon as possible and nothing refers to it afterwards; the taker finishes the format on its
// own thread. Buffers return to their pool when the arrays made on them are freed.
class Grab {
 public:
  Grab(hKORDAL board, Format format, Geometry geometry, size_t depth);
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  static void onFrame(uint32_t status, void* buffer, uint32_t size, void* self);

  // The oldest waiting frame, or nothing when none came within `timeout`. Throws once the
  // grab has ended and its queue is empty. One taker at a time; blocks.
  std::optional<Image> next(std::chrono::milliseconds timeout);
  // Ends the grab for waiters (after the SDK has stopped calling back).
  void end();
  GrabStats stats() const;

 private:
  void deliver(const void* raw);
  Buffer takeBuffer();

  const Converter converter_;
  const size_t depth_;
  const std::shared_ptr<BufferPool> decoded_, gray_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Buffer> queue_;  // decoded frames, oldest first
  GrabStats stats_;
  bool ended_ = false;
};

}  // namespace kpy
