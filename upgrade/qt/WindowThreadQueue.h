// SPDX-License-Identifier: LGPL-2.1-or-later
// Calls from the worker to the window thread, run there one by one in the order posted.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace upv::qt {

// Thread-safe: post() and call() from any thread. Lives on, and runs the calls on, the thread
// that created it. The hand-off is under a std::mutex rather than Qt's own event queue, so a
// call's captures are published to the window thread by a lock every checker can see.
class WindowThreadQueue : public QObject {
  Q_OBJECT
 public:
  WindowThreadQueue();

  void post(std::function<void()> call);
  void call(const std::function<void()>& call);
  bool onOwnThread() const;

 signals:
  void wake();

 private:
  void drain();

  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace upv::qt
