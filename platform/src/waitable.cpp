// SPDX-License-Identifier: LGPL-2.1-or-later
// Waiter registration and the wait-any loop shared by every waitable object.
#include "waitable.h"

#include <algorithm>

namespace plat::detail {

void Waiter::poke() {
  std::lock_guard lock(mutex_);
  poked_ = true;
  wake_.notify_one();
}

bool Waiter::sleep(DWORD milliseconds, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (milliseconds == INFINITE)
    wake_.wait(lock, [this] { return poked_; });
  else if (!wake_.wait_until(lock, deadline, [this] { return poked_; }))
    return false;
  poked_ = false;
  return true;
}

void Waitable::addWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
  waiterCount_.fetch_add(1);
}

void Waitable::removeWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  waiterCount_.fetch_sub(1);
}

// The signaller changed the state (seq_cst, or an event's store and lightBarrier) before
// reading the count; a waiter raises the count and passes heavyBarrier before it reads the
// state. One of the two always sees the other, so a
// waiter is never left asleep on a signalled object, and the common case with nobody
// waiting costs one load.
void Waitable::wakeAll() {
  std::lock_guard lock(mutex_);
  for (Waiter* waiter : waiters_) waiter->poke();
}

Waitable* asWaitable(KernelObject* object) {
  if (!object) return nullptr;
  switch (object->type()) {
    case ObjectType::Event:
    case ObjectType::Mutex:
    case ObjectType::Thread:
      return static_cast<Waitable*>(object);
    default:
      return nullptr;
  }
}

namespace {

DWORD tryEach(Waitable* const* objects, DWORD count, DWORD threadId) {
  for (DWORD i = 0; i < count; ++i) {
    Acquire result = objects[i]->tryAcquire(threadId);
    if (result == Acquire::Acquired) return WAIT_OBJECT_0 + i;
    if (result == Acquire::Abandoned) return WAIT_ABANDONED_0 + i;
  }
  return WAIT_TIMEOUT;
}

}  // namespace

DWORD waitAny(Waitable* const* objects, DWORD count, DWORD milliseconds) {
  DWORD threadId = GetCurrentThreadId();
  DWORD result = tryEach(objects, count, threadId);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter waiter;
  for (DWORD i = 0; i < count; ++i) objects[i]->addWaiter(&waiter);
  // Pairs with the event setter's lightBarrier(): a set either sees this waiter or is seen
  // by the tryEach below.
  heavyBarrier();
  for (;;) {
    result = tryEach(objects, count, threadId);
    if (result != WAIT_TIMEOUT || !waiter.sleep(milliseconds, deadline)) break;
  }
  for (DWORD i = 0; i < count; ++i) objects[i]->removeWaiter(&waiter);
  return result;
}

Acquire EventObject::tryAcquire(DWORD) {
  if (manualReset_) return signalled_.load() ? Acquire::Acquired : Acquire::NotSignalled;
  if (!signalled_.load()) return Acquire::NotSignalled;
  return signalled_.exchange(false) ? Acquire::Acquired : Acquire::NotSignalled;
}

}  // namespace plat::detail
