// SPDX-License-Identifier: LGPL-2.1-or-later
// Waitable kernel objects (events, mutexes, threads) and the wait on several of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "object.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

enum class Acquire { NotSignalled, Acquired, Abandoned };

// One thread blocked in a wait; every object it waits on pokes it when it becomes signalled.
class Waiter {
 public:
  void poke();
  // Sleeps until poked or until the deadline; false on time-out. INFINITE never times out.
  bool sleep(DWORD milliseconds, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool poked_ = false;
};

// The signal state lives in the subclass as atomics, so setting, resetting and testing an
// object take no lock; the lock here only guards the list of blocked waiters. A state change
// to signalled must be followed by wakeWaiters().
class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  // Takes the object when it is signalled (resets an auto-reset event, gives a mutex to the
  // thread). Must read the state with sequentially consistent loads (see wakeWaiters).
  virtual Acquire tryAcquire(DWORD threadId) = 0;

  void addWaiter(Waiter* waiter);
  void removeWaiter(Waiter* waiter);

 protected:
  // The common case, nobody waiting, is one load.
  void wakeWaiters() {
    if (waiterCount_.load() != 0) wakeAll();
  }

 private:
  void wakeAll();
  std::mutex mutex_;
  std::vector<Waiter*> waiters_;
  std::atomic<int> waiterCount_{0};
};

// The waitable behind a kernel object, or null for objects one cannot wait on here.
Waitable* asWaitable(KernelObject* object);

// Waits until one of the objects is signalled; the lowest index wins. Returns WAIT_OBJECT_0+i,
// WAIT_ABANDONED_0+i or WAIT_TIMEOUT.
DWORD waitAny(Waitable* const* objects, DWORD count, DWORD milliseconds);

// SetEvent and ResetEvent for the layer's own callers, without the exported symbol's PLT trip.
BOOL setEventHandle(HANDLE event);
BOOL resetEventHandle(HANDLE event);

// Manual- or auto-reset event.
class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool initialState)
      : Waitable(ObjectType::Event), manualReset_(manualReset), signalled_(initialState) {}
  void set() {
    signalled_.store(true, std::memory_order_release);
    lightBarrier();
    wakeWaiters();
  }
  // set() for a completion that nobody can have seen start: an event already signalled
  // stays as it is, without the store and the wake-up check.
  void setIfClear() {
    if (!signalled_.load(std::memory_order_acquire)) set();
  }
  // Release order is enough: a reset never has to wake anyone.
  void reset() {
    signalled_.store(false, std::memory_order_release);
  }
  Acquire tryAcquire(DWORD threadId) override;
  // For a counted reference that sets, resets and tests the event itself (plat::EventRef).
  std::atomic<bool>& signalState() {
    return signalled_;
  }
  bool manualReset() const {
    return manualReset_;
  }
  // Sets a cached event up as new. Only while no handle names it (so nobody waits on it).
  void recycle(bool manualReset, bool initialState) {
    manualReset_ = manualReset;
    signalled_.store(initialState, std::memory_order_relaxed);
  }

 private:
  bool manualReset_;
  std::atomic<bool> signalled_;
};

}  // namespace plat::detail
#pragma GCC visibility pop
