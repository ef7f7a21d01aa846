// SPDX-License-Identifier: LGPL-2.1-or-later
// Device namespace: CreateFileW dispatch, DeviceIoControl at once and pending, completion,
// cancellation and close.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mock_driver.h"
#include "platform/driver.h"
#include "platform/win32.h"

namespace {

using plat::test::kEcho;
using plat::test::kFail;
using plat::test::kPend;
using plat::test::kPendUntouched;
using plat::test::mockCode;

constexpr GUID kMockClass = {0x1b2c3d4e, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// A mock driver behind a path of its own, registered for one test.
class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The counter gives every test a path of its own, so an open cannot reach an interface
    // registered by an earlier test.
    path_ = u"\\\\?\\mock#dev#";
    for (char c : std::to_string(counter_++)) path_ += static_cast<char16_t>(c);
    ASSERT_TRUE(plat::registerDeviceInterface(kMockClass, path_, true, &driver_));
  }
  // Registration was given a bare pointer to driver_, so it has to end before the fixture destroys
  // the driver.
  void TearDown() override { plat::unregisterDriver(&driver_); }

  // The default handle lets pending requests return at once; open(0) gives one on which the call
  // itself waits.
  HANDLE open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                       nullptr);
  }

  plat::test::MockDriver driver_;
  std::u16string path_;
  static inline int counter_ = 0;
};

// Waits, with a limit, for the driver to hold n requests.
bool waitHeld(plat::test::MockDriver& driver, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(driver.mutex);
      if (driver.held.size() >= n) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Catches a path lookup that depends on letter case, and a close that does not reach the driver.
TEST_F(DeviceTest, OpenReachesTheDriverWhateverTheCase) {
  std::u16string upper = path_;
  // Lower and upper case ASCII letters lie 32 apart, so "m" (0x6D) becomes "M" (0x4D). Digits,
  // "#", "?" and the backslashes stay as they are.
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  HANDLE device = CreateFileW(upper.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(driver_.opens.load(), 1);
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_EQ(driver_.closes.load(), 1);
}

// Catches an open refusal that still hands out a handle, or loses the driver's error.
TEST_F(DeviceTest, DriverRefusingTheOpenFailsItWithItsError) {
  // Three different errors show that the driver's own value is passed on and not one fixed code.
  // The fixture's driver is reused, so refuseOpen is overwritten on each turn.
  for (DWORD error : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_BUSY}) {
    driver_.refuseOpen = error;
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), error);
  }
  EXPECT_EQ(driver_.closes.load(), 0) << "a refused open is not closed";
}

// Covers both ways to miss: a path that was never registered, and one whose interface was removed
// while its driver object still exists.
TEST_F(DeviceTest, UnknownDevicePathsAreNotFound) {
  EXPECT_EQ(CreateFileW(u"\\\\?\\mock#no#such#device", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  plat::unregisterDeviceInterface(path_);
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

struct MethodCase {
  const char* name;
  // Goes into the low two bits of the control code, which choose how the buffers are passed. The
  // mock ignores them when it picks its function.
  DWORD method;
  bool callerBuffersVisible;  // the driver works on the caller's own memory
};

// Each case gets a fresh fixture, so the buffer addresses the mock recorded come from that case's
// single request.
class TransferMethods : public DeviceTest, public testing::WithParamInterface<MethodCase> {};

// Catches a buffered request that hands the driver the caller's memory (or a direct one that
// copies), and byte counts or results that do not reach the caller.
TEST_P(TransferMethods, ImmediateCompletionReportsBytesAndRecord) {
  HANDLE device = open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  // The sizes differ on purpose: the mock echoes min(21, 12) = 12 bytes, so a count taken from the
  // input would show as 21.
  std::array<uint8_t, 21> in;
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  std::array<uint8_t, 12> out;
  out.fill(0xA5);
  OVERLAPPED ov{};
  // Created unsignalled, so the wait below succeeds only if a request that finishes at once still
  // sets its event.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(device, mockCode(kEcho, GetParam().method), in.data(), in.size(), out.data(),
                              out.size(), &bytes, &ov));
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 12u);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(~in[i])) << i;
  // Compares addresses, not contents: with METHOD_BUFFERED the driver must have worked on other
  // memory, with the other three methods on these very arrays.
  bool sawCallerInput = driver_.lastInput.load() == in.data();
  bool sawCallerOutput = driver_.lastOutput.load() == out.data();
  EXPECT_EQ(sawCallerInput, GetParam().callerBuffersVisible);
  EXPECT_EQ(sawCallerOutput, GetParam().callerBuffersVisible);
  CloseHandle(ov.hEvent);
  CloseHandle(device);
}

// The last argument turns the case name into the test's suffix, so a failure reads "/Buffered" and
// not "/0".
INSTANTIATE_TEST_SUITE_P(Methods, TransferMethods,
                         testing::Values(MethodCase{"Buffered", METHOD_BUFFERED, false},
                                         MethodCase{"InDirect", METHOD_IN_DIRECT, true},
                                         MethodCase{"OutDirect", METHOD_OUT_DIRECT, true},
                                         MethodCase{"Neither", METHOD_NEITHER, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a driver error that is reported by the call but missing from the record, or the other
// way round.
TEST_F(DeviceTest, DriverErrorsFailTheCallAndReachTheRecord) {
  HANDLE device = open();
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts at a value no result would give, so the zero below proves that the failed call wrote
  // the count.
  DWORD bytes = 77;
  EXPECT_FALSE(
      DeviceIoControl(device, mockCode(kFail, METHOD_BUFFERED), nullptr, 0, nullptr, 0, &bytes, &ov));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(bytes, 0u);
  // The record holds the plain error code, and GetOverlappedResult must hand the same code back
  // later.
  EXPECT_EQ(ov.Internal, ERROR_GEN_FAILURE);
  DWORD transferred;
  EXPECT_FALSE(GetOverlappedResult(device, &ov, &transferred, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  CloseHandle(ov.hEvent);
  CloseHandle(device);
}

// Catches a size limit or a short copy in the buffered path. No record is passed here, so the byte
// count can come only from the call.
TEST_F(DeviceTest, LargeBufferedRequestsWork) {
  HANDLE device = open();
  // 0x3C inverted is 0xC3. The output starts as zeros, so checking its first and last byte shows
  // that the copy reached both ends of the 2000 bytes.
  std::vector<uint8_t> in(3000, 0x3C), out(2000, 0);
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(device, mockCode(kEcho, METHOD_BUFFERED), in.data(), in.size(), out.data(),
                              out.size(), &bytes, nullptr));
  EXPECT_EQ(bytes, 2000u);
  EXPECT_EQ(out.front(), 0xC3);
  EXPECT_EQ(out.back(), 0xC3);
  CloseHandle(device);
}

// Separates two errors: a live handle of another kind gives ERROR_INVALID_FUNCTION, while the same
// value after its close gives ERROR_INVALID_HANDLE.
TEST_F(DeviceTest, RequestsOnBadOrForeignHandlesFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes;
  EXPECT_FALSE(DeviceIoControl(event, mockCode(kEcho, 0), nullptr, 0, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(event);
  EXPECT_FALSE(DeviceIoControl(event, mockCode(kEcho, 0), nullptr, 0, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CancelIo(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A request whose device or record event names nothing, or the wrong kind of object, ends
// every borrow it took: another thread can then close both handles (a borrow left behind
// would make those closes wait for ever).
TEST_F(DeviceTest, BadDeviceOrRecordEventLeavesNoBorrowBehind) {
  HANDLE device = open();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  // Closed at once to get a value that names nothing. The checks below rely on that value not
  // being given to the event created next.
  HANDLE closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closedEvent);
  // Created signalled, so that a reset by one of the refused requests would show in the wait
  // further down.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD bytes = 0;

  OVERLAPPED ov{};
  ov.hEvent = closedEvent;
  // A record event that names nothing does not fail the request: the echo still runs and the
  // record is filled in.
  EXPECT_TRUE(DeviceIoControl(device, mockCode(kEcho, METHOD_BUFFERED), in, 4, out, 4, &bytes, &ov));
  EXPECT_EQ(ov.InternalHigh, 4u);
  EXPECT_EQ(out[3], uint8_t(~4));

  ov = OVERLAPPED{};
  ov.hEvent = device;  // a device where the event belongs: completes, nothing set
  EXPECT_TRUE(DeviceIoControl(device, mockCode(kEcho, METHOD_BUFFERED), in, 4, out, 4, &bytes, &ov));
  EXPECT_EQ(ov.Internal, 0u);

  ov = OVERLAPPED{};
  ov.hEvent = event;
  // The same event stands as device and as record event, so a refusal has two uses of one handle
  // to give back.
  EXPECT_FALSE(DeviceIoControl(event, mockCode(kEcho, METHOD_BUFFERED), in, 4, out, 4, &bytes, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(DeviceIoControl(closedEvent, mockCode(kEcho, METHOD_BUFFERED), in, 4, out, 4, &bytes, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Refused before the request started: the record's event was not reset.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  std::atomic<bool> closed{false};
  // The closes run on a second thread so that this one can keep a time limit if they block.
  std::thread closer([&] {
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(device));
    closed = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!closed) {
    ADD_FAILURE() << "closing waited for a borrow that never ended";
    // Leaves the process at once: joining the stuck thread would hang, and destroying it unjoined
    // would call std::terminate.
    std::_Exit(1);
  }
  closer.join();
}

// The pending path end to end: the record's event is reset at the start, the call reports
// ERROR_IO_PENDING, nothing reaches the caller's buffer until a driver thread completes it.
TEST_F(DeviceTest, PendingRequestCompletesFromADriverThread) {
  HANDLE device = open();
  std::array<uint8_t, 8> in{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 12> out;
  out.fill(0xA5);
  OVERLAPPED ov{};
  // Created signalled, so the WAIT_TIMEOUT below can only come from a reset at the start of the
  // request.
  ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(device, mockCode(kPend, METHOD_BUFFERED), in.data(), in.size(), out.data(),
                               out.size(), &bytes, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "event not reset when the request started";
  DWORD transferred = 0;
  EXPECT_FALSE(GetOverlappedResult(device, &ov, &transferred, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // The mock has already written 0x11 to its output by now, so finding 0xA5 here shows that it
  // wrote to a separate buffer.
  for (uint8_t b : out) ASSERT_EQ(b, 0xA5) << "buffered output reached the caller before completion";

  // The shared pointer keeps the request alive after its completion, which the second complete()
  // call at the end needs.
  auto request = driver_.take();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::memcmp(request->input(), in.data(), in.size()), 0);
  std::thread completer([&] {
    static_cast<uint8_t*>(request->output())[0] = 0x77;
    // Completes 5 of 12 bytes: out[0] becomes 0x77, out[1] to out[4] hold the mock's 0x11, and
    // out[5] onwards keep 0xA5.
    EXPECT_TRUE(request->complete(0, 5));
  });
  // Waits on the event before the join, so the wake-up has to come from the completion itself.
  ASSERT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  completer.join();
  EXPECT_TRUE(GetOverlappedResult(device, &ov, &transferred, FALSE));
  EXPECT_EQ(transferred, 5u);
  EXPECT_EQ(out[0], 0x77);
  EXPECT_EQ(out[4], 0x11);
  EXPECT_EQ(out[5], 0xA5) << "only the completed bytes are copied";
  EXPECT_FALSE(request->complete(0, 5)) << "a second completion must be refused";
  CloseHandle(ov.hEvent);
  CloseHandle(device);
}

TEST_F(DeviceTest, WaitingGetOverlappedResultBlocksUntilCompletion) {
  HANDLE device = open();
  uint32_t out = 0;
  OVERLAPPED ov{};  // no event: the wait is on the request itself
  // METHOD_OUT_DIRECT lets the completer write straight into `out`. The byte count pointer may be
  // null because a record is passed.
  EXPECT_FALSE(DeviceIoControl(device, mockCode(kPendUntouched, METHOD_OUT_DIRECT), nullptr, 0, &out,
                               sizeof out, nullptr, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  auto request = driver_.take();
  std::thread completer([&] {
    // Gives the main thread time to enter its wait. If the completion comes first after all, the
    // expected results are the same.
    Sleep(20);
    *static_cast<uint32_t*>(request->output()) = 0xDEADBEEF;
    request->complete(ERROR_MORE_DATA, 4);
  });
  DWORD transferred = 0;
  // ERROR_MORE_DATA fails the call yet comes with data, so the count of 4 and the value in `out`
  // must arrive as well.
  EXPECT_FALSE(GetOverlappedResult(device, &ov, &transferred, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(out, 0xDEADBEEFu);
  completer.join();
  CloseHandle(device);
}

// Without FILE_FLAG_OVERLAPPED the call itself waits for the driver.
TEST_F(DeviceTest, NonOverlappedHandleBlocksOnPendingRequests) {
  HANDLE device = open(0);
  uint8_t out[4] = {};
  // Has to start before the request, because the call below does not return until this thread
  // completes it.
  std::thread completer([&] {
    ASSERT_TRUE(waitHeld(driver_, 1));
    auto request = driver_.take();
    static_cast<uint8_t*>(request->output())[3] = 9;
    request->complete(0, 4);
  });
  OVERLAPPED ov{};
  DWORD bytes = 0;
  // Returns TRUE with the final count although a record is passed: the flags given at open decide
  // whether the call waits.
  EXPECT_TRUE(DeviceIoControl(device, mockCode(kPend, METHOD_BUFFERED), nullptr, 0, out, 4, &bytes, &ov));
  EXPECT_EQ(bytes, 4u);
  // The first byte is what the mock wrote when it kept the request, the last is the completer's;
  // both arrive in one copy at completion.
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(ov.Internal, 0u);
  completer.join();
  CloseHandle(device);
}

// Catches CancelIo that leaves requests hanging, skips the driver's hook, or lets a late
// completion overwrite the cancelled result.
TEST_F(DeviceTest, CancelIoAbortsPendingRequests) {
  HANDLE device = open();
  OVERLAPPED ov[2] = {};
  uint8_t out[2][4] = {{0xA5, 0xA5, 0xA5, 0xA5}, {0xA5, 0xA5, 0xA5, 0xA5}};
  for (int i = 0; i < 2; ++i) {
    ov[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(
        DeviceIoControl(device, mockCode(kPend, METHOD_BUFFERED), nullptr, 0, out[i], 4, nullptr, &ov[i]));
  }
  // Takes the older request out of the mock's list and leaves the other in it. Both must still be
  // cancelled, so cancelling cannot depend on what the driver holds.
  auto late = driver_.take();
  EXPECT_TRUE(CancelIo(device));
  EXPECT_EQ(driver_.cancels.load(), 2);
  // The cancel has already ended this request, so the late completion is refused and must leave
  // the record as it is.
  EXPECT_FALSE(late->complete(0, 4));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(WaitForSingleObject(ov[i].hEvent, 0), WAIT_OBJECT_0);
    // Starts at 1 so that the zero below is known to be written.
    DWORD transferred = 1;
    EXPECT_FALSE(GetOverlappedResult(device, &ov[i], &transferred, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(transferred, 0u);
    // The mock put 0x11 in its own buffer, and a cancelled request must not copy that out.
    EXPECT_EQ(out[i][0], 0xA5);
    CloseHandle(ov[i].hEvent);
  }
  CloseHandle(device);
}

// Catches a close that leaves requests pending, cancels them on every duplicate's close, or
// calls the driver's close() before the last handle.
TEST_F(DeviceTest, LastCloseCancelsPendingThenClosesTheDriverFile) {
  // Two handles share one open device. Closing the first must change nothing for the pending
  // request, and closing the second must end it.
  HANDLE device = open();
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), device, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(DeviceIoControl(device, mockCode(kPendUntouched, 0), nullptr, 0, nullptr, 0, nullptr, &ov));
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_EQ(driver_.closes.load(), 0);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(copy));
  // The closing thread does the cancelling itself, so the counts, the event and the record can be
  // checked without waiting.
  EXPECT_EQ(driver_.cancels.load(), 1);
  EXPECT_EQ(driver_.closes.load(), 1);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(ov.hEvent);
}

// Completion on driver threads racing CancelIo: each request ends exactly once, either way.
TEST_F(DeviceTest, CompletionRacingCancelEndsEachRequestOnce) {
  HANDLE device = open();
  // Repeated because either side may win a round; the checks hold for both outcomes, so no
  // particular mix is required.
  constexpr int kRounds = 200;
  int cancelledRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    uint32_t out = 0;
    EXPECT_FALSE(DeviceIoControl(device, mockCode(kPendUntouched, 0), nullptr, 0, &out, 4, nullptr, &ov));
    // Needs no waitHeld: the mock stores the request before DeviceIoControl returns.
    auto request = driver_.take();
    std::atomic<bool> completed{false};
    // complete() returns true only if it ended the request, so the flag records which side won.
    std::thread completer([&] { completed = request->complete(0, 4); });
    CancelIo(device);
    // The join must come before the flag is read, or a completion that won could still look like a
    // loss.
    completer.join();
    DWORD transferred = 0;
    BOOL ok = GetOverlappedResult(device, &ov, &transferred, TRUE);
    // Success must go with a winning completion and failure with a winning cancel. A mismatch
    // means both sides, or neither, ended the request.
    EXPECT_EQ(ok != FALSE, completed.load()) << round;
    if (!ok) {
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
      ++cancelledRounds;
    }
    CloseHandle(ov.hEvent);
  }
  // The fixture's driver is new for this test, so its count covers exactly these rounds.
  EXPECT_EQ(driver_.cancels.load(), cancelledRounds) << "cancelled() once per cancelled request";
  CloseHandle(device);
}

std::atomic<int> loaderRuns{0};
plat::test::MockDriver loadedDriver;
constexpr GUID kLoadedClass = {0x5eed, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, 9}};

void loadMockDriver() {
  loaderRuns.fetch_add(1);
  plat::registerDeviceInterface(kLoadedClass, u"\\\\?\\mock#loaded", true, &loadedDriver);
}

// Catches loaders that run again on every use, or race when first uses come together.
TEST(DriverLoaders, RunOnceOnFirstUseFromAnyThread) {
  // Compared as a difference, so the test also holds when it is repeated in one process and adds
  // the loader again.
  const int runsBefore = loaderRuns.load();
  plat::addDriverLoader(loadMockDriver);
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // Nothing has registered this path yet, so the open works only if the loader has finished
      // before the lookup. Threads arriving while it runs must wait for it, or fewer than four
      // would succeed.
      HANDLE h = CreateFileW(u"\\\\?\\mock#loaded", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        opened.fetch_add(1);
        CloseHandle(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(opened.load(), 4);
  EXPECT_EQ(loaderRuns.load(), runsBefore + 1);
  // Frees the path, so that a repeated run can register it again.
  plat::unregisterDriver(&loadedDriver);
}

}  // namespace
