// Kernel-object core: the one handle table behind every HANDLE of the layer.
#pragma once

#include <memory>

#include "platform/win32.h"

namespace plat::detail {

enum class ObjectType { Event, Mutex, NamedMutex, Thread, DeviceFile, File, RegistryKey, DeviceInfoSet, Wait, Other };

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
  // Called when a handle to the object is closed (not when the last reference goes), so a
  // device file can cancel its pending requests on close.
  virtual void onHandleClosed() {}

 private:
  ObjectType type_;
};

// Handle values fit in 32 bits and are never null or INVALID_HANDLE_VALUE.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// Removes the handle; false (and no change) when it names nothing.
bool removeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupAs(HANDLE handle, ObjectType type) {
  auto object = lookupHandle(handle);
  if (!object || object->type() != type) return nullptr;
  return std::static_pointer_cast<T>(object);
}

}  // namespace plat::detail
