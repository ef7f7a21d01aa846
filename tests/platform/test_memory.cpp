// SPDX-License-Identifier: LGPL-2.1-or-later
// Page memory and movable global memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/win32.h"

namespace {

// Checks the memory calls of the Win32 layer: the system's page figures, regions from
// VirtualAlloc, and movable and fixed blocks from GlobalAlloc. This helper asks GetSystemInfo for
// the page size, and the tests on live regions state their sizes and offsets in it, so they also
// hold where pages are larger than 4096 bytes. Where an error code matters, it is read right after
// the refused call, before another call can replace it.
size_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

TEST(SystemInfo, ReportsPagesAndProcessors) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_GE(info.dwPageSize, 4096u);
  // A power of two has a single bit set, so this leaves nothing: 4096 & 4095 is 0, while 6144 &
  // 6143 would be 4096.
  EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u) << "a power of two";
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);
}

// Frame buffers rely on page alignment, zero fill and the whole size being usable.
TEST(VirtualMemory, CommitsZeroedAlignedPages) {
  // One byte past three pages forces a fourth: with 4096-byte pages, 12289 bytes round up to
  // 16384.
  size_t size = 3 * pageSize() + 1;
  auto* p =
      static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pageSize(), 0u);
  // The step is odd and shorter than a page, so each of the four pages is probed at several
  // offsets without reading every byte.
  for (size_t i = 0; i < 4 * pageSize(); i += 997) EXPECT_EQ(p[i], 0) << i;
  std::memset(p, 0xA5, 4 * pageSize());  // the rounded-up size is ours too
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

// MEM_RELEASE takes exactly the base and size 0; anything else must leave the region alone.
TEST(VirtualMemory, ReleaseNeedsBaseAndSizeZero) {
  auto* p = static_cast<char*>(VirtualAlloc(nullptr, 2 * pageSize(), MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(VirtualFree(p, 2 * pageSize(), MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(VirtualFree(p + pageSize(), 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  p[2 * pageSize() - 1] = 1;  // still mapped after the refused calls
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE)) << "released twice";
}

TEST(VirtualMemory, ReserveThenCommitAndDecommit) {
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, 4 * pageSize(), MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  // The 20 bytes asked for lie inside the second page, so with 4096-byte pages offset 4106 must
  // come back as 4096.
  char* page = static_cast<char*>(VirtualAlloc(base + pageSize() + 10, 20, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(page, base + pageSize()) << "commit rounds down to its page";
  // Without this write the zero check below would pass even if decommitting had done nothing.
  page[0] = 7;
  EXPECT_TRUE(VirtualFree(page, pageSize(), MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(page, pageSize(), MEM_COMMIT, PAGE_READWRITE), page);
  EXPECT_EQ(page[0], 0) << "decommitted pages come back zeroed";
  // A local variable's address lies in no reserved region, so there is nothing to commit.
  char outside;
  EXPECT_EQ(VirtualAlloc(&outside, 1, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemory, RefusesBadArguments) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, 0, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x40), nullptr) << "only read-write pages";
  EXPECT_FALSE(VirtualFree(nullptr, 0, 0x1234));
}

// Bitmaps: GHND zero-fills, the lock count decides what GlobalUnlock answers, free returns null.
TEST(GlobalMemory, MovableBlockLockCount) {
  HGLOBAL block = GlobalAlloc(GHND, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  // This brings the lock count to two. The first unlock leaves one and returns true, the second
  // reaches zero, and the third finds no lock left. The last two both return false, so only the
  // last error tells them apart.
  EXPECT_EQ(GlobalLock(block), p) << "locking again gives the same address";
  EXPECT_TRUE(GlobalUnlock(block)) << "still locked once";
  // The 99 shows that the last unlock really writes ERROR_SUCCESS instead of leaving the old
  // value.
  SetLastError(99);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "last unlock";
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FixedBlocksAndBadHandles) {
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed) << "a fixed block's handle is its address";
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  // GlobalFree answers null for success and hands the handle back on failure.
  EXPECT_EQ(GlobalFree(fixed), fixed) << "freed twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int notABlock;
  EXPECT_EQ(GlobalLock(&notABlock), nullptr);
  EXPECT_EQ(GlobalSize(&notABlock), 0u);
  EXPECT_EQ(GlobalAlloc(0x8000, 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
