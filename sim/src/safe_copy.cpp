// SPDX-License-Identifier: LGPL-2.1-or-later
// Probed copies through process_vm_writev on the own process: a bad address gives EFAULT.
#include "safe_copy.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

bool safeWrite(uint64_t address, const void* data, size_t size) {
  if (size == 0) return true;
  if (address == 0) return false;
  const auto* src = static_cast<const uint8_t*>(data);
  while (size > 0) {
    iovec local{const_cast<uint8_t*>(src), size};
    iovec remote{reinterpret_cast<void*>(uintptr_t(address)), size};
    ssize_t n = ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    src += n;
    address += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

}  // namespace sim
