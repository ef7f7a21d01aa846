// SPDX-License-Identifier: LGPL-2.1-or-later
// Page-granular memory (VirtualAlloc) and movable global memory (GlobalAlloc).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32.h"

namespace {

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t roundUpToPages(size_t bytes) {
  return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

// Regions made by VirtualAlloc, base -> length, so MEM_RELEASE can give back the whole region
// and a MEM_COMMIT inside a reserved region can find it.
struct Regions {
  std::mutex mutex;
  std::map<uintptr_t, size_t> byBase;

  // The region holding [address, address+size), or end().
  std::map<uintptr_t, size_t>::iterator containingLocked(uintptr_t address, size_t size) {
    auto it = byBase.upper_bound(address);
    if (it == byBase.begin()) return byBase.end();
    --it;
    return address + size <= it->first + it->second ? it : byBase.end();
  }
};

// Never destroyed: thread-pool callbacks (a board re-initialised after it comes back) may
// still allocate while the process runs its exit handlers.
Regions& regions() {
  static Regions* r = new Regions;
  return *r;
}

void* commitInside(void* address, size_t size) {
  auto& r = regions();
  std::lock_guard lock(r.mutex);
  auto start = reinterpret_cast<uintptr_t>(address) / pageSize() * pageSize();
  size_t length = roundUpToPages(reinterpret_cast<uintptr_t>(address) + size - start);
  if (r.containingLocked(start, length) == r.byBase.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (mprotect(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<void*>(start);
}

}  // namespace

// Reserves (MEM_RESERVE: no access) or reserves and commits (MEM_COMMIT: read-write, zero-filled)
// whole pages; MEM_COMMIT with an address commits pages of a region made earlier. Only
// PAGE_READWRITE is supported and a new region's address is chosen by the system (an address
// wish for a new region is ignored). Errors: ERROR_INVALID_PARAMETER, ERROR_INVALID_ADDRESS,
// ERROR_NOT_ENOUGH_MEMORY.
void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (size == 0 || protect != PAGE_READWRITE || !(allocationType & (MEM_COMMIT | MEM_RESERVE)) ||
      (allocationType & ~(MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (address && allocationType == MEM_COMMIT) return commitInside(address, size);
  size_t length = roundUpToPages(size);
  int access = (allocationType & MEM_COMMIT) ? PROT_READ | PROT_WRITE : PROT_NONE;
  void* base = mmap(nullptr, length, access, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& r = regions();
  std::lock_guard lock(r.mutex);
  r.byBase[reinterpret_cast<uintptr_t>(base)] = length;
  return base;
}

// MEM_RELEASE gives back a whole region: size must be 0 and address its base. MEM_DECOMMIT
// drops the contents of the pages in range and makes them inaccessible until committed again.
// Errors: ERROR_INVALID_PARAMETER, ERROR_INVALID_ADDRESS.
BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
  auto& r = regions();
  std::lock_guard lock(r.mutex);
  auto base = reinterpret_cast<uintptr_t>(address);
  if (freeType == MEM_RELEASE) {
    auto it = r.byBase.find(base);
    if (size != 0 || it == r.byBase.end()) {
      SetLastError(it == r.byBase.end() ? ERROR_INVALID_ADDRESS : ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, it->second);
    r.byBase.erase(it);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    uintptr_t start = base / pageSize() * pageSize();
    auto it = r.containingLocked(start, 1);
    if (it == r.byBase.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // size 0 decommits from the address to the end of the region.
    size_t length = size ? roundUpToPages(base + size - start) : it->first + it->second - start;
    if (start + length > it->first + it->second) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    madvise(reinterpret_cast<void*>(start), length, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(start), length, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Page size and processor count of this machine; the allocation granularity is the page
// size because VirtualAlloc aligns regions only to pages.
void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwPageSize = static_cast<DWORD>(pageSize());
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(uintptr_t{0x7FFFFFFEFFFF});
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
  info->dwAllocationGranularity = static_cast<DWORD>(pageSize());
}

namespace {

// One block of global memory. A fixed block's handle is its data address; a movable block's
// handle is the address of this record, so a stale or foreign handle is found out by lookup.
struct GlobalBlock {
  void* data;
  size_t size;
  UINT flags;
  unsigned locks = 0;
};

struct GlobalTable {
  std::mutex mutex;
  std::unordered_map<HGLOBAL, GlobalBlock*> blocks;
};

GlobalTable& globals() {
  static GlobalTable t;
  return t;
}

GlobalBlock* findLocked(GlobalTable& t, HGLOBAL memory) {
  auto it = t.blocks.find(memory);
  if (it != t.blocks.end()) return it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

// GMEM_FIXED returns the address itself; GMEM_MOVEABLE a handle to lock; GMEM_ZEROINIT (and
// GHND) zero-fills. Errors: ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER (unknown flags).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  auto* block = data ? new (std::nothrow) GlobalBlock{data, bytes, flags} : nullptr;
  if (!block) {
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = (flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(block) : data;
  auto& t = globals();
  std::lock_guard lock(t.mutex);
  t.blocks[handle] = block;
  return handle;
}

// Returns the block's address and counts the lock (fixed blocks are not counted).
void* GlobalLock(HGLOBAL memory) {
  auto& t = globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = findLocked(t, memory);
  if (!block) return nullptr;
  if (block->flags & GMEM_MOVEABLE) ++block->locks;
  return block->data;
}

// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when the last lock went, with
// ERROR_NOT_LOCKED when it was not locked, with ERROR_INVALID_HANDLE for an unknown handle.
BOOL GlobalUnlock(HGLOBAL memory) {
  auto& t = globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = findLocked(t, memory);
  if (!block) return FALSE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

// Frees the block, locked or not. Returns null on success, the handle with
// ERROR_INVALID_HANDLE when it names no block.
HGLOBAL GlobalFree(HGLOBAL memory) {
  auto& t = globals();
  GlobalBlock* block;
  {
    std::lock_guard lock(t.mutex);
    block = findLocked(t, memory);
    if (!block) return memory;
    t.blocks.erase(memory);
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

// The size asked for at allocation; 0 with ERROR_INVALID_HANDLE for an unknown handle.
SIZE_T GlobalSize(HGLOBAL memory) {
  auto& t = globals();
  std::lock_guard lock(t.mutex);
  GlobalBlock* block = findLocked(t, memory);
  return block ? block->size : 0;
}
