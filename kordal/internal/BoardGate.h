// SPDX-License-Identifier: LGPL-2.1-or-later
// The gate between application calls on a board and the wait callbacks that close and
// re-open it when its card is removed and re-inserted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32.h"

// Application calls pass together (one atomic increment when no callback is at the gate); a
// callback that closes or re-opens the board waits until the calls inside have left and
// keeps new ones out meanwhile, so it never changes the board under a running call.
class BoardGate {
 public:
  // Longer than the slowest close: a grab thread's stop and the requests' drain, 10 s each.
  static constexpr DWORD kCallWaitMs = 30000;

  // Application side. False when the call may not run: a callback holds the board and the
  // caller may not wait for it (the board's own grab thread, which the callback may be
  // waiting for), or it did not finish within kCallWaitMs.
  bool enter(bool mayWait) {
    users_.fetch_add(1);
    if (closers_.load() == 0) return true;
    if (!mayWait) {
      std::lock_guard lock(mutex_);
      if (!held_) return true;  // a callback only waits: let the call end so the one it waits for can
      leaveLocked();
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallWaitMs);
    for (;;) {
      leave();
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [this] { return closers_.load() == 0; })) return false;
      lock.unlock();
      users_.fetch_add(1);
      if (closers_.load() == 0) return true;
    }
  }

  void leave() {
    if (users_.fetch_sub(1) == 1 && closers_.load() != 0) {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
  }

  // Callback side: waits until no application call is inside; one callback at a time.
  void close() {
    closers_.fetch_add(1);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !held_ && users_.load() == 0; });
    held_ = true;
  }

  void open() {
    std::lock_guard lock(mutex_);
    held_ = false;
    closers_.fetch_sub(1);
    changed_.notify_all();
  }

 private:
  void leaveLocked() {
    users_.fetch_sub(1);
    changed_.notify_all();
  }

  std::atomic<int> users_{0};
  std::atomic<int> closers_{0};  // callbacks holding the gate or waiting for it
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
};

// Logged by a call that the gate did not let through.
inline constexpr char16_t kBoardUnavailableText[] = u"Board is closing or re-opening";

// One application call on a board, from its start to its return.
class BoardCall {
 public:
  BoardCall(BoardGate& gate, bool mayWait) : gate_(gate), admitted_(gate.enter(mayWait)) {}
  ~BoardCall() {
    if (admitted_) gate_.leave();
  }
  BoardCall(const BoardCall&) = delete;
  BoardCall& operator=(const BoardCall&) = delete;

  bool admitted() const { return admitted_; }

 private:
  BoardGate& gate_;
  bool admitted_;
};
