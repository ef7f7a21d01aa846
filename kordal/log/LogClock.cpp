// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/LogClock.h"

#include <ctime>

namespace klog::detail {

std::atomic<uint64_t> clockReads{0};
std::atomic<uint64_t> messageFormats{0};

bool readLocalTime(LocalTime& out, bool* clockRead) {
  clockReads.fetch_add(1, std::memory_order_relaxed);
  timespec now{};
  bool read = clock_gettime(CLOCK_REALTIME, &now) == 0;
  if (clockRead != nullptr) *clockRead = read;
  if (!read) return false;
  // The conversion takes the time-zone lock and walks the zone's rules; within one second the
  // answer does not change (a zone the program switches to shows from the next second), so
  // each thread keeps its last one.
  thread_local time_t convertedSecond = -1;
  thread_local tm local{};
  if (now.tv_sec != convertedSecond) {
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
      convertedSecond = -1;
      return false;
    }
    convertedSecond = now.tv_sec;
  }
  out.day = local.tm_mday;
  out.month = local.tm_mon + 1;
  out.year = local.tm_year + 1900;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return true;
}

}  // namespace klog::detail
