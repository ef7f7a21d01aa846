// Named mutex ownership around the shared lock.
#include "named_mutex.h"

namespace plat::detail {

void NamedMutexObject::takeOwnership() {
  owner_.store(GetCurrentThreadId());
  recursion_ = 1;
  noteOwned(shared_from_this());
}

void NamedMutexObject::adoptInitialOwnership() {
  takeOwnership();
}

DWORD NamedMutexObject::wait(DWORD milliseconds) {
  if (owner_.load() == GetCurrentThreadId()) {
    ++recursion_;
    return WAIT_OBJECT_0;
  }
  DWORD result = lock_->lock(milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) takeOwnership();
  return result;
}

DWORD NamedMutexObject::release() {
  if (owner_.load() != GetCurrentThreadId()) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  std::shared_ptr<NamedMutexObject> keep = shared_from_this();
  forgetOwned(this);
  owner_.store(0);
  lock_->unlock();
  return 0;
}

void NamedMutexObject::abandon() {
  recursion_ = 0;
  owner_.store(0);
  lock_->abandon();
}

}  // namespace plat::detail
