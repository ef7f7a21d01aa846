// SPDX-License-Identifier: LGPL-2.1-or-later
// The log engine, its registry keyed by log handle and the operations that open, close and
// tune it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "log/LogOutput.h"

int32_t LogCreateEngine(uint32_t logHandle);
int32_t LogOpen(uint32_t logHandle, const char16_t* logDirectory, uint32_t systemDetail, uint32_t fileDetail,
                uint32_t ideDetail);
int32_t LogClose(uint32_t logHandle);
int32_t LogSetThreshold(uint32_t logHandle, int32_t threshold, uint32_t kind);

// One engine: its channels in the order they were added and the per-thread scope stacks.
// Changed only under the registry's exclusive lock; Dispatch runs under its shared lock from
// any thread. A thread's scope stack is its own: the table of stacks has a lock of its own for
// finding and making one, and each thread keeps its stack at hand so the scope operations of
// the default engine need neither lock (see pushOwnScope).
class LogEngine {
 public:
  static constexpr size_t kLineCapacity = 4096;

  LogEngine();
  virtual ~LogEngine();
  LogEngine(const LogEngine&) = delete;
  LogEngine& operator=(const LogEngine&) = delete;

  int32_t Initialize(uint32_t systemDetail, uint32_t fileDetail, const char16_t* logDirectory,
                     uint32_t ideDetail);
  void OpenSystemOutput(uint32_t detail);
  void OpenFileOutput(uint32_t detail, const char16_t* logDirectory);
  void OpenIdeOutput(uint32_t detail);
  void Close();
  int32_t Dispatch(const LogRecord& record);
  void SetChannelThreshold(int32_t threshold, uint32_t kind);

  int32_t PushScope(int32_t value);
  int32_t PopScope();

  // Adds a channel that is already open (the test capture's memory channel).
  void addOutput(std::unique_ptr<LogOutput> output);
  // Takes a channel out again without closing it.
  std::unique_ptr<LogOutput> removeOutput(const LogOutput* output);

  bool hasChannel() const { return !outputs_.empty(); }
  bool hasDetailedChannel() const;
  uint32_t minThreshold() const { return minThreshold_; }
  const std::vector<std::unique_ptr<LogOutput>>& outputs() const { return outputs_; }

  int32_t openCount = 0;
  // Names this engine's current set of stacks: never reused, changed by Close.
  uint64_t id() const { return id_; }

  // A thread's scope stack. Element 0 is the time the engine first met the thread; `last` is
  // the index of the top element, one per open scope above it (the values pushed are always 0
  // and never read, so only the count is kept). It may fall below 0 when pops outnumber
  // pushes, as the identifier rules expect. Only its own thread changes `last`.
  struct alignas(64) ThreadStack {
    uint32_t firstSeen = 0;
    std::atomic<int32_t> last{0};
  };

 private:
  bool hasKind(uint32_t kind, uint32_t detail);
  void addOpened(std::unique_ptr<LogOutput> output, uint32_t detail);
  void writeBanner(const char* functionName, const char16_t* format);
  ThreadStack* stackOf(uint32_t threadId, bool create);
  void recomputeMinThreshold();

  uint64_t id_;
  std::mutex stacksMutex_;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadStack>> threadStacks_;
  std::vector<std::unique_ptr<LogOutput>> outputs_;
  uint32_t minThreshold_ = SEV_MANDATORY;
};

namespace klog::detail {

// The scope operations of the calling thread on the engine of that id without any lock, when
// the thread already holds its stack of that engine; false (nothing done) otherwise, and the
// caller takes the engine's own PushScope or PopScope.
bool pushOwnScope(uint64_t engineId);
bool popOwnScope(uint64_t engineId);

}  // namespace klog::detail

// The line of one record for one channel by its detail level, into a buffer of
// LogEngine::kLineCapacity characters (cut to one less); returns its length.
int32_t FormatRecordLine(const LogRecord& record, const char16_t* severityName, const LogOutput& channel,
                         int32_t nestingLevel, uint64_t identifier, char16_t* buffer);
const char16_t* LogSeverityName(int32_t severity);
// The part of a source path after its last backslash but one (at most 259 characters).
void LogShortenSource(const char16_t* source, char16_t (&out)[260]);
// The same part without a copy where it can be had: a pointer into `source`, or `spare` holding
// the part of a text longer than 259 characters.
const char16_t* LogShortSource(const char16_t* source, char16_t (&spare)[260]);
