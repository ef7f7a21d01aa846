// SPDX-License-Identifier: LGPL-2.1-or-later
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

// Ids start at 1, so a zero-filled OwnStack, whose engineId is 0, never matches an engine.
std::atomic<uint64_t> nextEngineId{1};

// The calling thread's stack of the engine it used last. Plain data, so it can be read to the
// thread's very end (records of static destructors come after the thread's own clean-up).
struct OwnStack {
  uint64_t engineId;
  uint32_t threadId;
  LogEngine::ThreadStack* stack;
  bool gone;  // the thread's clean-up has run: keep nothing more
};

constinit thread_local OwnStack own{};

OwnStack& ownStack() {
  return own;
}

// The thread's share of that stack. Holding it keeps a push or pop that races with the
// engine's Close harmless: it changes a stack nobody reads any more.
struct OwnShare {
  std::shared_ptr<LogEngine::ThreadStack> stack;
  // Runs when the thread ends. Clearing `own` sends later calls to the engine's table, and `gone`
  // stops keepOwnStack from touching a share that has already been destroyed.
  ~OwnShare() { own = OwnStack{0, 0, nullptr, true}; }
};

// Holds one stack per thread: a new one replaces the share of the last, so a thread alternating
// between two engines takes the table's lock at each switch.
void keepOwnStack(uint64_t engineId, uint32_t threadId, std::shared_ptr<LogEngine::ThreadStack> stack) {
  if (own.gone) return;
  thread_local OwnShare share;
  share.stack = std::move(stack);
  own = OwnStack{engineId, threadId, share.stack.get(), false};
}

// A separate load and store is enough because only the owning thread writes `last`; it is atomic
// because Dispatch may read it for a record that names another thread.
void push(LogEngine::ThreadStack& stack) {
  stack.last.store(stack.last.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void pop(LogEngine::ThreadStack& stack) {
  int32_t last = stack.last.load(std::memory_order_relaxed);
  // The count stops at -1: from 0 one extra pop gives -1, further pops change nothing, and the
  // next push brings it back to 0.
  if (last >= 0) stack.last.store(last - 1, std::memory_order_relaxed);
}

}  // namespace

namespace klog::detail {

bool pushOwnScope(uint64_t engineId) {
  OwnStack& own = ownStack();
  if (own.engineId != engineId || own.stack == nullptr) return false;
  push(*own.stack);
  return true;
}

bool popOwnScope(uint64_t engineId) {
  OwnStack& own = ownStack();
  if (own.engineId != engineId || own.stack == nullptr) return false;
  pop(*own.stack);
  return true;
}

}  // namespace klog::detail

LogEngine::LogEngine() : id_(nextEngineId.fetch_add(1)) {}

LogEngine::~LogEngine() {
  Close();
}

// Fails only when no channel at all is there. A channel that cannot be opened is left out
// silently, and the banner lists the ones present.
int32_t LogEngine::Initialize(uint32_t systemDetail, uint32_t fileDetail, const char16_t* logDirectory,
                              uint32_t ideDetail) {
  if (systemDetail != 0) OpenSystemOutput(systemDetail);
  if (fileDetail != 0) OpenFileOutput(fileDetail, logDirectory);
  if (ideDetail != 0) OpenIdeOutput(ideDetail);
  if (outputs_.empty()) return -1;
  writeBanner("LogEngine::Initialize", u"   >>>>>>>>>>>>>>>>> Open the log channels: %s for: %s");
  return 0;
}

// More than a query: a channel already there gets the new detail, so opening a kind twice retunes
// it instead of adding a second one.
bool LogEngine::hasKind(uint32_t kind, uint32_t detail) {
  for (auto& output : outputs_) {
    if (output->kind() == kind) {
      output->setDetail(detail);
      return true;
    }
  }
  return false;
}

// Takes the null of a failed allocation too. A channel whose Open fails is destroyed here and
// never joins the list.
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
  // Name, directory and flags must be set before addOpened, which opens the file at once.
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
  // The banner goes out first, while the channels it names can still write.
  writeBanner("LogEngine::Close", u"   <<<<<<<<<<<<<<<<< Close the log channels: %s for: %s");
  for (auto& output : outputs_) output->Close();
  outputs_.clear();
  std::lock_guard lock(stacksMutex_);
  threadStacks_.clear();
  // Stacks that threads still hold belong to the engine as it was.
  id_ = nextEngineId.fetch_add(1);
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
  // The time text and the message are held until LogReleaseTexts below; the record only points at
  // them, so the release must follow Dispatch.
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

// The stack of that thread, made when missing and `create` is set; null when there is none
// or no memory. The calling thread's own stack is kept at hand for later calls.
LogEngine::ThreadStack* LogEngine::stackOf(uint32_t threadId, bool create) {
  OwnStack& own = ownStack();
  // The lock-free path. The thread id is compared as well because Dispatch asks for the stack of
  // the record's thread, which need not be the caller.
  if (own.engineId == id_ && own.threadId == threadId && own.stack != nullptr) return own.stack;
  std::shared_ptr<ThreadStack> stack;
  {
    std::lock_guard lock(stacksMutex_);
    auto found = threadStacks_.find(threadId);
    if (found != threadStacks_.end()) {
      stack = found->second;
    } else {
      if (!create) return nullptr;
      try {
        stack = std::make_shared<ThreadStack>();
        stack->firstSeen = static_cast<uint32_t>(std::time(nullptr));
        threadStacks_.emplace(threadId, stack);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
  }
  // Taken before the share is moved away. The table's own share keeps the pointer valid until
  // Close clears it.
  ThreadStack* found = stack.get();
  if (threadId == GetCurrentThreadId()) keepOwnStack(id_, threadId, std::move(stack));
  return found;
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
  // The result may point into the original text or into `source`, so both must outlive the loop
  // below. For example, a\b\c.cpp is shortened to b\c.cpp.
  shortened.sourceFile = LogShortSource(record.sourceFile, source);
  const char16_t* severityName = LogSeverityName(record.severity);

  int32_t nestingLevel = 0;
  uint64_t identifier = ~uint64_t{0};
  ThreadStack* stack = stackOf(record.threadId, false);
  int32_t last = stack != nullptr ? stack->last.load(std::memory_order_relaxed) : -1;
  // With no open scope `last` is 0 and the level is -1; three open scopes give 2. A thread without
  // a stack, or with `last` at -1, gets 0.
  if (last >= 0) nestingLevel = last - 1;
  if (stack == nullptr) {
    stack = stackOf(record.threadId, true);
    // A stack made just now counts as having no open scope, so the identifier below uses its
    // firstSeen rather than the all-ones value.
    last = 0;
  }
  if (stack != nullptr) {
    uint32_t firstSeen = last >= 0 ? stack->firstSeen : 0xFFFFFFFFu;
    // The low 20 bits of the thread id land on top and the low 18 bits of the first-seen second at
    // the bottom. Thread 5 first seen at 0x65A1B2C3 gives 0x50000001B2C3. If no stack could be
    // made, the identifier stays all ones.
    identifier = (uint64_t{record.threadId} << 44) + (firstSeen & 0x3FFFFu);
  }

  // Two characters more than a line takes: a channel may add its line end in place.
  char16_t line[kLineCapacity + 2];
  for (auto& output : outputs_) {
    // The cast turns a negative severity into a huge number, so such a record is not held back as
    // too minor. Detail 0 silences a channel whatever its threshold.
    if (static_cast<uint32_t>(record.severity) < output->threshold() || output->detail() == 0) continue;
    // Laid out afresh for each channel, since the detail differs and the channel before may have
    // written its line end into the buffer.
    int32_t length = FormatRecordLine(shortened, severityName, *output, nestingLevel, identifier, line);
    output->WriteWithRoom(line, length, record);
  }
  return 0;
}

void LogEngine::recomputeMinThreshold() {
  // Channels with detail 0 do not count; with no other channel the value stays at SEV_MANDATORY.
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

int32_t LogEngine::PushScope(int32_t) {
  ThreadStack* stack = stackOf(GetCurrentThreadId(), true);
  if (stack == nullptr) return -1;
  push(*stack);
  return 0;
}

// Makes no stack: a pop on a thread the engine has not met does nothing and still returns 0.
int32_t LogEngine::PopScope() {
  ThreadStack* stack = stackOf(GetCurrentThreadId(), false);
  if (stack != nullptr) pop(*stack);
  return 0;
}

void LogEngine::addOutput(std::unique_ptr<LogOutput> output) {
  outputs_.push_back(std::move(output));
  recomputeMinThreshold();
}

std::unique_ptr<LogOutput> LogEngine::removeOutput(const LogOutput* output) {
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
    if (it->get() != output) continue;
    // Moved out before the erase, which would otherwise destroy the channel; the caller then owns
    // it.
    auto taken = std::move(*it);
    outputs_.erase(it);
    recomputeMinThreshold();
    return taken;
  }
  return nullptr;
}
