// SPDX-License-Identifier: LGPL-2.1-or-later
// Kernel-object core: the one handle table behind every HANDLE of the layer.
#pragma once

#include <atomic>
#include <memory>

#include "platform/sanitizers.h"
#include "platform/win32.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

enum class ObjectType {
  Event,
  Mutex,
  NamedMutex,
  Thread,
  DeviceFile,
  File,
  RegistryKey,
  DeviceInfoSet,
  Wait,
  Other
};

// Base of everything a HANDLE can name. Waitable objects (events, mutexes, threads) extend it
// with their signal state in the synchronisation code; other objects (files, registry keys,
// device-info sets) only need a type and a destructor that releases what they hold.
class KernelObject {
 public:
  explicit KernelObject(ObjectType type) : type_(type) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  ObjectType type() const { return type_; }
  // Called when a handle to the object is made (CreateX, DuplicateHandle) and when one is
  // closed (not when the last reference goes), so a device file can cancel its pending
  // requests and tell its driver when the last handle goes.
  virtual void onHandleOpened() {}
  virtual void onHandleClosed() {}

 private:
  ObjectType type_;
};

// Slot state word: the slot's incarnation in the high half (a handle carries its low 12 bits
// as the generation), then a "live" bit and the pin count. A pin is
// taken by compare-and-swap only while the slot is live with the expected generation, and a
// remover clears "live" first and then waits for the pins to drain before it touches the object.
constexpr uint64_t kLive = uint64_t{1} << 31;
constexpr uint64_t kPinMask = kLive - 1;

struct Slot {
  std::atomic<uint64_t> state{0};
  std::shared_ptr<KernelObject> object;
  uint32_t nextFree = 0;
  // The table holds the only reference: set by publishRecyclable, cleared by lookupHandle
  // while it pins the slot, so a remover that drained the pins reads the final word.
  std::atomic<bool> recyclable{false};
};

inline uint32_t generationOf(uint64_t state) {
  return static_cast<uint32_t>(state >> 32);
}

// A handle looked up once for repeated use by one owner: its slot, the slot's incarnation
// (all 32 bits, where a handle value carries 12) and a counted reference to the object.
struct ResolvedHandle {
  Slot* slot = nullptr;
  uint32_t incarnation = 0;
  std::shared_ptr<KernelObject> object;
};
// Empty when the handle names nothing. Makes the slot ineligible for recycling.
ResolvedHandle resolveHandle(HANDLE handle);

// Handle values fit in 32 bits and are never null or INVALID_HANDLE_VALUE. Null when the
// table is full (262 143 handles).
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
// insertHandle for the Create and Open functions: sets the last error to errorOnSuccess, or to
// ERROR_NOT_ENOUGH_MEMORY when the table is full.
HANDLE publishHandle(std::shared_ptr<KernelObject> object, DWORD errorOnSuccess);
// publishHandle for unnamed objects made and closed at a high rate (the request gate's
// events). While the handle table is the object's only owner (nothing took a reference
// through lookupHandle or DuplicateHandle), closing its handle keeps object and slot in a
// cache of the closing thread instead of freeing both.
HANDLE publishRecyclable(std::shared_ptr<KernelObject> object, DWORD errorOnSuccess);
// An object from the thread's cache, to be set up again and then given a new handle with
// republishRecycled(); null when the cache has none ready.
KernelObject* takeRecycled();
HANDLE republishRecycled(DWORD errorOnSuccess);
// Any reference taken here makes the object's slot ineligible for recycling.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// Removes the handle; false (and no change) when it names nothing.
bool removeHandle(HANDLE handle);

// A thread's borrows: the slots it is reading, published so that a remover can wait for them.
// Announcing a borrow is one store with a full barrier, where a counted pin takes two
// read-modify-writes on the slot. Borrows nest (a request pins its device, then its event)
// and end in reverse order; deeper nesting, and threads past their thread-exit code, fall
// back to the slot's pin count. Records are never freed; a thread that ends leaves its record
// to the next thread that needs one.
struct alignas(64) BorrowRecord {
  static constexpr unsigned kDepth = 4;
  constexpr explicit BorrowRecord(unsigned initialDepth = 0) : depth(initialDepth) {}
  std::atomic<Slot*> slots[kDepth] = {};
  unsigned depth = 0;  // the owner's only
  std::atomic<bool> owned{true};
  BorrowRecord* next = nullptr;  // fixed once the record is in the list
};

// The thread's record: null before its first borrow, a stand-in that is always full once
// its record went back at thread exit.
extern __thread BorrowRecord* tlsBorrows __attribute__((tls_model("initial-exec")));
// Claims the thread's record and stores it in tlsBorrows.
BorrowRecord* claimThreadRecord();
// Set on counted pins in PinnedHandle's slot word, to tell the two kinds apart at the end.
constexpr uintptr_t kCountedPin = 1;
// A counted pin of a resolved handle's slot while it still has that state (live, same
// incarnation); 0 when it does not.
uintptr_t pinResolved(Slot* slot, uint64_t expected);

// Borrows the object of a handle without touching its reference count: the cheap lookup for
// short operations (SetEvent, a zero-time wait). A CloseHandle of the same handle on another
// thread waits until the borrow ends, so never block while holding one.
class PinnedHandle {
 public:
  explicit PinnedHandle(HANDLE handle);
  // Borrows a resolved handle's object, without decoding or a table lookup; empty when the
  // handle was closed since.
  PinnedHandle(Slot* slot, uint32_t incarnation, KernelObject* object);
  ~PinnedHandle();
  PinnedHandle(const PinnedHandle&) = delete;
  PinnedHandle& operator=(const PinnedHandle&) = delete;
  KernelObject* get() const { return object_; }
  template <class T>
  T* as(ObjectType type) const {
    return object_ && object_->type() == type ? static_cast<T*>(object_) : nullptr;
  }

 private:
  friend class PinnedPair;
  PinnedHandle() = default;
  KernelObject* object_ = nullptr;
  uintptr_t borrow_ = 0;
};

// Two borrows that start together (a request's device and its record's event) and share one
// barrier. Either handle may be null or bad; each part reads as a PinnedHandle of its own.
class PinnedPair {
 public:
  PinnedPair(HANDLE first, HANDLE second);
  PinnedPair(const PinnedPair&) = delete;
  PinnedPair& operator=(const PinnedPair&) = delete;
  const PinnedHandle& first() const { return first_; }
  const PinnedHandle& second() const { return second_; }

 private:
  // Declared in borrow order, so the second borrow ends first.
  PinnedHandle first_;
  PinnedHandle second_;
};

// The calling thread's last error, stored directly by the layer's hot paths (SetLastError is
// an exported symbol, reached through the PLT even from inside the library).
extern __thread DWORD lastErrorSlot __attribute__((tls_model("initial-exec")));
inline void storeLastError(DWORD error) {
  lastErrorSlot = error;
}

// A barrier pair for a store-then-load handshake between a frequent side and a rare side
// (a borrow against a remove, an event's set against a waiter's registration): each side
// stores, passes its barrier, then loads. Where the kernel offers a process-wide barrier
// (every thread of the process that runs passes a full barrier), the rare side pays for both
// and the frequent side's barrier is only a compiler barrier. The same code runs under the
// thread sanitizer (docs/platform.md, "Sanitizers").
extern bool asymmetricBarrierReady;
inline void lightBarrier() {
  if (asymmetricBarrierReady)
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    plat::fullFence();
}
void heavyBarrier();

// Publishes a borrow of slot in the thread's record, then reads the slot's state: against a
// remove, either that read sees the slot dead or the remover's scan sees the published
// borrow. The caller keeps the borrow (one deeper) or takes the publication back.
inline uint64_t publishBorrow(std::atomic<Slot*>& published, Slot* slot) {
  published.store(slot, std::memory_order_relaxed);
  lightBarrier();
  return slot->state.load(std::memory_order_seq_cst);
}

// Inline: the request gate's device borrow and its idle event's set take these on every request.
inline PinnedHandle::PinnedHandle(Slot* slot, uint32_t incarnation, KernelObject* object) {
  if (!slot) return;
  BorrowRecord* record = tlsBorrows;
  if (!record) record = claimThreadRecord();
  const uint64_t expected = (uint64_t{incarnation} << 32) | kLive;
  if (record->depth < BorrowRecord::kDepth) {
    std::atomic<Slot*>& published = record->slots[record->depth];
    if ((publishBorrow(published, slot) & ~kPinMask) == expected) {
      ++record->depth;
      borrow_ = reinterpret_cast<uintptr_t>(slot);
      object_ = object;
      return;
    }
    published.store(nullptr, std::memory_order_release);
    return;
  }
  borrow_ = pinResolved(slot, expected);
  if (borrow_) object_ = object;
}

inline PinnedHandle::~PinnedHandle() {
  if (!borrow_) return;
  if (borrow_ & kCountedPin) {
    reinterpret_cast<Slot*>(borrow_ & ~kCountedPin)->state.fetch_sub(1, std::memory_order_release);
    return;
  }
  BorrowRecord* record = tlsBorrows;
  record->slots[--record->depth].store(nullptr, std::memory_order_release);
}

template <class T>
std::shared_ptr<T> lookupAs(HANDLE handle, ObjectType type) {
  auto object = lookupHandle(handle);
  if (!object || object->type() != type) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace plat::detail
#pragma GCC visibility pop
