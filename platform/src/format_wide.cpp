// SPDX-License-Identifier: LGPL-2.1-or-later
// The wide printf formatter: the conversions of the original platform's wide C library,
// bounded by the caller's capacity and free of heap allocation.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "utf_internal.h"

namespace {

// Destination that keeps the first capacity-1 characters and counts all of them, so a
// caller can learn the full length from a size-0 run.
class Sink {
 public:
  Sink(char16_t* buffer, size_t capacity) : buffer_(buffer), limit_(capacity ? capacity - 1 : 0) {}
  void put(char16_t c) {
    if (total_ < limit_) buffer_[total_] = c;
    ++total_;
  }
  // Past the limit only the count grows, so a huge width costs nothing.
  void fill(char16_t c, size_t n) {
    size_t room = total_ < limit_ ? limit_ - total_ : 0;
    for (size_t i = 0; i < n && i < room; ++i) buffer_[total_ + i] = c;
    total_ += n;
  }
  // Many characters at once: the same result as put() for each, in one copy.
  void append(const char16_t* text, size_t n) {
    if (total_ < limit_) {
      size_t room = limit_ - total_;
      std::memcpy(buffer_ + total_, text, (n < room ? n : room) * sizeof(char16_t));
    }
    total_ += n;
  }
  // ASCII bytes widened one to one; stops at the first byte that is not ASCII (or the end) and
  // returns where it stopped.
  const unsigned char* appendAscii(const unsigned char* text) {
    const unsigned char* p = text;
    for (; *p != 0 && *p < 0x80; ++p)
      if (total_ + static_cast<size_t>(p - text) < limit_) buffer_[total_ + (p - text)] = *p;
    total_ += static_cast<size_t>(p - text);
    return p;
  }
  size_t total() const { return total_; }
  size_t kept() const { return total_ < limit_ ? total_ : limit_; }

 private:
  char16_t* buffer_;
  size_t limit_;
  size_t total_ = 0;
};

// One conversion's flags, width and precision.
struct Field {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
};

enum class Size { Default, Short, Char, Long, LongLong, Int64, Int32, SizeT };

void padded(Sink& out, const Field& field, size_t length, auto&& body) {
  size_t pad = field.width > 0 && static_cast<size_t>(field.width) > length ? field.width - length : 0;
  if (!field.left) out.fill(u' ', pad);
  body();
  if (field.left) out.fill(u' ', pad);
}

void wideText(Sink& out, const Field& field, const char16_t* text) {
  if (!text) text = u"(null)";
  size_t length = 0;
  size_t max = field.precision >= 0 ? static_cast<size_t>(field.precision) : SIZE_MAX;
  while (length < max && text[length]) ++length;
  padded(out, field, length, [&] { out.append(text, length); });
}

// Narrow texts are UTF-8; precision and width count the UTF-16 units they become.
void narrowText(Sink& out, const Field& field, const char* text) {
  if (!text) text = "(null)";
  if (field.width <= 0 && field.precision < 0) {
    // Nothing to measure first: ASCII goes straight out, the rest is decoded as it comes.
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto end = p;
    while (*end) ++end;
    while ((p = out.appendAscii(p)) != end) {
      char32_t cp = plat::detail::decodeUtf8(p, end);
      char16_t units[2];
      plat::detail::encodeUtf16(cp, units);
      out.put(units[0]);
      if (cp >= 0x10000) out.put(units[1]);
    }
    return;
  }
  size_t max = field.precision >= 0 ? static_cast<size_t>(field.precision) : SIZE_MAX;
  auto walk = [&](auto&& emit) {
    size_t units = 0;
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto end = p;
    while (*end) ++end;
    while (p != end) {
      char32_t cp = plat::detail::decodeUtf8(p, end);
      size_t n = static_cast<size_t>(plat::detail::utf16Length(cp));
      if (units + n > max) break;
      emit(cp);
      units += n;
    }
    return units;
  };
  size_t length = walk([](char32_t) {});
  padded(out, field, length, [&] {
    walk([&](char32_t cp) {
      char16_t units[2];
      plat::detail::encodeUtf16(cp, units);
      out.put(units[0]);
      if (cp >= 0x10000) out.put(units[1]);
    });
  });
}

// Integer conversions: sign or prefix, zero padding to precision or width, then the digits.
void integer(Sink& out, Field field, char conv, uint64_t magnitude, bool negative) {
  char16_t digits[24];
  int n = 0;
  unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
  const char* alphabet = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  for (uint64_t v = magnitude; v; v /= base) digits[n++] = static_cast<char16_t>(alphabet[v % base]);
  int precision = field.precision >= 0 ? field.precision : 1;
  if (conv == 'o' && field.alt && precision <= n) precision = n + 1;
  int zeros = precision > n ? precision - n : 0;

  char16_t prefix[2];
  int prefixLength = 0;
  bool isSigned = conv == 'd' || conv == 'i';
  if (isSigned && negative) {
    prefix[prefixLength++] = u'-';
  } else if (isSigned && field.plus) {
    prefix[prefixLength++] = u'+';
  } else if (isSigned && field.space) {
    prefix[prefixLength++] = u' ';
  } else if (field.alt && magnitude && (conv == 'x' || conv == 'X')) {
    prefix[prefixLength++] = u'0';
    prefix[prefixLength++] = static_cast<char16_t>(conv);
  }
  size_t length = static_cast<size_t>(prefixLength + zeros + n);
  if (field.zero && !field.left && field.precision < 0 && field.width > 0 &&
      static_cast<size_t>(field.width) > length) {
    zeros += field.width - static_cast<int>(length);
    length = static_cast<size_t>(field.width);
  }
  padded(out, field, length, [&] {
    for (int i = 0; i < prefixLength; ++i) out.put(prefix[i]);
    out.fill(u'0', static_cast<size_t>(zeros));
    while (n) out.put(digits[--n]);
  });
}

// Reads the size prefix at *p (h, hh, l, ll, w, I, I32, I64, z, j, t, L) and advances past it.
Size sizePrefix(const char16_t*& p) {
  switch (*p) {
    case u'h':
      ++p;
      if (*p == u'h') return ++p, Size::Char;
      return Size::Short;
    case u'l':
      ++p;
      if (*p == u'l') return ++p, Size::LongLong;
      return Size::Long;
    case u'w':
    case u'L':
      return ++p, Size::Long;
    case u'z':
    case u'j':
    case u't':
      return ++p, Size::SizeT;
    case u'I':
      if (p[1] == u'6' && p[2] == u'4') return p += 3, Size::Int64;
      if (p[1] == u'3' && p[2] == u'2') return p += 3, Size::Int32;
      return ++p, Size::SizeT;
    default:
      return Size::Default;
  }
}

int starArgument(va_list& args) {
  return va_arg(args, int);
}

// Fetches the integer argument of the given size, as magnitude and sign.
void integerArgument(va_list& args, Size size, bool isSigned, uint64_t& magnitude, bool& negative) {
  int64_t s = 0;
  uint64_t u = 0;
  switch (size) {
    case Size::Int64:
    case Size::LongLong:
      if (isSigned)
        s = va_arg(args, long long);
      else
        u = va_arg(args, unsigned long long);
      break;
    case Size::SizeT:
      if (isSigned)
        s = static_cast<int64_t>(va_arg(args, size_t));
      else
        u = va_arg(args, size_t);
      break;
    case Size::Short:
      if (isSigned)
        s = static_cast<short>(va_arg(args, int));
      else
        u = static_cast<unsigned short>(va_arg(args, unsigned));
      break;
    case Size::Char:
      if (isSigned)
        s = static_cast<signed char>(va_arg(args, int));
      else
        u = static_cast<unsigned char>(va_arg(args, unsigned));
      break;
    default:  // the original's long is 32 bits, like int
      if (isSigned)
        s = va_arg(args, int);
      else
        u = va_arg(args, unsigned);
      break;
  }
  negative = isSigned && s < 0;
  magnitude = isSigned ? (negative ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s)) : u;
}

// A width or precision written in the format; one too large for an int stays at INT_MAX.
int writtenNumber(const char16_t*& p) {
  int n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const int digit = *p - u'0';
    n = n > (INT_MAX - digit) / 10 ? INT_MAX : n * 10 + digit;
  }
  return n;
}

// Parses flags, width and precision after '%'; '*' fetches an int (a negative width means '-').
void parseSpec(const char16_t*& p, va_list& args, Field& field) {
  for (;; ++p) {
    if (*p == u'-')
      field.left = true;
    else if (*p == u'+')
      field.plus = true;
    else if (*p == u' ')
      field.space = true;
    else if (*p == u'#')
      field.alt = true;
    else if (*p == u'0')
      field.zero = true;
    else
      break;
  }
  if (*p == u'*') {
    ++p;
    field.width = starArgument(args);
    if (field.width < 0) field.left = true, field.width = field.width == INT_MIN ? INT_MAX : -field.width;
  } else {
    field.width = writtenNumber(p);
  }
  if (*p == u'.') {
    ++p;
    field.precision = 0;
    if (*p == u'*') {
      ++p;
      field.precision = starArgument(args);
      if (field.precision < 0) field.precision = -1;
    } else {
      field.precision = writtenNumber(p);
    }
  }
}

// Formats one conversion starting after '%'; returns false when it is not one we know, in
// which case the caller prints it literally.
bool conversion(Sink& out, const char16_t*& p, va_list& args) {
  Field field;
  parseSpec(p, args, field);
  Size size = sizePrefix(p);
  char16_t conv = *p;
  if (!conv) return false;
  ++p;
  switch (conv) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
      uint64_t magnitude;
      bool negative;
      integerArgument(args, size, conv == u'd' || conv == u'i', magnitude, negative);
      integer(out, field, static_cast<char>(conv), magnitude, negative);
      return true;
    }
    case u'p': {
      uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
      field.precision = value > 0xFFFFFFFFu ? 16 : 8;
      field.alt = false;
      integer(out, field, 'p', value, false);
      return true;
    }
    case u'c':
    case u'C': {
      bool narrow = size == Size::Short || (conv == u'C' && size != Size::Long);
      unsigned value = va_arg(args, unsigned);
      char16_t c =
          narrow ? static_cast<char16_t>(static_cast<unsigned char>(value)) : static_cast<char16_t>(value);
      padded(out, field, 1, [&] { out.put(c); });
      return true;
    }
    case u's':
    case u'S': {
      bool narrow = size == Size::Short || (conv == u'S' && size != Size::Long);
      if (narrow)
        narrowText(out, field, va_arg(args, const char*));
      else
        wideText(out, field, va_arg(args, const char16_t*));
      return true;
    }
    case u'%':
      out.put(u'%');
      return true;
    default:
      return false;
  }
}

size_t run(Sink& out, const char16_t* format, va_list& args) {
  if (!format) return 0;
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      const char16_t* plain = p;
      while (*p && *p != u'%') ++p;
      out.append(plain, static_cast<size_t>(p - plain));
      continue;
    }
    const char16_t* start = p++;
    if (!conversion(out, p, args)) {
      // Unknown conversion: print it as written and go on after it.
      for (const char16_t* q = start; q != p; ++q) out.put(*q);
    }
  }
  return out.total();
}

}  // namespace

namespace plat {

// Formats into buffer (capacity characters, terminator included). Returns the characters
// kept, which is less than the full length when the output was cut. capacity 0 writes nothing.
int vformatWide(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
  Sink out(buffer, capacity);
  va_list copy;
  va_copy(copy, args);
  run(out, format, copy);
  va_end(copy);
  if (capacity) buffer[out.kept()] = u'\0';
  return static_cast<int>(out.kept());
}

int formatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vformatWide(buffer, capacity, format, args);
  va_end(args);
  return n;
}

// The same rules with no length limit.
std::u16string formatWideString(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  Sink counter(nullptr, 0);
  size_t length = run(counter, format, measure);
  va_end(measure);
  std::u16string text(length, u'\0');
  Sink out(text.data(), length + 1);
  run(out, format, args);
  va_end(args);
  return text;
}

}  // namespace plat
