// SPDX-License-Identifier: LGPL-2.1-or-later
// Continuous grabbing into a short queue of decoded frames that the Python side takes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Pixels.h"

namespace kpy {

struct GrabStats {
  uint64_t captured = 0;   // good frames the SDK delivered
  uint64_t delivered = 0;  // frames handed to the caller
  uint64_t dropped = 0;    // good frames pushed out of the full queue before anyone took them
  uint64_t failed = 0;     // frames the SDK reported as failed
  uint64_t queued = 0;     // frames waiting now
};

// One run of continuous grabbing, in two stages. While the taker is busy, the SDK's callback
// only copies the raw frame into a buffer of this object's own, so the SDK's buffer goes back
// at once and nothing refers to it afterwards; the taker runs the SDK's decoder on its own
// thread, so a frame that is dropped unseen costs a copy and no decode. While the taker waits
// with nothing queued, the next frame is surely its: the callback decodes it in place, with no
// copy, as a C program's callback would. Buffers return to their pool when the arrays made on
// them are freed.
class Grab {
 public:
  Grab(hKORDAL board, Format format, Geometry geometry, size_t depth);
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  static void onFrame(uint32_t status, void* buffer, uint32_t size, void* self);

  // The oldest waiting frame, or nothing when none came within `timeout`. Throws once the
  // grab has ended and its queue is empty. One taker at a time; blocks.
  std::optional<Image> next(std::chrono::milliseconds timeout);
  // Ends the grab for waiters, after the SDK has stopped calling back and before the board
  // closes: waits for a decode in progress, and no decode starts afterwards.
  void end();
  // Called before the SDK is asked to stop: a frame the stop itself aborts is no failure.
  void stopping() { stopping_.store(true, std::memory_order_relaxed); }
  GrabStats stats() const;

 private:
  // A queued frame: raw, or already decoded by the callback.
  struct Pending {
    Buffer data;
    bool decoded = false;
  };

  void deliver(const void* raw, size_t size);
  bool decodeInCallback(const void* raw, size_t size);
  void recycleLocked(Pending frame);
  Buffer takeRawLocked(size_t size);

  const Converter converter_;
  const size_t depth_;
  const std::shared_ptr<BufferPool> decoded_, gray_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable decoded_one_;
  std::deque<Pending> queue_;    // frames, oldest first
  std::vector<Buffer> rawFree_;  // buffers of rawBytes_, the size of the frames now coming
  size_t rawBytes_ = 0;
  GrabStats stats_;
  bool ended_ = false;
  bool decoding_ = false;
  bool waiting_ = false;  // the taker is in next(), waiting for a frame
  std::atomic<bool> stopping_{false};
};

}  // namespace kpy
