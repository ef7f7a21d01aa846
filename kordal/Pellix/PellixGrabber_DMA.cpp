// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber acquisition: snaps into the caller's page-aligned buffer and grabbing into
// two buffers that the driver and the grab thread hand over through a mutex each.
#include <atomic>

#include "internal/ArgCheck.h"
#include "internal/AutoLock.h"
#include "internal/PellixGrabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Pellix DMA");

// Logs a failed request as a system failure (its Win32 error) or a driver failure (its
// return code) under the request's own name.
#define LOG_REQUEST_FAILED(sev, outcome, name, error, rc)                                      \
  do {                                                                                         \
    if ((outcome) == pellix::Outcome::SystemFailure)                                           \
      KLOG(sev, KORDAL_ERR_UNKNOWN, u"" #name " failed. GetLastError=%d(0x%X)", error, error); \
    else                                                                                       \
      KLOG(sev, KORDAL_ERR_UNKNOWN, u"" #name " failed. ReturnCode=%d(0x%X)", rc, rc);         \
  } while (0)

namespace {

constexpr DWORD kStopWaitMs = 10000;
constexpr uint32_t kWin32DriverFailure = 1359;

struct LinesIn {
  uint32_t pixelsPerLine;
  uint32_t lineCount;
};
struct RcValue {
  uint32_t rc;
  uint32_t value;
};
static_assert(sizeof(LinesIn) == 8 && sizeof(RcValue) == 8);

// The frame record of this board carries one more word, always 0.
struct PellixGrabbedFrame {
  GrabbedFrame frame;
  uint32_t reserved;
};

uint32_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

uint32_t roundToPages(uint32_t size) {
  const uint32_t page = pageSize();
  return (size + page - 1) / page * page;
}

std::atomic_ref<DWORD> threadIdOf(CGrabber& g) {
  return std::atomic_ref<DWORD>(g.grabThreadId);
}

// Pixels per line and lines of one field (half again for a monochrome picture).
LinesIn linesOf(const CameraConfig& c) {
  const SnapData& s = c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
  return LinesIn{s.xPixels, s.monochrome != 0 ? s.yPixels / 4 : s.yPixels / 2};
}

uint32_t fail(uint32_t code) {
  setLastError(code);
  return code;
}

}  // namespace

// Ends the driver's acquisition and the frame pool. Returns 0 or 255.
uint32_t CPellixGrabber::ResetCapture() {
  KLOG_SCOPE();
  uint32_t out = 0, error = 0, rc = 0;
  const auto o = Request(pellix::KORDAL_RESET_CAPTURE, nullptr, 0, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) {
    LOG_REQUEST_FAILED(SEV_ERROR, o, KORDAL_RESET_CAPTURE, error, rc);
    return fail(KORDAL_ERR_UNKNOWN);
  }
  FreeQueue();
  return fail(0);
}

// The driver's DMA time-out, in its own unit. Raises tagKORDAL_Error (255) on failure.
uint32_t CPellixGrabber::get_DMATimeout() {
  KLOG_SCOPE();
  RcValue out{};
  uint32_t error = 0, rc = 0;
  const auto o = Request(pellix::KORDAL_GET_DMA_TIMEOUT, nullptr, 0, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) {
    LOG_REQUEST_FAILED(SEV_ERROR, o, KORDAL_GET_DMA_TIMEOUT, error, rc);
    throw static_cast<tagKORDAL_Error>(fail(KORDAL_ERR_UNKNOWN));
  }
  return out.value;
}

// Sets the driver's DMA time-out and returns it. Raises tagKORDAL_Error (255) on failure.
uint32_t CPellixGrabber::put_DMATimeout(uint32_t timeout) {
  KLOG_SCOPE();
  uint32_t out = 0, error = 0, rc = 0;
  const auto o =
      Request(pellix::KORDAL_SET_DMA_TIMEOUT, &timeout, sizeof timeout, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) {
    LOG_REQUEST_FAILED(SEV_ERROR, o, KORDAL_SET_DMA_TIMEOUT, error, rc);
    throw static_cast<tagKORDAL_Error>(fail(KORDAL_ERR_UNKNOWN));
  }
  return timeout;
}

uint32_t CPellixGrabber::Prepare(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  return CGrabber::Prepare(pCameraConfig);
}

// Adopts a new frame size: the pool and the grab region of the old size go. A running grab
// reads the region, so it is stopped before the region is released.
void CPellixGrabber::adoptFrameSize(uint32_t frameSize) {
  if (frameSize == FrameSize) return;
  if (grabThread != nullptr) StopGrab();
  joinGrabThread();  // one that outlived the stop's wait still reads the region
  FreeQueue();
  if (grabBuffers[0] != nullptr) VirtualFree(grabBuffers[0], 0, MEM_RELEASE);
  grabBuffers[0] = grabBuffers[1] = nullptr;
  FrameSize = frameSize;
}

// Applies `pCameraConfig` and prepares the driver for snaps. Returns 0, the Prepare code or
// 255. Takes deviceMutex, then queueMutex; raises tagAutoLockFailed if either is not had.
uint32_t CPellixGrabber::PrepareSnap(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  ResetCapture();
  CAutoLockMutex device(deviceMutex);
  CAutoLockMutex queue(queueMutex);
  if (const uint32_t r = Prepare(pCameraConfig); r != 0) return r;
  LinesIn in = linesOf(cameraConfig);
  RcValue out{};
  uint32_t error = 0, rc = 0;
  const auto o = Request(pellix::KORDAL_PREPARE_SNAP, &in, sizeof in, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) {
    LOG_REQUEST_FAILED(SEV_ERROR, o, KORDAL_PREPARE_SNAP, error, rc);
    return fail(KORDAL_ERR_UNKNOWN);
  }
  adoptFrameSize(out.value);
  return 0;
}

// Sends an image request; a driver failure (1359) is looked up with KORDAL_GET_LAST_ERROR,
// and a last error of 0 counts as success. Returns 0 or 255 with its record.
uint32_t CPellixGrabber::imageRequest(DWORD code, void* pOut, uint32_t size, bool start) {
  uint32_t error = 0, rc = 0;
  Request(code, nullptr, 0, pOut, size, &error, &rc, true);
  if (error == 0) return 0;
  if (error != kWin32DriverFailure) {
    if (start)
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_START_GRABBING failed. GetLastError=%d(0x%X)", error,
           error);
    else
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_SNAP_FRAME failed. GetLastError=%d(0x%X)", error, error);
    return fail(KORDAL_ERR_UNKNOWN);
  }
  uint32_t last = 0;
  Request(pellix::KORDAL_GET_LAST_ERROR, nullptr, 0, &last, sizeof last, &error, &rc, false);
  if (error != 0 && error != kWin32DriverFailure) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_GET_LAST_ERROR failed. GetLastError=%d(0x%X)", error, error);
    return fail(KORDAL_ERR_UNKNOWN);
  }
  if (last == 0) return 0;
  if (start)
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_START_GRABBING failed. ReturnCode=%d(0x%X)", last, last);
  else
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_SNAP_FRAME failed. ReturnCode=%d(0x%X)", last, last);
  return fail(KORDAL_ERR_UNKNOWN);
}

// Transfers one frame into the page-aligned pBuffer of `size` bytes; ts1 and ts2 go to the
// driver's time-stamp array. pRoundedSize, when given, receives FrameSize rounded up to
// whole pages. Returns 0, 6, 5 or 255. Holds deviceMutex throughout; raises
// tagAutoLockFailed when it cannot be had.
uint32_t CPellixGrabber::ContinuousSnap(void* pBuffer, uint32_t size, uint32_t ts1, uint32_t ts2, uint32_t,
                                        uint32_t* pRoundedSize) {
  KLOG_SCOPE();
  CAutoLockMutex device(deviceMutex);
  if (FrameSize == 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_NOT_PREPARED, u"FrameSize is empty.");
    return fail(KORDAL_ERR_NOT_PREPARED);
  }
  if (pRoundedSize != nullptr) *pRoundedSize = roundToPages(FrameSize);
  KORDAL_REQUIRE_ARG(pBuffer, u"lpBuffer");
  if (reinterpret_cast<uintptr_t>(pBuffer) % pageSize() != 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Buffer is not page alligned.");
    return fail(KORDAL_ERR_NULL_ARG);
  }
  if (size == 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Buffer size is not specified.");
    return fail(KORDAL_ERR_NULL_ARG);
  }
  uint32_t stamps[2] = {ts1, ts2}, out = 0, error = 0, rc = 0;
  const auto o =
      Request(pellix::KORDAL_SET_TIMESTAMP_ARRAY, stamps, sizeof stamps, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) LOG_REQUEST_FAILED(SEV_WARNING, o, KORDAL_SET_TIMESTAMP_ARRAY, error, rc);
  if (const uint32_t r = imageRequest(pellix::KORDAL_SNAP_FRAME, pBuffer, size, false); r != 0) return r;
  return fail(0);
}

// Applies `pCameraConfig`, makes the buffer mutexes and prepares the driver for grabbing; a
// running grab is stopped and restarted (the restart's result is not returned). Returns 0,
// the Prepare code or 255. Takes deviceMutex, then queueMutex.
uint32_t CPellixGrabber::PrepareGrab(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  ResetCapture();
  reapGrabThread(kStopWaitMs);  // a run its own callback stopped is not restarted
  const bool wasGrabbing = grabThread != nullptr;
  if (wasGrabbing) StopGrab();
  CAutoLockMutex device(deviceMutex);
  CAutoLockMutex queue(queueMutex);
  if (const uint32_t r = Prepare(pCameraConfig); r != 0) return r;
  for (HANDLE& m : bufferMutexes)
    if (m == nullptr) m = CreateMutexW(nullptr, FALSE, nullptr);
  const LinesIn lines = linesOf(cameraConfig);
  pellix::PrepareGrabbingIn in{
      lines.pixelsPerLine, lines.lineCount, reinterpret_cast<uintptr_t>(bufferMutexes[0]),
      reinterpret_cast<uintptr_t>(bufferMutexes[1]), reinterpret_cast<uintptr_t>(grabErrorEvent)};
  RcValue out{};
  uint32_t error = 0, rc = 0;
  const auto o = Request(pellix::KORDAL_PREPARE_GRABBING, &in, sizeof in, &out, sizeof out, &error, &rc);
  if (o != pellix::Outcome::Ok) {
    LOG_REQUEST_FAILED(SEV_ERROR, o, KORDAL_PREPARE_GRABBING, error, rc);
    return fail(KORDAL_ERR_UNKNOWN);
  }
  adoptFrameSize(out.value);
  if (wasGrabbing) StartGrab(grabParam, grabCallback, grabContext);
  return 0;
}

// Hands the grab region to the driver and starts the grab thread (not waited for). Returns
// 0, 6 (not prepared for grabbing), 4 (no grab region could be made) or 255.
uint32_t CPellixGrabber::StartGrab(uint32_t param, GrabCallback callback, void* context) {
  KLOG_SCOPE();
  // One grab thread per board: a second would deliver beside the first, and resetting the
  // stop event under a thread that has not yet seen it keeps that one running.
  if (!reapGrabThread(kStopWaitMs)) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"Grabbing is already running");
    return fail(KORDAL_ERR_UNKNOWN);
  }
  grabParam = param;
  if (FrameSize == 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_NOT_PREPARED, u"FrameSize is empty.");
    return fail(KORDAL_ERR_NOT_PREPARED);
  }
  if (bufferMutexes[0] == nullptr || bufferMutexes[1] == nullptr) {
    KLOG(SEV_ERROR, KORDAL_ERR_NOT_PREPARED, u"Mutexes are NULL.");
    return fail(KORDAL_ERR_NOT_PREPARED);
  }
  if (grabBuffers[0] == nullptr) {
    auto* region = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * size_t{FrameSize}, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // The driver must never be started without somewhere to put the frames.
    if (region == nullptr) {
      setLastSystemError(GetLastError());
      KLOG(SEV_ERROR, KORDAL_ERR_NO_MEMORY, u"Can't allocate grab buffers. GetLastError=%d(0x%X)",
           getLastSystemError(), getLastSystemError());
      return fail(KORDAL_ERR_NO_MEMORY);
    }
    grabBuffers[0] = region;
    grabBuffers[1] = region + FrameSize;
  }
  grabCallback = callback;
  grabContext = context;
  ResetEvent(grabErrorEvent);
  if (const uint32_t r = imageRequest(pellix::KORDAL_START_GRABBING, grabBuffers[0], 2 * FrameSize, true);
      r != 0)
    return r;
  ResetEvent(stopEvent);
  stopAsked.store(false);
  DWORD id = 0;
  grabThread = CreateThread(nullptr, 0, GrabThreadStart, this, 0, &id);
  threadIdOf(*this).store(grabThread != nullptr ? id : 0);
  return fail(0);
}

// Ends the grab thread (waiting up to 10 s unless called from it) and the driver's grabbing.
// Returns 0 or 255.
uint32_t CPellixGrabber::StopGrab() {
  KLOG_SCOPE();
  // From the grab thread (a frame callback) the thread cannot wait for itself: it is asked to
  // stop, delivers nothing more, and whoever calls next from another thread joins it.
  // The grab thread does not read grabThread: its starter may still be storing it.
  const bool self = onGrabThread();
  bool ended = false;
  if (self) {
    stopAsked.store(true);
    SetEvent(stopEvent);
  } else if (grabThread != nullptr) {
    stopAsked.store(true);
    SetEvent(stopEvent);
    ended = WaitForSingleObject(grabThread, kStopWaitMs) == WAIT_OBJECT_0;
  }
  uint32_t out = 0, error = 0, rc = 0;
  Request(pellix::KORDAL_STOP_GRABBING, nullptr, 0, &out, sizeof out, &error, &rc);
  uint32_t result = 0;
  if (error != 0 && error != kWin32DriverFailure) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_STOP_GRABBING failed. GetLastError=%d(0x%X)", error, error);
    result = KORDAL_ERR_UNKNOWN;
  } else if (out != 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_STOP_GRABBING failed. ReturnCode=%d(0x%X)", out, out);
    result = KORDAL_ERR_UNKNOWN;
  }
  // A thread still running (its callback outlasted the wait) is kept, so no second one starts
  // beside it and the board is not destroyed under it.
  if (ended) {
    threadIdOf(*this).store(0);
    CloseHandle(grabThread);
    grabThread = nullptr;
    stopAsked.store(false);
  }
  return fail(result);
}

// Fetches and reports the grab error the driver signalled for a dropped frame.
void CPellixGrabber::reportGrabError() {
  uint32_t last = 0;
  const RequestStatus s =
      GuardedDeviceIoControl(pellix::KORDAL_GET_LAST_ERROR, nullptr, 0, &last, sizeof last, nullptr, false);
  const uint32_t error = statusWin32Error(s);
  setLastSystemError(error);
  if (error != 0 && error != kWin32DriverFailure) {
    setLastError(KORDAL_ERR_UNKNOWN);
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"KORDAL_GET_LAST_ERROR failed. GetLastError=%d(0x%X)", error, error);
  } else if (last == pellix::kRcLostContact) {
    setLastError(KORDAL_ERR_FRAME_FAILED);
    KLOG(SEV_ERROR, KORDAL_ERR_FRAME_FAILED, u"Grab frame failed. LostContact");
  } else if (last != 0) {
    setLastError(KORDAL_ERR_FRAME_FAILED);
    KLOG(SEV_ERROR, KORDAL_ERR_FRAME_FAILED, u"Grab frame failed. ReturnCode=%d(0x%X)", last, last);
  }
}

// The grab thread: takes the two buffers in turn as the driver releases them, hands each good
// frame to the grab callback in place and gives the buffer back; ends on the stop event.
DWORD CPellixGrabber::GrabFrame_ThreadProc() {
  KLOG_SCOPE();
  const HANDLE self = GetCurrentProcess();
  HANDLE stop = nullptr, mutexes[2] = {}, errorEvent = nullptr;
  DuplicateHandle(self, stopEvent, self, &stop, 0, FALSE, DUPLICATE_SAME_ACCESS);
  for (int i = 0; i < 2; ++i)
    DuplicateHandle(self, bufferMutexes[i], self, &mutexes[i], 0, FALSE, DUPLICATE_SAME_ACCESS);
  DuplicateHandle(self, grabErrorEvent, self, &errorEvent, 0, FALSE, DUPLICATE_SAME_ACCESS);
  for (int i = 0;; i ^= 1) {
    const HANDLE pair[2] = {stop, mutexes[i]};
    const DWORD wait = WaitForMultipleObjects(2, pair, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 + 1 && wait != WAIT_ABANDONED_0 + 1) {
      KLOG(SEV_NOTICE, 0,
           u"Stop thread due to signal state of stopEvent or error on event (dwWait = %d(0x%X)).", wait,
           wait);
      break;
    }
    if (WaitForSingleObject(errorEvent, 0) != WAIT_OBJECT_0) {
      PellixGrabbedFrame record{{0, 0, grabBuffers[i], FrameSize, 0}, 0};
      if (grabCallback != nullptr) grabCallback(grabContext, &record.frame);
    } else {
      reportGrabError();
      // The failed frame is also handed on as an error report, as the other board's grab thread
      // does, so an application counts it without watching the process-wide last error.
      PellixGrabbedFrame failed{{0, 0, nullptr, 0, KORDAL_ERR_FRAME_FAILED}, 0};
      if (grabCallback != nullptr) grabCallback(grabContext, &failed.frame);
    }
    ReleaseMutex(mutexes[i]);
  }
  CloseHandle(stop);
  CloseHandle(mutexes[0]);
  CloseHandle(mutexes[1]);
  CloseHandle(errorEvent);
  return 0;
}
