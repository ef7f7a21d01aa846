#include "Grab.h"

#include "Errors.h"

namespace kpy {

Grab::Grab(hKORDAL board, Format format, Geometry geometry, size_t depth)
    : converter_(board, format, geometry), geometry_(geometry), depth_(depth) {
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

// Decodes outside the lock, so the taker never waits for a decode.
void Grab::deliver(const void* raw) {
  Image image;
  try {
    image = converter_.convert(raw);
  } catch (...) {
    std::lock_guard lock(mutex_);
    ++stats_.failed;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++stats_.captured;
    // The oldest frame is the one nobody took in time; a live picture keeps the newest.
    if (queue_.size() >= depth_) {
      queue_.pop_front();
      ++stats_.dropped;
    }
    queue_.push_back(std::move(image));
  }
  ready_.notify_one();
}

std::optional<Image> Grab::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || ended_; })) return std::nullopt;
  if (queue_.empty()) failWithout(ErrorKind::General, "the grab has ended");
  Image image = std::move(queue_.front());
  queue_.pop_front();
  ++stats_.delivered;
  return image;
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
