// SPDX-License-Identifier: LGPL-2.1-or-later
// Registered device interfaces and the lazy driver loaders, as the I/O side sees them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/driver.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

struct InterfaceEntry {
  GUID interfaceClass;
  std::u16string path;
  bool active;
  DeviceDriver* driver;
};

// False while a loader waits to run.
extern std::atomic<bool> driversLoaded;
void runDriverLoaders();

// Runs the loaders not run yet: one load once they have all run.
inline void ensureDriversLoaded() {
  if (!driversLoaded.load(std::memory_order_acquire)) runDriverLoaders();
}

// The driver of the interface with that path (compared without case), or null.
DeviceDriver* findDeviceInterface(const std::u16string& path);

// The interfaces of one class now registered, in registration order.
std::vector<InterfaceEntry> interfacesOfClass(const GUID& interfaceClass);

}  // namespace plat::detail
#pragma GCC visibility pop
