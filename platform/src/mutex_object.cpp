// SPDX-License-Identifier: LGPL-2.1-or-later
// Owned-mutex bookkeeping per thread, so a thread that ends holding a mutex abandons it.
#include "mutex_object.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace plat::detail {
namespace {

struct OwnedMutexes;
// The calling thread's list, reached without the dynamic TLS lookup a thread_local object of a
// shared library costs on every access (each mutex taken and given back uses it twice).
__thread OwnedMutexes* ownedAtHand __attribute__((tls_model("initial-exec"))) = nullptr;

struct OwnedMutexes {
  std::vector<std::shared_ptr<OwnedByThread>> list;
  ~OwnedMutexes() {
    abandonAll();
    ownedAtHand = nullptr;
  }
  void abandonAll() {
    std::vector<std::shared_ptr<OwnedByThread>> owned;
    owned.swap(list);
    for (auto& mutex : owned) mutex->abandon();
  }
};

OwnedMutexes& owned() {
  if (OwnedMutexes* list = ownedAtHand) [[likely]]
    return *list;
  thread_local OwnedMutexes mutexes;
  ownedAtHand = &mutexes;
  return mutexes;
}

}  // namespace

void noteOwned(std::shared_ptr<OwnedByThread> object) {
  owned().list.push_back(std::move(object));
}

std::shared_ptr<OwnedByThread> forgetOwned(OwnedByThread* object) {
  auto& list = owned().list;
  // Locks are mostly let go in the reverse order of taking: look from the newest.
  auto found = std::find_if(list.rbegin(), list.rend(), [object](auto& o) { return o.get() == object; });
  if (found == list.rend()) return nullptr;
  std::shared_ptr<OwnedByThread> taken = std::move(*found);
  list.erase(std::next(found).base());
  return taken;
}

Acquire MutexObject::tryAcquire(DWORD threadId) {
  DWORD expected = owner_.load();
  if (expected == threadId) {
    ++recursion_;
    return Acquire::Acquired;
  }
  if (expected != 0 || !owner_.compare_exchange_strong(expected, threadId)) return Acquire::NotSignalled;
  recursion_ = 1;
  noteOwned(shared_from_this());
  return abandoned_.exchange(false) ? Acquire::Abandoned : Acquire::Acquired;
}

DWORD MutexObject::release(DWORD threadId) {
  if (owner_.load() != threadId) return ERROR_NOT_OWNER;
  if (--recursion_ > 0) return 0;
  // The list may hold the last reference: keep it until the waiters are woken.
  std::shared_ptr<OwnedByThread> keep = forgetOwned(this);
  owner_.store(0);
  wakeWaiters();
  return 0;
}

void MutexObject::abandon() {
  recursion_ = 0;
  abandoned_.store(true);
  owner_.store(0);
  wakeWaiters();
}

void abandonOwnedMutexes() {
  owned().abandonAll();
}

}  // namespace plat::detail
