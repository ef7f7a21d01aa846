// SPDX-License-Identifier: LGPL-2.1-or-later
// The diagnostic log's writer side: severities, the record, the writer operations and the
// logging macros every SDK source uses.
//
// The log's state (engine registry, default-engine gate, configuration object) lives in the
// static library kordallog, which is linked into libkordal.so only. Code inside the SDK
// reaches it directly; tests of the SDK link `kordal` alone and use the symbols that
// libkordal.so exports, so there is exactly one log per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "log/LogSite.h"
#include "platform/win32.h"

enum LogSeverity : int32_t {
  SEV_DEBUG = 0,
  SEV_TRACE = 1,
  SEV_NOTICE = 2,
  SEV_WARNING = 3,
  SEV_ERROR = 4,
  SEV_MANDATORY = 5,
  SEV_BANNER = 6
};

// Filled by a writer on its own stack; the engine reads it and frees none of its texts.
struct LogRecord {
  uint32_t processId = 0;
  uint32_t threadId = 0;
  const char* timeText = nullptr;
  const char* category = nullptr;
  HMODULE moduleHandle = nullptr;
  const char* moduleName = nullptr;
  const char16_t* sourceFile = nullptr;
  const char* functionName = nullptr;
  int32_t line = 0;
  int32_t severity = SEV_MANDATORY;
  int32_t code = -1;
  const char16_t* message = nullptr;
  int32_t day = -1;
  int32_t month = -1;
  int32_t year = -1;
};

// The log handle all SDK code writes through; 0 names the default engine.
extern uint32_t processLogHandle;

bool LogIsEnabled(HMODULE moduleHandle, uint32_t logHandle, int32_t severity);
int32_t LogWrite(uint32_t logHandle, const LogRecord* record);
int32_t LogPushScope(uint32_t logHandle, int32_t value);
int32_t LogPopScope(uint32_t logHandle);
char16_t* LogFormatMessage(const char16_t* format, ...);
char* LogStampTime(LogRecord* record);
void LogReleaseTexts(char* timeText, char16_t* message);

namespace klog::detail {

// The default engine's lowest threshold while it has a channel, else kGateClosed: one
// relaxed load answers the enabled question for handle 0 without touching the registry.
inline constexpr uint64_t kGateClosed = uint64_t{1} << 32;
extern std::atomic<uint64_t> defaultGate;

// Where a record comes from; every field points to static storage.
struct Site {
  const char* category;
  const char16_t* sourceFile;
  const char* functionName;
  int32_t line;
};

// Builds, writes and releases one record (the steps after the enabled check).
void write(const Site& site, int32_t severity, int32_t code, const char16_t* format, ...);
HMODULE ownModule();

}  // namespace klog::detail

namespace klog {

inline bool enabled(int32_t severity) {
  if (processLogHandle == 0) [[likely]]
    return uint64_t{static_cast<uint32_t>(severity)} >= detail::defaultGate.load(std::memory_order_relaxed);
  return LogIsEnabled(detail::ownModule(), processLogHandle, severity);
}

}  // namespace klog

// Traces "Enter" at construction and "Leave" at destruction, also when an exception leaves
// the scope. Thread-bound: lives on the writer's stack.
class LogScope {
 public:
  explicit LogScope(const klog::detail::Site& site);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  const klog::detail::Site& site_;
};

#ifdef KORDAL_SOURCE_ROOT
#define KLOG_SOURCE_ROOT_ KORDAL_SOURCE_ROOT
#else
#define KLOG_SOURCE_ROOT_ ""
#endif

#define KLOG_CAT_(a, b) a##b
#define KLOG_CAT(a, b) KLOG_CAT_(a, b)

// Names the category of every record of this source file; once per .cpp after the includes.
#define KLOG_CATEGORY(text)                                              \
  namespace {                                                            \
  [[maybe_unused]] constexpr const char* const klogFileCategory_ = text; \
  }                                                                      \
  static_assert(true, "")

#define KLOG_SITE_(category, fileText)                                                         \
  static constexpr auto klogFile_ = fileText;                                                  \
  static constexpr auto klogFunction_ = ::klog::detail::makeFunctionName(__PRETTY_FUNCTION__); \
  static constexpr ::klog::detail::Site klogSite_ {                                            \
    category, klogFile_.text, klogFunction_.text, __LINE__                                     \
  }

#define KLOG_FILE_ ::klog::detail::makeSourceName(__FILE__, KLOG_SOURCE_ROOT_)

// True when a record of severity `sev` would reach a channel.
#define KLOG_ENABLED(sev) (::klog::enabled(sev))

// KLOGX(category, sourceStem, sev, code, fmt, ...): a record under another category and
// source file ("Lumora\\LumoraGrabber_DMA" gives ".\\Lumora\\LumoraGrabber_DMA.cpp").
// Arguments are evaluated only when the severity is enabled. `fmt` must be a literal of
// ours; outside texts go in as %s/%hs arguments.
#define KLOGX(category, sourceStem, sev, code, ...)                     \
  do {                                                                  \
    if (::klog::enabled(sev)) {                                         \
      KLOG_SITE_(category, ::klog::detail::makeSourceStem(sourceStem)); \
      ::klog::detail::write(klogSite_, sev, code, __VA_ARGS__);         \
    }                                                                   \
  } while (0)

// KLOG(sev, code, fmt, ...): the logging call under this file's category and name.
#define KLOG(sev, code, ...)                                    \
  do {                                                          \
    if (::klog::enabled(sev)) {                                 \
      KLOG_SITE_(klogFileCategory_, KLOG_FILE_);                \
      ::klog::detail::write(klogSite_, sev, code, __VA_ARGS__); \
    }                                                           \
  } while (0)

#define KLOG_SCOPE_WITH_(category, fileText)                                                          \
  static constexpr auto KLOG_CAT(klogScopeFile_, __LINE__) = fileText;                                \
  static constexpr auto KLOG_CAT(klogScopeFunction_, __LINE__) =                                      \
      ::klog::detail::makeFunctionName(__PRETTY_FUNCTION__);                                          \
  static constexpr ::klog::detail::Site KLOG_CAT(klogScopeSite_, __LINE__){                           \
      category, KLOG_CAT(klogScopeFile_, __LINE__).text, KLOG_CAT(klogScopeFunction_, __LINE__).text, \
      __LINE__};                                                                                      \
  LogScope KLOG_CAT(klogScope_, __LINE__)(KLOG_CAT(klogScopeSite_, __LINE__))

// Traces the enclosing operation's scope ("Enter"/"Leave" at TRACE).
#define KLOG_SCOPE() KLOG_SCOPE_WITH_(klogFileCategory_, KLOG_FILE_)
#define KLOG_SCOPEX(category, sourceStem) \
  KLOG_SCOPE_WITH_(category, ::klog::detail::makeSourceStem(sourceStem))
