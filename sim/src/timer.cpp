// SPDX-License-Identifier: LGPL-2.1-or-later
// Delayed tasks on one thread per board.
#include "timer.h"

namespace sim {

void Timer::schedule(std::chrono::microseconds delay, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tasks scheduled while stop() is still joining the worker are dropped, not queued.
  if (stopping_) return;
  tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  // The new task may be due before the one run() is sleeping towards, so it must look again.
  wake_.notify_one();
}

void Timer::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    wake_.notify_one();
    // Moved out under the lock but joined after it is released, since run() needs mutex_ to leave
    // its loop.
    t = std::move(thread_);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  if (t.joinable()) t.detach();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

void Timer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    // A copy: stop() may clear the tasks while this thread waits.
    const auto due = first->first;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      // Start over after any wake-up, as an earlier task may now be first.
      continue;
    }
    auto task = std::move(first->second);
    tasks_.erase(first);
    // Released so that the task itself can call schedule() without deadlocking.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace sim
