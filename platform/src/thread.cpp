// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateThread and thread exit codes.
#include <pthread.h>

#include <memory>

#include "mutex_object.h"
#include "thread_object.h"

namespace plat::detail {

void ThreadObject::finish(DWORD exitCode) {
  exitCode_.store(exitCode);
  done_.store(true);
  wakeWaiters();
}

namespace {

struct ThreadStart {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE start;
  void* parameter;
};

void* runThread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  start->thread->setId(GetCurrentThreadId());
  DWORD exitCode = start->start(start->parameter);
  // Before the handle is signalled, so a thread waiting for this one sees its mutexes
  // already abandoned.
  abandonOwnedMutexes();
  start->thread->finish(exitCode);
  return nullptr;
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

// Starts `start(parameter)` on a new detached thread. Returns the thread handle (signalled when
// the routine returns) or null: ERROR_INVALID_PARAMETER for a null routine or CREATE_SUSPENDED,
// ERROR_NOT_ENOUGH_MEMORY when no thread can be made. *threadId gets the new thread's id.
HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (!start || (creationFlags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  HANDLE handle = insertHandle(thread);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize) pthread_attr_setstacksize(&attributes, stackSize < 65536 ? 65536 : stackSize);
  auto* context = new ThreadStart{thread, start, parameter};
  pthread_t posixThread;
  int rc = pthread_create(&posixThread, &attributes, runThread, context);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete context;
    removeHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->waitForId();
  return handle;
}

// Exit code of a thread, STILL_ACTIVE while it runs. FALSE with ERROR_INVALID_HANDLE for a
// handle that is not a thread, ERROR_INVALID_PARAMETER for a null exitCode.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  PinnedHandle pinned(thread);
  auto* object = pinned.as<ThreadObject>(ObjectType::Thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode();
  return TRUE;
}
