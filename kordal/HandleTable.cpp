// SPDX-License-Identifier: LGPL-2.1-or-later
// The board and enumeration handle tables.
#include "internal/HandleTable.h"

#include <chrono>
#include <thread>

namespace {

// Turns object pointers into opaque handles and back, so that a handle kept after its object is
// removed is refused instead of followed. A handle packs a generation in bits 32 to 63, a slot
// index in bits 4 to 31 and the table's tag in bits 0 to 3. Each slot's atomic state holds the
// generation beside a live flag, an ending flag and a count of calls inside. borrow() and
// release() move that count in pairs; remove() bars new borrowers, waits for zero and returns the
// object. The mutex guards only slot allocation.
constexpr uint32_t kTagBits = 4;
constexpr uint32_t kIndexBits = 28;

uint64_t valueOf(const void* handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

HandleTable::Slot* HandleTable::slotOf(const void* handle, uint32_t* generation) const {
  const uint64_t v = valueOf(handle);
  // Null carries tag 0 while the two tables below use 1 and 2, so null and the other table's
  // handles stop here.
  if ((v & ((1u << kTagBits) - 1)) != tag_) return nullptr;
  const uint64_t index = (v >> kTagBits) & ((uint64_t{1} << kIndexBits) - 1);
  if (index >= kSlots) return nullptr;
  *generation = static_cast<uint32_t>(v >> 32);
  return &slots_[index];
}

void* HandleTable::insert(void* object) {
  uint32_t index;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else if (used_ < kSlots) {
      index = used_++;
    } else {
      return nullptr;
    }
  }
  Slot& slot = slots_[index];
  // A slot's generation goes up by one at every removal and never is 0, so a handle is never
  // a small number or a null.
  uint32_t generation = static_cast<uint32_t>(slot.state.load(std::memory_order_relaxed) >> 32);
  // Only a slot never used before still has generation 0. The first board, in slot 0 with tag 1,
  // gets the handle 0x100000001.
  if (generation == 0) generation = 1;
  slot.object.store(object, std::memory_order_relaxed);
  slot.state.store((uint64_t{generation} << 32) | kLive, std::memory_order_release);
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>((uint64_t{generation} << 32) | (uint64_t{index} << kTagBits) | tag_));
}

void* HandleTable::borrow(const void* handle) {
  uint32_t generation = 0;
  Slot* slot = slotOf(handle, &generation);
  if (slot == nullptr) return nullptr;
  uint64_t s = slot->state.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(s >> 32) != generation || (s & kLive) == 0 || (s & kEnding) != 0 ||
        (s & kCountMask) == kCountMask)
      return nullptr;
    // One exchange confirms the tested state and takes the count, so remove() cannot slip in
    // between; a failed exchange reloads s and the tests run again.
    if (slot->state.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_acquire))
      return slot->object.load(std::memory_order_relaxed);
  }
}

void HandleTable::release(const void* handle) {
  uint32_t generation = 0;
  if (Slot* slot = slotOf(handle, &generation)) slot->state.fetch_sub(1, std::memory_order_release);
}

// Takes no count, so remove() does not wait for a caller still using the result.
void* HandleTable::peek(const void* handle) const {
  uint32_t generation = 0;
  Slot* slot = slotOf(handle, &generation);
  if (slot == nullptr) return nullptr;
  const uint64_t s = slot->state.load(std::memory_order_acquire);
  if (static_cast<uint32_t>(s >> 32) != generation || (s & kLive) == 0 || (s & kEnding) != 0) return nullptr;
  return slot->object.load(std::memory_order_relaxed);
}

void* HandleTable::remove(const void* handle) {
  uint32_t generation = 0;
  Slot* slot = slotOf(handle, &generation);
  if (slot == nullptr) return nullptr;
  uint64_t s = slot->state.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(s >> 32) != generation || (s & kLive) == 0 || (s & kEnding) != 0)
      return nullptr;
    // The first caller to set kEnding wins and a second gets null. The winner must hold no borrow
    // of its own, or the wait below never ends.
    if (slot->state.compare_exchange_weak(s, s | kEnding, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
      break;
  }
  // Calls still inside end on their own; removal is rare, so a short sleep is wait enough.
  while ((slot->state.load(std::memory_order_acquire) & kCountMask) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  void* object = slot->object.exchange(nullptr, std::memory_order_relaxed);
  uint32_t next = generation + 1;
  if (next == 0) next = 1;
  // The new generation is stored before the index reaches free_, so the next insert() into this
  // slot cannot hand out the old handle again.
  slot->state.store(uint64_t{next} << 32, std::memory_order_release);
  const auto index = static_cast<uint32_t>(slot - slots_);
  std::lock_guard lock(mutex_);
  free_.push_back(index);
  return object;
}

HandleTable& boardHandles() {
  static HandleTable table(1);
  return table;
}

HandleTable& enumHandles() {
  static HandleTable table(2);
  return table;
}

CGrabber* boardOfHandle(const void* handle) {
  return static_cast<CGrabber*>(boardHandles().peek(handle));
}
