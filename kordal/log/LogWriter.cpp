// The writer side of the log: texts of a record, the logging call's body and LogScope.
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

char16_t* formatMessageV(const char16_t* format, va_list args) {
  klog::detail::messageFormats.fetch_add(1, std::memory_order_relaxed);
  auto* buffer = new (std::nothrow) char16_t[kMessageCapacity];
  if (buffer == nullptr) return kMessageFallback;
  plat::vformatWide(buffer, kMessageCapacity, format, args);
  return buffer;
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
  klog::detail::LocalTime now{};
  if (!klog::detail::readLocalTime(now)) return kTimeFallback;
  auto* buffer = new (std::nothrow) char[kTimeCapacity];
  if (buffer == nullptr) return kTimeFallback;
  std::snprintf(buffer, kTimeCapacity, "%02d.%02d.%d %02d:%02d:%02d.%hu", now.day, now.month, now.year,
                now.hour, now.minute, now.second, now.milliseconds);
  record->day = now.day;
  record->month = now.month;
  record->year = now.year;
  return buffer;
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

void writeRecord(const Site& site, int32_t severity, int32_t code, char16_t* message) {
  LogRecord record;
  char* timeText = LogStampTime(&record);
  record.timeText = timeText;
  record.message = message;
  record.processId = GetCurrentProcessId();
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
  LogReleaseTexts(timeText, message);
}

}  // namespace

void write(const Site& site, int32_t severity, int32_t code, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* message = formatMessageV(format, args);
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
