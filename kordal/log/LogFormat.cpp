// SPDX-License-Identifier: LGPL-2.1-or-later
// Record lines: severity names, source shortening and the five layouts.
#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "log/LogEngine.h"
#include "platform/sanitizers.h"
#include "platform/text.h"

namespace {

// The length of a wide text, eight characters a step where the processor has SSE2: the
// message and the source are measured for every line. Aligned loads never cross a page; the
// sanitizers, which would see the bytes around the text read, get the plain loop.
size_t wideLength(const char16_t* text) {
#if defined(__SSE2__) && !PLAT_SANITIZE_MEMORY_ACCESS
  auto address = reinterpret_cast<uintptr_t>(text);
  if (address % 2 == 0) {
    const auto* block = reinterpret_cast<const __m128i*>(address & ~uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    // Characters before the text's start in the first block are masked off.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    mask &= ~0u << (address & 15);
    while (mask == 0)
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++block), zero)));
    auto end = reinterpret_cast<uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(mask));
    return (end - address) / 2;
  }
#endif
  return std::char_traits<char16_t>::length(text);
}

}  // namespace

const char16_t* LogSeverityName(int32_t severity) {
  static constexpr const char16_t* kNames[] = {u"DEBUG", u"TRACE",     u"NOTICE",   u"WARNING",
                                               u"ERROR", u"MANDATORY", u"MANDATORY"};
  auto index = static_cast<uint32_t>(severity);
  return index < std::size(kNames) ? kNames[index] : u"bad severity";
}

const char16_t* LogShortSource(const char16_t* source, char16_t (&spare)[260]) {
  size_t length = std::min<size_t>(wideLength(source), 259);
  size_t keepFrom = 0;
  int seen = 0;
  for (size_t i = length; i-- > 0;) {
    if (source[i] == u'\\' && ++seen == 2) {
      keepFrom = i + 1;
      break;
    }
  }
  // A whole tail of the text is used where it stands; only a text cut at 259 is copied.
  if (source[length] == 0) return source + keepFrom;
  size_t n = 0;
  for (size_t i = keepFrom; i < length; ++i) spare[n++] = source[i];
  spare[n] = 0;
  return spare;
}

void LogShortenSource(const char16_t* source, char16_t (&out)[260]) {
  const char16_t* kept = LogShortSource(source, out);
  if (kept == out) return;
  size_t n = 0;
  while (kept[n] != 0) out[n] = kept[n], ++n;
  out[n] = 0;
}

namespace {

constexpr size_t kLineLimit = LogEngine::kLineCapacity - 1;

// The texts of one line, each measured once.
struct LineTexts {
  std::u16string_view severity, source, message;
  std::string_view time, category, module, function;
};

std::u16string_view wideText(const char16_t* text) {
  return text == nullptr ? std::u16string_view(u"(null)") : std::u16string_view(text, wideLength(text));
}

std::string_view narrowText(const char* text) {
  return text == nullptr ? std::string_view("(null)") : std::string_view(text);
}

// Bytes to characters, eight at a time where the processor has SSE2 (the last eight overlap
// the ones before instead of a step per byte). Returns the bytes ORed together, so the caller
// sees whether the text was plain ASCII. Reads and writes only the n bytes and characters.
unsigned widen(char16_t* out, const char* in, size_t n) {
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i zero = _mm_setzero_si128();
    __m128i seen = zero;
    for (size_t i = 0;; i += 8) {
      if (i + 8 > n) i = n - 8;
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
      seen = _mm_or_si128(seen, bytes);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
      if (i + 8 == n) break;
    }
    return static_cast<unsigned>(_mm_movemask_epi8(seen)) != 0 ? 0x80u : 0u;
  }
#endif
  unsigned seen = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    seen |= c;
    out[i] = c;
  }
  return seen;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal or hexadecimal digits of a number, built from the end of a small buffer.
class Digits {
 public:
  Digits(uint64_t value, unsigned base) {
    do {
      digits_[--first_] = u"0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0);
  }
  std::u16string_view view() const { return {digits_ + first_, kSize - first_}; }

 private:
  static constexpr size_t kSize = 20;
  char16_t digits_[kSize];
  size_t first_ = kSize;
};

// Builds a line piece by piece with the results of the wide formatter for "%s", "%hs", "%d" and
// "%I64X", without parsing a format per record. `Checked` cuts every piece at the line
// capacity as the formatter does; the unchecked builder serves lines known to fit, whose
// narrow texts are plain ASCII, and copies each piece without a test.
template <bool Checked>
class LineBuilder {
 public:
  explicit LineBuilder(char16_t* buffer) : begin_(buffer), out_(buffer) {}

  [[gnu::always_inline]] LineBuilder& text(std::u16string_view piece) {
    size_t n = Checked ? std::min(piece.size(), room()) : piece.size();
    std::memcpy(out_, piece.data(), n * sizeof(char16_t));
    out_ += n;
    return *this;
  }
  // ASCII widens byte by byte; anything else goes through the formatter's UTF-8 decoding.
  [[gnu::always_inline]] LineBuilder& narrow(std::string_view piece) {
    size_t n = Checked ? std::min(piece.size(), room()) : piece.size();
    unsigned seen = widen(out_, piece.data(), n);
    // Non-ASCII beyond the cut does not matter: the part kept is plain ASCII either way. The
    // piece ends at a terminator, as every text of a record does. The unchecked builder only
    // notes it: its line is then made again by the checked one.
    if (Checked && seen >= 0x80)
      n = static_cast<size_t>(plat::formatWide(out_, room() + 1, u"%hs", piece.data()));
    seen_ |= seen;
    out_ += n;
    return *this;
  }
  [[gnu::always_inline]] LineBuilder& decimal(int32_t value) {
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) text(u"-");
    if (Checked) return text(Digits(magnitude, 10).view());
    // Known to fit: the digits go straight to their places, two at a time, last first.
    size_t count = 1;
    for (uint64_t bound = 10; magnitude >= bound; bound *= 10) ++count;
    out_ += count;
    char16_t* digit = out_;
    for (; magnitude >= 100; magnitude /= 100) {
      const char* pair = kDigitPairs + 2 * (magnitude % 100);
      *--digit = static_cast<char16_t>(pair[1]);
      *--digit = static_cast<char16_t>(pair[0]);
    }
    if (magnitude >= 10) {
      *--digit = static_cast<char16_t>(kDigitPairs[2 * magnitude + 1]);
      *--digit = static_cast<char16_t>(kDigitPairs[2 * magnitude]);
    } else {
      *--digit = static_cast<char16_t>(u'0' + magnitude);
    }
    return *this;
  }
  LineBuilder& hex(uint64_t value) {
    if (Checked) return text(Digits(value, 16).view());
    size_t count = value == 0 ? 1 : (67 - static_cast<size_t>(__builtin_clzll(value))) / 4;
    for (size_t i = count; i-- > 0; value >>= 4) out_[i] = u"0123456789ABCDEF"[value & 15];
    out_ += count;
    return *this;
  }

  // The line's length, or -1 from the unchecked builder when a narrow text was not ASCII.
  int32_t finish() {
    if (!Checked && seen_ >= 0x80) return -1;
    *out_ = 0;
    return static_cast<int32_t>(out_ - begin_);
  }

 private:
  size_t room() const { return kLineLimit - static_cast<size_t>(out_ - begin_); }

  char16_t* const begin_;
  char16_t* out_;
  unsigned seen_ = 0;
};

// The layout of each detail level, once for both builders.
template <bool Checked>
int32_t layOut(LineBuilder<Checked> line, const LineTexts& t, const LogRecord& r, int32_t detail, int32_t nl,
               uint64_t id) {
  switch (detail) {
    case 1:  // "%s: %d; %s"
      return line.text(t.severity).text(u": ").decimal(r.code).text(u"; ").text(t.message).finish();
    case 2:  // "SV=%s; CD=%d; MSG=%s"
      break;
    case 3:  // "F=%s,%hs,%d; SV=..."
      line.text(u"F=");
      break;
    case 4:  // "{%I64X}; ML=%d; PT=%d:%d; TM=%hs; F=..."
    case 5:  // "{%I64X}; ML=%d; PT=%d:%d; NL=%d; TM=%hs; MN=%hs,%hs; F=..."
      line.text(u"{").hex(id).text(u"}; ML=").decimal(static_cast<int32_t>(t.message.size()));
      line.text(u"; PT=").decimal(static_cast<int32_t>(r.processId)).text(u":");
      line.decimal(static_cast<int32_t>(r.threadId));
      if (detail == 5) line.text(u"; NL=").decimal(nl);
      line.text(u"; TM=").narrow(t.time);
      if (detail == 5) line.text(u"; MN=").narrow(t.category).text(u",").narrow(t.module);
      line.text(u"; F=");
      break;
    default:
      return line.finish();
  }
  // Detail 3 and up: "%s,%hs,%d; " of the source; all from 2 up: "SV=%s; CD=%d; MSG=%s".
  if (detail >= 3) line.text(t.source).text(u",").narrow(t.function).text(u",").decimal(r.line).text(u"; ");
  return line.text(u"SV=")
      .text(t.severity)
      .text(u"; CD=")
      .decimal(r.code)
      .text(u"; MSG=")
      .text(t.message)
      .finish();
}

// Room for the fixed parts of the longest layout and its numbers: six decimals of at most
// 11 characters, one hexadecimal of at most 16 and under 64 characters of separators.
constexpr size_t kFixedRoom = 6 * 11 + 16 + 64;

}  // namespace

int32_t FormatRecordLine(const LogRecord& r, const char16_t* sev, const LogOutput& channel, int32_t nl,
                         uint64_t id, char16_t* buffer) {
  const int32_t detail = static_cast<int32_t>(channel.detail());
  // The message is measured once: ML prints its length and the line ends with it.
  const LineTexts t{
      wideText(sev),          wideText(r.sourceFile),   wideText(r.message),       narrowText(r.timeText),
      narrowText(r.category), narrowText(r.moduleName), narrowText(r.functionName)};
  size_t longest = kFixedRoom + t.severity.size() + t.source.size() + t.message.size() + t.time.size() +
                   t.category.size() + t.module.size() + t.function.size();
  if (longest <= kLineLimit) {
    int32_t length = layOut(LineBuilder<false>(buffer), t, r, detail, nl, id);
    if (length >= 0) return length;
  }
  return layOut(LineBuilder<true>(buffer), t, r, detail, nl, id);
}
