// The card's lock: a mutex whose favoured thread takes and releases it without a locked
// instruction. An upgrade makes millions of requests from one thread, each under the card's
// lock; the other threads (timers, the grab thread, tests) take it rarely.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

// A thread's slots, by lock (a few boards at once are the most one thread uses). Initial-exec
// TLS: one load relative to the thread pointer, no call, on every lock and unlock.
struct BoardLockCacheEntry {
  uint64_t lock = 0;
  void* slot = nullptr;
};
extern thread_local BoardLockCacheEntry boardLockCache[4] __attribute__((tls_model("initial-exec")));

// BasicLockable. The favoured thread announces itself in its own slot and checks that no
// other thread is taking the lock; another thread takes an ordinary mutex, asks the favoured
// one to stay out, makes the kernel order every running thread's memory (membarrier), and
// waits for the favoured thread to leave. A thread that takes the slow way several times in a
// row becomes the favoured one. Without membarrier, and under the thread sanitizer, both sides
// use sequentially consistent operations instead.
class BoardLock {
 public:
  BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

  void lock() {
    if (Slot* s = cachedSlot(); s != nullptr && owner_.load(std::memory_order_relaxed) == s) {
      s->inside.store(1, kAnnounce);
      lightBarrier();
      if (revoking_.load(std::memory_order_acquire) == 0 && owner_.load(std::memory_order_relaxed) == s)
        return;
      leave(*s);
    }
    lockSlow();
  }

  // The owner cannot change while its thread holds the lock the fast way, and only the
  // owner's slot is ever read through a thread's cache.
  void unlock() {
    if (Slot* s = cachedSlot(); s != nullptr && owner_.load(std::memory_order_relaxed) == s &&
                                s->inside.load(std::memory_order_relaxed) != 0) {
      leave(*s);
      return;
    }
    unlockSlow();
  }

 private:
  struct Slot {
    std::thread::id thread;
    std::atomic<uint32_t> inside{0};  // written by its thread only
  };

#if defined(__SANITIZE_THREAD__)
  static constexpr std::memory_order kAnnounce = std::memory_order_seq_cst;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr std::memory_order kAnnounce = std::memory_order_seq_cst;
#else
  static constexpr std::memory_order kAnnounce = std::memory_order_relaxed;
#endif
#else
  static constexpr std::memory_order kAnnounce = std::memory_order_relaxed;
#endif

  void lightBarrier() const {
    if (kAnnounce == std::memory_order_seq_cst || !asymmetric_)
      std::atomic_thread_fence(std::memory_order_seq_cst);
    else
      std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  // Leaves the fast way: ends the announcement and wakes a thread that waits for it.
  void leave(Slot& s) {
    s.inside.store(0, std::memory_order_release);
    lightBarrier();
    if (revoking_.load(std::memory_order_relaxed) != 0) s.inside.notify_all();
  }
  Slot* cachedSlot() const {
    for (const BoardLockCacheEntry& e : boardLockCache)
      if (e.lock == id_) return static_cast<Slot*>(e.slot);
    return nullptr;
  }
  void lockSlow();
  void unlockSlow();

  const uint64_t id_;  // never reused, so a thread's cached slot of a gone lock never matches
  const bool asymmetric_;
  std::atomic<Slot*> owner_{nullptr};  // the favoured thread's slot
  std::atomic<uint32_t> revoking_{0};  // 1 while a thread holds or takes the slow way
  std::mutex slow_;
  // Under slow_. A slot is made for a thread when it becomes the owner, and kept (for that
  // thread or a later one with its identifier) until the lock goes.
  std::vector<std::unique_ptr<Slot>> slots_;
  std::thread::id lastSlow_;
  unsigned streak_ = 0;
};

}  // namespace sim
