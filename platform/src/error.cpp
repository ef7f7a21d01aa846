// SPDX-License-Identifier: LGPL-2.1-or-later
// Per-thread last error, process and thread ids.
#include <sys/syscall.h>
#include <unistd.h>

#include "object.h"

// Initial-exec TLS: the library is linked, not loaded later, and the general model would cost
// a call on every access, which the request path makes several times.
#define PLAT_FAST_TLS __attribute__((tls_model("initial-exec")))

__thread DWORD plat::detail::lastErrorSlot PLAT_FAST_TLS = 0;

// The calling thread's last error, as the last failing call of the layer set it.
DWORD GetLastError() {
  return plat::detail::lastErrorSlot;
}
void SetLastError(DWORD error) {
  plat::detail::storeLastError(error);
}

// The kernel's thread id: unique among the process's live threads, never 0.
DWORD GetCurrentThreadId() {
  PLAT_FAST_TLS thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}
