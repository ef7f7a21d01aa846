// SPDX-License-Identifier: LGPL-2.1-or-later
// CAutoLockMutex: abandoned mutex, double unlock, no mutex.
#include <thread>

#include "internal/AutoLock.h"
#include "sdk_test_util.h"

namespace {

using kordal::test::SdkTest;

// Checks CAutoLockMutex from the outside: by what a second thread gets from a zero-length wait on
// the mutex, and by the messages the lock logs. countMessage counts each matching record once,
// which lets a test tell one release from two. The lock objects sit in inner scopes, so their
// destructors have run before the checks after the scope.
size_t countMessage(const klog::testing::LogCapture& log, const std::string& part) {
  size_t n = 0;
  for (const auto& r : log.records())
    if (r.message.find(part) != std::string::npos) ++n;
  return n;
}

TEST_F(SdkTest, AbandonedMutexCountsAsTaken) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // The thread ends while it owns the mutex, so the next wait reports an abandoned mutex instead
  // of a plain success.
  std::thread([&] { WaitForSingleObject(mutex, INFINITE); }).join();
  {
    CAutoLockMutex lock(mutex);
    EXPECT_TRUE(lock.Lock());
  }
  EXPECT_EQ(countMessage(log, "succeeded"), 1u);
  // Released: another thread can take it now.
  DWORD result = 0;
  // The probe needs its own thread, since a wait by the owning thread would succeed at once.
  std::thread([&] {
    result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(SdkTest, UnlockTwiceReleasesOnce) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  {
    CAutoLockMutex outer(mutex);
    {
      CAutoLockMutex inner(mutex);  // recursive ownership
      // Neither the second call nor the destructor may release again: that would use up the outer
      // lock's count and the probe below would get WAIT_OBJECT_0.
      inner.Unlock();
      inner.Unlock();
    }
    EXPECT_EQ(countMessage(log, "unlocked"), 1u);
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(result, WAIT_TIMEOUT) << "the outer lock must still hold the mutex";
  }
  EXPECT_EQ(countMessage(log, "unlocked"), 2u);
  CloseHandle(mutex);
}

TEST_F(SdkTest, NoMutexRunsUnguardedAndLogsOnlyTheAttempt) {
  {
    CAutoLockMutex lock(nullptr);  // must not raise
  }
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Lock handle 00000000");
  EXPECT_EQ(records[0].functionName, "CAutoLockMutex::Lock");
  EXPECT_EQ(records[0].category, "Pellix unsorted functions");
  EXPECT_EQ(records[0].sourceFile, u".\\internal\\AutoLock.h");
}

}  // namespace
