// SPDX-License-Identifier: LGPL-2.1-or-later
// The wide printf formatter: conversions, flags, sizes, cutting at the capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "platform/text.h"

namespace {

std::atomic<int> allocations{0};

// Runs formatWide into a 512-character buffer and checks it agrees with formatWideString.
template <class... Args>
std::u16string format(const char16_t* fmt, Args... args) {
  char16_t buffer[512];
  int n = plat::formatWide(buffer, 512, fmt, args...);
  std::u16string cut(buffer);
  EXPECT_EQ(static_cast<size_t>(n), cut.size()) << "return value is not the length written";
  EXPECT_EQ(plat::formatWideString(fmt, args...), cut) << "formatWideString disagrees";
  return cut;
}

std::string narrow(const std::u16string& s) {
  return plat::toUtf8(s);
}

struct Case {
  const char* call;
  const char16_t* expected;
  std::u16string (*run)();
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.call;
}

#define CASE(expected, ...)                                    \
  Case {                                                       \
#__VA_ARGS__, expected, [] { return format(__VA_ARGS__); } \
  }

const Case kCases[] = {
    // Integers, flags, width, precision.
    CASE(u"42", u"%d", 42),
    CASE(u"-42", u"%i", -42),
    CASE(u"   42|42   |", u"%5d|%-5d|", 42, 42),
    CASE(u"00042 -0042", u"%05d %05d", 42, -42),
    CASE(u"+5 -5  5", u"%+d %+d % d", 5, -5, 5),
    CASE(u"007|     007|     007", u"%.3d|%8.3d|%08.3d", 7, 7, 7),
    CASE(u"[]", u"[%.0d]", 0),
    CASE(u"-2147483648", u"%d", INT32_MIN),
    CASE(u"4294967295", u"%u", 0xFFFFFFFFu),
    CASE(u"ff FF 0xff 0XFF 0", u"%x %X %#x %#X %#x", 255, 255, 255, 255, 0),
    CASE(u"10 010 0", u"%o %#o %#o", 8, 8, 0),
    CASE(u"   7|7   |7   |007", u"%*d|%-*d|%*d|%.*d", 4, 7, 4, 7, -4, 7, 3, 7),
    CASE(u"0x00ff", u"%#06x", 255),
    // Size prefixes.
    CASE(u"4464 -25536 2345", u"%hu %hd %hX", 70000, 40000, 0x12345),
    CASE(u"-5 7 BEEF", u"%ld %lu %lX", -5, 7u, 0xBEEFu),
    CASE(u"DEADBEEF", u"%I32X", 0xDEADBEEFu),
    CASE(u"123456789ABCDEF0", u"%I64X", uint64_t{0x123456789ABCDEF0}),
    CASE(u"-9223372036854775808", u"%I64d", INT64_MIN),
    CASE(u"18446744073709551615", u"%I64u", UINT64_MAX),
    CASE(u"-1 18446744073709551615", u"%lld %llu", -1LL, ~0ULL),
    CASE(u"-1 255", u"%hhd %hhu", 255, 255),
    // Pointers: upper-case, at least 8 digits, 16 when the value needs more, no prefix.
    CASE(u"00001234", u"%p", reinterpret_cast<void*>(uintptr_t{0x1234})),
    CASE(u"00000000", u"%p", static_cast<void*>(nullptr)),
    CASE(u"ABCDEF01", u"%p", reinterpret_cast<void*>(uintptr_t{0xABCDEF01})),
    CASE(u"000000123456789A", u"%p", reinterpret_cast<void*>(uintptr_t{0x123456789A})),
    CASE(u"  00001234|", u"%10p|", reinterpret_cast<void*>(uintptr_t{0x1234})),
    // Texts: %s %ls %ws wide, %hs %S narrow (UTF-8), precision and width in characters.
    CASE(u"wide wide wide", u"%s %ls %ws", u"wide", u"wide", u"wide"),
    CASE(u"narrow narrow", u"%hs %S", "narrow", "narrow"),
    CASE(u"caf\u00E9 \U0001F600", u"%hs %hs", "caf\xC3\xA9", "\xF0\x9F\x98\x80"),
    CASE(u"a\uFFFDb", u"%hs",
         "a\xFF"
         "b"),
    CASE(u"abc       |       abc|", u"%-10s|%10s|", u"abc", u"abc"),
    CASE(u"   ab|ab|[]", u"%5.2s|%.2hs|[%.0s]", u"abcdef", "abcdef", u"abc"),
    CASE(u"(null) (null) (nu", u"%s %hs %.3s", static_cast<const char16_t*>(nullptr),
         static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
    CASE(u"W n   W n", u"%c %hc %3c %C", u'W', 'n', u'W', 'n'),
    CASE(u"\u20AC", u"%c", u'\u20AC'),
    // Percent and unknown conversions print literally.
    CASE(u"100% done", u"100%% done"),
    CASE(u"%y %5y %q5", u"%y %5y %q%d", 5),
    CASE(u"end %", u"end %"),
    // The log's own formats.
    CASE(u"05.03.2024 07:08:09.42", u"%02d.%02d.%d %02d:%02d:%02d.%hu", 5, 3, 2024, 7, 8, 9, 42),
    CASE(u"{1234ABCD-00EF-0A0B-0102-030405060708}",
         u"{%08I32X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}", 0x1234ABCDu, 0xEF, 0xA0B, 1, 2, 3, 4, 5,
         6, 7, 8),
    CASE(u"5(0x5) -1(0xFFFFFFFF)", u"%d(0x%X) %d(0x%X)", 5, 5, -1, -1),
    CASE(u"ERROR: 5; pEnumData is NULL", u"%s: %d; %s", u"ERROR", 5, u"pEnumData is NULL"),
    CASE(u"{100000012345}; ML=9; F=.\\LogEngine.cpp,LogEngine::Initialize,12", u"{%I64X}; ML=%d; F=%s,%hs,%d",
         uint64_t{0x100000012345}, 9, u".\\LogEngine.cpp", "LogEngine::Initialize", 12),
    CASE(u"Lock handle 0000ABCD failed with 0x00000102", u"Lock handle %p failed with 0x%08X",
         reinterpret_cast<void*>(uintptr_t{0xABCD}), 0x102u),
};

class FormatCases : public testing::TestWithParam<Case> {};

// Catches any conversion whose flags, width, size prefix or text kind is handled wrongly.
TEST_P(FormatCases, MatchesTheOriginalRules) {
  const Case& c = GetParam();
  EXPECT_EQ(narrow(c.run()), narrow(c.expected)) << c.call;
}

INSTANTIATE_TEST_SUITE_P(Table, FormatCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Catches writing past the capacity or a missing terminator when the output is cut.
TEST(FormatWide, CutsAtCapacityLessOneAndTerminates) {
  std::u16string longText(600, u'x');
  struct Limit {
    size_t capacity;
    size_t kept;
  };
  for (Limit limit : {Limit{512, 511}, Limit{4096, 600}, Limit{1, 0}, Limit{2, 1}}) {
    std::u16string buffer(limit.capacity + 4, u'#');
    int n = plat::formatWide(buffer.data(), limit.capacity, u"%s", longText.c_str());
    EXPECT_EQ(static_cast<size_t>(n), limit.kept) << "capacity " << limit.capacity;
    EXPECT_EQ(buffer[limit.kept], u'\0') << "capacity " << limit.capacity;
    EXPECT_EQ(buffer.substr(0, limit.kept), std::u16string(limit.kept, u'x'));
    EXPECT_EQ(buffer.substr(limit.capacity), u"####") << "wrote beyond capacity " << limit.capacity;
  }
}

// Whole runs of text are copied at once (format text, %s, %hs); a cut at any capacity must keep
// exactly the first characters of the full result and write nothing past the capacity.
TEST(FormatWide, CutsEveryTextPieceAtAnyCapacity) {
  struct Piece {
    const char16_t* format;
    const char* narrowArgument;
  };
  for (Piece piece :
       {Piece{u"plain text run of the format %%", nullptr}, Piece{u"<%s>", nullptr},
        Piece{u"<%hs>", "ascii narrow text"}, Piece{u"<%hs>", "ascii then caf\xC3\xA9 \xF0\x9F\x98\x80 z"}}) {
    const char16_t* wideArgument = u"wide argument text";
    std::u16string whole = piece.narrowArgument ? plat::formatWideString(piece.format, piece.narrowArgument)
                                                : plat::formatWideString(piece.format, wideArgument);
    for (size_t capacity = 1; capacity <= whole.size() + 2; ++capacity) {
      std::u16string buffer(capacity + 4, u'#');
      int n = piece.narrowArgument
                  ? plat::formatWide(buffer.data(), capacity, piece.format, piece.narrowArgument)
                  : plat::formatWide(buffer.data(), capacity, piece.format, wideArgument);
      size_t kept = std::min(whole.size(), capacity - 1);
      ASSERT_EQ(static_cast<size_t>(n), kept) << narrow(piece.format) << " capacity " << capacity;
      EXPECT_EQ(buffer.substr(0, kept), whole.substr(0, kept))
          << narrow(piece.format) << " capacity " << capacity;
      EXPECT_EQ(buffer[kept], u'\0');
      EXPECT_EQ(buffer.substr(capacity), u"####") << "wrote beyond capacity " << capacity;
    }
  }
}

// Catches a cut that lands inside a number or between padding and digits.
TEST(FormatWide, CutsInsideAConversion) {
  char16_t buffer[6];
  EXPECT_EQ(plat::formatWide(buffer, 6, u"%08X", 0xABCDu), 5);
  EXPECT_EQ(narrow(buffer), "0000A");
  EXPECT_EQ(plat::formatWide(buffer, 6, u"ab%-6dz", 1), 5);
  EXPECT_EQ(narrow(buffer), "ab1  ");
}

// Widths and precisions beyond an int, written or from '*', must not overflow (UBSan reports
// it) and must not make a cut result cost time in proportion to the width.
TEST(FormatWide, HugeWidthsAndPrecisionsSaturate) {
  char16_t buffer[8];
  EXPECT_EQ(plat::formatWide(buffer, 8, u"%99999999999d", 5), 7);
  EXPECT_EQ(narrow(buffer), "       ");
  EXPECT_EQ(plat::formatWide(buffer, 8, u"%.99999999999s|", u"abc"), 4);
  EXPECT_EQ(narrow(buffer), "abc|");
  EXPECT_EQ(plat::formatWide(buffer, 8, u"%*d|", INT_MIN, 5), 7);
  EXPECT_EQ(narrow(buffer), "5      ");
}

// Capacity 0 must leave the buffer alone (the log passes exact sizes; a write here corrupts).
TEST(FormatWide, CapacityZeroWritesNothing) {
  char16_t buffer[2] = {u'#', u'#'};
  EXPECT_EQ(plat::formatWide(buffer, 0, u"abc"), 0);
  EXPECT_EQ(buffer[0], u'#');
}

// formatWideString has no limit: a long result must come back whole.
TEST(FormatWideString, KeepsLongResultsWhole) {
  std::u16string longText(5000, u'y');
  std::u16string result = plat::formatWideString(u"[%s]%d", longText.c_str(), 77);
  EXPECT_EQ(result.size(), 5004u);
  EXPECT_EQ(result.substr(5000), u"y]77");
}

}  // namespace

// Counts heap allocations so the formatter can be shown to make none. g++ 12 at -O2 takes the
// malloc/free pairing inside these replacements for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// The log formats ~400 000 lines a second through formatWide; an allocation per call would
// show up there first.
TEST(FormatWide, AllocatesNothing) {
  char16_t buffer[4096];
  int before = allocations.load();
  plat::formatWide(buffer, 4096, u"{%I64X}; ML=%d; PT=%d:%d; TM=%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s",
                   uint64_t{0x12345}, 9, 100, 200, "05.03.2024 07:08:09.42", u"src\\file.cpp", "Function", 10,
                   u"ERROR", 5, u"message text");
  EXPECT_EQ(allocations.load(), before);
}

}  // namespace
