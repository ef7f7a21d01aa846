// Record lines: severity names, source shortening and the five layouts.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "log/LogEngine.h"
#include "platform/text.h"

const char16_t* LogSeverityName(int32_t severity) {
  static constexpr const char16_t* kNames[] = {u"DEBUG", u"TRACE",     u"NOTICE",   u"WARNING",
                                               u"ERROR", u"MANDATORY", u"MANDATORY"};
  auto index = static_cast<uint32_t>(severity);
  return index < std::size(kNames) ? kNames[index] : u"bad severity";
}

const char16_t* LogShortSource(const char16_t* source, char16_t (&spare)[260]) {
  size_t length = 0;
  while (length < 259 && source[length] != 0) ++length;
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

// Builds a line piece by piece with the results of the wide formatter for "%s", "%hs", "%d" and
// "%I64X", cut to the line capacity the same way, without parsing a format per record. Each
// piece is copied in one pass; the cut is checked against the end pointer, not per character
// against a count.
class LineBuilder {
 public:
  explicit LineBuilder(char16_t* buffer) : out_(buffer), end_(buffer + kLimit) {}

  LineBuilder& text(std::u16string_view piece) {
    size_t n = std::min(piece.size(), room());
    std::memcpy(out_, piece.data(), n * sizeof(char16_t));
    out_ += n;
    return *this;
  }
  LineBuilder& wide(const char16_t* piece) {
    if (piece == nullptr) return text(u"(null)");
    char16_t* out = out_;
    while (out < end_ && *piece != 0) *out++ = *piece++;
    out_ = out;
    return *this;
  }
  // ASCII widens byte by byte; anything else goes through the formatter's UTF-8 decoding.
  LineBuilder& narrow(const char* piece) {
    if (piece == nullptr) return text(u"(null)");
    size_t n = std::min(std::strlen(piece), room());
    unsigned char seen = 0;
    for (size_t i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(piece[i]);
      seen |= c;
      out_[i] = c;
    }
    // Non-ASCII beyond the cut does not matter: the part kept is plain ASCII either way.
    if (seen >= 0x80) n = static_cast<size_t>(plat::formatWide(out_, room() + 1, u"%hs", piece));
    out_ += n;
    return *this;
  }
  LineBuilder& decimal(int32_t value) {
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) text(u"-");
    return digits(magnitude, 10);
  }
  LineBuilder& hex(uint64_t value) { return digits(value, 16); }

  int32_t finish() {
    *out_ = 0;
    return static_cast<int32_t>(out_ - (end_ - kLimit));
  }

 private:
  static constexpr size_t kLimit = LogEngine::kLineCapacity - 1;

  LineBuilder& digits(uint64_t value, unsigned base) {
    char16_t reversed[20];
    size_t n = sizeof reversed / sizeof reversed[0];
    size_t first = n;
    do {
      reversed[--first] = u"0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0);
    return text({reversed + first, n - first});
  }

  size_t room() const { return static_cast<size_t>(end_ - out_); }

  char16_t* out_;
  char16_t* const end_;
};

}  // namespace

int32_t FormatRecordLine(const LogRecord& r, const char16_t* sev, const LogOutput& channel, int32_t nl,
                         uint64_t id, char16_t* buffer) {
  LineBuilder line(buffer);
  const int32_t detail = static_cast<int32_t>(channel.detail());
  // The message is measured once: ML prints its length and the line ends with it.
  const std::u16string_view message =
      r.message == nullptr ? std::u16string_view(u"(null)") : std::u16string_view(r.message);
  switch (detail) {
    case 1:  // "%s: %d; %s"
      return line.wide(sev).text(u": ").decimal(r.code).text(u"; ").text(message).finish();
    case 2:  // "SV=%s; CD=%d; MSG=%s"
      break;
    case 3:  // "F=%s,%hs,%d; SV=..."
      line.text(u"F=");
      break;
    case 4:  // "{%I64X}; ML=%d; PT=%d:%d; TM=%hs; F=..."
    case 5:  // "{%I64X}; ML=%d; PT=%d:%d; NL=%d; TM=%hs; MN=%hs,%hs; F=..."
      line.text(u"{").hex(id).text(u"}; ML=").decimal(static_cast<int32_t>(message.size()));
      line.text(u"; PT=").decimal(static_cast<int32_t>(r.processId)).text(u":");
      line.decimal(static_cast<int32_t>(r.threadId));
      if (detail == 5) line.text(u"; NL=").decimal(nl);
      line.text(u"; TM=").narrow(r.timeText);
      if (detail == 5) line.text(u"; MN=").narrow(r.category).text(u",").narrow(r.moduleName);
      line.text(u"; F=");
      break;
    default:
      return line.finish();
  }
  // Detail 3 and up: "%s,%hs,%d; " of the source; all from 2 up: "SV=%s; CD=%d; MSG=%s".
  if (detail >= 3)
    line.wide(r.sourceFile).text(u",").narrow(r.functionName).text(u",").decimal(r.line).text(u"; ");
  return line.text(u"SV=").wide(sev).text(u"; CD=").decimal(r.code).text(u"; MSG=").text(message).finish();
}
