// SPDX-License-Identifier: LGPL-2.1-or-later
// The store file format as read through the registry functions: one case per file form.
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "test_registry_fixture.h"

namespace {

struct FormatCase {
  const char* what;
  std::string file;
  const char16_t* value;
  LONG error;  // of RegQueryValueExW
  DWORD type;
  std::vector<BYTE> data;
};

std::vector<BYTE> text(const std::u16string& s) {
  std::vector<BYTE> bytes;
  for (char16_t c : s) bytes.push_back(BYTE(c)), bytes.push_back(BYTE(c >> 8));
  bytes.push_back(0), bytes.push_back(0);
  return bytes;
}

const std::string kHead =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\r\n";

const FormatCase kCases[] = {
    {"dword", kHead + "\"FileOutDetail\"=dword:0000000a\r\n", u"FileOutDetail", 0, REG_DWORD, {10, 0, 0, 0}},
    {"short dword and LF",
     "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\n\"N\"=dword:FF\n",
     u"N",
     0,
     REG_DWORD,
     {0xFF, 0, 0, 0}},
    {"text with escapes", kHead + "\"LogDir\"=\"C:\\\\logs \\\"x\\\"\\\\\"\r\n", u"LogDir", 0, REG_SZ,
     text(u"C:\\logs \"x\"\\")},
    {"UTF-8 text", kHead + "\"T\"=\"caf\xC3\xA9\"\n", u"T", 0, REG_SZ, text(u"caf\u00E9")},
    {"default value", kHead + "@=\"dflt\"\n", nullptr, 0, REG_SZ, text(u"dflt")},
    {"value names ignore case",
     kHead + "\"IdeOutDetail\"=dword:00000003\n",
     u"IDEOUTDETAIL",
     0,
     REG_DWORD,
     {3, 0, 0, 0}},
    {"key names ignore case",
     "REGEDIT4\n[hkey_current_user\\SOFTWARE\\sorvik\\kordal\\sdk\\LOG]\n\"N\"=dword:1\n",
     u"N",
     0,
     REG_DWORD,
     {1, 0, 0, 0}},
    {"comments and blanks",
     kHead + "; a comment\r\n\r\n   \"N\" = dword:2\r\n",
     u"N",
     0,
     REG_DWORD,
     {2, 0, 0, 0}},
    {"binary over two lines", kHead + "\"B\"=hex:01,02,\\\n  03\n", u"B", 0, REG_BINARY, {1, 2, 3}},
    {"typed hex", kHead + "\"E\"=hex(2):41,00,00,00\n", u"E", 0, 2, {0x41, 0, 0, 0}},
    {"later line wins", kHead + "\"N\"=dword:1\n\"N\"=dword:2\n", u"N", 0, REG_DWORD, {2, 0, 0, 0}},
    {"deleted value", kHead + "\"N\"=dword:1\n\"N\"=-\n", u"N", ERROR_FILE_NOT_FOUND, 0, {}},
    {"value of another key",
     kHead + "[HKEY_CURRENT_USER\\Software\\Other]\n\"N\"=dword:1\n",
     u"N",
     ERROR_FILE_NOT_FOUND,
     0,
     {}},
    {"foreign root skipped",
     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Sorvik\\KORDAL\\SDK\\Log]\n\"N\"=dword:1\n",
     u"N",
     ERROR_FILE_NOT_FOUND,
     0,
     {}},
    {"damaged line skipped, rest read",
     kHead + "\"A\"=dword:zz\n\"B\"=\"unclosed\n\"N\"=dword:7\n",
     u"N",
     0,
     REG_DWORD,
     {7, 0, 0, 0}},
    {"damaged dword is absent", kHead + "\"N\"=dword:123456789\n", u"N", ERROR_FILE_NOT_FOUND, 0, {}},
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.what;
}

class RegistryFormat : public RegistryTest, public testing::WithParamInterface<FormatCase> {};

// Catches any file form the parser misreads: numbers, texts with escapes, names, comments,
// continuation lines, deletions and damaged lines that must not take the rest with them.
TEST_P(RegistryFormat, ReadsTheValue) {
  const FormatCase& c = GetParam();
  writeFile(userFile_, c.file);
  HKEY key = nullptr;
  BYTE data[64] = {};
  DWORD size = sizeof data;
  DWORD type = 0xDEAD;
  // A key the file does not hold fails already at the open.
  LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, KEY_READ, &key);
  if (error == 0) error = RegQueryValueExW(key, c.value, nullptr, &type, data, &size);
  ASSERT_EQ(error, c.error) << c.what;
  if (c.error == 0) {
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data) << c.what;
  }
  RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryFormat, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// The original tool exports UTF-16LE with a byte-order mark and CRLF.
TEST_F(RegistryTest, ReadsUtf16FileWithByteOrderMark) {
  std::u16string content =
      u"Windows Registry Editor Version "
      u"5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\r\n"
      u"\"LogDir\"=\"D:\\\\logs\\\\\u00E9\\\\\"\r\n\"FileOutDetail\"=dword:00000005\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : content) bytes += char(c & 0xFF), bytes += char(c >> 8);
  writeFile(userFile_, bytes);
  HKEY key = openUser(kLogKey, KEY_READ);
  char16_t dir[32] = {};
  DWORD size = sizeof dir, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"LogDir", nullptr, &type, reinterpret_cast<BYTE*>(dir), &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(dir), u"D:\\logs\\\u00E9\\");
  DWORD detail = 0;
  size = sizeof detail;
  ASSERT_EQ(RegQueryValueExW(key, u"FileOutDetail", nullptr, &type, reinterpret_cast<BYTE*>(&detail), &size),
            0);
  EXPECT_EQ(detail, 5u);
  RegCloseKey(key);
}

// An unpaired surrogate in a UTF-16 file reads as U+FFFD, which is what a rewrite of the file
// (UTF-8) keeps: the value must be found by the same name before and after the rewrite.
TEST_F(RegistryTest, UnpairedSurrogateReadsAsItIsWrittenBack) {
  std::u16string content =
      u"Windows Registry Editor Version "
      u"5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\r\n\"A";
  content += char16_t(0xD800);
  content += u"\"=dword:00000001\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : content) bytes += char(c & 0xFF), bytes += char(c >> 8);
  writeFile(userFile_, bytes);
  HKEY key = openUser(kLogKey);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"A\uFFFD", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 1u);
  const DWORD two = 2;
  ASSERT_EQ(RegSetValueExW(key, u"B", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), 0);
  RegCloseKey(key);
  // The rewrite keeps the file's UTF-16LE encoding; the name now holds U+FFFD.
  std::string expected;
  for (char16_t c : std::u16string(u"\"A\uFFFD\"=dword:00000001"))
    expected += char(c & 0xFF), expected += char(c >> 8);
  EXPECT_NE(readFile(userFile_).find(expected), std::string::npos) << readFile(userFile_);
}

// A damaged file must be reported with file and line on the debugger output, not silently.
TEST_F(RegistryTest, ReportsDamagedLinesWithFileAndLine) {
  writeFile(userFile_,
            "not a header\n[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\n\"N\"=dword:nothex\n");
  HKEY key = openUser(kLogKey, KEY_READ);
  RegCloseKey(key);
  std::string report = readFile(debugFile_);
  EXPECT_NE(report.find(userFile_ + "(1): missing header line"), std::string::npos) << report;
  EXPECT_NE(report.find(userFile_ + "(3): dword needs"), std::string::npos) << report;
}

// Garbage bytes of every value must neither crash nor hang the reader.
TEST_F(RegistryTest, SurvivesBinaryGarbage) {
  std::string garbage = kHead;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  writeFile(userFile_, garbage);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, KEY_READ, &key), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

}  // namespace
