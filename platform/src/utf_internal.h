// SPDX-License-Identifier: LGPL-2.1-or-later
// UTF-8 / UTF-16 code-point steps shared by the text conversions and the wide formatter.
#pragma once

#include <cstddef>

namespace plat::detail {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from [p, end) and advances p by at least one byte. Invalid, overlong,
// surrogate or truncated sequences give U+FFFD and consume only the bytes that were part of the
// broken sequence, so decoding resumes at the next possible lead byte.
inline char32_t decodeUtf8(const unsigned char*& p, const unsigned char* end) {
  unsigned lead = *p++;
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (p == end || (*p & 0xC0) != 0x80) return kReplacement;
    char32_t next = (cp << 6) | (*p & 0x3F);
    // The second byte already shows an overlong form, a surrogate or a value past U+10FFFF;
    // it is left unread so that it counts as a broken sequence of its own.
    char32_t lowest = next << (6 * (extra - 1));
    if (i == 0 && (lowest < min || lowest > 0x10FFFF || (lowest >= 0xD800 && lowest <= 0xDFFF)))
      return kReplacement;
    cp = next;
    ++p;
  }
  return cp;
}

// Decodes one code point from UTF-16 [p, end); an unpaired surrogate gives U+FFFD.
inline char32_t decodeUtf16(const char16_t*& p, const char16_t* end) {
  char32_t unit = *p++;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit >= 0xDC00 || p == end || *p < 0xDC00 || *p > 0xDFFF) return kReplacement;
  char32_t low = *p++;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Number of UTF-8 bytes / UTF-16 units a code point takes.
inline int utf8Length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}
inline int utf16Length(char32_t cp) {
  return cp < 0x10000 ? 1 : 2;
}

// Writes cp (utf8Length(cp) bytes) at out.
inline void encodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes cp (utf16Length(cp) units) at out.
inline void encodeUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace plat::detail
