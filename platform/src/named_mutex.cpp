// SPDX-License-Identifier: LGPL-2.1-or-later
// Named mutex ownership around the shared lock.
#include "named_mutex.h"

namespace plat::detail {

// Only the owner writes its own id into owner_ and only it compares the field with that id, so
// relaxed order is enough; the shared lock itself orders the data it protects.
void NamedMutexObject::adoptInitialOwnership() {
  noteOwned(shared_from_this());
  owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  recursion_ = 1;
}

// The thread's list notes the mutex before the lock is taken and forgets it after the lock is
// let go, so the time the lock is held (which every other process may be waiting out) carries
// none of that bookkeeping. A thread cannot end between the two steps of either, so the list
// still names every mutex it may hold when it ends.
DWORD NamedMutexObject::wait(DWORD milliseconds) {
  DWORD self = GetCurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  noteOwned(shared_from_this());
  DWORD result = lock_->lock(milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    owner_.store(self, std::memory_order_relaxed);
    recursion_ = 1;
  } else {
    forgetOwned(this);
  }
  return result;
}

DWORD NamedMutexObject::release() {
  if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  owner_.store(0, std::memory_order_relaxed);
  lock_->unlock();
  // The list's reference kept the object (and its lock page) through the unlock; this one
  // keeps it until the list is done with it.
  std::shared_ptr<OwnedByThread> keep = forgetOwned(this);
  return 0;
}

void NamedMutexObject::abandon() {
  recursion_ = 0;
  owner_.store(0);
  lock_->abandon();
}

}  // namespace plat::detail
