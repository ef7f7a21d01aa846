// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Grab.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "Errors.h"

namespace kpy {

int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Grab::Grab(hKORDAL board, Format format, Geometry geometry, size_t depth)
    : converter_(board, format, geometry),
      depth_(depth),
      decoded_(std::make_shared<BufferPool>(converter_.decodedBytes(), depth + 2)),
      packed_(std::make_shared<BufferPool>(converter_.packedBytes(), depth + 2)) {
  if (depth == 0) throw std::invalid_argument("the frame queue needs room for at least one frame");
}

void Grab::onFrame(uint32_t status, void* buffer, uint32_t size, void* self) {
  auto* grab = static_cast<Grab*>(self);
  const int64_t now = monotonicNs();
  if (status != 0 || buffer == nullptr || size == 0) {
    if (grab->stopping_.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard lock(grab->mutex_);
      grab->failedLocked(status != 0 ? status : uint32_t{KORDAL_ERR_FRAME_FAILED});
    }
    grab->ready_.notify_one();
    return;
  }
  grab->deliver(buffer, size, now);
}

void Grab::failedLocked(uint32_t code) {
  ++stats_.failed;
  ++sequence_;
  lastFailure_ = code;
}

std::pair<uint64_t, uint32_t> Grab::failures() const {
  std::lock_guard lock(mutex_);
  return {stats_.failed, lastFailure_};
}

// With the queue full, the oldest frame's buffer, as nobody took that frame in time (a live
// picture keeps the newest); else a free one, or null when a new one must be made.
Buffer Grab::takeRawLocked(size_t size) {
  if (size != rawBytes_) {
    rawFree_.clear();
    rawBytes_ = size;
  }
  Buffer buffer;
  if (queue_.size() >= depth_ && !queue_.front().decoded) {
    buffer = std::move(queue_.front().data);
    queue_.pop_front();
    ++stats_.dropped;
  } else if (!rawFree_.empty()) {
    buffer = std::move(rawFree_.back());
    rawFree_.pop_back();
  }
  return buffer;
}

// Keeps a dropped frame's buffer for a later frame.
void Grab::recycleLocked(Pending frame) {
  if (frame.decoded)
    decoded_->give(std::move(frame.data));
  else
    rawFree_.push_back(std::move(frame.data));
}

// With the taker waiting and nothing queued, decodes the frame on the grab thread straight
// into a picture buffer and queues that. False when the taker is busy (or the frame's size is
// not the one of the frames so far): the frame is then copied raw.
bool Grab::decodeInCallback(const void* raw, size_t size, int64_t timestampNs) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_ || !queue_.empty() || size != rawBytes_) return false;
  }
  Buffer decoded;
  try {
    decoded = decoded_->take();
  } catch (...) {
    return false;
  }
  converter_.decode(raw, decoded.get());
  {
    std::lock_guard lock(mutex_);
    ++stats_.captured;
    // The queue was empty, and only this thread adds to it: nothing to drop.
    queue_.push_back(Pending{std::move(decoded), true, sequence_++, timestampNs});
  }
  ready_.notify_one();
  return true;
}

// Runs on the grab thread, copying outside the lock so the taker never waits for it.
void Grab::deliver(const void* raw, size_t size, int64_t timestampNs) {
  if (decodeInCallback(raw, size, timestampNs)) return;
  Buffer buffer;
  {
    std::lock_guard lock(mutex_);
    buffer = takeRawLocked(size);
  }
  try {
    if (buffer == nullptr) buffer.reset(new uint8_t[size]);
  } catch (...) {
    std::lock_guard lock(mutex_);
    failedLocked(KORDAL_ERR_NO_MEMORY);
    return;
  }
  std::memcpy(buffer.get(), raw, size);
  {
    std::lock_guard lock(mutex_);
    ++stats_.captured;
    const uint64_t sequence = sequence_++;
    if (size != rawBytes_) return;  // the geometry changed meanwhile; this copy is of no use
    if (queue_.size() >= depth_) {
      recycleLocked(std::move(queue_.front()));
      queue_.pop_front();
      ++stats_.dropped;
    }
    queue_.push_back(Pending{std::move(buffer), false, sequence, timestampNs});
  }
  ready_.notify_one();
}

std::optional<Frame> Grab::next(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  Pending frame;
  FrameInfo info;
  {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    const auto arrived = [this] { return !queue_.empty() || ended_; };
    bool ready = arrived();
    while (!ready) {
      const auto now = clock::now();
      if (now >= deadline) break;
      ready = ready_.wait_for(lock, deadline - now, arrived);
    }
    waiting_ = false;
    if (!ready) return std::nullopt;
    if (ended_)
      failWithout(ErrorKind::General, "the grab has ended: its iterator was closed or the board closed");
    frame = std::move(queue_.front());
    queue_.pop_front();
    ++stats_.delivered;
    info.sequence = frame.sequence;
    info.timestampNs = frame.timestampNs;
    info.droppedBefore = frame.sequence - (lastDelivered_ ? *lastDelivered_ + 1 : 0);
    lastDelivered_ = frame.sequence;
    decoding_ = true;
  }
  Buffer& raw = frame.data;
  // end() waits for this decode, so the board stays open until it is done.
  struct Done {
    Grab& grab;
    Buffer& raw;
    ~Done() {
      {
        std::lock_guard lock(grab.mutex_);
        grab.decoding_ = false;
        if (raw != nullptr) grab.rawFree_.push_back(std::move(raw));
      }
      grab.decoded_one_.notify_all();
    }
  } done{*this, raw};
  if (frame.decoded) return Frame{converter_.finish(std::move(frame.data), decoded_, packed_), info};
  Buffer decoded = decoded_->take();
  converter_.decode(raw.get(), decoded.get());
  return Frame{converter_.finish(std::move(decoded), decoded_, packed_), info};
}

void Grab::end() {
  {
    std::unique_lock lock(mutex_);
    ended_ = true;
    decoded_one_.wait(lock, [this] { return !decoding_; });
  }
  ready_.notify_all();
}

GrabStats Grab::stats() const {
  std::lock_guard lock(mutex_);
  GrabStats s = stats_;
  s.queued = queue_.size();
  return s;
}

}  // namespace kpy
