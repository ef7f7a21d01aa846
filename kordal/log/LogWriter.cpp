// SPDX-License-Identifier: LGPL-2.1-or-later
// The writer side of the log: texts of a record, the logging call's body and LogScope.
#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "log/Log.h"
#include "log/LogClock.h"
#include "platform/text.h"

uint32_t processLogHandle = 0;

namespace {

constexpr size_t kMessageCapacity = 512;
constexpr size_t kTimeCapacity = 32;
// Fallbacks are static texts so a writer never fails; LogReleaseTexts leaves them alone.
char16_t kMessageFallback[] = u"Can't prepare error message";
char kTimeFallback[] = "error_data error_time";

void formatMessageInto(char16_t* buffer, const char16_t* format, va_list args) {
  klog::detail::messageFormats.fetch_add(1, std::memory_order_relaxed);
  plat::vformatWide(buffer, kMessageCapacity, format, args);
}

char16_t* formatMessageV(const char16_t* format, va_list args) {
  auto* buffer = new (std::nothrow) char16_t[kMessageCapacity];
  if (buffer == nullptr) {
    klog::detail::messageFormats.fetch_add(1, std::memory_order_relaxed);
    return kMessageFallback;
  }
  formatMessageInto(buffer, format, args);
  return buffer;
}

char* twoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "dd.mm.yyyy hh:mm:ss.ms" (milliseconds without leading zeros) into kTimeCapacity bytes.
// Written by hand: snprintf costs more than the rest of a record's preparation.
void formatTime(char* out, const klog::detail::LocalTime& t) {
  bool plain = t.day >= 0 && t.day < 100 && t.month >= 0 && t.month < 100 && t.year >= 1000 &&
               t.year < 10000 && t.hour >= 0 && t.hour < 100 && t.minute >= 0 && t.minute < 100 &&
               t.second >= 0 && t.second < 100;
  if (!plain) {
    std::snprintf(out, kTimeCapacity, "%02d.%02d.%d %02d:%02d:%02d.%hu", t.day, t.month, t.year, t.hour,
                  t.minute, t.second, t.milliseconds);
    return;
  }
  char* p = twoDigits(out, t.day);
  *p++ = '.';
  p = twoDigits(p, t.month);
  *p++ = '.';
  p = twoDigits(twoDigits(p, t.year / 100), t.year % 100);
  *p++ = ' ';
  p = twoDigits(p, t.hour);
  *p++ = ':';
  p = twoDigits(p, t.minute);
  *p++ = ':';
  p = twoDigits(p, t.second);
  *p++ = '.';
  char digits[5];
  int n = 0;
  for (unsigned v = t.milliseconds; n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n) *p++ = digits[--n];
  *p = 0;
}

// Reads the clock into `out` and stores the date in the record; false (nothing changed) when
// the time cannot be read.
bool stampTime(char* out, LogRecord* record) {
  klog::detail::LocalTime now{};
  if (!klog::detail::readLocalTime(now)) return false;
  formatTime(out, now);
  record->day = now.day;
  record->month = now.month;
  record->year = now.year;
  return true;
}

// getpid(2) is a system call every time; a forked child learns its own id afresh.
std::atomic<DWORD> cachedProcessId{0};

DWORD processId() {
  DWORD id = cachedProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { cachedProcessId.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  id = GetCurrentProcessId();
  cachedProcessId.store(id, std::memory_order_relaxed);
  return id;
}

}  // namespace

// Formats a message into a new 512-character text (cut to 511). Returns the fixed fallback
// text when no memory can be had. Any thread.
char16_t* LogFormatMessage(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* message = formatMessageV(format, args);
  va_end(args);
  return message;
}

// Returns a new time text "dd.mm.yyyy hh:mm:ss.ms" and fills the record's date; the fixed
// fallback text (date left unset) when the time cannot be read. Any thread.
char* LogStampTime(LogRecord* record) {
  auto* buffer = new (std::nothrow) char[kTimeCapacity];
  if (buffer == nullptr) {
    klog::detail::LocalTime now{};
    klog::detail::readLocalTime(now);
    return kTimeFallback;
  }
  if (stampTime(buffer, record)) return buffer;
  delete[] buffer;
  return kTimeFallback;
}

// Releases texts made by LogStampTime and LogFormatMessage; null and the fallbacks are kept.
void LogReleaseTexts(char* timeText, char16_t* message) {
  if (timeText != kTimeFallback) delete[] timeText;
  if (message != kMessageFallback) delete[] message;
}

namespace klog::detail {

HMODULE ownModule() {
  static HMODULE const module = GetModuleHandleW(nullptr);
  return module;
}

namespace {

// The texts live on the writer's stack: a record needs no heap.
void writeRecord(const Site& site, int32_t severity, int32_t code, const char16_t* message) {
  LogRecord record;
  char timeText[kTimeCapacity];
  record.timeText = stampTime(timeText, &record) ? timeText : kTimeFallback;
  record.message = message;
  record.processId = processId();
  record.threadId = GetCurrentThreadId();
  record.category = site.category;
  record.moduleHandle = ownModule();
  record.moduleName = "KORDAL";
  record.sourceFile = site.sourceFile;
  record.functionName = site.functionName;
  record.line = site.line;
  record.severity = severity;
  record.code = code;
  LogWrite(processLogHandle, &record);
}

}  // namespace

void write(const Site& site, int32_t severity, int32_t code, const char16_t* format, ...) {
  char16_t message[kMessageCapacity];
  va_list args;
  va_start(args, format);
  formatMessageInto(message, format, args);
  va_end(args);
  writeRecord(site, severity, code, message);
}

}  // namespace klog::detail

LogScope::LogScope(const klog::detail::Site& site) : site_(site) {
  LogPushScope(processLogHandle, 0);
  if (klog::enabled(SEV_TRACE)) klog::detail::write(site_, SEV_TRACE, 0, u"Enter");
}

LogScope::~LogScope() {
  if (klog::enabled(SEV_TRACE)) klog::detail::write(site_, SEV_TRACE, 0, u"Leave");
  LogPopScope(processLogHandle);
}
