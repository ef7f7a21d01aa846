// SPDX-License-Identifier: LGPL-2.1-or-later
#include "board_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace {

// Slow-way acquisitions in a row by one thread that make it the owner.
constexpr unsigned kStreakToOwn = 8;

// The kernel refuses the private expedited barrier to a process that has not registered for it, so
// registration is done once, before first use.
bool registerAsymmetricBarrier() {
  static const bool ready = [] {
    long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return ready;
}

}  // namespace

thread_local char boardLockThreadMark;

BoardLock::BoardLock() : asymmetric_(!kSanitized && registerAsymmetricBarrier()) {}

void BoardLock::lockSlow() {
  slow_.lock();
  revoking_.store(1, std::memory_order_seq_cst);
  if (asymmetric_)
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  else if constexpr (!kSanitized)
    std::atomic_thread_fence(std::memory_order_seq_cst);
  if (Slot* owner = owner_.load(std::memory_order_relaxed))
    while (owner->inside.load(kCheck) != 0) owner->inside.wait(1, kCheck);
  // Held. A thread that keeps coming this way takes the fast way from now on.
  const char* me = &boardLockThreadMark;
  streak_ = me == lastSlow_ ? streak_ + 1 : 1;
  lastSlow_ = me;
  if (streak_ < kStreakToOwn) return;
  Slot* owner = owner_.load(std::memory_order_relaxed);
  if (owner != nullptr && owner->thread == me) return;
  Slot* mine = nullptr;
  for (auto& s : slots_)
    if (s->thread == me) mine = s.get();
  if (mine == nullptr) {
    slots_.push_back(std::make_unique<Slot>());
    mine = slots_.back().get();
    mine->thread = me;
  }
  owner_.store(mine, std::memory_order_release);
}

void BoardLock::unlockSlow() {
  // Lowered while the mutex is still held; in the other order this could clear a flag the next
  // holder had just raised.
  revoking_.store(0, kLeave);
  slow_.unlock();
}

}  // namespace sim
