// SPDX-License-Identifier: LGPL-2.1-or-later
// Thread-pool waits: each registration has a thread of its own that waits on the object (and a
// stop event) and runs the callback.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "waitable.h"

using namespace plat::detail;

namespace {

class WaitRegistration final : public KernelObject {
 public:
  WaitRegistration(std::shared_ptr<KernelObject> target, WAITORTIMERCALLBACK callback, void* context,
                   DWORD milliseconds, bool once)
      : KernelObject(ObjectType::Wait),
        target_(std::move(target)),
        callback_(callback),
        context_(context),
        milliseconds_(milliseconds),
        once_(once) {}

  void run();
  // Stops further callbacks. completion as UnregisterWaitEx; false when a callback was still
  // running and the caller did not wait for it.
  bool unregister(HANDLE completion);

 private:
  bool callbackOnce();

  std::shared_ptr<KernelObject> target_;  // keeps the object alive while registered
  EventObject stop_{true, false};
  WAITORTIMERCALLBACK callback_;
  void* context_;
  DWORD milliseconds_;
  bool once_;

  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool stopped_ = false;
  bool running_ = false;
  bool finished_ = false;
  DWORD threadId_ = 0;
  HANDLE completion_ = nullptr;
};

// One wait and at most one callback; false when the registration is to end.
bool WaitRegistration::callbackOnce() {
  // The stop event comes first: when both are signalled, stopping wins.
  Waitable* objects[2] = {&stop_, asWaitable(target_.get())};
  DWORD result = waitAny(objects, 2, milliseconds_);
  if (result == WAIT_OBJECT_0) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    running_ = true;
  }
  callback_(context_, result == WAIT_TIMEOUT ? TRUE : FALSE);
  std::lock_guard lock(mutex_);
  running_ = false;
  return !once_ && !stopped_;
}

void WaitRegistration::run() {
  {
    std::lock_guard lock(mutex_);
    threadId_ = GetCurrentThreadId();
  }
  while (callbackOnce()) {
  }
  HANDLE completion;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    completion = completion_;
  }
  finishedChanged_.notify_all();
  if (completion) SetEvent(completion);
}

bool WaitRegistration::unregister(HANDLE completion) {
  stop_.set();
  std::unique_lock lock(mutex_);
  stopped_ = true;
  if (completion == INVALID_HANDLE_VALUE) {
    // From inside its own callback the wait would never end; the original deadlocks there.
    if (threadId_ != GetCurrentThreadId()) finishedChanged_.wait(lock, [this] { return finished_; });
    return true;
  }
  if (completion) {
    if (!finished_) {
      completion_ = completion;
      return true;
    }
    lock.unlock();
    SetEvent(completion);
    return true;
  }
  return !running_;
}

}  // namespace

// Calls callback(context, timedOut) on a worker thread each time the object is signalled (or
// the time-out passes); WT_EXECUTEONLYONCE stops after the first call. An auto-reset event or
// a mutex is taken by the wait, as with any wait. FALSE with ERROR_INVALID_HANDLE for an
// object that is no event, mutex or thread (named mutexes included), ERROR_INVALID_PARAMETER
// for null pointers.
BOOL RegisterWaitForSingleObject(HANDLE* newWaitObject, HANDLE object, WAITORTIMERCALLBACK callback,
                                 void* context, ULONG milliseconds, ULONG flags) {
  if (!newWaitObject || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto target = lookupHandle(object);
  if (!asWaitable(target.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto registration = std::make_shared<WaitRegistration>(std::move(target), callback, context, milliseconds,
                                                         (flags & WT_EXECUTEONLYONCE) != 0);
  HANDLE handle = publishHandle(registration, ERROR_SUCCESS);
  if (!handle) return FALSE;
  try {
    std::thread([registration] { registration->run(); }).detach();
  } catch (const std::system_error&) {
    removeHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *newWaitObject = handle;
  return TRUE;
}

// Ends a registration; its handle is closed. completionEvent: null = do not wait (FALSE with
// ERROR_IO_PENDING when a callback is running at that moment; the registration still ends);
// INVALID_HANDLE_VALUE = wait until a running callback has returned; an event = set it once
// no callback runs any more. FALSE with ERROR_INVALID_HANDLE for a handle that is no wait.
BOOL UnregisterWaitEx(HANDLE waitHandle, HANDLE completionEvent) {
  auto registration = lookupAs<WaitRegistration>(waitHandle, ObjectType::Wait);
  if (!registration || !removeHandle(waitHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!registration->unregister(completionEvent)) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  return TRUE;
}

// UnregisterWaitEx without waiting.
BOOL UnregisterWait(HANDLE waitHandle) {
  return UnregisterWaitEx(waitHandle, nullptr);
}
