// SPDX-License-Identifier: LGPL-2.1-or-later
// Recycled storage for kernel objects made and dropped at a high rate (the request gate makes
// and closes an event per request): a small per-thread cache of same-sized blocks in front
// of the heap.
#pragma once

#include <cstddef>
#include <new>

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

void* poolAllocate(size_t bytes);
void poolFree(void* block, size_t bytes);

// Allocator for std::allocate_shared: the control block and the object share one block.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(poolAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { poolFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
};

}  // namespace plat::detail
#pragma GCC visibility pop
