// SPDX-License-Identifier: LGPL-2.1-or-later
// CAutoLockMutex: takes a kernel mutex for a block, 10 s at the most.
#include "internal/AutoLock.h"

#include <string>

#include "log/Log.h"
#include "platform/text.h"

// Records of the lock carry its header as their source file.
#define AUTOLOCK_LOG(code, ...)                                                                             \
  do {                                                                                                      \
    KLOG_SITE_("Pellix unsorted functions",                                                                 \
               ::klog::detail::makeSourceName(KLOG_SOURCE_ROOT_ "internal/AutoLock.h", KLOG_SOURCE_ROOT_)); \
    ::klog::detail::write(klogSite_, SEV_DEBUG, code, __VA_ARGS__);                                         \
  } while (0)

// Raises tagAutoLockFailed when the mutex is not had within kWaitMs. A null mutex lets the
// block run unguarded.
CAutoLockMutex::CAutoLockMutex(HANDLE mutexHandle) : mutex(mutexHandle), locked(0) {
  if (!Lock()) throw tagAutoLockFailed{};
}

CAutoLockMutex::~CAutoLockMutex() {
  Unlock();
}

// True when the guarded block may run; an abandoned mutex counts as taken.
bool CAutoLockMutex::Lock() {
  if (locked) return mutex != nullptr;
  if (klog::enabled(SEV_DEBUG)) AUTOLOCK_LOG(0, u"Lock handle %p", mutex);
  if (!mutex) return true;
  const DWORD result = WaitForSingleObject(mutex, kWaitMs);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    if (klog::enabled(SEV_DEBUG)) {
      const std::u16string message =
          plat::formatWideString(u"Lock handle %p failed with 0x%08X", mutex, result);
      const int32_t code = static_cast<int32_t>(GetLastError());
      AUTOLOCK_LOG(code, u"%s", message.c_str());
    }
    mutex = nullptr;
    return false;
  }
  if (klog::enabled(SEV_DEBUG)) AUTOLOCK_LOG(0, u"Lock handle %p succeeded", mutex);
  locked = 1;
  return true;
}

// Releases what this object took, once.
void CAutoLockMutex::Unlock() {
  if (mutex && locked) {
    ReleaseMutex(mutex);
    if (klog::enabled(SEV_DEBUG)) AUTOLOCK_LOG(0, u"Handle %p unlocked", mutex);
  }
  locked = 0;
}
