// Record lines: the five layouts, severity names, source shortening and the line cut.
#include <gtest/gtest.h>

#include "log/LogEngine.h"
#include "platform/text.h"

namespace {

// Checks how record lines, severity names and source names come out, calling the functions that
// make them with no engine opened. formatLine sends a record through FormatRecordLine with a
// TestChannel, whose Open, Close and Write do nothing, as it is there to carry the detail level.
// Expected lines come in two ways: the golden test spells them out, and byFormatter builds them
// anew with plat::formatWide for awkward values. Line tests start from sampleRecord and change
// just the fields they are about.
class TestChannel final : public LogOutput {
 public:
  explicit TestChannel(uint32_t detail) : LogOutput(u"Test", 9, 0) { setDetail(detail); }
  int32_t Open() override { return 0; }
  void Close() override {}
  int32_t Write(const char16_t*, int32_t, const LogRecord&) override { return 0; }
};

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

std::u16string formatLine(const LogRecord& r, uint32_t detail, int32_t nl = 2,
                          uint64_t id = 0x4D000001F2C3ull) {
  // The buffer starts uninitialised, so the formatter has to end even an empty line with a
  // terminator; the length check below relies on it.
  char16_t buffer[LogEngine::kLineCapacity];
  TestChannel channel(detail);
  int32_t length = FormatRecordLine(r, LogSeverityName(r.severity), channel, nl, id, buffer);
  EXPECT_EQ(static_cast<size_t>(length), plat::wcslen16(buffer));
  return buffer;
}

// Catches a layout that drifts from the lines stored log files and readers expect.
TEST(LogFormat, GoldenLinesForEachDetailLevel) {
  struct Case {
    uint32_t detail;
    std::u16string expected;
  };
  // Details 6 and 0 lie just outside the range 1 to 5 and must give an empty line. NL, here
  // formatLine's default of 2, shows at detail 5 alone.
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
  // Severities 5 and 6 share one name, so a line does not tell them apart. The names are
  // std::u16string, which makes the comparison below go by characters and not by pointer.
  const std::pair<int32_t, std::u16string> cases[] = {
      {0, u"DEBUG"},     {1, u"TRACE"},     {2, u"NOTICE"},       {3, u"WARNING"},      {4, u"ERROR"},
      {5, u"MANDATORY"}, {6, u"MANDATORY"}, {7, u"bad severity"}, {-1, u"bad severity"}};
  for (const auto& [severity, name] : cases) EXPECT_EQ(LogSeverityName(severity), name) << severity;
}

// Catches a shortening that cuts the leading ".\\" or keeps the whole folder path.
TEST(LogFormat, SourceFileKeepsItsLastTwoParts) {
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
  // With no backslash there is no folder to drop, so the size of out decides: 259 of the 400
  // letters and a terminator fill its 260 places.
  std::u16string longName(400, u'a');
  char16_t out[260];
  LogShortenSource(longName.c_str(), out);
  EXPECT_EQ(plat::wcslen16(out), 259u);
}

// Catches an overflow of the 4096-character line buffer.
TEST(LogFormat, LongLineIsCutTo4095) {
  std::u16string message(5000, u'm');
  LogRecord r = sampleRecord();
  r.message = message.c_str();
  EXPECT_EQ(formatLine(r, 1).size(), 4095u);
}

}  // namespace
