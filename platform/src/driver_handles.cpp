// SPDX-License-Identifier: LGPL-2.1-or-later
// Drivers' typed references to handles that callers pass inside requests.
#include "object.h"
#include "platform/driver.h"

namespace plat {

// Checks the object's type, then duplicates the handle within this process, so the result outlives
// the caller's own handle and needs its own CloseHandle.
HANDLE referenceHandle(HANDLE handle, HandleKind kind) {
  using detail::ObjectType;
  const auto object = detail::lookupHandle(handle);
  // Any kind but Event accepts both mutex types.
  const bool fits = object && (kind == HandleKind::Event ? object->type() == ObjectType::Event
                                                         : object->type() == ObjectType::Mutex ||
                                                               object->type() == ObjectType::NamedMutex);
  HANDLE copy = nullptr;
  if (!fits || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
    // Overwrites DuplicateHandle's own error, so both failures report alike.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return copy;
}

}  // namespace plat
