// Record lines: severity names, source shortening and the five layouts.
#include "log/LogEngine.h"
#include "platform/text.h"

const char16_t* LogSeverityName(int32_t severity) {
  static constexpr const char16_t* kNames[] = {u"DEBUG", u"TRACE",     u"NOTICE",   u"WARNING",
                                               u"ERROR", u"MANDATORY", u"MANDATORY"};
  auto index = static_cast<uint32_t>(severity);
  return index < std::size(kNames) ? kNames[index] : u"bad severity";
}

void LogShortenSource(const char16_t* source, char16_t (&out)[260]) {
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
  size_t n = 0;
  for (size_t i = keepFrom; i < length; ++i) out[n++] = source[i];
  out[n] = 0;
}

int32_t FormatRecordLine(const LogRecord& r, const char16_t* sev, const LogOutput& channel, int32_t nl,
                         uint64_t id, char16_t* buffer) {
  constexpr size_t cap = LogEngine::kLineCapacity;
  const auto ml = static_cast<int32_t>(plat::wcslen16(r.message));
  switch (channel.detail()) {
    case 1:
      return plat::formatWide(buffer, cap, u"%s: %d; %s", sev, r.code, r.message);
    case 2:
      return plat::formatWide(buffer, cap, u"SV=%s; CD=%d; MSG=%s", sev, r.code, r.message);
    case 3:
      return plat::formatWide(buffer, cap, u"F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s", r.sourceFile, r.functionName,
                              r.line, sev, r.code, r.message);
    case 4:
      return plat::formatWide(
          buffer, cap, u"{%I64X}; ML=%d; PT=%d:%d; TM=%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s", id, ml,
          r.processId, r.threadId, r.timeText, r.sourceFile, r.functionName, r.line, sev, r.code, r.message);
    case 5:
      return plat::formatWide(
          buffer, cap,
          u"{%I64X}; ML=%d; PT=%d:%d; NL=%d; TM=%hs; MN=%hs,%hs; F=%s,%hs,%d; SV=%s; CD=%d; MSG=%s", id, ml,
          r.processId, r.threadId, nl, r.timeText, r.category, r.moduleName, r.sourceFile, r.functionName,
          r.line, sev, r.code, r.message);
    default:
      buffer[0] = 0;
      return 0;
  }
}
