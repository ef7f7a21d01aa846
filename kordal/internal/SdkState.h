// SPDX-License-Identifier: LGPL-2.1-or-later
// Process-wide SDK error state and the RequestStatus word of driver requests.
#pragma once

#include <atomic>
#include <cstdint>

#include "KORDAL.h"

// System error of the board layer's last failing system call; read only by log messages.
extern uint32_t lastSystemError;

// lastError and lastSystemError are shared without a lock by design; wait callbacks write
// them from pool threads, so every SDK access goes through a relaxed atomic.
inline void setLastError(uint32_t code) {
  std::atomic_ref<uint32_t>(lastError).store(code, std::memory_order_relaxed);
}
inline uint32_t getLastError() {
  return std::atomic_ref<uint32_t>(lastError).load(std::memory_order_relaxed);
}
inline void setLastSystemError(uint32_t code) {
  std::atomic_ref<uint32_t>(lastSystemError).store(code, std::memory_order_relaxed);
}
inline uint32_t getLastSystemError() {
  return std::atomic_ref<uint32_t>(lastSystemError).load(std::memory_order_relaxed);
}

// Result of GuardedDeviceIoControl: bits 0-15 Win32 error, 16-23 low byte of a driver result,
// 24-31 SDK error code.
using RequestStatus = uint32_t;
inline uint32_t statusWin32Error(RequestStatus s) {
  return s & 0xFFFFu;
}
inline uint32_t statusDriverByte(RequestStatus s) {
  return (s >> 16) & 0xFFu;
}
inline uint32_t statusErrorCode(RequestStatus s) {
  return s >> 24;
}
