// SPDX-License-Identifier: LGPL-2.1-or-later
// Which sanitizer a build runs under, decided here and nowhere else: GCC defines macros of its
// own, clang answers __has_feature. Also the annotations that tell the thread sanitizer about
// orderings it cannot see (docs/platform.md, "Sanitizers").
#pragma once

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_SANITIZE_ADDRESS 1
#endif
#if __has_feature(thread_sanitizer)
#define PLAT_SANITIZE_THREAD 1
#endif
#if __has_feature(memory_sanitizer)
#define PLAT_SANITIZE_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PLAT_SANITIZE_ADDRESS)
#define PLAT_SANITIZE_ADDRESS 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(PLAT_SANITIZE_THREAD)
#define PLAT_SANITIZE_THREAD 1
#endif

#ifndef PLAT_SANITIZE_ADDRESS
#define PLAT_SANITIZE_ADDRESS 0
#endif
#ifndef PLAT_SANITIZE_THREAD
#define PLAT_SANITIZE_THREAD 0
#endif
#ifndef PLAT_SANITIZE_MEMORY
#define PLAT_SANITIZE_MEMORY 0
#endif

// Set where a sanitizer checks every byte a load touches: reads past the end of a text that
// stay within its aligned block (safe on the hardware) must not be taken there.
#define PLAT_SANITIZE_MEMORY_ACCESS (PLAT_SANITIZE_ADDRESS || PLAT_SANITIZE_THREAD || PLAT_SANITIZE_MEMORY)

#if PLAT_SANITIZE_THREAD
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
// The ordering a process-wide barrier gives a store-then-load handshake (the thread sanitizer
// models neither fences nor membarrier): the side that stores releases on the address it
// stores, the side that then sees the store acquires on it.
#define PLAT_TSAN_RELEASE(addr) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define PLAT_TSAN_ACQUIRE(addr) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define PLAT_TSAN_RELEASE(addr) ((void)0)
#define PLAT_TSAN_ACQUIRE(addr) ((void)0)
#endif

namespace plat {

// A sequentially consistent fence. The thread sanitizer does not model fences (GCC warns that
// it does not support them), yet the fence still runs under it: the code it checks is the
// code that ships. The orderings the fence gives are named by the annotations above where a
// data access depends on them alone.
inline void fullFence() {
#if PLAT_SANITIZE_THREAD && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
  std::atomic_thread_fence(std::memory_order_seq_cst);
#if PLAT_SANITIZE_THREAD && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace plat
