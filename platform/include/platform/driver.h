// SPDX-License-Identifier: LGPL-2.1-or-later
// Driver side of the in-process device namespace: how a simulated kernel driver plugs in.
//
// A driver registers device interfaces (class GUID, path, active flag). CreateFileW on such a
// path calls the driver's open(); DeviceIoControl hands it an IoRequest. The driver either
// completes the request during ioControl() (on the caller's thread: the fast path, no
// allocation) or calls IoRequest::pend() and completes the returned PendingIo later from any
// thread. CancelIo and CloseHandle complete what is still pending with ERROR_OPERATION_ABORTED
// and tell the driver through cancelled().
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

namespace plat {

class DeviceDriver;
class PendingIo;

// One open handle of a device. The driver may keep its own per-open state in `context`.
struct DeviceFile {
  DeviceDriver* driver = nullptr;
  std::u16string path;
  DWORD desiredAccess = 0;
  DWORD shareMode = 0;
  DWORD flags = 0;
  void* context = nullptr;
};

// Transfer method (code & 3) decides what the buffers are:
//  buffered: input is a system copy; output is a system buffer copied to the caller at completion
//            (only `bytes` of it);
//  direct:   input and output are the caller's buffers (the caller keeps them alive while pending);
//  neither:  the caller's addresses, as given.
struct IoRequest {
  DeviceFile* file;
  DWORD ioControlCode;
  const void* input;
  DWORD inputSize;
  void* output;
  DWORD outputSize;

  // Keeps the request open after ioControl() returns; the driver must then return
  // IoResult::pending(). For buffered requests the system buffers move to the heap, so `input`
  // and `output` must be re-read from the PendingIo afterwards.
  std::shared_ptr<PendingIo> pend();

  // Internal to the namespace.
  struct Impl;
  Impl* impl;
};

struct IoResult {
  DWORD error;  // Win32 error; 0 success
  DWORD bytes;  // bytes of output produced
  bool isPending;
  static IoResult done(DWORD error, DWORD bytes) { return {error, bytes, false}; }
  static IoResult ok(DWORD bytes) { return {0, bytes, false}; }
  static IoResult fail(DWORD error) { return {error, 0, false}; }
  static IoResult pending() { return {0, 0, true}; }
};

// A request the driver left pending. Thread-safe; complete() after a cancel does nothing.
class PendingIo {
 public:
  virtual ~PendingIo() = default;
  virtual DeviceFile* file() const = 0;
  virtual DWORD ioControlCode() const = 0;
  virtual const void* input() const = 0;
  virtual DWORD inputSize() const = 0;
  virtual void* output() const = 0;
  virtual DWORD outputSize() const = 0;
  // Returns false when the request was already completed or cancelled.
  virtual bool complete(DWORD error, DWORD bytes) = 0;
  virtual bool isDone() const = 0;
};

class DeviceDriver {
 public:
  virtual ~DeviceDriver() = default;
  // CreateFileW on one of this driver's paths. Return 0 to accept, or the Win32 error to fail
  // the open with (e.g. ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED).
  virtual DWORD open(DeviceFile& file) = 0;
  // Last handle of the file closed; pending requests were already cancelled.
  virtual void close(DeviceFile& file) { (void)file; }
  virtual IoResult ioControl(IoRequest& request) = 0;
  // A pending request was cancelled (CancelIo or close); drop any reference to it.
  virtual void cancelled(PendingIo& request) { (void)request; }
};

// Registers a device interface. `path` must be unique. Returns false on a duplicate path.
bool registerDeviceInterface(const GUID& interfaceClass, const std::u16string& path, bool active,
                             DeviceDriver* driver);
void setDeviceInterfaceActive(const std::u16string& path, bool active);
// Removes the interface; later opens fail with ERROR_FILE_NOT_FOUND. Open handles stay valid
// (their requests still reach the driver, which decides how to answer).
void unregisterDeviceInterface(const std::u16string& path);
// Removes every interface of this driver (used before the driver object is destroyed).
void unregisterDriver(DeviceDriver* driver);

// A driver keeps a caller's event or mutex (passed inside a request) by its own reference, and
// only of the kind it expects, as a kernel references user handles by object type. Returns a
// new handle for the driver to close, or null with ERROR_INVALID_HANDLE when `handle` names
// nothing or an object of another kind.
enum class HandleKind { Event, Mutex };
HANDLE referenceHandle(HANDLE handle, HandleKind kind);

// Loaders run once, on the first use of the device namespace or the setup API, so a driver
// library linked into the process can attach its devices lazily.
void addDriverLoader(void (*loader)());

}  // namespace plat
