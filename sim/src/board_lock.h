// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's lock: a mutex whose favoured thread takes and releases it without a locked
// instruction. An upgrade makes millions of requests from one thread, each under the card's
// lock; the other threads (timers, the grab thread, tests) take it rarely.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

// One per thread; its address names the thread (initial-exec TLS: no call to reach it).
extern thread_local char boardLockThreadMark __attribute__((tls_model("initial-exec")));

// BasicLockable. The favoured thread announces itself in its own slot and checks that no
// other thread is taking the lock; another thread takes an ordinary mutex, marks the lock as
// being taken, makes the kernel order every running thread's memory (membarrier), and waits
// for the favoured thread to leave. A thread that takes the slow way several times in a row
// becomes the favoured one. Without membarrier, and under the thread sanitizer, both sides use
// sequentially consistent operations instead.
class BoardLock {
 public:
  BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

  [[gnu::always_inline]] void lock() {
    Slot* s = owner_.load(std::memory_order_acquire);  // acquire: the slot was made by another thread
    if (s != nullptr && s->thread == &boardLockThreadMark) {
      s->inside.store(1, kAnnounce);
      lightBarrier();
      // The owner is read again: it may have moved while this thread was away.
      if (revoking_.load(kCheck) == 0 && owner_.load(std::memory_order_relaxed) == s) return;
      leave(*s);
    }
    lockSlow();
  }

  // The owner cannot change while its thread holds the lock the fast way.
  [[gnu::always_inline]] void unlock() {
    Slot* s = owner_.load(std::memory_order_acquire);  // acquire: the slot was made by another thread
    if (s != nullptr && s->thread == &boardLockThreadMark && s->inside.load(std::memory_order_relaxed) != 0) {
      leave(*s);
      return;
    }
    unlockSlow();
  }

 private:
  struct Slot {
    const char* thread = nullptr;     // the mark of the thread it is for
    std::atomic<uint32_t> inside{0};  // written by that thread only
  };

#if defined(__SANITIZE_THREAD__)
  static constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr bool kSanitized = true;
#else
  static constexpr bool kSanitized = false;
#endif
#else
  static constexpr bool kSanitized = false;
#endif
  // Under the thread sanitizer (which has no fences) the announcement, the revocation and
  // the loads that check them are sequentially consistent.
  static constexpr std::memory_order kAnnounce =
      kSanitized ? std::memory_order_seq_cst : std::memory_order_relaxed;
  static constexpr std::memory_order kCheck =
      kSanitized ? std::memory_order_seq_cst : std::memory_order_acquire;
  static constexpr std::memory_order kLeave =
      kSanitized ? std::memory_order_seq_cst : std::memory_order_release;

  void lightBarrier() const {
    if constexpr (!kSanitized) {
      if (!asymmetric_)
        std::atomic_thread_fence(std::memory_order_seq_cst);
      else
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
  // Leaves the fast way: ends the announcement and wakes a thread that waits for it.
  void leave(Slot& s) {
    s.inside.store(0, kLeave);
    lightBarrier();
    if (revoking_.load(kCheck) != 0) wake(s);
  }
  [[gnu::noinline]] static void wake(Slot& s) {
    s.inside.notify_all();
  }
  [[gnu::noinline]] void lockSlow();
  [[gnu::noinline]] void unlockSlow();

  const bool asymmetric_;
  std::atomic<Slot*> owner_{nullptr};  // the favoured thread's slot
  std::atomic<uint32_t> revoking_{0};  // 1 while a thread holds or takes the slow way
  std::mutex slow_;
  // Under slow_. A slot is made for a thread when it becomes the owner and kept until the
  // lock goes (a later thread with the same mark, once the first has ended, reuses it).
  std::vector<std::unique_ptr<Slot>> slots_;
  const char* lastSlow_ = nullptr;
  unsigned streak_ = 0;
};

}  // namespace sim
