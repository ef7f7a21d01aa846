// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/testing/LogCapture.h"

#include <mutex>

#include "log/LogRegistry.h"
#include "platform/text.h"

// Keeps log records in memory so that a test can query them. LogCapture hands ownership of a
// MemoryOutput to engine 0 and keeps only a plain pointer to it. Write appends records to the
// output's vector, which the query methods read; one mutex in the output guards it between writing
// threads and the test.
extern "C" const int kordalLogCaptureAnchor = 1;

namespace klog::testing {

// The capture's channel; kind 16 keeps it apart from the three real kinds.
class MemoryOutput final : public LogOutput {
 public:
  MemoryOutput() : LogOutput(u"Memory_Output", 16, 0) {}
  int32_t Open() override { return 0; }
  void Close() override {}
  int32_t Write(const char16_t* line, int32_t length, const LogRecord& r) override {
    // The texts are copied into owned strings because a writer may hold them on its stack, as
    // klog::detail::write does. Building the copy before locking leaves only the push under the
    // mutex.
    CapturedRecord captured;
    captured.severity = r.severity;
    captured.code = r.code;
    captured.message16 = r.message;
    captured.message = plat::toUtf8(captured.message16);
    captured.functionName = r.functionName;
    captured.category = r.category;
    captured.sourceFile = r.sourceFile;
    captured.line = r.line;
    captured.threadId = r.threadId;
    captured.lineText.assign(line, static_cast<size_t>(length));
    std::lock_guard lock(mutex);
    records.push_back(std::move(captured));
    return 0;
  }

  mutable std::mutex mutex;
  std::vector<CapturedRecord> records;
};

LogCapture::LogCapture(int32_t threshold) {
  auto output = std::make_unique<MemoryOutput>();
  output->setDetail(5);
  output->setThreshold(static_cast<uint32_t>(threshold));
  // Taken before the move below, which leaves `output` null.
  output_ = output.get();
  klog::detail::changeEngine(0, true, [&](LogEngine* engine) { engine->addOutput(std::move(output)); });
}

LogCapture::~LogCapture() {
  // Declared outside the callback, so the output is destroyed only when the destructor ends, after
  // it has left the engine.
  std::unique_ptr<LogOutput> taken;
  klog::detail::changeEngine(0, false, [&](LogEngine* engine) {
    if (engine != nullptr) taken = engine->removeOutput(output_);
  });
  klog::detail::dropEngineIfEmpty(0);
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(output_->mutex);
  return output_->records;
}

// The search runs on the UTF-8 text; an empty `messagePart` matches on severity and code alone.
bool LogCapture::contains(int32_t severity, int32_t code, std::string_view messagePart) const {
  std::lock_guard lock(output_->mutex);
  for (const auto& r : output_->records)
    if (r.severity == severity && r.code == code && r.message.find(messagePart) != std::string::npos)
      return true;
  return false;
}

size_t LogCapture::count(int32_t severity, int32_t code) const {
  std::lock_guard lock(output_->mutex);
  size_t n = 0;
  for (const auto& r : output_->records)
    if (r.severity == severity && r.code == code) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(output_->mutex);
  output_->records.clear();
}

}  // namespace klog::testing
