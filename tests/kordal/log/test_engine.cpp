// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine: registry, open and close, thresholds, banners, nesting levels and identifiers.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <thread>

#include "log/LogEngine.h"
#include "log/testing/LogCapture.h"
#include "log_test_util.h"
#include "platform/text.h"

KLOG_CATEGORY("Engine tests");

namespace {

using klog::testing::CapturedRecord;
using klog::testing::LogCapture;

// Opens the default engine with a detail-1 file channel in a scratch folder.
class FileLog : public ::testing::Test {
 protected:
  std::vector<std::u16string> lines() { return klog::test::readLines(dir.path() / "KORDAL.txt"); }
  klog::test::TempDir dir;
};

std::string severities() {
  std::string passes;
  for (int32_t s = SEV_DEBUG; s <= SEV_BANNER; ++s) passes += LogIsEnabled(nullptr, 0, s) ? '1' : '0';
  return passes;
}

// Catches an engine that stays registered, or answers, after getting no channel.
TEST(LogEngine, NoChannelLeavesTheLogOff) {
  EXPECT_EQ(LogOpen(0, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(severities(), "0000000");
  LogRecord r;
  EXPECT_EQ(LogWrite(0, &r), -1);
  EXPECT_EQ(LogSetThreshold(0, 0, LOG_CHANNEL_FILE), -1);
  EXPECT_EQ(LogClose(0), 0);
}

// Catches a registry that accepts handles outside the allowed range.
TEST(LogEngine, CreateEngineChecksTheHandle) {
  const uint32_t letters = 0x4B4C4F47;  // "KLOG"
  EXPECT_EQ(LogCreateEngine(0), -1);
  EXPECT_EQ(LogCreateEngine(0x80808080u), -1);
  EXPECT_EQ(LogOpen(0x41424344, nullptr, 1, 0, 0), -1) << "no engine was made for it";
  ASSERT_EQ(LogCreateEngine(letters), 0);
  EXPECT_EQ(LogCreateEngine(letters), 0);
  EXPECT_FALSE(LogIsEnabled(nullptr, letters, SEV_BANNER)) << "made but not open";
  ASSERT_EQ(LogOpen(letters, nullptr, 1, 0, 0), 0);
  EXPECT_TRUE(LogIsEnabled(nullptr, letters, SEV_MANDATORY));
  EXPECT_FALSE(LogIsEnabled(nullptr, letters, SEV_ERROR)) << "lowest threshold starts at 5";
  EXPECT_FALSE(LogIsEnabled(nullptr, 0, SEV_BANNER)) << "the default engine is another one";
  LogClose(letters);
  EXPECT_FALSE(LogIsEnabled(nullptr, letters, SEV_BANNER));
}

// Catches thresholds that are not clamped, a blocking value that lowers the lowest
// threshold, or a default file threshold of 7 that is stored as 7.
TEST_F(FileLog, ThresholdsClampAndBlock) {
  ASSERT_EQ(LogOpen(0, dir.withSeparator().c_str(), 0, 1, 0), 0);
  EXPECT_EQ(severities(), "0000011");
  LogSetThreshold(0, 7, LOG_CHANNEL_FILE);
  EXPECT_EQ(severities(), "0000111");
  LogSetThreshold(0, 9, LOG_CHANNEL_FILE);
  EXPECT_EQ(severities(), "0000111");
  LogSetThreshold(0, SEV_TRACE, LOG_CHANNEL_FILE);
  EXPECT_EQ(severities(), "0111111");
  KLOG(SEV_TRACE, 3, u"passes");
  LogSetThreshold(0, -1, LOG_CHANNEL_FILE);
  EXPECT_EQ(severities(), "0000011") << "a blocked channel does not lower the lowest threshold";
  KLOG(SEV_BANNER, 3, u"blocked");
  LogClose(0);
  auto all = lines();
  ASSERT_EQ(all.size(), 2u) << "open banner and one record; close banner blocked too";
  EXPECT_EQ(all[1], u"TRACE: 3; passes");
}

// Catches banners written on a repeated open, or a close that ignores the open count.
TEST_F(FileLog, BannersAndOpenCount) {
  ASSERT_EQ(LogOpen(0, dir.withSeparator().c_str(), 1, 1, 0), 0);
  ASSERT_EQ(LogOpen(0, nullptr, 0, 0, 0), 0);
  LogClose(0);
  EXPECT_TRUE(LogIsEnabled(nullptr, 0, SEV_BANNER)) << "one open is left";
  LogClose(0);
  EXPECT_FALSE(LogIsEnabled(nullptr, 0, SEV_BANNER));
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  std::u16string command = GetCommandLineW();
  EXPECT_EQ(
      all[0],
      u"MANDATORY: 0;    >>>>>>>>>>>>>>>>> Open the log channels: System_Output_Stub, File_Output for: " +
          command);
  EXPECT_EQ(
      all[1],
      u"MANDATORY: 0;    <<<<<<<<<<<<<<<<< Close the log channels: System_Output_Stub, File_Output for: " +
          command);
}

struct LineFields {
  uint64_t id;
  uint32_t threadId;
  int nl;
};

LineFields fields(const CapturedRecord& r) {
  std::smatch m;
  std::string line = plat::toUtf8(r.lineText);
  EXPECT_TRUE(
      std::regex_search(line, m, std::regex(R"(^\{([0-9A-F]+)\}; ML=\d+; PT=\d+:(\d+); NL=(-?\d+);)")))
      << line;
  return {std::stoull(m[1], nullptr, 16), static_cast<uint32_t>(std::stoul(m[2])), std::stoi(m[3])};
}

void nestedWriter() {
  KLOG(SEV_DEBUG, 1, u"first");
  KLOG(SEV_DEBUG, 2, u"second");
  KLOG_SCOPE();
  KLOG(SEV_DEBUG, 3, u"in one");
  {
    KLOG_SCOPE();
    KLOG(SEV_DEBUG, 4, u"in two");
  }
}

// Catches nesting levels off by one and identifiers that change within a thread or carry
// anything but the thread id and the first-seen time.
TEST(LogEngine, NestingLevelAndIdentifierPerThread) {
  LogCapture capture;
  auto before = static_cast<uint32_t>(std::time(nullptr));
  std::thread other(nestedWriter);
  other.join();
  nestedWriter();
  auto after = static_cast<uint32_t>(std::time(nullptr));
  auto records = capture.records();
  // Per thread: first, second, Enter, in one, Enter, in two, Leave, Leave.
  constexpr size_t kPerThread = 8;
  ASSERT_EQ(records.size(), 2 * kPerThread);
  const int expectedNl[kPerThread] = {0, -1, 0, 0, 1, 1, 1, 0};
  for (size_t thread = 0; thread < 2; ++thread) {
    const CapturedRecord* own = &records[thread * kPerThread];
    LineFields firstFields = fields(own[0]);
    std::vector<int> nls;
    for (size_t i = 0; i < kPerThread; ++i) {
      LineFields f = fields(own[i]);
      EXPECT_EQ(f.id, firstFields.id) << i;
      nls.push_back(f.nl);
    }
    EXPECT_EQ(nls, std::vector<int>(std::begin(expectedNl), std::end(expectedNl)));
    EXPECT_EQ(firstFields.id >> 44, firstFields.threadId & 0xFFFFFu);
    EXPECT_EQ(firstFields.id & 0xFFFFFC0000ull, 0u) << "bits 18-43 stay 0";
    uint32_t low = firstFields.id & 0x3FFFF;
    EXPECT_TRUE(low >= (before & 0x3FFFF) && low <= (after & 0x3FFFF)) << low;
  }
  EXPECT_NE(fields(records[0]).id, fields(records[kPerThread]).id);
}

// Catches missing replacements for absent texts and unchecked severities.
TEST(LogEngine, AbsentTextsPrintUndefined) {
  LogCapture capture;
  LogRecord bare;
  bare.severity = 7;
  ASSERT_EQ(LogWrite(0, &bare), 0);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  std::string line = plat::toUtf8(records[0].lineText);
  EXPECT_NE(line.find("; ML=9; PT=0:0; NL=0; TM=undefined; MN=undefined,undefined; F=undefined,undefined,0; "
                      "SV=bad severity; CD=-1; MSG=undefined"),
            std::string::npos)
      << line;
}

// Catches tables corrupted by threads that meet the engine and log at the same time.
TEST(LogEngine, ManyThreadsKeepTheirOwnLevels) {
  LogCapture capture;
  constexpr int kThreads = 8, kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        KLOG_SCOPE();
        KLOG(SEV_DEBUG, i, u"round %d", i);
      }
    });
  for (auto& t : threads) t.join();
  auto records = capture.records();
  ASSERT_EQ(records.size(), size_t{kThreads * kRounds * 3});
  std::map<uint32_t, uint64_t> idOfThread;
  for (const auto& r : records) {
    LineFields f = fields(r);
    EXPECT_EQ(f.nl, 0) << "every record sits in one scope";
    auto [it, fresh] = idOfThread.emplace(f.threadId, f.id);
    EXPECT_EQ(it->second, f.id);
  }
  EXPECT_EQ(idOfThread.size(), size_t{kThreads});
}

// Catches a thread's scope depth outliving its engine: after a close and a new open the
// thread starts afresh (first record NL 0), whatever it had pushed before.
TEST(LogEngine, ScopeStacksGoWithTheEngine) {
  {
    LogCapture first;
    ASSERT_EQ(LogPushScope(0, 0), 0);
    ASSERT_EQ(LogPushScope(0, 0), 0);
    KLOG(SEV_DEBUG, 1, u"two deep");
    ASSERT_EQ(fields(first.records().at(0)).nl, 1);
  }
  EXPECT_EQ(LogPushScope(0, 0), -1) << "no engine, no stack";
  LogCapture second;
  KLOG(SEV_DEBUG, 2, u"fresh");
  {
    KLOG_SCOPE();
    KLOG(SEV_DEBUG, 3, u"in one");
  }
  auto records = second.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(fields(records[0]).nl, 0);
  EXPECT_EQ(fields(records[2]).nl, 0);
  EXPECT_EQ(fields(records[3]).nl, 0) << "Leave";
  KLOG(SEV_DEBUG, 4, u"outside");
  EXPECT_EQ(fields(second.records().back()).nl, -1);
}

// Catches the debugger channel writing a line and its line end in two calls: with several
// threads, records then run together and empty lines appear.
TEST(LogEngine, DebuggerLinesStayWholeAcrossThreads) {
  klog::test::DebugCapture debug;
  ASSERT_EQ(LogOpen(0, nullptr, 0, 0, 1), 0);
  LogSetThreshold(0, SEV_DEBUG, LOG_CHANNEL_IDE);
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) KLOG(SEV_NOTICE, t, u"thread %d line %d", t, i);
    });
  for (auto& thread : threads) thread.join();
  LogClose(0);
  std::string text = debug.text();
  std::regex record(
      R"(NOTICE: (\d); thread \1 line \d+|MANDATORY: 0;    .*the log channels: IDE_Output for: .*)");
  size_t count = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string line = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(line, record)) << "line " << count << ": " << line;
  }
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(count, size_t{kThreads * kLines + 2});
}

}  // namespace
