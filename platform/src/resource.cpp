// SPDX-License-Identifier: LGPL-2.1-or-later
// Resources embedded at build time: the tables generated files register, and their lookup.
#include "platform/resource.h"

#include <mutex>
#include <vector>

#include "platform/text.h"
#include "platform/win32.h"

namespace {

struct Table {
  const plat::ResourceEntry* entries;
  size_t count;
};

// Function-local so that registrations from other files' static initialisers find it built.
struct Tables {
  std::mutex mutex;
  std::vector<Table> all;
};

Tables& tables() {
  static Tables t;
  return t;
}

char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool equalNoCase(const char16_t* a, const char16_t* b) {
  while (*a && upper(*a) == upper(*b)) ++a, ++b;
  return upper(*a) == upper(*b);
}

// A name as the caller gave it: an integer (MAKEINTRESOURCEW or the text "#123") or a text.
struct Key {
  const char16_t* text = nullptr;
  unsigned id = 0;
  bool valid = true;
};

Key keyOf(LPCWSTR name) {
  Key key;
  if (IS_INTRESOURCE(name)) {
    key.id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(name));
    key.valid = key.id != 0;
    return key;
  }
  if (name[0] != u'#') {
    key.text = name;
    return key;
  }
  unsigned id = 0;
  for (const char16_t* p = name + 1; *p; ++p) {
    if (*p < u'0' || *p > u'9' || id > 0xFFFF) return Key{nullptr, 0, false};
    id = id * 10 + static_cast<unsigned>(*p - u'0');
  }
  key.id = id;
  return key;
}

bool matches(const Key& key, const char16_t* text, unsigned id) {
  if (key.text) return text && equalNoCase(key.text, text);
  return !text && id == key.id;
}

bool validModule(HMODULE module) {
  return !module || module == GetModuleHandleW(nullptr);
}

bool knownEntry(const plat::ResourceEntry* entry) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  for (const Table& table : t.all)
    if (entry >= table.entries && entry < table.entries + table.count) return true;
  return false;
}

}  // namespace

namespace plat {

int registerResources(const ResourceEntry* entries, size_t count) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  t.all.push_back(Table{entries, count});
  return static_cast<int>(t.all.size());
}

}  // namespace plat

// Finds a resource by name and type (integers or texts, texts compared case-insensitively).
// module: null or GetModuleHandleW(nullptr); every registered table belongs to the process.
// Errors: ERROR_RESOURCE_TYPE_NOT_FOUND (no resource of that type), ERROR_RESOURCE_NAME_NOT_FOUND
// (the type exists, the name not), ERROR_INVALID_HANDLE (another module), ERROR_INVALID_PARAMETER.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!validModule(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Key nameKey = keyOf(name);
  Key typeKey = keyOf(type);
  if (!name || !type || !nameKey.valid || !typeKey.valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool typeSeen = false;
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  for (const Table& table : t.all) {
    for (size_t i = 0; i < table.count; ++i) {
      const plat::ResourceEntry& entry = table.entries[i];
      if (!matches(typeKey, entry.typeName, entry.typeId)) continue;
      typeSeen = true;
      if (matches(nameKey, entry.name, entry.nameId)) return const_cast<plat::ResourceEntry*>(&entry);
    }
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The resource's bytes as a global handle that LockResource turns into their address; the
// bytes stay valid for the life of the process. Errors: ERROR_INVALID_HANDLE.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  auto entry = static_cast<const plat::ResourceEntry*>(resource);
  if (!validModule(module) || !entry || !knownEntry(entry)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<unsigned char*>(entry->data);
}

void* LockResource(HGLOBAL resource) {
  return resource;
}

// Size in bytes; 0 with ERROR_INVALID_HANDLE for something FindResourceW did not return.
DWORD SizeofResource(HMODULE module, HRSRC resource) {
  auto entry = static_cast<const plat::ResourceEntry*>(resource);
  if (!validModule(module) || !entry || !knownEntry(entry)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(entry->size);
}
