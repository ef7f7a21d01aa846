// Named mutex ownership around the shared lock.
#include "named_mutex.h"

namespace plat::detail {

// Only the owner writes its own id into owner_ and only it compares the field with that id, so
// relaxed order is enough; the shared lock itself orders the data it protects.
void NamedMutexObject::takeOwnership() {
  owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  recursion_ = 1;
  noteOwned(shared_from_this());
}

void NamedMutexObject::adoptInitialOwnership() {
  takeOwnership();
}

DWORD NamedMutexObject::wait(DWORD milliseconds) {
  if (owner_.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  DWORD result = lock_->lock(milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) takeOwnership();
  return result;
}

DWORD NamedMutexObject::release() {
  if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId()) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  // The list's reference keeps the object (and its lock page) until the unlock is done.
  std::shared_ptr<OwnedByThread> keep = forgetOwned(this);
  owner_.store(0, std::memory_order_relaxed);
  lock_->unlock();
  return 0;
}

void NamedMutexObject::abandon() {
  recursion_ = 0;
  owner_.store(0);
  lock_->abandon();
}

}  // namespace plat::detail
