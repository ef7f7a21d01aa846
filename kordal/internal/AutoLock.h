// SPDX-License-Identifier: LGPL-2.1-or-later
// Scoped ownership of a kernel mutex with a 10 s limit.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Thread-bound: lives on the guarded operation's stack.
class CAutoLockMutex {
 public:
  struct tagAutoLockFailed {};

  static constexpr DWORD kWaitMs = 10000;

  explicit CAutoLockMutex(HANDLE mutex);
  ~CAutoLockMutex();
  CAutoLockMutex(const CAutoLockMutex&) = delete;
  CAutoLockMutex& operator=(const CAutoLockMutex&) = delete;

  bool Lock();
  void Unlock();

 private:
  HANDLE mutex;
  uint8_t locked;
};
