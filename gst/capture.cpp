// SPDX-License-Identifier: LGPL-2.1-or-later
#include "capture.h"

#include <algorithm>
#include <cstring>

namespace kordalgst {

bool boardAnswers(hKORDAL h) {
  // A driver request that touches nothing the decoder reads on the grab thread (the video
  // status would store the standard into the configuration the decoder is using).
  uint32_t timeout = 0;
  return KORDAL_GetDMATimeout(h, &timeout) == 0;
}

GstClockTime captureTime(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

namespace {

// Longest time between two presence probes while good frames arrive. A removed board shows as
// failed frames or none; the probe catches a driver that went on handing over good frames of
// stale pixels. Not every frame: the probe is a driver request, and on the streaming thread it
// can wait behind the grab thread's.
constexpr gint64 kPresenceProbeUs = 100 * 1000;

// Probes from one thread at a time.
class PresenceProbe {
 public:
  // False when a probe was due and the board did not answer.
  bool answers(hKORDAL h) {
    const gint64 now = g_get_monotonic_time();
    if (now - last_ < kPresenceProbeUs) return true;
    last_ = now;
    return boardAnswers(h);
  }

 private:
  gint64 last_ = 0;
};

// Snap needs a free or filled pool buffer: downstream may keep all but one of the board's pool
// (CaptureParams::maxWrappedOut) before the next frame is copied instead of wrapped.

// Place of a snapped frame in the board's sequence: the frames it delivered since the first
// snap, counted by time (a snap takes the next frame; the ones between snaps still went by).
class SnapSequence {
 public:
  uint64_t at(GstClockTime pts, GstClockTime frame) {
    if (!started_) {
      started_ = true;
      first_ = pts;
      return last_ = 0;
    }
    uint64_t n = last_ + 1;
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(first_) && frame != 0 && pts > first_)
      n = std::max(n, (pts - first_ + frame / 2) / frame);
    return last_ = n;
  }

 private:
  bool started_ = false;
  GstClockTime first_ = 0;
  uint64_t last_ = 0;
};

struct LockedPool {
  std::mutex m;
  int out = 0;
};

// A pool buffer owned by a wrapped GstMemory; freeing the memory gives it back to the board.
struct LockedFrame {
  std::shared_ptr<Board> board;
  std::shared_ptr<LockedPool> pool;
  void* pixels;
};

void releaseLocked(gpointer data) {
  auto* frame = static_cast<LockedFrame*>(data);
  KORDAL_UnlockBuffer(frame->board->handle(), frame->pixels);
  {
    std::lock_guard<std::mutex> lock(frame->pool->m);
    --frame->pool->out;
  }
  delete frame;
}

GstBuffer* copyFrame(const void* pixels, gsize size) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_fill(buffer, 0, pixels, size);
  return buffer;
}

// Raw frames by Snap and LockBuffer on the streaming thread; the locked pool buffer travels
// downstream as it is.
class SnapCapture final : public Capture {
 public:
  explicit SnapCapture(const CaptureParams& p) : p_(p), pool_(std::make_shared<LockedPool>()) {}

  uint32_t start() override { return 0; }
  void stop() override {}
  void flush() override { flushing_ = true; }
  void resume() override { flushing_ = false; }
  int framesOut() const override {
    std::lock_guard<std::mutex> lock(pool_->m);
    return pool_->out;
  }

  NextResult next(GstBuffer** out, uint32_t) override {
    hKORDAL h = p_.board->handle();
    if (flushing_) return NextResult::kFlushing;
    const uint32_t code = KORDAL_Snap(h);
    if (code != 0) return snapFailed(code);
    const GstClockTime pts = captureTime(p_.element);
    void* pixels = nullptr;
    int32_t size = 0;
    if (KORDAL_LockBuffer(h, &pixels, &size) != 0) return NextResult::kLost;
    if (!probe_.answers(h)) {
      KORDAL_UnlockBuffer(h, pixels);
      return NextResult::kLost;
    }
    ++p_.stats->captured;
    if (uint32_t(size) < p_.frameSize) {
      KORDAL_UnlockBuffer(h, pixels);
      return NextResult::kLost;
    }
    bool wrap;
    {
      std::lock_guard<std::mutex> lock(pool_->m);
      wrap = pool_->out < p_.maxWrappedOut;
      if (wrap) ++pool_->out;
    }
    GstBuffer* buffer;
    if (wrap) {
      buffer = gst_buffer_new();
      auto* frame = new LockedFrame{p_.board, pool_, pixels};
      gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, pixels, p_.frameSize,
                                                              0, p_.frameSize, frame, releaseLocked));
    } else {
      buffer = copyFrame(pixels, p_.frameSize);
      KORDAL_UnlockBuffer(h, pixels);
      ++p_.stats->copied;
    }
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_OFFSET(buffer) = sequence_.at(pts, p_.frameDuration);
    *out = buffer;
    return NextResult::kFrame;
  }

 private:
  NextResult snapFailed(uint32_t code) {
    if (flushing_) return NextResult::kFlushing;
    if (code == KORDAL_ERR_BUFFERS_BUSY) {
      g_usleep(2000);
      return NextResult::kFailed;
    }
    if (!boardAnswers(p_.board->handle())) return NextResult::kLost;
    ++p_.stats->failed;
    return NextResult::kFailed;
  }

  CaptureParams p_;
  std::shared_ptr<LockedPool> pool_;
  std::atomic<bool> flushing_{false};
  PresenceProbe probe_;
  SnapSequence sequence_;
};

// Limited-range luma (black 16, white 235) stretched to the full range grey converters expect.
struct FullRangeLuma {
  uint8_t table[256];
  FullRangeLuma() {
    for (int y = 0; y < 256; ++y) table[y] = uint8_t(std::clamp((y - 16) * 255 * 2 / 219 + 1, 0, 511) / 2);
  }
};
const FullRangeLuma kFullRange;

// The decoder leaves the fourth byte of each pixel 0; converters take it for alpha. Whole
// words, so the compiler can do many pixels at once.
void opaque(uint8_t* row, uint32_t pixels) {
  for (uint32_t x = 0; x < pixels; ++x) {
    uint32_t px;
    std::memcpy(&px, row + size_t(x) * 4, 4);
    px |= GUINT32_TO_LE(0xFF000000u);  // byte 3 in memory
    std::memcpy(row + size_t(x) * 4, &px, 4);
  }
}

void fullRange(uint8_t* row, uint32_t pixels) {
  for (uint32_t x = 0; x < pixels; ++x) row[x] = kFullRange.table[row[x]];
}

// Frames of the continuous grab, decoded (or, raw, copied) into pooled buffers on the grab
// thread: its pixels are valid only while the callback runs.
class GrabCapture final : public Capture {
 public:
  explicit GrabCapture(const CaptureParams& p) : p_(p) {
    if (p.pool != nullptr && p.format != OutputFormat::kRaw) {
      // Downstream's pool, configured and activated by the allocation step.
      pool_ = GST_BUFFER_POOL(gst_object_ref(p.pool));
      ownPool_ = false;
      return;
    }
    pool_ = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool_);
    gst_buffer_pool_config_set_params(config, nullptr, guint(p.outputSize), kQueueDepth + 2, 0);
    gst_buffer_pool_set_config(pool_, config);
  }
  ~GrabCapture() override {
    stop();
    gst_object_unref(pool_);
  }

  uint32_t start() override {
    if (ownPool_ && !gst_buffer_pool_set_active(pool_, TRUE)) return KORDAL_ERR_NO_MEMORY;
    running_ = true;
    const uint32_t code = KORDAL_StartGrab(p_.board->handle(), &GrabCapture::onFrame, this);
    if (code != 0) running_ = false;
    return code;
  }

  void stop() override {
    if (running_) KORDAL_StopGrab(p_.board->handle());
    running_ = false;
    std::lock_guard<std::mutex> lock(m_);
    for (GstBuffer* b : queue_) gst_buffer_unref(b);
    queue_.clear();
    if (ownPool_) gst_buffer_pool_set_active(pool_, FALSE);
  }

  void flush() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      flushing_ = true;
    }
    cv_.notify_all();
  }
  void resume() override {
    std::lock_guard<std::mutex> lock(m_);
    flushing_ = false;
  }

  NextResult next(GstBuffer** out, uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(m_);
    waiting_ = true;
    const bool woken = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return flushing_ || lost_ || !queue_.empty() || failedPending_ > 0;
    });
    waiting_ = false;
    if (flushing_) return NextResult::kFlushing;
    if (lost_) return NextResult::kLost;
    if (!queue_.empty()) {
      *out = queue_.front();
      queue_.pop_front();
      return NextResult::kFrame;
    }
    if (failedPending_ > 0) {
      failedPending_ = 0;
      return NextResult::kFailed;
    }
    return woken ? NextResult::kFailed : NextResult::kLost;
  }

 private:
  static constexpr guint kQueueDepth = 2;

  static void onFrame(uint32_t status, void* pixels, uint32_t size, void* userData) {
    static_cast<GrabCapture*>(userData)->frame(status, pixels, size);
  }

  void frame(uint32_t status, void* pixels, uint32_t size) {
    // Every callback is one frame of the board, good or not.
    const uint64_t sequence = sequence_++;
    if (status != 0 || pixels == nullptr || size < p_.frameSize) {
      ++p_.stats->failed;
      bool wake;
      {
        std::lock_guard<std::mutex> lock(m_);
        ++failedPending_;
        wake = waiting_;
      }
      if (wake) cv_.notify_one();
      return;
    }
    // Probed here rather than on the streaming thread: the grab thread's own requests are
    // done, so the probe waits for none.
    if (lost_ || !probe_.answers(p_.board->handle())) {
      bool wake;
      {
        std::lock_guard<std::mutex> lock(m_);
        lost_ = true;
        wake = waiting_;
      }
      if (wake) cv_.notify_one();
      return;
    }
    ++p_.stats->captured;
    const GstClockTime pts = captureTime(p_.element);
    GstBuffer* buffer = nullptr;
    GstBufferPoolAcquireParams params{};
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    if (gst_buffer_pool_acquire_buffer(pool_, &buffer, &params) != GST_FLOW_OK) {
      ++p_.stats->dropped;
      return;
    }
    if (!fill(buffer, pixels)) {
      gst_buffer_unref(buffer);
      ++p_.stats->failed;
      return;
    }
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_OFFSET(buffer) = sequence;
    GstBuffer* oldest = nullptr;
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(buffer);
      if (queue_.size() > kQueueDepth) {
        oldest = queue_.front();
        queue_.pop_front();
      }
      wake = waiting_;
    }
    // Woken after the unlock, so the taker does not wake only to wait for the mutex; and only
    // when it waits, so a taker still busy with the last frame costs no system call.
    if (wake) cv_.notify_one();
    if (oldest != nullptr) {
      gst_buffer_unref(oldest);
      ++p_.stats->dropped;
    }
  }

  bool fill(GstBuffer* buffer, const void* pixels) {
    if (p_.format == OutputFormat::kRaw) {
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return false;
      std::memcpy(map.data, pixels, p_.frameSize);
      gst_buffer_unmap(buffer, &map);
      return true;
    }
    // Mapped as a video frame: a downstream pool may lay rows out with its own stride.
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &p_.info, buffer, GST_MAP_WRITE)) return false;
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    int32_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const bool rgb = p_.format == OutputFormat::kRgb;
    const bool ok = KORDAL_Decode(p_.board->handle(), pixels, data, &stride,
                                  rgb ? KORDAL_FORMAT_RGB32 : KORDAL_FORMAT_YCRCB422) == 0;
    if (ok) {
      for (uint32_t y = 0; y < p_.height; ++y) {
        uint8_t* row = data + size_t(y) * size_t(stride);
        if (rgb)
          opaque(row, p_.width);
        else
          fullRange(row, p_.width);
      }
    }
    gst_video_frame_unmap(&frame);
    return ok;
  }

  CaptureParams p_;
  GstBufferPool* pool_;
  bool ownPool_ = true;
  bool running_ = false;
  uint64_t sequence_ = 0;  // grab thread only
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<GstBuffer*> queue_;
  uint64_t failedPending_ = 0;
  bool flushing_ = false;
  bool waiting_ = false;  // a taker is in next(), asleep or about to be
  bool lost_ = false;     // the board stopped answering (set on the grab thread)
  PresenceProbe probe_;   // grab thread only
};

}  // namespace

std::unique_ptr<Capture> makeSnapCapture(const CaptureParams& params) {
  return std::make_unique<SnapCapture>(params);
}

std::unique_ptr<Capture> makeGrabCapture(const CaptureParams& params) {
  return std::make_unique<GrabCapture>(params);
}

}  // namespace kordalgst
