// SPDX-License-Identifier: LGPL-2.1-or-later
// Generation-checked tables behind the board and enumeration handles: a handle names a slot
// and the generation the slot had when the object went in, so a closed, repeated or garbage
// handle is recognised without touching any object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class HandleTable {
 public:
  // `tag` (1 to 15) marks the table's handles so that one kind is never taken for the other.
  explicit HandleTable(uint32_t tag) : tag_(tag) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The handle of a new entry, or null when every slot is in use.
  void* insert(void* object);
  // The object of a live handle, counted as in use until release(); null otherwise.
  void* borrow(const void* handle);
  void release(const void* handle);
  // Ends a live handle: new borrows fail at once, and the call returns the object once the
  // borrows in flight have ended. Null for a handle that is not live (or already ending).
  void* remove(const void* handle);
  // The object of a live handle without counting it (white-box tests).
  void* peek(const void* handle) const;

  static constexpr uint32_t kSlots = 4096;

 private:
  // Slot state: bits 32-63 generation, bit 31 live, bit 30 ending, bits 0-29 borrows.
  static constexpr uint64_t kLive = uint64_t{1} << 31;
  static constexpr uint64_t kEnding = uint64_t{1} << 30;
  static constexpr uint64_t kCountMask = kEnding - 1;
  struct Slot {
    std::atomic<uint64_t> state{0};
    std::atomic<void*> object{nullptr};
  };
  Slot* slotOf(const void* handle, uint32_t* generation) const;

  const uint32_t tag_;
  mutable Slot slots_[kSlots];
  std::mutex mutex_;  // the free list and the high-water mark
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;
};

class CGrabber;
class CDeviceEnumerator;

HandleTable& boardHandles();
HandleTable& enumHandles();

// A borrowed board for the length of one call.
class BorrowedBoard {
 public:
  explicit BorrowedBoard(const void* handle)
      : handle_(handle), board_(static_cast<CGrabber*>(boardHandles().borrow(handle))) {}
  ~BorrowedBoard() {
    if (board_ != nullptr) boardHandles().release(handle_);
  }
  BorrowedBoard(const BorrowedBoard&) = delete;
  BorrowedBoard& operator=(const BorrowedBoard&) = delete;
  CGrabber* get() const { return board_; }

 private:
  const void* handle_;
  CGrabber* board_;
};

// The board object behind a live handle, or null (white-box tests and tools of this tree).
CGrabber* boardOfHandle(const void* handle);
