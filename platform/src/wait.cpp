// SPDX-License-Identifier: LGPL-2.1-or-later
// WaitForSingleObject, WaitForMultipleObjects, Sleep.
#include <sched.h>

#include <array>
#include <thread>

#include "named_mutex.h"
#include "waitable.h"

using namespace plat::detail;

namespace {

DWORD waitOn(KernelObject* object, DWORD milliseconds) {
  if (object && object->type() == ObjectType::NamedMutex)
    return static_cast<NamedMutexObject*>(object)->wait(milliseconds);
  Waitable* waitable = asWaitable(object);
  if (!waitable) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return waitAny(&waitable, 1, milliseconds);
}

}  // namespace

// Waits for an event, mutex, named mutex or thread. Returns WAIT_OBJECT_0, WAIT_ABANDONED (a
// mutex whose owner ended; the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE for a handle that names nothing waitable.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // A zero-time test borrows the object; a blocking wait keeps it alive in case another
  // thread closes the handle meanwhile.
  if (milliseconds == 0) {
    PinnedHandle pinned(handle);
    // Testing an event (the request gate's closing check) needs no wait machinery.
    if (auto* event = pinned.as<EventObject>(ObjectType::Event))
      return event->tryAcquire(0) == Acquire::Acquired ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    return waitOn(pinned.get(), 0);
  }
  auto object = lookupHandle(handle);
  return waitOn(object.get(), milliseconds);
}

// Waits until any of the objects is signalled; when several are, the lowest index wins.
// Returns WAIT_OBJECT_0+i, WAIT_ABANDONED_0+i or WAIT_TIMEOUT. WAIT_FAILED with
// ERROR_INVALID_PARAMETER for count 0 or above MAXIMUM_WAIT_OBJECTS, for waitAll (not
// supported) and for a named mutex among the handles; ERROR_INVALID_HANDLE for a bad handle.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> waitables;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = lookupHandle(handles[i]);
    if (objects[i] && objects[i]->type() == ObjectType::NamedMutex) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    waitables[i] = asWaitable(objects[i].get());
    if (!waitables[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return waitAny(waitables.data(), count, milliseconds);
}

// Suspends the thread; Sleep(0) gives up the rest of its time slice, INFINITE never returns.
void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE)
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
