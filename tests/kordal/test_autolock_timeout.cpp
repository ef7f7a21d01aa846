// SPDX-License-Identifier: LGPL-2.1-or-later
// CAutoLockMutex's 10 s limit against a mutex another thread keeps.
#include <atomic>
#include <thread>

#include "internal/AutoLock.h"
#include "sdk_test_util.h"

namespace {

// Lets one thread own a mutex until an event is set, and shows that constructing CAutoLockMutex on
// it meanwhile throws and logs the failed wait. The held flag must be seen first, or the main
// thread could win the mutex and nothing would throw.
TEST(AutoLockTimeout, HeldMutexRaisesAfterTheLimitWithWaitTimeoutRecord) {
  klog::testing::LogCapture log(0);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> held{false};
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    held = true;
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
  });
  while (!held) std::this_thread::yield();
  EXPECT_THROW(CAutoLockMutex lock(mutex), CAutoLockMutex::tagAutoLockFailed);
  // 0x102 is WAIT_TIMEOUT. If several records match, the severity of the last one decides.
  bool found = false;
  for (const auto& r : log.records())
    if (r.message.find("failed with 0x00000102") != std::string::npos) found = r.severity == SEV_DEBUG;
  EXPECT_TRUE(found);
  // The owner waits without limit, so join would hang without this.
  SetEvent(release);
  owner.join();
  CloseHandle(release);
  CloseHandle(mutex);
}

}  // namespace
