// SPDX-License-Identifier: LGPL-2.1-or-later
// UTF-16 helpers and the code-page conversions (the system code page is UTF-8).
#include "platform/text.h"

#include "utf_internal.h"

namespace plat {

using detail::decodeUtf16;
using detail::decodeUtf8;

size_t wcslen16(const char16_t* text) {
  const char16_t* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

int wcscmp16(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  char bytes[4];
  while (p != end) {
    char32_t cp = decodeUtf16(p, end);
    detail::encodeUtf8(cp, bytes);
    out.append(bytes, static_cast<size_t>(detail::utf8Length(cp)));
  }
  return out;
}

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  auto end = p + text.size();
  char16_t units[2];
  while (p != end) {
    char32_t cp = decodeUtf8(p, end);
    detail::encodeUtf16(cp, units);
    out.append(units, static_cast<size_t>(detail::utf16Length(cp)));
  }
  return out;
}

}  // namespace plat

namespace {

using plat::detail::decodeUtf8;

bool knownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_UTF8;
}

// Shared tail of both conversions: size query, fit check and the Win32 error on failure.
template <class Count, class Write>
int convert(int capacity, Count count, Write write) {
  size_t needed = count();
  if (needed > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (capacity == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  write();
  return static_cast<int>(needed);
}

}  // namespace

// Converts UTF-16 to UTF-8. wideCount -1 converts up to and including the terminator;
// narrowSize 0 returns the bytes needed. Unpaired surrogates become U+FFFD (usedDefaultChar,
// when given, reports it). Errors: ERROR_INVALID_PARAMETER (bad arguments or code page),
// ERROR_INSUFFICIENT_BUFFER (narrowSize too small).
int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideCount, char* narrow,
                        int narrowSize, const char* /*defaultChar*/, BOOL* usedDefaultChar) {
  if (!knownCodePage(codePage) || !wide || wideCount == 0 || wideCount < -1 || narrowSize < 0 ||
      (narrowSize > 0 && !narrow)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = wideCount == -1 ? plat::wcslen16(wide) + 1 : static_cast<size_t>(wideCount);
  const char16_t* end = wide + length;
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  auto count = [&] {
    size_t n = 0;
    for (const char16_t* p = wide; p != end;) {
      const char16_t* start = p;
      char32_t cp = plat::detail::decodeUtf16(p, end);
      if (cp == plat::detail::kReplacement && *start != 0xFFFD && usedDefaultChar) *usedDefaultChar = TRUE;
      n += static_cast<size_t>(plat::detail::utf8Length(cp));
    }
    return n;
  };
  auto write = [&] {
    char* out = narrow;
    for (const char16_t* p = wide; p != end;) {
      char32_t cp = plat::detail::decodeUtf16(p, end);
      plat::detail::encodeUtf8(cp, out);
      out += plat::detail::utf8Length(cp);
    }
  };
  return convert(narrowSize, count, write);
}

// Converts UTF-8 to UTF-16. narrowCount -1 converts up to and including the terminator;
// wideSize 0 returns the units needed. Invalid sequences become U+FFFD. Errors as above.
int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, const char* narrow, int narrowCount, LPWSTR wide,
                        int wideSize) {
  if (!knownCodePage(codePage) || !narrow || narrowCount == 0 || narrowCount < -1 || wideSize < 0 ||
      (wideSize > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto begin = reinterpret_cast<const unsigned char*>(narrow);
  size_t length =
      narrowCount == -1 ? std::char_traits<char>::length(narrow) + 1 : static_cast<size_t>(narrowCount);
  const unsigned char* end = begin + length;
  auto count = [&] {
    size_t n = 0;
    for (const unsigned char* p = begin; p != end;)
      n += static_cast<size_t>(plat::detail::utf16Length(decodeUtf8(p, end)));
    return n;
  };
  auto write = [&] {
    char16_t* out = wide;
    for (const unsigned char* p = begin; p != end;) {
      char32_t cp = decodeUtf8(p, end);
      plat::detail::encodeUtf16(cp, out);
      out += plat::detail::utf16Length(cp);
    }
  };
  return convert(wideSize, count, write);
}
