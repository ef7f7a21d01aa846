#include "log/LogClock.h"

#include <ctime>

namespace klog::detail {

std::atomic<uint64_t> clockReads{0};
std::atomic<uint64_t> messageFormats{0};

bool readLocalTime(LocalTime& out) {
  clockReads.fetch_add(1, std::memory_order_relaxed);
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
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
