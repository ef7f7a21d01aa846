// SPDX-License-Identifier: LGPL-2.1-or-later
// CardBus grabbing: two buffers handed over through the caller's mutexes, grab errors
// reported through the caller's event.
#include <cstring>
#include <future>
#include <vector>

#include "pellix_board.h"
#include "safe_copy.h"
#include "sim/pellix_regs.h"

namespace sim {

using namespace pellix;
using plat::IoResult;

namespace {

// The driver's own reference to a caller's handle, refused unless it names the kind expected:
// a device handle passed as a "mutex" must not end up closed by the driver under its lock.
HANDLE duplicate(uint64_t value, plat::HandleKind kind) {
  if (value == 0) return nullptr;
  return plat::referenceHandle(reinterpret_cast<HANDLE>(uintptr_t(value)), kind);
}

}  // namespace

void PellixBoard::closeHandlesLocked() {
  for (HANDLE& h : bufferMutex_) {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  if (grabErrorEvent_) CloseHandle(grabErrorEvent_);
  grabErrorEvent_ = nullptr;
}

// The driver keeps its own references to the caller's objects, as a kernel driver does.
IoResult PellixBoard::prepareGrabbing(plat::IoRequest& r, Completions& done) {
  PrepareGrabbingIn in;
  if (r.input == nullptr || r.inputSize < sizeof in) return IoResult::fail(ERROR_INVALID_PARAMETER);
  if (r.output == nullptr || r.outputSize < sizeof(RcValue)) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(&in, r.input, sizeof in);
  RcValue out{};
  if (in.pixelsPerLine == 0 || in.pixelsPerLine > kMaxPixelsPerLine || in.lineCount == 0 ||
      in.lineCount > kMaxLinesPerField)
    out.rc = kRcBadParameter;
  if (out.rc == kRcOk) {
    stopGrabLocked(done);
    closeHandlesLocked();
    bufferMutex_[0] = duplicate(in.bufferMutex0, plat::HandleKind::Mutex);
    bufferMutex_[1] = duplicate(in.bufferMutex1, plat::HandleKind::Mutex);
    grabErrorEvent_ = duplicate(in.grabErrorEvent, plat::HandleKind::Event);
    if (!bufferMutex_[0] || !bufferMutex_[1] || !grabErrorEvent_) {
      closeHandlesLocked();
      out.rc = kRcBadParameter;
    }
  }
  if (out.rc == kRcOk) {
    ppl_ = in.pixelsPerLine, lines_ = in.lineCount;
    preparedGrab_ = true;
    out.value = 4 * ppl_ * lines_;
  }
  std::memcpy(r.output, &out, sizeof out);
  return IoResult::done(out.rc == kRcOk ? 0 : kWin32DriverFailure, sizeof out);
}

IoResult PellixBoard::startGrabbing(plat::IoRequest& r, FileState& file) {
  uint32_t size = 4 * ppl_ * lines_;
  uint32_t rc = kRcOk;
  if (!preparedGrab_ || !bufferMutex_[0])
    rc = kRcNotPrepared;
  else if (r.output == nullptr || r.outputSize < 2 * uint64_t(size))
    rc = kRcBufferTooSmall;
  else if (grabThread_.joinable())
    rc = kRcAlreadyGrabbing;
  if (rc != kRcOk) {
    lastError_ = rc;
    return IoResult::fail(kWin32DriverFailure);
  }
  region_ = reinterpret_cast<uintptr_t>(r.output);
  stopGrab_ = false;
  cardLost_ = false;
  grabOwner_ = &file;
  // The thread's own references: a later prepare may close the driver's while it ends.
  HANDLE m0 = duplicate(uint64_t(uintptr_t(bufferMutex_[0])), plat::HandleKind::Mutex);
  HANDLE m1 = duplicate(uint64_t(uintptr_t(bufferMutex_[1])), plat::HandleKind::Mutex);
  HANDLE ev = duplicate(uint64_t(uintptr_t(grabErrorEvent_)), plat::HandleKind::Event);
  // START completes only once the driver holds buffer 0, so the grab thread cannot take it
  // before it is filled.
  auto holding = std::make_shared<std::promise<void>>();
  auto held = holding->get_future();
  grabThread_ = std::thread([this, m0, m1, ev, holding] {
    grabLoop(m0, m1, ev, *holding);
    for (HANDLE h : {m0, m1, ev})
      if (h) CloseHandle(h);
  });
  held.wait_for(std::chrono::seconds(5));
  return IoResult::ok(0);
}

void PellixBoard::stopGrabLocked(Completions& done) {
  stopGrab_ = true;
  grabOwner_ = nullptr;
  done.join(std::move(grabThread_));
}

// The card left the bus: the grab thread fails the buffer it was filling and then keeps the
// other one, so the caller gets no further buffer, until the grab is stopped or the handle
// that started it is closed.
void PellixBoard::loseGrabLocked() {
  if (grabThread_.joinable()) cardLost_ = true;
}

bool PellixBoard::acquire(HANDLE mutex) {
  while (!stopGrab_) {
    DWORD w = WaitForSingleObject(mutex, 20);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return true;
    if (w == WAIT_FAILED) return false;
  }
  return false;
}

// The driver holds the mutex of the buffer it fills and takes the other one before it lets
// go, so the grab thread, waiting for that mutex, gets each buffer only once it is full.
void PellixBoard::grabLoop(HANDLE m0, HANDLE m1, HANDLE event, std::promise<void>& holding) {
  HANDLE mutexes[2] = {m0, m1};
  if (!m0 || !m1 || !event || !acquire(m0)) {
    holding.set_value();
    return;
  }
  holding.set_value();
  FrameGeometry g;
  uint32_t intervalUs;
  {
    std::lock_guard lock(mutex_);
    g = geometryLocked();
    intervalUs = frameIntervalUsLocked();
  }
  std::vector<uint8_t> frame(frameBytes(g));
  int i = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stopGrab_) {
    if (intervalUs && !cardLost_) {
      next += std::chrono::microseconds(intervalUs);
      std::this_thread::sleep_until(next);
    }
    // A lost card leaves the buffer being filled incomplete. The removal already reset the
    // driver's state, and the error the event announces cannot be fetched from a card that
    // is gone: the request fails with device-not-connected.
    const bool lost = cardLost_;
    uint32_t error = 0;
    if (!lost) {
      {
        std::lock_guard lock(mutex_);
        renderLocked(frame.data(), g);
        if (grabErrorFrames_ > 0) {
          --grabErrorFrames_;
          error = grabErrorCode_;
        }
      }
      if (!safeWrite(region_ + uint64_t(i) * frame.size(), frame.data(), frame.size()))
        error = kRcBadParameter;
    }
    if (!acquire(mutexes[1 - i])) break;
    // Signalled only while both buffers are the driver's: the caller, holding neither, cannot
    // take the event for the buffer it handed back.
    if (error) {
      std::lock_guard lock(mutex_);
      lastError_ = error;
    }
    if (error || lost) SetEvent(event);
    ReleaseMutex(mutexes[i]);
    i = 1 - i;
    if (lost) {
      while (!stopGrab_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      break;
    }
  }
  ReleaseMutex(mutexes[i]);
}

}  // namespace sim
