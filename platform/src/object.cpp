// SPDX-License-Identifier: LGPL-2.1-or-later
// The handle table: slot index in the low bits, a generation counter against reuse above it.
#include "object.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

namespace plat::detail {
namespace {

// Handle value = generation << 20 | index << 2. Index 0 is never used, so no handle is null,
// and every value fits in 32 bits. Slots come in chunks that are never freed, so a reader can
// reach a slot without a lock.
constexpr unsigned kIndexShift = 2;
constexpr unsigned kIndexBits = 18;
constexpr unsigned kGenerationShift = kIndexShift + kIndexBits;
constexpr uint32_t kGenerationMask = 0xFFF;
constexpr unsigned kChunkBits = 10;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = (1u << kIndexBits) / kChunkSize;

bool names(uint64_t state, uint32_t generation) {
  return (state & kLive) && (generationOf(state) & kGenerationMask) == generation;
}

// Stands in for the record of a thread past its thread-exit code: always full.
constinit BorrowRecord retiredRecord{BorrowRecord::kDepth};

class HandleTable {
 public:
  HANDLE insert(std::shared_ptr<KernelObject> object, bool recyclable) {
    uint32_t index = takeFree();
    if (index == 0) return nullptr;
    Slot* slot = slotAt(index);
    object->onHandleOpened();
    slot->object = std::move(object);
    return makeLive(index, recyclable);
  }

  // The object of the thread's oldest cached slot, which the next republish() makes live.
  KernelObject* takeRecycled() {
    RecycleCache& cache = recycleCache();
    if (cache.count < RecycleCache::kReuseDepth) return nullptr;
    cache.taken = cache.pop();
    return slotAt(cache.taken)->object.get();
  }

  HANDLE republish() {
    uint32_t index = recycleCache().taken;
    slotAt(index)->object->onHandleOpened();
    return makeLive(index, true);
  }

  // Pins the slot named by the handle; null when the handle names nothing.
  Slot* pin(HANDLE handle) {
    uint32_t index, generation;
    Slot* slot = decode(handle, index, generation);
    if (!slot) return nullptr;
    uint64_t state = slot->state.load(std::memory_order_relaxed);
    for (;;) {
      if (!names(state, generation)) return nullptr;
      if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        return slot;
    }
  }

  static void unpin(Slot* slot) { slot->state.fetch_sub(1, std::memory_order_release); }

  // Borrows the slot named by the handle through the thread's record, or by a counted pin when
  // the record cannot take it. Returns the slot word for ~PinnedHandle (null when the handle names
  // nothing) and the slot in `slot`.
  uintptr_t borrow(HANDLE handle, Slot*& slot) {
    uint32_t index, generation;
    slot = decode(handle, index, generation);
    if (!slot) return 0;
    BorrowRecord* record = tlsBorrows;
    if (!record) record = tlsBorrows = claimRecord();
    if (record->depth < BorrowRecord::kDepth) {
      std::atomic<Slot*>& published = record->slots[record->depth];
      if (names(publishBorrow(published, slot), generation)) {
        ++record->depth;
        return reinterpret_cast<uintptr_t>(slot);
      }
      published.store(nullptr, std::memory_order_release);
      slot = nullptr;
      return 0;
    }
    slot = pin(handle);
    return slot ? reinterpret_cast<uintptr_t>(slot) | kCountedPin : 0;
  }

  // Two borrows with one barrier: both published, then both checked. When either handle
  // names nothing, or the record has no room for both, each goes through borrow() instead.
  void borrowTwo(HANDLE first, HANDLE second, uintptr_t words[2], Slot* slots[2]) {
    if (!second) {  // a request without a record event
      words[0] = borrow(first, slots[0]);
      words[1] = 0;
      slots[1] = nullptr;
      return;
    }
    uint32_t index[2] = {}, generation[2] = {};
    slots[0] = decode(first, index[0], generation[0]);
    slots[1] = decode(second, index[1], generation[1]);
    BorrowRecord* record = tlsBorrows;
    if (!record) record = tlsBorrows = claimRecord();
    const unsigned depth = record->depth;
    if (slots[0] && slots[1] && depth + 2 <= BorrowRecord::kDepth) {
      record->slots[depth].store(slots[0], std::memory_order_relaxed);
      record->slots[depth + 1].store(slots[1], std::memory_order_relaxed);
      // Orders both publications before both checks, as in the single borrow.
      lightBarrier();
      uint64_t state0 = slots[0]->state.load(std::memory_order_seq_cst);
      uint64_t state1 = slots[1]->state.load(std::memory_order_seq_cst);
      if (names(state0, generation[0]) && names(state1, generation[1])) {
        record->depth = depth + 2;
        words[0] = reinterpret_cast<uintptr_t>(slots[0]);
        words[1] = reinterpret_cast<uintptr_t>(slots[1]);
        return;
      }
      record->slots[depth + 1].store(nullptr, std::memory_order_release);
      record->slots[depth].store(nullptr, std::memory_order_release);
    }
    words[0] = borrow(first, slots[0]);
    words[1] = borrow(second, slots[1]);
  }

  // Called by the thread-exit code: later borrows of this thread use counted pins.
  void releaseRecord() {
    BorrowRecord* record = tlsBorrows;
    tlsBorrows = &retiredRecord;
    if (record && record != &retiredRecord) record->owned.store(false, std::memory_order_release);
  }

  // Marks the slot as under a lookup: its object may now have owners besides the table.
  static void markShared(Slot* slot) {
    slot->recyclable.store(false, std::memory_order_relaxed);
  }

  bool remove(HANDLE handle) {
    uint32_t index, generation;
    Slot* slot = decode(handle, index, generation);
    if (!slot) return false;
    uint64_t state = slot->state.load(std::memory_order_relaxed);
    for (;;) {
      if (!names(state, generation)) return false;
      if (slot->state.compare_exchange_weak(state, state & ~kLive, std::memory_order_seq_cst,
                                            std::memory_order_relaxed))
        break;
    }
    while (slot->state.load(std::memory_order_acquire) & kPinMask) std::this_thread::yield();
    heavyBarrier();
    for (BorrowRecord* record = records_.load(std::memory_order_acquire); record; record = record->next)
      for (auto& borrowed : record->slots)
        while (borrowed.load(std::memory_order_seq_cst) == slot) std::this_thread::yield();
    // The next incarnation; its handles carry the low bits.
    const uint64_t dead = uint64_t{generationOf(state) + 1} << 32;
    // No borrow and no other owner is left: the object can serve this thread's next create.
    if (slot->recyclable.load(std::memory_order_relaxed) && recycleCache().keep(index)) {
      slot->state.store(dead, std::memory_order_release);
      slot->object->onHandleClosed();
      return true;
    }
    std::shared_ptr<KernelObject> object = std::move(slot->object);
    slot->state.store(dead, std::memory_order_release);
    release(index);
    // Outside every table lock: the hook may cancel requests, and the destructor may close
    // other handles.
    object->onHandleClosed();
    return true;
  }

 private:
  static HANDLE toHandle(uint32_t index, uint32_t generation) {
    return reinterpret_cast<HANDLE>(uintptr_t{(generation << kGenerationShift) | (index << kIndexShift)});
  }

  Slot* decode(HANDLE handle, uint32_t& index, uint32_t& generation) const {
    return decodeHandle(handle, index, generation);
  }

 public:
  Slot* decodeHandle(HANDLE handle, uint32_t& index, uint32_t& generation) const {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value > 0xFFFFFFFFu || (value & ((1u << kIndexShift) - 1))) return nullptr;
    index = static_cast<uint32_t>(value >> kIndexShift) & ((1u << kIndexBits) - 1);
    generation = static_cast<uint32_t>(value >> kGenerationShift) & kGenerationMask;
    if (index == 0) return nullptr;
    return slotAt(index);
  }

 private:
  HANDLE makeLive(uint32_t index, bool recyclable) {
    Slot* slot = slotAt(index);
    slot->recyclable.store(recyclable, std::memory_order_relaxed);
    uint32_t incarnation = generationOf(slot->state.load(std::memory_order_relaxed));
    slot->state.store((uint64_t{incarnation} << 32) | kLive, std::memory_order_release);
    return toHandle(index, incarnation & kGenerationMask);
  }

  Slot* slotAt(uint32_t index) const {
    Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? chunk + (index & (kChunkSize - 1)) : nullptr;
  }

  // Free slots: a FIFO list in the table, and in front of it a small FIFO per thread, so that
  // creating and closing a handle takes no lock in the steady state. Both are FIFO so a slot
  // is reused only after the others in its queue: a stale handle needs a great many
  // generations of churn before it could alias a new one.
  struct LocalFree {
    static constexpr unsigned kCapacity = 64;
    uint32_t ring[kCapacity];
    unsigned head = 0;
    unsigned count = 0;
    uint32_t pop() {
      uint32_t index = ring[head];
      head = (head + 1) % kCapacity;
      --count;
      return index;
    }
    void push(uint32_t index) {
      ring[(head + count) % kCapacity] = index;
      ++count;
    }
    ~LocalFree();
  };

  // Slots closed on this thread whose objects stay in them for reuse. FIFO, and a slot is
  // taken only once kReuseDepth others wait behind it, so handle values still cycle through
  // many slots (a stale handle needs kReuseDepth * 4096 closes to alias a new one).
  struct RecycleCache {
    static constexpr unsigned kCapacity = 64;
    static constexpr unsigned kReuseDepth = 32;
    uint32_t ring[kCapacity];
    unsigned head = 0;
    unsigned count = 0;
    unsigned capacity = kCapacity;  // 0 once the thread's cache is gone
    uint32_t taken = 0;
    bool keep(uint32_t index) {
      if (count == capacity) return false;
      ring[(head + count) % kCapacity] = index;
      ++count;
      return true;
    }
    uint32_t pop() {
      uint32_t index = ring[head];
      head = (head + 1) % kCapacity;
      --count;
      return index;
    }
    ~RecycleCache();
  };

  static RecycleCache& recycleCache() {
    __attribute__((tls_model("initial-exec"))) thread_local RecycleCache cache;
    return cache;
  }

 public:
  // A record of a thread that ended, or a new one.
  BorrowRecord* claimRecord();

 private:
  static LocalFree& localFree() {
    __attribute__((tls_model("initial-exec"))) thread_local LocalFree local;
    return local;
  }

  uint32_t takeFree() {
    LocalFree& local = localFree();
    if (local.count == 0) {
      std::lock_guard lock(freeMutex_);
      while (local.count < LocalFree::kCapacity / 2) {
        if (freeHead_ == 0 && !growLocked()) break;
        local.push(popGlobalLocked());
      }
      if (local.count == 0) return 0;
    }
    return local.pop();
  }

  void release(uint32_t index) {
    LocalFree& local = localFree();
    if (local.count == LocalFree::kCapacity) {
      std::lock_guard lock(freeMutex_);
      while (local.count > LocalFree::kCapacity / 2) pushGlobalLocked(local.pop());
    }
    local.push(index);
  }

  uint32_t popGlobalLocked() {
    uint32_t index = freeHead_;
    freeHead_ = slotAt(index)->nextFree;
    if (freeHead_ == 0) freeTail_ = 0;
    return index;
  }

  void pushGlobalLocked(uint32_t index) {
    slotAt(index)->nextFree = 0;
    if (freeTail_ == 0)
      freeHead_ = index;
    else
      slotAt(freeTail_)->nextFree = index;
    freeTail_ = index;
  }

 public:
  // A thread that ends gives its free slots back.
  void returnLocal(LocalFree& local) {
    std::lock_guard lock(freeMutex_);
    while (local.count) pushGlobalLocked(local.pop());
  }

  // A thread that ends destroys its cached objects and gives their slots back.
  void returnRecycled(RecycleCache& cache) {
    uint32_t indexes[RecycleCache::kCapacity];
    unsigned n = 0;
    while (cache.count) {
      indexes[n] = cache.pop();
      slotAt(indexes[n++])->object.reset();
    }
    cache.capacity = 0;
    std::lock_guard lock(freeMutex_);
    for (unsigned i = 0; i < n; ++i) pushGlobalLocked(indexes[i]);
  }

 private:
  bool growLocked() {
    if (chunksUsed_ == kChunkCount) return false;
    Slot* chunk = new Slot[kChunkSize];
    uint32_t base = chunksUsed_ << kChunkBits;
    uint32_t first = base == 0 ? 1 : base;
    for (uint32_t i = first; i + 1 < base + kChunkSize; ++i) chunk[i - base].nextFree = i + 1;
    chunks_[chunksUsed_++].store(chunk, std::memory_order_release);
    freeHead_ = first;
    freeTail_ = base + kChunkSize - 1;
    return true;
  }

  std::atomic<Slot*> chunks_[kChunkCount] = {};
  std::atomic<BorrowRecord*> records_{nullptr};
  std::mutex freeMutex_;
  uint32_t chunksUsed_ = 0;
  uint32_t freeHead_ = 0;
  uint32_t freeTail_ = 0;
};

// Constant-initialised and trivially destructible, so never destroyed (handles may be closed
// from static destructors of other libraries) and reached without an initialisation guard.
static_assert(std::is_trivially_destructible_v<HandleTable>);
constinit HandleTable gTable;

inline HandleTable& table() {
  return gTable;
}

HandleTable::LocalFree::~LocalFree() {
  table().returnLocal(*this);
}

HandleTable::RecycleCache::~RecycleCache() {
  table().returnRecycled(*this);
}

// Gives the thread's borrow record back when the thread ends.
struct RecordKeeper {
  ~RecordKeeper() { table().releaseRecord(); }
};

BorrowRecord* HandleTable::claimRecord() {
  thread_local RecordKeeper keeper;
  (void)keeper;
  for (BorrowRecord* record = records_.load(std::memory_order_acquire); record; record = record->next) {
    bool expected = false;
    if (!record->owned.load(std::memory_order_relaxed) &&
        record->owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return record;
  }
  auto* record = new BorrowRecord;
  record->next = records_.load(std::memory_order_relaxed);
  while (!records_.compare_exchange_weak(record->next, record, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  return record;
}

}  // namespace

bool asymmetricBarrierReady = false;

namespace {

// Decided once, before main and before any thread borrows or waits.
__attribute__((constructor)) void registerAsymmetricBarrier() {
  const long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return;
  asymmetricBarrierReady = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

void heavyBarrier() {
  if (asymmetricBarrierReady)
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  else
    plat::fullFence();
}

__attribute__((tls_model("initial-exec"))) __thread BorrowRecord* tlsBorrows = nullptr;

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  return table().insert(std::move(object), false);
}

HANDLE publishHandle(std::shared_ptr<KernelObject> object, DWORD errorOnSuccess) {
  HANDLE handle = table().insert(std::move(object), false);
  storeLastError(handle ? errorOnSuccess : ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

HANDLE publishRecyclable(std::shared_ptr<KernelObject> object, DWORD errorOnSuccess) {
  HANDLE handle = table().insert(std::move(object), true);
  storeLastError(handle ? errorOnSuccess : ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

KernelObject* takeRecycled() {
  return table().takeRecycled();
}

HANDLE republishRecycled(DWORD errorOnSuccess) {
  HANDLE handle = table().republish();
  storeLastError(errorOnSuccess);
  return handle;
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  Slot* slot = table().pin(handle);
  if (!slot) return nullptr;
  HandleTable::markShared(slot);
  std::shared_ptr<KernelObject> object = slot->object;
  HandleTable::unpin(slot);
  return object;
}

ResolvedHandle resolveHandle(HANDLE handle) {
  ResolvedHandle resolved;
  uint32_t index, generation;
  Slot* slot = table().decodeHandle(handle, index, generation);
  if (!slot || !table().pin(handle)) return resolved;
  HandleTable::markShared(slot);
  // Pinned: the slot's incarnation and object stay as they are until the unpin.
  resolved.incarnation = generationOf(slot->state.load(std::memory_order_relaxed));
  resolved.object = slot->object;
  resolved.slot = slot;
  HandleTable::unpin(slot);
  return resolved;
}

bool removeHandle(HANDLE handle) {
  return table().remove(handle);
}

PinnedHandle::PinnedHandle(HANDLE handle) {
  Slot* slot;
  borrow_ = table().borrow(handle, slot);
  if (borrow_) object_ = slot->object.get();
}

PinnedPair::PinnedPair(HANDLE first, HANDLE second) {
  uintptr_t words[2];
  Slot* slots[2];
  table().borrowTwo(first, second, words, slots);
  first_.borrow_ = words[0];
  if (words[0]) first_.object_ = slots[0]->object.get();
  second_.borrow_ = words[1];
  if (words[1]) second_.object_ = slots[1]->object.get();
}

BorrowRecord* claimThreadRecord() {
  return tlsBorrows = table().claimRecord();
}

uintptr_t pinResolved(Slot* slot, uint64_t expected) {
  uint64_t state = slot->state.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & ~kPinMask) != expected) return 0;
    if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
      return reinterpret_cast<uintptr_t>(slot) | kCountedPin;
  }
}

}  // namespace plat::detail
