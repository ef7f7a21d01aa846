// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame delivery from an opened board into GStreamer buffers: locked snap buffers wrapped
// without a copy, or frames of the continuous grab decoded on the grab thread.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "board.h"

namespace kordalgst {

enum class OutputFormat { kRaw, kRgb, kGray };

// Counters shared by both capture ways; read by the element's statistics properties.
struct CaptureStats {
  std::atomic<uint64_t> captured{0};   // frames the board gave us
  std::atomic<uint64_t> delivered{0};  // frames handed downstream
  std::atomic<uint64_t> failed{0};     // frames the board reported as failed
  std::atomic<uint64_t> dropped{0};    // good frames lost because downstream was too slow
  std::atomic<uint64_t> copied{0};     // raw frames copied because downstream kept the others

  void reset() {
    for (auto* c : {&captured, &delivered, &failed, &dropped, &copied}) c->store(0);
  }
};

// What next() gives back besides a buffer. A frame's GST_BUFFER_OFFSET is its place in the
// board's frame sequence since the capture started, so frames lost on the way leave a gap.
enum class NextResult { kFrame, kFlushing, kLost, kFailed };

// One running acquisition on one board, in one format and geometry (already prepared).
class Capture {
 public:
  virtual ~Capture() = default;
  // Starts delivering; returns 0 or the SDK's code.
  virtual uint32_t start() = 0;
  virtual void stop() = 0;
  // Waits up to `timeoutMs` for the next frame. kLost: no frame in time; kFailed: the board
  // reported a failed frame (counted) and a warning is due.
  virtual NextResult next(GstBuffer** out, uint32_t timeoutMs) = 0;
  // Wakes a waiting next() with kFlushing until resume().
  virtual void flush() = 0;
  virtual void resume() = 0;
  // Pool buffers still held downstream; a prepare that changes the frame size frees them.
  virtual int framesOut() const { return 0; }
};

struct CaptureParams {
  std::shared_ptr<Board> board;
  OutputFormat format = OutputFormat::kRgb;
  uint32_t width = 0, height = 0;  // the picture, as negotiated
  uint32_t frameSize = 0;          // raw bytes of one frame
  gsize outputSize = 0;            // bytes of one output buffer (raw: the whole frame)
  gint outputStride = 0;
  GstClockTime frameDuration = 0;
  // Decoded frames: the pool the allocation query chose (may be null: one of our own) and the
  // layout its buffers have.
  GstBufferPool* pool = nullptr;
  GstVideoInfo info{};
  // Snapped raw frames: how many pool buffers may be out at once, so a snap still finds one.
  int maxWrappedOut = 1;
  GstElement* element = nullptr;  // for the clock and base time of timestamps
  CaptureStats* stats = nullptr;
};

std::unique_ptr<Capture> makeSnapCapture(const CaptureParams& params);
std::unique_ptr<Capture> makeGrabCapture(const CaptureParams& params);

// Whether the board still answers driver requests (false once it left the bus).
bool boardAnswers(hKORDAL h);

// Running time of the element's clock now, or GST_CLOCK_TIME_NONE without a clock.
GstClockTime captureTime(GstElement* element);

}  // namespace kordalgst
