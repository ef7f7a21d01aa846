// SPDX-License-Identifier: LGPL-2.1-or-later
// Counted references to the objects behind handles, for a caller inside the project that uses
// the same few handles at a high rate (the SDK's request gate). Not part of the SDK's C
// interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/win32.h"

namespace plat {

// Looked up once; each use then costs a check that the handle is still open instead of a
// handle-table lookup. The handle stays the owner's: once it is closed, every use fails as
// the call through the handle would (ERROR_INVALID_HANDLE), while the object's memory stays
// valid for the reference's life, so a use racing the close touches nothing freed.
class HandleRef {
 public:
  HandleRef() = default;
  // The handle it was made from (also when that named nothing of the expected kind).
  HANDLE handle() const { return handle_; }
  // False when the handle named nothing of the expected kind when the reference was made.
  bool resolved() const { return object_ != nullptr; }

 protected:
  // Empty unless the handle names an object of that type (plat::detail::ObjectType).
  HandleRef(HANDLE handle, int type);
  // True while the handle is open: one load of its table slot's state word (the slot's
  // incarnation and "live" bit; the low bits count pins). A close that returned before the
  // call is always seen.
  bool open() const { return state_ && (state_->load(std::memory_order_seq_cst) & kOpenMask) == openWord_; }
  void* openObject() const { return open() ? object_ : nullptr; }
  // Sets ERROR_INVALID_HANDLE; returns FALSE.
  static BOOL failClosed();

  static constexpr uint64_t kOpenMask = ~uint64_t{0x7FFFFFFF};

 public:
  static constexpr uint64_t kOpenMaskForTable = kOpenMask;

 protected:
  HANDLE handle_ = nullptr;
  void* object_ = nullptr;
  void* slot_ = nullptr;
  const std::atomic<uint64_t>* state_ = nullptr;
  uint64_t openWord_ = 0;
  uint32_t incarnation_ = 0;
  std::shared_ptr<const void> keep_;

  friend class DeviceRef;
};

class EventRef;

// SetEvent for a caller that may outlive the EventRef it came from (one that sets the event
// after the reference was dropped): it borrows the handle's object as SetEvent would,
// without a lookup, and holds no reference of its own.
class EventSetter {
 public:
  EventSetter() = default;
  BOOL set() const;

 private:
  friend class EventRef;
  void* object_ = nullptr;
  void* slot_ = nullptr;
  uint32_t incarnation_ = 0;
};

// SetEvent, ResetEvent and a zero-time wait on one event.
class EventRef : public HandleRef {
 public:
  EventRef() = default;
  explicit EventRef(HANDLE event);
  BOOL set() const;
  BOOL reset() const {
    if (!open()) return failClosed();
    // Release order, as the event's own reset: a reset never has to wake anyone.
    signalled_->store(false, std::memory_order_release);
    return TRUE;
  }
  // WaitForSingleObject(event, 0): WAIT_OBJECT_0 (an auto-reset event is taken),
  // WAIT_TIMEOUT, or WAIT_FAILED for a closed handle.
  DWORD test() const {
    if (!open()) {
      failClosed();
      return WAIT_FAILED;
    }
    if (manualReset_) return signalled_->load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    return signalled_->load() && signalled_->exchange(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  EventSetter setter() const {
    EventSetter setter;
    setter.object_ = object_;
    setter.slot_ = slot_;
    setter.incarnation_ = incarnation_;
    return setter;
  }

 private:
  // The event's signal state; its kind is fixed once a reference exists.
  std::atomic<bool>* signalled_ = nullptr;
  bool manualReset_ = false;
};

// DeviceIoControl on one device. A request racing a CloseHandle of the device either
// completes or fails with ERROR_INVALID_HANDLE; the driver never sees it after the close.
class DeviceRef : public HandleRef {
 public:
  DeviceRef() = default;
  explicit DeviceRef(HANDLE device);
  // As DeviceIoControl(handle(), ...). recordEvent, when it refers to overlapped->hEvent,
  // stands in for a lookup of that handle.
  BOOL ioControl(DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                 DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped,
                 const EventRef* recordEvent = nullptr) const;
};

}  // namespace plat
