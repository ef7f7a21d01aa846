// SPDX-License-Identifier: LGPL-2.1-or-later
// Reader and writer of the registry export format.
#include <cstdio>
#include <optional>

#include "platform/text.h"
#include "registry_internal.h"

namespace plat::detail {

// Lookup form of a name, used as the map key for both key paths and value names. Each character
// maps to one character, so the length never changes. The spelling from the file is kept
// separately in RegKeyData::path and RegValue::name.
std::u16string foldName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

}  // namespace plat::detail

namespace {

using plat::detail::RegDocument;
using plat::detail::RegEncoding;
using plat::detail::RegKeyData;
using plat::detail::RegProblem;
using plat::detail::RegValue;

std::u16string decodeFile(std::string_view bytes, RegEncoding& encoding) {
  encoding = RegEncoding::Utf8;
  // The casts matter where char is signed: a plain char holding 0xFF would compare as -1.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    encoding = RegEncoding::Utf16Le;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // Starts behind the two mark bytes and joins low byte first, so 41 00 becomes U+0041. An odd
    // byte at the end is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    // The file is written back as UTF-8, which cannot carry an unpaired surrogate: read one as
    // U+FFFD, as invalid UTF-8 is read, so that a name is the same before and after a rewrite.
    return plat::fromUtf8(plat::toUtf8(text));
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = RegEncoding::Utf8Bom;
    bytes.remove_prefix(3);
  }
  return plat::fromUtf8(bytes);
}

// Returns a view into the caller's text, which must outlive it. CR is stripped only at the back,
// which is how CRLF lines lose it.
std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads a quoted text at s (after the opening quote was seen at s[0]); \\ and \" are escapes.
// Leaves s after the closing quote; nullopt when the quote is not closed.
std::optional<std::u16string> quoted(std::u16string_view& s) {
  std::u16string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == u'"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // Only a backslash before another backslash or a quote is an escape; before anything else it
    // stays in the text, so \t is read as two characters.
    if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) ++i;
    out.push_back(s[i]);
  }
  return std::nullopt;
}

// Low byte first, then a two-byte terminator: "Hi" becomes 48 00 69 00 00 00, and an empty text
// still gives two bytes. plainText does the reverse.
std::vector<BYTE> utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t c : text) data.push_back(static_cast<BYTE>(c)), data.push_back(static_cast<BYTE>(c >> 8));
  data.push_back(0), data.push_back(0);
  return data;
}

// "hex:01,02" or "hex(7):..." with the type already split off; nullopt on a bad byte.
std::optional<std::vector<BYTE>> hexBytes(std::u16string_view s) {
  std::vector<BYTE> data;
  while (true) {
    s = trim(s);
    // Reached for an empty list and after a trailing comma; both are accepted, so "hex:" alone is
    // a value of zero bytes.
    if (s.empty()) return data;
    if (s.size() < 2 || hexDigit(s[0]) < 0 || hexDigit(s[1]) < 0) return std::nullopt;
    data.push_back(static_cast<BYTE>(hexDigit(s[0]) * 16 + hexDigit(s[1])));
    s = trim(s.substr(2));
    if (s.empty()) return data;
    if (s[0] != u',') return std::nullopt;
    s.remove_prefix(1);
  }
}

// The data after '=': a text, dword:, hex: or hex(n):. Returns an error text or empty.
std::string valueData(std::u16string_view s, RegValue& value) {
  if (!s.empty() && s[0] == u'"') {
    auto text = quoted(s);
    if (!text) return "text without closing quote";
    // quoted has moved s past the closing quote, so only blanks may be left; even a trailing
    // comment makes the value an error.
    if (!trim(s).empty()) return "characters after the closing quote";
    value.type = REG_SZ;
    value.data = utf16Bytes(*text);
    return {};
  }
  if (s.substr(0, 6) == u"dword:") {
    std::u16string_view digits = trim(s.substr(6));
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow. "1f" gives 1 * 16 + 15
    // = 31, stored as 1F 00 00 00.
    if (digits.empty() || digits.size() > 8) return "dword needs 1 to 8 hex digits";
    uint32_t n = 0;
    for (char16_t c : digits) {
      if (hexDigit(c) < 0) return "dword needs 1 to 8 hex digits";
      n = n * 16 + static_cast<uint32_t>(hexDigit(c));
    }
    value.type = REG_DWORD;
    value.data = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    return {};
  }
  if (s.substr(0, 3) == u"hex") {
    s.remove_prefix(3);
    value.type = REG_BINARY;
    if (!s.empty() && s[0] == u'(') {
      size_t close = s.find(u')');
      // With '(' at 0, close is the digit count plus one: 1 means "()", and 9 means eight digits,
      // the most a 32-bit type can take. "hex(7):" has close 2 and type 7.
      if (close == std::u16string_view::npos || close == 1 || close > 9) return "bad hex type";
      uint32_t type = 0;
      for (char16_t c : s.substr(1, close - 1)) {
        if (hexDigit(c) < 0) return "bad hex type";
        type = type * 16 + static_cast<uint32_t>(hexDigit(c));
      }
      value.type = type;
      s.remove_prefix(close + 1);
    }
    if (s.empty() || s[0] != u':') return "hex data needs ':'";
    auto bytes = hexBytes(s.substr(1));
    if (!bytes) return "bad hex byte";
    value.data = std::move(*bytes);
    return {};
  }
  return "unknown value data";
}

// State of one parse. parseRegistry feeds it whole logical lines; section chooses the key that the
// following value calls fill. The key pointer stays good while doc.keys grows, because std::map
// does not move its elements on insertion.
struct Parser {
  std::u16string_view root;
  std::vector<RegProblem>& problems;
  RegDocument doc;
  RegKeyData* key = nullptr;  // null: values go nowhere (no section, deleted or foreign one)
  // Line number that problem attaches to a message; parseRegistry points it at the first line of a
  // continued value while that value is handled.
  int line = 0;

  void problem(std::string message) { problems.push_back(RegProblem{line, std::move(message)}); }

  void section(std::u16string_view s) {
    // Cleared before any check, so each early return below drops the values that follow instead of
    // adding them to the previous section's key.
    key = nullptr;
    if (s.back() != u']') return problem("section without closing ']'");
    s = s.substr(1, s.size() - 2);
    if (!s.empty() && s[0] == u'-') return;  // a deleted key: nothing to keep
    std::u16string_view rootPart = s.substr(0, s.find(u'\\'));
    std::u16string folded = plat::detail::foldName(rootPart);
    // The full root name matches in any ASCII case; the short forms count only for their own root.
    bool ours = folded == plat::detail::foldName(root) ||
                (folded == u"hkcu" && root == u"HKEY_CURRENT_USER") ||
                (folded == u"hklm" && root == u"HKEY_LOCAL_MACHINE");
    if (!ours) return problem("key outside " + plat::toUtf8(root) + ": " + plat::toUtf8(s));
    // For "HKEY_CURRENT_USER\Software" the root part has 17 characters and the path starts at 18.
    // A section naming just the root gives an empty path.
    std::u16string path(rootPart.size() < s.size() ? s.substr(rootPart.size() + 1) : std::u16string_view());
    while (!path.empty() && path.back() == u'\\') path.pop_back();
    // A section that appears twice, even in different case, continues the same entry; the first
    // non-empty spelling of the path is the one written back.
    RegKeyData& data = doc.keys[plat::detail::foldName(path)];
    if (data.path.empty()) data.path = path;
    key = &data;
  }

  // Needs a non-empty line starting with a quote or '@', which parseRegistry checks before the
  // call. '@' leaves the name empty, the same entry as a quoted empty name.
  void value(std::u16string_view s) {
    RegValue value;
    if (s[0] == u'@') {
      s.remove_prefix(1);
    } else {
      auto name = quoted(s);
      if (!name) return problem("value name without closing quote");
      value.name = *name;
    }
    s = trim(s);
    if (s.empty() || s[0] != u'=') return problem("value without '='");
    s = trim(s.substr(1));
    // Comes after the name and '=' checks, so those are reported even in a skipped section, while
    // the data there is not examined.
    if (!key) return;
    std::u16string folded = plat::detail::foldName(value.name);
    // "name"=- removes a value read earlier in the file; if there is none, nothing happens.
    if (s == u"-") {
      key->values.erase(folded);
      return;
    }
    std::string error = valueData(s, value);
    if (!error.empty()) return problem(error);
    // The last valid line for a name wins and replaces type, data and spelling. A line with bad
    // data returned above, leaving the earlier value in place.
    key->values[folded] = std::move(value);
  }

  // A wrong header is only noted; parsing goes on.
  void header(std::u16string_view s) {
    if (s != u"Windows Registry Editor Version 5.00" && s != u"REGEDIT4") problem("missing header line");
  }
};

}  // namespace

namespace plat::detail {

// Joins physical lines into logical ones and passes each to the Parser by its first character. It
// has no failure result: whatever could not be read is in problems, and the document holds the
// rest.
RegDocument parseRegistry(std::string_view bytes, std::u16string_view rootName,
                          std::vector<RegProblem>& problems) {
  RegEncoding encoding;
  std::u16string text = decodeFile(bytes, encoding);
  Parser parser{rootName, problems, {}};
  parser.doc.encoding = encoding;
  const size_t firstEnd = text.find(u'\n');
  // The first line end decides for the whole file; a file without any line feed counts as LF.
  parser.doc.crlf = firstEnd != std::u16string::npos && firstEnd > 0 && text[firstEnd - 1] == u'\r';
  bool headerSeen = false;
  std::u16string logical;  // a hex value continued over lines ending in '\'
  int firstLine = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view s = trim(std::u16string_view(text).substr(start, end - start));
    start = end + 1;
    ++parser.line;
    if (logical.empty()) firstLine = parser.line;
    // Only the first line must contain "=hex"; after that a non-empty logical marks the
    // continuation. Without that condition, other lines ending in a backslash would swallow the
    // line after them.
    if (!s.empty() && s.back() == u'\\' &&
        (!logical.empty() || s.find(u"=hex") != std::u16string_view::npos)) {
      logical.append(s.substr(0, s.size() - 1));
      continue;
    }
    logical.append(s);
    std::u16string_view whole = logical;
    int here = parser.line;
    // Problems in a continued value are reported at the line where it began; the physical count is
    // restored afterwards.
    parser.line = firstLine;
    if (whole.empty() || whole[0] == u';') {
      // blank line or comment
    } else if (!headerSeen) {
      headerSeen = true;
      parser.header(whole);
      // A file without a header may begin with a section, so that line is noted as a problem and
      // still opens its key.
      if (whole[0] == u'[') parser.section(whole);
    } else if (whole[0] == u'[') {
      parser.section(whole);
    } else if (whole[0] == u'"' || whole[0] == u'@') {
      parser.value(whole);
    } else {
      parser.problem("unreadable line");
    }
    parser.line = here;
    logical.clear();
  }
  // The last line ended in a backslash with nothing after it; the partial value is reported and
  // not stored.
  if (!logical.empty()) {
    parser.line = firstLine;
    parser.problem("continued value at the end of the file");
  }
  // The move is spelled out because returning a member of a local object would otherwise copy the
  // maps.
  return std::move(parser.doc);
}

}  // namespace plat::detail

namespace {

std::string escaped(const std::u16string& text) {
  std::string out;
  // Working on UTF-8 bytes is sound here: bytes of multi-byte characters are 0x80 or above and
  // cannot look like a backslash or quote.
  for (char c : plat::toUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A REG_SZ that the quoted form can carry: UTF-16 with one terminator at the end and no
// line breaks or inner nulls.
std::optional<std::u16string> plainText(const RegValue& value) {
  const auto& d = value.data;
  // The size test must come first, since the last two bytes are indexed after it.
  if (d.size() < 2 || d.size() % 2 || d[d.size() - 1] || d[d.size() - 2]) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    auto c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    // The reader splits at line feeds and trims CR, so such a text would not survive in quotes;
    // dataText then writes it as hex(1).
    if (c == 0 || c == u'\n' || c == u'\r') return std::nullopt;
    text.push_back(c);
  }
  return text;
}

// Picks the most readable form that valueData reads back to the same type and bytes. A REG_DWORD
// that is not 4 bytes long falls through to hex(4).
std::string dataText(const RegValue& value) {
  char buffer[16];
  if (value.type == REG_SZ) {
    if (auto text = plainText(value)) return "\"" + escaped(*text) + "\"";
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    // The top byte is widened before the shift; as an int, a value of 0x80 or more would be
    // shifted into the sign bit.
    uint32_t n =
        value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (uint32_t{value.data[3]} << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", n);
    return buffer;
  }
  std::string out = "hex";
  if (value.type != REG_BINARY) {
    std::snprintf(buffer, sizeof buffer, "(%x)", value.type);
    out += buffer;
  }
  out += ':';
  // All bytes go on one line without continuations: 1 and 2 give "01,02", and no data leaves just
  // the colon.
  for (size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", value.data[i]);
    out += buffer;
  }
  return out;
}

}  // namespace

namespace plat::detail {

std::string writeRegistry(const RegDocument& document, std::u16string_view rootName) {
  const char* end = document.crlf ? "\r\n" : "\n";
  std::string out = std::string("Windows Registry Editor Version 5.00") + end;
  // Map order makes the output sorted by folded path and name, whatever the order in the file
  // read. Comments from that file are not in the document and so are not written.
  for (const auto& [folded, key] : document.keys) {
    // A blank line precedes each section. The parentheses build a std::string first; end and "["
    // alone are two pointers, which cannot be added.
    out += end + ("[" + plat::toUtf8(rootName));
    if (!key.path.empty()) out += "\\" + plat::toUtf8(key.path);
    out += std::string("]") + end;
    for (const auto& [name, value] : key.values)
      out += (value.name.empty() ? std::string("@") : "\"" + escaped(value.name) + "\"") + "=" +
             dataText(value) + end;
  }
  if (document.encoding == RegEncoding::Utf8Bom) return "\xEF\xBB\xBF" + out;
  if (document.encoding == RegEncoding::Utf8) return out;
  std::string bytes = "\xFF\xFE";
  // The text is built as UTF-8, line ends included, and converted as a whole, low byte first, so a
  // line feed becomes 0A 00.
  for (char16_t c : plat::fromUtf8(out)) bytes += char(c & 0xFF), bytes += char(c >> 8);
  return bytes;
}

}  // namespace plat::detail
