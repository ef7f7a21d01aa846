// SPDX-License-Identifier: LGPL-2.1-or-later
// Wall-clock reading shared by the time stamp and the file channel's date check.
#pragma once

#include <atomic>
#include <cstdint>

namespace klog::detail {

struct LocalTime {
  int32_t day, month, year, hour, minute, second;
  uint16_t milliseconds;
};

// Current local time; false when the clock or the conversion fails. `clockRead`, when given,
// tells the two apart: true when only the conversion failed.
bool readLocalTime(LocalTime& out, bool* clockRead = nullptr);

// Counts clock readings so tests can tell that a disabled log never read the time.
extern std::atomic<uint64_t> clockReads;
// Counts LogFormatMessage calls for the same purpose.
extern std::atomic<uint64_t> messageFormats;

}  // namespace klog::detail
