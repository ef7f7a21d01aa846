// SPDX-License-Identifier: LGPL-2.1-or-later
// References that resolve a handle once (the request gate's device and events): each use
// after the handle's close fails as the handle would, and a request racing the close either
// completes or fails without reaching the driver after its close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mock_driver.h"
#include "platform/object_ref.h"
#include "platform/win32.h"

namespace {

constexpr GUID kRefClass = {0x7ace0002, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, 4}};
constexpr DWORD kEchoCode = plat::test::mockCode(plat::test::kEcho, METHOD_BUFFERED);

// Echoes, and counts requests that reach it while its file is closed.
class ClosingDriver final : public plat::test::MockDriver {
 public:
  DWORD open(plat::DeviceFile& file) override {
    closed.store(false);
    return MockDriver::open(file);
  }
  void close(plat::DeviceFile& file) override {
    closed.store(true);
    MockDriver::close(file);
  }
  plat::IoResult ioControl(plat::IoRequest& request) override {
    if (closed.load()) afterClose.fetch_add(1);
    return MockDriver::ioControl(request);
  }
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
};

ClosingDriver driver;

HANDLE openDevice() {
  static const bool registered = plat::registerDeviceInterface(kRefClass, u"\\\\?\\refs#echo", true, &driver);
  (void)registered;
  return CreateFileW(u"\\\\?\\refs#echo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

TEST(ObjectRefs, EventReferenceActsOnTheEventUntilItsHandleCloses) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  plat::EventRef ref(event);
  ASSERT_TRUE(ref.resolved());
  EXPECT_EQ(ref.test(), WAIT_TIMEOUT);
  EXPECT_TRUE(ref.set());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ref.reset());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(ref.test(), WAIT_OBJECT_0);

  const plat::EventSetter setter = ref.setter();
  ASSERT_TRUE(CloseHandle(event));
  // Events made now may take the closed one's slot; none of them may see the stale uses.
  std::vector<HANDLE> later;
  for (int i = 0; i < 80; ++i) later.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetLastError(0);
  EXPECT_FALSE(ref.set());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ref.reset());
  EXPECT_EQ(ref.test(), WAIT_FAILED);
  EXPECT_FALSE(setter.set());
  for (HANDLE h : later) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    CloseHandle(h);
  }
}

TEST(ObjectRefs, AutoResetEventIsTakenByTheTest) {
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  plat::EventRef ref(event);
  EXPECT_EQ(ref.test(), WAIT_OBJECT_0);
  EXPECT_EQ(ref.test(), WAIT_TIMEOUT);
  CloseHandle(event);
}

// A reference to something that is no event, or to nothing, fails as the handle's own calls.
TEST(ObjectRefs, UnresolvedReferencesFailAsTheHandleDoes) {
  HANDLE device = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  plat::EventRef notAnEvent(device);
  EXPECT_FALSE(notAnEvent.resolved());
  EXPECT_FALSE(notAnEvent.set());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  plat::DeviceRef notADevice(event);
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD bytes = 0;
  EXPECT_FALSE(notADevice.ioControl(kEchoCode, in, sizeof in, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(event);
  CloseHandle(device);
}

// Users send requests through one reference (their records' events through their own
// references) while the device's handle is closed under them. Every request completes with
// its echo or fails with ERROR_INVALID_HANDLE; every request started after the close returned
// fails; the driver never sees a request after its close. Repeated over fresh devices.
TEST(ObjectRefs, RequestsThroughAReferenceRaceTheDevicesClose) {
  constexpr int kUsers = 3, kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    HANDLE device = openDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const plat::DeviceRef ref(device);
    ASSERT_TRUE(ref.resolved());
    std::atomic<bool> closeReturned{false};
    std::atomic<int> started{0}, wrong{0}, lateSuccess{0}, completed{0};
    std::vector<std::thread> users;
    for (int u = 0; u < kUsers; ++u)
      users.emplace_back([&, u] {
        HANDLE own = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        const plat::EventRef ownRef(own);
        started.fetch_add(1);
        for (int i = 0;; ++i) {
          const bool afterClose = closeReturned.load();
          uint8_t in[8] = {uint8_t(u), uint8_t(i), 3, 4, 5, 6, 7, 8}, out[8] = {};
          OVERLAPPED ov{};
          ov.hEvent = own;
          DWORD bytes = 0;
          // Every other request goes without a record, or with its event looked up by handle.
          const bool ok =
              i % 3 == 0   ? ref.ioControl(kEchoCode, in, sizeof in, out, sizeof out, &bytes, nullptr)
              : i % 3 == 1 ? ref.ioControl(kEchoCode, in, sizeof in, out, sizeof out, &bytes, &ov, &ownRef)
                           : ref.ioControl(kEchoCode, in, sizeof in, out, sizeof out, &bytes, &ov);
          if (ok) {
            if (bytes != 8 || out[1] != uint8_t(~i) ||
                (i % 3 && WaitForSingleObject(own, 0) != WAIT_OBJECT_0))
              wrong.fetch_add(1);
            if (afterClose) lateSuccess.fetch_add(1);
            completed.fetch_add(1);
          } else if (GetLastError() != ERROR_INVALID_HANDLE) {
            wrong.fetch_add(1);
          }
          if (afterClose) break;
        }
        CloseHandle(own);
      });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((started.load() < kUsers || completed.load() < kUsers * 4) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_TRUE(CloseHandle(device));
    closeReturned.store(true);
    for (auto& t : users) t.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_EQ(lateSuccess.load(), 0) << "a request after the close reached the device";
    EXPECT_EQ(driver.afterClose.load(), 0) << "the driver saw a request after its close";
  }
}

}  // namespace
