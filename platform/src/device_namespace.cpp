// SPDX-License-Identifier: LGPL-2.1-or-later
// The in-process device namespace: interface registry and driver loaders.
#include "device_namespace.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace plat::detail {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<InterfaceEntry> interfaces;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

struct Loaders {
  // Recursive: a loader may itself open a device or enumerate.
  std::recursive_mutex mutex;
  std::vector<void (*)()> list;
  size_t ran = 0;
};

Loaders& loaders() {
  static Loaders* instance = new Loaders;
  return *instance;
}

char16_t fold(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool samePath(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

InterfaceEntry* findLocked(Registry& r, const std::u16string& path) {
  for (auto& entry : r.interfaces)
    if (samePath(entry.path, path)) return &entry;
  return nullptr;
}

}  // namespace

constinit std::atomic<bool> driversLoaded{true};

void runDriverLoaders() {
  Loaders& l = loaders();
  std::lock_guard lock(l.mutex);
  // Each loader is marked as run before it runs, so a re-entrant call does not repeat it.
  while (l.ran < l.list.size()) l.list[l.ran++]();
  driversLoaded.store(true, std::memory_order_release);
}

DeviceDriver* findDeviceInterface(const std::u16string& path) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  InterfaceEntry* entry = findLocked(r, path);
  return entry ? entry->driver : nullptr;
}

std::vector<InterfaceEntry> interfacesOfClass(const GUID& interfaceClass) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<InterfaceEntry> result;
  for (auto& entry : r.interfaces)
    if (entry.interfaceClass == interfaceClass) result.push_back(entry);
  return result;
}

}  // namespace plat::detail

namespace plat {

using detail::registry;

// Adds an interface; false (and nothing changes) when the path is registered already or the
// driver is null.
bool registerDeviceInterface(const GUID& interfaceClass, const std::u16string& path, bool active,
                             DeviceDriver* driver) {
  if (!driver || path.empty()) return false;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (detail::findLocked(r, path)) return false;
  r.interfaces.push_back({interfaceClass, path, active, driver});
  return true;
}

// Marks an interface active or not; unknown paths are ignored.
void setDeviceInterfaceActive(const std::u16string& path, bool active) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (auto* entry = detail::findLocked(r, path)) entry->active = active;
}

void unregisterDeviceInterface(const std::u16string& path) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  std::erase_if(r.interfaces, [&](auto& entry) { return detail::samePath(entry.path, path); });
}

void unregisterDriver(DeviceDriver* driver) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  std::erase_if(r.interfaces, [&](auto& entry) { return entry.driver == driver; });
}

// Queues a loader for the next use of the namespace; each loader runs exactly once.
void addDriverLoader(void (*loader)()) {
  if (!loader) return;
  auto& l = detail::loaders();
  std::lock_guard lock(l.mutex);
  l.list.push_back(loader);
  detail::driversLoaded.store(false, std::memory_order_release);
}

}  // namespace plat
