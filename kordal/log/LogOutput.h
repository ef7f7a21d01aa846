// SPDX-License-Identifier: LGPL-2.1-or-later
// The abstract log channel and the two stateless channels (system-log stub, debugger).
#pragma once

#include <cstdint>

#include "log/Log.h"

enum LogChannelKind : uint32_t { LOG_CHANNEL_SYSTEM = 1, LOG_CHANNEL_FILE = 2, LOG_CHANNEL_IDE = 3 };

// A place finished lines go to. The engine owns its channels; Write may be called from any
// thread, the setters only while the engine is changed under its registry's exclusive lock.
class LogOutput {
 public:
  LogOutput(const char16_t* name, uint32_t kind, uint32_t threshold)
      : name_(name), kind_(kind), threshold_(threshold) {}
  virtual ~LogOutput() = default;
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;

  virtual uint64_t GetSize() { return 0; }
  virtual int32_t Open() = 0;
  virtual void Close() = 0;
  // line holds `length` characters without line end; 0, or -1 when the channel cannot write.
  virtual int32_t Write(const char16_t* line, int32_t length, const LogRecord& record) = 0;
  // The engine's way in: `line` has room for two more characters after its `length`, which a
  // channel may fill with its line end instead of copying the line.
  virtual int32_t WriteWithRoom(char16_t* line, int32_t length, const LogRecord& record) {
    return Write(line, length, record);
  }

  const char16_t* name() const { return name_; }
  uint32_t kind() const { return kind_; }
  uint32_t detail() const { return detail_; }
  uint32_t threshold() const { return threshold_; }
  void setDetail(uint32_t detail) { detail_ = detail; }
  void setThreshold(uint32_t threshold) { threshold_ = threshold; }

 private:
  const char16_t* name_;
  uint32_t kind_;
  uint32_t detail_ = 0;
  uint32_t threshold_;
};

// The system-log channel is a stub: it opens and discards every line.
class EventOutput final : public LogOutput {
 public:
  EventOutput() : LogOutput(u"System_Output_Stub", LOG_CHANNEL_SYSTEM, 0) {}
  int32_t Open() override { return 0; }
  void Close() override {}
  int32_t Write(const char16_t*, int32_t, const LogRecord&) override { return 0; }
};

// The debugger output: the line with its "\n".
class IDEOutput final : public LogOutput {
 public:
  IDEOutput() : LogOutput(u"IDE_Output", LOG_CHANNEL_IDE, SEV_ERROR) {}
  int32_t Open() override { return 0; }
  void Close() override {}
  int32_t Write(const char16_t* line, int32_t length, const LogRecord& record) override;
};
