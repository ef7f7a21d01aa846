#include "Grab.h"

#include <stdexcept>

#include "Errors.h"

namespace kpy {

Grab::Grab(hKORDAL board, Format format, Geometry geometry, size_t depth)
    : converter_(board, format, geometry),
      depth_(depth),
      decoded_(std::make_shared<BufferPool>(converter_.decodedBytes(), depth + 2)),
      gray_(std::make_shared<BufferPool>(converter_.grayBytes(), depth + 2)) {
  if (depth == 0) throw std::invalid_argument("the frame queue needs room for at least one frame");
}

void Grab::onFrame(uint32_t status, void* buffer, uint32_t, void* self) {
  auto* grab = static_cast<Grab*>(self);
  if (status != 0 || buffer == nullptr) {
    std::lock_guard lock(grab->mutex_);
    ++grab->stats_.failed;
    return;
  }
  grab->deliver(buffer);
}

// With the queue full, the oldest frame's buffer, as nobody took that frame in time (a live
// picture keeps the newest); else one from the pool.
Buffer Grab::takeBuffer() {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= depth_) {
      Buffer buffer = std::move(queue_.front());
      queue_.pop_front();
      ++stats_.dropped;
      return buffer;
    }
  }
  return decoded_->take();
}

// Runs on the grab thread; decodes outside the lock so the taker never waits for it.
void Grab::deliver(const void* raw) {
  Buffer buffer;
  try {
    buffer = takeBuffer();
    converter_.decode(raw, buffer.get());
  } catch (...) {
    if (buffer != nullptr) decoded_->give(std::move(buffer));
    std::lock_guard lock(mutex_);
    ++stats_.failed;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++stats_.captured;
    if (queue_.size() >= depth_) {
      decoded_->give(std::move(queue_.front()));
      queue_.pop_front();
      ++stats_.dropped;
    }
    queue_.push_back(std::move(buffer));
  }
  ready_.notify_one();
}

std::optional<Image> Grab::next(std::chrono::milliseconds timeout) {
  Buffer decoded;
  {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || ended_; })) return std::nullopt;
    if (queue_.empty()) failWithout(ErrorKind::General, "the grab has ended");
    decoded = std::move(queue_.front());
    queue_.pop_front();
    ++stats_.delivered;
  }
  return converter_.finish(std::move(decoded), decoded_, gray_);
}

void Grab::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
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
