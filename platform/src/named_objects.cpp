// SPDX-License-Identifier: LGPL-2.1-or-later
// Name table: weak references, so a name lives exactly as long as its object.
#include "named_objects.h"

#include <map>
#include <mutex>

namespace plat::detail {
namespace {

// Maps names to kernel objects under one mutex, which findNamed and findOrCreateNamed take before
// they call the Locked methods. A hit turns the weak entry into a shared reference, so the result
// outlives the lock. Neither function strips prefixes: keys must have gone through objectName
// first.
struct Namespace {
  std::mutex mutex;
  std::map<std::u16string, std::weak_ptr<KernelObject>> objects;
  size_t sweepAt = 64;

  std::shared_ptr<KernelObject> findLocked(const std::u16string& name) {
    auto found = objects.find(name);
    if (found == objects.end()) return nullptr;
    auto object = found->second.lock();
    if (!object) objects.erase(found);
    return object;
  }

  // Drops names whose objects are gone, so a stream of unique names cannot grow the map.
  void sweepLocked() {
    if (objects.size() < sweepAt) return;
    std::erase_if(objects, [](auto& entry) { return entry.second.expired(); });
    // Scales with the survivors to spread the cost of full scans: 100 live names put the next
    // sweep at 264 entries.
    sweepAt = objects.size() * 2 + 64;
  }
};

Namespace& names() {
  // Never deleted, so the table stays usable while static destructors run.
  static Namespace* instance = new Namespace;
  return *instance;
}

bool startsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

std::u16string objectName(LPCWSTR name) {
  std::u16string text(name);
  // Case-sensitive, and at most one prefix goes: "Global\Local\x" becomes "Local\x".
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"})
    if (startsWith(text, prefix)) return text.substr(prefix.size());
  return text;
}

std::shared_ptr<KernelObject> findNamed(const std::u16string& name) {
  std::lock_guard lock(names().mutex);
  return names().findLocked(name);
}

std::shared_ptr<KernelObject> findOrCreateNamed(const std::u16string& name,
                                                const std::function<std::shared_ptr<KernelObject>()>& make,
                                                bool& existed) {
  Namespace& space = names();
  std::lock_guard lock(space.mutex);
  if (auto object = space.findLocked(name)) {
    existed = true;
    return object;
  }
  existed = false;
  // The mutex is not recursive, so make() must not look up or create names itself.
  auto object = make();
  if (object) {
    space.sweepLocked();
    space.objects[name] = object;
  }
  return object;
}

}  // namespace plat::detail
