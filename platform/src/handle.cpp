// SPDX-License-Identifier: LGPL-2.1-or-later
// CloseHandle, DuplicateHandle and the current-process pseudo handle.
#include "object.h"

using namespace plat::detail;

namespace {

// The original's pseudo handle for "this process" is the all-ones value.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~uintptr_t{0});

}  // namespace

HANDLE GetCurrentProcess() {
  return kCurrentProcess;
}

// Closes one handle; the object goes when its last handle (and internal reference) does.
// FALSE with ERROR_INVALID_HANDLE for a handle that names nothing (closed already, never
// made, INVALID_HANDLE_VALUE, null).
BOOL CloseHandle(HANDLE handle) {
  if (!removeHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// A second handle to the same object, within this process only. desiredAccess and
// inheritHandle are ignored; DUPLICATE_CLOSE_SOURCE closes the source (target may then be
// null). FALSE with ERROR_INVALID_HANDLE for another process, a bad source handle, or one
// of the layer's non-kernel handles (device-info sets, thread-pool waits);
// ERROR_INVALID_PARAMETER when target is null without DUPLICATE_CLOSE_SOURCE.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto object = lookupHandle(source);
  if (!object || object->type() == ObjectType::DeviceInfoSet || object->type() == ObjectType::Wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool closeSource = options & DUPLICATE_CLOSE_SOURCE;
  if (!target && !closeSource) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (target) {
    *target = insertHandle(object);
    if (!*target) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  if (closeSource) removeHandle(source);
  return TRUE;
}
