// SPDX-License-Identifier: LGPL-2.1-or-later
// Unaligned little-endian fields in request and reply buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Moves values between variables and byte offsets with memcpy, so fields need no alignment;
// callers must ensure offset + sizeof(T) bytes exist.
template <typename T>
inline void putField(void* buffer, size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, &value, sizeof value);
}

template <typename T>
inline T getField(const void* buffer, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, sizeof value);
  return value;
}
