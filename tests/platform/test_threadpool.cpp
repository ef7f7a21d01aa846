// SPDX-License-Identifier: LGPL-2.1-or-later
// Thread-pool waits: once, re-arming, time-outs and the three ways to unregister.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32.h"

namespace {

// Waits, with a limit, until the condition holds.
template <class Pred>
bool eventually(Pred pred) {
  // The limit turns a callback that never comes into a failed check instead of a hang. The steady
  // clock keeps it at five seconds even if the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

// Passed as the context of a registration. The callback runs on a pool thread while the test polls
// the counts, hence the atomics.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> timeouts{0};
  static void callback(void* context, BOOL timedOut) {
    auto* self = static_cast<Counter*>(context);
    // Counted before calls, so a test that has seen calls reach 1 also sees the time-out that
    // belongs to that call.
    if (timedOut) self->timeouts.fetch_add(1);
    self->calls.fetch_add(1);
  }
};

// Catches a WT_EXECUTEONLYONCE wait that re-arms (it would consume the second signal).
TEST(ThreadPoolWaits, ExecuteOnlyOnceFiresOnce) {
  // Auto-reset: a wait that is satisfied takes the signal away. That is what lets the last check
  // tell whether anything consumed the second SetEvent.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Counter counter;
  HANDLE wait = nullptr;
  ASSERT_TRUE(
      RegisterWaitForSingleObject(&wait, event, Counter::callback, &counter, INFINITE, WT_EXECUTEONLYONCE));
  SetEvent(event);
  ASSERT_TRUE(eventually([&] { return counter.calls == 1; }));
  SetEvent(event);
  // INVALID_HANDLE_VALUE blocks until running callbacks are done, so the counts read below can no
  // longer change.
  EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_EQ(counter.timeouts.load(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the second signal was consumed";
  CloseHandle(event);
}

TEST(ThreadPoolWaits, WithoutOnceRearmsAfterEachCallback) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Counter counter;
  HANDLE wait = nullptr;
  ASSERT_TRUE(
      RegisterWaitForSingleObject(&wait, event, Counter::callback, &counter, INFINITE, WT_EXECUTEDEFAULT));
  for (int i = 1; i <= 3; ++i) {
    SetEvent(event);
    // Each signal must be answered before the next is sent. An auto-reset event holds at most one
    // signal, so two quick SetEvent calls could merge into one callback and the count would never
    // reach 3.
    ASSERT_TRUE(eventually([&] { return counter.calls == i; })) << i;
  }
  EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
  CloseHandle(event);
}

// The event is never signalled, so the 10 ms time-out is the only thing that can run the callback.
TEST(ThreadPoolWaits, TimeOutCallsWithTimedOut) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Counter counter;
  HANDLE wait = nullptr;
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, Counter::callback, &counter, 10, WT_EXECUTEONLYONCE));
  ASSERT_TRUE(eventually([&] { return counter.calls == 1; }));
  EXPECT_EQ(counter.timeouts.load(), 1);
  EXPECT_TRUE(UnregisterWait(wait));
  CloseHandle(event);
}

// A callback held inside by a gate, to test unregistering while it runs.
struct GatedCallback {
  // Manual-reset, so once opened the gate stays open for every later wait on it.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  ~GatedCallback() { CloseHandle(gate); }
  static void callback(void* context, BOOL) {
    auto* self = static_cast<GatedCallback*>(context);
    self->entered = true;
    // Bounded, so the pool thread gets free again even when a test fails before it opens the gate.
    WaitForSingleObject(self->gate, 5000);
    self->returned = true;
  }
};

// Catches UnregisterWaitEx(INVALID_HANDLE_VALUE) returning while the callback still runs.
TEST(ThreadPoolWaits, UnregisterWaitExWaitsForARunningCallback) {
  // Created already signalled, so the callback starts as soon as the wait is registered.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  GatedCallback gated;
  HANDLE wait = nullptr;
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, GatedCallback::callback, &gated, INFINITE, 0));
  ASSERT_TRUE(eventually([&] { return gated.entered.load(); }));
  std::atomic<bool> unregistered{false};
  std::atomic<bool> returnedFirst{false};
  std::thread unregisterer([&] {
    UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    // Read straight after the unregister call comes back: it is true only if that call outlasted
    // the callback.
    returnedFirst = gated.returned.load();
    unregistered = true;
  });
  // Gives the other thread time to get into the blocking call. If that thread starts late, the
  // check below still passes, so a slow machine causes no false failure.
  Sleep(30);
  EXPECT_FALSE(unregistered.load());
  SetEvent(gated.gate);
  unregisterer.join();
  EXPECT_TRUE(returnedFirst.load());
  CloseHandle(event);
}

TEST(ThreadPoolWaits, UnregisterWithoutWaitingReportsARunningCallback) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  GatedCallback gated;
  HANDLE wait = nullptr;
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, GatedCallback::callback, &gated, INFINITE, 0));
  ASSERT_TRUE(eventually([&] { return gated.entered.load(); }));
  // With no event to signal, the call does not wait: it drops the registration and reports the
  // running callback as ERROR_IO_PENDING. FALSE here therefore does not mean that the wait is
  // still registered.
  EXPECT_FALSE(UnregisterWaitEx(wait, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(UnregisterWait(wait)) << "the registration is gone already";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetEvent(gated.gate);
  // The callback uses gated, which lives on this stack, until it sets returned; leaving earlier
  // would destroy the object under it.
  ASSERT_TRUE(eventually([&] { return gated.returned.load(); }));
  CloseHandle(event);
}

// Catches a completion event set before the callback has returned.
TEST(ThreadPoolWaits, CompletionEventIsSetAfterTheCallbackReturns) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  GatedCallback gated;
  HANDLE wait = nullptr;
  ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, GatedCallback::callback, &gated, INFINITE, 0));
  ASSERT_TRUE(eventually([&] { return gated.entered.load(); }));
  EXPECT_TRUE(UnregisterWaitEx(wait, done));
  // The gate is still closed, so the event must stay unset although unregistering has already
  // succeeded.
  EXPECT_EQ(WaitForSingleObject(done, 20), WAIT_TIMEOUT);
  SetEvent(gated.gate);
  ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(gated.returned.load());
  CloseHandle(done);
  CloseHandle(event);
}

// A closed handle is refused both as the object to wait on and as a registration to remove.
TEST(ThreadPoolWaits, RefusesBadObjects) {
  HANDLE wait = nullptr;
  Counter counter;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  EXPECT_FALSE(RegisterWaitForSingleObject(&wait, event, Counter::callback, &counter, INFINITE, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(UnregisterWait(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
