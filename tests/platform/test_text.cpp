// SPDX-License-Identifier: LGPL-2.1-or-later
// UTF-8 / UTF-16 conversions and the code-page functions built on them.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

struct Utf8Case {
  std::string utf8;
  std::u16string utf16;
};

// Valid texts must convert both ways unchanged: 1- to 4-byte sequences and surrogate pairs.
TEST(Utf, ValidTextsRoundTrip) {
  const Utf8Case cases[] = {
      {"", u""},
      {"ascii", u"ascii"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::fromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(plat::toUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

// Broken input must give U+FFFD and go on, never crash or swallow the following text.
TEST(Utf, InvalidUtf8BecomesReplacement) {
  const Utf8Case cases[] = {
      {"\xFF"
       "x",
       u"\uFFFDx"},
      {"\x80"
       "x",
       u"\uFFFDx"},
      {"\xC3"
       "x",
       u"\uFFFDx"},                   // lead byte without continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong '/'
      {"\xE0\x80\xAF"
       "x",
       u"\uFFFD\uFFFD\uFFFDx"},                           // overlong three-byte form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(plat::fromUtf8(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
  EXPECT_EQ(plat::fromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "an encoded surrogate must not pass";
}

TEST(Utf, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(plat::toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(plat::toUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(WideStrings, LengthAndCompare) {
  EXPECT_EQ(plat::wcslen16(u""), 0u);
  EXPECT_EQ(plat::wcslen16(u"abc"), 3u);
  EXPECT_EQ(plat::wcscmp16(u"abc", u"abc"), 0);
  EXPECT_LT(plat::wcscmp16(u"ab", u"abc"), 0);
  EXPECT_GT(plat::wcscmp16(u"abd", u"abc"), 0);
  // Code units compare unsigned: U+FFFD sorts after 'a'.
  EXPECT_GT(plat::wcscmp16(u"\uFFFD", u"a"), 0);
}

// -1 counts the terminator, size 0 asks for the size, a short buffer fails with 122.
TEST(CodePages, WideCharToMultiByteFollowsTheSizeRules) {
  char out[16];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"caf\u00E9", -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"caf\u00E9", -1, out, 16, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abcdef", 3, out, 16, nullptr, nullptr), 3)
      << "no terminator added";
  std::string guard(8, '#');
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"caf\u00E9", -1, guard.data(), 5, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"x", -1, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  BOOL usedDefault = FALSE;
  std::u16string lone = {char16_t(0xD800)};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone.c_str(), 1, out, 16, nullptr, &usedDefault), 3);
  EXPECT_TRUE(usedDefault);
}

TEST(CodePages, MultiByteToWideCharFollowsTheSizeRules) {
  char16_t out[16];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, nullptr, 0), 3) << "pair + terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xF0\x9F\x98\x80", -1, out, 16), 3);
  EXPECT_EQ(std::u16string(out), u"\U0001F600");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, out, 16), 2);
  EXPECT_EQ(out[1], u'\uFFFD');
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 3), 0) << "an empty input is an error";
}

}  // namespace
