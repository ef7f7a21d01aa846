// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateEventW, OpenEventW, SetEvent, ResetEvent.
#include "named_objects.h"
#include "object_pool.h"
#include "waitable.h"

using namespace plat::detail;

// Makes an event, or with a name that already exists returns a new handle to that object
// (last error ERROR_ALREADY_EXISTS; manualReset and initialState are then ignored). Null with
// ERROR_INVALID_HANDLE when the name belongs to an object of another type. Named events are
// visible inside this process only.
HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  auto make = [&] {
    return std::allocate_shared<EventObject>(PoolAllocator<EventObject>(), manualReset != FALSE,
                                             initialState != FALSE);
  };
  if (!name || !*name) {
    if (KernelObject* cached = takeRecycled()) {
      static_cast<EventObject*>(cached)->recycle(manualReset != FALSE, initialState != FALSE);
      return republishRecycled(ERROR_SUCCESS);
    }
    return publishRecyclable(make(), ERROR_SUCCESS);
  }
  bool existed = false;
  auto object = findOrCreateNamed(objectName(name), make, existed);
  if (object->type() != ObjectType::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return publishHandle(std::move(object), existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

// A new handle to the named event. Null with ERROR_FILE_NOT_FOUND when no such name,
// ERROR_INVALID_HANDLE when the name is not an event, ERROR_INVALID_PARAMETER for no name.
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = findNamed(objectName(name));
  if (!object) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (object->type() != ObjectType::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return publishHandle(std::move(object), ERROR_SUCCESS);
}

namespace {

// Runs change on the event of the handle. FALSE with ERROR_INVALID_HANDLE when it is no event.
template <class Change>
BOOL changeEvent(HANDLE event, Change change) {
  PinnedHandle pinned(event);
  auto* object = pinned.as<EventObject>(ObjectType::Event);
  if (!object) {
    storeLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  change(*object);
  return TRUE;
}

}  // namespace

// Signals the event: a manual-reset one releases every waiter and stays set, an auto-reset
// one releases one waiter. FALSE with ERROR_INVALID_HANDLE for a handle that is no event.
BOOL SetEvent(HANDLE event) {
  return setEventHandle(event);
}

// Clears the event. FALSE with ERROR_INVALID_HANDLE for a handle that is no event.
BOOL ResetEvent(HANDLE event) {
  return resetEventHandle(event);
}

BOOL plat::detail::setEventHandle(HANDLE event) {
  return changeEvent(event, [](EventObject& e) { e.set(); });
}

BOOL plat::detail::resetEventHandle(HANDLE event) {
  return changeEvent(event, [](EventObject& e) { e.reset(); });
}
