// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateMutexW, OpenMutexW, ReleaseMutex.
#include "mutex_object.h"
#include "named_mutex.h"
#include "named_objects.h"

using namespace plat::detail;

namespace {

HANDLE publishNamed(std::shared_ptr<KernelObject> object, bool create, bool existed) {
  if (object->type() != ObjectType::NamedMutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return publishHandle(std::move(object), create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

// The in-process object of a named mutex, opening (or making) its lock file on first use.
// The file is opened outside the namespace lock, so that lock is never held while a thread
// takes a shared lock (which another thread's CreateMutexW could otherwise wait behind).
HANDLE openNamedMutex(LPCWSTR name, bool create, bool initialOwner) {
  std::u16string key = objectName(name);
  if (auto object = findNamed(key)) return publishNamed(std::move(object), create, true);

  std::unique_ptr<SharedLockFile> lock;
  bool existedOnDisk = false;
  if (DWORD error = SharedLockFile::open(key, create, initialOwner, lock, existedOnDisk)) {
    SetLastError(error);
    return nullptr;
  }
  auto fresh = std::make_shared<NamedMutexObject>(std::move(lock));
  const bool madeOwned = create && initialOwner && !existedOnDisk;
  if (madeOwned) fresh->adoptInitialOwnership();
  bool existedHere = false;
  auto object = findOrCreateNamed(
      key, [&] { return fresh; }, existedHere);
  // Another thread of this process got there first: use its object, give ours up.
  if (object != fresh && madeOwned) fresh->release();
  return publishNamed(std::move(object), create, existedHere || existedOnDisk);
}

}  // namespace

// Makes a mutex, owned by the calling thread when initialOwner. A named mutex is shared by all
// processes of the user (see the lock files of shared_lock_file.h); an existing name returns a
// new handle to it with ERROR_ALREADY_EXISTS and initialOwner ignored. Null with the error of
// SharedLockFile::open, or ERROR_INVALID_HANDLE when the name belongs to an event.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
  if (name && *name) return openNamedMutex(name, true, initialOwner != FALSE);
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner) mutex->tryAcquire(GetCurrentThreadId());
  return publishHandle(std::move(mutex), ERROR_SUCCESS);
}

// A new handle to an existing named mutex (of this or another process of the user). Null with
// ERROR_FILE_NOT_FOUND when there is none, ERROR_INVALID_PARAMETER for no name.
HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return openNamedMutex(name, false, false);
}

// Gives up one level of ownership; the mutex is free when the count reaches 0. FALSE with
// ERROR_NOT_OWNER when the calling thread does not own it, ERROR_INVALID_HANDLE for a handle
// that is no mutex.
BOOL ReleaseMutex(HANDLE mutex) {
  PinnedHandle pinned(mutex);
  DWORD error = ERROR_INVALID_HANDLE;
  if (auto* local = pinned.as<MutexObject>(ObjectType::Mutex))
    error = local->release(GetCurrentThreadId());
  else if (auto* named = pinned.as<NamedMutexObject>(ObjectType::NamedMutex))
    error = named->release();
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
