// SPDX-License-Identifier: LGPL-2.1-or-later
// The file channel: the mark, appending, file names, failures and the writing mutex.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log/FileOutput.h"
#include "log/LogEngine.h"
#include "log_test_util.h"
#include "platform/text.h"

KLOG_CATEGORY("File tests");

namespace {

size_t countMarks(const std::string& bytes) {
  size_t marks = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    if (bytes[i] == '\xFF' && bytes[i + 1] == '\xFE') ++marks;
  return marks;
}

void logOnce(const std::u16string& dir, uint32_t detail, const char16_t* text) {
  ASSERT_EQ(LogOpen(0, dir.c_str(), 0, detail, 0), 0);
  LogSetThreshold(0, SEV_DEBUG, LOG_CHANNEL_FILE);
  KLOG(SEV_NOTICE, 1, u"%s", text);
  LogClose(0);
}

// Catches a re-open that truncates the file or writes a second mark into it.
TEST(FileOutput, ReopenAppendsBehindOneMark) {
  klog::test::TempDir dir;
  logOnce(dir.withSeparator(), 1, u"first run");
  logOnce(dir.withSeparator(), 1, u"second run");
  std::string bytes = klog::test::readBytes(dir.path() / "KORDAL.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(countMarks(bytes), 1u);
  std::u16string rest;
  auto lines = klog::test::readLines(dir.path() / "KORDAL.txt", &rest);
  EXPECT_TRUE(rest.empty()) << "every line ends in CR LF";
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], u"NOTICE: 1; first run");
  EXPECT_EQ(lines[4], u"NOTICE: 1; second run");
}

// Catches a separator added to the configured folder (stored paths rely on the plain join).
TEST(FileOutput, FolderWithoutSeparatorRunsIntoTheName) {
  klog::test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "logs");
  logOnce(plat::fromUtf8((dir.path() / "logs").string()), 1, u"x");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logsKORDAL.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "KORDAL.txt"));
}

// Catches lines of an unknown layout that carry text, or lose their line end.
TEST(FileOutput, DetailAboveFiveWritesEmptyLines) {
  klog::test::TempDir dir;
  logOnce(dir.withSeparator(), 6, u"hidden");
  EXPECT_EQ(klog::test::readBytes(dir.path() / "KORDAL.txt"),
            std::string("\xFF\xFE\r\0\n\0\r\0\n\0\r\0\n\0", 14));
}

// Catches a crash or a channel kept when the log file cannot be created.
TEST(FileOutput, UncreatableFileDropsTheChannel) {
  EXPECT_EQ(LogOpen(0, u"/proc/", 0, 5, 0), -1);
  EXPECT_FALSE(LogIsEnabled(nullptr, 0, SEV_BANNER));
  FileOutput channel;
  channel.setBaseName(u"KORDAL");
  channel.setDirectory(u"/proc/");
  EXPECT_NE(channel.Open(), 0);
  LogRecord r;
  EXPECT_EQ(channel.Write(u"x", 1, r), -1);
}

// Catches a size query that does not see what was written.
TEST(FileOutput, SizeCountsMarkAndLines) {
  klog::test::TempDir dir;
  FileOutput channel;
  channel.setBaseName(u"KORDAL");
  channel.setDirectory(dir.withSeparator().c_str());
  channel.truncateOnOpen = false;
  channel.datedName = false;
  ASSERT_EQ(channel.Open(), 0);
  LogRecord r;
  char* time = LogStampTime(&r);
  r.severity = SEV_ERROR;
  EXPECT_EQ(channel.Write(u"abc", 3, r), 0);
  EXPECT_EQ(channel.GetSize(), 2u + 3 * 2 + 4);
  channel.Close();
  LogReleaseTexts(time, nullptr);
}

// A file channel as the engine makes it, in `dir`: undated, appending.
void openChannel(FileOutput& channel, const std::u16string& dir) {
  channel.setBaseName(u"KORDAL");
  channel.setDirectory(dir.c_str());
  channel.truncateOnOpen = false;
  channel.datedName = false;
  ASSERT_EQ(channel.Open(), 0);
}

// A record of today at `severity`; its time text goes with the object.
struct TodayRecord {
  explicit TodayRecord(int32_t severity) {
    time = LogStampTime(&record);
    record.severity = severity;
  }
  ~TodayRecord() { LogReleaseTexts(time, nullptr); }
  LogRecord record;
  char* time;
};

// Catches a channel that closes its handles under writers still waiting for the writing
// mutex when the re-open at a date change fails: a waiter then cannot release the mutex and
// keeps it from every process of the user. Afterwards the mutex must be free and never
// abandoned, and the channel must refuse further lines.
TEST(FileOutput, FailedReopenWithConcurrentWritersLeavesTheMutexFree) {
  klog::test::PrivateRuntime runtime;
  constexpr int kThreads = 8, kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    klog::test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "logs");
    FileOutput channel;
    openChannel(channel, plat::fromUtf8((dir.path() / "logs").string() + "/"));
    std::filesystem::remove_all(dir.path() / "logs");

    TodayRecord tomorrow(SEV_NOTICE);
    tomorrow.record.day += 1;
    // The writers queue up behind a holder, so the one that fails the re-open has the others
    // waiting for the mutex at that moment. Its handle keeps the mutex alive to the end, so a
    // writer that ends holding it shows as abandoned.
    HANDLE held = CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX");
    ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
          if (channel.Write(u"next day", 8, tomorrow.record) == -1) ++refused;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReleaseMutex(held);
    for (auto& writer : writers) writer.join();
    EXPECT_GT(refused.load(), 0) << "the lost file turns writers away";
    EXPECT_EQ(channel.Write(u"later", 5, tomorrow.record), -1);
    EXPECT_EQ(channel.GetSize(), 0u);

    DWORD taken = 0;
    std::thread probe([&] {
      taken = WaitForSingleObject(held, 2000);
      if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) ReleaseMutex(held);
    });
    probe.join();
    CloseHandle(held);
    ASSERT_EQ(taken, WAIT_OBJECT_0) << "258: still held; 128: a writer ended holding it";
    channel.Close();
  }
}

// The channel's clock for its look for a deleted file, moved by the test.
std::atomic<int64_t> fakeNowMs{0};
int64_t fakeClock() {
  return fakeNowMs.load();
}

// Catches lines lost into a log file deleted while the program runs: the file must come back,
// with its mark, at the next flush and a second after the last look otherwise, and not before
// (a look at every line would cost an open per line).
TEST(FileOutput, DeletedFileIsMadeAgain) {
  klog::test::TempDir dir;
  klog::test::PrivateRuntime runtime;
  FileOutput channel;
  fakeNowMs = 5000;
  channel.monotonicClock = fakeClock;
  openChannel(channel, dir.withSeparator());
  const auto file = dir.path() / "KORDAL.txt";
  TodayRecord error(SEV_ERROR), notice(SEV_NOTICE);
  ASSERT_EQ(channel.Write(u"before", 6, error.record), 0);

  std::filesystem::remove(file);
  ASSERT_EQ(channel.Write(u"flushed", 7, error.record), 0);
  ASSERT_TRUE(std::filesystem::exists(file)) << "an ERROR record flushes and looks for the file";
  EXPECT_EQ(klog::test::readBytes(file).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(klog::test::readLines(file), std::vector<std::u16string>{u"flushed"});

  std::filesystem::remove(file);
  fakeNowMs += FileOutput::kRecheckMs - 1;
  ASSERT_EQ(channel.Write(u"unseen", 6, notice.record), 0);
  EXPECT_FALSE(std::filesystem::exists(file)) << "looked for again within the second";
  fakeNowMs += 1;
  ASSERT_EQ(channel.Write(u"noticed", 7, notice.record), 0);
  ASSERT_TRUE(std::filesystem::exists(file)) << "looked for again after a second";
  EXPECT_EQ(klog::test::readLines(file), std::vector<std::u16string>{u"noticed"});

  // Another process noticed first and made the file again: the lines follow into it.
  std::filesystem::remove(file);
  std::ofstream(file, std::ios::binary) << std::string("\xFF\xFEo\0t\0h\0e\0r\0\r\0\n\0", 16);
  fakeNowMs += FileOutput::kRecheckMs;
  ASSERT_EQ(channel.Write(u"joined", 6, notice.record), 0);
  channel.Close();
  EXPECT_EQ(klog::test::readLines(file), (std::vector<std::u16string>{u"other", u"joined"}));
}

// Catches an Open that succeeds although the byte-order mark could not be written.
TEST(FileOutput, UnwritableMarkFailsOpen) {
  klog::test::TempDir dir;
  klog::test::PrivateRuntime runtime;
  std::filesystem::create_symlink("/dev/full", dir.path() / "KORDAL.txt");
  FileOutput channel;
  channel.setBaseName(u"KORDAL");
  channel.setDirectory(dir.withSeparator().c_str());
  channel.truncateOnOpen = false;
  channel.datedName = false;
  EXPECT_EQ(channel.Open(), static_cast<int32_t>(ERROR_DISK_FULL));
  TodayRecord notice(SEV_NOTICE);
  EXPECT_EQ(channel.Write(u"x", 1, notice.record), -1);
}

// Catches a missing or foreign-style folder sending the file to the current folder without a
// word: the debugger output must say where it went, once.
TEST(FileOutput, MissingFolderSaysWhereTheFileGoes) {
  char16_t cwd[FileOutput::kPathCapacity];
  DWORD length = GetCurrentDirectoryW(FileOutput::kPathCapacity, cwd);
  ASSERT_GT(length, 0u);
  const std::u16string current = std::u16string(cwd, length) + u"\\";
  for (const char16_t* configured : {u"/nonexistent-kordal-folder/logs/", u"C:\\Sorvik\\Logs\\"}) {
    klog::test::DebugCapture debug;
    FileOutput channel;
    channel.setDirectory(configured);
    EXPECT_EQ(std::u16string(channel.directory()), current);
    std::string said = debug.text();
    EXPECT_NE(said.find(plat::toUtf8(configured)), std::string::npos) << said;
    EXPECT_NE(said.find(plat::toUtf8(current)), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }
  klog::test::DebugCapture debug;
  FileOutput channel;
  channel.setDirectory(nullptr);
  EXPECT_EQ(debug.text(), "") << "no folder configured: the current one, silently";
}

// Catches a writer that waits forever, or writes anyway, while another holder keeps the
// writing mutex past the 25 s limit.
TEST(FileOutputSlow, HeldMutexDropsTheLineAfterTheWait) {
  klog::test::TempDir dir;
  // The writing mutex is shared by every process of the user: hold a private one, or the
  // log tests running beside this one would all wait out the 25 s too.
  klog::test::PrivateRuntime runtime;
  FileOutput channel;
  channel.setBaseName(u"KORDAL");
  channel.setDirectory(dir.withSeparator().c_str());
  channel.datedName = false;
  ASSERT_EQ(channel.Open(), 0);
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX");
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  channel.setDetail(1);
  LogRecord r;
  char* time = LogStampTime(&r);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.Write(u"lost", 4, r), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // Fault: every further line waited the full 25 s again (77 lines, half an hour). After one
  // full wait the lines are dropped and counted until the mutex is seen free.
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(channel.Write(u"lost too", 8, r), 0);
  auto later = std::chrono::steady_clock::now() - start;
  done = true;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(24900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_LT(later, std::chrono::seconds(5)) << "lines after the first waited again";
  EXPECT_EQ(channel.GetSize(), 2u) << "only the mark";
  EXPECT_EQ(channel.Write(u"back", 4, r), 0);
  channel.Close();
  LogReleaseTexts(time, nullptr);
  const std::string text = plat::toUtf8(klog::test::readLines(dir.path() / "KORDAL.txt").at(0));
  EXPECT_NE(text.find("WARNING: 0; 21 log lines were dropped"), std::string::npos) << text;
  EXPECT_EQ(klog::test::readLines(dir.path() / "KORDAL.txt").size(), 2u);
}

// Fault: a writer that found the mutex abandoned (its holder killed) released it and dropped
// its own line; the mutex is the writer's then, so the line goes out and the mutex is free.
TEST(FileOutput, AbandonedMutexIsTakenAndTheLineWritten) {
  klog::test::TempDir dir;
  klog::test::PrivateRuntime runtime;
  FileOutput channel;
  openChannel(channel, dir.withSeparator());
  std::thread holder([] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX");
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Ends owning it: the mutex is abandoned.
  });
  holder.join();
  TodayRecord r(SEV_NOTICE);
  EXPECT_EQ(channel.Write(u"kept", 4, r.record), 0);
  EXPECT_EQ(channel.GetSize(), 2u + 6u * 2u);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX");
  DWORD taken = 0;
  std::thread probe([&] {
    taken = WaitForSingleObject(mutex, 2000);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) ReleaseMutex(mutex);
  });
  probe.join();
  CloseHandle(mutex);
  EXPECT_EQ(taken, WAIT_OBJECT_0);
  channel.Close();
  EXPECT_EQ(klog::test::readLines(dir.path() / "KORDAL.txt"), std::vector<std::u16string>{u"kept"});
}

// Fault: a full disk or a file-size limit left a piece of a line without CR LF, and the next
// line was glued to it. The piece is cut off, the line counted, and said once there is room.
TEST(FileOutput, ShortWriteIsUndoneAndCounted) {
  klog::test::TempDir dir;
  FileOutput channel;
  openChannel(channel, dir.withSeparator());
  channel.setDetail(1);
  TodayRecord r(SEV_NOTICE);
  const std::u16string line(100, u'x');  // 204 bytes with CR LF
  constexpr rlim_t kLimit = 4096;        // the mark and 20 lines; the 21st is cut short
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_GE(saved.rlim_cur, kLimit);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (int i = 0; i < 25; ++i) channel.Write(line.c_str(), 100, r.record);
  const uint64_t size = channel.GetSize();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(size, 2u + 20u * 204u);
  EXPECT_EQ(channel.Write(u"after", 5, r.record), 0);
  channel.Close();
  const std::string bytes = klog::test::readBytes(dir.path() / "KORDAL.txt");
  EXPECT_TRUE(bytes.ends_with(std::string("\r\0\n\0", 4)));
  const auto lines = klog::test::readLines(dir.path() / "KORDAL.txt");
  ASSERT_EQ(lines.size(), 22u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(lines[i], line) << i;
  EXPECT_NE(plat::toUtf8(lines[20]).find("WARNING: 0; 5 log lines were dropped"), std::string::npos)
      << plat::toUtf8(lines[20]);
  EXPECT_EQ(lines[21], u"after");
}

}  // namespace
