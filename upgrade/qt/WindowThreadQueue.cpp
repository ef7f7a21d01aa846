// SPDX-License-Identifier: LGPL-2.1-or-later
#include "WindowThreadQueue.h"

#include <QThread>

namespace upv::qt {

WindowThreadQueue::WindowThreadQueue() {
  connect(this, &WindowThreadQueue::wake, this, &WindowThreadQueue::drain, Qt::QueuedConnection);
}

bool WindowThreadQueue::onOwnThread() const {
  return QThread::currentThread() == thread();
}

// Runs `call` on the window thread: at once when already there (after whatever is still
// queued, so the order holds), else at the window thread's next turn of its event loop.
void WindowThreadQueue::post(std::function<void()> call) {
  if (onOwnThread()) {
    drain();
    call();
    return;
  }
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = pending_.empty();
    pending_.push_back(std::move(call));
  }
  if (wasEmpty) emit wake();
}

// Runs `call` on the window thread and returns once it has finished. From another thread
// the caller blocks, so the window thread must not wait for that caller meanwhile.
void WindowThreadQueue::call(const std::function<void()>& call) {
  if (onOwnThread()) {
    post(call);
    return;
  }
  bool done = false;
  post([&] {
    call();
    std::lock_guard lock(mutex_);
    done = true;
    finished_.notify_all();
  });
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done; });
}

// One call at a time: a call that opens a modal box runs a nested event loop, which drains
// the calls posted after it in their order.
void WindowThreadQueue::drain() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    next();
  }
}

}  // namespace upv::qt
