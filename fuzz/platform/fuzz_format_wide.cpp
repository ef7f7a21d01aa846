// SPDX-License-Identifier: LGPL-2.1-or-later
// The wide printf formatter with any format at any capacity. Its output must stay inside the
// buffer, be terminated, and be the first capacity-1 units of the uncut text.
//
// Input: byte 0 the capacity (0-255), byte 1 the length of a narrow text for %hs, that text,
// then the format as UTF-16LE units.
//
// Every argument is one of two addresses of texts in pages mapped low in the address space:
// each address is at once a valid wide text, a valid narrow text and a small number, so every
// conversion may take any argument, and a '*' width stays small.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/text.h"

namespace {

constexpr size_t kPage = 4096;
constexpr int kArguments = 16;

uint8_t* lowPages() {
  static uint8_t* pages = [] {
    for (uintptr_t at = 0x10000; at < 0x1000000; at += 0x10000) {
      void* p = mmap(reinterpret_cast<void*>(at), 2 * kPage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p != MAP_FAILED) return static_cast<uint8_t*>(p);
    }
    std::abort();
  }();
  return pages;
}

// Arguments a format may take: at most one per '%' and one per '*'.
bool argumentsSuffice(const std::u16string& format) {
  int needed = 0;
  for (char16_t c : format) needed += c == u'%' || c == u'*';
  return needed <= kArguments;
}

// Digit runs this long make widths the uncut copy cannot hold in memory.
bool hasLongNumber(const std::u16string& format) {
  int run = 0;
  for (char16_t c : format) {
    run = c >= u'0' && c <= u'9' ? run + 1 : 0;
    if (run > 5) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput in{data, size};
  const size_t capacity = in.byte();
  uint8_t* pages = lowPages();
  // Page 0: a wide text with a surrogate pair; page 1: the fuzzed narrow text.
  const char16_t wide[] = u"Wx\u00e9\U0001F600z";
  std::memcpy(pages, wide, sizeof wide);
  std::memset(pages + kPage, 0, kPage);
  in.take(pages + kPage, in.byte());
  std::u16string format;
  while (in.size >= 2) format.push_back(static_cast<char16_t>(in.byte() | in.byte() << 8));
  if (!argumentsSuffice(format)) return 0;

  const void* a = pages;
  const void* b = pages + kPage;
#define KORDAL_FUZZ_ARGS a, b, a, b, a, b, a, b, a, b, a, b, a, b, a, b
  // Exactly the capacity, so that a write past it is caught; a null buffer for capacity 0.
  std::vector<char16_t> buffer(capacity);
  const int kept =
      plat::formatWide(capacity ? buffer.data() : nullptr, capacity, format.c_str(), KORDAL_FUZZ_ARGS);
  if (kept < 0 || (capacity && static_cast<size_t>(kept) > capacity - 1) || (!capacity && kept != 0))
    std::abort();
  if (capacity && buffer[kept] != u'\0') std::abort();
  if (!hasLongNumber(format)) {
    const std::u16string whole = plat::formatWideString(format.c_str(), KORDAL_FUZZ_ARGS);
    const size_t expected = capacity ? std::min(whole.size(), capacity - 1) : 0;
    if (static_cast<size_t>(kept) != expected || whole.compare(0, expected, buffer.data(), expected) != 0)
      std::abort();
  }
#undef KORDAL_FUZZ_ARGS
  return 0;
}
