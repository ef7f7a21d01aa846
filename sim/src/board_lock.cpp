#include "board_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {
namespace {

// Slow-way acquisitions in a row by one thread that make it the owner.
constexpr unsigned kStreakToOwn = 8;

std::atomic<uint64_t> nextLockId{1};

bool registerAsymmetricBarrier() {
  static const bool ready = [] {
    long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return ready;
}

thread_local unsigned cacheNext = 0;

}  // namespace

thread_local BoardLockCacheEntry boardLockCache[4];

BoardLock::BoardLock()
    : id_(nextLockId.fetch_add(1)),
      asymmetric_(kAnnounce != std::memory_order_seq_cst && registerAsymmetricBarrier()) {}

void BoardLock::lockSlow() {
  slow_.lock();
  revoking_.store(1, std::memory_order_seq_cst);
  if (asymmetric_)
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
  if (Slot* owner = owner_.load(std::memory_order_relaxed))
    while (owner->inside.load(std::memory_order_acquire) != 0)
      owner->inside.wait(1, std::memory_order_acquire);
  // Held. A thread that keeps coming this way takes the fast way from now on.
  const std::thread::id me = std::this_thread::get_id();
  streak_ = me == lastSlow_ ? streak_ + 1 : 1;
  lastSlow_ = me;
  Slot* mine = nullptr;
  for (auto& s : slots_)
    if (s->thread == me) mine = s.get();
  if (mine == nullptr && streak_ >= kStreakToOwn) {
    slots_.push_back(std::make_unique<Slot>());
    mine = slots_.back().get();
    mine->thread = me;
  }
  if (mine == nullptr) return;
  if (cachedSlot() != mine) boardLockCache[cacheNext++ % 4] = {id_, mine};
  if (streak_ >= kStreakToOwn) owner_.store(mine, std::memory_order_relaxed);
}

void BoardLock::unlockSlow() {
  revoking_.store(0, std::memory_order_release);
  slow_.unlock();
}

}  // namespace sim
