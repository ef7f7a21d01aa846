// SPDX-License-Identifier: LGPL-2.1-or-later
// Counted references to the objects behind handles: a lookup once, then a check per use.
#include "platform/object_ref.h"

#include "device_file.h"
#include "device_namespace.h"
#include "waitable.h"

namespace plat {

using namespace detail;

namespace {

Slot* slotOf(void* slot) {
  return static_cast<Slot*>(slot);
}

}  // namespace

// Pins come and go while a handle stays open, so the mask must drop bits 0 to 30 and keep the live
// bit and the incarnation.
static_assert(HandleRef::kOpenMaskForTable == ~kPinMask,
              "the reference's check reads the table's state word");

HandleRef::HandleRef(HANDLE handle, int type) : handle_(handle) {
  ResolvedHandle resolved = resolveHandle(handle);
  // A dead handle or one of another type leaves object_ unset here, which the derived constructors
  // and setters test for.
  if (!resolved.object || resolved.object->type() != static_cast<ObjectType>(type)) return;
  object_ = resolved.object.get();
  slot_ = resolved.slot;
  state_ = &resolved.slot->state;
  // The slot's state with its pin bits cleared, for as long as this handle is open: incarnation 5
  // gives 0x580000000.
  openWord_ = (uint64_t{resolved.incarnation} << 32) | kLive;
  incarnation_ = resolved.incarnation;
  // Moved last, since the lines above read it; this reference keeps the raw object_ pointer valid
  // after the handle closes.
  keep_ = std::move(resolved.object);
}

BOOL HandleRef::failClosed() {
  storeLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

EventRef::EventRef(HANDLE event) : HandleRef(event, static_cast<int>(ObjectType::Event)) {
  if (auto* object = static_cast<EventObject*>(static_cast<KernelObject*>(object_))) {
    signalled_ = &object->signalState();
    manualReset_ = object->manualReset();
  }
}

// Takes no borrow, so a concurrent close does not wait for it; keep_ still holds the event.
BOOL EventRef::set() const {
  auto* event = static_cast<EventObject*>(static_cast<KernelObject*>(openObject()));
  if (!event) {
    storeLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->set();
  return TRUE;
}

// Borrows the slot until return, so a concurrent close waits for the set to finish.
BOOL EventSetter::set() const {
  // The handle's own reference keeps the object while the borrow holds the handle open.
  PinnedHandle pinned(object_ ? slotOf(slot_) : nullptr, incarnation_, static_cast<KernelObject*>(object_));
  auto* event = static_cast<EventObject*>(pinned.get());
  if (!event) {
    storeLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->set();
  return TRUE;
}

DeviceRef::DeviceRef(HANDLE device) : HandleRef(device, static_cast<int>(ObjectType::DeviceFile)) {}

}  // namespace plat
