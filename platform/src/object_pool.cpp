// SPDX-License-Identifier: LGPL-2.1-or-later
// Per-thread caches of freed object blocks, one per size class of 64 bytes.
#include "object_pool.h"

namespace plat::detail {
namespace {

constexpr size_t kClassBytes = 64;
constexpr size_t kClasses = 4;  // blocks up to 256 bytes are cached
constexpr unsigned kPerClass = 32;

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadCache {
  FreeBlock* heads[kClasses] = {};
  unsigned counts[kClasses] = {};
  // Blocks freed by later thread-exit code of this thread then go straight to the heap.
  ~ThreadCache() {
    for (size_t i = 0; i < kClasses; ++i) {
      while (FreeBlock* head = heads[i]) {
        heads[i] = head->next;
        ::operator delete(head);
      }
      counts[i] = kPerClass;
    }
  }
};

ThreadCache& cache() {
  __attribute__((tls_model("initial-exec"))) thread_local ThreadCache instance;
  return instance;
}

// Size class of a request, or kClasses when it is too large to cache.
size_t classOf(size_t bytes) {
  return bytes == 0 ? 0 : (bytes - 1) / kClassBytes;
}

}  // namespace

void* poolAllocate(size_t bytes) {
  size_t sizeClass = classOf(bytes);
  if (sizeClass >= kClasses) return ::operator new(bytes);
  ThreadCache& c = cache();
  if (FreeBlock* block = c.heads[sizeClass]) {
    c.heads[sizeClass] = block->next;
    --c.counts[sizeClass];
    return block;
  }
  return ::operator new((sizeClass + 1) * kClassBytes);
}

// A block freed on another thread than the one that made it joins this thread's cache: all
// blocks of a class have the same size, wherever they came from.
void poolFree(void* block, size_t bytes) {
  size_t sizeClass = classOf(bytes);
  ThreadCache& c = cache();
  if (sizeClass >= kClasses || c.counts[sizeClass] == kPerClass) {
    ::operator delete(block);
    return;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = c.heads[sizeClass];
  c.heads[sizeClass] = free;
  ++c.counts[sizeClass];
}

}  // namespace plat::detail
