// SPDX-License-Identifier: LGPL-2.1-or-later
// The writer side: record defaults, message and time texts, the logging call and LogScope.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "log/Log.h"
#include "log/LogClock.h"
#include "log/testing/LogCapture.h"
#include "platform/text.h"

KLOG_CATEGORY("Writer tests");

namespace {

// Catches a record whose defaults let an unfilled field pass for a real value.
TEST(LogWriter, FreshRecordHoldsTheUnsetValues) {
  LogRecord r;
  EXPECT_EQ(r.processId, 0u);
  EXPECT_EQ(r.threadId, 0u);
  EXPECT_EQ(r.timeText, nullptr);
  EXPECT_EQ(r.message, nullptr);
  EXPECT_EQ(r.sourceFile, nullptr);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.severity, SEV_MANDATORY);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.day, -1);
  EXPECT_EQ(r.month, -1);
  EXPECT_EQ(r.year, -1);
}

// Catches an overflow of the 512-character message buffer or a cut at the wrong place.
TEST(LogWriter, MessageIsCutTo511Characters) {
  std::u16string longText(600, u'x');
  char16_t* message = LogFormatMessage(u"%s!", longText.c_str());
  EXPECT_EQ(plat::wcslen16(message), 511u);
  LogReleaseTexts(nullptr, message);
  message = LogFormatMessage(u"%d-%hs", 42, "ok");
  EXPECT_EQ(std::u16string(message), u"42-ok");
  LogReleaseTexts(nullptr, message);
}

// Catches a wrong time layout, milliseconds with leading zeros, or a date not stored.
TEST(LogWriter, TimeStampLayoutAndDate) {
  LogRecord r;
  char* text = LogStampTime(&r);
  std::cmatch m;
  ASSERT_TRUE(
      std::regex_match(text, m, std::regex(R"((\d\d)\.(\d\d)\.(\d{4}) \d\d:\d\d:\d\d\.([1-9]\d{0,2}|0))")))
      << text;
  EXPECT_EQ(std::stoi(m[1]), r.day);
  EXPECT_EQ(std::stoi(m[2]), r.month);
  EXPECT_EQ(std::stoi(m[3]), r.year);
  LogReleaseTexts(text, nullptr);
}

int evaluations = 0;
const char16_t* countedArgument() {
  ++evaluations;
  return u"arg";
}

// Catches a switched-off log that still formats, reads the clock or evaluates arguments.
TEST(LogWriter, DisabledLogDoesNoWork) {
  ASSERT_FALSE(KLOG_ENABLED(SEV_MANDATORY)) << "no engine is open in this test";
  auto formats = klog::detail::messageFormats.load();
  auto reads = klog::detail::clockReads.load();
  evaluations = 0;
  for (int i = 0; i < 3; ++i) KLOG(SEV_ERROR, 5, u"%s is NULL", countedArgument());
  { KLOG_SCOPE(); }
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(klog::detail::messageFormats.load(), formats);
  EXPECT_EQ(klog::detail::clockReads.load(), reads);
  EXPECT_EQ(LogWrite(0, nullptr), -1);
  EXPECT_EQ(LogPushScope(0, 0), -1);
  EXPECT_EQ(LogPopScope(0), -1);
}

// Catches a filtered severity that is still built, and a passing one that is lost.
TEST(LogWriter, ThresholdFiltersBeforeFormatting) {
  klog::testing::LogCapture capture(SEV_WARNING);
  evaluations = 0;
  KLOG(SEV_NOTICE, 1, u"%s", countedArgument());
  EXPECT_EQ(evaluations, 0);
  KLOG(SEV_WARNING, 2, u"%s", countedArgument());
  EXPECT_EQ(evaluations, 1);
  EXPECT_TRUE(capture.contains(SEV_WARNING, 2, "arg"));
  EXPECT_EQ(capture.records().size(), 1u);
}

void throwInsideScope() {
  KLOG_SCOPE();
  KLOG(SEV_ERROR, 4, u"inside");
  throw std::runtime_error("out");
}

// Catches a scope whose "Leave" or pop is skipped when an exception leaves it.
TEST(LogWriter, ScopeLeavesAlsoOnException) {
  klog::testing::LogCapture capture(SEV_TRACE);
  EXPECT_THROW(throwInsideScope(), std::runtime_error);
  KLOG(SEV_ERROR, 1, u"after");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "Enter");
  EXPECT_EQ(records[0].severity, SEV_TRACE);
  EXPECT_EQ(records[0].code, 0);
  EXPECT_EQ(records[2].message, "Leave");
  EXPECT_EQ(records[2].line, records[0].line);
  EXPECT_EQ(records[0].functionName, "throwInsideScope");
  // Inside the scope NL is 0; after it the thread is back outside any scope (-1).
  EXPECT_NE(records[1].lineText.find(u"NL=0;"), std::u16string::npos) << plat::toUtf8(records[1].lineText);
  EXPECT_NE(records[3].lineText.find(u"NL=-1;"), std::u16string::npos) << plat::toUtf8(records[3].lineText);
}

}  // namespace
