// SPDX-License-Identifier: LGPL-2.1-or-later
// Pending requests of a device: completion, cancellation and their race.
#include "device_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace plat::detail {

void DeviceFileObject::onHandleClosed() {
  if (handles_.fetch_sub(1) != 1) return;
  cancelAll();
  file.driver->close(file);
}

void DeviceFileObject::addPending(std::shared_ptr<PendingRequest> request) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(request));
}

void DeviceFileObject::removePending(PendingRequest* request) {
  std::shared_ptr<PendingRequest> keep;
  std::lock_guard lock(mutex_);
  auto found =
      std::find_if(pending_.begin(), pending_.end(), [request](auto& p) { return p.get() == request; });
  if (found == pending_.end()) return;
  keep = std::move(*found);
  pending_.erase(found);
}

std::shared_ptr<PendingRequest> DeviceFileObject::findPending(const OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  for (auto& request : pending_)
    if (request->overlappedIs(overlapped)) return request;
  return nullptr;
}

void DeviceFileObject::cancelAll() {
  std::vector<std::shared_ptr<PendingRequest>> requests;
  {
    std::lock_guard lock(mutex_);
    requests = pending_;
  }
  // Outside the lock: cancelled() may call back into the layer.
  for (auto& request : requests) request->cancel();
}

PendingRequest::PendingRequest(const Setup& setup)
    : owner_(setup.owner),
      code_(setup.ioControlCode),
      input_(setup.input),
      inputSize_(setup.inputSize),
      output_(setup.output),
      outputSize_(setup.outputSize),
      buffered_(setup.buffered),
      callerOutput_(setup.callerOutput),
      overlapped_(setup.overlapped) {
  // Buffered requests move their system buffers off the caller's stack, keeping what the
  // driver has written so far.
  if (!buffered_) return;
  auto* in = static_cast<const uint8_t*>(setup.input);
  auto* out = static_cast<const uint8_t*>(setup.output);
  inputCopy_.assign(in, in + (in ? inputSize_ : 0));
  outputCopy_.assign(out, out + (out ? outputSize_ : 0));
  input_ = inputSize_ ? inputCopy_.data() : nullptr;
  output_ = outputSize_ ? outputCopy_.data() : nullptr;
}

bool PendingRequest::claim() {
  int expected = kPending;
  return state_.compare_exchange_strong(expected, kClaimed);
}

bool PendingRequest::complete(DWORD error, DWORD bytes) {
  if (!claim()) return false;
  finish(error, bytes);
  return true;
}

bool PendingRequest::cancel() {
  if (!claim()) return false;
  finish(ERROR_OPERATION_ABORTED, 0);
  owner_->file.driver->cancelled(*this);
  return true;
}

void PendingRequest::waitDone() const {
  for (int state = state_.load(); state != kDone; state = state_.load()) state_.wait(state);
}

// Only the claiming thread gets here. The caller's record, buffer and event are touched
// before the record reads complete and never after: the caller may free them at once.
void PendingRequest::finish(DWORD error, DWORD bytes) {
  bytes = std::min(bytes, outputSize_);
  error_ = error;
  bytes_ = bytes;
  if (overlapped_) {
    HANDLE event = overlapped_->hEvent;
    if (buffered_ && bytes) std::memcpy(callerOutput_, output_, bytes);
    storeOverlappedResult(overlapped_, error, bytes);
    if (event) SetEvent(event);
  }
  owner_->removePending(this);
  state_.store(kDone);
  state_.notify_all();
}

}  // namespace plat::detail
