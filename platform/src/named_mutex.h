// SPDX-License-Identifier: LGPL-2.1-or-later
// Named mutex shared between processes: a lock file's robust mutex, with owner thread and
// recursion count kept here so a process's threads see ordinary mutex semantics.
#pragma once

#include <memory>

#include "mutex_object.h"
#include "shared_lock_file.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

class NamedMutexObject final : public KernelObject,
                               public OwnedByThread,
                               public std::enable_shared_from_this<NamedMutexObject> {
 public:
  explicit NamedMutexObject(std::unique_ptr<SharedLockFile> lock)
      : KernelObject(ObjectType::NamedMutex), lock_(std::move(lock)) {}
  // The creator that made the lock file already owned: record the ownership.
  void adoptInitialOwnership();
  // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD wait(DWORD milliseconds);
  // 0, or ERROR_NOT_OWNER when the calling thread does not own it.
  DWORD release();
  // The owning thread is ending while it holds the mutex (it runs this itself): the lock is
  // let go marked abandoned, so the next waiter in any process gets WAIT_ABANDONED, whether
  // or not a handle to it is left.
  void abandon() override;

 private:
  std::unique_ptr<SharedLockFile> lock_;
  std::atomic<DWORD> owner_{0};
  DWORD recursion_ = 0;  // touched by the owner only
};

}  // namespace plat::detail
#pragma GCC visibility pop
