// SPDX-License-Identifier: LGPL-2.1-or-later
// Test helper: captures the records of the default log engine in memory.
//
// Target `kordallog_testing`, a static library linked into test programs only, next to the
// log it captures: tests of the SDK link `kordalinternal` (the SDK with its log), the log's
// own tests link `kordallog`. libkordal.so exports no log symbols, so a program that uses
// it cannot capture its records; never link libkordal.so and these into one program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klog::testing {

struct CapturedRecord {
  int32_t severity = 0;
  int32_t code = 0;
  std::string message;       // UTF-8
  std::u16string message16;  // as written
  std::string functionName;
  std::string category;
  std::u16string sourceFile;  // as records carry it, e.g. ".\\Lumora\\LumoraGrabber.cpp"
  int32_t line = 0;
  uint32_t threadId = 0;
  std::u16string lineText;  // the full detail-5 line the engine formatted
};

class MemoryOutput;

// While alive, the default engine (opened for the purpose when the process has none) holds
// an in-memory channel at `threshold`; records of that severity and above are kept.
// Thread-safe: records may arrive from any thread while the test reads them.
class LogCapture {
 public:
  explicit LogCapture(int32_t threshold = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // Whether a record of this severity and code has `messagePart` in its message.
  bool contains(int32_t severity, int32_t code, std::string_view messagePart) const;
  size_t count(int32_t severity, int32_t code) const;
  void clear();

 private:
  MemoryOutput* output_;
};

}  // namespace klog::testing
