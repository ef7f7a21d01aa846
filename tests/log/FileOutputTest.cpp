// The file channel: the mark, appending, file names, failures and the writing mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "TempDir.h"
#include "log/FileOutput.h"
#include "log/LogEngine.h"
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
  logtest::TempDir dir;
  logOnce(dir.withSeparator(), 1, u"first run");
  logOnce(dir.withSeparator(), 1, u"second run");
  std::string bytes = logtest::readBytes(dir.path() / "KORDAL.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(countMarks(bytes), 1u);
  std::u16string rest;
  auto lines = logtest::readLines(dir.path() / "KORDAL.txt", &rest);
  EXPECT_TRUE(rest.empty()) << "every line ends in CR LF";
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], u"NOTICE: 1; first run");
  EXPECT_EQ(lines[4], u"NOTICE: 1; second run");
}

// Catches a separator added to the configured folder (stored paths rely on the plain join).
TEST(FileOutput, FolderWithoutSeparatorRunsIntoTheName) {
  logtest::TempDir dir;
  std::filesystem::create_directory(dir.path() / "logs");
  logOnce(plat::fromUtf8((dir.path() / "logs").string()), 1, u"x");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logsKORDAL.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "KORDAL.txt"));
}

// Catches lines of an unknown layout that carry text, or lose their line end.
TEST(FileOutput, DetailAboveFiveWritesEmptyLines) {
  logtest::TempDir dir;
  logOnce(dir.withSeparator(), 6, u"hidden");
  EXPECT_EQ(logtest::readBytes(dir.path() / "KORDAL.txt"),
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
  logtest::TempDir dir;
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

// Catches a writer that waits forever, or writes anyway, while another holder keeps the
// writing mutex past the 25 s limit.
TEST(FileOutputSlow, HeldMutexDropsTheLineAfterTheWait) {
  logtest::TempDir dir;
  // The writing mutex is shared by every process of the user: hold a private one, or the
  // log tests running beside this one would all wait out the 25 s too.
  logtest::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = previous ? previous : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  struct Restore {
    const std::string& value;
    bool had;
    ~Restore() { had ? setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR"); }
  } restore{saved, previous != nullptr};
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
  LogRecord r;
  char* time = LogStampTime(&r);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.Write(u"lost", 4, r), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(24900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(channel.GetSize(), 2u) << "only the mark";
  channel.Close();
  LogReleaseTexts(time, nullptr);
}

}  // namespace
