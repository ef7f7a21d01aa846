// SPDX-License-Identifier: LGPL-2.1-or-later
// In-process mutex: owner thread, recursion count and abandonment when the owner ends.
#pragma once

#include <memory>

#include "waitable.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

// Something a thread owns and must give up as abandoned when it ends while still owning it.
class OwnedByThread {
 public:
  virtual ~OwnedByThread() = default;
  virtual void abandon() = 0;
};

// The calling thread's list of what it owns. forgetOwned hands back the list's reference (null
// when it held none), so the caller can keep the object alive until it is done with it.
void noteOwned(std::shared_ptr<OwnedByThread> object);
std::shared_ptr<OwnedByThread> forgetOwned(OwnedByThread* object);

class MutexObject final : public Waitable,
                          public OwnedByThread,
                          public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject() : Waitable(ObjectType::Mutex) {}
  Acquire tryAcquire(DWORD threadId) override;
  // 0, or ERROR_NOT_OWNER when the calling thread does not own the mutex.
  DWORD release(DWORD threadId);
  // The owner thread ended while holding it: the next wait gets WAIT_ABANDONED.
  void abandon() override;

 private:
  std::atomic<DWORD> owner_{0};
  std::atomic<bool> abandoned_{false};
  DWORD recursion_ = 0;  // touched by the owner only
};

// Marks every mutex the calling thread still owns as abandoned. Runs when a thread made by
// CreateThread returns, and for other threads when their thread-local storage goes.
void abandonOwnedMutexes();

}  // namespace plat::detail
#pragma GCC visibility pop
