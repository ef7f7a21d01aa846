// SPDX-License-Identifier: LGPL-2.1-or-later
// A worker thread that runs delayed tasks (re-insertion, frame ticks) for one board.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

// Thread-safe. Tasks run on the timer's thread, one at a time, never under the caller's locks.
class Timer {
 public:
  Timer() = default;
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void schedule(std::chrono::microseconds delay, std::function<void()> task);
  // Cancels what is waiting and joins the thread; later schedules start it again.
  void stop();
  bool onTimerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace sim
