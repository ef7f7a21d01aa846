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

// What the caller learns of a frame besides its pixels.
struct FrameInfo {
  uint64_t sequence = 0;       // the board's frames (good or failed) before it in this grab
  int64_t timestampNs = 0;     // CLOCK_MONOTONIC when the SDK handed it over
  uint64_t droppedBefore = 0;  // frames since the previous one delivered that were dropped or failed
};

struct Frame {
  Image image;
  FrameInfo info;
};

// CLOCK_MONOTONIC in nanoseconds, the clock of Python's time.monotonic_ns().
int64_t monotonicNs();

// One run of continuous grabbing, in two stages. While the taker is busy, the SDK's callback
// only copies the raw frame into a buffer of this object's own, so the SDK's buffer goes back
// at once and nothing refers to it afterwards; the taker runs the SDK's decoder on its own
// thread, so a frame that is dropped unseen costs a copy and no decode. While the taker waits
// with nothing queued, the next frame is surely its: the callback decodes it in place, with no
// copy, as a C program's callback would. Buffers return to their pool when the arrays made on
// them are freed.
class Grab {
 public:
  // Both boards hand a failed frame to the callback as an error report (status 9).
  Grab(hKORDAL board, Format format, Geometry geometry, size_t depth);
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  static void onFrame(uint32_t status, void* buffer, uint32_t size, void* self);

  // The oldest waiting frame, or nothing when none came within `timeout`. Throws once the
  // grab has ended and its queue is empty. One taker at a time; blocks.
  std::optional<Frame> next(std::chrono::milliseconds timeout);
  // The frames that failed since the grab began, and the code of the last one (0: none).
  std::pair<uint64_t, uint32_t> failures() const;
  // Ends the grab for waiters, after the SDK has stopped calling back and before the board
  // closes: waits for a decode in progress, and no decode starts afterwards.
  void end();
  // Called before the SDK is asked to stop: a frame the stop itself aborts is no failure.
  void stopping() { stopping_.store(true, std::memory_order_relaxed); }
  GrabStats stats() const;

  // What the taker knows of the card across its waits: whether it left the bus, and since
  // when it answers again. Only the taker uses it.
  struct CardState {
    bool removed = false;
    std::optional<std::chrono::steady_clock::time_point> answering;
  };
  CardState card;

 private:
  // A queued frame: raw, or already decoded by the callback.
  struct Pending {
    Buffer data;
    bool decoded = false;
    uint64_t sequence = 0;
    int64_t timestampNs = 0;
  };

  void deliver(const void* raw, size_t size, int64_t timestampNs);
  bool decodeInCallback(const void* raw, size_t size, int64_t timestampNs);
  void failedLocked(uint32_t code);
  void recycleLocked(Pending frame);
  Buffer takeRawLocked(size_t size);

  const Converter converter_;
  const size_t depth_;
  const std::shared_ptr<BufferPool> decoded_, packed_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable decoded_one_;
  std::deque<Pending> queue_;    // frames, oldest first
  std::vector<Buffer> rawFree_;  // buffers of rawBytes_, the size of the frames now coming
  size_t rawBytes_ = 0;
  GrabStats stats_;
  uint64_t sequence_ = 0;                  // the next frame's
  std::optional<uint64_t> lastDelivered_;  // the sequence of the frame delivered last
  uint32_t lastFailure_ = 0;
  bool ended_ = false;
  bool decoding_ = false;
  bool waiting_ = false;  // the taker is in next(), waiting for a frame
  std::atomic<bool> stopping_{false};
};

}  // namespace kpy
