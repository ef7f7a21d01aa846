// One log engine: its channels, the per-thread scope stacks, record dispatch and banners.
#include "log/LogEngine.h"

#include <ctime>
#include <new>

#include "log/FileOutput.h"
#include "platform/text.h"

namespace {

constexpr size_t kChannelListCapacity = 256;
constexpr char16_t kUndefinedWide[] = u"undefined";
constexpr char kUndefined[] = "undefined";

}  // namespace

LogEngine::~LogEngine() {
  Close();
}

int32_t LogEngine::Initialize(uint32_t systemDetail, uint32_t fileDetail, const char16_t* logDirectory,
                              uint32_t ideDetail) {
  if (systemDetail != 0) OpenSystemOutput(systemDetail);
  if (fileDetail != 0) OpenFileOutput(fileDetail, logDirectory);
  if (ideDetail != 0) OpenIdeOutput(ideDetail);
  if (outputs_.empty()) return -1;
  writeBanner("LogEngine::Initialize", u"   >>>>>>>>>>>>>>>>> Open the log channels: %s for: %s");
  return 0;
}

bool LogEngine::hasKind(uint32_t kind, uint32_t detail) {
  for (auto& output : outputs_) {
    if (output->kind() == kind) {
      output->setDetail(detail);
      return true;
    }
  }
  return false;
}

void LogEngine::addOpened(std::unique_ptr<LogOutput> output, uint32_t detail) {
  if (!output || output->Open() != 0) return;
  output->setDetail(detail);
  outputs_.push_back(std::move(output));
}

void LogEngine::OpenSystemOutput(uint32_t detail) {
  if (!hasKind(LOG_CHANNEL_SYSTEM, detail))
    addOpened(std::unique_ptr<LogOutput>(new (std::nothrow) EventOutput), detail);
}

void LogEngine::OpenFileOutput(uint32_t detail, const char16_t* logDirectory) {
  if (hasKind(LOG_CHANNEL_FILE, detail)) return;
  std::unique_ptr<FileOutput> file(new (std::nothrow) FileOutput);
  if (!file) return;
  file->setBaseName(u"KORDAL");
  file->setDirectory(logDirectory);
  file->truncateOnOpen = false;
  file->datedName = false;
  addOpened(std::move(file), detail);
}

void LogEngine::OpenIdeOutput(uint32_t detail) {
  if (!hasKind(LOG_CHANNEL_IDE, detail))
    addOpened(std::unique_ptr<LogOutput>(new (std::nothrow) IDEOutput), detail);
}

void LogEngine::Close() {
  writeBanner("LogEngine::Close", u"   <<<<<<<<<<<<<<<<< Close the log channels: %s for: %s");
  for (auto& output : outputs_) output->Close();
  outputs_.clear();
  std::lock_guard lock(stacksMutex_);
  threadStacks_.clear();
}

void LogEngine::writeBanner(const char* functionName, const char16_t* format) {
  if (minThreshold_ > SEV_BANNER) return;
  char16_t channels[kChannelListCapacity] = {};
  size_t used = 0;
  for (const auto& output : outputs_) {
    const char16_t* separator = used == 0 ? u"" : u", ";
    used +=
        plat::formatWide(channels + used, kChannelListCapacity - used, u"%s%s", separator, output->name());
  }
  LogRecord record;
  char* timeText = LogStampTime(&record);
  char16_t* message = LogFormatMessage(format, channels, GetCommandLineW());
  record.processId = GetCurrentProcessId();
  record.threadId = GetCurrentThreadId();
  record.timeText = timeText;
  record.category = "LogEngine";
  record.moduleHandle = nullptr;
  record.moduleName = "( )";
  record.sourceFile = u".\\LogEngine.cpp";
  record.functionName = functionName;
  record.line = __LINE__;
  record.severity = SEV_BANNER;
  record.code = 0;
  record.message = message;
  Dispatch(record);
  LogReleaseTexts(timeText, message);
}

LogEngine::ThreadStack* LogEngine::stackOf(uint32_t threadId, bool create) {
  auto found = threadStacks_.find(threadId);
  if (found != threadStacks_.end()) return found->second.get();
  if (!create) return nullptr;
  try {
    auto stack = std::make_unique<ThreadStack>();
    stack->elements.reserve(16);
    stack->elements.push_back(static_cast<uint32_t>(std::time(nullptr)));
    stack->last = 0;
    return threadStacks_.emplace(threadId, std::move(stack)).first->second.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t LogEngine::Dispatch(const LogRecord& given) {
  LogRecord record = given;
  if (record.timeText == nullptr) record.timeText = kUndefined;
  if (record.category == nullptr) record.category = kUndefined;
  if (record.moduleName == nullptr) record.moduleName = kUndefined;
  if (record.functionName == nullptr) record.functionName = kUndefined;
  if (record.sourceFile == nullptr) record.sourceFile = kUndefinedWide;
  if (record.message == nullptr) record.message = kUndefinedWide;
  LogRecord shortened = record;
  char16_t source[260];
  LogShortenSource(record.sourceFile, source);
  shortened.sourceFile = source;
  const char16_t* severityName = LogSeverityName(record.severity);

  int32_t nestingLevel = 0;
  uint64_t identifier = ~uint64_t{0};
  {
    std::lock_guard lock(stacksMutex_);
    ThreadStack* stack = stackOf(record.threadId, false);
    if (stack != nullptr && stack->last >= 0) nestingLevel = stack->last - 1;
    if (stack == nullptr) stack = stackOf(record.threadId, true);
    if (stack != nullptr) {
      uint32_t firstSeen = stack->last >= 0 ? stack->elements[0] : 0xFFFFFFFFu;
      identifier = (uint64_t{record.threadId} << 44) + (firstSeen & 0x3FFFFu);
    }
  }

  char16_t line[kLineCapacity];
  for (auto& output : outputs_) {
    if (static_cast<uint32_t>(record.severity) < output->threshold() || output->detail() == 0) continue;
    int32_t length = FormatRecordLine(shortened, severityName, *output, nestingLevel, identifier, line);
    output->Write(line, length, record);
  }
  return 0;
}

void LogEngine::recomputeMinThreshold() {
  minThreshold_ = SEV_MANDATORY;
  for (const auto& output : outputs_)
    if (output->detail() != 0 && output->threshold() < minThreshold_) minThreshold_ = output->threshold();
}

void LogEngine::SetChannelThreshold(int32_t threshold, uint32_t kind) {
  for (auto& output : outputs_)
    if (output->kind() == kind) output->setThreshold(threshold < SEV_MANDATORY ? threshold : SEV_ERROR);
  recomputeMinThreshold();
}

bool LogEngine::hasDetailedChannel() const {
  for (const auto& output : outputs_)
    if (output->detail() != 0) return true;
  return false;
}

int32_t LogEngine::PushScope(int32_t value) {
  std::lock_guard lock(stacksMutex_);
  ThreadStack* stack = stackOf(GetCurrentThreadId(), true);
  if (stack == nullptr) return -1;
  try {
    ++stack->last;
    if (static_cast<size_t>(stack->last) < stack->elements.size())
      stack->elements[stack->last] = static_cast<uint32_t>(value);
    else
      stack->elements.push_back(static_cast<uint32_t>(value));
  } catch (const std::bad_alloc&) {
    --stack->last;
    return -1;
  }
  return 0;
}

int32_t LogEngine::PopScope() {
  std::lock_guard lock(stacksMutex_);
  ThreadStack* stack = stackOf(GetCurrentThreadId(), false);
  if (stack != nullptr && stack->last >= 0) --stack->last;
  return 0;
}

void LogEngine::addOutput(std::unique_ptr<LogOutput> output) {
  outputs_.push_back(std::move(output));
  recomputeMinThreshold();
}

std::unique_ptr<LogOutput> LogEngine::removeOutput(const LogOutput* output) {
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
    if (it->get() != output) continue;
    auto taken = std::move(*it);
    outputs_.erase(it);
    recomputeMinThreshold();
    return taken;
  }
  return nullptr;
}
