// SPDX-License-Identifier: LGPL-2.1-or-later
// The file channel: UTF-16LE lines appended to one file shared by every process of the user.
#pragma once

#include <atomic>
#include <string>

#include "log/LogOutput.h"

// Thread-safe: every write, flush and size query holds the named writing mutex, which also
// serialises the processes that log into the same file.
class FileOutput final : public LogOutput {
 public:
  static constexpr DWORD kMutexWaitMs = 25000;
  static constexpr size_t kPathCapacity = 260;
  // How often a write without a flush looks whether the file was deleted.
  static constexpr int64_t kRecheckMs = 1000;

  FileOutput() : LogOutput(u"File_Output", LOG_CHANNEL_FILE, 0) {}
  ~FileOutput() override;

  void setBaseName(const char16_t* baseName);
  // Resolves the configured folder (null: none) to the prefix put before the base name.
  void setDirectory(const char16_t* configured);
  const char16_t* directory() const { return directory_; }

  uint64_t GetSize() override;
  int32_t Open() override;
  void Close() override;
  int32_t Write(const char16_t* line, int32_t length, const LogRecord& record) override;
  int32_t WriteWithRoom(char16_t* line, int32_t length, const LogRecord& record) override;

  int32_t flushOnErrorOnly = 1;
  bool truncateOnOpen = true;
  bool datedName = true;
  // The monotonic clock of that look, in milliseconds; tests give their own.
  int64_t (*monotonicClock)() = monotonicMilliseconds;

 private:
  static int64_t monotonicMilliseconds();
  std::u16string fileName() const;
  DWORD openFile(bool holdingMutex);
  int32_t writeLine(char16_t* text, size_t count, const LogRecord& record);
  void writeLocked(const char16_t* text, DWORD bytes, const LogRecord& record);
  void recreateIfDeleted(bool flushing);
  DWORD writeMarkIfEmpty(HANDLE file);
  void closeHandles();
  // Writes the record about the lines dropped since the last written one, if any. Caller holds
  // the mutex.
  void reportDroppedLocked(const LogRecord& like);
  // False when the line did not go out whole; the file is then cut back to where it began.
  bool appendWhole(const char16_t* text, DWORD bytes);

  // The file is used and replaced only while holding the writing mutex. A channel whose file
  // could not be opened again at a date change keeps its mutex handle until Close, as other
  // threads may be waiting for it just then; `lost_` turns later writes away early.
  HANDLE file_ = nullptr;
  HANDLE mutex_ = nullptr;
  std::atomic<bool> lost_{false};
  // After one full wait on a mutex another program holds (stopped in a debugger, say), lines
  // do not wait again until the mutex is seen free; they are counted instead, as are lines a
  // full disk or a size limit cut short.
  std::atomic<bool> backingOff_{false};
  std::atomic<uint32_t> dropped_{0};
  // When the file was last looked for on disk (`monotonicClock`), under the mutex.
  int64_t checkedAt_ = 0;
  char16_t directory_[kPathCapacity]{};
  std::u16string baseName_ = u"Trail";
  bool dateSet_ = false;
  int32_t day_ = 0;
  int32_t year_ = 0;
  int32_t month_ = 0;
};
