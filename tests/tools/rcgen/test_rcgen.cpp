// SPDX-License-Identifier: LGPL-2.1-or-later
// Resources embedded by rcgen at build time must come back byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"

namespace {

struct Found {
  const unsigned char* data = nullptr;
  DWORD size = 0;
};

Found load(LPCWSTR name, LPCWSTR type) {
  HRSRC resource = FindResourceW(nullptr, name, type);
  if (!resource) return {};
  return {static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, resource))),
          SizeofResource(nullptr, resource)};
}

// Catches escapes that swallow or change a byte, and a size off by the literal's terminator.
TEST(Rcgen, LargeBinaryComesBackExactly) {
  Found image = load(MAKEINTRESOURCEW(135), u"BIN");
  ASSERT_NE(image.data, nullptr);
  ASSERT_EQ(image.size, 2u * 1024 * 1024);
  for (DWORD i = 0; i < image.size; ++i) ASSERT_EQ(image.data[i], (i * 7) & 0xFF) << "offset " << i;
}

TEST(Rcgen, RawDataAndTextNames) {
  Found revision = load(MAKEINTRESOURCEW(134), RT_RCDATA);
  ASSERT_EQ(revision.size, 14u);
  EXPECT_EQ(std::memcmp(revision.data, u"0.1.0.8", 14), 0);
  Found empty = load(u"empty", u"TEXT");
  EXPECT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
}

}  // namespace
