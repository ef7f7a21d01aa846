// SPDX-License-Identifier: LGPL-2.1-or-later
// The file channel. Lines are UTF-16LE with CR LF; the file starts with FF FE.
#include "log/FileOutput.h"

#include <time.h>

#include <cstring>

#include "log/LogClock.h"
#include "log/LogEngine.h"
#include "platform/text.h"

namespace {

constexpr char16_t kMutexName[] = u"LGLIB_WRITING_MUTEX";
constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};
// The engine never hands a longer line (its line buffer less the terminator).
constexpr size_t kLineCapacity = 4095;

// Open failures go to the debugger output; the engine only learns the number.
template <class... Args>
void reportFailure(const char16_t* format, Args... args) {
  char16_t text[512];
  plat::formatWide(text, std::size(text), format, args...);
  OutputDebugStringW(text);
}

// Holds the writing mutex for one operation, when it can be had within the wait limit.
class MutexHold {
 public:
  explicit MutexHold(HANDLE mutex, DWORD waitMs = FileOutput::kMutexWaitMs) : mutex_(mutex) {
    result_ = WaitForSingleObject(mutex_, waitMs);
    // An abandoned mutex is ours now (its holder died): use it, and release it as usual.
    held_ = result_ == WAIT_OBJECT_0 || result_ == WAIT_ABANDONED;
  }
  bool timedOut() const { return result_ == WAIT_TIMEOUT; }
  ~MutexHold() {
    if (held_) ReleaseMutex(mutex_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  DWORD result_;
  bool held_;
};

}  // namespace

FileOutput::~FileOutput() {
  closeHandles();
}

void FileOutput::setBaseName(const char16_t* baseName) {
  try {
    baseName_ = baseName;
  } catch (...) {
    baseName_ = u"Trail";
  }
}

void FileOutput::setDirectory(const char16_t* configured) {
  char16_t found[kPathCapacity] = {};
  DWORD length = 0;
  bool given = configured != nullptr && configured[0] != 0;
  if (given) length = SearchPathW(nullptr, configured, nullptr, kPathCapacity, found, nullptr);
  if (length > 0 && length < kPathCapacity) {
    std::memcpy(directory_, found, (length + 1) * sizeof(char16_t));
    return;
  }
  DWORD cwd = GetCurrentDirectoryW(kPathCapacity - 1, directory_);
  if (cwd == 0 || cwd >= kPathCapacity - 1) cwd = 0;
  directory_[cwd] = u'\\';
  directory_[cwd + 1] = 0;
  // A folder that is not there (or written the other platform's way) still logs, to the
  // current folder; say where, or the file is hard to find.
  if (given) reportFailure(u"Log folder not found: %s; the log file goes to: %s\n", configured, directory_);
}

std::u16string FileOutput::fileName() const {
  char16_t name[kPathCapacity];
  if (datedName)
    plat::formatWide(name, kPathCapacity, u"%s%s_%02d_%02d_%04d.txt", directory_, baseName_.c_str(), day_,
                     month_, year_);
  else
    plat::formatWide(name, kPathCapacity, u"%s%s.txt", directory_, baseName_.c_str());
  return name;
}

int32_t FileOutput::Open() {
  klog::detail::LocalTime now{};
  bool clockRead = false;
  if (!klog::detail::readLocalTime(now, &clockRead)) {
    if (!clockRead) {
      reportFailure(u"Failed _ftime64_s, error: %d\n", -1);
      return -1;
    }
    now.day = now.month = now.year = -1;
  }
  if (dateSet_ && now.day == day_ && now.month == month_ && now.year == year_) return 0;
  dateSet_ = true;
  day_ = now.day;
  month_ = now.month;
  year_ = now.year;

  if (plat::wcslen16(directory_) > 3) {
    int result = SHCreateDirectoryExW(nullptr, directory_, nullptr);
    if (result != 0 && result != static_cast<int>(ERROR_FILE_EXISTS) &&
        result != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      reportFailure(u"Can't create directory: %s; error: %d\n", directory_, result);
      return result;
    }
  }
  if (mutex_ == nullptr) {
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex_ == nullptr) {
      DWORD error = GetLastError();
      reportFailure(u"Can't create mutex: %s; error: %d\n", kMutexName, error);
      return static_cast<int32_t>(error);
    }
  }
  lost_.store(false);
  DWORD error = openFile(false);
  if (error != 0) closeHandles();
  return static_cast<int32_t>(error);
}

namespace {

HANDLE createLogFile(const std::u16string& name, bool truncate) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

}  // namespace

int64_t FileOutput::monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Opens the file of the stored date and writes its mark; 0 or the system error (the file is
// then closed again).
DWORD FileOutput::openFile(bool holdingMutex) {
  std::u16string name = fileName();
  file_ = createLogFile(name, truncateOnOpen);
  DWORD error = file_ == nullptr ? GetLastError() : 0;
  if (file_ != nullptr) {
    if (holdingMutex) {
      error = writeMarkIfEmpty(file_);
    } else {
      MutexHold hold(mutex_);
      error = writeMarkIfEmpty(file_);
    }
    if (error != 0) {
      CloseHandle(file_);
      file_ = nullptr;
    }
  }
  if (error != 0) {
    reportFailure(u"Can't create log file: %s; error: %d\n", name.c_str(), error);
    return error;
  }
  checkedAt_ = monotonicClock();
  return 0;
}

// The mark goes only into an empty file: a file that already has content keeps its first
// bytes, so another process's lines or a foreign file are never overwritten. 0, or the error
// of a mark that did not get written.
DWORD FileOutput::writeMarkIfEmpty(HANDLE file) {
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return GetLastError();
  if (size != 0 || high != 0) return 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  DWORD written = 0;
  if (!WriteFile(file, kByteOrderMark, sizeof kByteOrderMark, &written, nullptr)) {
    DWORD error = GetLastError();
    return error == 0 ? ERROR_WRITE_FAULT : error;
  }
  return written == sizeof kByteOrderMark ? 0 : ERROR_WRITE_FAULT;
}

namespace {

size_t lineCount(int32_t length) {
  size_t count = length < 0 ? 0 : static_cast<size_t>(length);
  return count > kLineCapacity ? kLineCapacity : count;
}

}  // namespace

int32_t FileOutput::Write(const char16_t* line, int32_t length, const LogRecord& record) {
  if (mutex_ == nullptr || lost_.load(std::memory_order_relaxed)) return -1;
  char16_t buffer[kLineCapacity + 2];
  size_t count = lineCount(length);
  std::memcpy(buffer, line, count * sizeof(char16_t));
  return writeLine(buffer, count, record);
}

int32_t FileOutput::WriteWithRoom(char16_t* line, int32_t length, const LogRecord& record) {
  return writeLine(line, lineCount(length), record);
}

// `text` holds `count` characters and room for two more. Line and line end go out in one
// write so concurrent writers can never split a line. The text is put together before the
// mutex is taken: every other writer waits while it is held.
int32_t FileOutput::writeLine(char16_t* text, size_t count, const LogRecord& record) {
  if (mutex_ == nullptr || lost_.load(std::memory_order_relaxed)) return -1;
  text[count] = u'\r';
  text[count + 1] = u'\n';
  const bool backingOff = backingOff_.load(std::memory_order_relaxed);
  MutexHold hold(mutex_, backingOff ? 0 : kMutexWaitMs);
  if (!hold.held()) {
    // The line is lost either way; one full wait says the holder is not about to let go.
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (hold.timedOut()) backingOff_.store(true, std::memory_order_relaxed);
    return 0;
  }
  if (backingOff) backingOff_.store(false, std::memory_order_relaxed);
  // Another writer may have lost the file at a date change while this one waited.
  if (file_ == nullptr) return -1;
  writeLocked(text, static_cast<DWORD>((count + 2) * sizeof(char16_t)), record);
  return 0;
}

// Cut back to where the line began: the file always ends with a whole line, and the next
// line is not glued to a piece of this one.
bool FileOutput::appendWhole(const char16_t* text, DWORD bytes) {
  // Offset all ones: move to the end and write as one step, with no seek of our own.
  OVERLAPPED atEnd{};
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  if (WriteFile(file_, text, bytes, &written, &atEnd) && written == bytes) return true;
  if (written != 0) {
    LONG high = 0;
    const DWORD low = SetFilePointer(file_, 0, &high, FILE_END);
    if (low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS) {
      const uint64_t end = (uint64_t{static_cast<uint32_t>(high)} << 32) | low;
      const uint64_t start = end >= written ? end - written : 0;
      LONG startHigh = static_cast<LONG>(start >> 32);
      SetFilePointer(file_, static_cast<LONG>(start & 0xFFFFFFFFu), &startHigh, FILE_BEGIN);
      SetEndOfFile(file_);
    }
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void FileOutput::reportDroppedLocked(const LogRecord& like) {
  const uint32_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  char16_t message[160];
  plat::formatWide(message, std::size(message),
                   u"%u log lines were dropped: the log file's mutex was held elsewhere, or the file "
                   u"could not take them",
                   dropped);
  LogRecord note = like;
  note.severity = SEV_WARNING;
  note.code = 0;
  note.category = "File_Output";
  note.moduleName = "( )";
  note.sourceFile = u".\\FileOutput.cpp";
  note.functionName = "FileOutput::Write";
  note.line = __LINE__;
  note.message = message;
  char16_t line[kLineCapacity + 3];
  const int32_t length = FormatRecordLine(note, LogSeverityName(SEV_WARNING), *this, 0, 0, line);
  const size_t count = lineCount(length);
  line[count] = u'\r';
  line[count + 1] = u'\n';
  // Not written whole: the count stands for the next try (appendWhole counted the note).
  if (!appendWhole(line, static_cast<DWORD>((count + 2) * sizeof(char16_t))))
    dropped_.fetch_add(dropped - 1, std::memory_order_relaxed);
}

// Writes one line with its line end while holding the mutex. A failed re-open at a date
// change drops the line and leaves the channel without file.
void FileOutput::writeLocked(const char16_t* text, DWORD bytes, const LogRecord& record) {
  if (record.year != year_ || record.month != month_ || record.day != day_) {
    year_ = record.year;
    month_ = record.month;
    day_ = record.day;
    FlushFileBuffers(file_);
    CloseHandle(file_);
    file_ = nullptr;
    if (openFile(true) != 0) {
      lost_.store(true);
      return;
    }
  }
  bool flush = record.severity == SEV_ERROR || flushOnErrorOnly == 0;
  recreateIfDeleted(flush);
  reportDroppedLocked(record);
  appendWhole(text, bytes);
  if (flush) FlushFileBuffers(file_);
}

// A file deleted while the program runs would swallow every later line. At each flush, and
// at most once a second otherwise, the file is opened again by its name: made again (with its
// mark) when it is gone, or the one another process has made meanwhile. Until that succeeds
// the lines go on into the old handle.
void FileOutput::recreateIfDeleted(bool flushing) {
  int64_t now = monotonicClock();
  if (!flushing && now - checkedAt_ < kRecheckMs) return;
  checkedAt_ = now;
  std::u16string name = fileName();
  HANDLE fresh = createLogFile(name, false);
  if (fresh == nullptr && GetLastError() == ERROR_PATH_NOT_FOUND && plat::wcslen16(directory_) > 3) {
    SHCreateDirectoryExW(nullptr, directory_, nullptr);
    fresh = createLogFile(name, false);
  }
  if (fresh == nullptr) return;
  if (writeMarkIfEmpty(fresh) != 0) {
    CloseHandle(fresh);
    return;
  }
  CloseHandle(file_);
  file_ = fresh;
}

void FileOutput::Close() {
  if (file_ != nullptr) {
    {
      MutexHold hold(mutex_);
      if (hold.held()) FlushFileBuffers(file_);
    }
    CloseHandle(file_);
    file_ = nullptr;
  }
  if (mutex_ != nullptr) CloseHandle(mutex_);
  mutex_ = nullptr;
}

void FileOutput::closeHandles() {
  if (file_ != nullptr) CloseHandle(file_);
  file_ = nullptr;
  if (mutex_ != nullptr) CloseHandle(mutex_);
  mutex_ = nullptr;
}

uint64_t FileOutput::GetSize() {
  if (mutex_ == nullptr) return 0;
  MutexHold hold(mutex_);
  if (!hold.held() || file_ == nullptr) return 0;
  LONG high = 0;
  DWORD low = SetFilePointer(file_, 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return 0;
  return (uint64_t{static_cast<uint32_t>(high)} << 32) | low;
}
