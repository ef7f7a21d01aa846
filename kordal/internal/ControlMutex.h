// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-board lock of the calls that change the acquisition: shared by snaps, exclusive for
// prepare, start, stop and crop, each wait bounded. Built on a mutex and a condition variable
// (not a timed reader/writer lock, whose timed waits the thread sanitizer does not see).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ControlMutex {
 public:
  bool try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ++writersWaiting_;
    const bool got = changed_.wait_for(lock, wait, [this] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    if (got)
      writer_ = true;
    else
      changed_.notify_all();  // readers held back for this writer may go on
    return got;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      writer_ = false;
    }
    changed_.notify_all();
  }
  // A waiting writer holds new readers back, so a stream of snaps cannot starve a prepare.
  bool try_lock_shared_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [this] { return !writer_ && writersWaiting_ == 0; })) return false;
    ++readers_;
    return true;
  }
  bool try_lock_shared() {
    std::lock_guard lock(mutex_);
    if (writer_ || writersWaiting_ != 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --readers_ == 0;
    }
    if (last) changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writer_ = false;
};
