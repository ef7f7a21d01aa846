// SPDX-License-Identifier: LGPL-2.1-or-later
// Build-time resource table: the generator emits entries and registers them at load time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A resource is named by an integer id or a text; its type likewise (e.g. "BIN" or 10 for raw data).
struct ResourceEntry {
  const char16_t* typeName;  // null when the type is an integer
  unsigned typeId;
  const char16_t* name;  // null when the name is an integer
  unsigned nameId;
  const unsigned char* data;
  size_t size;
};

// Adds a table of `count` entries (static storage) to the process's resources; returns a
// value so generated files can register from a namespace-scope initialiser.
int registerResources(const ResourceEntry* entries, size_t count);

}  // namespace plat
