// SPDX-License-Identifier: LGPL-2.1-or-later
// Handles closed on one thread while others still use them, with threads coming and going,
// and closed events that the layer keeps for reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mock_driver.h"
#include "platform/win32.h"

namespace {

constexpr GUID kRaceClass = {0x7ace0001, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, 3}};
constexpr DWORD kEchoCode = plat::test::mockCode(plat::test::kEcho, METHOD_BUFFERED);

plat::test::MockDriver driver;

HANDLE openEchoDevice() {
  static const bool registered =
      plat::registerDeviceInterface(kRaceClass, u"\\\\?\\race#echo", true, &driver);
  (void)registered;
  return CreateFileW(u"\\\\?\\race#echo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// A use of a handle that may be closed meanwhile: it either worked on the live object or
// failed as a closed handle does. Returns false on any other outcome.
bool useMayRace(HANDLE device, HANDLE event, int step) {
  switch (step % 3) {
    case 0:
      return SetEvent(event) || GetLastError() == ERROR_INVALID_HANDLE;
    case 1: {
      DWORD r = WaitForSingleObject(event, 0);
      return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT ||
             (r == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE);
    }
    default: {
      // The request resets and then sets the record's event, whatever became of it.
      uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8] = {};
      OVERLAPPED ov{};
      ov.hEvent = event;
      DWORD bytes = 0;
      return DeviceIoControl(device, kEchoCode, in, sizeof in, out, sizeof out, &bytes, &ov) && bytes == 8 &&
             out[7] == uint8_t(~8);
    }
  }
}

// Owners make unset events, check that no stale use reached them (a recycled event must
// start as made), publish them, and close them while short-lived users (fresh threads, so
// their per-thread borrow records are claimed and given back) signal, test and pass them to
// requests. The iteration counts keep every slot far from a generation wrap.
TEST(HandleRaces, CloseWhileOtherThreadsUseTheHandle) {
  HANDLE device = openEchoDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  // Owners keep pace with the users' rounds and stop far below 32 * 4096 closes (the point
  // where a stale handle may legitimately name a new event again).
  constexpr int kOwners = 2, kShared = 4, kRounds = 150, kCyclesPerRound = 400;
  std::atomic<HANDLE> shared[kOwners][kShared] = {};
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, wrongUses{0}, staleHits{0};

  std::vector<std::thread> owners;
  for (int o = 0; o < kOwners; ++o)
    owners.emplace_back([&, o] {
      for (int i = 0; i < kRounds * kCyclesPerRound; ++i) {
        while (i / kCyclesPerRound > rounds.load()) std::this_thread::yield();
        HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (WaitForSingleObject(fresh, 0) != WAIT_TIMEOUT) staleHits.fetch_add(1);
        HANDLE old = shared[o][i % kShared].exchange(fresh);
        if (old) CloseHandle(old);
      }
      for (auto& slot : shared[o])
        if (HANDLE h = slot.exchange(nullptr)) CloseHandle(h);
    });

  std::thread churn([&] {
    while (!stop.load()) {
      int round = rounds.load();
      std::vector<std::thread> users;
      for (int u = 0; u < 3; ++u)
        users.emplace_back([&, u, round] {
          for (int step = 0; step < 300; ++step) {
            HANDLE h = shared[(u + step) % kOwners][step % kShared].load();
            if (h && !useMayRace(device, h, step + u + round)) wrongUses.fetch_add(1);
          }
        });
      for (auto& t : users) t.join();
      rounds.fetch_add(1);
    }
  });

  for (auto& t : owners) t.join();
  stop.store(true);
  churn.join();
  EXPECT_EQ(wrongUses.load(), 0);
  EXPECT_EQ(staleHits.load(), 0) << "a use through a closed handle reached the event made after it";
  EXPECT_TRUE(CloseHandle(device));
}

// Closes enough events on this thread that the next creates reuse closed ones.
void fillReuseCache() {
  std::vector<HANDLE> events;
  for (int i = 0; i < 80; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (HANDLE h : events) CloseHandle(h);
}

// An event still named by a duplicate must not be reused when the original handle closes:
// the new events would share its state.
TEST(HandleRaces, EventWithAnotherHandleIsNotReused) {
  fillReuseCache();
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(CloseHandle(event));
  std::vector<HANDLE> later;
  for (int i = 0; i < 80; ++i) later.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0) << "a later create reset the duplicated event";
  for (HANDLE h : later) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    CloseHandle(h);
  }
  EXPECT_TRUE(CloseHandle(copy));
}

// A reused event takes the reset mode and state it is created with, and its old handle stays
// dead. Created on one thread, closed on another.
TEST(HandleRaces, ReusedEventsStartAsCreated) {
  struct Case {
    BOOL manualReset, initialState;
    DWORD first, second;
  } cases[] = {{TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
               {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
               {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
               {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}};
  for (const Case& c : cases) {
    std::vector<HANDLE> closed;
    for (int i = 0; i < 80; ++i)
      closed.push_back(CreateEventW(nullptr, !c.manualReset, !c.initialState, nullptr));
    std::thread([&] {
      for (HANDLE h : closed) CloseHandle(h);
      for (int i = 0; i < 80; ++i) {
        HANDLE h = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.second);
        CloseHandle(h);
      }
    }).join();
    for (HANDLE h : closed) EXPECT_FALSE(SetEvent(h));
  }
}

}  // namespace
