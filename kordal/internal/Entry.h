// SPDX-License-Identifier: LGPL-2.1-or-later
// The one way into a board from a handle function: the handle is checked against the table,
// the call passes the removal gate, calls that change the acquisition are serialised per
// board, and nothing the board layer raises crosses the C boundary.
#pragma once

#include <chrono>
#include <new>

#include "KORDAL.h"
#include "internal/AutoLock.h"
#include "internal/Grabber.h"
#include "internal/HandleTable.h"
#include "internal/SdkState.h"
#include "log/Log.h"

namespace kordal_entry {
// Each including file logs under its own category.
namespace {

// How a call meets the other calls on the same board.
enum class Access {
  Plain,    // reads and settings: alongside anything
  Snap,     // transfers from the frame pool: alongside each other, not during a prepare or start
  Control,  // prepare, start, crop: one at a time; refused on the board's own grab thread
  Stop,     // StopGrab: as Control, but from the grab thread it only ends that thread's run
};

inline constexpr char16_t kNotFromCallbackText[] = u"Not allowed from the frame callback";
inline constexpr char16_t kBusyText[] = u"Board is busy with another thread's call";
inline constexpr char16_t kStaleBoardText[] = u"hKORDAL is not an open board handle";
inline constexpr char16_t kStaleEnumText[] = u"hDevEnum is not an open enumeration handle";

// As long as the gate lets a call wait for the removal callbacks.
inline constexpr auto kControlWait = std::chrono::milliseconds(BoardGate::kCallWaitMs);

// Holds the board's control lock as `access` asks for. Not held: ok() is false and the
// refusal has been logged.
class ControlLock {
 public:
  ControlLock(CGrabber& board, Access access, bool onGrabThread) : board_(board) {
    switch (access) {
      case Access::Plain:
        return;
      case Access::Snap:
        // The grab thread may not wait: the holder may be waiting for that thread to end.
        shared_ = onGrabThread ? board.controlMutex.try_lock_shared()
                               : board.controlMutex.try_lock_shared_for(kControlWait);
        if (!shared_) refuse(kBusyText);
        return;
      case Access::Stop:
        if (onGrabThread) return;  // the board's StopGrab only asks its own thread to stop
        [[fallthrough]];
      case Access::Control:
        if (onGrabThread) {
          refuse(kNotFromCallbackText);
          return;
        }
        exclusive_ = board.controlMutex.try_lock_for(kControlWait);
        if (!exclusive_) refuse(kBusyText);
        return;
    }
  }
  ~ControlLock() {
    if (shared_) board_.controlMutex.unlock_shared();
    if (exclusive_) board_.controlMutex.unlock();
  }
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;
  bool ok() const { return ok_; }

 private:
  void refuse(const char16_t* text) {
    ok_ = false;
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"%s", text);
  }
  CGrabber& board_;
  bool ok_ = true;
  bool shared_ = false;
  bool exclusive_ = false;
};

inline uint32_t nullArgument(const char16_t* name) {
  setLastError(KORDAL_ERR_NULL_ARG);
  KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"%s is NULL", name);
  return KORDAL_ERR_NULL_ARG;
}

inline uint32_t staleHandle(const char16_t* text) {
  setLastError(KORDAL_ERR_NULL_ARG);
  KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"%s", text);
  return KORDAL_ERR_NULL_ARG;
}

// Runs op(board) on the board of `hBoard`; the result is op's, or 5 (null or stale handle), or
// 255 (the gate or the control lock refused the call, or the board raised something other
// than its error codes), or 4 (memory).
template <class Op>
uint32_t onBoard(const void* hBoard, Access access, Op&& op) {
  if (hBoard == nullptr) return nullArgument(u"hKORDAL");
  const BorrowedBoard borrowed(hBoard);
  if (borrowed.get() == nullptr) return staleHandle(kStaleBoardText);
  CGrabber& board = *borrowed.get();
  const bool onGrabThread = board.onGrabThread();
  const BoardCall call(board.gate, !onGrabThread);
  if (!call.admitted()) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"%s", kBoardUnavailableText);
    return KORDAL_ERR_UNKNOWN;
  }
  const ControlLock lock(board, access, onGrabThread);
  if (!lock.ok()) return KORDAL_ERR_UNKNOWN;
  try {
    return op(board);
  } catch (tagKORDAL_Error code) {
    return static_cast<uint32_t>(code);
  } catch (CAutoLockMutex::tagAutoLockFailed&) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"Board lock not available");
    return KORDAL_ERR_UNKNOWN;
  } catch (std::bad_alloc&) {
    return KORDAL_ERR_NO_MEMORY;
  } catch (...) {
    // Nothing the board layer raises may unwind into a C caller.
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"Unexpected exception in the board layer");
    return KORDAL_ERR_UNKNOWN;
  }
}

}  // namespace
}  // namespace kordal_entry
