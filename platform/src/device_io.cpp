// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateFileW dispatch, DeviceIoControl, GetOverlappedResult, CancelIo.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "device_file.h"
#include "device_namespace.h"
#include "file_internal.h"
#include "platform/object_ref.h"
#include "waitable.h"

using namespace plat;
using namespace plat::detail;

// Hidden like the objects it points at.
struct __attribute__((visibility("hidden"))) plat::IoRequest::Impl {
  DeviceFileObject* owner;
  bool buffered;
  void* callerOutput;
  OVERLAPPED* overlapped;  // the caller's record when it completes there, else null
  EventObject* event;      // the caller's record's event, borrowed for the call
  std::shared_ptr<PendingRequest> pending;
};

std::shared_ptr<PendingIo> IoRequest::pend() {
  if (!impl->pending) {
    // Only a request that stays pending shows the record's event reset.
    if (impl->event) impl->event->reset();
    impl->pending = std::make_shared<PendingRequest>(
        PendingRequest::Setup{impl->owner->shared_from_this(), ioControlCode, impl->buffered, input,
                              inputSize, output, outputSize, impl->callerOutput, impl->overlapped});
    input = impl->pending->input();
    output = impl->pending->output();
    impl->owner->addPending(impl->pending);
  }
  return impl->pending;
}

namespace plat::detail {
namespace {

// Buffered requests up to this size (input plus output) use a stack buffer: the request gate's
// requests then need no heap at all.
constexpr size_t kStackBuffer = 512;

bool isDeviceNamespacePath(const std::u16string& path) {
  return path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'?' || path[2] == u'.') &&
         path[3] == u'\\';
}

// Copies and clears of a few bytes (the gate's register requests move tens of bytes) as a
// handful of moves, without a library call; larger ones go to the library.
[[gnu::always_inline]] inline void copyBytes(void* to, const void* from, size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  auto* s = static_cast<const uint8_t*>(from);
  if (n >= 16 && n <= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0 && n < 4) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n > 32) {
    std::memcpy(d, s, n);
  }
}

[[gnu::always_inline]] inline void clearBytes(void* to, size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  if (n >= 16 && n <= 32) {
    std::memset(d, 0, 16);
    std::memset(d + n - 16, 0, 16);
  } else if (n >= 8 && n < 16) {
    std::memset(d, 0, 8);
    std::memset(d + n - 8, 0, 8);
  } else if (n >= 4 && n < 8) {
    std::memset(d, 0, 4);
    std::memset(d + n - 4, 0, 4);
  } else if (n > 0 && n < 4) {
    d[0] = 0;
    d[n / 2] = 0;
    d[n - 1] = 0;
  } else if (n > 32) {
    std::memset(d, 0, n);
  }
}

// The caller-visible end of a request that has a result (at once, or after the calling thread
// waited for it). `event` is the record's event when the caller still borrows it.
[[gnu::always_inline]] inline BOOL report(DWORD error, DWORD bytes, const void* systemOutput, bool buffered,
                                          void* output, DWORD* bytesReturned, OVERLAPPED* overlapped,
                                          EventObject* event = nullptr) {
  if (buffered) copyBytes(output, systemOutput, bytes);
  if (bytesReturned) *bytesReturned = bytes;
  if (overlapped) {
    storeOverlappedResult(overlapped, error, bytes);
    if (event)
      event->setIfClear();
    else if (overlapped->hEvent)
      setEventHandle(overlapped->hEvent);
  }
  storeLastError(error);
  return error == 0 ? TRUE : FALSE;
}

}  // namespace

BOOL failInvalidHandle(HANDLE handle) {
  // A valid handle of another kind (a file, an event) is not a device.
  storeLastError(lookupHandle(handle) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace plat::detail

// A registered device-interface path (any case) opens the device through its driver, which
// may refuse with its own error; another "\\\\?\\" or "\\\\.\\" path fails with
// ERROR_FILE_NOT_FOUND; any other path opens a file. Returns INVALID_HANDLE_VALUE on failure,
// ERROR_PATH_NOT_FOUND for a null name.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ensureDriversLoaded();
  std::u16string path(fileName);
  DeviceDriver* driver = findDeviceInterface(path);
  if (!driver) {
    if (!isDeviceNamespacePath(path))
      return openFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto device = std::make_shared<DeviceFileObject>();
  device->file = DeviceFile{driver, path, desiredAccess, shareMode, flagsAndAttributes, nullptr};
  if (DWORD error = driver->open(device->file)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = publishHandle(device, ERROR_SUCCESS);
  if (!handle) {
    driver->close(device->file);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

namespace plat::detail {
namespace {

// The request on a device the caller borrows, up to the point where it has a result or must
// be waited for. True with the call's result in `result` when done; false with the request
// in `waitFor`, which the caller waits for (finishWaited) once its borrows have ended.
// Inlined into its two callers, the handle's and the reference's.
[[gnu::always_inline]] inline bool startRequest(DeviceFileObject& object, EventObject* event,
                                                DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                                void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                                                OVERLAPPED* overlapped, BOOL& result,
                                                std::shared_ptr<PendingRequest>& waitFor) {
  if ((!inBuffer && inBufferSize) || (!outBuffer && outBufferSize)) {
    storeLastError(ERROR_INVALID_PARAMETER);
    result = FALSE;
    return true;
  }
  const bool buffered = (ioControlCode & 3) == METHOD_BUFFERED;
  const bool overlappedIo = overlapped && (object.file.flags & FILE_FLAG_OVERLAPPED);
  if (overlapped) markOverlappedPending(overlapped);

  IoRequest request{&object.file, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, nullptr};
  alignas(16) uint8_t stackBuffer[kStackBuffer];
  std::unique_ptr<uint8_t[]> heapBuffer;
  if (buffered) {
    size_t total = size_t{inBufferSize} + outBufferSize;
    uint8_t* system = stackBuffer;
    if (total > kStackBuffer) {
      heapBuffer.reset(new uint8_t[total]);
      system = heapBuffer.get();
    }
    copyBytes(system, inBuffer, inBufferSize);
    clearBytes(system + inBufferSize, outBufferSize);
    request.input = inBufferSize ? system : nullptr;
    request.output = outBufferSize ? system + inBufferSize : nullptr;
  }
  IoRequest::Impl impl{&object, buffered, outBuffer, overlappedIo ? overlapped : nullptr, event, nullptr};
  request.impl = &impl;

  IoResult answer = object.file.driver->ioControl(request);
  if (!impl.pending) {
    if (answer.isPending) answer = IoResult::fail(ERROR_INTERNAL_ERROR);  // pending without pend()
    DWORD bytes = std::min(answer.bytes, outBufferSize);
    result =
        report(answer.error, bytes, request.output, buffered, outBuffer, bytesReturned, overlapped, event);
    return true;
  }
  // A driver that kept the request but answered anyway: its answer completes it.
  if (!answer.isPending) impl.pending->complete(answer.error, answer.bytes);
  if (overlappedIo) {
    storeLastError(ERROR_IO_PENDING);
    result = FALSE;
    return true;
  }
  waitFor = std::move(impl.pending);
  return false;
}

// The end of a request the calling thread waits for, outside every borrow.
BOOL finishWaited(const PendingRequest& request, DWORD ioControlCode, void* outBuffer, DWORD* bytesReturned,
                  OVERLAPPED* overlapped) {
  request.waitDone();
  return report(request.error(), request.bytes(), request.output(), (ioControlCode & 3) == METHOD_BUFFERED,
                outBuffer, bytesReturned, overlapped);
}

}  // namespace
}  // namespace plat::detail

// Sends a control request to the device's driver. Completed at once: TRUE, or FALSE with the
// driver's error; *bytesReturned and the record (Internal = error, InternalHigh = bytes, event
// set) filled. Left pending on a handle opened with FILE_FLAG_OVERLAPPED with a record: FALSE
// with ERROR_IO_PENDING, the result arrives in the record later; without that flag or record
// the call waits for the driver. The record's event is reset when the driver keeps the request.
// ERROR_INVALID_HANDLE for a bad handle, ERROR_INVALID_FUNCTION for a handle that is no
// device, ERROR_INVALID_PARAMETER for a null buffer with a size.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped) {
  ensureDriversLoaded();
  std::shared_ptr<PendingRequest> waitFor;
  {
    // Borrowed for the driver call: no reference count traffic on the fast path. A request
    // the thread must wait for keeps the device alive through its PendingRequest instead.
    // The record's event is borrowed with it: reset when the driver keeps the request, set
    // in report() when it answers at once (a reset and set within this call would show
    // nobody anything, so an event already set is left alone).
    HANDLE eventHandle = overlapped ? overlapped->hEvent : nullptr;
    BOOL result;
    if (!eventHandle) {  // one borrow, without the pair's set-up
      PinnedHandle pinned(device);
      auto* object = pinned.as<DeviceFileObject>(ObjectType::DeviceFile);
      if (!object) return failInvalidHandle(device);
      if (startRequest(*object, nullptr, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                       bytesReturned, overlapped, result, waitFor))
        return result;
    } else {
      PinnedPair pinned(device, eventHandle);
      auto* object = pinned.first().as<DeviceFileObject>(ObjectType::DeviceFile);
      if (!object) return failInvalidHandle(device);
      auto* event = pinned.second().as<EventObject>(ObjectType::Event);
      if (startRequest(*object, event, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                       bytesReturned, overlapped, result, waitFor))
        return result;
    }
  }
  return finishWaited(*waitFor, ioControlCode, outBuffer, bytesReturned, overlapped);
}

// A borrow, as through the handle: a close waits for it, so the driver never sees the request
// after its close. A closed handle takes the handle's own path and its errors.
BOOL plat::DeviceRef::ioControl(DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                                DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped,
                                const EventRef* recordEvent) const {
  ensureDriversLoaded();
  std::shared_ptr<PendingRequest> waitFor;
  {
    PinnedHandle pinned(static_cast<Slot*>(slot_), incarnation_, static_cast<KernelObject*>(object_));
    auto* object = static_cast<DeviceFileObject*>(pinned.get());
    if (!object)
      return ::DeviceIoControl(handle_, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                               bytesReturned, overlapped);
    HANDLE eventHandle = overlapped ? overlapped->hEvent : nullptr;
    const bool known = eventHandle && recordEvent && recordEvent->handle() == eventHandle;
    // The record's event while its handle is open, as a borrow through the handle finds it;
    // the reference keeps the object valid for the call.
    auto* knownEvent = known ? static_cast<KernelObject*>(recordEvent->openObject()) : nullptr;
    std::optional<PinnedHandle> eventPin;
    if (eventHandle && !known) eventPin.emplace(eventHandle);
    auto* event = known      ? static_cast<EventObject*>(knownEvent)
                  : eventPin ? eventPin->as<EventObject>(ObjectType::Event)
                             : nullptr;
    BOOL result;
    if (startRequest(*object, event, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                     bytesReturned, overlapped, result, waitFor))
      return result;
  }
  return finishWaited(*waitFor, ioControlCode, outBuffer, bytesReturned, overlapped);
}

// The result of an overlapped request: TRUE with *bytesTransferred, or FALSE with the
// request's error (ERROR_OPERATION_ABORTED when cancelled). Still in flight: with wait, blocks
// until it completes; without, FALSE with ERROR_IO_INCOMPLETE. ERROR_INVALID_HANDLE for a bad
// handle, ERROR_INVALID_PARAMETER for no record.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
  auto object = lookupHandle(device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD status = loadOverlappedStatus(overlapped);
  if (status == ERROR_IO_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // Waits on the request itself rather than the record's event, which the caller may
    // share or have made auto-reset.
    std::shared_ptr<PendingRequest> request;
    if (object->type() == ObjectType::DeviceFile)
      request = std::static_pointer_cast<DeviceFileObject>(object)->findPending(overlapped);
    if (request)
      request->waitDone();
    else if (overlapped->hEvent)
      WaitForSingleObject(overlapped->hEvent, INFINITE);
    status = loadOverlappedStatus(overlapped);
  }
  if (bytesTransferred)
    *bytesTransferred = static_cast<DWORD>(
        std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load(std::memory_order_relaxed));
  if (status != 0) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

// Completes every pending request of the device with ERROR_OPERATION_ABORTED (each driver is
// told through cancelled()). Unlike the original, this covers requests sent from any thread.
// FALSE with ERROR_INVALID_HANDLE / ERROR_INVALID_FUNCTION as DeviceIoControl.
BOOL CancelIo(HANDLE device) {
  auto object = lookupAs<DeviceFileObject>(device, ObjectType::DeviceFile);
  if (!object) return failInvalidHandle(device);
  object->cancelAll();
  return TRUE;
}
