// SPDX-License-Identifier: LGPL-2.1-or-later
// Thread kernel object: signalled when the thread has ended, with its exit code.
#pragma once

#include "waitable.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

class ThreadObject final : public Waitable {
 public:
  ThreadObject() : Waitable(ObjectType::Thread) {}
  Acquire tryAcquire(DWORD) override { return done_.load() ? Acquire::Acquired : Acquire::NotSignalled; }
  void finish(DWORD exitCode);
  // STILL_ACTIVE while the thread runs.
  DWORD exitCode() const { return done_.load() ? exitCode_.load() : STILL_ACTIVE; }
  // The new thread publishes its id first thing; the creator waits for it.
  void setId(DWORD id) {
    id_.store(id);
    id_.notify_all();
  }
  DWORD waitForId() const {
    id_.wait(0);
    return id_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<DWORD> exitCode_{0};
  std::atomic<DWORD> id_{0};
};

}  // namespace plat::detail
#pragma GCC visibility pop
