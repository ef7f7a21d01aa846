// SPDX-License-Identifier: LGPL-2.1-or-later
// A board without a device for the frame pool and decoding tests: its snap writes a frame
// number into the buffer (or fails on request) and its grab start hands frames to the grab
// callback directly.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "internal/HandleTable.h"
#include "internal/PellixGrabber.h"

namespace kordal::test {

// A handle for a board the test owns: handle functions reach it; the table forgets it at the
// end of the scope (the board itself stays the test's).
class TestHandle {
 public:
  explicit TestHandle(CGrabber& board) : handle_(boardHandles().insert(&board)) {}
  ~TestHandle() { boardHandles().remove(handle_); }
  TestHandle(const TestHandle&) = delete;
  TestHandle& operator=(const TestHandle&) = delete;
  operator hKORDAL() const { return handle_; }

 private:
  void* handle_;
};

class FakeBoard : public CPellixGrabber {
 public:
  explicit FakeBoard(uint32_t frameSize = 5000, int32_t buffers = 2) {
    FrameSize = frameSize;
    bufferCount = buffers;
    queueMutex = CreateMutexW(nullptr, FALSE, nullptr);
  }
  ~FakeBoard() override {
    FreeQueue();
    CloseHandle(queueMutex);
    queueMutex = nullptr;
  }

  uint32_t ContinuousSnap(void* pBuffer, uint32_t size, uint32_t, uint32_t, uint32_t, uint32_t*) override {
    ++transfers;
    if (failNext.exchange(false)) return 9;
    const uint32_t n = ++frames;
    std::memcpy(pBuffer, &n, sizeof n);
    lastSize = size;
    return 0;
  }
  uint32_t StartGrab(uint32_t, GrabCallback callback, void* context) override {
    grabCallback = callback;
    grabContext = context;
    return 0;
  }
  uint32_t StopGrab() override { return 0; }
  uint32_t ResetCapture() override { return 0; }

  static uint32_t frameNumber(const void* buffer) {
    uint32_t n;
    std::memcpy(&n, buffer, sizeof n);
    return n;
  }

  std::atomic<uint32_t> frames{0}, transfers{0};
  std::atomic<bool> failNext{false};
  std::atomic<uint32_t> lastSize{0};  // transfers run outside the queue lock, on any thread
};

}  // namespace kordal::test
