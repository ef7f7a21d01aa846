// SPDX-License-Identifier: LGPL-2.1-or-later
// Events, mutexes, threads, waits and handles of the layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Closes the handle at the end of a test, whatever happens in it.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
};

// Runs fn on a CreateThread thread and returns its handle.
template <class Fn>
HANDLE startThread(Fn& fn) {
  return CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return (*static_cast<Fn*>(p))(); }, &fn, 0, nullptr);
}

struct EventCase {
  BOOL manualReset;
  BOOL initialState;
  DWORD firstWait;   // WaitForSingleObject(h, 0) once
  DWORD secondWait;  // and again: an auto-reset event was consumed by the first
};

class EventStates : public testing::TestWithParam<EventCase> {};

// Catches an auto-reset event that stays set after releasing a waiter, or a manual one that
// resets itself.
TEST_P(EventStates, ZeroWaitsFollowResetMode) {
  const EventCase& c = GetParam();
  Handle event(CreateEventW(nullptr, c.manualReset, c.initialState, nullptr));
  ASSERT_NE(event.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Events, EventStates,
                         testing::Values(EventCase{TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                         EventCase{TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         EventCase{FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                         EventCase{FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}),
                         [](const auto& info) {
                           return std::string(info.param.manualReset ? "Manual" : "Auto") +
                                  (info.param.initialState ? "Set" : "Unset");
                         });

// Catches an auto-reset SetEvent that wakes every blocked thread, or a manual one that wakes
// only one.
TEST(Events, SetReleasesOneAutoWaiterOrAllManualWaiters) {
  for (BOOL manual : {FALSE, TRUE}) {
    Handle event(CreateEventW(nullptr, manual, FALSE, nullptr));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0) released.fetch_add(1);
      });
    SetEvent(event);
    if (manual) {
      for (auto& t : waiters) t.join();
      EXPECT_EQ(released.load(), 3);
    } else {
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (released.load() == 0 && Clock::now() < deadline) Sleep(1);
      Sleep(50);  // room for a wrong second release to show
      EXPECT_EQ(released.load(), 1);
      // Two sets in a row may coalesce into one while nobody has woken yet, so keep setting.
      while (released.load() < 3 && Clock::now() < deadline) {
        SetEvent(event);
        Sleep(1);
      }
      for (auto& t : waiters) t.join();
      EXPECT_EQ(released.load(), 3);
    }
  }
}

// Catches a named create that makes a second object, or a missing ERROR_ALREADY_EXISTS.
TEST(NamedEvents, SecondCreateAndOpenReachTheSameObject) {
  Handle first(CreateEventW(nullptr, TRUE, FALSE, u"Global\\plat_test_shared_event"));
  ASSERT_NE(first.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Handle second(CreateEventW(nullptr, FALSE, TRUE, u"Global\\plat_test_shared_event"));
  ASSERT_NE(second.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first.h, second.h);
  // The second create's manualReset/initialState are ignored: still the unset manual event.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);

  Handle opened(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\plat_test_shared_event"));
  ASSERT_NE(opened.h, nullptr);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
}

TEST(NamedEvents, OpenFailsForMissingNamesAndOtherTypes) {
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\plat_test_no_such_event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The name goes with the object: once the last handle is closed it is gone.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"plat_test_short_lived");
  CloseHandle(event);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"plat_test_short_lived"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Handle mutex(CreateMutexW(nullptr, FALSE, u"plat_test_event_or_mutex"));
  ASSERT_NE(mutex.h, nullptr);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"plat_test_event_or_mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Catches a wait-any that reports the first object to be signalled in time instead of the
// lowest index, and one that consumes more than the object it reports.
TEST(WaitMultiple, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE all[] = {a, b, c};
  SetEvent(c);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);

  std::thread setter([&] {
    Sleep(20);
    SetEvent(c);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 5000), WAIT_OBJECT_0 + 2);
  setter.join();
}

TEST(WaitMultiple, RefusesWaitAllBadCountsAndBadHandles) {
  Handle a(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE list[MAXIMUM_WAIT_OBJECTS + 1];
  for (auto& h : list) h = a;
  struct Case {
    DWORD count;
    BOOL waitAll;
    DWORD error;
  } cases[] = {{1, TRUE, ERROR_INVALID_PARAMETER},
               {0, FALSE, ERROR_INVALID_PARAMETER},
               {MAXIMUM_WAIT_OBJECTS + 1, FALSE, ERROR_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    EXPECT_EQ(WaitForMultipleObjects(c.count, list, c.waitAll, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), c.error) << c.count;
  }
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, list, FALSE, 0), WAIT_OBJECT_0);
  HANDLE withBad[] = {a, reinterpret_cast<HANDLE>(uintptr_t{0x7777770})};
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Catches time-outs that return early or run far late (a lost wake-up spins to the deadline).
TEST(Waits, TimeOutAfterTheGivenMilliseconds) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (DWORD ms : {1u, 30u, 120u}) {
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, ms), WAIT_TIMEOUT);
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    EXPECT_GE(elapsed, ms * 1000) << ms;
    EXPECT_LT(elapsed, ms * 1000 + 200000) << ms;
  }
  auto start = Clock::now();
  Sleep(25);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
}

// Catches a mutex that is not recursive for its owner or can be released by anyone.
TEST(Mutexes, OwnerRecursesAndOnlyTheOwnerReleases) {
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(mutex.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion 2

  DWORD otherWait = 0, otherRelease = TRUE, otherError = 0;
  std::thread other([&] {
    otherWait = WaitForSingleObject(mutex, 10);
    otherRelease = ReleaseMutex(mutex);
    otherError = GetLastError();
  });
  other.join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);

  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread stillHeld([&] { otherWait = WaitForSingleObject(mutex, 0); });
  stillHeld.join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "free after one of two releases";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  std::thread free([&] {
    otherWait = WaitForSingleObject(mutex, 0);
    ReleaseMutex(mutex);
  });
  free.join();
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
}

// Catches an abandoned mutex that stays locked forever, or one handed over without
// WAIT_ABANDONED, or a flag that sticks to later waits.
TEST(Mutexes, OwnerEndingAbandonsToTheNextWaiter) {
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  auto takeAndEnd = [&]() -> DWORD { return WaitForSingleObject(mutex, 0); };
  Handle thread(startThread(takeAndEnd));
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  ASSERT_EQ(code, WAIT_OBJECT_0);

  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  DWORD otherWait = 0;
  std::thread other([&] { otherWait = WaitForSingleObject(mutex, 0); });
  other.join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "the abandoned wait must give ownership";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Threads, ExitCodeIdAndSignalledHandle) {
  Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> seenId{0};
  auto body = [&]() -> DWORD {
    seenId = GetCurrentThreadId();
    WaitForSingleObject(gate, INFINITE);
    return 42;
  };
  DWORD id = 0;
  Handle thread(CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return (*static_cast<decltype(body)*>(p))(); }, &body, 0, &id));
  ASSERT_NE(thread.h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(gate);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(seenId.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Catches handles that crash, or reach a new object, once closed.
TEST(Handles, ClosedAndForgedHandlesFailWithInvalidHandle) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  Handle reused(CreateEventW(nullptr, TRUE, TRUE, nullptr));  // may take the same slot
  HANDLE bad[] = {event,
                  nullptr,
                  INVALID_HANDLE_VALUE,
                  reinterpret_cast<HANDLE>(uintptr_t{0x12345}),
                  reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFFC}),
                  reinterpret_cast<HANDLE>(~uintptr_t{0} << 8)};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_FAILED) << h;
    EXPECT_FALSE(ReleaseMutex(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
  }
  EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_OBJECT_0);
}

// Catches a handle type confusion: an event handle used as a mutex or thread.
TEST(Handles, OperationsCheckTheObjectType) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, DuplicateKeepsTheObjectAfterTheSourceCloses) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(event)) << "the source was closed";
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &copy, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Errors, LastErrorIsPerThread) {
  SetLastError(1234);
  DWORD seen = 1;
  std::thread other([&] {
    seen = GetLastError();
    SetLastError(77);
  });
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Interlocked, ConcurrentCountsAreExact) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(InterlockedDecrement(&counter), 39999);
}

}  // namespace
