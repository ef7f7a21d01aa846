// SPDX-License-Identifier: LGPL-2.1-or-later
// Record lines: the five layouts, severity names, source shortening and the line cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "log/LogEngine.h"
#include "platform/text.h"

namespace {

// Turns log records into lines and checks the exact text. formatLine runs FormatRecordLine at a
// chosen detail, and the tests compare the result with literal lines, with expected lengths, or
// with byFormatter, which renders the same layouts through plat::formatWide. The channel exists
// only to carry the detail setting, so nothing is opened or written. Records hold borrowed text
// pointers, so a test that swaps in its own text must keep that storage alive until the line is
// built.
class TestChannel final : public LogOutput {
 public:
  explicit TestChannel(uint32_t detail) : LogOutput(u"Test", 9, 0) { setDetail(detail); }
  int32_t Open() override { return 0; }
  void Close() override {}
  int32_t Write(const char16_t*, int32_t, const LogRecord&) override { return 0; }
};

// Every text is a literal, so the returned copy stays valid. The golden lines depend on these
// values: the message has 17 characters, which gives ML=17.
LogRecord sampleRecord() {
  LogRecord r;
  r.processId = 4242;
  r.threadId = 77;
  r.timeText = "05.03.2024 09:07:01.45";
  r.category = "DeviceEnumerator";
  r.moduleName = "KORDAL";
  r.sourceFile = u".\\KORDAL_InitDevice.cpp";
  r.functionName = "KORDAL_EnumNext";
  r.line = 311;
  r.severity = SEV_ERROR;
  r.code = 5;
  r.message = u"pEnumData is NULL";
  return r;
}

// The default nl and id produce the NL=2 and {4D000001F2C3} of the golden lines, so changing a
// default breaks those cases.
std::u16string formatLine(const LogRecord& r, uint32_t detail, int32_t nl = 2,
                          uint64_t id = 0x4D000001F2C3ull) {
  char16_t buffer[LogEngine::kLineCapacity];
  TestChannel channel(detail);
  int32_t length = FormatRecordLine(r, LogSeverityName(r.severity), channel, nl, id, buffer);
  // The reported length must be the position of the terminator, also after a cut and for the empty
  // line of an unknown detail, where both are 0.
  EXPECT_EQ(static_cast<size_t>(length), plat::wcslen16(buffer));
  return buffer;
}

// Catches a layout that drifts from the lines stored log files and readers expect.
TEST(LogFormat, GoldenLinesForEachDetailLevel) {
  struct Case {
    uint32_t detail;
    std::u16string expected;
  };
  // Details 0 and 6 lie just outside the valid range 1 to 5 and must give an empty line, not the
  // nearest layout. NL and MN appear only at detail 5.
  const Case cases[] = {
      {1, u"ERROR: 5; pEnumData is NULL"},
      {2, u"SV=ERROR; CD=5; MSG=pEnumData is NULL"},
      {3, u"F=.\\KORDAL_InitDevice.cpp,KORDAL_EnumNext,311; SV=ERROR; CD=5; MSG=pEnumData is NULL"},
      {4,
       u"{4D000001F2C3}; ML=17; PT=4242:77; TM=05.03.2024 09:07:01.45; "
       u"F=.\\KORDAL_InitDevice.cpp,KORDAL_EnumNext,311; SV=ERROR; CD=5; MSG=pEnumData is NULL"},
      {5,
       u"{4D000001F2C3}; ML=17; PT=4242:77; NL=2; TM=05.03.2024 09:07:01.45; MN=DeviceEnumerator,KORDAL; "
       u"F=.\\KORDAL_InitDevice.cpp,KORDAL_EnumNext,311; SV=ERROR; CD=5; MSG=pEnumData is NULL"},
      {6, u""},
      {0, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatLine(sampleRecord(), c.detail), c.expected) << "detail " << c.detail;
}

// Catches wrong names for the banner severity and for values outside the table.
TEST(LogFormat, SeverityNames) {
  // Values 5 and 6 share one name. Severities are signed, so -1 tests the lower bound of the
  // lookup as 7 tests the upper one.
  const std::pair<int32_t, std::u16string> cases[] = {
      {0, u"DEBUG"},     {1, u"TRACE"},     {2, u"NOTICE"},       {3, u"WARNING"},      {4, u"ERROR"},
      {5, u"MANDATORY"}, {6, u"MANDATORY"}, {7, u"bad severity"}, {-1, u"bad severity"}};
  for (const auto& [severity, name] : cases) EXPECT_EQ(LogSeverityName(severity), name) << severity;
}

// Catches a shortening that cuts the leading ".\\" or keeps the whole folder path.
TEST(LogFormat, SourceFileKeepsItsLastTwoParts) {
  // The leading "." counts as a part: ".\\KORDAL_InitDevice.cpp" has two parts and stays whole,
  // while ".\\Lumora\\LumoraGrabber.cpp" has three and loses the dot.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u".\\KORDAL_InitDevice.cpp", u".\\KORDAL_InitDevice.cpp"},
      {u".\\Lumora\\LumoraGrabber.cpp", u"Lumora\\LumoraGrabber.cpp"},
      {u"c:\\work\\kordal\\Pellix\\PellixGrabber.cpp", u"Pellix\\PellixGrabber.cpp"},
      {u"Grabber.cpp", u"Grabber.cpp"},
      {u"", u""}};
  for (const auto& [source, expected] : cases) {
    char16_t out[260];
    LogShortenSource(source.c_str(), out);
    EXPECT_EQ(std::u16string(out), expected);
  }
  // A name without a backslash cannot be shortened by parts, so only the output size limits it:
  // 260 places hold 259 characters and the terminator.
  std::u16string longName(400, u'a');
  char16_t out[260];
  LogShortenSource(longName.c_str(), out);
  EXPECT_EQ(plat::wcslen16(out), 259u);
}

// Catches an overflow of the 4096-character line buffer.
TEST(LogFormat, LongLineIsCutTo4095) {
  // The prefix "ERROR: 5; " takes 10 characters, so 4085 of the 5000 message characters remain
  // before the terminator.
  std::u16string message(5000, u'm');
  LogRecord r = sampleRecord();
  r.message = message.c_str();
  EXPECT_EQ(formatLine(r, 1).size(), 4095u);
}

// Catches a length measure that reads the wrong part of memory or misses a terminator: texts
// at every position within a 16-byte block, of lengths around a block's size.
TEST(LogFormat, TextsAtAnyPlaceAreMeasuredExactly) {
  // A char16_t is two bytes, so starts 0 to 7 cover each position a text can have in a 16-byte
  // block. The furthest terminator lands at 7 + 40 = 47, well inside the array.
  alignas(16) char16_t storage[96];
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
      // Nonzero filler after the text makes a measure that misses the terminator run on visibly.
      std::fill(std::begin(storage), std::end(storage), u'x');
      // Zeros in front of the text trap a measure that reads the whole aligned block and takes an
      // earlier zero for the end.
      for (size_t i = 0; i < start; ++i) storage[i] = 0;
      char16_t* text = storage + start;
      for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
      text[length] = 0;
      LogRecord r = sampleRecord();
      r.message = text;
      EXPECT_EQ(formatLine(r, 1), u"ERROR: 5; " + std::u16string(text, length)) << start << " " << length;
      // The text holds only letters and no backslash, so shortening must return it unchanged.
      r.sourceFile = text;
      char16_t shortened[260];
      LogShortenSource(text, shortened);
      EXPECT_EQ(std::u16string(shortened), std::u16string(text, length)) << start << " " << length;
    }
  }
}

// The layouts as wide-printf formats: the lines must be exactly what the formatter makes of
// them, also for negative numbers, null or non-ASCII texts and at the cut.
std::u16string byFormatter(const LogRecord& r, uint32_t detail, int32_t nl, uint64_t id) {
  char16_t buffer[LogEngine::kLineCapacity];
  const char16_t* sev = LogSeverityName(r.severity);
  // ML is the length of the whole message, even when the line is cut: a message of 4100 characters
  // still gives ML=4100.
  int32_t ml = r.message ? static_cast<int32_t>(plat::wcslen16(r.message)) : 0;
  constexpr size_t cap = LogEngine::kLineCapacity;
  switch (detail) {
    case 1:
      plat::formatWide(buffer, cap, u"%s: %d; %s", sev, r.code, r.message);
      break;
    case 2:
      plat::formatWide(buffer, cap, u"SV=%s; CD=%d; MSG=%s", sev, r.code, r.message);
      break;
    case 3:
      plat::formatWide(buffer, cap, u"F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s", r.sourceFile, r.functionName,
                       r.line, sev, r.code, r.message);
      break;
    case 4:
      // In these wide formats %s takes char16_t text and %hs takes char text, so each must match
      // its field's type. %I64X prints the id without leading zeros.
      plat::formatWide(buffer, cap, u"{%I64X}; ML=%d; PT=%d:%d; TM=%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s",
                       id, ml, r.processId, r.threadId, r.timeText, r.sourceFile, r.functionName, r.line, sev,
                       r.code, r.message);
      break;
    default:
      // Any detail other than 1 to 4 is rendered as layout 5, so callers must not pass 0 or 6
      // here.
      plat::formatWide(
          buffer, cap,
          u"{%I64X}; ML=%d; PT=%d:%d; NL=%d; TM=%hs; MN=%hs,%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s", id, ml,
          r.processId, r.threadId, nl, r.timeText, r.category, r.moduleName, r.sourceFile, r.functionName,
          r.line, sev, r.code, r.message);
  }
  return buffer;
}

// Catches a line builder that drifts from the formatter's conversions anywhere.
TEST(LogFormat, LinesMatchTheFormatterForAwkwardRecords) {
  // 4100 characters exceed the line on their own, so the cut happens at every detail. Skipping the
  // first 300 leaves 3800, which fits even with the longest prefix.
  const std::u16string longMessage(4100, u'm');
  const std::string longNarrow = std::string(4000, 'n') + "\xC3\x9C\xF0\x9F\x98\x80\xC3\x9C";
  struct Case {
    const char* what;
    void (*change)(LogRecord&);
    int32_t nl;
    uint64_t id;
  };
  // The lambdas must capture nothing to convert to plain function pointers, so they reach the long
  // texts through static pointers.
  static const std::u16string* message = &longMessage;
  static const std::string* narrow = &longNarrow;
  const Case cases[] = {
      {"plain", [](LogRecord&) {}, 0, 0},
      {"extreme numbers",
       [](LogRecord& r) {
         // INT32_MIN has no positive counterpart in 32 bits, so a conversion that simply negates
         // the number fails here.
         r.code = INT32_MIN;
         r.line = -7;
         // The field is unsigned but the layout prints it with %d, so the expected text is
         // PT=-1:0.
         r.processId = 0xFFFFFFFFu;
         r.threadId = 0;
       },
       -1, ~uint64_t{0}},
      {"bad severity", [](LogRecord& r) { r.severity = 9; }, 2, 0xABCDEF0123ull},
      {"numbers at their digit counts' edges",
       [](LogRecord& r) {
         // 10 and 1000000000 are the smallest numbers with two and ten digits; 99 and 999999999
         // are the largest with two and nine.
         r.code = 10;
         r.line = 99;
         r.processId = 1000000000;
         r.threadId = 999999999;
       },
       100, 0xF},
      {"numbers at their largest",
       [](LogRecord& r) {
         r.code = INT32_MAX;
         r.line = 100;
         r.processId = 0x7FFFFFFF;
         r.threadId = 9;
       },
       INT32_MIN, 0x8000000000000000ull},
      {"long message that still fits", [](LogRecord& r) { r.message = message->c_str() + 300; }, 0, 5},
      {"null texts",
       [](LogRecord& r) {
         r.timeText = nullptr;
         r.category = nullptr;
         r.moduleName = nullptr;
         r.sourceFile = nullptr;
         r.functionName = nullptr;
       },
       1, 1},
      {"non-ASCII and broken UTF-8",
       [](LogRecord& r) {
         r.category = "Ger\xC3\xA4t \xF0\x9F\x98\x80";
         r.moduleName = "Mod\xC3\xA9le";
         // Neither 0xFF nor a lead byte without its continuation is valid UTF-8; the line must
         // treat both as the formatter does.
         r.functionName = "bad\xFF\xC3";
         r.message = u"\u00DCbung \U0001F600";
       },
       3, 42},
      {"message at the cut", [](LogRecord& r) { r.message = message->c_str(); }, 0, 5},
      {"non-ASCII at the cut", [](LogRecord& r) { r.category = narrow->c_str(); }, 0, 5},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one change from leaking into the next.
    LogRecord r = sampleRecord();
    c.change(r);
    for (uint32_t detail = 1; detail <= 5; ++detail) {
      std::u16string expected = byFormatter(r, detail, c.nl, c.id);
      EXPECT_EQ(formatLine(r, detail, c.nl, c.id), expected) << c.what << ", detail " << detail;
    }
  }
}

}  // namespace
