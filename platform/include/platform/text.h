// SPDX-License-Identifier: LGPL-2.1-or-later
// UTF-16 helpers and the wide printf formatter.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/win32.h"

namespace plat {

size_t wcslen16(const char16_t* text);
int wcscmp16(const char16_t* a, const char16_t* b);
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// The original platform's wide printf: %s/%ls/%ws wide text, %hs narrow, %c wide char,
// %d %i %u %x %X %o with flags (-+ #0), width, precision and '*'; size prefixes h, l, ll,
// I32, I64; %p upper-case hex, at least 8 digits; %%. A null text prints "(null)".
// Writes at most capacity-1 characters and a terminator; returns the characters written
// (the cut length when the output was cut). capacity 0 writes nothing.
int formatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...);
int vformatWide(char16_t* buffer, size_t capacity, const char16_t* format, va_list args);
std::u16string formatWideString(const char16_t* format, ...);

}  // namespace plat
